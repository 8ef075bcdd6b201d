/*
 * Runs the tools for domains, subtypes, default values, Global IDs and editor tracking on small
 * tables, over .gpkg and .gdb files, memory and PostgreSQL, and checks the stored rule, the edits
 * that it allows or refuses, and the message told. A rule takes one path: a tool writes it to the
 * workspace or the table's schema, CalculateField or an insert is held to it, and DomainOf,
 * CodesOf or Schema reads it back. CloseAllWorkspaces comes in between where the file must give
 * the answer. The DamagedDefinitions tests spoil stored definitions and expect reading to go on
 * and writing over them to stop.
 */
#include <fstream>
#include <future>
#include <thread>

#include <ogrsf_frmts.h>

#include "host/data/catalog.h"
#include "host/data/edit_session.h"
#include "host/data/gpkg/sqlite.h"
#include "platform/guid.h"
#include "support/another_program.h"
#include "support/another_run.h"
#include "support/gdal_peer.h"
#include "support/postgres.h"
#include "support/tokens.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

using Domains = ToolTest;

// Returns a copy of the domain, which stays valid after the workspace is closed. The domain must
// exist, since the result of FindDomain is used unchecked; a test for absence calls FindDomain
// itself. Names match without regard to case: widths finds Widths.
AttributeDomain DomainOf(StringView workspace, StringView name) {
    return *OpenWorkspace(workspace)->Offers<AttributeDomains>()->FindDomain(name);
}

// Renders each code as code=name, for instance main=Main road, in the stored order, so a
// comparison checks the order as well as the pairs.
StringArray CodesOf(StringView workspace, StringView name) {
    StringArray codes;
    for (const CodedValue& code : DomainOf(workspace, name).codes)
        codes.push_back(Format("{}={}", code.code.ToText(), code.name));
    return codes;
}

// Takes a coded and a range domain through their whole life in three kinds of workspace: created,
// filled, assigned, enforced, and the range one then taken off its field and deleted. What is
// refused at one step is tried again once the reason is gone.
TEST_F(Domains, CodesAndRangesAreKeptAndHoldTheFieldsThatNameThem) {
    for (const char* workspace : {"city.gpkg", "city.gdb", "in_memory"}) {
        const String roads = Format("{}/roads", workspace);
        MakeFeatures(roads, "class TEXT, width LONG", {{"POINT (0 0)", "main", 12}});
        Run("CreateDomain", {workspace, "Classes", "Kinds of road", "TEXT"});
        Run("AddCodedValueToDomain", {workspace, "classes", "main", "Main road"});
        Run("AddCodedValueToDomain", {workspace, "Classes", "side", "Side street"});
        // Adding a code that is there already replaces its name and moves it to the end, so side
        // comes before main although main was added first.
        Run("AddCodedValueToDomain", {workspace, "Classes", "main", "High street"});
        EXPECT_EQ(CodesOf(workspace, "Classes"), (StringArray{"side=Side street", "main=High street"}));
        Run("CreateDomain", {workspace, "Widths", "#", "LONG", "RANGE", "GEOMETRY_RATIO", "SUM_VALUES"});
        Run("SetValueForRangeDomain", {workspace, "Widths", "2", "40"});
        const AttributeDomain widths = DomainOf(workspace, "widths");
        EXPECT_EQ(widths.splitPolicy, SplitPolicy::GeometryRatio);
        EXPECT_EQ(widths.mergePolicy, MergePolicy::SumValues);
        EXPECT_EQ(widths.minValue, 2);
        EXPECT_EQ(widths.maxValue, 40);

        Run("AssignDomainToField", {roads, "class", "Classes"});
        Run("AssignDomainToField", {roads, "width", "Widths"});
        // The text lane is no code of Classes (800) and 41 lies above the top of Widths (864),
        // while 40 passes: a bound belongs to its range. The refused text leaves main in place, as
        // the grid shows.
        EXPECT_EQ(Try("CalculateField", {roads, "class", "\"lane\""}).ErrorId(), 800) << workspace;
        EXPECT_EQ(Try("CalculateField", {roads, "width", "41"}).ErrorId(), 864);
        Run("CalculateField", {roads, "width", "40"});
        EXPECT_EQ(ReadGrid(roads, "class, width"), (Grid{{"main", 40}}));

        EXPECT_EQ(Try("DeleteDomain", {workspace, "Widths"}).ErrorId(), 0) << "in use";
        // The domain can go only once no field names it. With it gone, the 41 that was refused
        // above is written.
        Run("RemoveDomainFromField", {roads, "width"});
        Run("DeleteDomain", {workspace, "Widths"});
        Run("CalculateField", {roads, "width", "41"});
        EXPECT_FALSE(OpenWorkspace(workspace)->Offers<AttributeDomains>()->FindDomain("Widths"));
        CloseAllWorkspaces();
    }
}

// A range made without bounds must let through what its field can hold, below zero too: both 41
// and -7 are stored.
TEST_F(Domains, ARangeThatIsGivenNoBoundsHoldsTheValuesOfItsFieldToNone) {
    for (const char* workspace : {"city.gpkg", "city.gdb", "in_memory"}) {
        const String roads = Format("{}/roads", workspace);
        MakeFeatures(roads, "width LONG", {{"POINT (0 0)", 12}});
        Run("CreateDomain", {workspace, "Widths", "#", "LONG", "RANGE"});
        Run("AssignDomainToField", {roads, "width", "Widths"});
        Run("CalculateField", {roads, "width", "41"});
        Run("CalculateField", {roads, "width", "-7"});
        EXPECT_EQ(ReadGrid(roads, "width"), (Grid{{-7}})) << workspace;
        CloseAllWorkspaces();
    }
    // A .gdb holds both bounds, which other programs read; where its text leaves them out, as the format library
    // writes a range that has none, there are none.
    const String catalogue = sandbox / "city.gdb/a00000004.gdbtable";
    // Spaces of the same length take the place of each bound, so nothing else in the file moves.
    // The two numbers are the least and greatest of a LONG, the way a range that excludes nothing
    // is written here.
    for (const StringView bound : {R"(<MinValue xsi:type="xs:int">-2147483648</MinValue>)",
                                   R"(<MaxValue xsi:type="xs:int">2147483647</MaxValue>)"})
        ChangeInPlace(catalogue, bound, String(bound.size(), ' '));
    // With its bounds blank the range reads as having none rather than as damaged, and later ones
    // can still be set: 50 is then refused against 2 to 40.
    EXPECT_TRUE(DomainOf("city.gdb", "Widths").minValue.IsNull());
    Run("CalculateField", {"city.gdb/roads", "width", "41"});
    Run("SetValueForRangeDomain", {"city.gdb", "Widths", "2", "40"});
    const ToolResult refused = Try("CalculateField", {"city.gdb/roads", "width", "50"});
    EXPECT_EQ(refused.ErrorId(), 864);
    EXPECT_EQ(refused.ErrorText(),
              "The value 50 of the field width in row 1 of city.gdb/roads lies outside the range of "
              "the domain Widths, from 2 to 40.")
        << "named as given";
}

// The refusal is worded alike on two ways in: Create Domain finds it while judging its parameters,
// and a copy from a .gpkg, which does hold a domain of dates, meets it on the way into the .gdb.
TEST_F(Domains, ADomainOfDatesIsRefusedByAGdbInOurWordsAndACopyLeavesNothing) {
    const String told = "city.gdb cannot hold the domain Days: the format library writes no domain of dates into a "
                        ".gdb.";
    MakeTable("city.gdb/other", "n LONG", {{1}});
    // Refused as the parameters are checked, before the run.
    for (const StringView type : {"CODED", "RANGE"}) {
        const ToolResult refused = Try("CreateDomain", {"city.gdb", "Days", "#", "DATE", String(type)});
        EXPECT_THAT(refused.ErrorText(), testing::StartsWith(told)) << type;
        EXPECT_TRUE(refused["field_type"].message.has_value()) << type;
    }
    MakeTable("city.gpkg/visits", "n LONG", {{1}});
    Run("AddField", {"city.gpkg/visits", "day", "DATE"});
    Run("CreateDomain", {"city.gpkg", "Days", "#", "DATE", "RANGE"});
    Run("AssignDomainToField", {"city.gpkg/visits", "day", "Days"});
    // The target must be absent afterwards, so a copy that fails over a domain may not leave a
    // table behind that lacks its rule.
    const ToolResult copied = Try("CopyRows", {"city.gpkg/visits", "city.gdb/visits"});
    EXPECT_THAT(copied.ErrorText(), testing::AllOf(testing::StartsWith(told), testing::HasSubstr("Remove Domain")));
    EXPECT_FALSE(DatasetExists("city.gdb/visits"));
}

TEST_F(Domains, ACopyIntoAStoreThatHoldsNoDomainsSaysWhichAreLeftOut) {
    MakeFeatures("city.gpkg/roads", "kind SHORT, width LONG, name TEXT 20", {{"POINT (1 2)", 1, 10, "a"}});
    Run("CreateDomain", {"city.gpkg", "Kinds", "#", "SHORT", "CODED"});
    Run("CreateDomain", {"city.gpkg", "Widths", "#", "LONG", "RANGE"});
    Run("AssignDomainToField", {"city.gpkg/roads", "kind", "Kinds"});
    Run("AssignDomainToField", {"city.gpkg/roads", "width", "Widths"});
    // Both targets tell the same sentence, naming each field with its domain in brackets in the
    // order of the fields; name has no domain and is not listed.
    const String lost = "holds no domains, so the domains of the fields kind (Kinds), width (Widths) are left out";
    EXPECT_THAT(Run("CopyFeatures", {"city.gpkg/roads", "roads.shp"}).Log(), testing::HasSubstr("roads.shp " + lost));
    EXPECT_THAT(Run("FeaturesToJSON", {"city.gpkg/roads", "roads.json"}).Log(),
                testing::HasSubstr("roads.json " + lost));
    // A store that holds them keeps them without a word.
    MakeTable("copy.gdb/seed", "n LONG", {});
    EXPECT_THAT(Run("CopyFeatures", {"city.gpkg/roads", "copy.gdb/roads"}).Log(),
                testing::Not(testing::HasSubstr("holds no domains")));
}

TEST_F(Domains, AFileOfTheFirstVersionTakesItsNamesOfTheBoundsColumns) {
    // Lists the names that the bounds columns have in the file itself, read over a connection of
    // its own. LIKE ignores the case of ASCII letters in SQLite, so the one pattern finds
    // minIsInclusive and min_is_inclusive.
    const auto columns = [](const String& path) {
        StringArray names;
        for (gpkg::Record& row :
             gpkg::Database(path, path)
                 .Records(
                     "SELECT name FROM pragma_table_info('gpkg_data_column_constraints') WHERE name LIKE '%inclusive'"))
            names.push_back(row[0].ToText());
        return names;
    };
    MakeTable("first.gpkg/seed", "n LONG", {});
    MakeTable("later.gpkg/seed", "n LONG", {});
    // These two marks make first.gpkg a file of the first version before any domain is created in
    // it. The workspaces are then closed, so that the tools open the file anew and see the marks;
    // later.gpkg keeps those that it was made with.
    gpkg::Database("first.gpkg", "first.gpkg").Execute("PRAGMA application_id = 1196437808");
    gpkg::Database("first.gpkg", "first.gpkg").Execute("PRAGMA user_version = 0");
    CloseAllWorkspaces();
    for (const auto& [workspace, names] :
         std::vector<std::pair<String, StringArray>>{{"first.gpkg", {"minIsInclusive", "maxIsInclusive"}},
                                                     {"later.gpkg", {"min_is_inclusive", "max_is_inclusive"}}}) {
        Run("CreateDomain", {workspace, "Widths", "#", "LONG", "RANGE"});
        Run("SetValueForRangeDomain", {workspace, "Widths", "2", "40"});
        Run("CreateDomain", {workspace, "Classes", "#", "TEXT"});
        Run("AddCodedValueToDomain", {workspace, "Classes", "main", "Main road"});
        Run("AssignDomainToField", {workspace + "/seed", "n", "Widths"});
        EXPECT_EQ(columns(workspace), names) << workspace;
        CloseAllWorkspaces();
        // Read after closing, so the values come from the file and show that reading knows both
        // spellings as well as writing does.
        EXPECT_EQ(DomainOf(workspace, "Widths").minValue, 2) << workspace;
        EXPECT_EQ(DomainOf(workspace, "Widths").maxValue, 40);
        EXPECT_EQ(CodesOf(workspace, "Classes"), (StringArray{"main=Main road"}));
    }
    // A table that another program made in the names of the other version keeps them.
    gpkg::Database("first.gpkg", "first.gpkg").Execute("PRAGMA application_id = 1196444487");
    gpkg::Database("first.gpkg", "first.gpkg").Execute("PRAGMA user_version = 10200");
    CloseAllWorkspaces();
    // The version mark now calls for the other spelling, but the columns are there under the first
    // one. Writing must go by the columns that the table has; going by the mark would name columns
    // that do not exist.
    Run("SetValueForRangeDomain", {"first.gpkg", "Widths", "3", "30"});
    EXPECT_EQ(columns("first.gpkg"), (StringArray{"minIsInclusive", "maxIsInclusive"}));
    EXPECT_EQ(DomainOf("first.gpkg", "Widths").minValue, 3);
    // Kept in the other version's names, which the standard of its own does not know.
    DamagedOnPurpose("first.gpkg");
}

TEST_F(Domains, CodesAreSortedAndDeleted) {
    MakeTable("city.gpkg/seed", "n LONG", {});
    Run("CreateDomain", {"city.gpkg", "Sizes", "#", "SHORT"});
    // The codes go in as 10, 2, 7 with the names b, c, a, so that the order of entry, of codes and
    // of names all differ.
    for (const auto& [code, name] : {std::pair{"10", "b"}, {"2", "c"}, {"7", "a"}})
        Run("AddCodedValueToDomain", {"city.gpkg", "Sizes", code, name});
    {
        // Only validates the call and does not run it. The last parameter is the output, whose
        // description already shows the domain as the tool would leave it: a first, for the code
        // 7.
        ToolCall call("SortCodedValueDomain", environment);
        call.SetInOrder(std::vector<String>{"city.gpkg", "sizes", "DESCRIPTION"});
        GPMessages messages;
        ASSERT_TRUE(call.Validate(messages));
        const std::vector<AttributeDomain>& described = call.Parameters().back().value.Element()->domains;
        ASSERT_EQ(described.size(), 1);
        EXPECT_EQ(described[0].codes.front().name, "a") << "the output shows the domain sorted";
        EXPECT_EQ(CodesOf("city.gpkg", "Sizes"), (StringArray{"10=b", "2=c", "7=a"})) << "and the stored one as it is";
    }
    // The codes sort as numbers, 2, 7, 10; as texts, 10 would come first.
    Run("SortCodedValueDomain", {"city.gpkg", "Sizes", "CODE", "ASCENDING"});
    EXPECT_EQ(CodesOf("city.gpkg", "Sizes"), (StringArray{"2=c", "7=a", "10=b"}));
    // The names run c, b, a, and the keywords are taken in lower case too.
    Run("SortCodedValueDomain", {"city.gpkg", "Sizes", "description", "descending"});
    EXPECT_EQ(CodesOf("city.gpkg", "Sizes"), (StringArray{"2=c", "10=b", "7=a"}));
    // A code may be given alone or with its name after a colon, as 10: b, and the codes of one
    // call are parted by semicolons.
    Run("DeleteCodedValueFromDomain", {"city.gpkg", "Sizes", "10: b;7"});
    EXPECT_EQ(CodesOf("city.gpkg", "Sizes"), (StringArray{"2=c"}));
    // A code that the domain does not have is an error, not an empty success, and the codes stay
    // as they were.
    EXPECT_EQ(Try("DeleteCodedValueFromDomain", {"city.gpkg", "Sizes", "3"}).ErrorId(), 800);
    EXPECT_EQ(CodesOf("city.gpkg", "Sizes"), (StringArray{"2=c"}));
}

