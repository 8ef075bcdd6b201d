/*
 * Reads parameter values and environment settings from text and checks the normal text or the
 * refusal that results. A data type works in two steps: Read turns text into a value and may
 * throw, and Check judges that value in a context and returns a refusal or nothing. The tests
 * cover both steps, the wording of the hints given for mistyped input, and passwords, which are
 * kept as the place to look and not as the secret.
 */
#include "host/framework/messages.h"
#include "host/framework/password.h"
#include "host/framework/value_text.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

class ValueTexts : public ToolTest {
protected:
    // The line from 0 0 to 3 4 gives the envelope that the extent setting is later checked
    // against; width and name give one numeric and one text field for the field domains.
    ValueTexts() { MakeFeatures("in_memory/roads", "width DOUBLE, name TEXT", {{"LINESTRING (0 0, 3 4)", 5, "a"}}); }

    /// The value's own text, or the number of the message that refuses it.
    String Outcome(const DataType& type, StringView text, const Domain& domain = {}) {
        const DataElement roads = *Describe("in_memory/roads");
        // The context gets pointers to the described dataset, so `roads` must outlive it. With it,
        // a field name such as width can be looked up.
        const DataElement* datasets[] = {&roads};
        const ValueContext context{environment, domain, Direction::Input, datasets};
        try {
            const Value value = type.Read(text, context);
            // A value's own text must be stable: read again, it has to give the same text. A
            // mismatch is reported here, and the outcome is still returned.
            EXPECT_EQ(type.Read(value.Text(), context).Text(), value.Text());
            const auto refusal = type.Check(value, context);
            return refusal ? Format("!{}", refusal->id) : value.Text();
        } catch (const Error& error) {
            // A throw from Read and a refusal from Check look alike in the result, so the cases do
            // not tell which step refused.
            return Format("!{}", error.GetMessage().id);
        }
    }
};

// Keywords come back in the domain's spelling: "False" gives NON_NULLABLE, the keyword whose code
// is false, and RECONCILE keeps its trailing blank. Field names stay as typed, so WIDTH is
// accepted and not changed. 3000000000 is beyond 32 bits and is no Long, while 51 is a Long but
// outside the range of 0 to 50.
TEST_F(ValueTexts, RoundTripOrAreRefusedWithTheirReason) {
    const DataType distance = DataType::Composite({DataType::LinearUnit, DataType::Field});
    const DataType statistics = DataType::ValueTable({{{}, DataType::Field}, {{}, DataType::Text}});
    // There is one domain for each column: the first admits only fields of type double, the second
    // only the two keywords. A row may stop early, as "width" does, but may not have a third item.
    const Domain statisticsDomain =
        Domain::Columns({Domain::FieldTypes({FieldType::Double}), Domain::Keywords("SUM, MEAN")});
    const Domain nullable = Domain::Coded({{"NULLABLE", "true"}, {"NON_NULLABLE", "false"}});
    // In a multivalue, semicolons part the items, empty items are dropped, and quotes are written
    // only where needed: a b gets them for its blank and c;'d for its semicolon with the inner
    // quote doubled, but O'Brien stays bare.
    const struct {
        DataType type;
        const char* text;
        const char* outcome;
        Domain domain;
    } cases[] = {
        {DataType::Long, "#", ""},
        {DataType::Long, "3000000000", "!840"},
        {DataType::Long, "51", "!864", Domain::Range(0, 50)},
        {DataType::Long, "meters", "METERS", Domain::Coded({{"METERS", "9001"}})},
        {DataType::Boolean, "False", "NON_NULLABLE", nullable},
        {DataType::Boolean, "maybe", "!800", nullable},
        {DataType::Boolean, "reconcile", "RECONCILE ", Domain::Coded({{"RECONCILE ", "true"}, {"NO", "false"}})},
        {DataType::Envelope, "2 0 1 1", "!840"},
        {DataType::CoordinateSystem, "in_memory/roads", "in_memory/roads"},
        {DataType::CoordinateSystem, "nowhere", "!840"},
        {DataType::FieldInfo, "name label hidden", "name label HIDDEN NONE"},
        {distance, "-2 Meters", "-2 Meters"},
        {distance, "WIDTH", "WIDTH"},
        {distance, "5 Metrs", "!840"},
        {distance, "name", "!825", Domain::FieldTypes({FieldType::Double})},
        {DataType::MultiValue(DataType::Text), " a b ; 'c;''d';;O'Brien", "'a b';'c;''d';O'Brien"},
        {DataType::MultiValue(DataType::Text), "'open", "!0"},
        {statistics, "width  sum;width", "width SUM;width", statisticsDomain},
        {statistics, "width MAX", "!800", statisticsDomain},
        {statistics, "width SUM more", "!0", statisticsDomain},
        {DataType::FeatureLayer, "in_memory/rods", "!732"},
        {DataType::FeatureLayer, "in_memory/roads", "!825", Domain::ShapeTypes({GeometryType::Polygon})},
        {DataType::Layer, "in_memory/roads", "!840"},
        {DataType::Composite({DataType::Workspace, DataType::TableView}), "in_memory/roads", "in_memory/roads"},
        {DataType::Password, "env:DB_PASSWORD", "env:DB_PASSWORD"},
        {DataType::Password, " PROMPT ", "PROMPT"},
        {DataType::Password, "open sesame", "!841"},
        {DataType::Password, "env:", "!841"},
    };
    for (const auto& [type, text, outcome, domain] : cases)
        EXPECT_EQ(Outcome(type, text, domain), outcome) << type.Name() << ": " << text;
}

