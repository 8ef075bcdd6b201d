/*
 * Writes small files by hand, through GDAL or straight into PostGIS, as other programs would leave
 * them, and runs the tools on them. Where a file can be read, the test copies it into a GeoPackage
 * and compares the rows and shapes that arrive there. Where it cannot, the test looks for the
 * words of the refusal, and several tests go on to use the advice in that text as input for a
 * second run. The tests share no data beyond what the fixture gives, and the order of steps inside
 * one often matters, since files are replaced or damaged between runs.
 */
#include <cstring>

#include "host/data/catalog.h"
#include "host/data/files/zip_archive.h"
#include "platform/directories.h"
#include "support/gdal_peer.h"
#include "support/postgres.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

/// Files that other programs write, read through every tool that copies them.
class ForeignFiles : public ToolTest {};

// A KML LinearRing outside a polygon is a closed line and no area: b keeps its four points, the
// last equal to the first, and in c the ring becomes one part of a multipart line beside the
// other.
TEST_F(ForeignFiles, ARingThatStandsAloneIsReadAsTheLineThatItIs) {
    ReplaceFile("rings.kml", R"(<?xml version="1.0" encoding="utf-8" ?>
<kml xmlns="http://www.opengis.net/kml/2.2"><Document><Folder><name>rings</name>
<Placemark><name>a</name><LineString><coordinates>5,5 6,6</coordinates></LineString></Placemark>
<Placemark><name>b</name><LinearRing><coordinates>0,0 0,1 1,1 0,0</coordinates></LinearRing></Placemark>
<Placemark><name>c</name><MultiGeometry><LinearRing><coordinates>0,0 0,2 2,2 0,0</coordinates></LinearRing>
<LineString><coordinates>7,7 8,8</coordinates></LineString></MultiGeometry></Placemark>
</Folder></Document></kml>
)");
    Run("CopyFeatures", {"rings.kml", "out.gpkg/rings"});
    EXPECT_EQ(ReadGrid("out.gpkg/rings", "Name, @wkt"),
              (Grid{{"a", "LINESTRING (5 5, 6 6)"},
                    {"b", "LINESTRING (0 0, 0 1, 1 1, 0 0)"},
                    {"c", "MULTILINESTRING ((0 0, 0 2, 2 2, 0 0), (7 7, 8 8))"}}));
}