TEST_F(Domains, BadInputIsRefusedAndChangesNothing) {
    MakeFeatures("city.gpkg/roads", "class TEXT, width LONG", {{"POINT (0 0)", "main", 12}});
    MakeTable("loose.dbf", "class TEXT", {{"main"}});
    Run("CreateDomain", {"city.gpkg", "Classes", "#", "TEXT"});
    Run("CreateDomain", {"city.gpkg", "Widths", "#", "LONG", "RANGE"});
    // Each entry is a call, tool first, with the number of its error; 0 stands for a refusal whose
    // number is not compared. Among them are a name that differs from Classes only in case, a
    // range domain of texts, a range whose lower bound 9 lies above its upper 2, a text domain on
    // a LONG field, and a subtype asked for before a subtype field is set.
    const std::pair<StringArray, int> cases[] = {
        {{"CreateDomain", "city.gpkg", "CLASSES", "#", "TEXT"}, 800},
        {{"CreateDomain", "city.gpkg", "Names", "#", "TEXT", "RANGE"}, 800},
        {{"CreateDomain", ".", "Names", "#", "TEXT"}, 0},
        {{"AddCodedValueToDomain", "city.gpkg", "Widths", "1", "one"}, 355},
        {{"AddCodedValueToDomain", "city.gpkg", "Missing", "1", "one"}, 112},
        {{"SetValueForRangeDomain", "city.gpkg", "Classes", "1", "2"}, 375},
        {{"SetValueForRangeDomain", "city.gpkg", "Widths", "1.5x", "2"}, 378},
        {{"SetValueForRangeDomain", "city.gpkg", "Widths", "9", "2"}, 0},
        {{"AssignDomainToField", "city.gpkg/roads", "width", "Classes"}, 307},
        {{"AssignDomainToField", "city.gpkg/roads", "class", "Missing"}, 112},
        {{"AssignDomainToField", "city.gpkg/roads", "class", "Classes", "1: Main"}, 800},
        {{"AddSubtype", "city.gpkg/roads", "1", "Main"}, 189},
        {{"SetSubtypeField", "city.gpkg/roads", "width", "TRUE"}, 1655},
        {{"SetSubtypeField", "city.gpkg/roads", "class"}, 0},
        {{"AssignDomainToField", "loose.dbf", "class", "Classes"}, 187},
        // Data of another kind than a table is no table of a geodatabase either.
        {{"AddSubtype", ".", "1", "Main"}, 187},
        {{"SetDefaultSubtype", ".", "1"}, 187},
        {{"DeleteDomain", "city.gpkg", "Missing"}, 112},
    };
    for (const auto& [call, id] : cases) {
        // The tool's name is cut off the front of the call, and the rest are its parameters in
        // order.
        const ToolResult result = Try(call[0], StringArray(call.begin() + 1, call.end()));
        EXPECT_FALSE(result.ok) << Join(call, " ");
        if (id != 0) {
            EXPECT_EQ(result.ErrorId(), id) << Join(call, " ") << ": " << result.ErrorText();
        }
    }
    // Each refusal says what to give instead.
    EXPECT_EQ(Try("AddCodedValueToDomain", {"city.gpkg", "Clases", "1", "one"}).ErrorText(),
              "The workspace has no domain named Clases. Did you mean Classes?");
    // Clases is near enough to Classes to be suggested; Missing is near to none, so the domains
    // are listed instead.
    EXPECT_EQ(Try("DeleteDomain", {"city.gpkg", "Missing"}).ErrorText(),
              "The workspace has no domain named Missing. Its domains are Classes, Widths.");
    EXPECT_EQ(Try("SetValueForRangeDomain", {"city.gpkg", "Widths", "1.5x", "2"}).ErrorText(),
              "The value 1.5x cannot be read as a Long. Give a whole number.");
    // After all these refusals the two domains are as empty as when they were created, and width
    // names no domain.
    EXPECT_TRUE(DomainOf("city.gpkg", "Classes").codes.empty());
    EXPECT_TRUE(DomainOf("city.gpkg", "Widths").minValue.IsNull());
    EXPECT_EQ(OpenTable("city.gpkg/roads")->GetFields()[OpenTable("city.gpkg/roads")->FieldIndex("width")].domain, "");
}

/// A field that its subtypes or a relationship class names goes or takes another name only where what names it can
/// follow: what a subtype gives a field goes or is renamed with it, the subtype field follows a new name and is not
/// deleted while subtypes use it, and a key of a class is neither deleted nor renamed.
TEST_F(Domains, SubtypesAndRelationshipClassesFollowTheFieldsThatTheyName) {
    // A .gpkg and a .gdb keep these definitions in different places, so both are put through the
    // same changes.
    for (const String workspace : {"s.gpkg", "s.gdb"}) {
        SCOPED_TRACE(workspace);
        const String nc = workspace + "/nc", pop = workspace + "/pop";
        MakeFeatures(nc, "FIPS TEXT 5, st SHORT, q LONG", {{"POINT (0 0)", "37009", 1, 2}});
        MakeTable(pop, "FIPST TEXT 5", {{"37009"}});
        Run("CreateDomain", {workspace, "dd", "#", "LONG", "CODED"});
        Run("AddCodedValueToDomain", {workspace, "dd", "2", "Two"});
        Run("SetSubtypeField", {nc, "st"});
        Run("AddSubtype", {nc, "1", "East"});
        Run("AddSubtype", {nc, "2", "West"});
        // q gets a domain, dd, and a default, 2, from the subtype 1 alone, so the rename below has
        // an entry to carry along.
        Run("AssignDomainToField", {nc, "q", "dd", "1: East"});
        Run("AssignDefaultToField", {nc, "q", "2", "1: East"});
        Run("CreateRelationshipClass",
            {nc, pop, workspace + "/nc_pop", "SIMPLE", "pop", "nc", "NONE", "ONE_TO_MANY", "NONE", "FIPS", "FIPST"});

        // The three refusals keep apart the reasons that hold a field: st tells the subtypes,
        // FIPST and FIPS pair the rows of nc_pop. FIPS must still be there after them.
        EXPECT_THAT(Try("DeleteField", {nc, "st"}).ErrorText(), testing::HasSubstr("says which subtype each row is"));
        EXPECT_THAT(Try("DeleteField", {pop, "FIPST"}).ErrorText(),
                    testing::HasSubstr("is a key of the relationship class nc_pop"));
        EXPECT_THAT(Try("AlterField", {nc, "FIPS", "FIPS2"}).ErrorText(),
                    testing::HasSubstr("is a key of the relationship class nc_pop"));
        EXPECT_TRUE(OpenTable(nc)->GetFields().Find("FIPS").has_value());
        // The table of a class of its own pairs the rows by its two keys; its other properties may change.
        const String pairs = workspace + "/nc_own";
        // Many to many needs a table between the two, so nfips and pfips are fields of nc_own
        // itself and hold its pairs.
        Run("CreateRelationshipClass", {nc, pop, pairs, "SIMPLE", "own", "nc", "NONE", "MANY_TO_MANY", "ATTRIBUTED",
                                        "FIPS", "nfips", "FIPST", "pfips"});
        EXPECT_THAT(Try("DeleteField", {pairs, "pfips"}).ErrorText(),
                    testing::HasSubstr("is a key of the relationship class nc_own"));
        EXPECT_THAT(Try("AlterField", {pairs, "nfips", "n2"}).ErrorText(),
                    testing::HasSubstr("is a key of the relationship class nc_own"));
        // The name is given again unchanged and only the alias is new, which a key field permits.
        Run("AlterField", {pairs, "pfips", "pfips", "Place"});
        const TablePtr paired = OpenTable(pairs);
        EXPECT_EQ(paired->GetFields()[paired->FieldIndex("pfips")].alias, "Place");

        // What a subtype gives is filed under the name of the field. After the rename it must be
        // found under q2 and no longer under q, or the subtype would speak of a field that the
        // table does not have.
        Run("AlterField", {nc, "st", "st2"});
        Run("AlterField", {nc, "q", "q2"});
        Subtypes subtypes = OpenTable(nc)->Schema().subtypes;
        EXPECT_EQ(subtypes.field, "st2");
        ASSERT_EQ(subtypes.subtypes.size(), 2u);
        EXPECT_EQ(subtypes.subtypes[0].fields.at("q2"), (SubtypeField{"dd", 2}));
        EXPECT_FALSE(subtypes.subtypes[0].fields.contains("q"));

        // Had the entry outlived q2, the new TEXT field would come under dd and a default of 2,
        // both meant for a LONG; the text abc is written to show that it does not.
        Run("DeleteField", {nc, "q2"});
        Run("AddField", {nc, "q2", "TEXT"});
        subtypes = OpenTable(nc)->Schema().subtypes;
        EXPECT_EQ(subtypes.field, "st2");
        EXPECT_TRUE(subtypes.subtypes[0].fields.empty()) << "a new field of the old name takes nothing of the old one";
        Run("CalculateField", {nc, "q2", "\"abc\""});
    }
}

TEST_F(Domains, SubtypesGiveTheirRowsDomainsAndDefaults) {
    MakeFeatures("city.gpkg/roads", "class TEXT, kind SHORT, width LONG", {{"POINT (0 0)", "main", 1, 12}});
    Run("CreateDomain", {"city.gpkg", "Narrow", "#", "LONG", "RANGE"});
    Run("SetValueForRangeDomain", {"city.gpkg", "Narrow", "1", "5"});
    Run("SetSubtypeField", {"city.gpkg/roads", "kind"});
    // Lane, code 2, goes in before Street, code 1. The default lands on 2 as the first one added,
    // while the list is kept by code, so Street stands at index 0.
    Run("AddSubtype", {"city.gpkg/roads", "2", "Lane"});
    Run("AddSubtype", {"city.gpkg/roads", "1", "Street"});
    Subtypes subtypes = OpenTable("city.gpkg/roads")->Schema().subtypes;
    EXPECT_EQ(subtypes.defaultCode, 2) << "the first subtype, for 0 named none";
    ASSERT_EQ(subtypes.subtypes.size(), 2);
    EXPECT_EQ(subtypes.subtypes[0].name, "Street");
    EXPECT_EQ(Try("AddSubtype", {"city.gpkg/roads", "1", "Again"}).ErrorId(), 800);

    // The rule applies by the kind of the row. While kind is 1, a width of 12 is written; the
    // change of kind to 2 is let through with that 12 in place; writing width again then fails,
    // for Narrow ends at 5.
    Run("AssignDomainToField", {"city.gpkg/roads", "width", "Narrow", "2: Lane"});
    EXPECT_EQ(OpenTable("city.gpkg/roads")->GetFields()[3].domain, "") << "the field itself keeps none";
    Run("CalculateField", {"city.gpkg/roads", "width", "12"});
    Run("CalculateField", {"city.gpkg/roads", "kind", "2"});
    EXPECT_EQ(Try("CalculateField", {"city.gpkg/roads", "width", "12"}).ErrorId(), 864);
    // The subtype may be given by its code alone. With the domain off it, 13 is written to the row
    // of kind 2.
    Run("RemoveDomainFromField", {"city.gpkg/roads", "width", "2"});
    Run("CalculateField", {"city.gpkg/roads", "width", "13"});

    // Two defaults for one field: 3 for the rows of Lane, 7 for the rest. A text that is no number
    // is refused, and so is a value given along with the order to clear.
    Run("AssignDefaultToField", {"city.gpkg/roads", "width", "3", "2: Lane"});
    Run("AssignDefaultToField", {"city.gpkg/roads", "width", "7"});
    EXPECT_EQ(Try("AssignDefaultToField", {"city.gpkg/roads", "width", "x"}).ErrorId(), 378);
    EXPECT_EQ(Try("AssignDefaultToField", {"city.gpkg/roads", "width", "7", "#", "TRUE"}).ErrorId(), 1654);
    {
        const TablePtr roads = OpenTable("city.gpkg/roads");
        AutoEditSession edit(roads);
        // An empty row counts as one of the default subtype, 2, and takes the default of that
        // subtype, so its width is 3.
        edit.Insert({});
        // The row is cut off after kind, so width is not given at all, which differs from a width
        // given as null. Subtype 1 has no default of its own for it, and the field's 7 is used.
        Row street{.values = std::vector<Variant>(roads->FieldIndex("kind") + 1)};
        street[roads->FieldIndex("kind")] = 1;
        edit.Insert(std::move(street));
        edit.Commit();
    }
    EXPECT_EQ(ReadColumn("city.gpkg/roads", "width"), (Values{13, 3, 7}));
    subtypes = OpenTable("city.gpkg/roads")->Schema().subtypes;
    // Index 1 is Lane, as the list is in the order of the codes.
    EXPECT_EQ(subtypes.subtypes[1].fields.at("width").defaultValue, 3);
    Run("AssignDefaultToField", {"city.gpkg/roads", "width", "#", "#", "TRUE"});
    EXPECT_TRUE(OpenTable("city.gpkg/roads")->GetFields()[3].defaultValue.IsNull());

    EXPECT_EQ(Try("SetDefaultSubtype", {"city.gpkg/roads", "7"}).ErrorId(), 800) << "no subtype has that code";
    EXPECT_EQ(OpenTable("city.gpkg/roads")->Schema().subtypes.defaultCode, 2);
    Run("SetDefaultSubtype", {"city.gpkg/roads", "1"});
    EXPECT_EQ(OpenTable("city.gpkg/roads")->Schema().subtypes.defaultCode, 1);
    Run("AddSubtype", {"city.gpkg/roads", "5", "Path"});
    // The default 1 goes with Street; of 2 and 5, the lower takes its place. Further down, 5 is
    // the default when 2 is removed, and stays.
    Run("RemoveSubtype", {"city.gpkg/roads", "1: Street"});
    subtypes = OpenTable("city.gpkg/roads")->Schema().subtypes;
    ASSERT_EQ(subtypes.subtypes.size(), 2);
    EXPECT_EQ(subtypes.subtypes[0].name, "Lane");
    EXPECT_EQ(subtypes.defaultCode, 2) << "the default moves to the lowest code left";
    Run("SetDefaultSubtype", {"city.gpkg/roads", "5"});
    Run("RemoveSubtype", {"city.gpkg/roads", "2"});
    EXPECT_EQ(OpenTable("city.gpkg/roads")->Schema().subtypes.defaultCode, 5);
    // With the last subtype the table also forgets which field held them. Clearing the subtype
    // field afterwards finds nothing to do and is still no error.
    Run("RemoveSubtype", {"city.gpkg/roads", "5: Path"});
    EXPECT_FALSE(OpenTable("city.gpkg/roads")->Schema().subtypes.HasField()) << "nor is kind a subtype field";
    EXPECT_TRUE(OpenTable("city.gpkg/roads")->Schema().subtypes.subtypes.empty());
    Run("SetSubtypeField", {"city.gpkg/roads", "#", "TRUE"});
    EXPECT_FALSE(OpenTable("city.gpkg/roads")->Schema().subtypes.HasField());
}