TEST_F(ValueTexts, ADatasetIsJudgedAsItWasReadThoughItChangesBeforeTheCheck) {
    // As Append's target, which was read while another program held its file, and checked once it had let go.
    const DataType rows = DataType::Composite({DataType::TableView, DataType::RasterLayer});
    const Domain none;
    const ValueContext context{environment, none, Direction::Input, {}};
    const Value missing = rows.Read("in_memory/lakes", context);
    ASSERT_EQ(missing.Element(), nullptr);
    // The dataset appears between Read and Check, and Check must still refuse the first value: it
    // goes by what Read found and does not look again. Only a new Read sees the dataset.
    MakeFeatures("in_memory/lakes", "name TEXT", {{"POINT (1 2)", "a"}});
    EXPECT_EQ(rows.Check(missing, context).value_or(Message{}).id, msg::DatasetNotFound.id);
    const Value found = rows.Read("in_memory/lakes", context);
    EXPECT_NE(found.Element(), nullptr);
    EXPECT_EQ(rows.Check(found, context), std::nullopt);
}

// The hint about quotes is for rows where a blank may have split a path. "in_memory/rods" has no
// blank, so it is refused without the hint.
TEST_F(ValueTexts, ARowWhoseDatasetIsNotFoundSaysToQuoteAPathWithBlanks) {
    const DataType rows =
        DataType::ValueTable({{{0, "Features"}, DataType::FeatureLayer}, {{0, "Type"}, DataType::Text}});
    const DataElement roads = *Describe("in_memory/roads");
    const DataElement* datasets[] = {&roads};
    const ValueContext context{environment, {}, Direction::Input, datasets};
    const auto refusal = [&](StringView text) {
        // An accepted row has no refusal and gives an empty text here.
        return rows.Check(rows.Read(text, context), context).value_or(Message{}).text;
    };
    // "in_memory/my roads" unquoted gives the row "in_memory/my" and "roads".
    EXPECT_THAT(refusal("in_memory/my roads"), testing::EndsWith("Put single quotes round a value that holds blanks."));
    EXPECT_THAT(refusal("in_memory/rods"), testing::Not(testing::HasSubstr("quotes")));
    EXPECT_EQ(refusal("in_memory/roads LINE"), "");
}