TEST_F(ForeignFiles, AGreatCollectionShowsHowItsFirstPassGoesAndHearsACancelThere) {
    // Some 12 MB, in more pieces than the pass through it reads at a time.
    String text = R"({"type": "FeatureCollection", "features": [)";
    // The text is left without its closing brackets, so that the two files written from it below
    // can end differently.
    for (int i = 0; i < 120'000; ++i)
        text += Format(R"({}{{"type": "Feature", "properties": {{"n": {}}}, "geometry": {{"type": "Point", )"
                       R"("coordinates": [{}.5, 7.25]}}}})",
                       i ? ",\n" : "", i, i % 1000);
    ReplaceFile("many.geojson", text + "]}\n");

    // Each shows the file going by, in bytes, and then its features.
    ProgressLog watched;
    EXPECT_EQ(Try("GetCount", {"many.geojson"}, &watched).status, S_OK);
    ASSERT_GE(watched.shown.size(), 2u);
    // The first total shown is the size of the file: the text and the three bytes of its ending,
    // two brackets and a line break.
    EXPECT_EQ(watched.shown.front().second, std::ssize(text) + 3);
    EXPECT_TRUE(std::ranges::any_of(watched.shown, [](const auto& shown) { return shown.second == 120'000; }));

    // The added space gives the file another size than the one just counted, so that anything
    // remembered of that one does not fit it.
    ReplaceFile("many.geojson", text + "]}\n ");
    ProgressLog impatient;
    // Stopping at the first report lands in the pass over the bytes, which the run above showed to
    // report before the features do. A single report and no output table show that the cancel was
    // heard at once.
    impatient.stopAt = 1;
    EXPECT_EQ(Try("CopyFeatures", {"many.geojson", "out.gpkg/many"}, &impatient).status, E_ABORT);
    EXPECT_EQ(impatient.shown.size(), 1u);
    EXPECT_FALSE(DatasetExists("out.gpkg/many"));
}

// Feature 8 holds two points and a line, so it gives a row to both tables, with its attribute n
// repeated. Its two points stay together as one multipoint, which is why the table of points is
// named gc_Multipoint.
TEST_F(ForeignFiles, ACollectionOfMixedKindsGivesItsPartsToTheTableOfEachKind) {
    ReplaceFile("gc.geojson", R"({"type": "FeatureCollection", "features": [
{"type": "Feature", "id": 7, "properties": {"n": "first"}, "geometry": {"type": "LineString", "coordinates": [[0, 0], [1, 1]]}},
{"type": "Feature", "id": 8, "properties": {"n": "second"}, "geometry": {"type": "GeometryCollection", "geometries": [
  {"type": "Point", "coordinates": [3, 4]}, {"type": "LineString", "coordinates": [[5, 5], [6, 6]]},
  {"type": "Point", "coordinates": [7, 8]}]}}]})");
    // The file alone names no single table, so the refusal has to list the names that the two
    // copies below then use.
    const ToolResult whole = Try("CopyFeatures", {"gc.geojson", "out.gpkg/all"});
    EXPECT_THAT(whole.ErrorText(),
                testing::HasSubstr("Add the name of one of its tables: gc_Multipoint, gc_Polyline."));
    Run("CopyFeatures", {"gc.geojson/gc_Multipoint", "out.gpkg/points"});
    Run("CopyFeatures", {"gc.geojson/gc_Polyline", "out.gpkg/lines"});
    EXPECT_EQ(ReadGrid("out.gpkg/points", "n, @wkt"), (Grid{{"second", "MULTIPOINT ((3 4), (7 8))"}}));
    EXPECT_EQ(ReadGrid("out.gpkg/lines", "n, @wkt"),
              (Grid{{"first", "LINESTRING (0 0, 1 1)"}, {"second", "LINESTRING (5 5, 6 6)"}}));
}

TEST_F(ForeignFiles, AVirtualLayerIsSplitByTheShapesThatItHoldsNotByTheTypeThatItDeclares) {
    ReplaceFile("p.geojson", R"({"type": "FeatureCollection", "features": [
{"type": "Feature", "properties": {"k": 1}, "geometry": {"type": "Point", "coordinates": [1, 2, 3]}}]})");
    ReplaceFile("l.geojson", R"({"type": "FeatureCollection", "features": [
{"type": "Feature", "properties": {"k": 2}, "geometry": {"type": "LineString", "coordinates": [[10, 20], [11, 21]]}}]})");
    // The union declares the type of its first source, a point.
    ReplaceFile("union.vrt", R"(<OGRVRTDataSource><OGRVRTUnionLayer name="both">
<OGRVRTLayer name="p"><SrcDataSource relativeToVRT="1">p.geojson</SrcDataSource></OGRVRTLayer>
<OGRVRTLayer name="l"><SrcDataSource relativeToVRT="1">l.geojson</SrcDataSource></OGRVRTLayer>
</OGRVRTUnionLayer></OGRVRTDataSource>
)");
    // The layer name with the kind added picks the features of that kind from both sources. The
    // point keeps its z, and the line gets none, although the two come from one union.
    Run("CopyFeatures", {"union.vrt/both_Point", "out.gpkg/points"});
    Run("CopyFeatures", {"union.vrt/both_Polyline", "out.gpkg/lines"});
    EXPECT_EQ(ReadGrid("out.gpkg/points", "k, @wkt"), (Grid{{1, "POINT Z (1 2 3)"}}));
    EXPECT_EQ(ReadGrid("out.gpkg/lines", "k, @wkt"), (Grid{{2, "LINESTRING (10 20, 11 21)"}}));
}

TEST_F(ForeignFiles, AFeatureThatItsLayerCannotHoldIsNamedByItsNumberAndName) {
    // The schema beside the file says that it holds points.
    ReplaceFile("lie.gml", R"(<?xml version="1.0" encoding="utf-8"?>
<ogr:FeatureCollection xmlns:ogr="http://ogr.maptools.org/" xmlns:gml="http://www.opengis.net/gml">
<gml:featureMember><ogr:places><ogr:geometryProperty><gml:Point><gml:coordinates>1,2</gml:coordinates></gml:Point>
</ogr:geometryProperty><ogr:name>a</ogr:name></ogr:places></gml:featureMember>
<gml:featureMember><ogr:places><ogr:geometryProperty><gml:LineString><gml:coordinates>0,0 1,1</gml:coordinates>
</gml:LineString></ogr:geometryProperty><ogr:name>b</ogr:name></ogr:places></gml:featureMember>
</ogr:FeatureCollection>
)");
    // The .gfs is written after the .gml because GDAL ignores a schema file older than the data
    // that it describes. In the other order the declared type, 1 for points, could go unused and
    // the line would not be out of place.
    ReplaceFile("lie.gfs", R"(<GMLFeatureClassList><GMLFeatureClass><Name>places</Name><ElementPath>places</ElementPath>
<GeometryType>1</GeometryType><PropertyDefn><Name>name</Name><ElementPath>name</ElementPath><Type>String</Type>
</PropertyDefn></GMLFeatureClass></GMLFeatureClassList>
)");
    // The number in the message counts from 1, so the line, second in the file, is feature 2, and
    // "b" comes from its name field.
    EXPECT_THAT(Try("CopyFeatures", {"lie.gml", "out.gpkg/places"}).ErrorText(),
                testing::HasSubstr("Feature 2 (\"b\") of lie.gml cannot be read. A table of the shape type Point "
                                   "holds a Polyline."));
}

