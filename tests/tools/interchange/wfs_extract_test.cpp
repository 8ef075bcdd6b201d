/*
 * Tests the WFSExtract tool against a small Web Feature Service that runs as a Python process for
 * the length of each test. The fixture writes the script, starts it in the background, learns the
 * port from a file and builds the address that the tests pass to the tool; afterwards it ends the
 * process by its recorded id. The service's answers are fixed, two roads and a type without
 * shapes, so the rows read back from the outputs can be compared exactly.
 */
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/postgres.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

/// A Web Feature Service of two feature types, roads and owners (without shapes), on the loopback interface.
constexpr StringView c_service =
    R"PY(# A Web Feature Service of one feature type on the loopback interface, for the WFS tools' tests: it writes the
# port that it listens on to the file named by its first argument and answers until it is killed.
import http.server
import sys
import urllib.parse

CAPABILITIES = """<?xml version="1.0" encoding="UTF-8"?>
<wfs:WFS_Capabilities version="1.1.0" xmlns:wfs="http://www.opengis.net/wfs" xmlns:ows="http://www.opengis.net/ows"
    xmlns:xlink="http://www.w3.org/1999/xlink" xmlns:town="http://example.org/town">
  <ows:OperationsMetadata>
    <ows:Operation name="GetFeature"><ows:DCP><ows:HTTP><ows:Get xlink:href="{url}?"/></ows:HTTP></ows:DCP></ows:Operation>
    <ows:Operation name="DescribeFeatureType"><ows:DCP><ows:HTTP><ows:Get xlink:href="{url}?"/></ows:HTTP></ows:DCP></ows:Operation>
  </ows:OperationsMetadata>
  <wfs:FeatureTypeList>
    <wfs:FeatureType>
      <wfs:Name>town:roads</wfs:Name><wfs:Title>Roads</wfs:Title>
      <wfs:DefaultSRS>urn:ogc:def:crs:EPSG::32633</wfs:DefaultSRS>
      <ows:WGS84BoundingBox><ows:LowerCorner>14.9 54.1</ows:LowerCorner><ows:UpperCorner>15.1 54.2</ows:UpperCorner></ows:WGS84BoundingBox>
    </wfs:FeatureType>
    <wfs:FeatureType>
      <wfs:Name>town:owners</wfs:Name><wfs:Title>Owners</wfs:Title>
      <wfs:DefaultSRS>urn:ogc:def:crs:EPSG::32633</wfs:DefaultSRS>
    </wfs:FeatureType>
  </wfs:FeatureTypeList>
</wfs:WFS_Capabilities>"""

SCHEMA = """<?xml version="1.0" encoding="UTF-8"?>
<xsd:schema xmlns:xsd="http://www.w3.org/2001/XMLSchema" xmlns:gml="http://www.opengis.net/gml"
    xmlns:town="http://example.org/town" targetNamespace="http://example.org/town" elementFormDefault="qualified">
  <xsd:import namespace="http://www.opengis.net/gml"/>
  <xsd:complexType name="roadsType"><xsd:complexContent><xsd:extension base="gml:AbstractFeatureType"><xsd:sequence>
    <xsd:element name="name" type="xsd:string" minOccurs="0"/>
    <xsd:element name="lanes" type="xsd:int" minOccurs="0"/>
    <xsd:element name="geom" type="gml:LineStringPropertyType" minOccurs="0"/>
  </xsd:sequence></xsd:extension></xsd:complexContent></xsd:complexType>
  <xsd:element name="roads" type="town:roadsType" substitutionGroup="gml:_Feature"/>
  <xsd:complexType name="ownersType"><xsd:complexContent><xsd:extension base="gml:AbstractFeatureType"><xsd:sequence>
    <xsd:element name="owner" type="xsd:string" minOccurs="0"/>
  </xsd:sequence></xsd:extension></xsd:complexContent></xsd:complexType>
  <xsd:element name="owners" type="town:ownersType" substitutionGroup="gml:_Feature"/>
</xsd:schema>"""

