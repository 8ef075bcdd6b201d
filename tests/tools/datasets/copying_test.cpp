/*
 * Runs the tools that copy, merge, append and convert tables against small datasets, and checks
 * what they write, what they warn of and what they refuse. A fixture gives each test two feature
 * classes in memory; a test adds its own files, calls a tool through Run, or through Try where it
 * may fail, and reads the output back, at times with GDAL, Python's sqlite3 or SQL as an
 * independent witness. File-scope helpers build rows in bulk and write .dbf files byte by byte.
 * Where a store can copy rows as they are stored, the same input also goes through a layer with a
 * where clause, and both results must agree. Disks, locks and threads are held by scoped objects,
 * so the braces around them decide what runs under the limit.
 */
#include <fstream>
#include <set>

#include <unistd.h>

#include "host/data/edit_session.h"
#include "host/data/messages.h"
#include "host/data/raster/raster_dataset.h"
#include "host/geometry/wkt.h"
#include "platform/messages.h"
#include "support/busy_threads.h"
#include "support/gdal_peer.h"
#include "support/held_gpkg.h"
#include "support/postgres.h"
#include "support/tight_disk.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

// Tests lean on how the two classes differ: name and NAME differ in case and in length, x is SHORT
// in one and DOUBLE in the other, and y and z are each in one of them alone. Changing a value here
// changes the expected grids of the tests for merging, mapping and appending.
class Copying : public ToolTest {
protected:
    Copying() {
        // The shapes have a z, the second row has nulls in name and y, and "Åsa" has a letter
        // outside ASCII, so a text cut by bytes instead of characters would show.
        MakeFeatures("in_memory/a", "name TEXT 4, x SHORT, y LONG",
                     {{"POINT Z (1 2 3)", "Åsa", 1, 10}, {"POINT Z (4 5 6)", null, 2, null}});
        // "Bartholo" has 8 characters: too long for the 4 of name in a, and within the 9 that NAME
        // has here. The shape has no z, unlike those of a.
        MakeFeatures("in_memory/b", "NAME TEXT 9, x DOUBLE, z LONG", {{"POINT (7 8)", "Bartholo", 0.5, 3}});
    }

    /// Copies `stored`, which a store may copy as it is stored, and `each`, which goes row by row, to the tables
    /// "stored" and "each" of out.gpkg, and expects both to succeed or to fail alike, the failure saying `told`.
    bool CopiedAlike(StringView stored, StringView each, StringView told) {
        // Both copies go into one out.gpkg, so the second is written into a file that the first
        // may have made. A caller that loops removes out.gpkg before each round; otherwise the
        // tables "stored" and "each" would be there already.
        const ToolResult storedCopy = Try("CopyRows", {String(stored), "out.gpkg/stored"});
        const ToolResult eachCopy = Try("CopyRows", {String(each), "out.gpkg/each"});
        EXPECT_EQ(storedCopy.ok, eachCopy.ok);
        // A failure names its output, which differs between the two runs. With "/stored" turned
        // into "/each" the two texts have to be the same word for word; when both succeed, both
        // texts are those of runs without an error.
        EXPECT_EQ(ReplaceAll(storedCopy.ErrorText(), "/stored", "/each"), eachCopy.ErrorText());
        EXPECT_THAT(storedCopy.ErrorText(), testing::HasSubstr(told));
        return storedCopy.ok;
    }
};

/// Points that all have the value `name` in their first field, for "name TEXT n, x LONG, y LONG".
Grid NamedPoints(StringView name, int count) {
    // Row i lies at (i, i) and has i in both number columns, so a count of 3 ends with POINT (2
    // 2), name, 2, 2. The same name in each row lets a test compare the whole column with
    // Values(count, "name") after a failed edit.
    Grid points;
    for (int i = 0; i < count; ++i)
        points.push_back({Format("POINT ({} {})", i, i), String(name), i, i});
    return points;
}

/// Enough rows for an edit of a .gpkg to outgrow what SQLite holds in memory, which then goes to the file before
/// the commit.
constexpr int c_rowsToSpill = 200'000;

TEST_F(Copying, FeaturesAndRowsHonourTheLayer) {
    // The layer keeps the row with x = 1, shows name as label and hides y. A copy that went past
    // the layer to its source would bring back the second row, the field y or the old name, and
    // each of these is checked below.
    MakeLayer("layer", "in_memory/a", "x = 1").fieldInfo.entries = {{"name", "label"},
                                                                    {.field = "y", .visible = false}};
    Run("CopyFeatures", {"layer", "copy.shp"});
    EXPECT_EQ(FieldNames("copy.shp"), "label,x");
    EXPECT_EQ(ReadGrid("copy.shp", "@wkt, label"), (Grid{{"POINT Z (1 2 3)", "Åsa"}}));
    // The copy is to have a spatial index of its own, which the source in memory cannot hand over
    // as a file.
    EXPECT_TRUE(std::ranges::any_of(OpenTable("copy.shp")->Indexes(), &TableIndex::spatial));

    // A table of text takes no shapes, so the attributes alone are read back. The derived output
    // has to repeat the name as it was given, extension included.
    for (const char* table : {"rows.csv", "rows.txt"}) {
        EXPECT_EQ(Run("CopyRows", {"layer", table}).Output("out_table"), table);
        EXPECT_EQ(ReadGrid(table, "label, x"), (Grid{{"Åsa", 1}}));
    }
    // A line of comments above the field names is named as what to remove.
    ReplaceFile("noted.csv", "# made by a model\nx,y,n\n1,2,7\n");
    EXPECT_THAT(Try("CopyRows", {"noted.csv", "noted.gpkg/t"}).ErrorText(),
                testing::HasSubstr("begins with \"#\" as a comment does: remove the lines of comments above the field "
                                   "names"));
    // CopyRows writes a .csv just above; the same extension is refused when features are to be
    // written, and so is .geojson.
    for (const char* unfit : {"shapes.csv", "shapes.geojson"})
        EXPECT_EQ(Try("CopyFeatures", {"layer", unfit}).ErrorId(), 210);
}

TEST_F(Copying, AnOutputInsideAFileThatHoldsNoDatasetsIsRefusedAsSuch) {
    // A plain file without an extension stands where the outputs below expect a folder.
    std::ofstream("notes") << "a file\n";
    Run("CopyFeatures", {"in_memory/a", "held.gpkg/a"});
    // The third output has a .gpkg between the file and the table, so the check cannot stop at the
    // direct parent: notes/a.gpkg does not exist, and the file in the way is one step further up.
    for (const auto& [tool, output] : {std::pair("CopyFeatures", "notes/a.shp"), std::pair("CopyRows", "notes/a.csv"),
                                       std::pair("CopyFeatures", "notes/a.gpkg/a")}) {
        SCOPED_TRACE(output);
        const ToolResult refused = Try(tool, {"in_memory/a", output});
        EXPECT_EQ(refused.ErrorId(), 210);
        EXPECT_THAT(refused.ErrorText(), testing::HasSubstr("notes is a file, not a folder; give the output a path "
                                                            "in a folder."));
    }
    // A GeoPackage is a file that holds them.
    Run("CopyFeatures", {"in_memory/a", "held.gpkg/b"});
}

TEST_F(Copying, CopyOfALayerIsASecondLayerByNameAndItsSelectedRowsAtAPath) {
    // One row of two is selected, so a copy that ignored the selection would have two rows where
    // the grid below expects the one with x = 2.
    MakeLayer("layer", "in_memory/a").selection = IdSet({2});
    // A bare name makes a layer in the session, which takes over the selection {2}. A name with a
    // folder, a workspace or an extension, as in the loop below, makes a dataset that has the
    // selected rows alone.
    EXPECT_EQ(Run("Copy", {"layer", "twin"}).Output("out_data"), "twin");
    EXPECT_EQ(LayerStore::Session().Find("twin")->selection, IdSet({2}));
    for (const char* path : {"sel.gpkg/sub", "sub.shp", "in_memory/sub"}) {
        SCOPED_TRACE(path);
        Run("Copy", {"layer", path});
        EXPECT_EQ(ReadGrid(path, "@wkt, x"), (Grid{{"POINT Z (4 5 6)", 2}}));
        // The second run with the same arguments finds the output of the first and is refused, as
        // overwriting has not been turned on here.
        EXPECT_EQ(Try("Copy", {"layer", path}).ErrorId(), 258) << "it is there now";
    }
    // The dataset in_memory/sub made by the loop must not have put a layer of the name sub into
    // the session as well.
    EXPECT_EQ(LayerStore::Session().Find("sub"), nullptr);
}

TEST_F(Copying, ShapesWithoutACoordinateSystemAreNeverLabelledWithOne) {
    MakeFeatures("nowhere.shp", "", {{"POINT (8 50)"}}, "");
    MakeFeatures("known.shp", "", {{"POINT (8 50)"}}, "EPSG:4326");
    // An output system that differs from both inputs shows which shapes are projected: those of a
    // known system are, and those of an unknown one must keep their numbers and stay unlabelled.
    environment.Set("outputCoordinateSystem", "EPSG:3857");
    const ToolResult copy = Run("CopyFeatures", {"nowhere.shp", "in_memory/copy"});
    EXPECT_THAT(copy.Log(), testing::HasSubstr("nowhere.shp has no coordinate system"));
    EXPECT_TRUE(OpenTable("in_memory/copy")->GetSpatialReference().IsUnknown());
    // The coordinates come through as 8 and 50. Had they been taken for degrees or simply
    // labelled, either these numbers or the unknown reference checked above would have changed.
    EXPECT_EQ(ReadColumn("in_memory/copy", "@wkt"), Values{"POINT (8 50)"});

    Run("Merge", {"known.shp;nowhere.shp", "in_memory/merged"});
    // One input of the two has a system, so the merged output gets the one that the environment
    // asks for.
    EXPECT_EQ(OpenTable("in_memory/merged")->GetSpatialReference().EpsgCode(), 3857);
    // Row 0 comes from known.shp and is projected: 8 degrees in radians times the radius 6378137 m
    // is about 890555.93, hence the digits that the text has to begin with.
    EXPECT_THAT(ReadColumn("in_memory/merged", "@wkt").at(0).Text(), testing::StartsWith("POINT (890555.9"));
    // An input whose system is known gives no message at all, which shows that the warning above
    // is due to the missing system and not to the projecting. Appending such shapes to a target
    // that has a system is warned of too.
    EXPECT_THAT(Run("CopyFeatures", {"known.shp", "in_memory/other"}).messages, testing::IsEmpty());
    EXPECT_THAT(Run("Append", {"nowhere.shp", "known.shp"}).Log(),
                testing::HasSubstr("nowhere.shp has no coordinate system"));
}

TEST_F(Copying, ACopyIsCommittedWhileEveryOtherThreadIsBusy) {
    // The thread that writes the rows of a .gdb or .gpkg in the background hands what it has written to others to let
    // go of. With the one other thread busy from before the copy until after it, the copy still ends, and whole.
    Grid points;
    for (int i = 0; i < 5000; ++i)
        points.push_back({Format("POINT ({} 1)", i), i});
    MakeFeatures("points.gpkg/points", "n LONG", points);
    {
        // The hold lasts to the end of this block and covers both copies whole. Reading back
        // happens after it, so a failure to count 5000 rows concerns the copies and not the
        // reading under load.
        const EveryOtherThreadBusy busy;
        for (const char* copy : {"copy.gdb/points", "copy.gpkg/points"})
            Run("CopyFeatures", {"points.gpkg/points", copy});
    }
    for (const char* copy : {"copy.gdb/points", "copy.gpkg/points"})
        EXPECT_EQ(ReadColumn(copy, "n").size(), 5000) << copy;
}

TEST_F(Copying, ShapesOfKilobytesEachReadBackWholeInOrderByPlaceAndById) {
    // Squares of 90 m whose walls have a vertex every metre, 100 m apart, 50 to a row: some 6 KB a row, which share
    // pages larger than those of small rows.
    Grid squares;
    for (int i = 0; i < 2000; ++i) {
        // Square i stands in column i % 50 and row i / 50 of a grid with steps of 100: number 110
        // has x = 1000 and y = 200.
        const int x = 100 * (i % 50), y = 100 * (i / 50);
        StringArray ring;
        // Each tuple is a corner and the way its wall runs, small letters upwards in the
        // coordinate and capitals downwards. For square 0 the walls are (0,0) to (0,89), (0,90) to
        // (89,90), (90,90) to (90,1) and (90,0) to (1,0); each stops short of the next corner,
        // which the next wall begins with.
        for (const auto& [dx, dy, along] : {std::tuple{0, 0, 'y'}, {0, 90, 'x'}, {90, 90, 'Y'}, {90, 0, 'X'}}) {
            for (int step = 0; step < 90; ++step) {
                const int ahead = along == 'y' || along == 'x' ? step : -step;
                ring.push_back(along == 'x' || along == 'X' ? Format("{} {}", x + dx + ahead, y + dy)
                                                            : Format("{} {}", x + dx, y + dy + ahead));
            }
        }
        // The first point is repeated to close the ring, which makes 4 * 90 + 1 = 361 vertices. At
        // 16 bytes each that is 5776 bytes, the 6 KB a row spoken of above.
        ring.push_back(Format("{} {}", x, y));
        squares.push_back({Format("POLYGON (({}))", Join(ring, ", ")), i});
    }
    MakeFeatures("in.gpkg/squares", "n LONG", squares);
    Run("CopyFeatures", {"in.gpkg/squares", "copy.gpkg/squares"});
    // Ids, shapes and values are compared in reading order, so a row that is swapped, cut or
    // numbered anew in the copy is noticed.
    EXPECT_EQ(ReadGrid("copy.gpkg/squares", "@oid, @wkt, n"), ReadGrid("in.gpkg/squares", "@oid, @wkt, n"));

    // The point falls in column 10 and row 2 of the grid, inside the square from (1000, 200) to
    // (1090, 290), which is 2 * 50 + 10 = 110. The 10 m gaps between squares keep every other one
    // away from it, so the spatial index of the copy has to find exactly one.
    MakeFeatures("in_memory/probe", "", {{"POINT (1045 245)"}});
    MakeLayer("chosen", "copy.gpkg/squares");
    Run("SelectLayerByLocation", {"chosen", "INTERSECT", "in_memory/probe"});
    EXPECT_EQ(ReadGrid("chosen", "n"), (Grid{{110}}));
    MakeLayer("one", "copy.gpkg/squares", "OBJECTID = 1777");
    // Ids begin at 1 and n at 0, so the row with OBJECTID 1777 has n = 1776.
    EXPECT_EQ(ReadGrid("one", "n"), (Grid{{1776}}));

    // A table that no row comes to is made all the same.
    MakeLayer("none", "in.gpkg/squares", "n < 0");
    Run("CopyFeatures", {"none", "empty.gpkg/squares"});
    EXPECT_EQ(FieldNames("empty.gpkg/squares"), "n");
    EXPECT_TRUE(ReadColumn("empty.gpkg/squares", "n").empty());
}