// The ending .xml tells nothing of the format, so the content decides: a GML collection gives a
// feature class, and an Atom feed gives rows without shapes.
TEST_F(ForeignFiles, AnXmlFileIsReadByWhatItHolds) {
    ReplaceFile("places.xml", R"(<?xml version="1.0" encoding="utf-8"?>
<ogr:FeatureCollection xmlns:ogr="http://ogr.maptools.org/" xmlns:gml="http://www.opengis.net/gml">
<gml:featureMember><ogr:places fid="places.0"><ogr:geometryProperty><gml:Point><gml:coordinates>1,2</gml:coordinates>
</gml:Point></ogr:geometryProperty><ogr:name>a</ogr:name></ogr:places></gml:featureMember>
</ogr:FeatureCollection>
)");
    // A feed of no shapes at all is a table.
    ReplaceFile("feed.xml", R"(<?xml version="1.0" encoding="utf-8"?>
<feed xmlns="http://www.w3.org/2005/Atom"><title>t</title>
<entry><title>first</title><id>tag:example.org,2003:1</id><updated>2005-07-31T12:29:29Z</updated></entry>
</feed>
)");
    Run("CopyFeatures", {"places.xml", "out.gpkg/places"});
    EXPECT_EQ(ReadGrid("out.gpkg/places", "name, @wkt"), (Grid{{"a", "POINT (1 2)"}}));
    Run("CopyRows", {"feed.xml", "out.gpkg/feed"});
    EXPECT_EQ(ReadColumn("out.gpkg/feed", "title"), (Values{"first"}));
    // Metadata beside a dataset stays a file, whatever it holds.
    ReplaceFile("places.shp.xml", ReadFile("places.xml"));
    // The content is that of places.xml, which was just copied with success, so the name alone
    // brings about the 840.
    EXPECT_EQ(Try("CopyRows", {"places.shp.xml", "out.gpkg/meta"}).ErrorId(), 840);
}

TEST_F(ForeignFiles, ANumberBeyondTheRangeOfARealIsRefusedByItsPlace) {
    // 1e400 is JSON, too large for a real, which another program reads as an infinity and 1e+400 as 1.
    for (const char* number : {"1e400", "-1E+999"}) {
        // The place can be checked by counting: the first line takes 44 bytes with its line break
        // and the second 101, and 40 more stand before the number in the third. It thus starts at
        // column 41 and at byte 44 + 101 + 41 = 186, counted from 1. A change to this text moves
        // those numbers.
        ReplaceFile("inf.geojson", Format(R"({{"type": "FeatureCollection", "features": [
{{"type": "Feature", "properties": {{"v": 1.5}}, "geometry": {{"type": "Point", "coordinates": [1, 2]}}}},
{{"type": "Feature", "properties": {{"v": {}}}, "geometry": {{"type": "Point", "coordinates": [1, 2]}}}}]}})",
                                          number));
        // The message repeats the number as the file spells it, so both spellings are looked for
        // unchanged.
        EXPECT_THAT(Try("CopyFeatures", {"inf.geojson", "out.gpkg/inf"}).ErrorText(),
                    testing::HasSubstr(Format("inf.geojson holds a number beyond the range of a real, {}, at line 3, "
                                              "column 41 (byte 186)",
                                              number)));
    }
}

TEST_F(ForeignFiles, ARealThatIsNoNumberIsReadAsNullAndSaidToBe) {
    // NaN, which JSON does not allow, but another program takes, and writes into a .gdb.
    ReplaceFile("nan.geojson", R"({"type":"FeatureCollection","features":[
{"type":"Feature","properties":{"v":1.5},"geometry":{"type":"Point","coordinates":[1,2]}},
{"type":"Feature","properties":{"v":NaN},"geometry":{"type":"Point","coordinates":[3,4]}},
{"type":"Feature","properties":{"v":NaN},"geometry":{"type":"Point","coordinates":[5,6]}}]})");
    // The detour through GDAL is what puts a real NaN into a binary field: the JSON text is only
    // the means to write it.
    TranslateWithGdal("nan.geojson", "nan.gdb", "OpenFileGDB");
    const ToolResult copied = Run("CopyFeatures", {"nan.gdb/nan", "out.gpkg/nan"});
    // Rows 2 and 3 both hold NaN, and both come out as null, while the ordinary 1.5 beside them is
    // untouched.
    EXPECT_EQ(ReadColumn("out.gpkg/nan", "v"), (Values{1.5, null, null}));
    const String said = "The field v holds NaN, a real that is no number, in row 2, which is read as null";
    EXPECT_THAT(copied.Log(), testing::HasSubstr(said));
    // The first and the last place of the text agree only if it stands there once. The check
    // before this one rules out that both searches found nothing.
    EXPECT_EQ(copied.Log().find(said), copied.Log().rfind(said));
}

