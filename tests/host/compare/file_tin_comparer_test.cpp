/*
 * Checks the comparers for plain files and for TIN surfaces. The file tests write two small or
 * large files, compare them as text or as bytes, and hold the texts of the differences against
 * exact lists. The TIN tests build LandXML documents from fragments, read them into Tin values and
 * compare those, so reading is checked first and comparing relies on it. Both groups also check
 * that a failure names the file it came from.
 */
#include <random>

#include "host/compare/file_comparer.h"
#include "host/compare/findings.h"
#include "host/compare/tin_comparer.h"
#include "support/isolation.h"
#include "support/printers.h"

namespace kessaline::compare {
namespace {

TEST(FileComparer, ComparesLinesAsTextAndBytesAsBinary) {
    Sandbox sandbox;
    // The two files mix line ends, so lines one and two are equal only if a carriage return before
    // the line feed is left out of the comparison. The final line feed of the first file opens no
    // fifth line, while "six" counts without one.
    ReplaceFile(sandbox / "a.txt", "one\ntwo\r\nthree\nfour\n");
    ReplaceFile(sandbox / "b.txt", "one\r\ntwo\nTHREE\nfour\nfive\nsix");
    CompareResults text;
    CompareFiles(sandbox / "a.txt", sandbox / "b.txt", FileCompareType::Ascii, true, text);
    EXPECT_EQ(Texts(text), (std::vector<String>{"Line 3: Lines are different (Base: three, Test: THREE)",
                                                "Line count: Counts are different (Base: 4, Test: 6)"}));
    CompareResults first;
    CompareFiles(sandbox / "a.txt", sandbox / "b.txt", FileCompareType::Ascii, false, first);
    EXPECT_EQ(first.Count(), 1u);

    CompareResults bytes;
    CompareFiles(sandbox / "a.txt", sandbox / "b.txt", FileCompareType::Binary, false, bytes);
    // The sizes count carriage returns and line feeds: 4 + 5 + 6 + 5 = 20 against 5 + 4 + 6 + 5 +
    // 5 + 3 = 28. No byte findings follow, as continuing is off.
    EXPECT_EQ(Texts(bytes), std::vector<String>{"File size: Values are different (Base: 20, Test: 28)"});
    CompareResults same;
    CompareFiles(sandbox / "a.txt", sandbox / "a.txt", FileCompareType::Binary, true, same);
    CompareFiles(sandbox / "a.txt", sandbox / "a.txt", FileCompareType::Ascii, true, same);
    EXPECT_FALSE(same.HasDifferences());
}

TEST(FileComparer, FindsEveryDifferingByteOfLargeFiles) {
    Sandbox sandbox;
    // A fixed seed gives the same bytes in each run, so a failure can be repeated.
    std::mt19937 random(3);
    String a(300000, '\0');
    for (char& c : a)
        c = static_cast<char>(random());
    String b = a;
    std::vector<String> wanted;
    // The first and last byte, and the two on either side of offset 65536, where a comparison in
    // blocks of 64 KiB would change blocks.
    for (const size_t at : {size_t{0}, size_t{65535}, size_t{65536}, size_t{299999}}) {
        // Inverting the bits makes the byte differ whatever its random value was. The casts
        // through unsigned char below keep a byte such as 0xF0 from being formatted as a negative
        // number where char is signed.
        b[at] = static_cast<char>(~b[at]);
        wanted.push_back(Format("Byte {}: Bytes are different (Base: 0x{:02X}, Test: 0x{:02X})", at,
                                static_cast<int>(static_cast<unsigned char>(a[at])),
                                static_cast<int>(static_cast<unsigned char>(b[at]))));
    }
    ReplaceFile(sandbox / "a.bin", a);
    ReplaceFile(sandbox / "b.bin", b);
    CompareResults results;
    CompareFiles(sandbox / "a.bin", sandbox / "b.bin", FileCompareType::Binary, true, results);
    EXPECT_EQ(Texts(results), wanted);
}

TEST(FileComparer, AFileThatCannotBeReadIsNamed) {
    Sandbox sandbox;
    ReplaceFile(sandbox / "a.txt", "x");
    CompareResults results;
    EXPECT_THAT(FailureOf([&] {
                    CompareFiles(sandbox / "a.txt", sandbox / "none.txt", FileCompareType::Ascii, true, results);
                }).text,
                testing::HasSubstr("none.txt"));
}

String LandXml(StringView points, StringView faces, StringView system = R"(<CoordinateSystem epsgCode="32633"/>)") {
    return Format(R"(<?xml version="1.0"?>
<LandXML xmlns="http://www.landxml.org/schema/LandXML-1.2" version="1.2">{}
<Surfaces><Surface name="ground"><Definition surfType="TIN">
<Pnts>{}</Pnts><Faces>{}</Faces></Definition></Surface></Surfaces></LandXML>)",
                  system, points, faces);
}

// Each point is northing, easting, height, so node 2 is read as x = 10, y = 0, z = 11.
constexpr StringView c_points =
    R"(<P id="1">0 0 10</P><P id="2">0 10 11</P><P id="3">10 10 12</P><P id="4">10 0 13</P>)";
// The face marked i="1" is invisible and is not to become a triangle, hence two triangles from
// three faces.
constexpr StringView c_faces = R"(<F>1 2 3</F><F>1 3 4</F><F i="1">2 3 4</F>)";

TEST(TinComparer, ReadsLandXmlNorthingFirst) {
    Sandbox sandbox;
    ReplaceFile(sandbox / "a.xml", LandXml(c_points, c_faces));
    const Tin tin = ReadLandXmlTin(sandbox / "a.xml");
    ASSERT_EQ(tin.nodes.size(), 4u);
    EXPECT_EQ(tin.nodes[1].x, 10);
    EXPECT_EQ(tin.nodes[1].y, 0);
    EXPECT_EQ(tin.triangles.size(), 2u);
    EXPECT_EQ(tin.spatialReference.EpsgCode(), 32633);
    EXPECT_EQ(tin.ZRange(), std::pair(10.0, 13.0));
}

TEST(TinComparer, ComparesPropertiesNodesAndTriangles) {
    Sandbox sandbox;
    ReplaceFile(sandbox / "a.xml", LandXml(c_points, c_faces));
    ReplaceFile(sandbox / "b.xml",
                LandXml(R"(<P id="1">0 0 10</P><P id="2">0 10 11.5</P><P id="3">10 10 12</P><P id="4">10 0 13</P>)",
                        R"(<F>1 2 3</F><F>1 4 3</F>)", R"(<CoordinateSystem epsgCode="32634"/>)"));
    const Tin a = ReadLandXmlTin(sandbox / "a.xml"), b = ReadLandXmlTin(sandbox / "b.xml");
    CompareResults all;
    // The height of node 2 differs by 0.5, well beyond 0.001. The second triangle has the same
    // corners in both files, but their order counts.
    CompareTins(a, b, true, 0.001, all);
    EXPECT_EQ(Texts(all), (std::vector<String>{
                              "Spatial Reference: Values are different (Base: WGS 84 / UTM zone 33N, Test: WGS 84 / "
                              "UTM zone 34N)",
                              "Node 2: Values are different (Base: 10 0 11, Test: 10 0 11.5)",
                              "Triangle 2: Values are different (Base: 1 3 4, Test: 1 4 3)",
                          }));
    CompareResults properties;
    // Both surfaces have 4 nodes, 2 triangles, the same outline and heights from 10 to 13; the
    // differing reference, node and corner order are not expected to show up here.
    CompareTinProperties(a, b, properties);
    EXPECT_FALSE(properties.HasDifferences());
}

TEST(TinComparer, ADamagedFileIsNamed) {
    Sandbox sandbox;
    // Three kinds of damage: XML that is never closed, a face that refers to node 9 of 4, and
    // coordinates that are not numbers.
    for (const String& content :
         {String("<LandXML><Surfaces/>"), LandXml(c_points, "<F>1 2 9</F>"), LandXml(R"(<P id="1">a b c</P>)", "")}) {
        ReplaceFile(sandbox / "bad.xml", content);
        EXPECT_THAT(FailureOf([&] { ReadLandXmlTin(sandbox / "bad.xml"); }).text, testing::HasSubstr("bad.xml"));
    }
}

}  // namespace
}  // namespace kessaline::compare