TEST_F(ValueTexts, APasswordIsTakenFromWhereItIsKeptAndNeverRepeated) {
    const Domain none;
    const ValueContext context{environment, none, Direction::Input, {}, "Database User Password"};
    // The whole message is compared, which shows that what was typed is not repeated in it. It
    // starts with the parameter's label from the context.
    const Message refusal = FailureOf([&] { DataType::Password.Read("open sesame", context); });
    EXPECT_EQ(refusal.text, "Database User Password: a password is not taken as text that others can read. Give "
                            "env:NAME or prompt.");
    // Reading succeeds while the variable is unset, since the value holds only where to look.
    // Reveal does the lookup: it first fails naming the variable, and after setenv the same source
    // gives the password.
    const PasswordSource source = *DataType::Password.Read("env:KESSALINE_TEST_PASSWORD", context).As<PasswordSource>();
    EXPECT_THAT(FailureOf([&] { source.Reveal("Password"); }).text, testing::HasSubstr("KESSALINE_TEST_PASSWORD"));
    setenv("KESSALINE_TEST_PASSWORD", "s3cret", 1);
    EXPECT_EQ(source.Reveal("Password"), "s3cret");
    // The variable belongs to the whole process and would otherwise be seen by later tests.
    unsetenv("KESSALINE_TEST_PASSWORD");
}

// The refusal comes by two routes. The type that takes a distance or a field lets the text through
// Read and refuses it in Check, while the environment and the plain LinearUnit throw at once. The
// hint must be the same on both.
TEST_F(ValueTexts, AMistypedUnitIsNamedCorrectly) {
    const DataType distance = DataType::Composite({DataType::LinearUnit, DataType::Field});
    const DataElement roads = *Describe("in_memory/roads");
    const DataElement* datasets[] = {&roads};
    const Domain none;
    const ValueContext context{environment, none, Direction::Input, datasets};
    EXPECT_THAT(distance.Check(distance.Read("1 Kilometrs", context), context)->text,
                testing::HasSubstr("Did you mean 1 Kilometers?"));
    EXPECT_THAT(FailureOf([&] { environment.Set("XYTolerance", "0.5 metrs"); }).text,
                testing::HasSubstr("Did you mean 0.5 Meters?"));
    // No known unit is close to "parsecs", so an example of the form is shown in place of a
    // suggestion.
    EXPECT_THAT(FailureOf([&] { environment.Set("XYTolerance", "0.5 parsecs"); }).text,
                testing::HasSubstr("as in \"5 Meters\""));
    // A suggestion keeps all that was typed, and a decimal comma is told how a number is written.
    const String comma = distance.Check(distance.Read("5,5 Meters", context), context)->text;
    EXPECT_THAT(comma, testing::Not(testing::HasSubstr("Did you mean")));
    EXPECT_THAT(comma, testing::HasSubstr("with a point before its decimals"));
    EXPECT_THAT(FailureOf([&] { DataType::LinearUnit.Read("5,5 Meters", context); }).text,
                testing::HasSubstr("with a point before its decimals"));
}

// A text is read as a whole or refused: "1,000" and "1 000" must not pass as 1, nor "0,5" as 0.
// Double and Long name the kind of number they want and add a hint of their own.
TEST_F(ValueTexts, ATextThatIsNoNumberIsToldHowANumberIsWritten) {
    const Domain none;
    const ValueContext context{environment, none, Direction::Input, {}};
    for (const char* text : {"abc", "1,000", "1 000", "0,5"}) {
        EXPECT_EQ(FailureOf([&] { DataType::Double.Read(text, context); }).text,
                  Format("\"{}\" is not a valid number. {}", text, msg::c_numberForm));
        EXPECT_EQ(FailureOf([&] { DataType::Long.Read(text, context); }).text,
                  Format("\"{}\" is not a valid whole number. {}", text, msg::c_wholeNumberForm));
    }
}

// Names and keywords of settings ignore case. OutputHasZ is passed false and still returns true,
// so the answer comes from the setting. An extent may be a dataset, which then gives its envelope,
// and a tolerance below zero is refused with the same 864 as a number out of its range.
TEST_F(ValueTexts, SettingsAreCheckedByNameAndType) {
    environment.Set("outputzflag", "enabled");
    EXPECT_TRUE(environment.OutputHasZ(false));
    environment.Set("extent", "in_memory/roads");
    EXPECT_EQ(environment.GetAOI()->envelope, (WKSEnvelope{0, 0, 3, 4}));
    EXPECT_THAT(FailureOf([&] { environment.Set("workspce", "."); }).text,
                testing::HasSubstr("Did you mean workspace?"));
    EXPECT_EQ(FailureOf([&] { environment.Set("XYTolerance", "-1 Meters"); }).id, 864);
}

}  // namespace
}  // namespace kessaline