TEST_F(Copying, AnOutputNamedForAFormatThatIsNotWrittenIsRefusedAsGiven) {
    MakeFeatures("in.gpkg/pts", "n LONG", {{"POINT (1 2)", 1}});
    // The names are taken after in.gpkg is made and before the first refusal. The same listing at
    // the end must be equal, so a refused output may leave neither a file nor a folder behind.
    const std::set<String> before = [] {
        std::set<String> names;
        for (const auto& entry : std::filesystem::directory_iterator("."))
            names.insert(entry.path().filename().string());
        return names;
    }();
    // An extension is known whatever its case, as .MIF shows, and the last one counts: a.gpkg.bak
    // is a .bak and no GeoPackage. A format that can be read but not written is told apart from an
    // extension that belongs to none.
    const struct {
        StringView output, why;
    } cases[] = {{"u.tab", "That format can only be read."},     {"u.MIF", "That format can only be read."},
                 {"u.sqlite", "That format can only be read."},  {"u.json", "That format can only be read."},
                 {"u.foo", "No format has the extension .foo."}, {"a.gpkg.bak", "No format has the extension .bak."}};
    for (const auto& [output, why] : cases) {
        // Both tools have to give the same words, although Copy also takes whole workspaces and
        // layers.
        for (const char* tool : {"CopyFeatures", "Copy"}) {
            SCOPED_TRACE(Format("{} {}", tool, output));
            const ToolResult result = Try(tool, {"in.gpkg/pts", String(output)});
            EXPECT_EQ(result.ErrorId(), msg::CannotCreateOutput.id);
            EXPECT_THAT(result.ErrorText(),
                        testing::HasSubstr(Format("Cannot create the output {}. {} Write to .gpkg", output, why)));
        }
    }
    std::set<String> after;
    for (const auto& entry : std::filesystem::directory_iterator("."))
        after.insert(entry.path().filename().string());
    EXPECT_EQ(after, before);
    // A name without an extension is a shapefile's, and a drawing is made by the tool that makes drawings.
    Run("CopyFeatures", {"in.gpkg/pts", "plain"});
    EXPECT_EQ(ReadColumn("plain.shp", "n"), (Values{1}));
    EXPECT_THAT(Try("CopyFeatures", {"in.gpkg/pts", "a.dxf"}).ErrorText(),
                testing::HasSubstr("A drawing is written by Export to CAD"));
}

TEST_F(Copying, AWorkspaceOfAFormatThatIsOnlyReadIsCopiedAsItIsOrIntoAGeodatabase) {
    // Every GPX file holds five tables.
    ReplaceFile("walk.gpx", R"(<?xml version="1.0"?>
<gpx version="1.1" creator="test" xmlns="http://www.topografix.com/GPX/1/1">
  <wpt lat="1" lon="2"><name>a</name></wpt>
</gpx>
)");
    // A .gpx counts as a workspace of several tables, so the advice is to copy it into a
    // geodatabase and not to write to some format of single tables.
    const ToolResult refused = Try("Copy", {"walk.gpx", "walk.tab"});
    EXPECT_THAT(refused.ErrorText(), testing::HasSubstr("That format can only be read. Copy the workspace into a "
                                                        ".gpkg or a .gdb."));
    EXPECT_THAT(refused.ErrorText(), testing::Not(testing::HasSubstr("held")));
    EXPECT_FALSE(std::filesystem::exists("walk.tab"));
    // A file of one table is copied as that table, in a format that tables are written in.
    ReplaceFile("one.geojson", R"({"type": "FeatureCollection", "features": [{"type": "Feature", "properties": {},
        "geometry": {"type": "Point", "coordinates": [1, 2]}}]})");
    // With a single table in the file the refusal is that of a table: it names the output and
    // lists the formats that a table can be written to.
    EXPECT_THAT(Try("Copy", {"one.geojson", "one.tab"}).ErrorText(),
                testing::HasSubstr("to one.tab. That format can only be read. Write to .gpkg"));
    EXPECT_FALSE(std::filesystem::exists("one.tab"));
    // To the same extension the workspace goes over as a file, byte for byte. To .gpkg, below, its
    // tables are written anew, and the waypoint has to be among them under the table name that the
    // GPX reading gives.
    Run("Copy", {"walk.gpx", "copy.gpx"});
    EXPECT_EQ(ReadFile("copy.gpx"), ReadFile("walk.gpx"));
    Run("Copy", {"walk.gpx", "walk.gpkg"});
    EXPECT_EQ(ReadColumn("walk.gpkg/waypoints", "name"), (Values{"a"}));
    // A folder stays a folder, so it takes no geodatabase's name.
    std::filesystem::create_directory("rasters");
    // The folder needs something in it for the copy at the end to be compared by content.
    ReplaceFile("rasters/a.asc", "ncols 2\nnrows 1\nxllcorner 0\nyllcorner 0\ncellsize 1\n1 2\n");
    for (const char* name : {"rasters.gpkg", "rasters.gdb"}) {
        EXPECT_THAT(Try("Copy", {"rasters", name}).ErrorText(),
                    testing::HasSubstr(Format("A folder is copied as a folder, and the name {} is that of a "
                                              "geodatabase.",
                                              name)));
        // The refusal has to come before anything is made, or a folder with the name of a
        // geodatabase would be left that later runs take for one.
        EXPECT_FALSE(std::filesystem::exists(name)) << name;
    }
    Run("Copy", {"rasters", "copied"});
    EXPECT_EQ(ReadFile("copied/a.asc"), ReadFile("rasters/a.asc"));
}

TEST_F(Copying, AVirtualLayerWhoseSourceCannotBeOpenedFailsTheRun) {
    std::filesystem::create_directory("sub");
    ReplaceFile("sub/p.csv", "x,y,n\n1,2,7\n");
    // The two files differ in relativeToVRT alone. p.csv lies in sub, beside the .vrt: with "1" it
    // is looked for there and found, with "0" it is looked for in the working folder, where there
    // is none.
    const auto layer = [](StringView relative) {
        return Format(R"(<OGRVRTDataSource><OGRVRTLayer name="p">
<SrcDataSource relativeToVRT="{}">p.csv</SrcDataSource><GeometryType>wkbPoint</GeometryType>
<GeometryField encoding="PointFromColumns" x="x" y="y"/></OGRVRTLayer></OGRVRTDataSource>
)",
                      relative);
    };
    // Its source is named from the working folder, where there is none.
    ReplaceFile("sub/lost.vrt", layer("0"));
    const ToolResult lost = Try("CopyFeatures", {"sub/lost.vrt", "t.gpkg/t"});
    EXPECT_EQ(lost.ErrorId(), msg::CannotOpen.id);
    EXPECT_THAT(lost.ErrorText(), testing::HasSubstr("p.csv"));
    // The failed run must not leave an empty GeoPackage. The run that succeeds below writes to the
    // same path and so makes it from nothing.
    EXPECT_FALSE(std::filesystem::exists("t.gpkg"));
    ReplaceFile("sub/found.vrt", layer("1"));
    Run("CopyFeatures", {"sub/found.vrt", "t.gpkg/t"});
    EXPECT_EQ(ReadGrid("t.gpkg/t", "@wkt"), (Grid{{"POINT (1 2)"}}));
}

