/*
 * Checks the count that GetCount gives for tables of many formats, and with it what the program
 * reads, refuses or warns of in them. Tests write their own input with MakeFeatures or
 * ReplaceFile, run tools by name and compare the text of row_count, the log or the error; Try
 * stands where a failure is examined, Run elsewhere. Steps within a test build on each other,
 * since files, layers and the environment last from one run to the next. Where a count alone would
 * prove little, CopyFeatures or SpatialJoin reads the same data again.
 */
#include <gdal_priv.h>
#include <ogrsf_frmts.h>

#include "support/tool_test.h"

namespace kessaline {
namespace {

using GetCount = ToolTest;

TEST_F(GetCount, CountsWhatALayerAndTheExtentLeave) {
    MakeFeatures("in_memory/towns", "size LONG", {{"POINT (0 0)", 1}, {"POINT (5 5)", 2}, {"POINT (9 9)", 3}});
    const auto count = [&](const char* rows) { return Run("GetCount", {rows}).Output("row_count"); };
    EXPECT_EQ(count("in_memory/towns"), "3");

    // The layer's clause leaves sizes 2 and 3, hence 2 rows. An empty IdSet is a selection of no
    // rows, which differs from having no selection: the count falls to 0 and does not stay at 2.
    Layer& layer = MakeLayer("large", "in_memory/towns", "size > 1");
    EXPECT_EQ(count("large"), "2");
    layer.selection = IdSet();
    EXPECT_EQ(count("large"), "0");

    // The box from 4,4 to 6,6 holds only POINT (5 5). It counts for a dataset named by its path as
    // well as for layers, and it stays set for later runs, so it comes last.
    environment.Set("extent", "4 4 6 6");
    EXPECT_EQ(count("in_memory/towns"), "1");
}

// The count of a goes from 2 to 3 by the outside edit and to 4 by Append. A count or an open table
// remembered from an earlier run would fail at one of these steps.
TEST_F(GetCount, ReadsEachTableOfAGdbAsItsFilesAreNow) {
    MakeFeatures("t.gdb/a", "n LONG", {{"POINT (0 0)", 1}, {"POINT (5 5)", 2}});
    MakeFeatures("t.gdb/b", "n LONG", {{"POINT (1 1)", 1}});
    const auto count = [&](const char* rows) { return Run("GetCount", {rows}).Output("row_count"); };
    EXPECT_EQ(count("t.gdb/a"), "2");
    EXPECT_EQ(count("t.gdb/b"), "1");
    {
        // Another program adds a row in place, which leaves the catalogue as it was.
        const char* const drivers[] = {"OpenFileGDB", nullptr};
        // The pointer closes the dataset at the end of this block, which writes the row to the
        // files before the next count. Update access is needed to add the row.
        const GDALDatasetUniquePtr other(GDALDataset::Open("t.gdb", GDAL_OF_VECTOR | GDAL_OF_UPDATE, drivers));
        ASSERT_TRUE(other);
        OGRLayer& layer = *other->GetLayerByName("a");
        OGRFeature feature(layer.GetLayerDefn());
        feature.SetField("n", 3);
        OGRPoint point(9, 9);
        // SetGeometry clones the point, so the local one may go out of scope.
        feature.SetGeometry(&point);
        ASSERT_EQ(layer.CreateFeature(&feature), OGRERR_NONE);
    }
    EXPECT_EQ(count("t.gdb/a"), "3");
    Run("Append", {"t.gdb/b", "t.gdb/a", "NO_TEST"});
    EXPECT_EQ(count("t.gdb/a"), "4");
    // The table is made again under its old name with 3 rows where it had 1, so an answer taken
    // from the deleted table would show.
    Run("Delete", {"t.gdb/b"});
    MakeFeatures("t.gdb/b", "n LONG", {{"POINT (1 1)", 1}, {"POINT (2 2)", 2}, {"POINT (3 3)", 3}});
    EXPECT_EQ(count("t.gdb/b"), "3");
    // One table read twice at once: each point meets itself alone.
    Run("SpatialJoin", {"t.gdb/a", "t.gdb/a", "joined.gpkg/j"});
    // By now a holds four distinct points: 0 0, 5 5, 9 9 and the 1 1 that came from b. So four
    // rows are expected, each joined to one.
    EXPECT_EQ(ReadColumn("joined.gpkg/j", "Join_Count"), (Values{1, 1, 1, 1}));
}

// A shapefile's .shx only lists where the shapes lie in the .shp, whose records carry their own
// lengths, so the rows can still be found without it. The loss must be named in the log even so.
TEST_F(GetCount, ReadsAShapefileWhoseIndexIsLostAndSaysSo) {
    MakeFeatures("towns.shp", "size LONG", {{"POINT (0 0)", 1}, {"POINT (5 5)", 2}, {"POINT (9 9)", 3}});
    std::filesystem::remove("towns.shx");
    const ToolResult result = Run("GetCount", {"towns.shp"});
    EXPECT_EQ(result.Output("row_count"), "3");
    EXPECT_THAT(result.Log(), testing::HasSubstr("towns.shx is missing. The shapes of"));
}

// The way visits 9, 3, 7, 5 and 9 again, which closes the ring and makes it a polygon. Its nodes
// come after it and in no order of ids, so they must be looked up whatever their place in the
// file.
TEST_F(GetCount, ReadsAnOsmFileWhoseNodesAreNotInTheOrderOfTheirIds) {
    // As a server of queries writes them: the way first, then its nodes in its own order.
    ReplaceFile("park.osm", R"(<?xml version="1.0" encoding="UTF-8"?>
<osm version="0.6" generator="Overpass API">
  <way id="20">
    <nd ref="9"/><nd ref="3"/><nd ref="7"/><nd ref="5"/><nd ref="9"/>
    <tag k="leisure" v="park"/><tag k="name" v="Square"/>
  </way>
  <node id="9" lat="53.0" lon="-1.0"/>
  <node id="3" lat="53.0" lon="-0.99"/>
  <node id="7" lat="53.01" lon="-0.99"/>
  <node id="5" lat="53.01" lon="-1.0"/>
  <node id="2" lat="53.005" lon="-0.995"><tag k="amenity" v="bench"/></node>
</osm>
)");
    EXPECT_EQ(Run("GetCount", {"park.osm/multipolygons"}).Output("row_count"), "1");
    // Only node 2 has a tag of its own; the four corners merely shape the way and are not counted
    // as points.
    EXPECT_EQ(Run("GetCount", {"park.osm/points"}).Output("row_count"), "1");
    Run("CopyFeatures", {"park.osm/multipolygons", "park.gpkg/parks"});
    EXPECT_EQ(Run("GetCount", {"park.gpkg/parks"}).Output("row_count"), "1");
}

TEST_F(GetCount, AGmlFileNestedDeeperThanTheReaderGoesIsRefusedAndOneLessDeepIsRead) {
    const auto write = [&](const String& name, int depth) {
        String nested = "x";
        // Wraps from the inside out, so that n0 ends up outermost: for depth 2 the text x is first
        // put into n1, then that into n0. The elements around ex:deep add further levels to the
        // given depth.
        for (int level = depth - 1; level >= 0; --level)
            nested = Format("<ex:n{0}>{1}</ex:n{0}>", level, nested);
        ReplaceFile(name, Format(R"(<?xml version="1.0" encoding="UTF-8"?>
<ex:FeatureCollection xmlns:ex="http://example.org/ex" xmlns:gml="http://www.opengis.net/gml">
<gml:featureMember><ex:thing><ex:name>a</ex:name><ex:geom><gml:Point><gml:pos>1 2</gml:pos></gml:Point></ex:geom><ex:deep>{}</ex:deep></ex:thing></gml:featureMember>
<gml:featureMember><ex:thing><ex:name>b</ex:name><ex:geom><gml:Point><gml:pos>3 4</gml:pos></gml:Point></ex:geom></ex:thing></gml:featureMember>
</ex:FeatureCollection>
)",
                                 nested));
    };
    write("ten.gml", 10);
    EXPECT_EQ(Run("GetCount", {"ten.gml/thing"}).Output("row_count"), "2");
    // The reader gives up past 64 levels, yet hands back the file, whose table would read as empty.
    write("deep.gml", 65);
    // The refusal has to name the file and the cause, because a count of 0 would look like a valid
    // answer.
    const ToolResult refused = Try("GetCount", {"deep.gml/thing"});
    EXPECT_FALSE(refused.ok);
    EXPECT_THAT(refused.ErrorText(), testing::AllOf(testing::HasSubstr("deep.gml"), testing::HasSubstr("nesting")));
    // A copy must fail before it creates its output. The .gfs is the schema file that GDAL's GML
    // reader can leave beside its input, so its absence is checked as well.
    EXPECT_FALSE(Try("CopyFeatures", {"deep.gml/thing", "deep.gpkg/thing"}).ok);
    EXPECT_FALSE(std::filesystem::exists("deep.gpkg"));
    EXPECT_FALSE(std::filesystem::exists("deep.gfs")) << "no file is left beside it";
}

// The name has line breaks around it and slashes within, and a slash also parts a file from its
// table in a path. It is therefore offered trimmed and with underscores, once for each kind of
// shape in the layer.
TEST_F(GetCount, ALayerNamedWithLineBreaksIsOfferedUnderANameThatOpensIt) {
    ReplaceFile("doc.kml", R"(<?xml version="1.0" encoding="UTF-8"?>
<kml xmlns="http://www.opengis.net/kml/2.2"><Document><name>
<![CDATA[12/04/2014 11:24 AM]]>
  </name>
<Placemark><Point><coordinates>1,2</coordinates></Point></Placemark>
<Placemark><LineString><coordinates>1,2 3,4</coordinates></LineString></Placemark></Document></kml>)");
    EXPECT_THAT(Try("GetCount", {"doc.kml"}).ErrorText(),
                testing::HasSubstr("12_04_2014 11:24 AM_Point, 12_04_2014 11:24 AM_Polyline."));
    // The offered name must work just as it was printed; of the two placemarks only the point
    // belongs to this class.
    EXPECT_EQ(Run("GetCount", {"doc.kml/12_04_2014 11:24 AM_Point"}).Output("row_count"), "1");
    // The name of the layer itself, as other programs give it, names the classes that it is read as.
    EXPECT_THAT(Try("GetCount", {"doc.kml/12_04_2014 11:24 AM"}).ErrorText(),
                testing::HasSubstr("it is read as a class of each: 12_04_2014 11:24 AM_Point, 12_04_2014 11:24 "
                                   "AM_Polyline."));
}

TEST_F(GetCount, WhatTheFormatLibraryOnlyWarnsOfAsItReadsIsSaid) {
    // A GPX extension that its reader takes for a whole number, and an OpenStreetMap relation whose ring is open.
    ReplaceFile("hr.gpx", R"(<?xml version="1.0"?><gpx version="1.1" xmlns="http://www.topografix.com/GPX/1/1" )"
                          R"(xmlns:gpxtpx="http://www.garmin.com/xmlschemas/TrackPointExtension/v1">)"
                          R"(<wpt lat="37.7" lon="-122.3"><extensions><gpxtpx:TrackPointExtension><gpxtpx:hr>171)"
                          R"(</gpxtpx:hr></gpxtpx:TrackPointExtension></extensions></wpt></gpx>)");
    EXPECT_THAT(Run("CopyFeatures", {"hr.gpx/waypoints", "hr.gpkg/w"}).Log(),
                testing::HasSubstr("gpxtpx_TrackPointExtension of hr.gpx holds values that are no whole numbers"));
    // Way 10 runs through nodes 1, 2 and 3 and never returns to 1, so the outer ring of the
    // relation stays open.
    ReplaceFile("open.osm", R"(<?xml version="1.0"?><osm version="0.6">
<node id="1" lat="53.0" lon="-1.0"/><node id="2" lat="53.0" lon="-0.99"/><node id="3" lat="53.01" lon="-0.99"/>
<way id="10"><nd ref="1"/><nd ref="2"/><nd ref="3"/></way>
<relation id="20"><member type="way" ref="10" role="outer"/><tag k="type" v="multipolygon"/></relation></osm>)");
    EXPECT_THAT(Run("CopyFeatures", {"open.osm/multipolygons", "open.gpkg/m"}).Log(),
                testing::HasSubstr("open.osm holds a relation whose ring does not close"));
}

TEST_F(GetCount, PlacesThatAreNoNumbersAreRefusedAndFeaturesThatAreNotReadAreCounted) {
    // Points of GPX and placemarks of KML whose degrees are no numbers, which the format library would put at 0, 0 or
    // leave out; a comment that looks like a point is no point.
    const String gpx = R"(<?xml version="1.0"?><gpx version="1.1" xmlns="http://www.topografix.com/GPX/1/1">
<!-- <wpt lat="none" lon="none"/> -->
<wpt lat=" +37.5" lon="-122.25"><name>kept</name></wpt>
<trk><trkseg><trkpt lat="1" lon="2"/>
<trkpt lat="undefined" lon="undefined"/><trkpt lat="3"/></trkseg></trk></gpx>)";
    ReplaceFile("bad.gpx", gpx);
    const ToolResult refused = Try("GetCount", {"bad.gpx/track_points"});
    EXPECT_THAT(refused.ErrorText(), testing::HasSubstr("bad.gpx holds 2 point(s) whose lat or lon is no number of "
                                                        "degrees, as lat=\"undefined\" of the <trkpt> at line 5"));
    // The same text with its two faulty points mended: all three track points count, and the
    // waypoint comes out with its longitude first, as x.
    ReplaceFile("good.gpx", ReplaceAll(ReplaceAll(gpx, "undefined", "4"), R"(lat="3")", R"(lat="3" lon="5")"));
    EXPECT_EQ(Run("GetCount", {"good.gpx/track_points"}).Output("row_count"), "3");
    EXPECT_EQ(ReadGrid("good.gpx/waypoints", "@wkt"), (Grid{{"POINT (-122.25 37.5)"}}));
    const auto kml = [](StringView placemarks) {
        return Format(R"(<?xml version="1.0" encoding="UTF-8"?><kml xmlns="http://www.opengis.net/kml/2.2">{}</kml>)",
                      placemarks);
    };
    const auto placemark = [](StringView coordinates) {
        return Format("<Placemark><Point><coordinates>{}</coordinates></Point></Placemark>", coordinates);
    };
    ReplaceFile("bad.kml", kml(Format("<Document>\n{}\n{}\n{}</Document>", placemark("1,2, 0 "), placemark("no,30"),
                                      placemark("1,yes"))));
    EXPECT_THAT(Try("GetCount", {"bad.kml"}).ErrorText(),
                testing::HasSubstr("bad.kml holds 2 placemark(s) whose coordinates are no numbers, as \"no,30\" at "
                                   "line 3: the format library would leave them out, or place them at 0."));
    // KML holds one feature at its root, and its reader takes no more.
    ReplaceFile("two.kml", kml(placemark("1,2") + placemark("3,4")));
    const ToolResult two = Run("GetCount", {"two.kml"});
    EXPECT_EQ(two.Output("row_count"), "1");
    EXPECT_THAT(two.Log(), testing::HasSubstr("two.kml holds 2 features at its root, where KML holds one"));
    // Inside a Document both placemarks are read, so the count is 2 and the warning about the root
    // must not appear.
    ReplaceFile("one.kml", kml(Format("<Document>{}{}</Document>", placemark("1,2"), placemark("3,4"))));
    const ToolResult one = Run("GetCount", {"one.kml"});
    EXPECT_EQ(one.Output("row_count"), "2");
    EXPECT_THAT(one.Log(), testing::Not(testing::HasSubstr("root")));
}

}  // namespace
}  // namespace kessaline
