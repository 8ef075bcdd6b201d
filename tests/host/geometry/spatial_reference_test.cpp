#include "host/geometry/spatial_reference.h"

#include <gtest/gtest.h>

#include "host/geometry/projection.h"
#include "platform/error.h"

namespace kessaline {
namespace {

using Dialect = SpatialReference::WktDialect;

TEST(Units, MeasuresAreReadInAnySpelling) {
    for (StringView text : {"2.5 Kilometers", "2.5km", " 25e-1 kilometre "})
        EXPECT_EQ(LinearDistance::Parse(text), (LinearDistance{2.5, LinearUnit::Kilometers})) << text;
    EXPECT_EQ(LinearDistance::Parse("-3"), LinearDistance{-3});
    EXPECT_EQ(ArealMeasure::Parse("2 square_feet")->Text(), "2 SquareFeet");
    for (StringView text : {"", "Meters", "5 Hectares", "1.2.3 m"})
        EXPECT_FALSE(LinearDistance::Parse(text)) << text;
}

TEST(SpatialReference, EveryDialectOfASystemIsThatSystem) {
    for (int code : {4326, 4269, 4807, 32633, 3857, 2263, 27700, 31467, 3035, 2193, 3413}) {
        const auto system = SpatialReference::FromEpsg(code);
        for (Dialect dialect : {Dialect::Version1, Dialect::Version2, Dialect::PrjFile}) {
            const auto read = SpatialReference::Parse(system.Wkt(dialect));
            EXPECT_TRUE(read == system) << read.Text();
            EXPECT_EQ(read.EpsgCode(), code) << read.Text();
        }
        EXPECT_FALSE(system.SameCoordinateSystem(SpatialReference::FromEpsg(4258)));
        EXPECT_FALSE(system.SameCoordinateSystem({}));
    }
}

TEST(SpatialReference, SameDatum) {
    const auto wgs84 = SpatialReference::FromEpsg(4326), utm33 = SpatialReference::FromEpsg(32633);
    const auto etrs89 = SpatialReference::FromEpsg(4258), nad27 = SpatialReference::FromEpsg(4267);
    EXPECT_TRUE(wgs84.SameDatum(utm33));
    EXPECT_TRUE(utm33.SameDatum(SpatialReference::Parse("+proj=robin +datum=WGS84")));
    EXPECT_FALSE(wgs84.SameDatum(nad27));
    EXPECT_FALSE(utm33.SameDatum(etrs89));
    EXPECT_FALSE(utm33.SameDatum({}));
    EXPECT_TRUE(SpatialReference().SameDatum({}));
}

TEST(SpatialReference, ADatumIsWhatItIsWhateverItsName) {
    const auto geographic = [](StringView datum, StringView spheroid, StringView rest = "", StringView meridian = "0") {
        return SpatialReference::Parse(Format(R"(GEOGCS["g",DATUM["{}",SPHEROID["s",{}]{}],PRIMEM["p",{}],)"
                                              R"(UNIT["degree",0.0174532925199433]])",
                                              datum, spheroid, rest, meridian));
    };
    constexpr StringView grs80 = "6378137,298.257222101", wgs84 = "6378137,298.257223563";
    const auto unknown = geographic("unknown", grs80, ",TOWGS84[0,0,0,0,0,0,0]");
    const auto nad27 = SpatialReference::FromEpsg(4267);
    struct Case {
        SpatialReference a, b;
        bool same;
    };
    const std::vector<Case> cases = {
        // Spelt another way, with or without a shift that moves nothing.
        {unknown, geographic("D_unknown", grs80, ",TOWGS84[0,0,0,0,0,0,0]"), true},
        {unknown, geographic("D_Unknown", grs80), true},
        {geographic("North_American_Datum_1983", grs80), SpatialReference::FromEpsg(4269), true},
        // The shifts, where both carry one, tell; the codes, where both have one, tell.
        {unknown, geographic("unknown", grs80, ",TOWGS84[100,0,0,0,0,0,0]"), false},
        {geographic("NAD27", "6378206.4,294.978698213898", R"(,TOWGS84[-8,160,176,0,0,0,0],AUTHORITY["EPSG","6267"])"),
         nad27, true},
        {SpatialReference::FromEpsg(4258), SpatialReference::FromEpsg(4269), false},
        // Neither the ellipsoid nor the prime meridian may differ, by however little.
        {unknown, geographic("unknown", wgs84, ",TOWGS84[0,0,0,0,0,0,0]"), false},
        {geographic("d", grs80), geographic("d", grs80, "", "2.33722917"), false},
    };
    for (const Case& test : cases) {
        EXPECT_EQ(test.a.SameDatum(test.b), test.same) << test.a.Wkt() << "\n" << test.b.Wkt();
        EXPECT_EQ(test.b.SameDatum(test.a), test.same) << test.a.Wkt() << "\n" << test.b.Wkt();
    }
    // A system whose datum is named otherwise is the same system.
    const String utm = R"(PROJECTION["Transverse_Mercator"],PARAMETER["central_meridian",-33],)"
                       R"(PARAMETER["scale_factor",0.9996],PARAMETER["false_easting",500000],)"
                       R"(PARAMETER["false_northing",10000000],UNIT["metre",1]])";
    const auto projected = [&](const SpatialReference& base, StringView name) {
        return SpatialReference::Parse(Format(R"(PROJCS["{}",{},{})", name, base.Wkt(Dialect::Version1), utm));
    };
    EXPECT_TRUE(
        projected(unknown, "UTM 25S")
            .SameCoordinateSystem(projected(geographic("D_unknown", grs80), "UTM_Zone_25_Southern_Hemisphere")));
    EXPECT_FALSE(projected(unknown, "UTM 25S").SameCoordinateSystem(projected(geographic("u", wgs84), "UTM 25S")));
}

TEST(SpatialReference, TextKeepsDomainsAndPrecisions) {
    const String wkt = SpatialReference::FromEpsg(2263).Wkt();
    for (const String& text : {String("Unknown"), String("EPSG:4326"), wkt, String("+proj=robin +datum=WGS84")}) {
        auto reference = SpatialReference::Parse(text);
        EXPECT_EQ(reference.Text(), text);
        reference.XY().tolerance = 0.25;
        reference.XYDomain() = {-1, -2, 3, 4};
        reference.MDomain() = {0, 1e6};
        EXPECT_TRUE(SpatialReference::Parse(reference.Text()) == reference) << reference.Text();
    }
}

TEST(SpatialReference, AReferenceReadWhenUsedAnswersAsTheParsedOne) {
    for (StringView given :
         {"Unknown", "4326;XYTolerance=0.5;MDomain=0,1000", "epsg:2263", "+proj=robin +datum=WGS84"}) {
        // A text as it is stored, which is given back unread.
        const String text = SpatialReference::Parse(given).Text();
        const SpatialReference parsed = SpatialReference::Parse(text), unread = SpatialReference::ParseWhenUsed(text);
        EXPECT_EQ(unread.Text(), text);
        // Its copies share the reading, and a copy that is changed leaves the others as they were.
        SpatialReference changed = unread;
        const SpatialReference copy = unread;
        changed.XY().tolerance = 2;
        EXPECT_TRUE(copy == parsed) << text;
        EXPECT_TRUE(unread == copy) << text;
        EXPECT_EQ(copy.Text(), parsed.Text());
        EXPECT_EQ(copy.XY(), parsed.XY()) << text;
        EXPECT_EQ(copy.ZDomain(), parsed.ZDomain()) << text;
        EXPECT_EQ(copy.MetersPerUnit(), parsed.MetersPerUnit()) << text;
        EXPECT_EQ(copy.IsGeographic(), parsed.IsGeographic()) << text;
        EXPECT_EQ(copy.Wkt(), parsed.Wkt()) << text;
        EXPECT_EQ(changed.XYTolerance(), 2) << text;
        EXPECT_FALSE(changed == parsed) << text;
    }
    // A text that is no system fails the first question asked, and every one after it.
    const SpatialReference broken = SpatialReference::ParseWhenUsed("EPSG:1");
    EXPECT_THROW(broken.IsGeographic(), Error);
    EXPECT_THROW((void)broken.XY(), Error);
}

TEST(SpatialReference, RefusesWhatIsNoSystem) {
    for (StringView text : {"foo", "EPSG:1", "GEOGCS[", "4326;XYTolerance=0", "4326;Colour=1", "EPSG:1314",
                            "+proj=laea +to_meter=1e-320"})
        EXPECT_THROW(SpatialReference::Parse(text), Error) << text;
    EXPECT_EQ(SpatialReference::Parse("WGS 84").EpsgCode(), 4326);
    EXPECT_EQ(SpatialReference::Parse("54030").Name(), "World_Robinson");
    EXPECT_EQ(SpatialReference::Parse("WGS_1984_UTM_Zone_33N").EpsgCode(), 32633);
}

TEST(SpatialReference, MeasuresFollowTheUnit) {
    const auto feet = SpatialReference::FromEpsg(2263), degrees = SpatialReference::FromEpsg(4326);
    EXPECT_EQ(feet.Unit(), LinearUnit::Feet);
    EXPECT_NEAR(feet.XYTolerance(), 0.00328083333, 1e-11);
    EXPECT_NEAR(degrees.XYTolerance(), 8.983152841e-9, 1e-17);
    EXPECT_EQ(degrees.ToUnits({2, LinearUnit::DecimalDegrees}), 2);
    EXPECT_EQ(feet.GeographicBase().EpsgCode(), 4269);
    const auto point = Projector(degrees, SpatialReference::FromEpsg(32633)).Project(WKSPoint{15, 0});
    EXPECT_NEAR(point->x, 500'000, 1e-6);
}

}  // namespace
}  // namespace kessaline