ROAD = """<gml:featureMember><town:roads gml:id="roads.{id}"><town:name>{name}</town:name><town:lanes>{lanes}</town:lanes>
<town:geom><gml:LineString srsName="urn:ogc:def:crs:EPSG::32633"><gml:posList>{coords}</gml:posList></gml:LineString></town:geom>
</town:roads></gml:featureMember>"""

ROADS = [(1, "High Street", 2, "500000 6000000 500100 6000100"), (2, "Mill Lane", 1, "500100 6000100 500300 6000050")]


def features(type_name):
    members = ""
    if type_name.endswith("roads"):
        members = "".join(ROAD.format(id=i, name=n, lanes=l, coords=c) for i, n, l, c in ROADS)
    return ('<?xml version="1.0" encoding="UTF-8"?>\n<wfs:FeatureCollection xmlns:wfs="http://www.opengis.net/wfs" '
            'xmlns:gml="http://www.opengis.net/gml" xmlns:town="http://example.org/town" '
            'numberOfFeatures="%d">%s</wfs:FeatureCollection>' % (len(ROADS) if members else 0, members))


class Service(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        query = {k.upper(): v[0] for k, v in urllib.parse.parse_qs(urllib.parse.urlparse(self.path).query).items()}
        request = query.get("REQUEST", "").lower()
        url = "http://127.0.0.1:%d/wfs" % self.server.server_port
        if request == "getcapabilities":
            body = CAPABILITIES.format(url=url)
        elif request == "describefeaturetype":
            body = SCHEMA
        elif request == "getfeature":
            if query.get("RESULTTYPE", "").lower() == "hits":
                body = ('<wfs:FeatureCollection xmlns:wfs="http://www.opengis.net/wfs" numberOfFeatures="%d"/>'
                        % (len(ROADS) if query.get("TYPENAME", "").endswith("roads") else 0))
            else:
                body = features(query.get("TYPENAME", ""))
        else:
            self.send_error(400)
            return
        data = body.encode("utf-8")
        self.send_response(200)
        self.send_header("Content-Type", "text/xml")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Service)
with open(sys.argv[1] + ".part", "w") as out:
    out.write(str(server.server_port))
import os
os.rename(sys.argv[1] + ".part", sys.argv[1])
server.serve_forever()
)PY";

