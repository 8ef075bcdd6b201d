/*
 * Writes small delimited files, opens them as tables and checks the field names, types, rows and
 * errors that come out, then what edits and TableWriter put back on disk. A table has its row
 * number as field 0, so the first column of the file is field 1 and expected rows begin with their
 * number. An empty string and a null are distinct throughout: "" in quotes is the former, nothing
 * between delimiters the latter.
 */
#include "host/data/edit_session.h"
#include "host/data/workspace_kinds.h"
#include "support/gdal_peer.h"

namespace kessaline {
namespace {

using testing::HasSubstr;

// Keeps the files of a test in a sandbox, where the tests name them by relative paths.
class Csv : public testing::Test {
protected:
    // Each call overwrites the same t.csv, so a table from an earlier call no longer matches the
    // file on disk.
    static TablePtr Open(StringView content) {
        ReplaceFile("t.csv", content);
        return OpenTable("t.csv");
    }

    Sandbox m_sandbox;
};

TEST_F(Csv, ValuesShowTheTypesOfTheirFields) {
    using enum FieldType;
    // One value that does not fit decides for the column: 3000000000 is beyond 32 bits, 007 would
    // lose its zeros as a number, 21 digits are beyond 64 bits, and a quoted empty value is a text
    // and not a null.
    const std::pair<StringView, FieldType> cases[] = {
        {"1\n-2", Integer},
        {"1\n3000000000", BigInteger},
        {"1\n\"2.5\"\n1e3", Double},
        {"2024-03-01\n2024/03/02 10:00", Date},
        {"1\n007", Text},
        {"+4930123", Text},
        {"123456789012345678901", Text},
        {"1\nnan", Text},
        {"\"\"\n1", Text},
        {"", Text},
    };
    for (const auto& [lines, type] : cases)
        EXPECT_EQ(Open(Format("v\n{}\n", lines))->GetFields()[1].type, type) << lines;
}

TEST_F(Csv, ReadsQuotesDelimitersAndOldEncodings) {
    // Packs many cases into one file: a byte order mark, semicolons, CRLF, a blank line and a byte
    // 0xFC that is no valid UTF-8. The file's own OID pushes the row number to "OID_", the
    // nameless column becomes "Field_1", and "A" clashes with "a" regardless of case.
    const TablePtr table = Open("\uFEFFOID;\"a;b\";;a;A\r\n1;\"x\"\"\ny\";5\" nail;Z\xFCrich\r\n\r\n2;\"\";;;");
    EXPECT_THAT(table->GetFields().Names(), testing::ElementsAre("OID_", "OID", "a;b", "Field_1", "a", "A_1"));
    const std::vector<Row> rows = ReadRows(*table);
    ASSERT_EQ(rows.size(), 2);
    // The line has four values for five fields, so the last is null. A quote in the middle of an
    // unquoted value, as in 5" nail, is an ordinary character.
    EXPECT_EQ(rows[0].values, (std::vector<Variant>{1, 1, "x\"\ny", "5\" nail", "Zürich", {}}));
    EXPECT_EQ(rows[1].values, (std::vector<Variant>{2, 2, "", {}, {}, {}}));
}

TEST_F(Csv, UTF16IsRefusedWithOrWithoutItsByteOrderMark) {
    // The lengths are given because a zero byte would end the literal. Twelve bytes end after
    // U+56FD, a character with no zero among its two bytes.
    const String little("N\0A\0M\0E\0\n\0\xFD\x56\n\0", 12), big("\0N\0A\0M\0E\0\n\x56\xFD\0\n", 12);
    for (const String& content : {"\xFF\xFE" + little, little, big}) {
        EXPECT_THAT(FailureOf([&] { ReadRows(*Open(content)); }).text, HasSubstr("is in UTF-16. Save it as UTF-8"))
            << PrintableText(content, 20);
    }
}

TEST_F(Csv, AQuoteAfterBlanksThatFollowADelimiterOpensAValue) {
    // The blanks before an opening quote are dropped, in the header as well, while the comma
    // inside the quotes stays in the value.
    const std::vector<Row> rows = ReadRows(*Open("a, b\n1, \"x, y\"\n2,  \"\"\"q\"\"\"\n"));
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].values, (std::vector<Variant>{1, 1, "x, y"}));
    EXPECT_EQ(rows[1].values, (std::vector<Variant>{2, 2, "\"q\""}));
}