TEST_F(Copying, AFileThatTheDiskCannotTakeIsNamedAsTheUserKnowsIt) {
    // The input is made before the disk gets tight. In the .dbf the field name alone takes 20,000
    // * 50 = 1,000,000 bytes, and the .csv comes to some 300,000, so both outgrow the 200,000
    // allowed.
    MakeFeatures("in.gpkg/points", "name TEXT 50, x LONG, y LONG", NamedPoints("name", 20000));
    // The shapefile is a case where the file that fails is not the one that the user named: the
    // .dbf beside the .shp takes more bytes a row and is the one to be told of.
    const struct {
        StringView tool, output, file;
    } cases[] = {{"CopyFeatures", "out.shp", "out.dbf"}, {"CopyRows", "out.csv", "out.csv"}};
    for (const auto& [tool, output, file] : cases) {
        SCOPED_TRACE(output);
        // Made anew in each round, so that the limit is gone before the next one begins.
        const TightDisk disk(200'000);
        const ToolResult result = Try(tool, {"in.gpkg/points", String(output)});
        EXPECT_THAT(result.ErrorText(), testing::HasSubstr(Format("{} cannot grow", file)));
        // The message gives the short name. Neither the full path in the sandbox nor the folder in
        // which an output is put together may show through.
        EXPECT_THAT(result.ErrorText(), testing::Not(testing::HasSubstr(sandbox / String(output))));
        EXPECT_THAT(result.ErrorText(), testing::Not(testing::HasSubstr("/incoming/")));
    }
}

TEST_F(Copying, AnEditThatTheDiskCannotTakeLeavesItsFileWholeAndReadableByAnyone) {
    // Kept at hand, as the file is made from it before each edit and its size is the number of
    // rows expected after the failure.
    const Grid points = NamedPoints("name", 30000);
    MakeFeatures("more.gpkg/more", "name TEXT 500, x LONG, y LONG", NamedPoints("more", c_rowsToSpill));
    // Both edits need far more than the 3,000,000 bytes granted below. The calculated text has 38
    // * 9 = 342 characters, within the field's 500, which over 30,000 rows is more than 10 MB.
    const struct {
        StringView tool;
        StringArray values;
    } edits[] = {{"Append", {"more.gpkg/more", "ex.gpkg/ex"}},
                 {"CalculateField", {"ex.gpkg/ex", "name", "'a much longer name than the one before' * 9", "PYTHON"}}};
    for (const auto& [tool, values] : edits) {
        SCOPED_TRACE(tool);
        // Made anew for each edit, so both start from the same rows and the same file size, from
        // which the limit is reckoned.
        MakeFeatures("ex.gpkg/ex", "name TEXT 500, x LONG, y LONG", points);
        ToolResult result;
        {
            // The limit is the present size and 3 MB more, enough for the edit to begin writing
            // and too little for it to end. The block lifts it before the file is read back.
            const TightDisk disk(std::filesystem::file_size("ex.gpkg") + 3'000'000);
            result = Try(tool, values);
        }
        EXPECT_FALSE(result.ok);
        // A number above 0 shows that the failure is one of the numbered errors and not an
        // exception passed on as it came.
        EXPECT_GT(result.ErrorId(), 0) << result.Log();
        // A journal left behind would have to be played back by a reader that may write the file.
        EXPECT_FALSE(std::filesystem::exists("ex.gpkg-journal"));
        // Each row still has its old name, so what the edit had already put into the file was
        // taken back, and no appended row stayed.
        EXPECT_EQ(ReadColumn("ex.gpkg/ex", "name"), Values(points.size(), "name"));
    }
}

TEST_F(Copying, AGpkgThatAnotherProgramHoldsIsWaitedForAsLongAsEveryToolWaits) {
    MakeFeatures("held.gpkg/lakes", "name TEXT", {{"POINT (1 2)", "a"}});
    MakeFeatures("more.shp", "name TEXT", {{"POINT (3 4)", "b"}});
    {
        // Longer than any one statement used to wait.
        const GpkgHeldExclusively held("held.gpkg", std::chrono::seconds(c_lockWaitSeconds / 2 + 3));
        Run("CopyFeatures", {"more.shp", "held.gpkg/more"});
    }
    EXPECT_EQ(ReadColumn("held.gpkg/more", "name"), Values{"b"});
    // This hold outlasts the wait by 30 seconds, so the edit has to give up by itself, and with
    // the number for a lock that could not be had.
    const GpkgHeldExclusively held("held.gpkg", std::chrono::seconds(c_lockWaitSeconds + 30));
    const ToolResult refused = Try("CalculateField", {"held.gpkg/lakes", "name", "'c'", "PYTHON"});
    EXPECT_EQ(refused.ErrorId(), msg::CannotLockSchema.id) << refused.Log();
}

TEST_F(Copying, AFullDiskFailsEachRunWithItsNumberAndLeavesEveryFileWhole) {
    const SmallDisk disk("small", 20);
    // Mounting needs rights that not every machine gives; without the mount, the files would be
    // written to a disk with ample room and each case would fail for the wrong reason.
    if (!disk.Mounted())
        GTEST_SKIP() << "A file system of the test's own cannot be mounted here.";
    // The inputs more.gpkg and random.tif stay outside the small disk, so that they take none of
    // its room. What is edited lies on it and is made while there is still space.
    const Grid points = NamedPoints("name", 30000);
    MakeFeatures("more.gpkg/more", "name TEXT 500, x LONG, y LONG", NamedPoints("more", c_rowsToSpill));
    Run("CreateRandomRaster", {".", "random.tif", "UNIFORM 0 1", "0 0 2000 2000", "1"});
    MakeFeatures("small/ex.gpkg/ex", "name TEXT 500, x LONG, y LONG", points);
    MakeFeatures("small/ex.gdb/ex", "name TEXT 500, x LONG, y LONG", points);
    MakeFeatures("small/ex.shp", "name TEXT 200, x LONG, y LONG", NamedPoints("name", 1000));
    // Large enough to take pyramids.
    Run("CreateRandomRaster", {"small", "cells.tif", "UNIFORM 0 1", "0 0 1100 1100", "1"});
    // The cells are taken through GDAL before any failure, as the measure for the check after each
    // run that cells.tif was not harmed by a pyramid, a statistic or a property half written.
    const std::vector<std::vector<double>> cells = ReadWithGdal("small/cells.tif").cells;
    const auto files = [] {
        std::set<std::string> names;
        for (const std::filesystem::directory_entry& entry : std::filesystem::directory_iterator("small"))
            names.insert(entry.path().filename());
        return names;
    };
    // Listed before the disk is filled for the first time, so the file that does the filling is
    // not among the names and is added to the expected ones below.
    const std::set<std::string> before = files();
    struct Case {
        StringView tool;
        StringArray values;
        // Where this is 0 the run is refused beforehand for want of room, and the check for
        // "cannot grow" is left out, as no write was tried.
        int id;
        /// What the message names: what the user gave, never a file of the run's own.
        String named;
    };
    const String longer = "'a much longer name than the one before' * 9";
    // A raster whose cells need more room than is free is refused before its first block.
    const auto refusal = [](StringView raster) {
        return Format("Cannot create the raster {}: its cells need at least 16.0 MB of disk", raster);
    };
    // The room shrinks from one group to the next, so failures come late in a write, then while a
    // table is being created, then at the first byte. The runs share their files, which works
    // because each is expected to fail and to leave them as they were.
    const std::pair<uintmax_t, std::vector<Case>> disks[] = {
        {5'000'000,
         {
             {"Append", {"more.gpkg/more", "small/ex.gpkg/ex"}, 88020, "small/ex.gpkg"},
             {"Append", {"more.gpkg/more", "small/ex.gdb/ex"}, 88020, "small/ex.gdb"},
             {"CalculateField", {"small/ex.gpkg/ex", "name", longer, "PYTHON"}, 88020, "small/ex.gpkg"},
             {"CopyFeatures", {"more.gpkg/more", "small/copy.gpkg/copy"}, 224, "small/copy.gpkg"},
             {"CopyRaster", {"random.tif", "small/copy.tif"}, 0, refusal("small/copy.tif")},
             {"ExportToCAD", {"more.gpkg/more", "DXF_R2013", "small/copy.dxf"}, 88020, "small/copy.dxf"},
         }},
        // Where a .gdb has room for its first table's files, but not for their fields.
        {50'000, {{"CopyFeatures", {"more.gpkg/more", "small/ex.gdb/copy"}, 210, "small/ex.gdb"}}},
        // Where not even the first page of a file fits.
        {0,
         {
             {"Append", {"more.gpkg/more", "small/ex.gpkg/ex"}, 88020, "small/ex.gpkg"},
             {"CalculateField", {"small/ex.gdb/ex", "name", longer, "PYTHON"}, 88020, "small/ex.gdb"},
             {"AddField", {"small/ex.shp", "added", "TEXT"}, 88020, "small/ex.dbf cannot grow"},
             {"CopyRaster", {"random.tif", "small/copy.img"}, 0, refusal("small/copy.img")},
             {"CopyRaster", {"random.tif", "small/copy.gpkg/random"}, 0, refusal("small/copy.gpkg/random")},
             {"CopyRaster", {"random.tif", "small/ex.gpkg/random"}, 0, refusal("small/ex.gpkg/random")},
             {"CopyRaster", {"random.tif", "small/grid"}, 0, refusal("small/grid")},
             {"BuildPyramids", {"small/cells.tif"}, 88020, "small/cells.tif"},
             {"CalculateStatistics", {"small/cells.tif"}, 88020, "small/cells.tif"},
             {"SetRasterProperties", {"small/cells.tif", "#", "#", "#", "1 7"}, 88020, "small/cells.tif"},
             {"ExportToCAD", {"more.gpkg/more", "DGN_V8", "small/copy.dgn"}, 88020, "small/copy.dgn"},
         }},
    };
    for (const auto& [room, runs] : disks) {
        // Done once for a group. The runs of the group then meet about the same free space, as
        // long as a failed run gives back what it took.
        disk.FillLeaving(room);
        for (const auto& [tool, values, id, named] : runs) {
            SCOPED_TRACE(Format("{} {} with {} bytes free", tool, Join(values, " "), room));
            const ToolResult result = Try(tool, values);
            // The id and the name are checked apart, so a message with the right number that
            // speaks of a file of the run's own still fails the test.
            EXPECT_EQ(result.ErrorId(), id) << result.Log();
            EXPECT_THAT(result.ErrorText(), testing::HasSubstr(named));
            if (id != 0) {
                EXPECT_THAT(result.ErrorText(), testing::HasSubstr("cannot grow"));
            }
            EXPECT_THAT(result.ErrorText(), testing::Not(testing::HasSubstr(Format("/.kessaline-{}/", geteuid()))));
            EXPECT_THAT(result.ErrorText(), testing::Not(testing::HasSubstr("~")));
            // Readers that may not write the file could not read it while a journal waited to be played back.
            std::set<std::string> expected = before;
            expected.insert("filler");
            // The whole listing is compared after each run, which catches journals, half-made
            // outputs and side files whatever they are called.
            EXPECT_EQ(files(), expected);
            // All three stores are read after each case, also those that the case did not touch,
            // and the disk is still full while they are: reading may need no room on it.
            EXPECT_EQ(ReadColumn("small/ex.gpkg/ex", "name"), Values(points.size(), "name"));
            EXPECT_EQ(ReadColumn("small/ex.gdb/ex", "name"), Values(points.size(), "name"));
            EXPECT_EQ(ReadWithGdal("small/cells.tif").cells, cells);
        }
    }
}

/// A .dbf of dBASE or FoxPro whose field NOTE holds memos in the file beside it, and whose field PIC is one of
/// pictures, which cannot be read; the second record has no memo.
void WriteMemoTable(char version, StringView memoExtension, StringView memos, bool withPicture = true) {
    // Gives the number with its lowest byte first, as the header of a .dbf has its lengths:
    // little(129, 2) is the bytes 0x81 and 0x00.
    const auto little = [](uint32_t value, int bytes) {
        String text;
        for (int i = 0; i < bytes; ++i)
            text += static_cast<char>(value >> (8 * i) & 0xFF);
        return text;
    };
    String dbf{version, 126, 1, 1};
    // The three lengths in the header depend on this count, so a column added to the loop below
    // has to be counted here and given its bytes in each record.
    const int columns = withPicture ? 3 : 2;
    // Two records, then the length of the header and that of a record. With the picture these are
    // 32 * 4 + 1 = 129 and 1 + 6 + 20 = 27, without it 97 and 17. Together with the first four
    // bytes and the 20 zeros the block has 32 bytes.
    dbf += little(2, 4) + little(32 * (columns + 1) + 1, 2) + little(1 + 6 + 10 * (columns - 1), 2) + String(20, '\0');
    for (const auto& [name, code, width] : {std::tuple{"NAME", 'C', 6}, {"NOTE", 'M', 10}, {"PIC", 'G', 10}}) {
        if (code == 'G' && !withPicture)
            continue;
        // Each column is described in 32 bytes: 11 for the name filled up with zeros, 1 for the
        // type, 4 zeros, 1 for the width and 15 zeros. A different sum would shift every column
        // after it.
        String column(name);
        column.resize(11, '\0');
        dbf += column + code + String(4, '\0') + static_cast<char>(width) + String(15, '\0');
    }
    // Sets a block number to the right of its column: "1" in a width of 10 is nine spaces and the
    // digit. The text must not be longer than the width, as the difference is unsigned.
    const auto cell = [](StringView text, size_t width) { return String(width - text.size(), ' ') + String(text); };
    const String pictures[] = {withPicture ? cell("1", 10) : "", withPicture ? cell("2", 10) : ""};
    // The carriage return ends the header. Each record begins with a space, the mark of one that
    // is not deleted, then six characters of name: "alpha " and "beta  ". The second record has
    // ten spaces for its memo, which is how it has none, and \x1a ends the file.
    dbf += "\r alpha " + cell("1", 10) + pictures[0] + " beta  " + String(10, ' ') + pictures[1] + "\x1a";
    // The table is memo.dbf in each call, so a later call replaces an earlier one, and a layer
    // made on it then sees the new file. The memo file differs by its extension.
    ReplaceFile("memo.dbf", dbf);
    ReplaceFile(Format("memo.{}", memoExtension), memos);
}

TEST_F(Copying, ATileSetWithPyramidsIsCopiedWithThemAndAStoppedCopyLeavesTheFileAsItWas) {
    // Large enough to take pyramids, which a GeoPackage keeps as zoom levels of tiles.
    Run("CreateRandomRaster", {".", "random.tif", "UNIFORM 0 200", "0 0 1100 1100", "1"});
    Run("CopyRaster", {"random.tif", "g.gpkg/img", "--nodata_value=255", "--pixel_type=8_BIT_UNSIGNED"});
    Run("BuildPyramids", {"g.gpkg/img"});
    // If no levels were built, equal counts on both sides would prove nothing, so the test stops
    // here at 0.
    const int levels = RasterDataset::Open("g.gpkg/img").Shape().overviews;
    ASSERT_GT(levels, 0);
    // A table that is there before the copy; at the end it must still be there once, after all the
    // stopped runs.
    MakeTable("ex.gpkg/t", "name TEXT", {{"a"}});
    // Counts the children with this name instead of asking whether there is one, so a raster
    // listed twice after a stopped copy would show as well.
    const auto copied = [](StringView name) {
        return std::ranges::count_if(ListChildren("ex.gpkg"),
                                     [&](const String& child) { return GPCatalogPath(child).GetFile() == name; });
    };
    // After each stop the raster must not be listed in the file. The loop below reads ex.gpkg/img
    // without copying it itself, so this call has to end with a copy that went through.
    StopAtEachStage("Copy", {"g.gpkg/img", "ex.gpkg/img"}, [&] { EXPECT_EQ(copied("img"), 0); });
    for (const char* copy : {"ex.gpkg/img", "new.gpkg/img"}) {
        SCOPED_TRACE(copy);
        if (StringView(copy).starts_with("new"))
            Run("Copy", {"g.gpkg/img", copy});
        EXPECT_EQ(RasterDataset::Open(copy).Shape().overviews, levels);
        // GDAL names a raster in a GeoPackage as GPKG:file:table, so ex.gpkg/img becomes
        // GPKG:ex.gpkg:img. Its cells are compared with the source as another reader sees them.
        EXPECT_EQ(ReadWithGdal(Format("GPKG:{}", ReplaceAll(copy, "/", ":"))).cells,
                  ReadWithGdal("GPKG:g.gpkg:img").cells);
    }
    EXPECT_EQ(copied("t"), 1);
}

TEST_F(Copying, WhatTheOutputDoesNotKeepOfTheFieldsAndShapesIsNamedOnceInOneWarning) {
    MakeFeatures("in.gpkg/in", "name TEXT 20, code LONG, kind TEXT 8",
                 {{"POINT ZM (1 2 3 4)", "a", 1, "x"}, {"POINT ZM (5 6 7 8)", "b", 2, "y"}});
    // The "#" leaves the name of the field as it is, and the alias alone is changed. Two aliases
    // and one default give three things that a shapefile loses, in fields of different types.
    Run("AlterField", {"in.gpkg/in", "name", "#", "Place name"});
    Run("AlterField", {"in.gpkg/in", "kind", "#", "Kind of place"});
    Run("AssignDefaultToField", {"in.gpkg/in", "code", "7"});
    const ToolResult intoShp = Run("CopyFeatures", {"in.gpkg/in", "out.shp"});
    // All three losses are to be gathered in one message. Its text is looked up only after the
    // count is known to be 1, so the find cannot come back empty.
    ASSERT_EQ(std::ranges::count(intoShp.messages, msg::NotKept.id, &GPMessage::id), 1) << intoShp.Log();
    const String text = std::ranges::find(intoShp.messages, msg::NotKept.id, &GPMessage::id)->text;
    EXPECT_THAT(text, testing::HasSubstr("the default of field code: 7 left out, which the format .shp cannot hold"));
    EXPECT_THAT(text, testing::HasSubstr("the alias of field name: 'Place name' left out, which"));
    EXPECT_THAT(text, testing::HasSubstr("the alias of field kind: 'Kind of place' left out, which"));
    // A .gpkg keeps all of it; so does the copy of the .shp, which holds nothing that it leaves behind.
    for (const auto& [from, to] : {std::pair("in.gpkg/in", "out.gpkg/out"), {"out.shp", "again.shp"}}) {
        const ToolResult kept = Run("CopyFeatures", {from, to});
        EXPECT_FALSE(kept.Warned(msg::NotKept.id)) << kept.Log();
    }
    EXPECT_EQ(ReadGrid("out.shp", "@wkt, code"), (Grid{{"POINT ZM (1 2 3 4)", 1}, {"POINT ZM (5 6 7 8)", 2}}));
}

TEST_F(Copying, MemosAreReadAndAFieldLeftOutIsNotRead) {
    const String text = "a note of more than ten characters";
    // A memo is put at the start of a block of 512 bytes and padded to fill it. The memo file's
    // first 512 bytes are its header, so this block has the number 1, to which the cell of the
    // first record points.
    const auto block = [&](String head, StringView tail = "") {
        head += text + String(tail);
        head.resize(512, '\0');
        return head;
    };
    // The text has 34 characters. This length also counts the 8 bytes ahead of the text and has
    // its lowest byte first, 42; the one below counts the text alone with its highest byte first,
    // 34.
    const String length = {static_cast<char>(text.size() + 8), 0, 0, 0};
    const String bigLength = {0, 0, 0, static_cast<char>(text.size())};
    // Three kinds of memo file, told apart by the first byte of the .dbf: one ends its text with
    // two \x1a bytes, the other two put a length before it. Each header adds up to 512: 20 + 2 +
    // 490 in the second and 6 + 2 + 504 in the third.
    for (const auto& [version, extension, memos] : std::initializer_list<std::tuple<char, const char*, String>>{
             {'\x83', "dbt", String(512, '\0') + block("", "\x1a\x1a")},
             {'\x8b', "dbt",
              String(20, '\0') + String{0, 2} + String(490, '\0') + block(String{'\xff', '\xff', 8, 0} + length)},
             {'\xf5', "fpt",
              String(6, '\0') + String{2, 0} + String(504, '\0') + block(String{0, 0, 0, 1} + bigLength)}}) {
        WriteMemoTable(version, extension, memos);
        // The mapping names NAME and NOTE and leaves out PIC. The run would fail if it read each
        // field of the row before choosing among them.
        Run("TableToTable",
            {"memo.dbf", "out.gpkg", "m", "#", "NAME TEXT 6 First # memo.dbf NAME;NOTE TEXT # First # memo.dbf NOTE"});
        EXPECT_EQ(ReadGrid("out.gpkg/m", "NAME, NOTE"), (Grid{{"alpha", text}, {"beta", null}})) << extension;
        // The next round writes the table m into the same file name, so the GeoPackage is removed
        // first.
        Run("Delete", {"out.gpkg"});
    }
    // The pictures cannot be read, but nothing that leaves them out reads them.
    EXPECT_NE(Try("CopyRows", {"memo.dbf", "all.gpkg/m"}).ErrorText().find("PIC"), String::npos);
    // Hiding the field in a layer has to have the same effect as leaving it out of a mapping: the
    // same table that was refused just before is copied now.
    MakeLayer("shown", "memo.dbf").fieldInfo.entries = {{.field = "PIC", .visible = false}};
    Run("CopyRows", {"shown", "shown.gpkg/m"});
    EXPECT_EQ(ReadGrid("shown.gpkg/m", "NAME, NOTE"), (Grid{{"alpha", text}, {"beta", null}}));
}

/// The files of a dataset whose name starts with `stem` and a dot, by what follows the stem.
std::map<String, String> FilesNamed(const std::filesystem::path& folder, StringView stem) {
    // The keys begin with the dot: towns.shp gives ".shp", so two datasets of different names can
    // be compared as maps. A file that is missing, one too many or different in content makes them
    // unequal, while towns2.shp does not belong to the stem towns.
    std::map<String, String> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const String name = entry.path().filename();
        if (name.starts_with(Format("{}.", stem)))
            files.emplace(name.substr(stem.size()), ReadFile(entry.path()));
    }
    return files;
}

/// A dataset of files copied into a folder is its files as they are: the widths of its fields, its .prj as another
/// program wrote it, that program's indexes, and no file more.
TEST_F(Copying, ACopyOfADatasetOfFilesIsItsFilesAsTheyAre) {
    MakeFeatures("towns.shp", "name TEXT 20, pop LONG", {{"POINT (1 2)", "a", 7}}, "EPSG:4326");
    // Taken away so that the set of files differs from the one our own writing makes; a copy that
    // wrote the shapefile anew would bring them back.
    for (const char* made : {"towns.cpg", "towns.qix"})
        std::filesystem::remove(made);
    std::ofstream("towns.prj") << R"(GEOGCS["GCS_WGS_1984",DATUM["D_WGS_1984",SPHEROID["WGS_1984",6378137,)"
                                  R"(298.257223563]],PRIMEM["Greenwich",0],UNIT["Degree",0.017453292519943295]])"
                               << "\n";
    // The two index files have no real content, so they can come through only if they are copied
    // as bytes and not read or rebuilt.
    std::ofstream("towns.sbn") << "sbn";
    std::ofstream("towns.sbx") << "sbx";
    std::ofstream("notes.csv") << "id,name\n1,\"a\"\n2,b\n";
    std::filesystem::create_directory("sub");
    const struct {
        const char *source, *copy, *stem, *copyStem;
    } cases[] = {{"towns.shp", "sub/t3.shp", "towns", "sub/t3"}, {"notes.csv", "n2.csv", "notes", "n2"}};
    for (const auto& [source, copy, stem, copyStem] : cases) {
        Run("Copy", {source, copy});
        const std::filesystem::path copied(copyStem);
        // A stem without a folder, such as n2, has an empty parent path, which cannot be listed,
        // so "." takes its place. For sub/t3 the folder is sub and the stem t3.
        EXPECT_EQ(FilesNamed(copied.parent_path().empty() ? "." : copied.parent_path(), copied.filename().string()),
                  FilesNamed(".", stem))
            << source;
    }
    EXPECT_EQ(ReadGrid("sub/t3.shp", "name, pop"), (Grid{{"a", 7}}));
    EXPECT_EQ(ReadGrid("n2.csv", "id, name"), (Grid{{1, "a"}, {2, "b"}}));
}

TEST_F(Copying, ATextLongerThanTheOutputsFormatHoldsIsRefusedNamingOneThatHoldsIt) {
    // A memo of 300 characters, of dBASE III, which a .dbf holds in text fields of 254 at most.
    String memo = String(300, 'm') + "\x1a\x1a";
    memo.resize(512, '\0');
    WriteMemoTable('\x83', "dbt", String(512, '\0') + memo);
    MakeLayer("shown", "memo.dbf").fieldInfo.entries = {{.field = "PIC", .visible = false}};
    // The output could not hold the 300 characters in any text field, so the advice has to be
    // another format. To ask for a longer field, as in the last case of this test, would lead
    // nowhere here.
    const ToolResult refused = Try("CopyRows", {"shown", "out.dbf"});
    EXPECT_THAT(refused.ErrorText(), testing::AllOf(testing::HasSubstr("no text field of its format holds more"),
                                                    testing::HasSubstr("such as a .gpkg"),
                                                    testing::Not(testing::HasSubstr("greater length"))));
    // A copy of the dataset itself is its files, which hold the memo as they are.
    WriteMemoTable('\x83', "dbt", String(512, '\0') + memo, false);
    // The table was written again without its picture column, so that the copy can also be read
    // back whole. Copy takes the files over and fits no value to a width, which is why a .dbf can
    // hold here what it refused above.
    Run("Copy", {"memo.dbf", "copy.dbf"});
    EXPECT_EQ(ReadFile("copy.dbt"), ReadFile("memo.dbt"));
    EXPECT_EQ(ReadColumn("copy.dbf", "NOTE"), (Values{String(300, 'm'), null}));
    // The layer made earlier still stands for memo.dbf, and a .gpkg has room for the memo.
    Run("CopyRows", {"shown", "out.gpkg/m"});
    EXPECT_EQ(ReadColumn("out.gpkg/m", "NOTE"), (Values{String(300, 'm'), null}));
    // A field that is made shorter than its format could make it is to be made longer.
    EXPECT_THAT(
        Try("TableToTable", {"memo.dbf", ".", "short.dbf", "#", "NOTE TEXT 20 First # memo.dbf NOTE"}).ErrorText(),
        testing::HasSubstr("Give the field a greater length"));
}

TEST_F(Copying, AGdbKeepsTheExtentOfItsShapesAsItStoresThem) {
    // Corners off the grid of the store, such as reals of single precision that another program wrote.
    const struct {
        const char* reference;
        const char* resolution;
        const char* wkt;
    } cases[] = {
        {"EPSG:4326", "",
         "POLYGON ((-84.3238525390625 33.88199234008789, -75.45697784423828 36.58964920043945, -80.1 34.2, "
         "-84.3238525390625 33.88199234008789))"},
        {"EPSG:4326", "0.001 DecimalDegrees",
         "POLYGON ((-84.3238525390625 33.88199234008789, -75.45697784423828 36.58964920043945, -80.1 34.2, "
         "-84.3238525390625 33.88199234008789))"},
        {"EPSG:32633", "", "LINESTRING (500000.12345678 4649776.87654321, 500123.98765432 4650000.00004999)"},
    };
    // One geodatabase takes all the cases, as the classes c1, c2 and c3, so each has an extent of
    // its own beside the others.
    Run("CreateFileGDB", {".", "o.gdb"});
    int made = 0;
    for (const auto& [reference, resolution, wkt] : cases) {
        SCOPED_TRACE(wkt);
        MakeFeatures("in_memory/odd", "", {{wkt}}, reference);
        // Set before the copy, as it decides the grid on which the new class stores its vertices.
        // On steps of 0.001 the corner at -84.3238525390625 goes to about -84.324, west of where
        // it was given, so an extent taken from the shapes as given would not cover it.
        environment.Set("XYResolution", resolution);
        const String name = Format("c{}", ++made), path = sandbox / ("o.gdb/" + name);
        Run("CopyFeatures", {"in_memory/odd", path});
        const PeerExtents peer = ExtentsWithGdal(sandbox / "o.gdb").at(name);
        // GDAL gives both the extent that the class has on record and the one of the shapes it
        // reads. They must be equal to the last bit, so the extent has to be made from the
        // vertices after they are put on the grid.
        EXPECT_TRUE(peer.kept == peer.shapes)
            << peer.kept.MinX << " " << peer.shapes.MinX << ", " << peer.kept.MaxY << " " << peer.shapes.MaxY;
        // The same is asked of our own reading: no stored shape may reach out of the extent of its
        // table.
        const WKSEnvelope kept = OpenTable(path)->Extent();
        for (const Geometry& shape : ReadShapes(path))
            EXPECT_TRUE(kept.Contains(shape.Envelope()));
    }
}

TEST_F(Copying, APolygonWithCurvedHolesReadsBackFromAGdbWithItsHolesAndItsArea) {
    // Rings with arcs that begin at their lowest point, or whose points turn otherwise there than the arcs, which
    // GDAL's writing turns the wrong way, a hole clockwise and then read as a polygon of its own.
    const double pi = std::acos(-1.0);
    // The shell is a square of 20, area 400. Holes that are full circles of radius 5 take 25 pi,
    // about 78.5, and leave 321.5; those of half a circle on a rectangle of 10 by 5 take 50 + 12.5
    // pi and leave 310.7. A lost hole would give 400, one counted as land more than that.
    const struct {
        const char* hole;
        double area;
    } cases[] = {
        {"CIRCULARSTRING (10 5,15 10,10 15,5 10,10 5)", 400 - 25 * pi},
        {"CIRCULARSTRING (10 5,10 15,10 5)", 400 - 25 * pi},
        {"CIRCULARSTRING (10 5,13 6,15 10,13 14,10 15,7 14,5 10,7 6,10 5)", 400 - 25 * pi},
        {"CIRCULARSTRING (10 5,5 10,10 15,15 10,10 5)", 400 - 25 * pi},
        {"COMPOUNDCURVE (CIRCULARSTRING (5 10,10 5,15 10),(15 10,15 15,5 15,5 10))", 400 - 50 - 12.5 * pi},
        {"CIRCULARSTRING (15 10,5 10,15 10)", 400 - 25 * pi},
        {"COMPOUNDCURVE (CIRCULARSTRING (10 5,14 7,15 10),(15 10,15 15,5 15,5 10),CIRCULARSTRING (5 10,6 7,10 5))",
         400 - 50 - 12.5 * pi},
    };
    Run("CreateFileGDB", {".", "o.gdb"});
    int made = 0;
    for (const auto& [hole, area] : cases) {
        SCOPED_TRACE(hole);
        MakeFeatures("in_memory/curved", "", {{Format("CURVEPOLYGON ((0 0,0 20,20 20,20 0,0 0),{})", hole)}});
        const String name = Format("c{}", ++made);
        // Three copies of each shape: into the .gdb, from there into back.gpkg, and straight into
        // given.gpkg, which never goes through our .gdb writing and is the input for GDAL's own
        // file below.
        Run("CopyFeatures", {"in_memory/curved", sandbox / ("o.gdb/" + name)});
        Run("CopyFeatures", {sandbox / ("o.gdb/" + name), sandbox / ("back.gpkg/" + name)});
        Run("CopyFeatures", {"in_memory/curved", sandbox / ("given.gpkg/" + name)});
        for (const String& path : {sandbox / ("o.gdb/" + name), sandbox / ("back.gpkg/" + name)}) {
            const std::vector<Geometry> shapes = ReadShapes(path);
            ASSERT_EQ(shapes.size(), 1u);
            // Two paths are the shell and its hole. The area alone would not tell a hole of
            // straight pieces from a lost one as clearly, and the count alone would not tell its
            // size.
            EXPECT_EQ(shapes[0].PathCount(), 2u) << path;
            EXPECT_NEAR(shapes[0].Area(), area, 1e-6 * area) << path;
        }
    }
    // GDAL reads what we wrote. Its features are matched with the cases by position, so the
    // classes have to come in the order they were made, and the size is checked before the first
    // index.
    const std::vector<PeerFeature> peer = ReadFeaturesWithGdal(sandbox / "o.gdb");
    ASSERT_EQ(peer.size(), std::size(cases));
    for (size_t i = 0; i < peer.size(); ++i) {
        const Geometry shape = FromWkt(peer[i].wkt);
        EXPECT_NEAR(shape.Area(), cases[i].area, 1e-6 * cases[i].area) << peer[i].wkt;
    }
    // A .gdb that GDAL wrote itself, with such holes clockwise, is read by what contains what.
    TranslateWithGdal(sandbox / "given.gpkg", sandbox / "peer.gdb", "OpenFileGDB");
    for (size_t i = 0; i < std::size(cases); ++i) {
        // The classes were named from 1 and the cases count from 0, hence i + 1.
        const std::vector<Geometry> shapes = ReadShapes(sandbox / Format("peer.gdb/c{}", i + 1));
        ASSERT_EQ(shapes.size(), 1u);
        EXPECT_NEAR(shapes[0].Area(), cases[i].area, 1e-6 * cases[i].area) << cases[i].hole;
    }
}

TEST_F(Copying, AGdbThatAnotherProgramWroteCoversItsShapesOnceWeWriteIt) {
    // The other program keeps the extent of the corners as it was handed them, of single precision, and stores them
    // rounded on the grid, beyond it.
    MakeFeatures("odd.gpkg/odd", "n LONG",
                 {{"POLYGON ((-84.3238525390625 33.88199234008789, -75.45697784423828 36.58964920043945, -80.1 34.2, "
                   "-84.3238525390625 33.88199234008789))",
                   1}},
                 "EPSG:4326");
    MakeFeatures("more.gpkg/odd", "n LONG", {{"POLYGON ((-80 34, -79 35, -79 34, -80 34))", 2}}, "EPSG:4326");
    // Each class that a run writes; one that it does not write stays as it was.
    const struct {
        const char* tool;
        StringArray values;
        const char* written;
    } writes[] = {{"Append", {"more.gpkg/odd", "peer.gdb/odd", "NO_TEST"}, "odd"},
                  {"CalculateField", {"peer.gdb/odd", "n", "7", "PYTHON"}, "odd"},
                  {"CopyFeatures", {"peer.gdb/odd", "peer.gdb/copied"}, "copied"}};
    for (const auto& [tool, values, written] : writes) {
        SCOPED_TRACE(tool);
        // A fresh file from GDAL for each tool, as the first of our writes already mends the
        // extent that the next round wants to find unmended.
        std::filesystem::remove_all(sandbox / "peer.gdb");
        TranslateWithGdal(sandbox / "odd.gpkg", sandbox / "peer.gdb", "OpenFileGDB");
        const PeerExtents before = ExtentsWithGdal(sandbox / "peer.gdb").at("odd");
        // The test means something only while GDAL's extent fails to cover its own shapes. Should
        // another release of GDAL change that, the test stops here with a message and does not
        // pass without proof.
        ASSERT_FALSE(before.kept.Contains(before.shapes)) << "the fixture no longer shows another program's extent";
        Run(tool, values);
        const PeerExtents after = ExtentsWithGdal(sandbox / "peer.gdb").at(written);
        // Covering is enough here, where the test of classes that we make ourselves asks for an
        // equal extent.
        EXPECT_TRUE(after.kept.Contains(after.shapes))
            << after.kept.MaxX << " " << after.shapes.MaxX << ", " << after.kept.MinY << " " << after.shapes.MinY;
    }
}

TEST_F(Copying, MergeUnitesFieldsAndWidensThem) {
    Run("Merge", {"in_memory/a;in_memory/b", "in_memory/out"});
    // name and NAME become one field, named as in the first input; y and z follow in the order in
    // which they are met.
    EXPECT_EQ(FieldNames("in_memory/out"), "name,x,y,z");
    // A field that an input lacks is null in its rows. x is widened to take 0.5, and name to take
    // the 8 characters of "Bartholo". The point of b gets z = 0, as the output has a z from a.
    EXPECT_EQ(ReadGrid("in_memory/out", "@wkt, name, x, y, z"), (Grid{{"POINT Z (1 2 3)", "Åsa", 1, 10, null},
                                                                      {"POINT Z (4 5 6)", null, 2, null, null},
                                                                      {"POINT Z (7 8 0)", "Bartholo", 0.5, null, 3}}));

    MakeTable("in_memory/t", "id LONG", {{1}});
    MakeTable("in_memory/u", "id TEXT", {{"one"}});
    // A number and a text under one name become a text, so 1 is read back as "1". The name without
    // an extension gets .dbf, as both inputs are tables.
    EXPECT_EQ(Run("Merge", {"in_memory/t;in_memory/u", "both"}).Output("output"), "both.dbf");
    EXPECT_EQ(ReadColumn("both.dbf", "id"), (Values{"1", "one"}));

    MakeFeatures("in_memory/lines", "", {{"LINESTRING (0 0, 1 1)"}});
    // Features cannot be merged with a table, nor points with lines. The third input, A, is a
    // itself, as names in memory do not differ by case, and one input given twice is refused.
    for (const auto& [second, id] : {std::pair{"t", 298}, {"lines", 468}, {"A", 400}})
        EXPECT_EQ(Try("Merge", {Format("in_memory/a;in_memory/{}", second), "in_memory/bad"}).ErrorId(), id);
}

TEST_F(Copying, FieldMappingsMergeCutAndConvert) {
    // Cuts count from 0 and include both ends: 1 to 2 of "Åsa" is "sa", of "Bartholo" "ar". Merge
    // rules skip nulls: SUM gives 1 + 10 = 11 and then 2, JOIN gives "2" alone, LAST takes x where
    // y is null. COUNT over nothing but nulls is null and not 0. In the fourth case v still gets
    // 0.5 from the x of b, although its entry names a alone.
    const std::pair<const char*, Values> cases[] = {
        {"v # # # # # name 1 2", {"sa", null, "ar"}},
        {"v # # # # # name 0 2147483647", {"Åsa", null, "Bartholo"}},
        {"v # # SUM # in_memory/a x; v # # # # in_memory/a y; v # # # # in_memory/b z", {11, 2, 3}},
        {"v # # # # in_memory/a x; w # # # # in_memory/b z", {1, 2, 0.5}},
        {"v TEXT 20 JOIN ', ' # name; v # # # # # x", {"Åsa, 1", "2", "Bartholo, 0.5"}},
        {"v # # LAST # # x; v # # # # # y", {10, 2, 0.5}},
        {"v # # COUNT # # name; v # # # # # y", {2, null, 1}},
        {"v LONG # # # # name", {null, null, null}},
        {"v LONG # # # # OBJECTID", {1, 2, 1}},
        {"v DATE", {null, null, null}},
    };
    // Each round writes the same in_memory/out, and so do the runs after the loop.
    environment.overwriteOutputs = true;
    for (const auto& [mapping, values] : cases) {
        Run("Merge", {"in_memory/a;in_memory/b", "in_memory/out", mapping});
        EXPECT_EQ(ReadColumn("in_memory/out", "v"), values) << mapping;
    }
    // The mapping says nothing of the input b. The parameter gets a message, and the output has
    // the fields that it would have without any mapping, with no v among them.
    const ToolResult partial = Run("Merge", {"in_memory/a;in_memory/b", "in_memory/out", "v # # # # in_memory/a x"});
    EXPECT_TRUE(partial["field_mappings"].message);
    EXPECT_EQ(FieldNames("in_memory/out"), "name,x,y,z");
    // An unknown field, an input that is not among those given, an unknown merge rule and a type
    // that the mapping does not take each fail. Where the id is 0 the error has no number.
    for (const auto& [mapping, id] :
         {std::pair{"nmae", 728}, {"v # # # # in_memory/c x", 0}, {"x # # TOTAL", 800}, {"x BLOB", 0}})
        EXPECT_EQ(Try("Merge", {"in_memory/a;in_memory/b", "in_memory/out", mapping}).ErrorId(), id) << mapping;
}

TEST_F(Copying, ConversionSelectsMapsAndNamesItsOutput) {
    const ToolResult result =
        Run("FeatureClassToFeatureClass", {"in_memory/a", ".", "big", "x > 1", "x;share% # # # # # x"});
    EXPECT_EQ(result["out_name"].text, "big.shp");
    EXPECT_EQ(ReadGrid(result.Output("out_feature_class"), "@wkt, x, share_"), (Grid{{"POINT Z (4 5 6)", 2, 2}}));
    // A folder adds an extension to a bare name, as above; the memory workspace does the opposite,
    // so list.dbf is the table list.
    Run("TableToTable", {"in_memory/a", "in_memory", "list.dbf"});
    EXPECT_EQ(ReadColumn("in_memory/list", "x"), (Values{1, 2}));

    // In order: big.shp is there from the first run, the name leads out of the output folder, a
    // table name begins with a digit, and the where clause is not finished. Overwriting has to be
    // off for the first of them.
    const std::pair<StringArray, int> refusals[] = {
        {{"in_memory/a", ".", "big"}, 258},
        {{"in_memory/a", ".", "../outside"}, 354},
        {{"in_memory/a", "new.gpkg", "1st"}, 361},
        {{"in_memory/a", ".", "other", "x >"}, 358},
    };
    for (const auto& [values, id] : refusals)
        EXPECT_EQ(Try("FeatureClassToFeatureClass", values).ErrorId(), id) << Join(values, " ");
    // Even with overwriting on, an output may not replace its own input: the table big in this
    // folder would be big.dbf, which is where big.shp has its rows.
    environment.overwriteOutputs = true;
    EXPECT_EQ(Try("TableToTable", {"big.shp", ".", "big"}).ErrorId(), 670);
}

TEST_F(Copying, ConversionTransfersDomainsAsDescriptionsOrAsTheDomainsThemselves) {
    // The values are chosen so that some have a description and others none: surface 9 is in no
    // code, and width 4 is one only in rows of the subtype 2.
    MakeFeatures("city.gpkg/roads", "kind SHORT, surface LONG, width LONG",
                 {{"POINT (0 0)", 1, 7, 3}, {"POINT (1 1)", 2, 8, 4}, {"POINT (2 2)", 1, 9, 5}});
    Run("CreateDomain", {"city.gpkg", "Surfaces", "#", "LONG"});
    Run("AddCodedValueToDomain", {"city.gpkg", "Surfaces", "7", "Gravel"});
    Run("AddCodedValueToDomain", {"city.gpkg", "Surfaces", "8", "Tar"});
    Run("CreateDomain", {"city.gpkg", "Widths", "#", "LONG"});
    Run("AddCodedValueToDomain", {"city.gpkg", "Widths", "4", "Lane"});
    Run("AssignDomainToField", {"city.gpkg/roads", "surface", "Surfaces"});
    Run("SetSubtypeField", {"city.gpkg/roads", "kind"});
    Run("AddSubtype", {"city.gpkg/roads", "1", "Street"});
    Run("AddSubtype", {"city.gpkg/roads", "2", "Path"});
    // The domain of width holds for the subtype 2 alone, so it depends on the kind of each row
    // whether its width has a description.
    Run("AssignDomainToField", {"city.gpkg/roads", "width", "Widths", "2: Path"});

    environment.Set(GPEnvConstants::c_transferDomains, "true");
    for (const char* table : {"roads.dbf", "roads.csv"}) {
        Run("TableToTable", {"city.gpkg/roads", ".", table});
        // Each field with a domain gets a d_ field beside it, and the subtype field gets one with
        // the names of the subtypes. The first row has width 3 in subtype 1 and the third has
        // surface 9, for which there is no description.
        EXPECT_EQ(
            ReadGrid(table, "kind, surface, width, d_kind, d_surface, d_width"),
            (Grid{{1, 7, 3, "Street", "Gravel", ""}, {2, 8, 4, "Path", "Tar", "Lane"}, {1, 9, 5, "Street", "", ""}}))
            << table;
    }
    // The where clause has to choose the rows without upsetting the descriptions: the row left has
    // surface 8, "Tar".
    Run("FeatureClassToFeatureClass", {"city.gpkg/roads", ".", "paths.shp", "kind = 2"});
    EXPECT_EQ(ReadGrid("paths.shp", "surface, d_surface"), (Grid{{8, "Tar"}}));

    // A geodatabase gets the domain itself.
    for (const char* place : {"other.gpkg", "other.gdb"}) {
        // The output here is a geodatabase, which can hold domains, so the field refers to the
        // domain by name and no d_ field is added. The domain itself has to be carried over with
        // both its codes, or the reference would lead nowhere.
        CreateWorkspace(place);
        Run("TableToTable", {"city.gpkg/roads", place, "roads"});
        const TablePtr copy = OpenTable(Format("{}/roads", place));
        EXPECT_EQ(copy->GetFields()[copy->FieldIndex("surface")].domain, "Surfaces") << place;
        EXPECT_FALSE(copy->GetFields().Contains("d_surface"));
        auto* domains = OpenWorkspace(place)->Offers<AttributeDomains>();
        const std::optional<AttributeDomain> surfaces = domains->FindDomain("Surfaces");
        ASSERT_TRUE(surfaces) << place;
        EXPECT_EQ(surfaces->codes.size(), 2);
    }
}

TEST_F(Copying, AFieldNameThatTheOutputDoesNotTakeIsChangedWithAWarningNamingBoth) {
    // As a class of another program's .gpkg into a shapefile named with a dot: a name over 10 characters, and two
    // that become one.
    MakeFeatures("flow.gpkg/flowlines", "Shape_Length DOUBLE, StreamLevel LONG, StreamLevelX LONG, GNIS_ID TEXT 8",
                 {{"LINESTRING (0 0, 1 1)", 1.41, 4, 5, "ab"}});
    // Both tools change the names by the same rule, though one gets its output as a single path
    // and the other as a folder and a name.
    for (const char* tool : {"FeatureClassToFeatureClass", "CopyFeatures"}) {
        SCOPED_TRACE(tool);
        const String output = Format("{}.x.shp", tool);
        const ToolResult copied = String(tool) == "CopyFeatures" ? Run(tool, {"flow.gpkg/flowlines", output})
                                                                 : Run(tool, {"flow.gpkg/flowlines", ".", output});
        // The output is named as it was given: by its name, or by the folder "." and its name; once for all its
        // fields.
        const auto named = [&](const String& shown) {
            // Names are cut to 10 characters: Shape_Length to Shape_Leng and StreamLevel to
            // StreamLeve. StreamLevelX would be cut to the same, so it keeps 8 characters and gets
            // _1: StreamLe_1, 10 again.
            return testing::HasSubstr(Format("{} takes none of the field names Shape_Length, StreamLevel, "
                                             "StreamLevelX, so the fields are named Shape_Leng, StreamLeve, "
                                             "StreamLe_1 there.",
                                             shown));
        };
        EXPECT_THAT(copied.Log(), testing::AnyOf(named(output), named("./" + output)));
        // GNIS_ID fits as it is and must not be spoken of.
        EXPECT_THAT(copied.Log(), testing::Not(testing::HasSubstr("GNIS_ID is no")));
        // The values show that each field went into its own new name: 4 from StreamLevel and 5
        // from StreamLevelX.
        EXPECT_EQ(ReadGrid(output, "StreamLeve, StreamLe_1, GNIS_ID"), (Grid{{4, 5, "ab"}}));
    }
}

TEST_F(Copying, EveryRenameOfAFieldIsSaid) {
    // Names that differ by case alone, in a file of another program's and in a .csv; dotted names, which a shapefile
    // output of the conversion tools keeps whole where their last parts meet.
    std::ofstream("cases.geojson")
        << R"({"type":"FeatureCollection","features":[{"type":"Feature","properties":)"
        << R"({"Name":"upper","name":"lower"},"geometry":{"type":"Point","coordinates":[1,2]}}]})";
    std::ofstream("cases.csv") << "Name,name\nupper,lower\n";
    std::ofstream("years.csv") << "\"t2019.pop\",\"t2020.pop\",\"parcels.OWNER\"\n10,20,ann\n";
    // Dotted names are cut to their last part when they go into a .dbf, but t2019.pop and
    // t2020.pop would both be pop, so these keep all their parts with "_" for the dot, while
    // parcels.OWNER becomes OWNER. In a .gpkg all three keep their parts. Of two names that differ
    // by case alone, the second gets _1.
    const struct {
        const char* tool;
        StringArray values;
        const char* said;
        const char* fields;
    } cases[] = {
        {"CopyRows",
         {"cases.geojson", "a.csv"},
         "name is the name of another field of cases.geojson too, also where case alone differs, so this one is named "
         "name_1 there.",
         "Name,name_1"},
        {"CopyRows",
         {"cases.csv", "b.dbf"},
         "name is the name of another field of cases.csv too, also where case alone differs, so this one is named "
         "name_1 there.",
         "Name,name_1"},
        {"TableToTable",
         {"years.csv", ".", "years.dbf"},
         "takes none of the field names t2019.pop, t2020.pop, "
         "so the fields are named t2019_pop, t2020_pop there.",
         "t2019_pop,t2020_pop,OWNER"},
        {"TableToTable",
         {"years.csv", ".", "years2.dbf"},
         "parcels.OWNER is no field name that ./years2.dbf "
         "takes, so the field is named OWNER there.",
         "t2019_pop,t2020_pop,OWNER"},
        {"TableToTable",
         {"years.csv", "out.gpkg", "years"},
         "takes none of the field names t2019.pop, t2020.pop, "
         "parcels.OWNER, so the fields are named t2019_pop, "
         "t2020_pop, parcels_OWNER there.",
         "t2019_pop,t2020_pop,parcels_OWNER"},
    };
    for (const auto& [tool, values, said, fields] : cases) {
        SCOPED_TRACE(values[values.size() - 1]);
        const ToolResult copied = Run(tool, values);
        EXPECT_THAT(copied.Log(), testing::HasSubstr(said));
        // Two values are an input and an output path; three are an input, a folder or geodatabase,
        // and a name in it, which are joined to find the table again.
        const String output = values.size() == 2 ? values[1] : values[1] + "/" + values[2];
        EXPECT_EQ(FieldNames(output), fields);
    }
}

TEST_F(Copying, TransferAttributesSaysTheFieldsThatItAddsUnderOtherNames) {
    // The lines are one unit apart, within the 5 metres searched, so the target gets the values of
    // the source. The target already has a CLASS of its own.
    MakeFeatures("src.gpkg/moved", "STREET_NAME_LONG TEXT 20, CLASS LONG", {{"LINESTRING (0 0, 100 0)", "Main", 3}});
    MakeFeatures("target.shp", "CLASS LONG", {{"LINESTRING (0 1, 100 1)", 1}});
    MakeFeatures("target.gpkg/t", "CLASS LONG", {{"LINESTRING (0 1, 100 1)", 1}});
    const String log =
        Run("TransferAttributes", {"src.gpkg/moved", "target.shp", "STREET_NAME_LONG;CLASS", "5 Meters"}).Log();
    // STREET_NAME_LONG is cut to its first 10 characters, STREET_NAM. CLASS fits but is taken, and
    // that is told in other words.
    EXPECT_THAT(log, testing::HasSubstr("STREET_NAME_LONG is no field name that target.shp takes, so the field is "
                                        "named STREET_NAM there."));
    EXPECT_THAT(log, testing::HasSubstr("CLASS is the name of another field of target.shp too"));
    EXPECT_THAT(Run("TransferAttributes", {"src.gpkg/moved", "target.gpkg/t", "CLASS", "5 Meters"}).Log(),
                testing::HasSubstr("CLASS is the name of another field of target.gpkg/t too, also where case alone "
                                   "differs, so this one is named CLASS_1 there."));
    // The target's own CLASS stays 1, and the 3 of the source is in CLASS_1: adding a field may
    // not write over one that is there.
    EXPECT_EQ(ReadGrid("target.gpkg/t", "CLASS, CLASS_1"), (Grid{{1, 3}}));
}

TEST_F(Copying, MoreFieldsThanTheOutputHoldsAreRefusedBeforeAnyRowNamingEachStoresLimit) {
    // Writes a header c0, c1 and so on and one row in which each column has its own number, so a
    // single value read from the last column shows that none was lost or shifted.
    const auto wide = [](const char* path, int fields) {
        std::ofstream file(path);
        for (int i = 0; i < fields; ++i)
            file << (i ? "," : "") << 'c' << i;
        file << '\n';
        for (int i = 0; i < fields; ++i)
            file << (i ? "," : "") << i;
        file << '\n';
    };
    wide("w1999.csv", 1999);
    wide("w2000.csv", 2000);
    wide("w2100.csv", 2100);
    // 1999 fields and the id make the 2000 columns that SQLite takes, so this is the widest table
    // that goes into a .gpkg.
    Run("CopyRows", {"w1999.csv", "ok.gpkg/t"});
    EXPECT_EQ(ReadGrid("ok.gpkg/t", "c1998"), (Grid{{1998}}));
    // Nor does a field added to a full table get SQLite's words.
    const ToolResult added = Try("AddField", {"ok.gpkg/t", "more", "LONG"});
    EXPECT_THAT(added.ErrorText(), testing::HasSubstr("The field more cannot be added to ok.gpkg/t. 2000 fields are "
                                                      "more than a .gpkg table holds: 1999 beside its id"));
    // The refused field must not show in the table afterwards.
    EXPECT_EQ(FieldNames("ok.gpkg/t").find("more"), String::npos);
    // The limit of a .dbf follows from its header, whose length is kept in two bytes: 32 bytes, 32
    // for each field and 1 at the end make 65505 for 2046 fields, and 65537 for 2047, which is
    // more than 65535.
    const struct {
        const char* input;
        const char* output;
        const char* said;
    } cases[] = {
        {"w2000.csv", "out.gpkg/t",
         "2000 fields are more than a .gpkg table holds: 1999 beside its id, for SQLite "
         "takes 2000 columns. A .gdb, a .csv and the memory workspace hold any number; a "
         ".dbf holds 2046, a PostgreSQL table 1599 beside its id."},
        {"w2100.csv", "out.dbf",
         "2100 fields are more than a .dbf holds: 2046, for its header has room for 2046 "
         "columns."},
    };
    for (const auto& [input, output, said] : cases) {
        SCOPED_TRACE(output);
        const ToolResult refused = Try("CopyRows", {input, output});
        EXPECT_EQ(refused.ErrorId(), 210);
        EXPECT_THAT(refused.ErrorText(), testing::HasSubstr(said));
        EXPECT_FALSE(std::filesystem::exists(output));
    }
    // The memory workspace holds them.
    Run("CopyRows", {"w2100.csv", "in_memory/t"});
    EXPECT_EQ(ReadGrid("in_memory/t", "c2099"), (Grid{{2099}}));
}

TEST_F(Copying, ADatabaseSaysTheNamesThatItKeepsInLowerCase) {
    const TestDatabase database;
    MakeTable("in.gpkg/t", "MixedCase LONG, plain LONG", {{1, 2}});
    // The table is named by the connection file and the user's schema, and the messages have to
    // name it the same way.
    const String table = Format("db.brv/{}.t", database.User());
    EXPECT_THAT(Run("CopyRows", {"in.gpkg/t", table}).Log(),
                testing::HasSubstr(Format("{} keeps the names of new columns in lower case, so other programs read the "
                                          "field MixedCase as mixedcase.",
                                          table)));
    EXPECT_THAT(Run("AddField", {table, "NewOne", "LONG"}).Log(),
                testing::HasSubstr("so other programs read the field NewOne as newone."));
    // Our own readers keep the names as they were asked for.
    EXPECT_EQ(FieldNames(table), "MixedCase,plain,NewOne");
    EXPECT_EQ(database.Sql("SELECT mixedcase, count(newone) FROM t GROUP BY mixedcase"), "1|0");
}

TEST_F(Copying, TheNameOfAGeodatabaseInAFolderIsSaidToGiveAShapefile) {
    std::ofstream("p.csv") << "x,y,n\n1,2,a\n";
    Run("MakeXYEventLayer", {"p.csv", "x", "y", "ev"});
    // The output location is the folder ".", so the name can only be that of a file in it, and the
    // .gpkg at its end does not make a geodatabase. The run goes on and writes popplaces.shp, with
    // the way to get a GeoPackage told in the log.
    const ToolResult copied = Run("FeatureClassToFeatureClass", {"ev", ".", "popplaces.gpkg"});
    EXPECT_THAT(copied.Log(), testing::HasSubstr("popplaces.gpkg is written as popplaces.shp in the folder ., as a "
                                                 "folder holds it. To write into popplaces.gpkg, give it as the output "
                                                 "location, with the name that the feature class is to have there."));
    EXPECT_THAT(Run("TableToTable", {"p.csv", ".", "t.gdb"}).Log(), testing::HasSubstr("t.gdb is written as t.dbf"));
    // A name without an extension also becomes a shapefile, but nothing the user wrote is set
    // aside, so nothing is said.
    EXPECT_THAT(Run("FeatureClassToFeatureClass", {"ev", ".", "plain"}).Log(),
                testing::Not(testing::HasSubstr("is written as")));
}

TEST_F(Copying, CurvesIntoAShapefileAreSaidToBecomeStraightSegments) {
    MakeFeatures("in_memory/curved", "",
                 {{"CIRCULARSTRING (0 0, 1 1, 2 0)"}, {"LINESTRING (0 0, 1 1)"}, {"CIRCULARSTRING (5 0, 6 1, 7 0)"}});
    // Two of the three features are arcs, and the straight line is not counted. An arc of three
    // points has to come back with more than three vertices, as it is drawn by many short
    // segments.
    EXPECT_THAT(Run("CopyFeatures", {"in_memory/curved", "out.shp"}).Log(),
                testing::HasSubstr("out.shp keeps no arcs or curves, so 2 of its features have straight segments "
                                   "along those that they had."));
    EXPECT_GT(ReadShapes("out.shp")[0].VertexCount(), 3u);
    // So are those that an edit writes into one.
    EXPECT_THAT(Run("Append", {"in_memory/curved", "out.shp", "NO_TEST"}).Log(),
                testing::HasSubstr("out.shp keeps no arcs or curves, so 2 of its features have straight segments"));
    // And those written into a column of lines of another program's database table.
    const TestDatabase database;
    // The column takes straight lines alone, so the arcs have to be made straight before they are
    // sent; the database would not take them as they are.
    database.Sql("CREATE TABLE lines (id integer GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, "
                 "shape geometry(LineString, 32633))");
    const String lines = Format("db.brv/{}.lines", database.User());
    EXPECT_THAT(
        Run("Append", {"in_memory/curved", lines, "NO_TEST"}).Log(),
        testing::HasSubstr(Format("{} keeps no arcs or curves, so 2 of its features have straight segments", lines)));
    // Asked of the database itself: the two arcs were stored with more than their three points,
    // and the line with its two is not among them.
    EXPECT_EQ(database.Sql("SELECT count(*) FROM lines WHERE ST_NPoints(shape) > 3"), "2");
    // A .gpkg keeps curves, so the same input gives no such message.
    EXPECT_THAT(Run("CopyFeatures", {"in_memory/curved", "out.gpkg/c"}).Log(),
                testing::Not(testing::HasSubstr("arcs or curves")));
}

TEST_F(Copying, ARealOfNoFiniteNumberIsWrittenIntoADbfAsNullAndSaid) {
    const double inf = std::numeric_limits<double>::infinity();
    // One row for each sign of infinity and one with a number that has to stay, so the count of 2
    // and the value 1.5 show that just the two rows are turned into nulls.
    MakeFeatures("in.gpkg/t", "r DOUBLE, n LONG",
                 {{"POINT (1 1)", inf, 1}, {"POINT (2 2)", -inf, 2}, {"POINT (3 3)", 1.5, 3}});
    for (const StringArray& values : {StringArray{"in.gpkg/t", "out.shp"}, StringArray{"in.gpkg/t", "rows.dbf"}}) {
        SCOPED_TRACE(values[1]);
        // One .dbf is part of a shapefile and the other stands alone, and both have to follow the
        // same rule.
        const ToolResult copied = Run(values[1].ends_with(".shp") ? "CopyFeatures" : "CopyRows", values);
        EXPECT_THAT(copied.Log(), testing::HasSubstr(Format("The field r of {} is given infinity, -infinity or NaN in "
                                                            "2 row(s), which a .dbf has no number for",
                                                            values[1])));
        // The whole numbers in n are not affected, so that field must not be named.
        EXPECT_THAT(copied.Log(), testing::Not(testing::HasSubstr("The field n of")));
        EXPECT_EQ(ReadGrid(values[1], "r, n"), (Grid{{null, 1}, {null, 2}, {1.5, 3}}));
    }
    // An edit that gives one says so too.
    EXPECT_THAT(Run("Append", {"in.gpkg/t", "out.shp", "NO_TEST"}).Log(),
                testing::HasSubstr("The field r of out.shp is given infinity, -infinity or NaN in 2 row(s)"));
}

TEST_F(Copying, ADateWhoseTimeOfDayTheOutputCannotHoldIsSaidToLoseIt) {
    // Of the three values in FDATE two have a time of day, 05:00:00 and 23:59:59. Midnight loses
    // nothing, so the count is 2 and not 3. The last of them must keep its day and not be rounded
    // to the next.
    MakeFeatures("flow.gpkg/flowlines", "FDATE DATE, DAY DATE",
                 {{"POINT (1 1)", "2008-08-28 05:00:00", "2008-08-28"},
                  {"POINT (2 2)", "2008-08-29 00:00:00", "2008-08-29"},
                  {"POINT (3 3)", "2008-08-30 23:59:59", null}});
    const std::pair<const char*, StringArray> copies[] = {{"CopyFeatures", {"flow.gpkg/flowlines", "out.shp"}},
                                                          {"CopyRows", {"flow.gpkg/flowlines", "rows.dbf"}},
                                                          {"CopyFeatures", {"flow.gpkg/flowlines", "out.gpkg/f"}}};
    for (const auto& [tool, values] : copies) {
        SCOPED_TRACE(values[1]);
        const ToolResult copied = Run(tool, values);
        // The GeoPackage is the one output of the three that holds times, so the message has to be
        // there for the other two and missing for it.
        const bool datesOnly = !values[1].ends_with("/f");
        EXPECT_EQ(copied.Log().find(Format("The field FDATE of {} holds dates without a time of day, so 2 row(s) "
                                           "lose their time there and keep the day of their moment in UTC, as "
                                           "2008-08-28 05:00:00 UTC keeps 2008-08-28.",
                                           values[1])) != String::npos,
                  datesOnly)
            << copied.Log();
        // A date of no time of day loses nothing.
        EXPECT_THAT(copied.Log(), testing::Not(testing::HasSubstr("The field DAY")));
    }
    // So do the edits of one.
    EXPECT_THAT(Run("Append", {"flow.gpkg/flowlines", "out.shp", "NO_TEST"}).Log(),
                testing::HasSubstr("The field FDATE of out.shp holds dates without a time of day, so 2 row(s)"));
    // The calculation gives each of the three rows the same time of day, so all 3 lose it, also
    // the row whose DAY was null before.
    EXPECT_THAT(Run("CalculateField", {"rows.dbf", "DAY", "'2020-01-02 03:04:00'", "PYTHON"}).Log(),
                testing::HasSubstr("The field DAY of rows.dbf holds dates without a time of day, so 3 row(s)"));
}

/// A .dbf of another program whose column AREA is declared of 3 decimals and holds values of 7.
void WriteTableOfMoreDecimalsThanDeclared() {
    String dbf{3, 126, 1, 1};
    // Two records, a header of 32 + 32 + 1 = 65 bytes and records of 1 + 12 = 13, then zeros up to
    // 32 bytes.
    dbf += String{2, 0, 0, 0} + String{65, 0} + String{13, 0} + String(20, '\0');
    String column("AREA");
    column.resize(11, '\0');
    // The description of the one column has 11 + 1 + 4 + 1 + 1 + 14 = 32 bytes; the width is 12
    // and the decimals are declared as 3.
    dbf += column + 'N' + String(4, '\0') + static_cast<char>(12) + static_cast<char>(3) + String(14, '\0');
    // Each record is a space for "not deleted" and 12 characters of number. The first is written
    // with an exponent and has more decimals than the 3 declared; the second keeps to them.
    dbf += String("\r") + " 1.111049E-01" + "        2.500" + "\x1a";
    ReplaceFile("areas.dbf", dbf);
}

TEST_F(Copying, RealsKeepTheirDecimalsInANewDbfWhoseSourceDeclaredFewer) {
    WriteTableOfMoreDecimalsThanDeclared();
    // Checks the fixture first: 1.111049E-01 is read as 0.111105. A copy that took the declared 3
    // decimals for its new column would give 0.111 instead, which the loop below would show for
    // the .dbf.
    ASSERT_EQ(ReadGrid("areas.dbf", "AREA"), (Grid{{0.111105}, {2.5}}));
    for (const char* output : {"copy.dbf", "copy.gpkg/t", "copy.csv"}) {
        SCOPED_TRACE(output);
        Run("CopyRows", {"areas.dbf", output});
        EXPECT_EQ(ReadGrid(output, "AREA"), (Grid{{0.111105}, {2.5}}));
    }
}

TEST_F(Copying, APrjFileKeepsTheShiftToWgs84ThatItsSystemCarries) {
    // As another program's .gpkg keeps a system of an unnamed datum on GRS 1980 that takes WGS 84's place: the .prj
    // is written in GDAL's dialect, which keeps the shift, where the dialect of .prj files has no words for it.
    const char* shifted = "+proj=longlat +ellps=GRS80 +towgs84=0,0,0,0,0,0,0 +no_defs";
    // The first system needs the dialect that keeps the shift; the other two lose nothing in the
    // usual one. The test below compares pointers, which works as the table has the very pointer
    // shifted in it.
    const std::pair<const char*, const char*> systems[] = {{"s", shifted}, {"w", "EPSG:4326"}, {"u", "EPSG:32633"}};
    for (const auto& [name, system] : systems)
        MakeFeatures(Format("in.gpkg/{}", name), "", {{"POINT (1 1)"}}, system);
    const auto prj = [&](StringView shapefile) {
        std::ifstream file(std::filesystem::path(String(shapefile)).replace_extension(".prj"));
        return String(std::istreambuf_iterator<char>(file), {});
    };
    for (const auto& [name, system] : systems) {
        const String output = Format("{}.shp", name);
        const ToolResult result = Run("CopyFeatures", {Format("in.gpkg/{}", name), output});
        EXPECT_FALSE(result.Warned(88030)) << result.Log();
        // Both checks are comparisons of two truths: the shift is to be there for the first system
        // and missing for the others, and AUTHORITY, which the usual dialect of .prj files does
        // not write, the other way round.
        EXPECT_EQ(prj(output).find("TOWGS84[0,0,0,0,0,0,0]") != String::npos, system == shifted) << prj(output);
        // The dialect of .prj files where it keeps all.
        EXPECT_EQ(prj(output).find("AUTHORITY") == String::npos, system != shifted) << prj(output);
    }
    // Giving u.shp another system has to choose the dialect by the same rule as writing a new
    // file, and to replace the .prj that the loop has left.
    EXPECT_FALSE(Run("DefineProjection", {"u.shp", shifted}).Warned(88030));
    EXPECT_THAT(prj("u.shp"), testing::HasSubstr("TOWGS84[0,0,0,0,0,0,0]"));
}

TEST_F(Copying, TheLastSecondOfTheLastYearIsKeptInAGdbThatKeepsWholeSeconds) {
    // 23:59:59.999 on the last day would be rounded into the year 10000 and is held at 23:59:59;
    // 23:59:58.6 is rounded up to 23:59:59 as usual. The third row is a plain time that must not
    // change.
    MakeTable("in.gpkg/t", "d DATE", {{"9999-12-31 23:59:59.999"}, {"9999-12-31 23:59:58.6"}, {"2008-08-28 05:00:00"}});
    MakeTable("whole.gpkg/t", "d DATE", {{"9999-12-31 23:59:59"}, {"9999-12-31 23:59:59"}, {"2008-08-28 05:00:00"}});
    Run("CopyRows", {"in.gpkg/t", "out.gdb/t"});
    EXPECT_EQ(ReadGrid("out.gdb/t", "d"), ReadGrid("whole.gpkg/t", "d"));
    // An edit too.
    Run("CalculateField", {"out.gdb/t", "d", "'9999-12-31 23:59:59.9'", "PYTHON"});
    // The calculation gives all three rows one value, so the expected grid is the first row of the
    // whole seconds three times over.
    EXPECT_EQ(ReadGrid("out.gdb/t", "d"), Grid(3, ReadGrid("whole.gpkg/t", "d")[0]));
}

TEST_F(Copying, NewIdAndShapeFieldsAreNamedByTheToolOrTheTemplate) {
    // The source has fields named as the id fields of tables usually are, with 70 and 80 in them,
    // so a new id field has to find a name beside them and their values show where each went.
    MakeFeatures("export.shp", "OBJECTID LONG, OID LONG", {{"POINT (1 2)", 70, 80}});
    environment.overwriteOutputs = true;
    for (const String place : {"in_memory", "city.gpkg", "city.gdb"}) {
        const auto namesIn = [&](StringView name) {
            return Join(OpenTable(Format("{}/{}", place, name))->GetFields().Names(), ",");
        };
        Run("FeatureClassToFeatureClass", {"export.shp", place, "converted"});
        Run("FeatureClassToFeatureClass", {"export.shp", place, "converted"});  // replaces the place's only table
        // A .gdb does not let a plain field have the name OBJECTID here, so that one is numbered;
        // the other two places keep it.
        const String kept = place == "city.gdb" ? "OBJECTID_1" : "OBJECTID";
        // The new id is named OID, so the source's field of that name moves to OID_1. The values
        // tell them apart: 1 is the new id, 80 came from OID and 70 from OBJECTID.
        EXPECT_EQ(ReadGrid(place + "/converted", "OID, OID_1, " + kept), (Grid{{1, 80, 70}})) << place;
        Run("Copy", {place + "/converted", place + "/copied"});
        // A copy in the same place takes the names over as they are and does not number them a
        // second time.
        EXPECT_EQ(namesIn("copied"), "OID,Shape," + kept + ",OID_1");
        // With a template the id is named as in the template, and for a shapefile that is FID. OID
        // is then free and stays a plain field, which is why its type can be altered below.
        Run("CreateFeatureClass", {place, "similar", "#", "export.shp"});
        Run("AlterField", {place + "/similar", "OID", "--field_type=TEXT"});
        EXPECT_EQ(namesIn("similar"), "FID,Shape," + kept + ",OID");
        Run("CreateTable", {place, "plain"});
        // Without a template the tool gives the id its own spelling.
        EXPECT_EQ(namesIn("plain"), "ObjectID");
    }
}

TEST_F(Copying, AppendTestsEveryInputBeforeItWrites) {
    MakeFeatures("target.shp", "name TEXT 4, x SHORT, y LONG", {{"POINT (0 0)", "old", 0, 0}});
    MakeFeatures("in_memory/lines", "name TEXT 4, x SHORT, y LONG", {{"LINESTRING (0 0, 1 1)"}});
    MakeTable("in_memory/t", "id LONG", {});
    // In two of the cases the first input fits the target and the second does not. The rows of the
    // first must not be written before the second is looked at, which the grid at the end shows:
    // it has the old row and the two of the run that succeeded.
    const std::pair<const char*, int> refusals[] = {{"in_memory/a;in_memory/b", 465},
                                                    {"in_memory/b", 466},
                                                    {"in_memory/lines", 469},
                                                    {"in_memory/a;in_memory/lines", 468},
                                                    {"in_memory/t", 338}};
    for (const auto& [inputs, id] : refusals)
        EXPECT_EQ(Try("Append", {inputs, "target.shp"}).ErrorId(), id) << inputs;

    EXPECT_TRUE(Run("Append", {"in_memory/a", "target.shp"}).Warned(388));
    // The target has no z, so POINT Z (1 2 3) arrives as POINT (1 2).
    EXPECT_EQ(ReadGrid("target.shp", "@wkt, x"), (Grid{{"POINT (0 0)", 0}, {"POINT (1 2)", 1}, {"POINT (4 5)", 2}}));
}

TEST_F(Copying, ANumberTooWideForItsColumnWidensADbfAndIsRefusedElsewhereNeverNulled) {
    // 853000 is more than the 32767 that a SHORT holds, so each target has to widen its column or
    // refuse the row.
    MakeFeatures("in_memory/big", "x LONG", {{"POINT (1 2)", 853000}});
    MakeFeatures("target.shp", "x SHORT", {{"POINT (0 0)", 7}});
    Run("Append", {"in_memory/big", "target.shp", "NO_TEST"});
    // A .dbf stores numbers as text of a set width, so its column can be made wider, and the row
    // that was there is kept.
    EXPECT_EQ(ReadGrid("target.shp", "x"), (Grid{{7}, {853000}}));
    MakeFeatures("in_memory/target", "x SHORT", {{"POINT (0 0)", 7}});
    // The same input into the same type of field in memory is refused, with the row and the value
    // named, and the target has its one row afterwards.
    const ToolResult refused = Try("Append", {"in_memory/big", "in_memory/target", "NO_TEST"});
    EXPECT_THAT(refused.Log(), testing::HasSubstr("the input's row 1 gives it: the value \"853000\" does not fit"))
        << refused.Log();
    EXPECT_EQ(ReadGrid("in_memory/target", "x"), (Grid{{7}}));
}

TEST_F(Copying, AGdbRefusesAVertexOffItsGridNamingTheRowAndSaysThatAPartWithinAPartBecomesAHole) {
    Run("CreateFileGDB", {".", "o.gdb"});
    // A .gdb stores vertices as whole steps on a grid, and these two lie far beyond its last step.
    // The message has to name the row that the user can look for.
    for (const char* point : {"POINT (-1.7976931348623157e308 0)", "POINT (1e300 1)"}) {
        MakeFeatures("in_memory/far", "", {{point}});
        const ToolResult refused = Try("CopyFeatures", {"in_memory/far", sandbox / "o.gdb/far"});
        EXPECT_THAT(refused.Log(), testing::HasSubstr("The row 1 of")) << point;
        EXPECT_THAT(refused.Log(), testing::Not(testing::HasSubstr("Cannot encode"))) << point;
    }
    // A square from 2 to 4 inside one from 0 to 10, given as two parts. Rings in a .gdb are told
    // apart by what lies in what, so the inner one is read as a hole there; the .shp below gives
    // no such warning.
    MakeFeatures("in_memory/island", "", {{"MULTIPOLYGON (((0 0,0 10,10 10,10 0,0 0)),((2 2,2 4,4 4,4 2,2 2)))"}});
    const ToolResult copied = Run("CopyFeatures", {"in_memory/island", sandbox / "o.gdb/island"});
    EXPECT_TRUE(copied.Warned(88030));
    EXPECT_THAT(copied.Log(), testing::HasSubstr("the parts of 1 feature that lie within other parts"));
    EXPECT_FALSE(Run("CopyFeatures", {"in_memory/island", sandbox / "kept.shp"}).Warned(88030));
}

TEST_F(Copying, AnOutputNameThatItsGeodatabaseDoesNotTakeIsRefusedAsAUsageNamingTheParameter) {
    MakeFeatures("in.gpkg/a", "", {{"POINT (0 0)"}});
    // The name has a hyphen and a space. The advice gives a name that would be taken, and the
    // check comes before the file is made, so o.gpkg must not be there at the end.
    const ToolResult refused = Try("CopyFeatures", {"in.gpkg/a", "o.gpkg/a-b c"});
    EXPECT_EQ(refused.ErrorId(), 210);
    EXPECT_THAT(refused.ErrorText(), testing::HasSubstr("The name \"a-b c\" is not valid here. Use one such as "
                                                        "\"a_b_c\"."));
    const auto error = std::ranges::find(refused.messages, MessageType::Error, &GPMessage::type);
    // The search may end without a find, so this has to stop the test before the error is looked
    // into.
    ASSERT_NE(error, refused.messages.end());
    // The message is tied to the parameter that the user has to change, not just to the run.
    EXPECT_EQ(error->parameter, "out_feature_class");
    EXPECT_FALSE(std::filesystem::exists("o.gpkg"));
}

TEST_F(Copying, AppendWithoutTestFeedsEachInputThroughItsOwnEntries) {
    // name is matched by name in both inputs, while total is taken from the x of each, through an
    // entry that names that input. For the rows of a this gives 1 and 2, for that of b 0.5.
    const StringArray options{"in_memory/a;in_memory/b", "in_memory/target", "NO_TEST",
                              "name; total # # SUM # in_memory/a x; total # # # # in_memory/b x"};
    // A text longer than its field is refused, not left out: the target stays as it was.
    MakeFeatures("in_memory/target", "name TEXT 4, total DOUBLE", {{"POINT (0 0)", "old", 0}});
    const ToolResult refused = Try("Append", options);
    EXPECT_THAT(refused.Log(), testing::HasSubstr("the text \"Bartholo\" is longer than 4 characters"))
        << refused.Log();
    // The rows of a come first and would fit, but the text of b does not, so none may stay. The
    // fixture is then made again with 9 characters, in which "Bartholo" fits.
    EXPECT_EQ(OpenTable("in_memory/target")->Count(), 1);

    MakeFeatures("in_memory/target", "name TEXT 9, total DOUBLE", {{"POINT (0 0)", "old", 0}});
    const ToolResult appended = Run("Append", options);
    EXPECT_TRUE(appended.Warned(388));
    EXPECT_EQ(ReadGrid("in_memory/target", "name, total"),
              (Grid{{"old", 0}, {"Åsa", 1}, {null, 2}, {"Bartholo", 0.5}}));

    // The target is its own input: 4 rows become 8. The reading has to end with the rows that were
    // there at the start, or it would go on to read what it writes.
    Run("Append", {"in_memory/target", "in_memory/target"});
    EXPECT_EQ(OpenTable("in_memory/target")->Count(), 8);
}

TEST_F(Copying, ADateColumnOfAGpkgThatAnotherProgramMadeIsSaidToLoseTheTimesWrittenIntoIt) {
    MakeFeatures("flow.gpkg/flowlines", "FDATE DATE",
                 {{"POINT (1 1)", "2008-08-28 05:00:00"}, {"POINT (2 2)", "2008-08-29 00:00:00"}});
    MakeFeatures("days.gpkg/seed", "", {{"POINT (0 0)"}});
    {
        // As GDAL writes a field of days.
        gpkg::Database database("days.gpkg", "days.gpkg");
        database.Execute("CREATE TABLE days (fid INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, FDATE DATE)");
        database.Execute(
            "INSERT INTO gpkg_contents (table_name, data_type, identifier) VALUES ('days', 'attributes', 'days')");
    }
    // The number of rows is the part that varies: it has to be that of the rows written with a
    // time, not of all rows.
    const auto lost = [](int rows) {
        return testing::HasSubstr(Format("The field FDATE of days.gpkg/days holds dates without a time of day, so {} "
                                         "row(s) lose their time there and keep the day of their moment in UTC",
                                         rows));
    };
    // The target is a table without shapes, so the features are first made into rows.
    Run("CopyRows", {"flow.gpkg/flowlines", "flow.gpkg/rows"});
    // Of the two rows appended one has 05:00:00 and the other midnight, so 1 loses its time. The
    // calculation then sets both rows, so 2 do.
    EXPECT_THAT(Run("Append", {"flow.gpkg/rows", "days.gpkg/days", "NO_TEST"}).Log(), lost(1));
    EXPECT_THAT(Run("CalculateField", {"days.gpkg/days", "FDATE", "'2020-01-02 03:04:00'", "PYTHON"}).Log(), lost(2));
    // Days written into it lose nothing, nor do times written into a column that holds them.
    EXPECT_THAT(Run("CalculateField", {"days.gpkg/days", "FDATE", "'2020-01-02'", "PYTHON"}).Log(),
                testing::Not(testing::HasSubstr("lose their time")));
    EXPECT_THAT(Run("CopyRows", {"flow.gpkg/flowlines", "copy.gpkg/rows"}).Log(),
                testing::Not(testing::HasSubstr("lose their time")));

    // A column of days in a database, as another program makes one.
    const TestDatabase database;
    // The same course as for the GeoPackage, with a database column of type date. The advice at
    // the end differs, as here another column type would keep the time.
    database.Sql("CREATE TABLE days (id integer GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, fdate date)");
    const String days = Format("db.brv/{}.days", database.User());
    const auto lostThere = [&](int rows) {
        return testing::AllOf(
            testing::HasSubstr(Format("The field fdate of {} holds dates without a time of day, so {} row(s) lose "
                                      "their time there and keep the day of their moment in UTC",
                                      days, rows)),
            testing::HasSubstr("Write to a timestamp column to keep it."));
    };
    EXPECT_THAT(Run("Append", {"flow.gpkg/rows", days, "NO_TEST"}).Log(), lostThere(1));
    EXPECT_THAT(Run("CalculateField", {days, "fdate", "'2020-01-02 03:04:00'", "PYTHON"}).Log(), lostThere(2));
    EXPECT_THAT(Run("CalculateField", {days, "fdate", "'2020-01-02'", "PYTHON"}).Log(),
                testing::Not(testing::HasSubstr("lose their time")));
    // Read by SQL, past our own reader: both rows have the day that was written last.
    EXPECT_EQ(database.Sql("SELECT fdate FROM days ORDER BY id"), "2020-01-02\n2020-01-02");
}

TEST_F(Copying, WhatAGpkgThatAnotherProgramMadeRefusesIsToldInOurWords) {
    MakeFeatures("other.gpkg/towns", "name TEXT 20", {{"POINT (0 0)", "Ashe"}, {"POINT (1 1)", "Alleghany"}});
    MakeFeatures("in_memory/more", "name TEXT 20", {{"POINT (2 2)", "Wilkes"}, {"POINT (3 3)", "Ashe"}});
    {
        gpkg::Database database("other.gpkg", "other.gpkg");
        // Two things a file of our own would not have: an index that takes each name once, and a
        // view. The table under the view is removed again, so the view stays listed in the
        // contents but cannot be read.
        database.Execute("CREATE UNIQUE INDEX towns_name ON towns (name)");
        database.Execute("CREATE TABLE kept (fid INTEGER PRIMARY KEY, name TEXT)");
        database.Execute("CREATE VIEW named AS SELECT fid, name FROM kept");
        database.Execute(
            "INSERT INTO gpkg_contents (table_name, data_type, identifier) VALUES ('named', 'attributes', 'named')");
        database.Execute("DROP TABLE kept");
    }
    DamagedOnPurpose("other.gpkg");
    // Of the two rows "Wilkes" would be taken and "Ashe" repeats a name. The first has to be taken
    // back with the second, and the message must not use SQLite's word "constraint".
    const ToolResult repeated = Try("Append", {"in_memory/more", "other.gpkg/towns"});
    EXPECT_THAT(repeated.ErrorText(),
                testing::AllOf(testing::HasSubstr("a row repeats a value of the field name of the table towns, which "
                                                  "an index of the file takes once only."),
                               testing::Not(testing::HasSubstr("constraint"))));
    EXPECT_EQ(ReadGrid("other.gpkg/towns", "name"), (Grid{{"Ashe"}, {"Alleghany"}})) << "the target stays whole";
    EXPECT_THAT(Try("GetCount", {"other.gpkg/named"}).ErrorText(),
                testing::HasSubstr("the table kept is read, which the file does not hold: a view of the file may read "
                                   "a table that was removed"));
}

TEST_F(Copying, WhatSqliteFindsWrongWithAGpkgIsToldInOurWordsWithWhatToDo) {
    // Each file is changed by Python's sqlite3 as another program would leave it, then read or written by a tool.
    const struct {
        const char* change;
        StringArray call;
        const char* told;
        const char* sqliteSays;
    } cases[] = {
        {"c.execute('PRAGMA writable_schema = ON'); c.execute(\"UPDATE sqlite_master SET sql = 'CREATE INDEX "
         "notes_n ON notes (s)' WHERE name = 'notes_n'\")",
         {"CalculateField", "f.gpkg/notes", "s", "'x'", "PYTHON"},
         "an index of the file does not match its table, as where another program changed the table without its "
         "indexes. Rebuild the file's indexes, as sqlite3's REINDEX does",
         "malformed"},
        {"c.execute('PRAGMA writable_schema = ON'); c.execute(\"INSERT INTO sqlite_master VALUES ('table', 'spx', "
         "'spx', 0, 'CREATE VIRTUAL TABLE spx USING VirtualSpatialIndex()')\"); c.execute(\"INSERT INTO "
         "gpkg_contents (table_name, data_type, identifier) VALUES ('spx', 'attributes', 'spx')\")",
         {"GetCount", "f.gpkg/spx"},
         "a table of the file is made by the module VirtualSpatialIndex, which only the program that made the file "
         "provides",
         "no such module"},
        {"import os; os.mkdir('f.gpkg-journal')",
         {"CalculateField", "f.gpkg/notes", "s", "'x'", "PYTHON"},
         "f.gpkg-journal beside it is a folder, where SQLite keeps the journal of the changes under way as a file. "
         "Remove or rename that folder",
         "disk I/O error"},
        {"c.execute('PRAGMA journal_mode = WAL'); c.close(); import os; os.mkdir('f.gpkg-shm')",
         {"CalculateField", "f.gpkg/notes", "s", "'x'", "PYTHON"},
         "f.gpkg-shm beside it is a folder, where SQLite keeps what the readers of its log share as a file",
         "readonly database"},
    };
    for (const auto& [change, call, told, sqliteSays] : cases) {
        SCOPED_TRACE(told);
        // Some cases make a folder where SQLite expects a file, so each of these is removed with
        // all it holds; one that is not there is no error.
        for (const char* beside : {"f.gpkg", "f.gpkg-journal", "f.gpkg-wal", "f.gpkg-shm"})
            std::filesystem::remove_all(sandbox / beside);
        MakeTable("f.gpkg/notes", "n LONG, s TEXT 20", {{1, "a"}, {2, "b"}});
        ReplaceFile("change.py",
                    Format("import sqlite3\nc = sqlite3.connect('f.gpkg', isolation_level=None)\nc.execute('CREATE "
                           "INDEX notes_n ON notes (n)')\n{}\n",
                           change));
        ASSERT_EQ(std::system("python3 change.py"), 0);
        // The file was changed behind our back. Without this the tool could work with what was
        // known of it before the change, and not meet the damage.
        ForgetOpenWorkspaces();
        // The first text of a call is the tool, the rest are its values.
        const ToolResult refused = Try(call[0], StringArray(call.begin() + 1, call.end()));
        EXPECT_FALSE(refused.ok);
        EXPECT_THAT(refused.ErrorText(),
                    testing::AllOf(testing::HasSubstr(told), testing::Not(testing::HasSubstr(sqliteSays))));
    }
    // Once mended as the words say, the file is written.
    ReplaceFile("mend.py", "import os\nos.rmdir('f.gpkg-shm')\n");
    // Relies on the last case of the loop, whose folder f.gpkg-shm is still there. Removing it is
    // all that the message asks for, and the same edit then has to succeed.
    ASSERT_EQ(std::system("python3 mend.py"), 0);
    Run("CalculateField", {"f.gpkg/notes", "s", "'x'", "PYTHON"});
    EXPECT_EQ(ReadColumn("f.gpkg/notes", "s"), (Values{"x", "x"}));
}

TEST_F(Copying, AppendWarnsOfNullsThatATargetFieldCannotHold) {
    Run("CreateTable", {"city.gpkg", "counts"});
    // The field takes no nulls, while two of the three rows appended have one.
    Run("AddField", {"city.gpkg/counts", "total", "LONG", "--field_is_nullable=NON_NULLABLE"});
    MakeTable("in_memory/t", "total LONG", {{null}, {3}, {null}});
    const ToolResult appended = Run("Append", {"in_memory/t", "city.gpkg/counts"});
    // The rows are not refused: they get 0 in place of the null, and the warning counts them, so
    // that a 0 that was never measured is not taken for one that was.
    EXPECT_EQ(ReadGrid("city.gpkg/counts", "total"), (Grid{{0}, {3}, {0}}));
    EXPECT_THAT(appended.Log(), testing::HasSubstr("2 row(s) have no value for the field total"));
}

TEST_F(Copying, RowsCopiedAsTheyAreStoredMatchRowsCopiedOneByOne) {
    // Each change is made by Python's sqlite3 to a table of every kind of value, as another program would leave it;
    // a layer with a where clause reads the rows one by one, the table itself copies them as stored where it can.
    const struct {
        const char* change;
        const char* told;
    } cases[] = {
        {"", ""},
        {"c.execute(\"UPDATE t SET name = 'longer than eight' WHERE n = 3\")", "is longer than 8 characters"},
        {"c.execute(\"UPDATE t SET day = '2020-01-02 03:04:05' WHERE n = 3\")", ""},
        {"c.execute(\"UPDATE t SET day = '2020-01-02T03:04:05.123456Z' WHERE n = 3\")", ""},
        {"c.execute(\"UPDATE t SET n = 2.5 WHERE n = 3\")", ""},
        {"c.execute(\"UPDATE t SET s = 70000 WHERE n = 3\")", "does not fit the type SHORT"},
        {"c.execute(\"UPDATE t SET b = 'text' WHERE n = 3\")", ""},
        {"c.execute(\"UPDATE t SET name = x'41' WHERE n = 3\")", ""},
        {"c.execute(\"UPDATE t SET r = 'many' WHERE n = 3\")", ""},
        {"c.execute(\"UPDATE t SET day = 20200102 WHERE n = 3\")", ""},
    };
    // In each round the unchanged table is made again and then changed, so that a value which does
    // not fit its declared type is met by both ways of copying.
    for (const auto& [change, told] : cases) {
        SCOPED_TRACE(change);
        // Called before the files are removed, so that nothing goes on working with a file that is
        // gone, and again after the script has changed the file from outside.
        ForgetOpenWorkspaces();
        for (const char* file : {"in.gpkg", "out.gpkg"})
            std::filesystem::remove_all(sandbox / file);
        MakeTable("in.gpkg/t", "name TEXT 8, n LONG, s SHORT, r DOUBLE, day DATE, b BLOB",
                  {{"Åsa", 1, 2, 0.5, "2020-01-02 03:04:05.678", null},
                   {null, 2, null, null, null, null},
                   {"", 3, -32768, -1e300, "1999-12-31", null},
                   {"zz", 4, 32767, 7.0, "2000-02-29 23:59:59", null}});
        // Applies to each case ahead of its own change: two values of bytes, which the fixture
        // leaves null, and the removal of the row n = 2, which leaves a gap in the ids that the
        // copies have to close.
        ReplaceFile("change.py", Format("import sqlite3\nc = sqlite3.connect('in.gpkg', isolation_level=None)\n"
                                        "c.execute(\"UPDATE t SET b = x'00ff10' WHERE n = 1\")\n"
                                        "c.execute(\"UPDATE t SET b = x'' WHERE n = 4\")\n"
                                        "c.execute('DELETE FROM t WHERE n = 2')\n{}\n",
                                        change));
        ASSERT_EQ(std::system("python3 change.py"), 0);
        ForgetOpenWorkspaces();
        // The clause holds for each row that is left, also where a case sets n to 2.5, so the
        // layer has the same rows as the table and differs only in how they are read.
        MakeLayer("each", "in.gpkg/t", "n > 0");
        // The ids 3 and 4 are the rows with n = 3 and n = 4, which n > 2 also finds, and still
        // does when the first of them becomes 2.5. So both layers have the same two rows.
        MakeLayer("chosen", "in.gpkg/t").selection = IdSet({3, 4});
        MakeLayer("chosenEach", "in.gpkg/t", "n > 2");
        // Where both copies are refused alike there is no output to compare, and the next case
        // follows.
        if (!CopiedAlike("in.gpkg/t", "each", told))
            continue;
        EXPECT_EQ(FieldNames("out.gpkg/stored"), FieldNames("out.gpkg/each"));
        const char* columns = "@oid, name, n, s, r, day, b";
        EXPECT_EQ(ReadGrid("out.gpkg/stored", columns), ReadGrid("out.gpkg/each", columns));
        if (*change == '\0') {
            // The source has the ids 1, 3 and 4 after the removal; the copy numbers its rows 1, 2
            // and 3.
            EXPECT_EQ(ReadGrid("out.gpkg/stored", "@oid, n"), (Grid{{1, 1}, {2, 3}, {3, 4}}));
        }
        Run("CopyRows", {"chosen", "out.gpkg/chosen"});
        Run("CopyRows", {"chosenEach", "out.gpkg/chosenEach"});
        EXPECT_EQ(ReadGrid("out.gpkg/chosen", columns), ReadGrid("out.gpkg/chosenEach", columns));
        EXPECT_EQ(ReadGrid("out.gpkg/chosen", "@oid").size(), 2U);
        // As stored, to the byte, with the same columns and entries in the contents.
        EXPECT_EQ(StoredTable("out.gpkg", "stored"), StoredTable("out.gpkg", "each"));
        EXPECT_EQ(StoredTable("out.gpkg", "chosen"), StoredTable("out.gpkg", "chosenEach"));
    }
}

TEST_F(Copying, RowsOfAJoinCopiedAsTheyAreStoredMatchRowsCopiedOneByOne) {
    // Joined to a table of another file by a whole number and to one of the same file by a text that matches numbers,
    // keeping every row or those that match; a change of the destination, as another program would make it, may
    // leave a value that needs fitting. A layer with a where clause reads the rows one by one.
    const struct {
        const char* destination;
        const char* key;
        const char* destinationKey;
        const char* change;
        const char* told;
    } cases[] = {
        {"other.gpkg/j", "code", "code", "", ""},
        {"in.gpkg/k", "tag", "code", "", ""},
        {"other.gpkg/j", "code", "code", "UPDATE j SET day = '2020-01-02 03:04:05' WHERE code = 4", ""},
        {"other.gpkg/j", "code", "code", "UPDATE j SET r = 'many' WHERE code = 4", ""},
        {"in.gpkg/k", "tag", "code", "UPDATE k SET code = 2.5 WHERE code = 4", ""},
        {"other.gpkg/j", "code", "code", "UPDATE j SET label = 'longer than eight' WHERE label = 'one'",
         "is longer than 8 characters"},
    };
    // Each case runs with both kinds of join, and all files are made again for each, as the change
    // is made to the joined table itself.
    for (const auto& [destination, key, destinationKey, change, told] : cases) {
        for (const char* type : {"KEEP_ALL", "KEEP_COMMON"}) {
            SCOPED_TRACE(Format("{} {} {}", destination, change, type));
            ForgetOpenWorkspaces();
            for (const char* file : {"in.gpkg", "other.gpkg", "out.gpkg"})
                std::filesystem::remove_all(sandbox / file);
            // The keys have rows that match, rows that match nothing, and a null. Two rows have
            // the code 1, so a row of the other table has to be usable more than once; the tags
            // have "4" and "4.0", which are texts that look alike as numbers.
            MakeTable(
                "in.gpkg/t", "name TEXT 8, code LONG, tag TEXT 4",
                {{"a", 1, "4"}, {"b", 2, "9"}, {null, null, null}, {"d", 4, "x"}, {"e", 1, "4.0"}, {"f", 99, "x"}});
            // The code 1 is there twice, and the expected grid below has "one" and not "again":
            // the first match counts and rows are not multiplied. The row with a null key must not
            // be joined to the null key of the other table.
            MakeTable("other.gpkg/j", "code LONG, label TEXT 8, day DATE, r DOUBLE",
                      {{4, "four", "2020-01-02 03:04:05.678", 0.25},
                       {1, "one", "1999-12-31", null},
                       {1, "again", null, 2.0},
                       {7, "seven", null, -1e300},
                       {null, "none", null, 1.0}});
            MakeTable("in.gpkg/k", "code LONG, word TEXT 6", {{9, "nine"}, {4, "four"}, {null, "none"}});
            if (*change != '\0') {
                // The change is for the file that has the joined table, which is in.gpkg itself in
                // one of the arrangements.
                const String path = StringView(destination).starts_with("in.") ? "in.gpkg" : "other.gpkg";
                ReplaceFile("change.py", Format("import sqlite3\nc = sqlite3.connect('{}', isolation_level=None)\n"
                                                "c.execute(\"{}\")\n",
                                                path, change));
                ASSERT_EQ(std::system("python3 change.py"), 0);
                ForgetOpenWorkspaces();
            }
            MakeLayer("stored", "in.gpkg/t");
            // Holds for every row. The second half is needed for the row whose name is null, as a
            // comparison with null is not true and would leave it out.
            MakeLayer("each", "in.gpkg/t", "name <> 'none' OR name IS NULL");
            // The ids 2, 4 and 5 have the codes 2, 4 and 1; the clause of the next layer finds the
            // first two by their codes and the last by its name "e".
            MakeLayer("chosen", "in.gpkg/t").selection = IdSet({2, 4, 5});
            MakeLayer("chosenEach", "in.gpkg/t", "(code > 1 AND code < 99) OR name = 'e'");
            for (const char* layer : {"stored", "each", "chosen", "chosenEach"})
                Run("AddJoin", {layer, key, destination, destinationKey, type});
            if (!CopiedAlike("stored", "each", told))
                continue;
            Run("CopyRows", {"chosen", "out.gpkg/chosen"});
            Run("CopyRows", {"chosenEach", "out.gpkg/chosenEach"});
            EXPECT_EQ(FieldNames("out.gpkg/stored"), FieldNames("out.gpkg/each"));
            if (*change == '\0' && StringView(destination) == "other.gpkg/j") {
                // Of the six rows those with the codes 1, 4 and 1 find a partner, so KEEP_COMMON
                // leaves 3. Of the three chosen, the one with the code 2 finds none, which leaves
                // 2.
                EXPECT_EQ(ReadGrid("out.gpkg/stored", "@oid").size(), StringView(type) == "KEEP_ALL" ? 6U : 3U);
                EXPECT_EQ(ReadGrid("out.gpkg/chosen", "@oid").size(), StringView(type) == "KEEP_ALL" ? 3U : 2U);
                // Each field is named by its table and its own name, also the id of the joined
                // table, which is a plain field in the copy.
                EXPECT_EQ(FieldNames("out.gpkg/stored"), "t_name,t_code,t_tag,j_OBJECTID,j_code,j_label,j_day,j_r");
                EXPECT_EQ(ReadGrid("out.gpkg/stored", "t_name, j_label, j_r"),
                          StringView(type) == "KEEP_ALL"
                              ? (Grid{{"a", "one", null},
                                      {"b", null, null},
                                      {null, null, null},
                                      {"d", "four", 0.25},
                                      {"e", "one", null},
                                      {"f", null, null}})
                              : (Grid{{"a", "one", null}, {"d", "four", 0.25}, {"e", "one", null}}));
            }
            EXPECT_EQ(StoredTable("out.gpkg", "stored"), StoredTable("out.gpkg", "each"));
            EXPECT_EQ(StoredTable("out.gpkg", "chosen"), StoredTable("out.gpkg", "chosenEach"));
        }
    }
}

TEST_F(Copying, FeaturesCopiedAsTheyAreStoredMatchFeaturesCopiedOneByOne) {
    // Each change is made by Python's sqlite3 as another program would leave the file. A layer with a where clause
    // reads the rows one by one; the classes themselves are copied, and sorted, in one step where they can be,
    // which the page size tells: the one-step copy takes the source's.
    const char* const reshape =
        "import sqlite3, struct\nc = sqlite3.connect('in.gpkg', isolation_level=None)\n"
        "def put(t, k, flags, envelope, wkb):\n"
        "    col = c.execute('SELECT column_name FROM gpkg_geometry_columns WHERE table_name = ?', "
        "(t,)).fetchone()[0]\n"
        "    old = c.execute(f'SELECT \"{col}\" FROM {t} WHERE k = ?', (k,)).fetchone()[0]\n"
        "    blob = old[:3] + bytes([flags]) + old[4:8] + struct.pack('<4d', *envelope) + wkb\n"
        "    # What the triggers of the spatial index call, as the program that changed it would provide.\n"
        "    c.create_function('ST_IsEmpty', 1, lambda b: 0)\n"
        "    for at, name in enumerate(('ST_MinX', 'ST_MaxX', 'ST_MinY', 'ST_MaxY')):\n"
        "        c.create_function(name, 1, lambda b, at=at: envelope[at])\n"
        "    c.execute(f'UPDATE {t} SET \"{col}\" = ? WHERE k = ?', (blob, k))\n";
    // The script gives in.gpkg pages of 65536 bytes, while a file of our own making has 8192. A
    // stored.gpkg with 65536 was thus made by the one-step copy. An arc in the lines rules that
    // out for the first call, which makes the file, so there it has 8192.
    const struct {
        const char* change;
        const char* told;
        int storedPage;
    } cases[] = {
        {"", "", 65536},
        // A point with an envelope in its header, which this system does not write.
        {"put('p', 3, 3, (1, 1, 2, 2), struct.pack('<BI2d', 1, 1, 1, 2))", "", 65536},
        // A polygon among points.
        {"put('p', 2, 3, (0, 1, 0, 1), struct.pack('<BIII8d', 1, 3, 1, 4, 0, 0, 1, 0, 1, 1, 0, 0))",
         "is a Polygon among Point shapes", 65536},
        // An arc among lines, which makes the column one of curves.
        {"put('l', 1, 3, (0, 2, 0, 1), struct.pack('<BII9d', 1, 1008, 3, 0, 0, 1, 1, 1, 2, 2, 0, 3))", "", 8192},
    };
    for (const auto& [change, told, storedPage] : cases) {
        SCOPED_TRACE(change);
        ForgetOpenWorkspaces();
        for (const char* file : {"in.gpkg", "stored.gpkg", "each.gpkg"})
            std::filesystem::remove_all(sandbox / file);
        // Each class has a row without a shape, and the key k does not follow the order of the
        // rows, so a copy that sorted by it or dropped the null would differ.
        MakeFeatures("in.gpkg/l", "k LONG, name TEXT 8",
                     {{"LINESTRING Z (0 0 1, 3 4 2)", 2, "x"},
                      {"LINESTRING Z (10 10 0, 11 12 5, 9 9 9)", 1, "y"},
                      {"NULL", 3, null}});
        MakeFeatures(
            "in.gpkg/p", "k LONG, name TEXT 8",
            {{"POINT (1 2)", 3, "c"}, {"NULL", 1, "a"}, {"POINT (5 -1)", 2, "b"}, {"POINT (-4 7.5)", 4, null}});
        // SQLite gives a file that already has tables a new page size only when it is rebuilt,
        // hence the VACUUM after the setting.
        ReplaceFile("change.py",
                    Format("{}{}\nc.execute('PRAGMA page_size = 65536')\nc.execute('VACUUM')\n", reshape, change));
        ASSERT_EQ(std::system("python3 change.py"), 0);
        DamagedOnPurpose("in.gpkg");
        ForgetOpenWorkspaces();
        // k is above 0 in all rows, so these layers leave nothing out and serve to have the rows
        // read one by one.
        MakeLayer("lEach", "in.gpkg/l", "k > 0");
        MakeLayer("pEach", "in.gpkg/p", "k > 0");
        // The lines go first and so make stored.gpkg, whose page size is fixed from then on. A
        // later call that goes row by row, or fails as with the polygon among points, does not
        // change it.
        const std::tuple<const char*, const char*, StringArray> calls[] = {
            {"CopyFeatures", "l", {}}, {"CopyFeatures", "p", {}}, {"Sort", "ps", {"name DESCENDING"}}};
        for (const auto& [tool, table, more] : calls) {
            // The output ps is made from the class p, so the first letter tells the input.
            const String input = table[0] == 'l' ? "l" : "p";
            StringArray stored{"in.gpkg/" + input, Format("stored.gpkg/{}", table)};
            StringArray each{input + "Each", Format("each.gpkg/{}", table)};
            stored.insert(stored.end(), more.begin(), more.end());
            each.insert(each.end(), more.begin(), more.end());
            const ToolResult storedRun = Try(tool, stored), eachRun = Try(tool, each);
            EXPECT_EQ(storedRun.ok, eachRun.ok) << tool;
            // An error names its input, which is the class in one run and the layer in the other;
            // with the one put for the other the texts have to be the same.
            EXPECT_EQ(ReplaceAll(storedRun.ErrorText(), stored[0], each[0]), eachRun.ErrorText());
            if (!storedRun.ok) {
                EXPECT_THAT(storedRun.ErrorText(), testing::HasSubstr(told));
                continue;
            }
            EXPECT_EQ(StoredTable("stored.gpkg", table), StoredTable("each.gpkg", table)) << tool << " " << table;
        }
        ReplaceFile("pages.py", "import sqlite3\nfor f in ('stored.gpkg', 'each.gpkg'):\n"
                                "    print(sqlite3.connect(f).execute('PRAGMA page_size').fetchone()[0])\n");
        ASSERT_EQ(std::system("python3 pages.py > pages.txt"), 0);
        // Each file is asked for its page size on a line of its own. The second is 8192 in every
        // case, as the layers are read row by row throughout.
        EXPECT_EQ(ReadFile("pages.txt"), Format("{}\n8192\n", storedPage));
    }
    // Reads what the last round left, whose change was to the lines alone, so the points are as
    // they were made. Sorted downwards by name they come as c, b, a, and the row without a name is
    // last; the missing shape goes along with its row.
    EXPECT_EQ(ReadGrid("stored.gpkg/ps", "name, @wkt"),
              (Grid{{"c", "POINT (1 2)"}, {"b", "POINT (5 -1)"}, {"a", "NULL"}, {null, "POINT (-4 7.5)"}}));
}

}  // namespace
}  // namespace kessaline
