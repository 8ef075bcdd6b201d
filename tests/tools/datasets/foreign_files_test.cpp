#include "platform/directories.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

/// Files that other programs write, read through every tool that copies them.
class ForeignFiles : public ToolTest {};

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

}  // namespace
}  // namespace kessaline