TEST_F(Domains, GlobalIdsAreAddedOnceToEachTableOfTheInputsOrToNone) {
    Run("CreateFeatureDataset", {"city.gpkg", "land", "EPSG:32633"});
    MakeFeatures("city.gpkg/land/lots", "n LONG", {{"POINT (0 0)", 1}, {"POINT (1 1)", 2}});
    MakeFeatures("city.gpkg/land/parks", "n LONG", {{"POINT (0 0)", 1}});
    MakeTable("city.gpkg/owners", "name TEXT", {{"a"}});
    MakeTable("loose.dbf", "name TEXT", {{"a"}});

    // owners alone could take Global IDs, but loose.dbf cannot, and one unfit input stops the
    // whole run before the first table is changed.
    EXPECT_EQ(Try("AddGlobalIDs", {"city.gpkg/owners;loose.dbf"}).ErrorId(), 540);
    EXPECT_FALSE(OpenTable("city.gpkg/owners")->GetFields().Find(FieldType::GlobalId));

    MakeTable("other.gpkg/owners", "name TEXT", {{"b"}});
    // Gathers the numbers of the informative messages in the order told, leaving out those whose
    // number is 0.
    const auto informs = [](const ToolResult& result) {
        std::vector<int> ids;
        for (const GPMessage& message : result.messages) {
            if (message.type == MessageType::Informative && message.id != 0)
                ids.push_back(message.id);
        }
        return ids;
    };
    // The inputs name owners twice, once in capitals, a feature dataset that stands for the
    // classes in it, and a table of a second file. The last call of the test gives 86001 alone,
    // where the table has its IDs already.
    const ToolResult added =
        Run("AddGlobalIDs", {"city.gpkg/owners;city.gpkg/OWNERS;city.gpkg/land;other.gpkg/owners"});
    EXPECT_EQ(informs(added), (std::vector<int>{86001, 86002}));
    for (const char* table : {"city.gpkg/owners", "city.gpkg/land/lots", "city.gpkg/land/parks", "other.gpkg/owners"}) {
        const TablePtr opened = OpenTable(table);
        const auto field = opened->GetFields().Find(FieldType::GlobalId);
        ASSERT_TRUE(field) << table;
        EXPECT_EQ(opened->GetFields()[*field].name, "GlobalID");
        // The field that is found by its type must also hold a readable GUID in every row, those
        // that were there before the field included.
        for (const Variant& id : ReadColumn(table, "GlobalID"))
            EXPECT_TRUE(Guid::Parse(id.ToText())) << table;
    }
    // IDs that are there must survive a second run, since other tables may refer to rows by them.
    const Values before = ReadColumn("city.gpkg/owners", "GlobalID");
    EXPECT_EQ(informs(Run("AddGlobalIDs", {"city.gpkg/owners"})), std::vector<int>{86001}) << "none were added";
    EXPECT_EQ(ReadColumn("city.gpkg/owners", "GlobalID"), before) << "kept as they are";
}

TEST_F(Domains, ACopyOfGlobalIdsIsAFieldOfGuidsInTheWayOfNewOnes) {
    MakeTable("city.gpkg/owners", "name TEXT", {{"a"}});
    Run("AddGlobalIDs", {"city.gpkg/owners"});
    // Copy Rows makes the IDs plain GUID values: the type of the field is Guid, so the copy has no
    // Global IDs, yet the name is taken. Deleting the field clears the way.
    Run("CopyRows", {"city.gpkg/owners", "city.gpkg/copied"});
    const TablePtr copied = OpenTable("city.gpkg/copied");
    ASSERT_EQ(copied->GetFields()[copied->FieldIndex("GlobalID")].type, FieldType::Guid);
    const ToolResult refused = Try("AddGlobalIDs", {"city.gpkg/copied"});
    EXPECT_EQ(refused.ErrorId(), 12);
    EXPECT_THAT(
        refused.ErrorText(),
        testing::HasSubstr("cannot get Global IDs. Its field GlobalID holds GUIDs but no Global IDs, as a copy "
                           "of a Global ID field does, and has the name that a Global ID field takes. Rename it "
                           "(Alter Field) or delete it (Delete Field) first"));
    Run("DeleteField", {"city.gpkg/copied", "GlobalID"});
    Run("AddGlobalIDs", {"city.gpkg/copied"});
    EXPECT_TRUE(OpenTable("city.gpkg/copied")->GetFields().Find(FieldType::GlobalId));
}

TEST_F(Domains, EditorTrackingIsEnabledWithItsFieldsAndDisabledByRole) {
    MakeFeatures("city.gpkg/roads", "name TEXT, made DATE, width LONG", {{"POINT (0 0)", "main", "2024-01-01", 1}});
    MakeTable("loose.dbf", "name TEXT", {{"a"}});
    MakeTable("city.gpkg/counts", "n LONG", {{1}});
    // Without ADD_FIELDS, a role takes one of the fields offered for it.
    const std::pair<StringArray, int> refused[] = {
        {{"EnableEditorTracking", "city.gpkg/roads"}, 1218},
        {{"EnableEditorTracking", "city.gpkg/roads", "author"}, 800},
        {{"EnableEditorTracking", "city.gpkg/roads", "made"}, 800},
        {{"EnableEditorTracking", "city.gpkg/roads", "width"}, 800},
        {{"EnableEditorTracking", "city.gpkg/counts", "author"}, 1278},
        {{"EnableEditorTracking", "city.gpkg/roads", "#", "name"}, 800},
        {{"EnableEditorTracking", "city.gpkg/roads", "author", "#", "AUTHOR", "#", "ADD_FIELDS"}, 1214},
        {{"EnableEditorTracking", "loose.dbf", "name"}, 1216},
    };
    // Of the calls above, made holds dates and width numbers where a creator's name belongs,
    // counts has no text field to offer, and author stands for two roles at once in the last but
    // one. The five fields are the row's ID, the shape and the three that the test names.
    for (const auto& [call, id] : refused) {
        EXPECT_EQ(Try(call[0], {call.begin() + 1, call.end()}).ErrorId(), id) << Join(call, " ");
        EXPECT_FALSE(OpenTable("city.gpkg/roads")->Schema().tracking.IsEnabled());
        EXPECT_EQ(OpenTable("city.gpkg/roads")->GetFields().Count(), 5) << "no field added";
    }

    {
        // Judged but not run: the output's description already has made, closed to edits as a
        // tracked field, beside name, which stays open.
        ToolCall call("EnableEditorTracking", environment);
        call.SetInOrder(std::vector<String>{"city.gpkg/roads", "author", "made", "#", "#", "ADD_FIELDS"});
        GPMessages messages;
        ASSERT_TRUE(call.Validate(messages));
        const Fields& described = call.Parameters().back().value.Element()->schema.fields;
        ASSERT_TRUE(described.Contains("made")) << "the output shows the fields that are added";
        EXPECT_FALSE(described[*described.Find("made")].editable);
        EXPECT_TRUE(described[*described.Find("name")].editable);
    }
    // A .gpkg marks every time as UTC, which the database's times are not.
    EXPECT_THAT(
        Run("EnableEditorTracking", {"city.gpkg/roads", "author", "made", "#", "#", "ADD_FIELDS", "database_time"})
            .Log(),
        testing::HasSubstr("The field made of city.gpkg/roads keeps its times as instants in UTC, so other programs "
                           "read the database's times that tracking records there as instants that many hours off."));
    // The roles stand in the order of the parameters: creator, creation date, last editor, last
    // edit date. An empty text is a role that is not tracked.
    EditorTracking tracking = OpenTable("city.gpkg/roads")->Schema().tracking;
    EXPECT_EQ(tracking, (EditorTracking{.fields = {"author", "made", "", ""}, .datesInUtc = false}));
    EXPECT_EQ(OpenTable("city.gpkg/roads")->GetFields()[OpenTable("city.gpkg/roads")->FieldIndex("author")].length,
              255);
    // Once tracking is on, neither its time nor a field that already has a role can be swapped;
    // the same name in another case is no swap, and a free role, by_last, can still be added.
    EXPECT_EQ(Try("EnableEditorTracking", {"city.gpkg/roads", "#", "#", "#", "edited", "ADD_FIELDS", "UTC"}).ErrorId(),
              1217)
        << "times stay in the time that they are kept in";
    EXPECT_EQ(Try("EnableEditorTracking", {"city.gpkg/roads", "other"}).ErrorId(), 1217);
    Run("EnableEditorTracking", {"city.gpkg/roads", "AUTHOR", "#", "by_last", "#", "ADD_FIELDS"});
    EXPECT_EQ(OpenTable("city.gpkg/roads")->Schema().tracking.FieldOf(TrackingRole::LastEditor), "by_last");

    // The first row is older than tracking and has no author. The second comes from the copy, but
    // its author is the login that appends it, for tracking fills the field and not the input.
    Run("CopyFeatures", {"city.gpkg/roads", "city.gpkg/copy"});
    Run("Append", {"city.gpkg/copy", "city.gpkg/roads", "NO_TEST"});
    EXPECT_EQ(ReadColumn("city.gpkg/roads", "author"), (Values{Variant(), CurrentLogin()}));

    // Only the creator is kept on; the roles left at their default are switched off. by_last is
    // then an ordinary field that an edit may write, as author is once the second call has
    // switched off the rest.
    Run("DisableEditorTracking", {"city.gpkg/roads", "NO_DISABLE_CREATOR", "#", "#", "#"});
    tracking = OpenTable("city.gpkg/roads")->Schema().tracking;
    EXPECT_EQ(tracking, (EditorTracking{.fields = {"author", "", "", ""}, .datesInUtc = false}));
    Run("CalculateField", {"city.gpkg/roads", "by_last", "\"me\""});
    Run("DisableEditorTracking", {"city.gpkg/roads"});
    EXPECT_FALSE(OpenTable("city.gpkg/roads")->Schema().tracking.IsEnabled());
    Run("CalculateField", {"city.gpkg/roads", "author", "\"me\""});
}

TEST_F(Domains, EditorTrackingIntoAFieldOfDaysSaysOnceThatItsTimesLoseTheirTimeOfDay) {
    const TestDatabase database;
    // made has days only and edited a time too, so one table shows both the warning and its
    // absence.
    database.Sql("CREATE TABLE log (id integer GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, n integer, made date, "
                 "edited timestamp); INSERT INTO log (n) VALUES (1)");
    const String log = Format("db.brv/{}.log", database.User());
    // A .gpkg's column declared DATE, as another program makes one.
    MakeTable("city.gpkg/counts", "n LONG", {{1}});
    gpkg::Database("city.gpkg", "city.gpkg").Execute("ALTER TABLE counts ADD COLUMN made DATE");
    // Builds the one sentence expected for a field that cannot keep the time of day; keeper is the
    // kind of column that the store at hand would need.
    const auto lost = [](StringView field, StringView table, StringView keeper) {
        return testing::HasSubstr(
            Format("The field {} of {} holds dates without a time of day, so the times that tracking "
                   "records there lose their time of day. Name a field of dates and times ({}) to keep "
                   "them.",
                   field, table, keeper));
    };
    EXPECT_THAT(
        Run("EnableEditorTracking", {log, "#", "made", "#", "edited", "#", "UTC"}).Log(),
        testing::AllOf(lost("made", log, "a timestamp column"), testing::Not(testing::HasSubstr("The field edited"))));
    EXPECT_THAT(Run("EnableEditorTracking", {"city.gpkg/counts", "#", "made", "#", "#", "#", "UTC"}).Log(),
                lost("made", "city.gpkg/counts", "a DATETIME column"));
    // The fields that it adds keep times.
    EXPECT_THAT(Run("EnableEditorTracking", {"city.gpkg/counts", "#", "#", "#", "edited", "ADD_FIELDS", "UTC"}).Log(),
                testing::Not(testing::HasSubstr("without a time of day")));
}

class DamagedDefinitions : public ToolTest {
protected:
    /// Gives `roads` subtypes and editor tracking, then has `damage` spoil what the store keeps of them as another
    /// program might, so that it says `told`; `stored` reads that text.
    void AreReadWithAWarningAndNeverWrittenOver(const String& roads, const std::function<void()>& damage,
                                                const std::function<String()>& stored, StringView told) {
        // The table gets a subtype and a creator before the damage, so that there is something to
        // spoil. The order matters: stored must be read after damage has run, since that text is
        // what each refused tool has to leave as it is.
        MakeFeatures(roads, "kind SHORT, name TEXT, author TEXT", {{"POINT (0 0)", 1, "main", "ann"}});
        Run("SetSubtypeField", {roads, "kind"});
        Run("AddSubtype", {roads, "1", "Street"});
        Run("EnableEditorTracking", {roads, "author"});
        damage();
        const String damaged = stored();

        // Tools that read go on, and say what they go on without.
        const ToolResult counted = Run("GetCount", {roads});
        EXPECT_EQ(counted.Output("row_count"), "1");
        EXPECT_THAT(counted.Log(), testing::HasSubstr(told));
        EXPECT_THAT(counted.Log(), testing::HasSubstr("a tool that would change it is refused"));
        // The helper may run several times in one test, so the copy of the round before is removed
        // first.
        std::filesystem::remove(sandbox / "copy.gpkg");
        EXPECT_THAT(Run("CopyFeatures", {roads, "copy.gpkg/roads"}).Log(), testing::HasSubstr(told));
        // The rows do not depend on the damaged definition and arrive whole.
        EXPECT_EQ(ReadGrid("copy.gpkg/roads", "kind, name"), (Grid{{1, "main"}}));

        // Those that would change the table, its rows or its definition, are refused and leave the text as it was.
        for (const auto& [tool, values] : std::vector<std::pair<String, StringArray>>{
                 {"CalculateField", {roads, "name", "\"side\""}},
                 {"AddField", {roads, "width", "LONG"}},
                 {"AddSubtype", {roads, "2", "Lane"}},
                 {"RemoveSubtype", {roads, "1"}},
                 {"SetDefaultSubtype", {roads, "1"}},
                 {"AssignDefaultToField", {roads, "name", "x", "1"}},
                 {"DisableEditorTracking", {roads}},
                 {"Append", {"copy.gpkg/roads", roads, "NO_TEST", "#", "Street"}},
             }) {
            // Refused as the parameters are judged or as it runs, it says why, and not what the part read without
            // the damaged one lacks.
            const ToolResult refused = Try(tool, values);
            // Among the tools are ones that would change a row, a field, a subtype or the
            // tracking, for any write could store the definition anew without the part that was
            // not understood.
            EXPECT_FALSE(refused.ok) << tool;
            // Named as it was given.
            EXPECT_THAT(refused.ErrorText(),
                        testing::AllOf(testing::StartsWith(roads + " cannot be changed."), testing::HasSubstr(told)))
                << tool;
            EXPECT_THAT(refused.Log(), testing::Not(testing::AnyOf(testing::HasSubstr("has no subtype"),
                                                                   testing::HasSubstr("choices"))))
                << tool;
            // The text must match to the letter, even for a tool that would have removed the very
            // thing that is damaged.
            EXPECT_EQ(stored(), damaged) << tool;
        }
        EXPECT_THAT(Try("CalculateField", {roads, "name", "\"side\""}).ErrorText(),
                    testing::AllOf(testing::HasSubstr("roads cannot be changed."), testing::HasSubstr(told),
                                   testing::HasSubstr("copy")));
        EXPECT_EQ(ReadGrid(roads, "name"), (Grid{{"main"}}));
    }
};

TEST_F(DamagedDefinitions, WhatAThreadOfNoRunReadsIsToldToNoRun) {
    MakeFeatures("city.gpkg/roads", "kind SHORT", {{"POINT (0 0)", 1}});
    Run("SetSubtypeField", {"city.gpkg/roads", "kind"});
    // Cuts the notes of roads after 40 characters, which leaves JSON that cannot be read.
    gpkg::Database("city.gpkg", "city.gpkg")
        .Execute("UPDATE gpkgext_kessaline_datasets SET notes = substr(notes, 1, 40) WHERE name = 'roads'");
    const String told = "The definition of the table roads that the catalogue of the file keeps";
    MakeFeatures("town.gpkg/streets", "name TEXT", {{"POINT (1 1)", "high"}});
    // The only run of the process is another user's: the damage that a thread of none meets is none of its concern.
    AnotherRunAt elsewhere(
        1, [&] { std::thread([&] { EXPECT_EQ(OpenTable(sandbox / "city.gpkg/roads")->Count(), 1); }).join(); });
    // While the tool runs, elsewhere opens the damaged table from a plain thread that belongs to
    // no run. A count of at least 1 in asked shows that this did happen; without it, the silence
    // of the log would prove nothing.
    const ToolResult counted = Try("GetCount", {"town.gpkg/streets"}, &elsewhere);
    ASSERT_GE(elsewhere.asked, 1);
    EXPECT_TRUE(counted.ok);
    EXPECT_THAT(counted.Log(), testing::Not(testing::HasSubstr(told)));
    // The run that reads it is told.
    EXPECT_THAT(Run("GetCount", {"city.gpkg/roads"}).Log(), testing::HasSubstr(told));
}