TEST_F(ForeignFiles, WholeNumbersBeyondSixtyFourBitsAreKeptAsRealsAndSaidToBe) {
    // A list is read by GDAL's reader, which cuts such a number to what 64 bits hold, and warns of it once in a
    // process: first.
    ReplaceFile("cut.geojson", R"({"type": "FeatureCollection", "features": [
{"type": "Feature", "properties": {"v": 18446744073709551616, "l": [1, 2]}, "geometry": {"type": "Point", "coordinates": [1, 2]}}]})");
    // The value is 2 to the power of 64. The list l beside it is what sends the file to GDAL's
    // reader, so this message speaks of the nearest value instead of a real.
    EXPECT_THAT(Run("CopyFeatures", {"cut.geojson", "out.gpkg/cut"}).Log(),
                testing::HasSubstr("cut.geojson holds whole numbers beyond the 64 bits that a field of integers "
                                   "holds: the format library read each as the nearest that 64 bits hold"));
    // Without a list the file takes the other way, in which the column v becomes one of reals. Its
    // second value is 2 to the power of 63, one more than the largest signed integer of 64 bits.
    ReplaceFile("big.geojson", R"({"type": "FeatureCollection", "features": [
{"type": "Feature", "properties": {"v": 18446744073709551616, "w": 1}, "geometry": {"type": "Point", "coordinates": [1, 2]}},
{"type": "Feature", "properties": {"v": 9223372036854775808, "w": 2}, "geometry": {"type": "Point", "coordinates": [1, 2]}},
{"type": "Feature", "properties": {"v": 5, "w": 3}, "geometry": {"type": "Point", "coordinates": [1, 2]}}]})");
    const ToolResult big = Run("CopyFeatures", {"big.geojson", "out.gpkg/big"});
    EXPECT_THAT(big.Log(), testing::HasSubstr("The field v of big.geojson holds whole numbers beyond the 64 bits"));
    // The field w holds small numbers and must stay a column of integers, so the message may not
    // name it.
    EXPECT_THAT(big.Log(), testing::Not(testing::HasSubstr("field w")));
    // Both large values are powers of two, which a double holds exactly, so they can be compared
    // for equality. The 5 becomes a real with them, since a column has one type.
    EXPECT_EQ(ReadColumn("out.gpkg/big", "v"), (Values{18446744073709551616.0, 9223372036854775808.0, 5.0}));
    EXPECT_EQ(ReadColumn("out.gpkg/big", "w"), (Values{1, 2, 3}));
}

TEST_F(ForeignFiles, AWholeNumberColumnOfTwentyDigitsInADbfIsReadAsReals) {
    // A .dbf of one column N(20,0), as other programs write reals without decimals.
    const std::vector<String> cells = {"12345678901234567168", "10000000000000000000", "5", "9223372036854775808"};
    // The header is 32 bytes, zero where nothing is set. Its numbers are little-endian, and those
    // here are below 128, so setting the lowest byte of each is enough.
    String dbf(32, '\0');
    dbf[0] = '\x03';
    dbf[4] = static_cast<char>(cells.size());
    // The length of the header: 32 bytes of its own, 32 for the one field and 1 for the mark that
    // ends the fields, so 65.
    dbf[8] = 32 + 32 + 1;
    // The length of a record: one byte that says whether it is deleted, then the 20 of the cell.
    dbf[10] = 1 + 20;
    // The description of the field: its name from byte 0, its type at 11 and its width at 16. The
    // count of decimals at 17 stays zero, which makes this a column of whole numbers.
    String column(32, '\0');
    column.replace(0, 3, "n20");
    column[11] = 'N';
    column[16] = 20;
    dbf += column + '\r';
    // A leading space marks a record as not deleted, and numbers stand at the right of their cell:
    // "5" gets 19 spaces before it.
    for (const String& cell : cells)
        dbf += ' ' + String(20 - cell.size(), ' ') + cell;
    ReplaceFile("big.dbf", dbf + '\x1a');
    const ToolResult copy = Run("CopyRows", {"big.dbf", "out.gpkg/big"});
    EXPECT_THAT(copy.Log(), testing::Not(testing::HasSubstr("do not fit")));
    // Three of the four cells are beyond a signed integer of 64 bits, the last by just one. They
    // are numbers that a double holds exactly, so nothing is lost by reading them as reals.
    EXPECT_EQ(ReadColumn("out.gpkg/big", "n20"), (Values{12345678901234567168.0, 1e19, 5.0, 9223372036854775808.0}));
}