TEST_F(Csv, ATsvIsDividedByTabsWhateverItsNamesHoldAndIsEditedAsItStands) {
    // A quote within a value is part of it, as in a .csv; a row ended short of the fields has nulls for the rest.
    ReplaceFile("t.tsv", "id\tname, full\tn\n1\tab\"c\t5\n2\tVarna\n3\tUgarchin\t7\n");
    // Shares its stem with the .tsv but belongs to a .csv, so deleting t.tsv at the end must leave
    // it.
    ReplaceFile("t.csv.xml", "<metadata/>");
    const TablePtr table = OpenTable("t.tsv");
    EXPECT_THAT(table->GetFields().Names(), testing::ElementsAre("OID", "id", "name, full", "n"));
    EXPECT_EQ(Column(*table, "name, full"), "ab\"c Varna Ugarchin");
    // Column joins values with blanks and shows a null as nothing, hence the two blanks for row 2.
    EXPECT_EQ(Column(*table, "n"), "5  7");
    {
        AutoEditSession edit(table);
        edit.SetValue(2, 3, 6);
        edit.Commit();
    }
    // The rewritten file puts quotes around the name with a comma and around the value with a
    // quote, which it doubles. Row 2 gains its third value, and row 3 is as before.
    EXPECT_EQ(ReadFile("t.tsv"), "id\t\"name, full\"\tn\n1\t\"ab\"\"c\"\t5\n2\tVarna\t6\n3\tUgarchin\t7\n");
    // Existing .tsv files can be edited, but a new one is refused, and the attempt leaves no file.
    EXPECT_THAT(FailureOf([] { TableWriter("u.tsv", {{{"a"}}}).Commit(); }).text, HasSubstr("u.tsv"));
    EXPECT_FALSE(std::filesystem::exists("u.tsv"));
    DeleteDataset("t.tsv");
    EXPECT_FALSE(std::filesystem::exists("t.tsv"));
    EXPECT_TRUE(std::filesystem::exists("t.csv.xml"));
}

TEST_F(Csv, ThousandsOfColumnsOfOneNameAreNumbered) {
    // The first keeps the plain name "0", so the last of 8000 is "0_7999". Trying the numbers from
    // 1 for each name would take about 32 million attempts.
    EXPECT_EQ(Open(Join(StringArray(8000, "0"), ","))->GetFields().back().name, "0_7999");
}

TEST_F(Csv, ItsDescriptionAndCursorsHoldTheFieldsOfItsTable) {
    StringArray names, cells;
    for (int i = 0; i < 3000; ++i) {
        // The names hold a comma and so need their quotes, or each would split into two fields.
        names.push_back(Format("\"c,{}\"", i));
        cells.push_back(Format("{}", i));
    }
    const TablePtr table = Open(Join(names, ",") + "\n" + Join(cells, ",") + "\n");
    const auto [described, rows] = DescribeWithRows("t.csv");
    ASSERT_TRUE(described);
    EXPECT_TRUE(described->schema.fields.Shares(table->GetFields()));
    EXPECT_EQ(table->GetFields().back().name, "c,2999");
    const std::vector<Row> read = ReadRows(*rows);
    ASSERT_EQ(read.size(), 1);
    // 3000 cells and the row number.
    EXPECT_EQ(read[0].values.size(), 3001);
    EXPECT_EQ(read[0].values.back(), 2999);
}

TEST_F(Csv, ACutOffOrOverfullLineIsAnErrorThatSaysWhatToDo) {
    // Pairs a file with part of the advice expected for it. Single quotes do not enclose, so '2
    // and 3' count as two values. In the line with \" the quote after the backslash already ends
    // the value.
    const std::pair<StringView, StringView> cases[] = {
        {"a,b\n1,2\n3", "row 2 has 1 value for 2 fields and ends the file without a line break"},
        {"a,b\n1,\"x\n", "a quote in row 1 is never closed"},
        {"a,b\n1,2,3\n", "row 1 has 3 values for 2 fields: enclose a value that holds a \",\" in double quotes"},
        {"a\tb\n1\t'2\t3'\n", "for 2 fields: a value that holds a tab is enclosed in double quotes (\"); single ones"},
        {"a,b\n1,\"{\\\"x\\\":1,\\\"y\\\":2}\"\n", "written twice (\"\"), not as \\\", which ends the value"},
        {"", "it has no line of field names"},
    };
    for (const auto& [content, said] : cases) {
        // Rows are read inside the lambda as well, since some faults show only past the header.
        const String text = FailureOf([&] { ReadRows(*Open(content)); }).text;
        EXPECT_THAT(text, HasSubstr("t.csv is damaged")) << content;
        EXPECT_THAT(text, HasSubstr(said)) << content;
    }
}