TEST_F(DamagedDefinitions, InAGpkgAreReadWithAWarningAndNeverWrittenOver) {
    // Each damage is an SQL expression that replaces the notes of roads, and each told is the
    // message that should name the spot. They go from one wrong value inside a subtype, through a
    // whole member of the wrong kind, to a text that is cut short.
    const struct {
        const char* damage;
        const char* told;
    } cases[] = {
        {"json_set(notes, '$.subtypes.subtypes[0].code', 'low')",
         "The definition of the subtypes of the table roads cannot be read: the member subtypes[0].code holds the "
         "text \"low\" where a whole number of 32 bits belongs."},
        {"json_set(notes, '$.tracking.creator', 5)",
         "The definition of the editor tracking of the table roads cannot be read: the member creator holds the whole "
         "number 5 where a text in double quotes belongs."},
        {"json_set(notes, '$.subtypes.subtypes[0].fields', json('{\"kind\":{\"default\":\"low\"}}'))",
         "The definition of the subtypes of the table roads cannot be read: the member subtypes[0].fields.kind.default "
         "holds the text \"low\" where a whole number of 16 bits belongs."},
        {"json_set(notes, '$.subtypes', json('[1]'))",
         "The definition of the subtypes of the table roads cannot be read: it holds a list where an object in braces "
         "belongs."},
        {"json_set(notes, '$.fields.name', json('{\"alias\":5}'))",
         "The definition of the field name of the table roads cannot be read: the member fields.name.alias holds the "
         "whole number 5 where a text in double quotes belongs."},
        {"json_set(notes, '$.fields', json('[]'))",
         "The definition of the table roads cannot be read: the member fields holds a list where an object in braces "
         "belongs."},
        {"substr(notes, 1, 40)",
         "The definition of the table roads that the catalogue of the file keeps beside its columns (its aliases, "
         "subtypes, editor tracking and the like) cannot be read: it is no well-formed JSON"},
    };
    // Every case has a file of its own, so that one damage does not meet the next.
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].damage);
        const String city = Format("city{}.gpkg", i);
        const auto stored = [&] {
            return gpkg::Database(city, city)
                .Value("SELECT notes FROM gpkgext_kessaline_datasets WHERE name = 'roads'")
                .ToText();
        };
        AreReadWithAWarningAndNeverWrittenOver(
            city + "/roads",
            [&] {
                // The write goes in over a separate connection, as a change by another program
                // would.
                gpkg::Database(city, city)
                    .Execute(Format("UPDATE gpkgext_kessaline_datasets SET notes = {} WHERE name = 'roads'",
                                    cases[i].damage));
            },
            stored, cases[i].told);
    }
}

TEST_F(DamagedDefinitions, OfDomainsInAGpkgAreReadWithAWarningAndNeverWrittenOver) {
    // Reads the one text that holds the notes on the domains of a file; damage below puts the
    // result of an SQL expression in its place.
    const auto notes = [](const String& city) {
        return gpkg::Database(city, city)
            .Value("SELECT notes FROM gpkgext_kessaline_datasets WHERE name = 'gpkgext_kessaline/domains'")
            .ToText();
    };
    const auto damage = [](const String& city, StringView sql) {
        gpkg::Database(city, city)
            .Execute(Format("UPDATE gpkgext_kessaline_datasets SET notes = {} WHERE name = 'gpkgext_kessaline/domains'",
                            sql));
    };
    // The two files start alike. In one.gpkg a single member of one domain is then spoiled, in
    // all.gpkg the whole text.
    for (const String city : {"one.gpkg", "all.gpkg"}) {
        MakeTable(city + "/t", "n LONG, s SHORT", {{1, 1}});
        Run("CreateDomain", {city, "Kind", "#", "SHORT", "CODED", "DUPLICATE"});
        Run("AddCodedValueToDomain", {city, "Kind", "1", "One"});
    }
    // One domain's note of another kind: that domain is read without it, the others as they are.
    damage("one.gpkg", "json_set(notes, '$.Kind.splitPolicy', 'x')");
    const ToolResult created = Run("CreateDomain", {"one.gpkg", "Other", "#", "LONG", "RANGE"});
    EXPECT_THAT(created.Log(), testing::HasSubstr("The definition of the domain Kind that the catalogue of the file "
                                                  "keeps beside the standard's cannot be read: the member splitPolicy "
                                                  "holds the text \"x\" where a whole number of 32 bits belongs."));
    EXPECT_EQ(DomainOf("one.gpkg", "Other").fieldType, FieldType::Integer);
    // Nor is that domain changed, which would write its note anew without what the note holds; it is deleted.
    const String noted = notes("one.gpkg");
    for (const StringArray& call : {StringArray{"AddCodedValueToDomain", "one.gpkg", "Kind", "2", "Two"},
                                    {"SortCodedValueDomain", "one.gpkg", "Kind", "CODE", "DESCENDING"},
                                    {"DeleteCodedValueFromDomain", "one.gpkg", "Kind", "1"}}) {
        EXPECT_THAT(Try(call[0], {call.begin() + 1, call.end()}).ErrorText(),
                    testing::AllOf(testing::HasSubstr("the member splitPolicy holds the text \"x\""),
                                   testing::HasSubstr("Delete it with Delete Domain")))
            << call[0];
    }
    EXPECT_EQ(notes("one.gpkg"), noted);
    // The codes are kept in the standard's own table and are untouched by the damage.
    EXPECT_EQ(CodesOf("one.gpkg", "Kind"), (StringArray{"1=One"}));
    // Its type is guessed from its codes, which a refusal for the type says.
    const String guessed = "That type, LONG, was guessed from the domain's codes, since its description in the file is "
                           "damaged.";
    // Kind was made SHORT, but with its note unreadable the code 1 only suggests a whole number,
    // so it counts as LONG and does not fit the SHORT field s. The refusal has to say that this
    // type is a guess.
    EXPECT_THAT(Try("AssignDomainToField", {"one.gpkg/t", "s", "Kind"}).ErrorText(), testing::HasSubstr(guessed));
    Run("TableFromDomain", {"one.gpkg", "Kind", "one.gpkg/kinds", "code", "description"});
    // Deleting takes the spoiled note away, and the new domain of the name has its type SHORT from
    // a note that can be read.
    Run("DeleteDomain", {"one.gpkg", "Kind"});
    Run("CreateDomain", {"one.gpkg", "Kind", "#", "SHORT", "CODED"});
    EXPECT_EQ(DomainOf("one.gpkg", "Kind").fieldType, FieldType::SmallInteger);

    // A text that cannot be read at all is not written over.
    damage("all.gpkg", "substr(notes, 1, 20)");
    // Twenty characters are left, so the message puts the end at column 21.
    const String damaged = notes("all.gpkg");
    const ToolResult refused = Try("CreateDomain", {"all.gpkg", "Other", "#", "LONG", "RANGE"});
    EXPECT_THAT(refused.ErrorText(),
                testing::AllOf(testing::HasSubstr("The definitions of the domains that the catalogue of the file keeps "
                                                  "beside the standard's (their field types, policies and owners) "
                                                  "cannot be read: it ends early, at line 1, column 21."),
                               testing::HasSubstr("No domain is changed")));
    EXPECT_EQ(notes("all.gpkg"), damaged);
    EXPECT_EQ(DomainOf("all.gpkg", "Kind").codes.size(), 1) << "read from the standard's table";
    EXPECT_THAT(Try("AssignDomainToField", {"all.gpkg/t", "s", "Kind"}).ErrorText(), testing::HasSubstr(guessed));
}

TEST_F(DamagedDefinitions, OfADomainInADatabaseKeepOnlyTheEditsOfItsFieldsFromGoingOn) {
    const TestDatabase database = TestDatabase::OwnDatabase();
    EnableGeodatabase(database);
    MakeTable("db.brv/kinds", "k SHORT, n LONG", {{1, 1}});
    MakeTable("db.brv/others", "o SHORT", {{1}});
    MakeTable("db.brv/plain", "n LONG", {{1}});
    // Each domain is held by a field of a table of its own, and plain has none, so the edits below
    // can tell whose rule stops what.
    for (const char* domain : {"Kind", "Other"}) {
        Run("CreateDomain", {"db.brv", domain, "#", "SHORT", "CODED"});
        Run("AddCodedValueToDomain", {"db.brv", domain, "1", "One"});
    }
    Run("AssignDomainToField", {"db.brv/kinds", "k", "Kind"});
    Run("AssignDomainToField", {"db.brv/others", "o", "Other"});
    // The administrator's connection spoils one member of Other in the catalogue; Kind and the
    // codes of both are left as they were.
    TestDatabase::AdminSql(
        "UPDATE kessaline.catalogue SET definition = jsonb_set(definition, '{splitPolicy}', '\"x\"') "
        "WHERE kind = 'Domain' AND name = 'Other'",
        database.Database());
    const String told = "The description of the domain Other cannot be read: the member splitPolicy holds the text "
                        "\"x\" where a whole number of 32 bits belongs.";
    // The damaged domain keeps no edit of a table that does not hold to it, nor a new domain, from going on.
    EXPECT_THAT(Run("CalculateField", {"db.brv/kinds", "n", "2"}).Log(), testing::HasSubstr(told));
    // Kind can be read, so 7 is refused for being none of its codes, not because of the damage
    // next to it.
    EXPECT_THAT(Try("CalculateField", {"db.brv/kinds", "k", "7"}).ErrorText(), testing::HasSubstr("Kind"))
        << "its own domain still holds";
    Run("CalculateField", {"db.brv/plain", "n", "2"});
    Run("CreateDomain", {"db.brv", "Third", "#", "SHORT", "CODED"});
    // With Other unreadable there is no telling whether 7 is one of its codes, so the edit is
    // stopped rather than let through.
    const ToolResult refused = Try("CalculateField", {"db.brv/others", "o", "7"});
    EXPECT_THAT(refused.ErrorText(), testing::AllOf(testing::HasSubstr("others cannot be changed: its fields hold to "
                                                                       "the domain Other"),
                                                    testing::HasSubstr(told)));
    EXPECT_EQ(ReadGrid("db.brv/others", "o"), (Grid{{1}}));

    // It is named where it is asked for, and deleted once no field holds to it.
    for (const StringArray& call : {StringArray{"AddCodedValueToDomain", "db.brv", "Other", "2", "Two"},
                                    StringArray{"CreateDomain", "db.brv", "Other", "#", "SHORT", "CODED"}}) {
        EXPECT_THAT(Try(call[0], {call.begin() + 1, call.end()}).ErrorText(),
                    testing::AllOf(testing::HasSubstr(told), testing::HasSubstr("Delete Domain")))
            << call[0];
    }
    // The choices of the parameter leave the damaged domain out here, while Delete Domain offers
    // it.
    EXPECT_THAT(Try("AddCodedValueToDomain", {"db.brv", "Other", "2", "Two"})["domain_name"].domain.Names(),
                testing::AllOf(testing::Contains("Kind"), testing::Not(testing::Contains("Other"))));
    const ToolResult deleted = Run("DeleteDomain", {"db.brv", "Other"});
    EXPECT_THAT(deleted["domain_name"].domain.Names(), testing::Contains("Other"));
    EXPECT_THAT(deleted.Log(),
                testing::HasSubstr("still names it, as others may: a domain created anew under that name holds for "
                                   "them again."));
    EXPECT_THAT(Try("DeleteDomain", {"db.brv", "Other"}).ErrorText(),
                testing::Not(testing::HasSubstr("cannot be read")))
        << "gone";
    // The field o still names Other, but no definition is left to hold it to, so the 7 that was
    // refused above is written.
    Run("CalculateField", {"db.brv/others", "o", "7"});
}

TEST_F(DamagedDefinitions, InADatabaseAreReadWithAWarningAndNeverWrittenOver) {
    const TestDatabase database = TestDatabase::OwnDatabase();
    EnableGeodatabase(database);
    // Our notes are the comment on the id column.
    const auto stored = [&] {
        // Gives the name of the commented column and its comment, parted by a bar, so that a
        // caller can tell where the notes are kept as well as what they say.
        return database.Sql(
            "SELECT a.attname || '|' || col_description(a.attrelid, a.attnum) FROM pg_attribute a "
            "WHERE a.attrelid = 'roads'::regclass AND col_description(a.attrelid, a.attnum) IS NOT NULL");
    };
    const struct {
        const char *from, *to, *told;
    } cases[] = {
        {"\"creator\":\"author\"", "\"creator\":5",
         "in the member kessaline.tracking, the member creator holds the whole number 5 where a text in double quotes "
         "belongs."},
        {"\"fields\":{}", "\"fields\":{\"kind\":{\"default\":\"low\"}}",
         "in the member kessaline.subtypes, the member subtypes[0].fields.kind.default holds the text \"low\" where a "
         "whole number of 16 bits belongs."},
    };
    for (const auto& [from, to, told] : cases) {
        SCOPED_TRACE(to);
        // The helper makes roads anew for every case, so the table of the case before has to go.
        database.Sql("DROP TABLE IF EXISTS roads");
        AreReadWithAWarningAndNeverWrittenOver(
            "db.brv/roads",
            [&] {
                const String noted = stored();
                // The bar splits the column's name, needed for COMMENT ON, from the notes. The two
                // assertions make sure that there were notes and that from occurred in them;
                // otherwise nothing would be spoiled and the checks would look for a message that
                // has no cause.
                const size_t bar = noted.find('|');
                ASSERT_NE(bar, String::npos) << noted;
                const String damaged = ReplaceAll(noted.substr(bar + 1), from, to);
                ASSERT_NE(damaged, noted.substr(bar + 1));
                // Quotes in the notes are doubled, as an SQL text requires.
                database.Sql(
                    Format("COMMENT ON COLUMN roads.{} IS '{}'", noted.substr(0, bar), ReplaceAll(damaged, "'", "''")));
            },
            stored,
            Format("The definition of the table {}.roads that the comment on its column objectid keeps (its fields' "
                   "aliases, subtypes, editor tracking and the like) cannot be read: {}",
                   database.User(), told));
    }
}

TEST_F(DamagedDefinitions, InAGdbAreReadWithAWarningAndNeverWrittenOver) {
    // A .gdb keeps subtypes and editor tracking in its own definitions; our notes keep what those cannot say.
    MakeFeatures("city.gdb/roads", "name TEXT", {{"POINT (0 0)", "main"}});
    std::filesystem::path notes;
    // The notes lie in a file of the .gdb's folder whose name begins with kessaline. and a dot;
    // the test looks it up by that beginning and quotes the full name in the expected message.
    for (const auto& entry : std::filesystem::directory_iterator(sandbox / "city.gdb")) {
        if (entry.path().filename().string().starts_with("kessaline."))
            notes = entry.path();
    }
    ASSERT_FALSE(notes.empty());
    // Thirty characters end inside a text, which is why the message points to column 31 and the
    // closing quote.
    const String damaged = ReadFile(notes).substr(0, 30);
    ReplaceFile(notes, damaged);
    const String told = Format("The definition of the table roads that the .gdb keeps in {} beside its own (its "
                               "fields' aliases, domains, coordinate system and the like) cannot be read: it is no "
                               "well-formed JSON at line 1, column 31: a text lacks its closing quote.",
                               notes.filename().string());
    EXPECT_THAT(Run("GetCount", {"city.gdb/roads"}).Log(), testing::HasSubstr(told));
    // Its rows are the .gdb's own, and are changed; its definition is not.
    Run("CalculateField", {"city.gdb/roads", "name", "\"side\""});
    EXPECT_EQ(ReadGrid("city.gdb/roads", "name"), (Grid{{"side"}}));
    for (const StringArray& call : {StringArray{"AddField", "city.gdb/roads", "width", "LONG"},
                                    StringArray{"AlterField", "city.gdb/roads", "name", "#", "Road name"}}) {
        const ToolResult refused = Try(call[0], {call.begin() + 1, call.end()});
        EXPECT_THAT(refused.ErrorText(),
                    testing::AllOf(testing::StartsWith("city.gdb/roads cannot be changed."), testing::HasSubstr(told),
                                   testing::Not(testing::HasSubstr(".kessaline-"))))
            << call[0];
        EXPECT_EQ(ReadFile(notes), damaged) << call[0];
    }
    // The ID, the shape and name: the field width was not added.
    EXPECT_EQ(OpenTable("city.gdb/roads")->GetFields().Count(), 3);
}

