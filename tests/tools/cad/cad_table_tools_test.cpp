/*
 * Tests three tools that prepare tables for CAD export: AddCADFields adds groups of fields,
 * CreateCADXData writes an XML document into XDList for each row, and AssignCADAlias sets aliases
 * or a layer's field settings. Each test builds a small table, runs the tool and reads names or
 * values back. The refusals also check that a failed run leaves fields and rows as they were.
 */
#include "support/tool_test.h"

namespace kessaline {
namespace {

class CadTableTools : public ToolTest {};

// A field that exists is kept and warned about, not added twice.
TEST_F(CadTableTools, AddCadFieldsAddsEachGroupOnce) {
    MakeTable("t.gpkg/t", "name TEXT 10, DocName TEXT 20", {{"a"}});
    const ToolResult result = Run("AddCADFields", {"t.gpkg/t"});
    EXPECT_TRUE(result.Warned(13));  // DocName was there
    const String names = FieldNames("t.gpkg/t");
    // Commas are one fewer than names: name and the 64 CAD fields make 65 names, so 64 commas.
    // DocName is one of the 64, and a second copy of it would raise the count to 65.
    EXPECT_EQ(std::ranges::count(names, ','), 64) << names;  // name and the 64 fields
    for (const StringView field :
         {"DocID", "GGroup", "LyrName", "LyrHandle", "TxtValue", "SpaceFact", "DocVer", "XDList"})
        EXPECT_NE(names.find(field), String::npos) << field;
    // Only the document's fields.
    MakeTable("t.gpkg/d", "name TEXT 10", {{"a"}});
    // The arguments are positional, and "#" leaves one at its default. Here that is the document
    // group, which is on by default.
    Run("AddCADFields",
        {"t.gpkg/d", "NO_ENTITY_PROPERTIES", "NO_LAYER_PROPERTIES", "NO_TEXT_PROPERTIES", "#", "NO_XDATA_PROPERTIES"});
    EXPECT_EQ(FieldNames("t.gpkg/d"), "name,DocName,DocPath,DocType,DocVer");
    // None at all is refused.
    EXPECT_EQ(Try("AddCADFields", {"t.gpkg/d", "NO_ENTITY_PROPERTIES", "NO_LAYER_PROPERTIES", "NO_TEXT_PROPERTIES",
                                   "NO_DOCUMENT_PROPERTIES", "NO_XDATA_PROPERTIES"})
                  .ErrorId(),
              390);
}

// The text, document and XData groups stay on by default, and XDList must keep its name in the
// .dbf.
TEST_F(CadTableTools, AddCadFieldsFitFiles) {
    MakeTable("t.dbf", "name TEXT 10", {{"a"}});
    Run("AddCADFields", {"t.dbf", "NO_ENTITY_PROPERTIES", "NO_LAYER_PROPERTIES", "#", "#", "#"});
    EXPECT_NE(FieldNames("t.dbf").find("XDList"), String::npos);
}

TEST_F(CadTableTools, AddCadFieldsAllOrNone) {
    // Records of a .dbf that the CAD fields would make longer than the 65,535 bytes that it holds.
    StringArray wide;
    // One row, which the loop gives one value for each field it declares.
    Grid rows(1);
    // 250 fields of 254 bytes take 63,500, which leaves about 2,000 bytes of the limit for all the
    // CAD fields together.
    for (int at = 0; at < 250; ++at) {
        wide.push_back(Format("f{} TEXT 254", at));
        rows[0].push_back("x");
    }
    MakeTable("t.dbf", Join(wide, ", "), rows);
    const String before = FieldNames("t.dbf");
    EXPECT_EQ(Try("AddCADFields", {"t.dbf"}).ErrorId(), 288);
    EXPECT_EQ(FieldNames("t.dbf"), before);
}

// The group code follows the field's type: 1040 for a double, 1071 for a long and 1000 for text.
// In Traditional mode a null is written as 0, even for the text field Owner.
TEST_F(CadTableTools, XDataOfEachRow) {
    MakeTable("t.gpkg/pipes", "Pipe_Size DOUBLE, Depth LONG, Owner TEXT 10", {{2.75, 3, "Town"}, {null, null, null}});
    Run("CreateCADXData", {"t.gpkg/pipes", "Pipe_Size;Depth;Owner", "Sylvar", "Traditional"});
    EXPECT_EQ(ReadColumn("t.gpkg/pipes", "XDList"),
              (Values{"<CADXData><CADRegApp CADRegApp=\"Sylvar\"><ADE>false</ADE>"
                      "<DXFCode>1040</DXFCode><ColName>Pipe_Size</ColName><Value>2.75</Value>"
                      "<DXFCode>1071</DXFCode><ColName>Depth</ColName><Value>3</Value>"
                      "<DXFCode>1000</DXFCode><ColName>Owner</ColName><Value>Town</Value></CADRegApp></CADXData>",
                      "<CADXData><CADRegApp CADRegApp=\"Sylvar\"><ADE>false</ADE>"
                      "<DXFCode>1040</DXFCode><ColName>Pipe_Size</ColName><Value>0</Value>"
                      "<DXFCode>1071</DXFCode><ColName>Depth</ColName><Value>0</Value>"
                      "<DXFCode>1000</DXFCode><ColName>Owner</ColName><Value>0</Value></CADRegApp></CADXData>"}));
    // A second run replaces the documents in XDList. In ADE mode the null Owner of the second row
    // gives an empty Value instead of 0, and the ampersand of the application name is escaped for
    // XML.
    Run("CreateCADXData", {"t.gpkg/pipes", "Owner", "A&B", "ADE"});
    EXPECT_EQ(ReadColumn("t.gpkg/pipes", "XDList")[1],
              "<CADXData><CADRegApp CADRegApp=\"A&amp;B\"><ADE>true</ADE>"
              "<DXFCode>1000</DXFCode><ColName>Owner</ColName><Value></Value></CADRegApp></CADXData>");
}

TEST_F(CadTableTools, XDataChecksBeforeItChanges) {
    MakeFeatures("t.gpkg/t", "name TEXT 10", {{"POINT (1 2)", "a"}});
    // No usable field: nothing is added.
    EXPECT_EQ(Try("CreateCADXData", {"t.gpkg/t", "Shape", "Sylvar", "ADE"}).ErrorId(), 402);
    EXPECT_EQ(FieldNames("t.gpkg/t"), "name");
    // A document too long for the field: neither the field nor a row changes.
    MakeTable("t.gpkg/short", "name TEXT 200, XDList TEXT 120", {{"a"}, {String(150, 'x'), "old"}});
    // The markup around a value takes 139 characters here, so the documents have 140 and 289 and
    // neither fits in 120. The old values, null and "old", must both survive.
    EXPECT_EQ(Try("CreateCADXData", {"t.gpkg/short", "name", "Sylvar", "ADE"}).ErrorId(), 428);
    EXPECT_EQ(ReadColumn("t.gpkg/short", "XDList"), (Values{null, "old"}));
}

TEST_F(CadTableTools, AliasesWhereNamesDiffer) {
    MakeTable("t.gpkg/t", "Elev DOUBLE, Lyr TEXT 10", {{1.5, "a"}});
    // Each entry gives the field, its CAD name, its visibility and its ratio policy, with
    // semicolons between entries.
    Run("AssignCADAlias", {"t.gpkg/t", "Elev Elevation VISIBLE NONE;Lyr Lyr VISIBLE NONE"});
    const TablePtr table = OpenTable(sandbox / "t.gpkg/t");
    EXPECT_EQ(table->GetFields()[table->FieldIndex("Elev")].alias, "Elevation");
    // Lyr is given its own name, so no alias is needed; an empty alias and one equal to the name
    // both pass.
    EXPECT_TRUE(table->GetFields()[table->FieldIndex("Lyr")].alias.empty() ||
                table->GetFields()[table->FieldIndex("Lyr")].alias == "Lyr");
    MakeTable("t.dbf", "Elev DOUBLE", {{1.5}});
    // A .dbf has no place for a field alias, so the tool fails with an error.
    EXPECT_EQ(Try("AssignCADAlias", {"t.dbf", "Elev Elevation VISIBLE NONE"}).ErrorId(), 214);

    // On a layer, the entries show and hide its fields and set their ratio policy; no alias changes.
    Layer& layer = MakeLayer("view", "t.gpkg/t");
    Run("AssignCADAlias", {"view", "Elev Elevation HIDDEN RATIO;Lyr Lyr VISIBLE NONE"});
    // The layer is held by reference, so these checks see the settings that the run made on it.
    EXPECT_FALSE(layer.fieldInfo.Of("Elev").visible);
    EXPECT_TRUE(layer.fieldInfo.Of("Elev").ratio);
    EXPECT_TRUE(layer.fieldInfo.Of("Lyr").visible);
    EXPECT_EQ(OpenTable(sandbox / "t.gpkg/t")->GetFields()[table->FieldIndex("Elev")].alias, "Elevation");
}

}  // namespace
}  // namespace kessaline
