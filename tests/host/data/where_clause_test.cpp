/*
 * Checks how where clauses are read, judged and rewritten. Matches builds one fixed row and runs a
 * clause against it, so the expected results follow from that row's values. Clauses that must be
 * refused go through CheckWhereClause, which gives a message back, and the last test covers the
 * renaming of fields and the quoting of names and values.
 */
#include "host/data/where_clause.h"

#include "host/data/table.h"
#include "platform/messages.h"
#include "support/isolation.h"

namespace kessaline {
namespace {

// The row in Matches gives its values by position, so a field added here needs a value at the same
// place there.
const Fields c_fields = {{"OBJECTID", FieldType::Oid},     {"name", FieldType::Text},
                         {"n", FieldType::BigInteger},     {"date", FieldType::Date},
                         {"nothing", FieldType::Integer},  {"owners.id", FieldType::Integer},
                         {"odd \"one", FieldType::Double}, {"Shape", FieldType::Geometry}};

bool Matches(const String& clause) {
    const Row row{5, {5, "Ærø's 50%", 7, *DateTime::Parse("2024-03-01 13:05"), {}, 9, 0.5, {}}};
    return WhereClause(clause, c_fields, "roads").Matches(row);
}

String Repeated(StringView text, int times) {
    return ReplaceAll(String(times, '?'), "?", text);
}

TEST(WhereClause, TrueClausesMatchAndTheirNegationsDoNot) {
    // These guard such rules as: AND binds tighter than OR; -7 / 2 is -3, as whole numbers divide
    // towards zero; the sum with 9007199254740993 fails if it passes through a double, which
    // cannot hold that number; '_RØ%' needs _ to stand for a character and not a byte, as Æ takes
    // two bytes in UTF-8.
    for (const String& clause : StringArray{
             "objectid = 5 AND N <> 8 and n != 6 AND n >= 7 AND n <= 7",
             "n = 1 AND n = 2 OR n = 7",
             "2 + n * 2 - -1 = 17 AND n % 4 = 3 AND 1e1 > n",
             "n / 2 = 3 AND -n / 2 = -3 AND n / 2.0 = 3.5 AND n * 1.0 / 2 = 3.5 AND \"odd \"\"one\" / 2 = 0.25",
             "9007199254740993 + 0 > 9007199254740992",
             "n = '7' AND n BETWEEN 7 AND 8 AND n NOT BETWEEN 1 AND 6",
             "n IN (9, NULL, 7) AND n NOT IN (1, 2) AND 9 IN (n, id)",
             "name = 'Ærø''s 50%' AND UPPER(name) LIKE '_RØ%' AND name NOT LIKE 'ærø%'",
             "name LIKE '%s%!%' ESCAPE '!' AND name NOT LIKE '%!%_' ESCAPE '!'",
             "SUBSTRING(name FROM 2 FOR 2) || 'd' = 'rød' AND CHAR_LENGTH(name) = 9",
             "date > DATE '2024-03-01' AND date = '2024-03-01 13:05' AND date < CURRENT_DATE",
             "EXTRACT(MONTH FROM date) = 3",
             "nothing IS NULL AND n IS NOT NULL AND n / 0 IS NULL AND Shape IS NULL AND COALESCE(nothing, n) = 7",
             "roads.n = 7 AND \"roads\".\"n\" = [n] AND owners.id = 9 AND \"odd \"\"one\" = .5",
             "nothing = 1 OR TRUE",
             Repeated("n = 0 OR ", 5000) + "n = 7",
         }) {
        EXPECT_TRUE(Matches(clause)) << clause;
        // Without the parentheses NOT would take in the first comparison alone: NOT n = 1 AND n =
        // 2 OR n = 7 is still true.
        EXPECT_FALSE(Matches("NOT (" + clause + ")")) << clause;
    }
}

TEST(WhereClause, NullIsNeitherTrueNorFalse) {
    // A comparison with null is unknown, and so is its negation. n IN (1, NULL) is unknown for 7,
    // because the null could be 7.
    for (const String& clause : StringArray{"nothing = 1", "n = NULL", "n IN (1, NULL)", "nothing + 1 > 0 AND n = 7"}) {
        EXPECT_FALSE(Matches(clause)) << clause;
        EXPECT_FALSE(Matches("NOT (" + clause + ")")) << clause;
    }
}

TEST(WhereClause, AnythingElseIsAnError) {
    // The long repetitions must end in this message too, and not exhaust the stack.
    for (const String& clause : StringArray{
             "n", "n =", "n = 1)", "name = 'open", "name = 5", "n = 'x'", "date = 'soon'", "n = 1; DROP TABLE roads",
             "n = 1 -- x", "n IN (SELECT 1)", "n NOT 1", "-(n", "load_extension('x') = 1", "UPPER(name, 1) = ''",
             "other.n = 1", Repeated("(", 9000), Repeated("NOT ", 9000), "n" + Repeated(" + n", 9000),
             Repeated("(", 60) + "n" + Repeated(" BETWEEN 0 AND 9)", 60)}) {
        EXPECT_EQ(CheckWhereClause(clause, c_fields, "roads").value_or(Message{}).id, msg::InvalidExpression.id)
            << clause;
    }
    EXPECT_THAT(CheckWhereClause("nothng = 1", c_fields)->text, testing::HasSubstr("Did you mean nothing?"));
    EXPECT_THAT(CheckWhereClause("CAST(n AS REAL) / 2 = 3.5", c_fields)->text,
                testing::HasSubstr("CAST is not offered"));
    QueryFilter filter{.whereClause = "n = 1"};
    // Put in brackets as mere text, this would close them early and let n = 3 past the first
    // condition, so the added part has to parse on its own.
    EXPECT_EQ(FailureOf([&] { filter.And("n = 2) OR (n = 3"); }).id, msg::InvalidExpression.id);
}

TEST(WhereClause, OnlyFieldNamesAreRenamed) {
    const auto qualify = [](const String& name) { return "t." + name; };
    EXPECT_EQ(RenameFieldsInClause("upper([a b]) = 'a' and EXTRACT(year from date) < DATE '2000-01-01'", qualify),
              "upper(\"t.a b\") = 'a' and EXTRACT(year from \"t.date\") < DATE '2000-01-01'");
    EXPECT_TRUE(Matches(
        Format("name = {} AND {} = {}", QuoteLiteral("Ærø's 50%"), QuoteIdentifier("odd \"one"), QuoteLiteral(0.5))));
}

}  // namespace
}  // namespace kessaline