TEST_F(DamagedDefinitions, InTheCatalogueOfAGdbAreReadWithAWarningAndNeverWrittenOver) {
    // Another program's change of one definition in the catalogue of city.gdb, in place: the text `from` becomes `to`.
    const String catalogue = sandbox / "city.gdb/a00000004.gdbtable";
    // Every replacement in this test is as long as the text that it takes the place of, such as
    // yes! for true, so the rest of the file keeps its place.
    const auto damage = [&](StringView from, StringView to) { ChangeInPlace(catalogue, from, to); };
    const auto holds = [&](StringView text) { return ReadFile(catalogue).find(text) != String::npos; };
    // Builds the .gdb afresh for each damage, so that one case does not carry over to the next. It
    // has what the cases spoil: the default 4 of lanes for Lane, the tracking of author, and Kind
    // on a table apart from roads.
    const auto make = [&] {
        std::filesystem::remove_all(sandbox / "city.gdb");
        MakeFeatures("city.gdb/roads", "kind SHORT, name TEXT, author TEXT, lanes SHORT",
                     {{"POINT (0 0)", 1, "main", "ann", 1}});
        MakeTable("city.gdb/lanes", "kind SHORT", {{1}});
        Run("SetSubtypeField", {"city.gdb/roads", "kind"});
        Run("AddSubtype", {"city.gdb/roads", "1", "Street"});
        Run("AddSubtype", {"city.gdb/roads", "2", "Lane"});
        Run("AssignDefaultToField", {"city.gdb/roads", "lanes", "4", "2: Lane"});
        Run("EnableEditorTracking", {"city.gdb/roads", "author"});
        Run("CreateDomain", {"city.gdb", "Kind", "#", "SHORT", "CODED"});
        Run("AddCodedValueToDomain", {"city.gdb", "Kind", "1", "One"});
        Run("AssignDomainToField", {"city.gdb/lanes", "kind", "Kind"});
    };

    // The first three spoil one value each, and the message names the element and what belongs
    // there. The last breaks a closing tag, so the whole definition is no longer XML and the
    // message speaks of the table.
    const struct {
        const char *from, *to, *told;
    } cases[] = {
        {"<SubtypeCode>2</SubtypeCode>", "<SubtypeCode>x</SubtypeCode>",
         "The definition of the subtypes of the table roads that the catalogue of the .gdb keeps cannot be read: the "
         "element SubtypeCode of the subtype Lane holds \"x\" where a whole number of 32 bits belongs."},
        {"xs:short\">4<", "xs:short\">x<",
         "The definition of the subtypes of the table roads that the catalogue of the .gdb keeps cannot be read: the "
         "element DefaultValue of the field lanes of the subtype Lane holds \"x\" where a whole number of 16 bits "
         "belongs."},
        {"<EditorTrackingEnabled>true", "<EditorTrackingEnabled>yes!",
         "The definition of the editor tracking of the table roads that the catalogue of the .gdb keeps cannot be "
         "read: the element EditorTrackingEnabled holds \"yes!\" where true or false belongs."},
        {"</SubtypeFieldName>", "</SubtypeFieldNamX>",
         "The definition of the table roads that the catalogue of the .gdb keeps (its subtypes, editor tracking and "
         "the like) cannot be read: it is no well-formed XML at line"},
    };
    for (const auto& [from, to, told] : cases) {
        SCOPED_TRACE(to);
        make();
        damage(from, to);
        EXPECT_THAT(Run("GetCount", {"city.gdb/roads"}).Log(), testing::HasSubstr(told));
        // Its rows change, and the text stays.
        Run("CalculateField", {"city.gdb/roads", "name", "\"side\""});
        EXPECT_EQ(ReadGrid("city.gdb/roads", "name"), (Grid{{"side"}}));
        // The calls cover a change of subtypes, of tracking and of fields, and an append that asks
        // for a subtype. Afterwards the damaged text is still in the catalogue and the fields are
        // the six that were made, ID and shape included.
        for (const StringArray& call : {StringArray{"AddSubtype", "city.gdb/roads", "3", "Path"},
                                        StringArray{"RemoveSubtype", "city.gdb/roads", "1"},
                                        StringArray{"DisableEditorTracking", "city.gdb/roads"},
                                        StringArray{"AddField", "city.gdb/roads", "width", "LONG"},
                                        StringArray{"Append", "city.gdb/roads", "city.gdb/roads", "TEST", "#", "1"}}) {
            EXPECT_THAT(
                Try(call[0], {call.begin() + 1, call.end()}).ErrorText(),
                testing::AllOf(testing::StartsWith("city.gdb/roads cannot be changed."), testing::HasSubstr(told)))
                << call[0];
        }
        EXPECT_TRUE(holds(to));
        EXPECT_EQ(OpenTable("city.gdb/roads")->GetFields().Count(), 6);
    }

    // A domain that cannot be read holds the edits of the fields that hold to it, and is deleted.
    make();
    // The text runs over a line break, which ties the type to Kind and not to some other
    // definition.
    damage(WithTokens("<DomainName>Kind</DomainName>\n  <FieldType>@FieldTypeSmallInteger"),
           WithTokens("<DomainName>Kind</DomainName>\n  <FieldType>@FieldTypeSmallIntegeX"));
    const String told = WithTokens("The definition of the domain Kind that the catalogue of the .gdb keeps cannot be "
                                   "read: the element FieldType holds \"@FieldTypeSmallIntegeX\", which names no type "
                                   "of field.");
    EXPECT_THAT(
        Try("CalculateField", {"city.gdb/lanes", "kind", "7"}).ErrorText(),
        testing::AllOf(testing::StartsWith("city.gdb/lanes cannot be changed: its fields hold to the domain Kind"),
                       testing::HasSubstr(told)));
    // roads has no field under Kind, so its edits go on.
    Run("CalculateField", {"city.gdb/roads", "name", "\"side\""});
    for (const StringArray& call : {StringArray{"AddCodedValueToDomain", "city.gdb", "Kind", "2", "Two"},
                                    StringArray{"CreateDomain", "city.gdb", "Kind", "#", "SHORT", "CODED"}}) {
        EXPECT_THAT(Try(call[0], {call.begin() + 1, call.end()}).ErrorText(),
                    testing::AllOf(testing::HasSubstr(told), testing::HasSubstr("Delete Domain")))
            << call[0];
    }
    EXPECT_TRUE(holds(WithTokens("@FieldTypeSmallIntegeX")));
    // Create Domain refuses the name as its parameter is judged, before it runs.
    const ToolResult refused = Try("CreateDomain", {"city.gdb", "Kind", "#", "SHORT", "CODED"});
    // The message sits on the parameter and has both halves: that the name is taken and that its
    // holder cannot be read.
    const Parameter& taken = refused["domain_name"];
    ASSERT_TRUE(taken.message);
    EXPECT_EQ(taken.message->type, MessageType::Error);
    EXPECT_THAT(taken.message->text, testing::AllOf(testing::HasSubstr("already has a domain named Kind"),
                                                    testing::HasSubstr(told), testing::HasSubstr("Delete Domain")));
    // Only Delete Domain, which mends it, offers it among its choices; every other tool refuses it as its parameter
    // is judged, saying why and what to do, and no other finding of the parameter stands in for that.
    MakeTable("city.gdb/other", "code SHORT, name TEXT", {{1, "One"}});
    // The tools take the domain's name at different places in their lists, but each has it as the
    // parameter domain_name, by which the message is found.
    for (const StringArray& call : {StringArray{"AddCodedValueToDomain", "city.gdb", "Kind", "2", "Two"},
                                    {"DeleteCodedValueFromDomain", "city.gdb", "Kind", "1"},
                                    {"SortCodedValueDomain", "city.gdb", "Kind", "CODE", "ASCENDING"},
                                    {"SetValueForRangeDomain", "city.gdb", "Kind", "1", "2"},
                                    {"TableFromDomain", "city.gdb", "Kind", "city.gdb/kinds", "code", "description"},
                                    {"AssignDomainToField", "city.gdb/lanes", "kind", "Kind"},
                                    {"AssignDomainToField", "city.gdb/other", "code", "Kind"},
                                    {"DomainFromTable", "city.gdb/other", "code", "name", "city.gdb", "Kind"}}) {
        const ToolResult refused = Try(call[0], {call.begin() + 1, call.end()});
        EXPECT_THAT(refused["domain_name"].domain.Names(), testing::Not(testing::Contains("Kind"))) << call[0];
        const Parameter& named = refused["domain_name"];
        ASSERT_TRUE(named.message) << call[0];
        EXPECT_EQ(named.message->type, MessageType::Error) << call[0];
        EXPECT_THAT(named.message->text, testing::AllOf(testing::StartsWith(told), testing::HasSubstr("Delete Domain")))
            << call[0];
        EXPECT_THAT(refused.Log(), testing::Not(testing::AnyOf(testing::HasSubstr("has no domain"),
                                                               testing::HasSubstr("not among the values"))))
            << call[0];
    }
    // A field that is added naming it gets no domain, and is told why.
    EXPECT_THAT(Run("AddField", {"city.gdb/other", "kind", "SHORT", "#", "#", "#", "#", "#", "#", "Kind"}).Log(),
                testing::AllOf(testing::HasSubstr(told), testing::Not(testing::HasSubstr("has no domain Kind"))));
    // The run that deletes the domain must not complain of a value outside the choices, since it
    // offers Kind itself.
    const ToolResult deleted = Run("DeleteDomain", {"city.gdb", "Kind"});
    EXPECT_THAT(deleted["domain_name"].domain.Names(), testing::Contains("Kind"));
    EXPECT_THAT(deleted.Log(),
                testing::Not(testing::AnyOf(testing::HasSubstr("has no domains"), testing::HasSubstr("offers"))));
    // The field kind of lanes has named Kind all along, so the new domain holds for it without
    // being assigned: 7 is refused, as the only code is 1.
    Run("CreateDomain", {"city.gdb", "Kind", "#", "SHORT", "CODED"});
    Run("AddCodedValueToDomain", {"city.gdb", "Kind", "1", "One"});
    EXPECT_THAT(Try("CalculateField", {"city.gdb/lanes", "kind", "7"}).ErrorText(),
                testing::HasSubstr("not one of the codes of the domain Kind"))
        << "the field holds to the new one";
}

TEST_F(Domains, WhatTheRulesOfADatabaseRefuseIsToldInOurWordsBesideTheServers) {
    const TestDatabase database;
    MakeTable("db.brv/owners", "pid LONG, name TEXT", {{1, "Ada"}, {2, "Eva"}});
    MakeTable("db.brv/lots", "owner LONG, size LONG", {{1, 10}});
    // The statements run in this order because a foreign key needs a unique constraint on the
    // column that it refers to, here one_pid on pid.
    database.Sql("ALTER TABLE owners ADD CONSTRAINT one_name UNIQUE (name); ALTER TABLE owners ADD CONSTRAINT one_pid "
                 "UNIQUE (pid); ALTER TABLE lots ADD CONSTRAINT positive CHECK (size > 0); ALTER TABLE lots ADD "
                 "CONSTRAINT lot_owner FOREIGN KEY (owner) REFERENCES owners (pid)");
    // ours is the explanation in the program's words and servers a piece of the server's own text
    // or its code; a refusal has to contain both. The calls break, in turn, a unique value, a
    // check, a foreign key from the side that refers and from the side referred to, and a query of
    // a table that is not there.
    const struct {
        StringArray call;
        const char *ours, *servers;
    } cases[] = {
        {{"CalculateField", "db.brv/owners", "name", "\"Ada\""},
         "refuses it: a row repeats a value of the field name of the table owners, which the index one_name takes "
         "once only.",
         "In the server's words (23505): duplicate key value violates unique constraint \"one_name\". Key "
         "(name)=(Ada) already exists."},
        {{"CalculateField", "db.brv/lots", "size", "-1"},
         "refuses it: a row holds values that the check positive of the table lots refuses.",
         "(23514)"},
        {{"CalculateField", "db.brv/lots", "owner", "7"},
         "refuses it: a row refers, by the field owner of the table lots, to a row of another table that is not "
         "there, which the foreign key lot_owner does not allow.",
         "Key (owner)=(7) is not present in table \"owners\"."},
        {{"DeleteRows", "db.brv/owners"},
         "refuses it: rows of the table lots refer to a row that the change would delete or change, which their "
         "foreign key lot_owner does not allow.",
         "(23503)"},
        {{"MakeQueryLayer", "db.brv", "q", "SELECT * FROM nothing"},
         "refuses it: the table nothing is read, which the database does not hold",
         "(42P01)"},
    };
    for (const auto& [call, ours, servers] : cases) {
        const ToolResult refused = Try(call[0], {call.begin() + 1, call.end()});
        EXPECT_FALSE(refused.ok) << call[0];
        EXPECT_THAT(refused.ErrorText(), testing::AllOf(testing::HasSubstr(ours), testing::HasSubstr(servers)))
            << Join(call, " ");
    }
    // Each change failed as a whole: owners keeps Eva too, to whom no lot refers.
    EXPECT_EQ(ReadGrid("db.brv/owners", "name"), (Grid{{"Ada"}, {"Eva"}}));
    EXPECT_EQ(ReadGrid("db.brv/lots", "owner, size"), (Grid{{1, 10}}));
}

TEST_F(Domains, EditorTrackingSaysWhereADatabasesColumnKeepsItsTimesAsInstants) {
    const TestDatabase database;
    // PostgreSQL keeps timestamptz as an instant and timestamp as the bare date and time, so
    // database_time draws the warning for made and none for edited.
    database.Sql("CREATE TABLE roads (id integer GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, made timestamptz, "
                 "edited timestamp)");
    const String table = Format("db.brv/{}.roads", database.User());
    const ToolResult enabled = Run("EnableEditorTracking", {table, "#", "made", "#", "edited", "#", "database_time"});
    EXPECT_THAT(enabled.Log(),
                testing::HasSubstr(Format("The field made of {} keeps its times as instants in UTC", table)));
    EXPECT_THAT(enabled.Log(), testing::Not(testing::HasSubstr("The field edited of")));
    EXPECT_EQ(OpenTable(table)->Schema().tracking,
              (EditorTracking{.fields = {"", "made", "", "edited"}, .datesInUtc = false}));
}