TEST_F(ForeignFiles, ACoordinateBeyondTheGridOfAGdbIsNamedWithItsRowAndWhatToDo) {
    // Degrees, but no latitude.
    ReplaceFile("far.geojson", R"({"type": "FeatureCollection", "features": [
{"type": "Feature", "properties": {"n": 1}, "geometry": {"type": "LineString", "coordinates": [[10, 45], [11, 46]]}},
{"type": "Feature", "properties": {"n": 2}, "geometry": {"type": "LineString", "coordinates": [[10, 45], [10, -5049.84]]}}]})");
    // Two ways of writing must give the same explanation and differ only in how they name the row,
    // which is passed in. The word "encode" would mean that the message of a lower layer came
    // through.
    const auto expectNamed = [](const ToolResult& result, StringView row) {
        EXPECT_THAT(result.ErrorText(), testing::HasSubstr(row));
        EXPECT_THAT(result.ErrorText(), testing::HasSubstr("has y -5049.84, outside the grid"));
        EXPECT_THAT(result.ErrorText(), testing::HasSubstr("(Define Projection)"));
        EXPECT_THAT(result.ErrorText(), testing::Not(testing::HasSubstr("encode")));
    };
    // The first line fits and the second does not, so the copy fails after a good row. The class
    // must be gone afterwards, not left half filled.
    expectNamed(Try("CopyFeatures", {"far.geojson", "out.gdb/p"}), "The row 2 of out.gdb/p");
    EXPECT_FALSE(DatasetExists("out.gdb/p"));
    // A row added to a class that is there already goes through another writing.
    Run("CopyFeatures", {"far.geojson", "out.gpkg/p"});
    // The GeoPackage takes the far coordinate without complaint, and selecting n = 1 makes a class
    // in the .gdb from the sound row alone.
    Run("Select", {"out.gpkg/p", "out.gdb/q", "n = 1"});
    expectNamed(Try("Append", {"out.gpkg/p", "out.gdb/q", "NO_TEST"}), "A row added to out.gdb/q");
    // The append offers the row n = 1 again before the one that fails, so a single 1 shows that
    // the rows already added were taken back. Otherwise there would be two.
    EXPECT_EQ(ReadColumn("out.gdb/q", "n"), (Values{1}));
}

TEST_F(ForeignFiles, AListOfRealsKeepsTheDigitsOfEachNumber) {
    ReplaceFile("list.geojson", R"({"type": "FeatureCollection", "features": [
{"type": "Feature", "properties": {"l": [6.1, 0.3, 1e-7]}, "geometry": {"type": "Point", "coordinates": [1, 2]}}]})");
    Run("CopyFeatures", {"list.geojson", "out.gpkg/l"});
    // The list arrives as text, so digits can be compared one by one: 6.1 must not turn into
    // something like 6.0999999999999996.
    EXPECT_EQ(ReadColumn("out.gpkg/l", "l"), (Values{"[ 6.1, 0.3, 1e-07 ]"}));
}

TEST_F(ForeignFiles, ATableOfTextWithShapesAsTextSaysHowToReadThemAsFeatures) {
    ReplaceFile("places.csv", "id,WKT\n1,\"POINT (1 2)\"\n2,\"POINT (3 4)\"\n");
    const String refusal = Try("CopyFeatures", {"places.csv", "out.gpkg/places"}).ErrorText();
    EXPECT_THAT(refusal, testing::HasSubstr("It is a table. If its field WKT holds shapes as well-known text, a .vrt "
                                            "beside it reads them as features: <OGRVRTDataSource>"));
    // What it says to write is read.
    const size_t from = refusal.find("<OGRVRTDataSource>"), to = refusal.rfind('>');
    ReplaceFile("places.vrt", refusal.substr(from, to + 1 - from));
    Run("CopyFeatures", {"places.vrt", "out.gpkg/places"});
    // A CSV file declares no types, so the ids come as the texts "1" and "2".
    EXPECT_EQ(ReadGrid("out.gpkg/places", "id, @wkt"), (Grid{{"1", "POINT (1 2)"}, {"2", "POINT (3 4)"}}));
    // No field here is named as if it held shapes, so the refusal must end after its first
    // sentence and give no advice.
    ReplaceFile("plain.csv", "id,name\n1,a\n");
    EXPECT_THAT(Try("CopyFeatures", {"plain.csv", "out.gpkg/plain"}).ErrorText(), testing::EndsWith("It is a table."));
}