// Each test has a service of its own. The script asks for port 0, which lets the system choose a
// free one, so tests running side by side do not compete for a port.
class WfsExtract : public ToolTest {
protected:
    void SetUp() override {
        // The script answers GetCapabilities, DescribeFeatureType and GetFeature, the last also
        // with just a count when the result type is hits. Any other request gets status 400. A
        // feature type or row changed in the script changes what the tests below must expect.
        ReplaceFile("wfs.py", c_service);
        // The shell puts the service in the background and returns at once. Its status is that of
        // the echo, so 0 does not show that Python started; only the port file does. The process
        // id is kept for TearDown.
        ASSERT_EQ(std::system("python3 wfs.py port.txt & echo $! > wfs.pid"), 0);
        // Waits up to 100 times 50 ms, five seconds in all. The script writes the port under
        // another name and renames the file when it is complete, so once port.txt exists it can be
        // read whole.
        for (int i = 0; i < 100 && !std::filesystem::exists("port.txt"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        String port;
        std::ifstream("port.txt") >> port;
        // If the service never came up the file is missing and the port stays empty. The test
        // stops here and does not go on with an address that has no port.
        ASSERT_FALSE(port.empty());
        m_url = Format("http://127.0.0.1:{}/wfs", port);
    }
    // GoogleTest calls this even when SetUp or the test has failed, so the service does not
    // outlive the test. The error output is dropped for the case that the process or its id file
    // is not there.
    void TearDown() override { std::system("kill $(cat wfs.pid) 2>/dev/null"); }

    // The service's address without a query, valid from the end of SetUp until TearDown.
    String m_url;
};

TEST_F(WfsExtract, AFeatureTypeBecomesAFeatureClassOfItsFieldsAndShapes) {
    // Making another table first means that the GeoPackage already exists and has content when the
    // tool adds its feature class.
    MakeTable("out.gpkg/other", "a LONG", {});
    Run("CreateFileGDB", {".", "out.gdb"});
    for (const StringView target : {"out.gpkg", "out.gdb"}) {
        SCOPED_TRACE(target);
        const ToolResult result = Run("WFSExtract", {m_url, "town:roads", String(target), "#"});
        // The "#" leaves the name to the tool, which derives it from the feature type: town:roads
        // becomes town_roads, as a colon cannot stay in the name.
        EXPECT_EQ(result.Output("out_name"), "town_roads");
        const String output = Format("{}/town_roads", target);
        EXPECT_EQ(result.Output("out_feature_class"), output);
        // The rows are those of ROADS in the script, in the same order. The number of lanes is
        // compared as a number and the shapes with their coordinates unchanged.
        EXPECT_EQ(ReadGrid(output, "name, lanes, @wkt"),
                  (Grid{{"High Street", 2, "LINESTRING (500000 6000000, 500100 6000100)"},
                        {"Mill Lane", 1, "LINESTRING (500100 6000100, 500300 6000050)"}}));
    }
    // Into a PostgreSQL database as well.
    const TestDatabase database;
    Run("WFSExtract", {m_url, "town:roads", "db.brv", "#"});
    // Two rows are the whole of the service's roads; here the count alone is compared.
    EXPECT_EQ(ReadGrid("db.brv/town_roads", "name, lanes").size(), 2u);

    // The first feature type is proposed, and a name of the user's own is kept.
    const ToolResult named = Run("WFSExtract", {m_url, "#", "out.gpkg", "streets"});
    // The capabilities list town:roads before town:owners, so the roads are what an omitted
    // feature type stands for.
    EXPECT_EQ(named.Output("WFS_feature_type"), "town:roads");
    EXPECT_EQ(ReadGrid("out.gpkg/streets", "name").size(), 2u);
}

TEST_F(WfsExtract, AFreeNameIsProposedAndTheProcessingExtentHolds) {
    Run("CreateFileGDB", {".", "out.gdb"});
    // This first run takes the name town_roads, which the later runs then find in use.
    Run("WFSExtract", {m_url, "town:roads", "out.gdb", "#"});
    // The feature dataset is empty, so a clash of names within it can come only from the
    // geodatabase around it.
    Run("CreateFeatureDataset", {"out.gdb", "transport", "32633"});
    // The geodatabase holds town_roads already, also for its feature dataset; a name that the user gives stays.
    EXPECT_EQ(Run("WFSExtract", {m_url, "town:roads", "out.gdb/transport", "#"}).Output("out_name"), "town_roads_1");
    // A proposed name gives way by taking a number, but a name given outright is not altered: the
    // run fails with 258, and the user learns that the output exists.
    EXPECT_EQ(Try("WFSExtract", {m_url, "town:roads", "out.gdb", "town_roads"}).ErrorId(), 258);
    // Only Mill Lane meets the extent.
    environment.Set(GPEnvConstants::c_extent, "500150 6000000 500400 6000200");
    // High Street ends at x = 500100, west of the extent's edge at 500150. Mill Lane runs from
    // 500100 to 500300 and crosses that edge, so it is kept although it starts outside.
    Run("WFSExtract", {m_url, "town:roads", "out.gdb", "east"});
    EXPECT_EQ(ReadGrid("out.gdb/east", "name"), (Grid{{"Mill Lane"}}));
}

TEST_F(WfsExtract, AServiceThatCannotBeReadOrATypeWithoutShapesIsRefused) {
    Run("CreateFileGDB", {".", "out.gdb"});
    // The schema gives owners a text field and no geometry property, so there is nothing to make a
    // feature class from.
    EXPECT_EQ(Try("WFSExtract", {m_url, "town:owners", "out.gdb", "#"}).ErrorId(), 366);
    // The feature type is one that the fixture's service does offer, so the error comes from the
    // address, where no service is expected to answer. Both refused runs aim at out.gdb, and the
    // run below then needs the name town_roads to be free there.
    EXPECT_EQ(Try("WFSExtract", {"http://127.0.0.1:9/wfs", "town:roads", "out.gdb", "#"}).ErrorId(), 2386);
    // Nothing was left behind: the same output can still be made.
    EXPECT_TRUE(Run("WFSExtract", {m_url, "town:roads", "out.gdb", "#"}).ok);
}

}  // namespace
}  // namespace kessaline
