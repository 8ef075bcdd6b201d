/*
 * Checks the helpers that tools use to find, name, fill and offer table fields, together with the
 * parameter checks that rely on keyword lists. The table tests build small in-memory tables,
 * commit them, and read the outcome back through the helper or a grid. The parameter tests build a
 * parameter list, wrap it in a Validation and look at the message or value left behind.
 */
#include "server/field_helpers.h"

#include "server/parameter_checks.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

using FieldHelpers = ToolTest;

TEST_F(FieldHelpers, FindTheIdFieldOfAnInputAmongSeveral) {
    const Fields fields{{"FID_a_rather_long_dataset_na"}, {"FID_parcel"}, {"FID_rivers"}};
    // A field matches when it is a shortened form of the wanted name, as "_na" is for "_name", or
    // when it carries a suffix, as FID_Roads_1 does. Sharing just FID_r is not enough, so
    // FID_roads doesn't find FID_rivers.
    EXPECT_EQ(FindFidFieldByPrefix(false, fields, "FID_a_rather_long_dataset_name"), 0);
    EXPECT_EQ(FindFidFieldByPrefix(true, fields, "FID_parcels"), 1);
    EXPECT_EQ(FindFidFieldByPrefix(false, fields, "FID_roads"), std::nullopt);
    EXPECT_EQ(FindFidFieldByPrefix(false, {{"name"}, {"FID_Roads_1"}}, "FID_Roads"), 1);
    // Names are compared without regard to case: name1 blocks NAME1, so the next free number is 2.
    EXPECT_EQ(MakeUniqueFieldName({{"NAME"}, {"name1"}}, "NAME"), "NAME2");
}

TEST_F(FieldHelpers, PairIdsAndFlagThem) {
    TableWriter writer("in_memory/pairs", {.fields = {{"OUTPUT_FID"}, {"INPUT_FID"}, {"flag", FieldType::Text}}});
    // Writes one row for each id, all with output 12, in ascending order of input id.
    FidMapTable(writer).AddPairs(12, IdSet({7, 3, 5}));
    writer.Commit();

    AutoEditSession edit(OpenTable("in_memory/pairs"));
    // The text field is replaced by a number field of the same name. INPUT_FID is looked up only
    // afterwards, so its index fits the table as it then stands. Rows outside the set read 0, and
    // the returned count covers only the flagged row, id 5.
    const int flag = ReplaceField(edit, FieldType::SmallInteger, "flag");
    const IdSet wanted({5});
    EXPECT_EQ(FlagFeaturesInIdSet(edit, edit.GetTable().FieldIndex("INPUT_FID"), flag, &wanted), 1);
    edit.Commit();
    EXPECT_EQ(ReadGrid("in_memory/pairs", "OUTPUT_FID, INPUT_FID, flag"), (Grid{{12, 3, 0}, {12, 5, 1}, {12, 7, 0}}));
}

TEST(ParameterChecks, MatchCodesWithoutTheirDescriptions) {
    ParameterList parameters;
    ParameterListBuilder(parameters)
        .Input("codes", {}, DataType::MultiValue(DataType::Text))
        .Keywords("1: Homes,2: Shops");
    const Environment environment;
    // Only the part before the colon counts: "1: Residential" passes although the list says Homes,
    // while "3: Shops" fails with 800 because 3 is no code.
    for (const auto& [text, id] : {std::pair{"1: Residential;2", 0}, {"1;3: Shops", 800}}) {
        Validation validation(parameters, environment, true);
        validation.Set(0, text);
        validation.InternalValidate();
        ValidateDomainMemberValue(validation, 0);
        EXPECT_EQ(validation.MessageId(0), id) << text;
    }
    EXPECT_EQ(ReplicationErrorToMessageCode(MakeHResult(0x8004216C)), 765);
    EXPECT_EQ(ReplicationErrorToMessageCode(MakeHResult(0x8004216B)), 0);
}

TEST_F(FieldHelpers, OfferTheFieldsThatHaveADomainOfTheirOwnOrInASubtype) {
    TableSchema schema{.fields = {{"kind", FieldType::SmallInteger},
                                  {"depth", FieldType::Double},
                                  {"name", FieldType::Text},
                                  {"owner", FieldType::Text}}};
    // Owner has a domain on the field itself, while depth gets one only through subtype 1 below.
    // Kind and name have none and must not be offered.
    schema.fields[3].domain = "Owners";
    TableWriter("in_memory/wells", schema).Commit();
    {
        // The inner scope ends the edit session before validation opens the same table.
        AutoEditSession edit(OpenTable("in_memory/wells"));
        edit.SetSubtypes({.field = "kind", .subtypes = {{.code = 1, .fields = {{"depth", {.domain = "Depths"}}}}}});
        edit.Commit();
    }
    ParameterList parameters;
    ParameterListBuilder list(parameters);
    list.Input("in_table", {}, DataType::TableView);
    list.Input("field", {}, DataType::Text);
    const Environment environment;
    Validation validation(parameters, environment, true);
    validation.Set(0, "in_memory/wells");
    validation.InternalValidate();
    UpdateFieldNameDomain(validation, 0, 1);
    StringArray offered;
    for (const auto& code : validation.Parameters()[1].domain.Codes())
        offered.push_back(code.name);
    EXPECT_EQ(offered, (StringArray{"depth", "owner"}));
}

TEST(ParameterChecks, OnlyASingleValueDefaultsToTheFirstCode) {
    ParameterList parameters;
    ParameterListBuilder list(parameters);
    list.Input("one", {}, DataType::Text).Optional().Keywords("A,B");
    list.Input("several", {}, DataType::MultiValue(DataType::Text)).Optional().Keywords("A,B");
    const Environment environment;
    Validation validation(parameters, environment, true);
    // Both parameters are still unset here, so the first code may fill the single value.
    DefaultToFirstDomainCode(validation, 0);
    DefaultToFirstDomainCode(validation, 1);
    EXPECT_EQ(validation.Text(0), "A");
    EXPECT_EQ(validation.Text(1), "") << "a list is left as it is";
}

}  // namespace
}  // namespace kessaline