TEST_F(ForeignFiles, AShapeOfADatabaseThatOursCannotHoldIsNamedByItsRow) {
    const TestDatabase database;
    // A column of the type Geometry accepts any kind of shape, so the database itself raises no
    // objection to a collection of a point and a line in one row.
    database.Sql("CREATE TABLE mixed (id integer PRIMARY KEY, shape geometry(Geometry, 4326));"
                 "INSERT INTO mixed VALUES (1, 'SRID=4326;LINESTRING (0 0, 1 1)'),"
                 "(2, 'SRID=4326;GEOMETRYCOLLECTION (POINT (0 0), LINESTRING (0 0, 1 1))')");
    // The row is named by its primary key and its value, which a user can put straight into a
    // query.
    EXPECT_THAT(Try("CopyFeatures", {"db.brv/mixed", "out.gpkg/mixed"}).ErrorText(),
                testing::HasSubstr("The shape of the row id = 2 of "));

    // A column of points and areas says how to read each kind, and what it says is read.
    database.Sql(
        "CREATE TABLE kinds (key integer PRIMARY KEY, shape geometry(Geometry, 4326));"
        "INSERT INTO kinds VALUES (7, 'SRID=4326;POINT (0 0)'), (9, 'SRID=4326;POLYGON ((0 0, 1 0, 1 1, 0 0))')");
    // The keys are 7 and 9 and the column is called key, so neither the position of the row nor a
    // fixed name id could pass for the right answer.
    const String refusal = Try("CopyFeatures", {"db.brv/kinds", "out.gpkg/kinds"}).ErrorText();
    EXPECT_THAT(refusal, testing::HasSubstr("The shape of the row key = 9 of "));
    // The query runs from SELECT up to the remark in brackets that tells which number stands for
    // points. It is used as it stands, and picks the areas.
    const size_t from = refusal.find("SELECT"), to = refusal.find(" (0 for points");
    ASSERT_NE(from, String::npos) << refusal;
    Run("MakeQueryLayer", {"db.brv", "areas", refusal.substr(from, to - from)});
    Run("CopyFeatures", {"areas", "out.gpkg/areas"});
    // The polygon was stored counterclockwise and comes back clockwise, starting at the same
    // vertex: the points (1 0) and (1 1) have changed places.
    EXPECT_EQ(ReadGrid("out.gpkg/areas", "key, @wkt"), (Grid{{9, "POLYGON ((0 0, 1 1, 1 0, 0 0))"}}));
}

TEST_F(ForeignFiles, AShapefileWithoutItsDbfIsReadWithIdsAloneAndSaidToBe) {
    MakeFeatures("lone.shp", "n LONG", {{"POINT (1 2)", 1}, {"POINT (3 4)", 2}});
    std::filesystem::remove("lone.dbf");
    // Without a .dbf there are no records to count, so the two rows come from the shapes
    // themselves.
    const ToolResult counted = Run("GetCount", {"lone.shp"});
    EXPECT_EQ(counted.Output("row_count"), "2");
    EXPECT_THAT(counted.Log(), testing::HasSubstr("lone.shp has no lone.dbf beside it, so its shapes are read without "
                                                  "attributes, with their ids alone."));
    Run("CopyFeatures", {"lone.shp", "out.gpkg/lone"});
    EXPECT_EQ(ReadGrid("out.gpkg/lone", "OBJECTID, @wkt"), (Grid{{1, "POINT (1 2)"}, {2, "POINT (3 4)"}}));
    // Nothing is written beside it.
    EXPECT_NE(Try("AddField", {"lone.shp", "m", "LONG"}).ErrorId(), 0);
    EXPECT_FALSE(std::filesystem::exists("lone.dbf"));
}

TEST_F(ForeignFiles, AShapefileWhoseDbfHasNeitherFieldsNorRecordsIsReadWithItsShapes) {
    MakeFeatures("bare.shp", "n LONG", {{"POINT (1 2)", 1}, {"POINT (3 4)", 2}});
    // A dBASE III header of no fields and no records, as other programs write shapes without attributes.
    String header(33, '\0');
    header[0] = 3;
    // The header is 33 bytes long and a record is 1, the deletion flag alone. The count of records
    // at byte 4 stays zero, though the .shp holds two shapes, so the rows must be counted from the
    // shapes.
    header[8] = 33;
    header[10] = 1;
    header[32] = 0x0D;
    ReplaceFile("bare.dbf", header + "\x1A");
    EXPECT_EQ(Run("GetCount", {"bare.shp"}).Output("row_count"), "2");
    Run("CopyFeatures", {"bare.shp", "out.gpkg/bare"});
    EXPECT_EQ(ReadGrid("out.gpkg/bare", "OBJECTID, @wkt"), (Grid{{1, "POINT (1 2)"}, {2, "POINT (3 4)"}}));
    // An edit writes a record for each shape.
    Run("AddField", {"bare.shp", "m", "LONG"});
    Run("CalculateField", {"bare.shp", "m", "5"});
    // Two values show that both shapes got a record, although the file began with none.
    EXPECT_EQ(ReadColumn("bare.shp", "m"), (Values{5, 5}));
}

TEST_F(ForeignFiles, ATextInANumericDbfFieldSaysThatTheOtherFieldsCanBeRead) {
    MakeFeatures("links.shp", "id LONG, node LONG", {{"POINT (1 2)", 1, 5}, {"POINT (3 4)", 2, 6}});
    String dbf = ReadFile("links.dbf");
    // The last cell, of the second record, reads "0 6".
    const size_t at = dbf.rfind('6');
    ASSERT_GE(at, 2);
    dbf[at - 2] = '0';
    ReplaceFile("links.dbf", dbf);
    EXPECT_THAT(Try("CopyFeatures", {"links.shp", "out.gpkg/links"}).ErrorText(),
                testing::HasSubstr("\"0 6\" in the field node is not a number. Its other fields can be read: "
                                   "leave node out, as a field map without it does."));
    // The field map lists id alone, so the damaged cell of node is not asked for and the copy
    // succeeds. This is the way out that the message names.
    Run("FeatureClassToFeatureClass", {"links.shp", "out.gpkg", "ids", "#", "id # # FIRST # links.shp id"});
    EXPECT_EQ(ReadColumn("out.gpkg/ids", "id"), (Values{1, 2}));
}