TEST_F(Csv, TypesAndNullsSurviveARoundTrip) {
    const Fields fields = {{"the code", FieldType::Text, 9}, {"x", FieldType::Double}, {"at", FieldType::Date}};
    // The first value of each row is its number, which serves as the index for the comparison
    // below. "12" has to stay text although it looks like a number, and the time keeps its
    // milliseconds.
    const std::vector<std::vector<Variant>> values = {
        {1, "12", 1.0, *DateTime::Parse("2024-03-01 13:05:09.250")}, {2, "a,\"\n", 1e-300, {}}, {3, "", {}, {}}};
    TableWriter writer("t.csv", {fields});
    for (const auto& row : values)
        writer.Insert({.values = row});
    writer.Commit();
    const TablePtr table = OpenTable("t.csv");
    // Skips the row number, which the table adds and the writer was not given.
    EXPECT_EQ(Fields(table->GetFields().begin() + 1, table->GetFields().end()), fields);
    for (const Row& row : ReadRows(*table))
        EXPECT_EQ(row.values, values.at(row.oid - 1));
    // The loop checks the rows that it gets and would pass if some were missing, so they are
    // counted too.
    EXPECT_EQ(table->Count(), 3);
}

TEST_F(Csv, ATableOfOneColumnShowsItsDelimiterAsTheFormatLibraryWritesAndReadsIt) {
    const std::vector<std::vector<Variant>> values = {{1, "x, y"}, {2, ""}, {3, {}}};
    TableWriter writer("t.csv", {{{"name", FieldType::Text, 9}}});
    for (const auto& row : values)
        writer.Insert({.values = row});
    writer.Commit();
    // With one column there is no delimiter to recognise, so the header ends in one. A null is
    // written as "," because a blank line would be skipped on reading.
    EXPECT_EQ(ReadFile("t.csv"), "name,\n\"x, y\"\n\"\"\n,\n");
    const TablePtr table = OpenTable("t.csv");
    EXPECT_THAT(table->GetFields().Names(), testing::ElementsAre("OID", "name"));
    for (const Row& row : ReadRows(*table))
        EXPECT_EQ(row.values, values.at(row.oid - 1));
    const std::vector<PeerFeature> read = ReadFeaturesWithGdal("t.csv");
    ASSERT_EQ(read.size(), 3);
    EXPECT_EQ(read[0].fields, (std::map<String, String>{{"name", "x, y"}}));
}

TEST_F(Csv, AnEditKeepsTheSpellingOfWhatItLeavesAlone) {
    const StringView original = "a;b\r\n1.50;x\r\n2.00;y\r\n3.0;z\r\n";
    const TablePtr table = Open(original);
    // The first pass abandons its edit, the second commits the same one. The abandoned pass must
    // leave no trace, or the row numbers would not come out as 1, 3 and 4 again.
    for (const bool commits : {false, true}) {
        AutoEditSession edit(table);
        edit.Delete(2);
        // AddField gives the index of the new field, so c can be set at once. Deleting field 2,
        // which is b, then moves c into its place.
        edit.SetValue(3, edit.AddField({"c"}), 7);
        edit.DeleteField(2);
        edit.Insert({.values = {{}, 4.25}});
        EXPECT_EQ(Column(*table, "OID"), "1 3 4");
        EXPECT_EQ(ReadFile("t.csv"), original);
        if (commits)
            edit.Commit();
    }
    // 1.50 and 3.0 keep their zeros, and the semicolons and CRLF remain. The inserted row gets
    // 4.25 and a null for c.
    EXPECT_EQ(ReadFile("t.csv"), "a;c\r\n1.50;\r\n3.0;7\r\n4.25;\r\n");
}

}  // namespace
}  // namespace kessaline