TEST_F(Domains, EditorTrackingNeedsTheOwnerAndTheTableToItself) {
    MakeTable("city.gpkg/roads", "name TEXT", {{"main"}});
    {
        // An open edit of the table in this process is enough to keep the schema lock from being
        // had; it ends with the block.
        AutoEditSession edit(OpenTable("city.gpkg/roads"));
        EXPECT_EQ(Try("EnableEditorTracking", {"city.gpkg/roads", "author", "#", "#", "#", "ADD_FIELDS"}).ErrorId(),
                  464)
            << "its schema cannot be locked while it is being edited";
    }
    const TestDatabase database;
    // The administrator creates the table, so the user has every grant on it but does not own it.
    // In PostgreSQL such grants do not bring the right to alter a table, and the tools refuse to
    // turn tracking off as well as on.
    TestDatabase::AdminSql(Format("CREATE TABLE {0}.theirs (objectid serial PRIMARY KEY, name text); GRANT ALL ON "
                                  "{0}.theirs TO {0}; GRANT USAGE ON SEQUENCE {0}.theirs_objectid_seq TO {0}",
                                  database.User()),
                           database.Database());
    database.Sql("CREATE TABLE mine (objectid serial PRIMARY KEY, name text)");
    for (const char* tool : {"EnableEditorTracking", "DisableEditorTracking"}) {
        // The tool is compared as a StringView, by its text; comparing the two pointers would not
        // do that.
        const StringArray values = tool == StringView("EnableEditorTracking")
                                       ? StringArray{"db.brv/theirs", "author", "#", "#", "#", "ADD_FIELDS"}
                                       : StringArray{"db.brv/theirs"};
        const ToolResult refused = Try(tool, values);
        EXPECT_EQ(refused.ErrorId(), 1400) << tool;
        EXPECT_THAT(refused.Log(), testing::HasSubstr(tool == StringView("EnableEditorTracking")
                                                          ? "run Enable Editor Tracking on it"
                                                          : "run Disable Editor Tracking on it"));
    }
    EXPECT_FALSE(OpenTable("db.brv/theirs")->GetFields().Contains("author"));
    // A second connection file makes the next session one of another connection to the same
    // database.
    ReplaceFile("other.brv", ReadFile("db.brv"));
    {
        AutoEditSession elsewhere(OpenTable("other.brv/mine"));
        EXPECT_EQ(Try("EnableEditorTracking", {"db.brv/mine", "author", "#", "#", "#", "ADD_FIELDS"}).ErrorId(), 464)
            << "the schema lock is taken, and another session is editing";
    }
    // Without the schema lock, the change waits until the other session's edit ends, however long that takes.
    environment.Set(GPEnvConstants::c_schemaLock, "false");
    {
        // Held in an optional so that the test can end the session in the middle of the block.
        std::optional<AutoEditSession> elsewhere(OpenTable("other.brv/mine"));
        // launch::async puts the run on a thread of its own at once; a deferred one would start
        // only at get and could not be seen waiting.
        std::future<ToolResult> waiting = std::async(std::launch::async, [&] {
            return Try("EnableEditorTracking", {"db.brv/mine", "#", "#", "editor", "#", "ADD_FIELDS"});
        });
        // Counts the requests for a lock on mine that the server has not granted, which is how the
        // test knows that the change has reached the table and waits.
        const String waits = "SELECT count(*) FROM pg_locks l JOIN pg_class c ON c.oid = l.relation WHERE c.relname "
                             "= 'mine' AND NOT l.granted";
        // Looks up to 600 times, 50 milliseconds apart, thus for about 30 seconds before the check
        // below fails.
        for (int tries = 0; Trim(database.Sql(waits)) != "1" && tries < 600; ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(Trim(database.Sql(waits)), "1") << "the change waits for the table";
        // The session must end before get is called, or the two would wait for each other for
        // good.
        elsewhere->Commit();
        elsewhere.reset();
        const ToolResult result = waiting.get();
        EXPECT_TRUE(result.ok) << result.Log();
    }
    // Set back only when the run is over, since the run in the other thread reads the same
    // environment.
    environment.Set(GPEnvConstants::c_schemaLock, "true");
    EXPECT_EQ(OpenTable("db.brv/mine")->Schema().tracking.FieldOf(TrackingRole::LastEditor), "editor");
    Run("EnableEditorTracking", {"db.brv/mine", "author", "#", "#", "#", "ADD_FIELDS"});
    EXPECT_TRUE(OpenTable("db.brv/mine")->Schema().tracking.IsEnabled());
}

TEST_F(Domains, WithoutTheSchemaLockAChangeWaitsForAnotherProgramsEditOfAFile) {
    for (const char* workspace : {"city.gpkg", "city.gdb"}) {
        const String mine = Format("{}/mine", workspace);
        MakeTable(mine, "name TEXT", {{"a"}});
        // The same call is made twice: first with the schema lock, where it fails with 464, then
        // without, where it has to outlast the other program.
        const StringArray tracking{mine, "#", "#", "editor", "#", "ADD_FIELDS"};
        std::optional<AnotherProgramEditing> elsewhere(std::in_place, mine);
        EXPECT_EQ(Try("EnableEditorTracking", tracking).ErrorId(), 464) << workspace;
        environment.Set(GPEnvConstants::c_schemaLock, "false");
        std::future<ToolResult> waiting =
            std::async(std::launch::async, [&] { return Try("EnableEditorTracking", tracking); });
        // Longer than the while that an edit waits for the file otherwise.
        const auto otherwise = std::chrono::seconds(String(workspace).ends_with(".gpkg") ? 6 : 1);
        // A timeout is the wanted outcome here: the run is still waiting after 6 seconds for the
        // .gpkg or 1 for the .gdb, so it has not given up as an ordinary edit would.
        EXPECT_EQ(waiting.wait_for(otherwise), std::future_status::timeout) << workspace;
        // Ends the other program's edit, which lets the waiting run finish.
        elsewhere.reset();
        const ToolResult result = waiting.get();
        environment.Set(GPEnvConstants::c_schemaLock, "true");
        EXPECT_TRUE(result.ok) << workspace << result.Log();
        EXPECT_EQ(OpenTable(mine)->Schema().tracking.FieldOf(TrackingRole::LastEditor), "editor") << workspace;
    }
}

TEST_F(Domains, EveryChangeOfADomainTakesItsLockUnlessTheRunTakesNone) {
    MakeTable("city.gpkg/soils", "code LONG, descr TEXT", {{1, "Sand"}, {2, "Clay"}});
    Run("DomainFromTable", {"city.gpkg/soils", "code", "descr", "city.gpkg", "Soils", "#"});
    MakeTable("city.gpkg/fields", "soil LONG", {{1}});
    Run("AssignDomainToField", {"city.gpkg/fields", "soil", "Soils"});
    // All three tools change the domain's codes, by sorting, replacing and deleting, and each is
    // tried twice below: refused with the lock, done without.
    const std::pair<const char*, StringArray> changes[] = {
        {"SortCodedValueDomain", {"city.gpkg", "Soils", "DESCRIPTION", "ASCENDING"}},
        {"DomainFromTable", {"city.gpkg/soils", "code", "descr", "city.gpkg", "Soils", "#", "REPLACE"}},
        {"DeleteCodedValueFromDomain", {"city.gpkg", "Soils", "2"}},
    };
    // The open edit is of a table whose field soil holds to Soils; the domain itself is not being
    // touched, yet its rule must not change under the edit.
    AutoEditSession edit(OpenTable("city.gpkg/fields"));
    for (const auto& [tool, values] : changes) {
        const ToolResult refused = Try(tool, values);
        EXPECT_EQ(refused.ErrorId(), 464) << tool;
        EXPECT_THAT(refused.Log(), testing::HasSubstr("the field soil of fields")) << tool;
    }
    EXPECT_EQ(CodesOf("city.gpkg", "Soils"), (StringArray{"1=Sand", "2=Clay"}));
    environment.Set(GPEnvConstants::c_schemaLock, "false");
    // The order counts. Sorting by name gives 2=Clay, 1=Sand; replacing from soils restores
    // 1=Sand, 2=Clay; deleting 2 leaves 1=Sand.
    for (const auto& [tool, values] : changes)
        Run(tool, values);
    environment.Set(GPEnvConstants::c_schemaLock, "true");
    EXPECT_EQ(CodesOf("city.gpkg", "Soils"), (StringArray{"1=Sand"}));
}

TEST_F(Domains, TheLockOfADomainHoldsInEveryProcess) {
    const TestDatabase database = TestDatabase::OwnDatabase();
    EnableGeodatabase(database);
    for (const String workspace : {"city.gpkg", "city.gdb", "db.brv"}) {
        const String pipes = workspace + "/pipes", other = workspace + "/other";
        // pipes holds to Widths and other does not, so the second shows that the lock stops no
        // more than the tables of the domain.
        MakeTable(pipes, "width DOUBLE", {{3.0}});
        MakeTable(other, "width DOUBLE", {{3.0}});
        Run("CreateDomain", {workspace, "Widths", "#", "DOUBLE", "RANGE"});
        Run("SetValueForRangeDomain", {workspace, "Widths", "1", "40"});
        Run("AssignDomainToField", {pipes, "width", "Widths"});
        {
            // While another program changes the domain, it cannot be changed here, nor a table that uses it edited.
            const AnotherProgramEditing changing(workspace, "Widths");
            const ToolResult refused = Try("SetValueForRangeDomain", {workspace, "Widths", "1", "50"});
            EXPECT_EQ(refused.ErrorId(), 464) << workspace;
            EXPECT_THAT(refused.Log(), testing::HasSubstr("Another change of the domain")) << workspace;
            const ToolResult edit = Try("CalculateField", {pipes, "width", "4", "PYTHON"});
            EXPECT_EQ(edit.ErrorId(), 464) << workspace;
            EXPECT_THAT(edit.Log(), testing::HasSubstr("Its domain Widths is being changed")) << workspace;
            Run("CalculateField", {other, "width", "4", "PYTHON"});
            // Without the lock the change goes through although the other program still holds it,
            // and 45 becomes the upper bound.
            environment.Set(GPEnvConstants::c_schemaLock, "false");
            Run("SetValueForRangeDomain", {workspace, "Widths", "1", "45"});
            environment.Set(GPEnvConstants::c_schemaLock, "true");
        }
        Run("CalculateField", {pipes, "width", "5", "PYTHON"});
        {
            // The other way round: an edit of pipes elsewhere keeps the domain from changing, so
            // 50 does not get in and 45 is read at the end.
            const AnotherProgramEditing editing(pipes);
            EXPECT_EQ(Try("SetValueForRangeDomain", {workspace, "Widths", "1", "50"}).ErrorId(), 464) << workspace;
        }
        EXPECT_EQ(DomainOf(workspace, "Widths").maxValue, Variant(45.0)) << workspace;
        EXPECT_EQ(ReadColumn(pipes, "width"), (Values{5.0})) << workspace;
    }
}

TEST_F(Domains, RulesOfAVersionedTableHoldInEveryVersion) {
    const TestDatabase database = TestDatabase::OwnDatabase();
    EnableGeodatabase(database);
    MakeTable("db.brv/roads", "kind LONG, class TEXT", {{1, "main"}, {2, "side"}});
    Run("RegisterAsVersioned", {"db.brv/roads"});
    Run("CreateVersion", {"db.brv", "DEFAULT", "survey", "PUBLIC"});
    const String survey = InVersion(database, "survey") + "/roads";
    // The version gets its own values and, by the append, a third row that DEFAULT does not have,
    // so what follows can be told apart in the two.
    Run("CalculateField", {survey, "class", "'lane'", "PYTHON"});
    MakeTable("more.dbf", "kind LONG, class TEXT", {{2, "new"}});
    Run("Append", {"more.dbf", survey, "NO_TEST"});

    // One Global ID for a row in every version, which later edits keep; a row that only the version has gets one too.
    Run("AddGlobalIDs", {"db.brv/roads"});
    const Values ids = ReadColumn(survey, "GlobalID");
    ASSERT_EQ(ids.size(), 3);
    // DEFAULT has the first two of the three rows, and they must have the very IDs that survey
    // shows.
    EXPECT_EQ(ReadColumn("db.brv/roads", "GlobalID"), Values(ids.begin(), ids.begin() + 2));
    // Two edits in a row, since an ID handed out anew at each write would show up as a change
    // here.
    Run("CalculateField", {survey, "class", "'path'", "PYTHON"});
    Run("CalculateField", {survey, "class", "'track'", "PYTHON"});
    EXPECT_EQ(ReadColumn(survey, "GlobalID"), ids);
    for (const Variant& id : ids)
        EXPECT_TRUE(Guid::Parse(id.ToText()).has_value()) << id.ToText();

    // Domains and subtypes are the table's, in every version at once.
    Run("CreateDomain", {"db.brv", "Classes", "#", "TEXT"});
    Run("AddCodedValueToDomain", {"db.brv", "Classes", "main", "Main road"});
    Run("AssignDomainToField", {survey, "class", "Classes"});
    Run("SetSubtypeField", {survey, "kind"});
    Run("AddSubtype", {survey, "1", "Street"});
    for (const String& path : {String("db.brv/roads"), survey}) {
        const TableSchema schema = OpenTable(path)->Schema();
        EXPECT_EQ(schema.fields[*schema.fields.Find("class")].domain, "Classes") << path;
        EXPECT_EQ(schema.subtypes.field, "kind") << path;
    }
    // The value lane is the one that the version was given before there was a domain; now it is
    // refused there.
    EXPECT_EQ(Try("CalculateField", {survey, "class", "'lane'", "PYTHON"}).ErrorId(), 800) << "held in the version";

    // Indexes and fields change in every version at once.
    Run("AddAttributeIndex", {survey, "kind", "by_kind"});
    EXPECT_EQ(Try("AddAttributeIndex", {survey, "class", "unique_class", "UNIQUE"}).ok, false)
        << "the versions of a row would break a unique index";
    // by_kind was added through survey and must be there once by both paths; the refused unique
    // one must have left nothing in either.
    for (const String& path : {String("db.brv/roads"), survey}) {
        const std::vector<TableIndex> indexes = OpenTable(path)->Indexes();
        EXPECT_EQ(std::ranges::count(indexes, String("by_kind"), &TableIndex::name), 1) << path;
        EXPECT_EQ(std::ranges::count(indexes, String("unique_class"), &TableIndex::name), 0) << path;
    }
    Run("RemoveAttributeIndex", {"db.brv/roads", "by_kind"});
    EXPECT_EQ(std::ranges::count(OpenTable(survey)->Indexes(), String("by_kind"), &TableIndex::name), 0);
    Run("AddField", {survey, "note", "TEXT"});
    Run("CalculateField", {survey, "note", "'seen'", "PYTHON"});
    Run("DeleteField", {survey, "class;note"});
    for (const String& path : {String("db.brv/roads"), survey}) {
        EXPECT_FALSE(OpenTable(path)->GetFields().Contains("class")) << path;
        EXPECT_FALSE(OpenTable(path)->GetFields().Contains("note")) << path;
    }
    EXPECT_EQ(ReadColumn(survey, "GlobalID"), ids) << "the rows of the version stay";

    // Keys change in every version, each with the rows that the version sees.
    MakeTable("db.brv/signs", "road LONG", {{1}, {2}});
    // The column is made to require a value, so that the last line can show that the migration
    // lifts this once road is no longer the key.
    database.Sql("ALTER TABLE signs ALTER COLUMN road SET NOT NULL");
    Run("RegisterAsVersioned", {"db.brv/signs"});
    Run("CreateRelationshipClass", {"db.brv/roads", "db.brv/signs", "db.brv/signed", "SIMPLE", "#", "#", "#",
                                    "ONE_TO_MANY", "#", "OBJECTID", "road"});
    const String signs = InVersion(database, "survey") + "/signs";
    // In the version both signs now point to row 3 of roads, which DEFAULT does not have. The
    // migration has to look the key up in each version by itself: DEFAULT gets the IDs of rows 1
    // and 2, survey twice that of row 3.
    Run("CalculateField", {signs, "road", "3", "PYTHON"});
    Run("MigrateRelationshipClass", {"db.brv/signed"});
    EXPECT_TRUE(EqualsNoCase(
        OpenWorkspace("db.brv")->Offers<RelationshipClasses>()->FindClass("signed")->originPrimaryKey, "GlobalID"));
    EXPECT_EQ(ReadColumn("db.brv/signs", "roads_GlobalID"), Values(ids.begin(), ids.begin() + 2));
    EXPECT_EQ(ReadColumn(signs, "roads_GlobalID"), (Values{ids[2], ids[2]})) << "road 3 is only in the version";
    EXPECT_TRUE(OpenTable(signs)->GetFields()[OpenTable(signs)->FieldIndex("road")].nullable);
}

TEST_F(Domains, AListOfManyCodesIsStoredInTheOrderOfItsTable) {
    // More codes than one sorted run of the writer, in an order far from that of their texts.
    constexpr int c_count = 70'001;
    Grid rows;
    StringArray expected;
    for (int64_t i = 0; i < c_count; ++i) {
        // Steps through the codes by 7919, which shares no factor with 70001, so every code comes
        // once: c0, c7919, c15838 and so on, wrapping to c1270 at i = 9. A repeated code would be
        // dropped when the domain is made and upset the expected list.
        const String code = Format("c{}", i * 7'919 % c_count);
        rows.push_back({code, Format("d{}", i)});
        expected.push_back(Format("{}=d{}", code, i));
    }
    MakeTable("city.gpkg/many", "code TEXT, descr TEXT", rows);
    MakeTable("city.gpkg/few", "code TEXT, descr TEXT", {{"b", "B"}, {"a", "A"}});
    // The small domains on either side show that the long one neither displaces what was written
    // before it nor spoils what comes after.
    Run("DomainFromTable", {"city.gpkg/few", "code", "descr", "city.gpkg", "Before"});
    Run("DomainFromTable", {"city.gpkg/many", "code", "descr", "city.gpkg", "Many"});
    Run("DomainFromTable", {"city.gpkg/few", "code", "descr", "city.gpkg", "After"});
    // Closing makes the checks read what is in the file.
    CloseAllWorkspaces();
    EXPECT_EQ(CodesOf("city.gpkg", "Many"), expected);
    for (const char* domain : {"Before", "After"})
        EXPECT_EQ(CodesOf("city.gpkg", domain), (StringArray{"b=B", "a=A"})) << domain;
    const std::vector<AttributeDomain> domains = OpenWorkspace("city.gpkg")->Offers<AttributeDomains>()->Domains();
    ASSERT_EQ(domains.size(), 3);
    EXPECT_EQ(domains[1].name, "Many") << "the domains keep the order in which they were written";
}

TEST_F(Domains, DomainsAreMadeFromTablesAndWrittenIntoThem) {
    // The code 1 comes twice, and the first name, Sand, is kept; 3 has an empty name and is kept
    // with it.
    MakeTable("city.gpkg/soils", "code LONG, descr TEXT", {{1, "Sand"}, {2, "Gravel"}, {1, "SAND"}, {3, ""}});
    MakeTable("city.gpkg/more", "code LONG, descr TEXT", {{4, "Clay"}, {1, "Loam"}});
    MakeTable("city.gpkg/names", "code TEXT, descr TEXT", {{"a", "A"}});
    Run("DomainFromTable", {"city.gpkg/soils", "code", "descr", "city.gpkg", "#", "#"});
    EXPECT_EQ(DomainOf("city.gpkg", "code").description, "descr") << "named after the fields";
    EXPECT_EQ(CodesOf("city.gpkg", "code"), (StringArray{"1=Sand", "2=Gravel", "3="}));

    // Code 1 already means Sand, and more calls it Loam. The clash stops the run whole: the new
    // code 4 is not stored either.
    EXPECT_EQ(Try("DomainFromTable", {"city.gpkg/more", "code", "descr", "city.gpkg", "code"}).ErrorId(), 980);
    EXPECT_EQ(CodesOf("city.gpkg", "code"), (StringArray{"1=Sand", "2=Gravel", "3="})) << "nothing stored";
    EXPECT_EQ(Try("DomainFromTable", {"city.gpkg/names", "code", "descr", "city.gpkg", "code"}).ErrorId(), 307);
    // REPLACE drops the old codes, 2 and 3 too, instead of adding to them, so the clash over 1
    // does not arise.
    Run("DomainFromTable", {"city.gpkg/more", "code", "descr", "city.gpkg", "code", "#", "REPLACE"});
    EXPECT_EQ(CodesOf("city.gpkg", "code"), (StringArray{"4=Clay", "1=Loam"}));
    EXPECT_EQ(DomainOf("city.gpkg", "code").description, "descr") << "an existing domain keeps its description";
    Run("DomainFromTable", {"city.gpkg/names", "code", "code", "city.gpkg", "Letters"});
    EXPECT_EQ(CodesOf("city.gpkg", "Letters"), (StringArray{"a=a"})) << "one field gives both";

    // The rows come in the order of the codes in the domain, 4 before 1, not sorted.
    Run("TableFromDomain", {"city.gpkg", "code", "city.gpkg/listed", "value", "meaning"});
    EXPECT_EQ(ReadGrid("city.gpkg/listed", "value, meaning"), (Grid{{4, "Clay"}, {1, "Loam"}}));
    EXPECT_EQ(OpenTable("city.gpkg/listed")->GetFields()[0].name, "OID");
    Run("CreateDomain", {"city.gpkg", "Widths", "#", "DOUBLE", "RANGE"});
    Run("SetValueForRangeDomain", {"city.gpkg", "Widths", "2.5", "40"});
    // The domain's lock is refused while a table that uses it is being edited, unless the run takes no such locks.
    MakeTable("city.gpkg/pipes", "width DOUBLE", {{3.0}});
    Run("AssignDomainToField", {"city.gpkg/pipes", "width", "Widths"});
    {
        AutoEditSession edit(OpenTable("city.gpkg/pipes"));
        // The bounds stay as they were after the refusal, and the same tool goes through inside
        // the same block once the lock is switched off.
        const ToolResult refused = Try("SetValueForRangeDomain", {"city.gpkg", "Widths", "1", "50"});
        EXPECT_EQ(refused.ErrorId(), 464);
        EXPECT_THAT(refused.Log(), testing::HasSubstr("the field width of pipes"));
        EXPECT_EQ(DomainOf("city.gpkg", "Widths").maxValue, Variant(40.0));
        environment.Set(GPEnvConstants::c_schemaLock, "false");
        Run("SetValueForRangeDomain", {"city.gpkg", "Widths", "2.5", "45"});
        environment.Set(GPEnvConstants::c_schemaLock, "true");
    }
    EXPECT_EQ(DomainOf("city.gpkg", "Widths").maxValue, Variant(45.0));
    Run("SetValueForRangeDomain", {"city.gpkg", "Widths", "2.5", "40"});
    // A range has no codes to list, so it is written as two rows, one per bound, with fixed names.
    Run("TableFromDomain", {"city.gpkg", "Widths", "listed.dbf", "value", "meaning"});
    EXPECT_EQ(ReadGrid("listed.dbf", "value, meaning"), (Grid{{2.5, "Min value"}, {40.0, "Max value"}}));
    // One name has a space in it, which the .dbf does not take, and the next pair differs only in
    // case and would be one field twice.
    EXPECT_EQ(Try("TableFromDomain", {"city.gpkg", "Widths", "other.dbf", "long value", "meaning"}).ErrorId(), 182);
    EXPECT_EQ(Try("TableFromDomain", {"city.gpkg", "Widths", "other.dbf", "value", "VALUE"}).ErrorId(), 126);
    EXPECT_EQ(Try("TableFromDomain", {"city.gpkg", "Missing", "other.dbf", "value", "meaning"}).ErrorId(), 112);
}

TEST_F(Domains, AppendedRowsTakeTheSubtypeThatIsNamed) {
    MakeFeatures("city.gpkg/roads", "kind SHORT, width LONG", {{"POINT (0 0)", 1, 4}});
    MakeFeatures("city.gpkg/new", "width LONG", {{"POINT (1 1)", Variant()}, {"POINT (2 2)", 9}});
    Run("SetSubtypeField", {"city.gpkg/roads", "kind"});
    Run("AddSubtype", {"city.gpkg/roads", "1", "Street"});
    Run("AddSubtype", {"city.gpkg/roads", "2", "Lane"});
    Run("AssignDefaultToField", {"city.gpkg/roads", "width", "3", "2: Lane"});
    // An unknown subtype stops the append before its first row.
    EXPECT_EQ(Try("Append", {"city.gpkg/new", "city.gpkg/roads", "NO_TEST", "#", "Path"}).ErrorId(), 800);
    EXPECT_EQ(ReadColumn("city.gpkg/roads", "kind"), (Values{1}));
    // A width that a row gives, null too, is its own; one that no input has takes the subtype's default.
    MakeFeatures("city.gpkg/bare", "other LONG", {{"POINT (3 3)", 1}});
    // The subtype is named in lower case and sets kind to 2 on all three new rows. Their widths
    // are null and 9 as given, and 3, the default of Lane, where bare has no such field.
    Run("Append", {"city.gpkg/new;city.gpkg/bare", "city.gpkg/roads", "NO_TEST", "#", "lane"});
    EXPECT_EQ(ReadGrid("city.gpkg/roads", "kind, width"), (Grid{{1, 4}, {2, null}, {2, 9}, {2, 3}}));
}

TEST_F(Domains, CopiesTakeTheirDomainsAndSubtypesAlong) {
    // The second row has no kind and no width. Copying must not treat these nulls as values not
    // given, which would make them 5 and 3 by the defaults.
    MakeFeatures("city.gpkg/roads", "kind SHORT, class TEXT, width LONG",
                 {{"POINT (0 0)", 1, "main", 4}, {"POINT (1 1)", null, "main", null}});
    Run("CreateDomain", {"city.gpkg", "Classes", "Kinds of road", "TEXT"});
    Run("AddCodedValueToDomain", {"city.gpkg", "Classes", "main", "Main road"});
    Run("CreateDomain", {"city.gpkg", "Widths", "#", "LONG", "RANGE"});
    Run("SetValueForRangeDomain", {"city.gpkg", "Widths", "2", "40"});
    Run("AssignDomainToField", {"city.gpkg/roads", "class", "Classes"});
    Run("SetSubtypeField", {"city.gpkg/roads", "kind"});
    Run("AddSubtype", {"city.gpkg/roads", "1", "Street"});
    Run("AddSubtype", {"city.gpkg/roads", "5", "Lane"});
    Run("SetDefaultSubtype", {"city.gpkg/roads", "5"});
    Run("AssignDefaultToField", {"city.gpkg/roads", "width", "3", "5: Lane"});
    Run("AssignDomainToField", {"city.gpkg/roads", "width", "Widths", "1: Street"});
    Run("CreateFileGDB", {".", "other.gdb"});
    // Taken from the source once; each copy is compared with it whole, default code 5 and the
    // domain and default per subtype included.
    const Subtypes own = OpenTable("city.gpkg/roads")->Schema().subtypes;
    // The first text is the tool, the rest its output: a path, or a workspace and a name, which
    // are joined below into a path.
    const StringArray copies[] = {{"Copy", "other.gpkg/roads"},
                                  {"Copy", "in_memory/roads"},
                                  {"CopyFeatures", "other.gdb/features"},
                                  {"CopyFeatures", "other.gpkg/features"},
                                  {"FeatureClassToFeatureClass", "other.gdb", "converted"}};
    for (const StringArray& call : copies) {
        StringArray values{"city.gpkg/roads"};
        values.insert(values.end(), call.begin() + 1, call.end());
        Run(call[0], values);
        const String copy = call.size() == 3 ? call[1] + "/" + call[2] : call[1];
        SCOPED_TRACE(copy);
        const String workspace = GPCatalogPath(copy).WorkspacePath();
        EXPECT_EQ(CodesOf(workspace, "Classes"), (StringArray{"main=Main road"}));
        EXPECT_EQ(DomainOf(workspace, "Widths").maxValue, 40);
        EXPECT_EQ(OpenTable(copy)->Schema().subtypes, own);
        // A row of no subtype stays one.
        EXPECT_EQ(ReadGrid(copy, "kind, width"), (Grid{{1, 4}, {null, null}}));
        // 41 is above the 40 that Widths allows for Street, the subtype of the first row, so the
        // copied rule is also in force.
        EXPECT_EQ(Try("CalculateField", {copy, "width", "41"}).ErrorId(), 864);
    }
    // A folder keeps none, and the copy says so.
    EXPECT_THAT(Run("CopyFeatures", {"city.gpkg/roads", "roads.shp"}).Log(),
                testing::HasSubstr("roads.shp holds no subtypes, so the subtypes of the field kind are left out: "
                                   "1: Street, 5: Lane."));
}

TEST_F(Domains, EveryCopyOfAClassTakesTheDomainsOfItsFieldsIntoEveryGeodatabase) {
    for (const char* source : {"city.gpkg", "city.gdb"}) {
        MakeFeatures(Format("{}/roads", source), "class TEXT, width LONG", {{"POINT (0 0)", "main", 4}});
        Run("CreateDomain", {source, "Classes", "Kinds of road", "TEXT"});
        Run("AddCodedValueToDomain", {source, "Classes", "main", "Main road"});
        Run("CreateDomain", {source, "Widths", "#", "LONG", "RANGE"});
        Run("SetValueForRangeDomain", {source, "Widths", "2", "40"});
        Run("AssignDomainToField", {Format("{}/roads", source), "class", "Classes"});
        Run("AssignDomainToField", {Format("{}/roads", source), "width", "Widths"});
        Run("CopyFeatures", {Format("{}/roads", source), Format("{}/roads2", source)});
        // Two sources, two targets and four calls make sixteen copies; Merge is called with one
        // input and with two that share their domains.
        for (const char* target : {"copy.gpkg", "copy.gdb"}) {
            const String copy = Format("{}/roads", target);
            for (const auto& [tool, values] : std::initializer_list<std::pair<const char*, StringArray>>{
                     {"CopyFeatures", {Format("{}/roads", source), copy}},
                     {"FeatureClassToFeatureClass", {Format("{}/roads", source), target, "roads"}},
                     {"Merge", {Format("{}/roads", source), copy}},
                     {"Merge", {Format("{0}/roads;{0}/roads2", source), copy}}}) {
                Run(tool, values);
                // Lists the fields that name a domain with it, so a field that got one it should
                // not have fails the test as much as one that lost its own.
                StringArray assigned;
                const TablePtr table = OpenTable(copy);
                for (const Field& field : table->Schema().fields) {
                    if (!field.domain.empty())
                        assigned.push_back(field.name + "=" + field.domain);
                }
                ASSERT_EQ(assigned, (StringArray{"class=Classes", "width=Widths"})) << source << values[0] << target;
                EXPECT_EQ(CodesOf(target, "Classes"), (StringArray{"main=Main road"})) << source << tool << target;
                EXPECT_EQ(DomainOf(target, "Widths").maxValue, 40) << source << tool << target;
                EXPECT_EQ(Try("CalculateField", {copy, "width", "41"}).ErrorId(), 864) << source << tool << target;
                // The target goes after every call, so the next copy has to bring the domains
                // itself instead of finding them there.
                Run("Delete", {target});
            }
        }
        Run("Delete", {source});
    }
}

TEST_F(Domains, AMergedFieldKeepsADomainOnlyWhereEveryOneOfItsSourcesHasIt) {
    MakeFeatures("city.gpkg/roads", "class TEXT, width LONG", {{"POINT (0 0)", "main", 4}});
    MakeFeatures("city.gpkg/paths", "class TEXT, width LONG", {{"POINT (1 1)", "foot", 3}});
    MakeFeatures("far.gpkg/tracks", "class TEXT, width LONG", {{"POINT (2 2)", "dirt", 90}});
    Run("CreateDomain", {"city.gpkg", "Classes", "Kinds of road", "TEXT"});
    Run("AddCodedValueToDomain", {"city.gpkg", "Classes", "main", "Main road"});
    Run("AssignDomainToField", {"city.gpkg/roads", "class", "Classes"});
    // One name in two geodatabases, for two ranges.
    for (const auto& [source, top] : {std::pair{"city.gpkg", "40"}, {"far.gpkg", "100"}}) {
        // Widths runs to 40 in city.gpkg and to 100 in far.gpkg, and the track's width of 90 fits
        // only the second, so the name alone must not make them one.
        Run("CreateDomain", {source, "Widths", "#", "LONG", "RANGE"});
        Run("SetValueForRangeDomain", {source, "Widths", "2", top});
    }
    for (const char* table : {"city.gpkg/roads", "city.gpkg/paths", "far.gpkg/tracks"})
        Run("AssignDomainToField", {table, "width", "Widths"});
    Run("CopyFeatures", {"city.gpkg/roads", "city.gpkg/roads2"});
    // Codes of whole numbers on a SHORT field, which another program's .gpkg keeps with no field type.
    MakeFeatures("city.gpkg/wells", "kind SHORT", {{"POINT (3 3)", 1}});
    Run("CreateDomain", {"city.gpkg", "Kinds", "Kinds of well", "SHORT"});
    for (const char* code : {"1", "2"})
        Run("AddCodedValueToDomain", {"city.gpkg", "Kinds", code, Format("kind {}", code)});
    Run("AssignDomainToField", {"city.gpkg/wells", "kind", "Kinds"});
    // Another program's copy holds the same rules, naming no one who may change them.
    TranslateWithGdal(sandbox / "city.gpkg", sandbox / "gdal.gpkg", "GPKG");
    // assigned lists the fields that should keep a domain after the merge, and warned those that
    // should lose one and be told of. For roads with paths, width has Widths in both, while class
    // has Classes in roads only, so class goes without; with tracks, the two ranges differ and
    // width goes too.
    const struct {
        const char* inputs;
        StringArray assigned, warned;
    } cases[] = {
        // The first input's domain held the others' values too, whatever the order.
        {"city.gpkg/roads;city.gpkg/paths", {"width=Widths"}, {"class"}},
        {"city.gpkg/paths;city.gpkg/roads", {"width=Widths"}, {"class"}},
        {"city.gpkg/roads;far.gpkg/tracks", {}, {"class", "width"}},
        {"city.gpkg/roads;city.gpkg/roads2", {"class=Classes", "width=Widths"}, {}},
        {"city.gpkg/roads;gdal.gpkg/roads", {"class=Classes", "width=Widths"}, {}},
        {"city.gpkg/wells;gdal.gpkg/wells", {"kind=Kinds"}, {}},
        {"gdal.gpkg/wells;city.gpkg/wells", {"kind=Kinds"}, {}},
    };
    for (const auto& [inputs, assigned, warned] : cases) {
        SCOPED_TRACE(inputs);
        const ToolResult merged = Run("Merge", {inputs, "out.gpkg/m"});
        StringArray named;
        for (const Field& field : OpenTable("out.gpkg/m")->Schema().fields) {
            if (!field.domain.empty())
                named.push_back(field.name + "=" + field.domain);
        }
        EXPECT_EQ(named, assigned);
        StringArray told;
        // The fields are tried in the order class, width, kind, which is the order that the lists
        // above use.
        for (const char* field : {"class", "width", "kind"}) {
            if (merged.Log().find(Format("The field {} of out.gpkg/m has no domain: its sources", field)) !=
                String::npos)
                told.push_back(field);
        }
        EXPECT_EQ(told, warned) << merged.Log();
        // The output is deleted so that every case makes its own.
        Run("Delete", {"out.gpkg"});
    }
    EXPECT_THAT(Run("Merge", {"city.gpkg/paths;city.gpkg/roads", "out.gpkg/m"}).Log(),
                testing::HasSubstr("its sources class of city.gpkg/paths (no domain), class of city.gpkg/roads "
                                   "(Classes) do not share one, so its values need not keep to"));
}

TEST_F(Domains, ACopyIntoAStoreWhoseDomainOfTheNameHoldsAnotherRuleSaysSo) {
    // The copied width of 30 fits the source's 2 to 40 but not the 0 to 1 of the targets below.
    // The copy still goes through and only warns.
    MakeFeatures("city.gpkg/roads", "width LONG", {{"POINT (0 0)", 30}});
    Run("CreateDomain", {"city.gpkg", "Widths", "#", "LONG", "RANGE"});
    Run("SetValueForRangeDomain", {"city.gpkg", "Widths", "2", "40"});
    Run("AssignDomainToField", {"city.gpkg/roads", "width", "Widths"});
    // same.gpkg has the source's own rule, written by GDAL, so the name is taken there without a
    // conflict.
    TranslateWithGdal(sandbox / "city.gpkg", sandbox / "same.gpkg", "GPKG");
    for (const char* target : {"other.gpkg", "other.gdb"}) {
        Run("CreateFeatureclass", {target, "t", "POINT"});
        Run("CreateDomain", {target, "Widths", "#", "LONG", "RANGE"});
        Run("SetValueForRangeDomain", {target, "Widths", "0", "1"});
    }
    const struct {
        const char* target;
        bool warned;
    } cases[] = {{"other.gpkg/roads", true}, {"other.gdb/roads", true}, {"same.gpkg/roads2", false}};
    for (const auto& [target, warned] : cases) {
        SCOPED_TRACE(target);
        const ToolResult copied = Run("CopyFeatures", {"city.gpkg/roads", target});
        EXPECT_EQ(copied.Log().find("The domain Widths that the copied fields name is held by the target already, "
                                    "under another rule than the source's: the copy's fields take the target's") !=
                      String::npos,
                  warned)
            << copied.Log();
    }
    // The target's domain is left as it was: 1, not 40.
    EXPECT_EQ(DomainOf("other.gdb", "Widths").maxValue, 1);
}

TEST_F(Domains, ADomainThatAnotherProgramWroteServesTheTypeOfTheFieldsThatNameIt) {
    MakeFeatures("city.gpkg/roads", "share DOUBLE, lane SHORT", {{"POINT (0 0)", 30.5, 1}});
    for (const auto& [domain, type, field] : {std::tuple{"Shares", "DOUBLE", "share"}, {"Lanes", "SHORT", "lane"}}) {
        Run("CreateDomain", {"city.gpkg", domain, "#", type, "RANGE"});
        Run("SetValueForRangeDomain", {"city.gpkg", domain, "0", "100"});
        Run("AssignDomainToField", {"city.gpkg/roads", field, domain});
    }
    // Its bounds are whole numbers in the file, and it names no field type.
    TranslateWithGdal(sandbox / "city.gpkg", sandbox / "gdal.gpkg", "GPKG");
    // The type is taken from the fields that name the domain: share is a DOUBLE and lane a SHORT.
    EXPECT_EQ(DomainOf("gdal.gpkg", "Shares").fieldType, FieldType::Double);
    EXPECT_EQ(DomainOf("gdal.gpkg", "Lanes").fieldType, FieldType::SmallInteger);
    Run("AddField", {"gdal.gpkg/roads", "other", "DOUBLE"});
    Run("AssignDomainToField", {"gdal.gpkg/roads", "other", "Shares"});
    // The merge must see the domains of the two files as one rule, though one has whole numbers
    // for bounds and names no type; otherwise share would lose it.
    const ToolResult merged = Run("Merge", {"city.gpkg/roads;gdal.gpkg/roads", "city.gpkg/m"});
    EXPECT_EQ(merged.Log().find("do not share one"), String::npos) << merged.Log();
    EXPECT_EQ(OpenTable("city.gpkg/m")->GetFields()[OpenTable("city.gpkg/m")->FieldIndex("share")].domain, "Shares");
    // Refused onto a field of another type, saying where the type came from.
    Run("AddField", {"gdal.gpkg/roads", "count", "LONG"});
    const ToolResult refused = Try("AssignDomainToField", {"gdal.gpkg/roads", "count", "Shares"});
    EXPECT_NE(refused.Log().find("That type, DOUBLE, was guessed from the fields that name the domain"), String::npos)
        << refused.Log();
}

TEST_F(Domains, ACopyLeavesOutADomainOfAKindThatIsNotKeptAndSaysSo) {
    MakeFeatures("src.gpkg/roads", "code TEXT", {{"POINT (0 0)", "A1"}});
    TranslateWithGdal(sandbox / "src.gpkg", sandbox / "glob.gpkg", "GPKG");
    {
        // The dataset is closed when the block ends, which writes its changes out; the copy and
        // the tools that come after need the finished file.
        GDALDatasetUniquePtr dataset(
            GDALDataset::Open((sandbox / "glob.gpkg").c_str(), GDAL_OF_VECTOR | GDAL_OF_UPDATE));
        ASSERT_TRUE(dataset);
        std::string failure;
        // A glob domain allows the texts that match a pattern, here those that begin with A; it is
        // neither a list of codes nor a range.
        ASSERT_TRUE(dataset->AddFieldDomain(
            std::make_unique<OGRGlobFieldDomain>("Codes", "", OFTString, OFSTNone, "A*"), failure))
            << failure;
        OGRLayer* layer = dataset->GetLayerByName("roads");
        const int index = layer->GetLayerDefn()->GetFieldIndex("code");
        // Works on a copy of the field's definition, and the flag makes the layer take only the
        // domain's name from it.
        OGRFieldDefn field(layer->GetLayerDefn()->GetFieldDefn(index));
        field.SetDomainName("Codes");
        ASSERT_EQ(layer->AlterFieldDefn(index, &field, ALTER_DOMAIN_FLAG), OGRERR_NONE);
    }
    std::filesystem::copy_file(sandbox / "glob.gpkg", sandbox / "glob2.gpkg");
    // These two are there before the copies, while new1.gpkg and new2.gpkg are not, so both a file
    // that the copy makes and one that it adds to are tried.
    Run("CreateFeatureclass", {"old.gpkg", "t", "POINT"});
    Run("CreateFeatureclass", {"old.gdb", "t", "POINT"});
    const struct {
        const char* tool;
        StringArray values;
        const char* output;
    } cases[] = {
        {"CopyFeatures", {"glob.gpkg/roads", "new1.gpkg/r"}, "new1.gpkg/r"},
        {"CopyRows", {"glob.gpkg/roads", "new2.gpkg/r"}, "new2.gpkg/r"},
        {"CopyRows", {"glob.gpkg/roads", "old.gpkg/r"}, "old.gpkg/r"},
        {"CopyFeatures", {"glob.gpkg/roads", "old.gdb/r"}, "old.gdb/r"},
        {"TableToTable", {"glob.gpkg/roads", "old.gpkg", "r2"}, "old.gpkg/r2"},
        {"Merge", {"glob.gpkg/roads;glob2.gpkg/roads", "old.gpkg/m"}, "old.gpkg/m"},
    };
    for (const auto& [tool, values, output] : cases) {
        SCOPED_TRACE(output);
        const ToolResult copied = Run(tool, values);
        EXPECT_NE(copied.Log().find(Format("The domain Codes of the field code is left out of {}, where the field "
                                           "takes any value: The domain Codes is a pattern that texts must match (A*)",
                                           output)),
                  String::npos)
            << copied.Log();
        EXPECT_EQ(OpenTable(output)->GetFields()[OpenTable(output)->FieldIndex("code")].domain, "");
        // The two merged inputs have one row each, hence 2; the tool is compared by its text.
        EXPECT_EQ(Run("GetCount", {output}).Output("row_count"), tool == StringView("Merge") ? "2" : "1");
    }
}

TEST_F(Domains, ACopyOfAVrtThatNamesADomainWithoutItsDefinitionLeavesItOutAndSaysSo) {
    MakeFeatures("src.gpkg/p", "size LONG", {{"POINT (0 0)", 5}, {"POINT (1 1)", 7}});
    Run("CreateDomain", {"src.gpkg", "Sizes", "#", "LONG", "RANGE"});
    Run("SetValueForRangeDomain", {"src.gpkg", "Sizes", "0", "10"});
    Run("AssignDomainToField", {"src.gpkg/p", "size", "Sizes"});
    // GDAL reads the field's domain name through the .vrt, but not the domain.
    std::ofstream(sandbox / "src.vrt") << R"(<OGRVRTDataSource><OGRVRTLayer name="p"><SrcDataSource )"
                                          R"(relativeToVRT="1">src.gpkg</SrcDataSource><SrcLayer>p</SrcLayer>)"
                                          R"(</OGRVRTLayer></OGRVRTDataSource>)";
    Run("CreateFeatureclass", {"old.gpkg", "t", "POINT"});
    // new.gpkg is made by the copy, old.gpkg is there already, and in_memory is no file at all;
    // each has to drop the domain and still take both rows.
    for (const char* output : {"new.gpkg/p", "old.gpkg/p", "in_memory/p"}) {
        SCOPED_TRACE(output);
        const ToolResult copied = Run("CopyFeatures", {"src.vrt", output});
        EXPECT_NE(copied.Log().find(Format("The domain Sizes of the field size is left out of {}, where the field "
                                           "takes any value: src.vrt names the domain Sizes but does not give its "
                                           "definition.",
                                           output)),
                  String::npos)
            << copied.Log();
        EXPECT_EQ(OpenTable(output)->GetFields()[OpenTable(output)->FieldIndex("size")].domain, "");
        EXPECT_EQ(Run("GetCount", {output}).Output("row_count"), "2");
    }
    // No column of the files names a constraint that they do not define.
    for (const char* file : {"new.gpkg", "old.gpkg"}) {
        // Looks into the tables of the file itself. The table of column notes need not exist, and
        // Has, asked first, keeps the count from being run on a table that is not there.
        gpkg::Database db(sandbox / file, file);
        EXPECT_FALSE(db.Has("gpkg_data_columns") &&
                     db.Value("SELECT count(*) FROM gpkg_data_columns WHERE constraint_name IS NOT NULL").Integer() > 0)
            << file;
    }
}

TEST_F(Domains, AMergedFieldKeepsADefaultValueOnlyWhereEveryOneOfItsSourcesHasIt) {
    for (const char* table : {"a", "b", "c", "d"})
        MakeFeatures(Format("city.gpkg/{}", table), "width LONG", {{"POINT (0 0)", 4}});
    // a and c share the default 5, b has 7 and d none.
    Run("AssignDefaultToField", {"city.gpkg/a", "width", "5"});
    Run("AssignDefaultToField", {"city.gpkg/b", "width", "7"});
    Run("AssignDefaultToField", {"city.gpkg/c", "width", "5"});
    // kept is the default that the merged field should have, null for none. The unlike pairs are
    // tried both ways round, so the first input's default cannot win by its place.
    const struct {
        const char* inputs;
        const char* kept;
    } cases[] = {{"city.gpkg/a;city.gpkg/b", nullptr},
                 {"city.gpkg/b;city.gpkg/a", nullptr},
                 {"city.gpkg/a;city.gpkg/d", nullptr},
                 {"city.gpkg/d;city.gpkg/a", nullptr},
                 {"city.gpkg/a;city.gpkg/c", "5"}};
    for (const auto& [inputs, kept] : cases) {
        SCOPED_TRACE(inputs);
        const String log = Run("Merge", {inputs, "out.gpkg/m"}).Log();
        const Fields fields = OpenTable("out.gpkg/m")->Schema().fields;
        const Field& width = fields[*fields.Find("width")];
        // No default and a null kept both become the empty text here, so one comparison serves.
        EXPECT_EQ(width.defaultValue.IsNull() ? String() : width.defaultValue.ToText(), kept ? kept : "");
        // Two truths are compared: the message has to be absent just when a default is kept.
        EXPECT_EQ(log.find("The field width of out.gpkg/m has no default value") == String::npos, kept != nullptr)
            << log;
        Run("Delete", {"out.gpkg"});
    }
    EXPECT_THAT(Run("Merge", {"city.gpkg/d;city.gpkg/b", "out.gpkg/m"}).Log(),
                testing::HasSubstr("its sources width of city.gpkg/d (no default), width of city.gpkg/b (7) do not "
                                   "share one."));
}

}  // namespace
}  // namespace kessaline