TEST_F(ForeignFiles, AFileIsReadByWhatItsFormatsDriverFindsInItWhateverItsName) {
    ReplaceFile("collection.txt", R"({"type": "FeatureCollection", "features": [
{"type": "Feature", "properties": {"n": 1}, "geometry": {"type": "Point", "coordinates": [0, 0]}},
{"type": "Feature", "properties": {"n": 2}, "geometry": {"type": "Point", "coordinates": [1, 1]}}]})");
    // One feature to a line, with no collection around them, under an ending that says nothing of
    // JSON.
    ReplaceFile("trio.seq",
                R"({"type": "Feature", "properties": {"n": 1}, "geometry": {"type": "Point", "coordinates": [0, 0]}}
{"type": "Feature", "properties": {"n": 2}, "geometry": {"type": "Point", "coordinates": [1, 1]}}
{"type": "Feature", "properties": {"n": 3}, "geometry": {"type": "Point", "coordinates": [2, 2]}}
)");
    ReplaceFile("obs.csv", "id,x,y\n1,5,6\n2,7,8\n");
    // A virtual layer under another ending than .vrt. It makes its points from the columns x and y
    // of the CSV file beside it.
    ReplaceFile("obs.ovf", R"(<OGRVRTDataSource><OGRVRTLayer name="obs"><SrcDataSource>obs.csv</SrcDataSource>
<GeometryType>wkbPoint</GeometryType><GeometryField encoding="PointFromColumns" x="x" y="y"/></OGRVRTLayer>
</OGRVRTDataSource>)");
    MakeFeatures("roads.shp", "n LONG", {{"POINT (1 2)", 7}});
    ZipWriter zip("roads.shp.zip");
    for (const char* ending : {".shp", ".shx", ".dbf"})
        zip.AddFile(String("roads") + ending, String("roads") + ending);
    // A zip archive ends with the list of its entries, so it must be closed before anything can
    // read it.
    zip.Close();
    // .dat is a grid format's, but no raster driver reads this one.
    std::filesystem::copy_file("collection.txt", "collection.dat");
    for (const auto& [file, count] : std::vector<std::pair<String, String>>{{"collection.txt", "2"},
                                                                            {"collection.dat", "2"},
                                                                            {"trio.seq", "3"},
                                                                            {"obs.ovf", "2"},
                                                                            {"roads.shp.zip", "1"}})
        EXPECT_EQ(Run("GetCount", {file}).Output("row_count"), count) << file;
    // One cut short, as a download broken off, is said to be so, where the format library said nothing of it.
    ReplaceFile("cut.shp.zip", ReadFile("roads.shp.zip").substr(0, 200));
    EXPECT_THAT(Try("GetCount", {"cut.shp.zip"}).ErrorText(),
                testing::HasSubstr("Cannot read cut.shp.zip: it is a zip archive cut short: the list of its entries, "
                                   "which ends it, is missing. Copy or download it again."));
    Run("CopyFeatures", {"obs.ovf", "out.gpkg/obs"});
    EXPECT_EQ(ReadGrid("out.gpkg/obs", "id, @wkt"), (Grid{{"1", "POINT (5 6)"}, {"2", "POINT (7 8)"}}));
    // A text that no driver knows stays a file.
    ReplaceFile("notes.txt", "nothing here\n");
    EXPECT_EQ(Try("GetCount", {"notes.txt"}).ErrorId(), 840);
}

TEST_F(ForeignFiles, ALayerOfMixedShapesNamedWholeSaysWhichClassesItIsReadAs) {
    ReplaceFile("mixed.json", R"({"type": "FeatureCollection", "features": [
{"type": "Feature", "properties": {}, "geometry": {"type": "Point", "coordinates": [0, 0]}},
{"type": "Feature", "properties": {}, "geometry": {"type": "Polygon", "coordinates": [[[0, 0], [1, 0], [1, 1], [0, 0]]]}}]})");
    // Among the many other names of its folder, which have no kind.
    for (int i = 0; i < 50; ++i)
        ReplaceFile(Format("mixed_{}.txt", i), "");
    // The fifty names begin with "mixed_" just as the two classes do, so the advice must tell a
    // class from a file and list only the two.
    EXPECT_THAT(Try("GetCount", {"mixed.json/mixed"}).ErrorText(),
                testing::HasSubstr("Its shapes are of several kinds, and it is read as a class of each: "
                                   "mixed_Point, mixed_Polygon."));
}

TEST_F(ForeignFiles, ADamagedFeatureOfAFlatGeobufIsNamedInOurWords) {
    ReplaceFile("p.geojson", R"({"type": "FeatureCollection", "features": [
{"type": "Feature", "properties": {"name": "first"}, "geometry": {"type": "Point", "coordinates": [0, 0]}},
{"type": "Feature", "properties": {"name": "second"}, "geometry": {"type": "Point", "coordinates": [1, 1]}}]})");
    TranslateWithGdal("p.geojson", "p.fgb", "FlatGeobuf");
    String bytes = ReadFile("p.fgb");
    // The length of the text of the feature that the file holds second (its features go in the order of their
    // index), which is the last thing in the file, made to run past its end.
    const size_t at = bytes.rfind("first");
    ASSERT_NE(at, String::npos);
    // The length takes the four bytes before the text, lowest first, so this changes it from 5 to
    // 127 while the text itself stays as it was.
    bytes[at - 4] = '\x7F';
    ReplaceFile("p.fgb", bytes);
    const String refusal = Try("CopyFeatures", {"p.fgb", "out.gpkg/p"}).ErrorText();
    EXPECT_THAT(refusal, testing::HasSubstr("The file p.fgb is damaged: feature 2 of p: its text value runs past the "
                                            "end of its record."));
}

TEST_F(ForeignFiles, AFlatGeobufCutShortBeforeItsFeaturesIsDamaged) {
    ReplaceFile("p.geojson", R"({"type": "FeatureCollection", "features": [
{"type": "Feature", "properties": {"name": "first"}, "geometry": {"type": "Point", "coordinates": [0, 0]}},
{"type": "Feature", "properties": {"name": "second"}, "geometry": {"type": "Point", "coordinates": [1, 1]}}]})");
    TranslateWithGdal("p.geojson", "p.fgb", "FlatGeobuf");
    // Counting the whole file first proves that it is sound and that its header speaks of 2
    // features, so the failures below come from the cut alone.
    EXPECT_EQ(Run("GetCount", {"p.fgb"}).Output("row_count"), "2");
    // The file's mark and the length of its header, then the header, which counts the features.
    const String bytes = ReadFile("p.fgb");
    ASSERT_GT(bytes.size(), 12u);
    uint32_t headerLength = 0;
    // The length follows 8 bytes of mark. Copying its bytes avoids reading an integer at an
    // address that may not be aligned. The value comes out right on a little-endian host, as the
    // format stores it that way.
    std::memcpy(&headerLength, bytes.data() + 8, sizeof headerLength);
    // Keeps 8 bytes of mark, 4 of length and the whole header, and drops what follows, so the
    // header still promises features that are not there.
    ReplaceFile("p.fgb", bytes.substr(0, 12 + headerLength));
    for (const StringArray& values : {StringArray{"GetCount", "p.fgb"}, {"CopyFeatures", "p.fgb", "out.gpkg/p"}}) {
        EXPECT_THAT(Try(values[0], {values.begin() + 1, values.end()}).ErrorText(),
                    testing::HasSubstr("The file p.fgb is damaged: p holds 2 features, as its header says, but the "
                                       "file ends after 0."))
            << values[0];
    }
    // Looks for the whole GeoPackage, not just its table: the damage must be found before the
    // output is created.
    EXPECT_FALSE(std::filesystem::exists("out.gpkg"));
}

TEST_F(ForeignFiles, AGpkgTableOfShapesOfSeveralKindsSaysHowToReadEachKind) {
    ReplaceFile("mixed.geojson", R"({"type": "FeatureCollection", "features": [
{"type": "Feature", "properties": {"n": 1}, "geometry": {"type": "Point", "coordinates": [0, 0]}},
{"type": "Feature", "properties": {"n": 2}, "geometry": {"type": "LineString", "coordinates": [[0, 0], [1, 1]]}}]})");
    TranslateWithGdal("mixed.geojson", "mixed.gpkg", "GPKG");
    // The layer's name gives a single table, but its rows are of two kinds. The first row sets
    // what is expected, Point, so the refusal falls on row 2.
    const String refusal = Try("CopyFeatures", {"mixed.gpkg/mixed", "out.gpkg/mixed"}).ErrorText();
    EXPECT_THAT(refusal, testing::HasSubstr("The shape of row 2 of mixed.gpkg/mixed cannot be read. It is a Polyline "
                                            "among Point shapes"));
    // What it says to write is read.
    const size_t from = refusal.find("<OGRVRTDataSource>"), to = refusal.rfind('>');
    ASSERT_NE(from, String::npos);
    // The text of the advice becomes a virtual layer, whose name with the kind added then reaches
    // the lines alone.
    ReplaceFile("mixed.vrt", refusal.substr(from, to + 1 - from));
    Run("CopyFeatures", {"mixed.vrt/mixed_Polyline", "out.gpkg/lines"});
    EXPECT_EQ(ReadGrid("out.gpkg/lines", "n, @wkt"), (Grid{{2, "LINESTRING (0 0, 1 1)"}}));
}

}  // namespace
}  // namespace kessaline
