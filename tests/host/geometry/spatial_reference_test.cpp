/*
 * Checks how measures and coordinate systems are read from text, written back and compared.
 * Several tests make a system from a code or a text, send it through a WKT dialect or its stored
 * text, and ask whether the result still counts as the same system or datum. The longest one holds
 * a comparison of definitions against a comparison point by point, on systems both unchanged and
 * altered. Others cover reading that is put off until the first question, texts that must be
 * refused, and tolerances that follow the unit.
 */
#include "host/geometry/spatial_reference.h"

#include <regex>

#include <gtest/gtest.h>

#include "host/geometry/coordinate_library.h"
#include "host/geometry/projection.h"
#include "host/geometry/system_differences.h"
#include "platform/error.h"

namespace kessaline {
namespace {

using Dialect = SpatialReference::WktDialect;

// Case, spaces, underscores, plural endings and exponents make no difference, so 25e-1 kilometre
// is 2.5 kilometres. A bare number takes the default unit, but a unit without a number fails, as
// does a unit of area where a length is wanted.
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
        // Code 4258 is not in the list above, so no system of the loop may equal it, nor may one
        // equal the default reference.
        EXPECT_FALSE(system.SameCoordinateSystem(SpatialReference::FromEpsg(4258)));
        EXPECT_FALSE(system.SameCoordinateSystem({}));
    }
}

TEST(SpatialReference, SystemsDefinedAlikePlaceEveryPointAlikeAndCarryOneShift) {
    // Each system beside what its dialects read back as, and beside itself moved by a centimetre, with another shift
    // to WGS 84 or with none: wherever the definitions are taken as alike, every point lands alike and the shift is
    // the same, as comparing point by point and the shifts' terms find; a changed one is never taken as alike.
    StringArray systems = {
        "+proj=utm +zone=31 +ellps=intl +towgs84=-87,-98,-121,0,0,0,0 +units=m +no_defs",
        "+proj=longlat +ellps=bessel +towgs84=582,105,414,1.04,0.35,-3.08,8.3 +no_defs",
        "+proj=lcc +lat_0=33.75 +lon_0=-79 +lat_1=36.1666666666667 +lat_2=34.3333333333333 +x_0=609601.22 +y_0=0 "
        "+datum=NAD83 +units=us-ft",
        "+proj=ob_tran +o_proj=longlat +o_lat_p=40 +o_lon_p=-170 +lon_0=10 +R=6371229"};
    for (int code :
         {4326, 4269, 4807, 32633, 3857, 2263, 27700, 31467, 3035, 2193, 3413, 2053, 4230, 23033, 4626, 3031})
        systems.push_back(Format("EPSG:{}", code));
    for (const char* projection : {"merc", "tmerc", "stere", "laea", "aea", "eqdc", "robin", "moll", "sinu", "ortho"})
        systems.push_back(
            Format("+proj={} +lat_1=30 +lat_2=50 +lat_0=20 +lon_0=10 +x_0=1000 +datum=WGS84", projection));
    // The terms of the shift that the first version of WKT gives, alike where they differ in their last digits.
    const auto sameShift = [](const SpatialReference& a, const SpatialReference& b) {
        // Skips the eight characters of the key and reads up to the next bracket. A text without
        // the key gives an empty list, so a system with a shift and one without differ in size and
        // count as different, even where the shift is all zeros.
        const auto terms = [](const SpatialReference& system) {
            const String wkt = system.Wkt(Dialect::Version1Parts);
            std::vector<double> numbers;
            if (const size_t at = wkt.find("TOWGS84["); at != String::npos)
                for (const String& term : Split(wkt.substr(at + 8, wkt.find(']', at) - at - 8), ','))
                    numbers.push_back(std::stod(term));
            return numbers;
        };
        // The tolerance grows with the term but not below 1e-9: a term of -87 may differ by
        // 8.7e-8, a term of 0 by 1e-9.
        const std::vector<double> x = terms(a), y = terms(b);
        return x.size() == y.size() && std::ranges::equal(x, y, [](double p, double q) {
                   return std::abs(p - q) <= 1e-9 * std::max(1.0, std::abs(p));
               });
    };
    const auto changed = [](const String& wkt, const std::regex& what, const String& by) {
        return std::regex_replace(wkt, what, by, std::regex_constants::format_first_only);
    };
    // The first pattern stops before the closing bracket, so its replacement must leave that
    // bracket out too. The second takes the comma in front of the shift, so that replacing it by
    // nothing leaves well-formed text.
    const std::regex easting(R"(PARAMETER\["false_easting",([-0-9.e]+))"), shift(R"(,TOWGS84\[[^\]]*\])");
    // Counts of the variants found alike and of the changed ones found different. They are checked
    // at the end, because the loop skips variants and would otherwise pass without having compared
    // anything.
    size_t alike = 0, apart = 0;
    for (const String& given : systems) {
        SCOPED_TRACE(given);
        const SpatialReference system = SpatialReference::Parse(given);
        const String first = system.Wkt(Dialect::Version1Parts);
        std::vector<std::pair<String, bool>> variants;
        for (Dialect dialect : {Dialect::Version1, Dialect::Version2, Dialect::PrjFile, Dialect::Version1Parts})
            variants.emplace_back(system.Wkt(dialect), false);
        // A PROJ string that the text carries is what a reader takes, whatever its parameters say.
        const bool changeable = first.find("EXTENSION[") == String::npos;
        // The offset moves by 0.01 in the system's own unit, so 500000 becomes 500000.01. The flag
        // stored beside each variant tells whether it was altered and so must not be taken as
        // alike.
        if (std::smatch found; changeable && std::regex_search(first, found, easting))
            variants.emplace_back(
                changed(first, easting, Format("PARAMETER[\"false_easting\",{}", std::stod(found[1]) + 0.01)), true);
        // A system with a shift is tried with another one and with none; a system without a shift
        // gets one added instead.
        if (changeable && std::regex_search(first, shift)) {
            variants.emplace_back(changed(first, shift, ",TOWGS84[1,2,3,0,0,0,0]"), true);
            variants.emplace_back(changed(first, shift, ""), true);
        } else if (const size_t at = first.find("SPHEROID["); changeable && at != String::npos) {
            // Right after the ellipsoid, within the datum.
            size_t end = at + 9;
            // The depth starts at 1 just inside the ellipsoid's bracket. A nested authority raises
            // it to 2 and back, and the bracket that brings it to 0 is the ellipsoid's own; the
            // increment then leaves the index one past it, where the shift goes in.
            for (int depth = 1; depth > 0; ++end)
                depth += first[end] == '[' ? 1 : first[end] == ']' ? -1 : 0;
            variants.emplace_back(first.substr(0, end) + ",TOWGS84[1,2,3,0,0,0,0]" + first.substr(end), true);
        }
        for (const auto& [variant, isChanged] : variants) {
            SCOPED_TRACE(variant);
            // A replacement that matched nothing would leave the text as it was, and the checks
            // below would then demand a difference that does not exist.
            ASSERT_TRUE(!isChanged || variant != first);
            SpatialReference read;
            try {
                read = SpatialReference::Parse(variant);
            } catch (const Error&) {
                // A variant that cannot be read has nothing to compare, so it is left out of both
                // counts.
                continue;
            }
            const bool same = ComparePlacesPointByPoint(system, read).Same() && sameShift(system, read);
            // The errors are not weighed alike. Systems taken as alike must agree by every slower
            // measure, while an unchanged variant that is not recognised as alike goes unasserted,
            // since that answer is merely cautious.
            if (DefinedAlike(system, read)) {
                ++alike;
                EXPECT_FALSE(isChanged);
                EXPECT_TRUE(same);
                EXPECT_TRUE(ComparePlaces(system, read).Same());
                EXPECT_EQ(LostDatumShift(system, read), "");
            } else if (isChanged) {
                ++apart;
                EXPECT_FALSE(same);
            }
        }
    }
    EXPECT_GT(alike, 60u);
    EXPECT_GT(apart, 40u);
}

// Two references without a system share a datum, but one without never shares it with a real
// system. A projected system is compared by the datum beneath it, so a UTM zone matches its
// geographic base.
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
    // Builds a small geographic system. The rest lands inside the datum, right after the
    // ellipsoid, which is where a shift or an authority code belongs; the meridian is given in
    // degrees.
    const auto geographic = [](StringView datum, StringView spheroid, StringView rest = "", StringView meridian = "0") {
        return SpatialReference::Parse(Format(R"(GEOGCS["g",DATUM["{}",SPHEROID["s",{}]{}],PRIMEM["p",{}],)"
                                              R"(UNIT["degree",0.0174532925199433]])",
                                              datum, spheroid, rest, meridian));
    };
    // Both ellipsoids have the same major axis, and their inverse flattenings part only in the
    // sixth decimal, so a loose comparison of the numbers would take one for the other.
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
        // Asked both ways round, since the answer must not depend on which of the two carries the
        // shift or the code.
        EXPECT_EQ(test.a.SameDatum(test.b), test.same) << test.a.Wkt() << "\n" << test.b.Wkt();
        EXPECT_EQ(test.b.SameDatum(test.a), test.same) << test.a.Wkt() << "\n" << test.b.Wkt();
    }
    // A system whose datum is named otherwise is the same system.
    const String utm = R"(PROJECTION["Transverse_Mercator"],PARAMETER["central_meridian",-33],)"
                       R"(PARAMETER["scale_factor",0.9996],PARAMETER["false_easting",500000],)"
                       R"(PARAMETER["false_northing",10000000],UNIT["metre",1]])";
    // Wraps a geographic base in a UTM projection for zone 25 south: the central meridian is 6 *
    // 25 - 183 = -33, and the false northing is that of the southern half.
    const auto projected = [&](const SpatialReference& base, StringView name) {
        return SpatialReference::Parse(Format(R"(PROJCS["{}",{},{})", name, base.Wkt(Dialect::Version1), utm));
    };
    EXPECT_TRUE(
        projected(unknown, "UTM 25S")
            .SameCoordinateSystem(projected(geographic("D_unknown", grs80), "UTM_Zone_25_Southern_Hemisphere")));
    // The names agree here and the ellipsoids do not, so a match by name alone would fail.
    EXPECT_FALSE(projected(unknown, "UTM 25S").SameCoordinateSystem(projected(geographic("u", wgs84), "UTM 25S")));
}

TEST(SpatialReference, TextKeepsDomainsAndPrecisions) {
    const String wkt = SpatialReference::FromEpsg(2263).Wkt();
    for (const String& text : {String("Unknown"), String("EPSG:4326"), wkt, String("+proj=robin +datum=WGS84")}) {
        auto reference = SpatialReference::Parse(text);
        EXPECT_EQ(reference.Text(), text);
        // These writes go through the accessors into the reference, so its text can no longer be
        // the one given and has to carry the new values for the comparison below to hold.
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
        // The change comes before the other copies answer anything but their text, so it must
        // neither reach the shared reading nor stop them from making it.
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
    // The reference was made outside any expectation of an error, so making it must not throw; the
    // failure belongs to the questions.
    EXPECT_THROW(broken.IsGeographic(), Error);
    EXPECT_THROW((void)broken.XY(), Error);
}

TEST(SpatialReference, RefusesWhatIsNoSystem) {
    // The last text has a unit of 1e-320 metres: a metre would be 1e320 such units, more than a
    // double can hold.
    for (StringView text : {"foo", "EPSG:1", "GEOGCS[", "4326;XYTolerance=0", "4326;Colour=1", "EPSG:1314",
                            "+proj=laea +to_meter=1e-320"})
        EXPECT_THROW(SpatialReference::Parse(text), Error) << text;
    EXPECT_EQ(SpatialReference::Parse("WGS 84").EpsgCode(), 4326);
    // A bare number, a plain name and a name with underscores are all accepted, and each leads to
    // a full system.
    EXPECT_EQ(SpatialReference::Parse("54030").Name(), "World_Robinson");
    EXPECT_EQ(SpatialReference::Parse("WGS_1984_UTM_Zone_33N").EpsgCode(), 32633);
}

TEST(SpatialReference, MeasuresFollowTheUnit) {
    const auto feet = SpatialReference::FromEpsg(2263), degrees = SpatialReference::FromEpsg(4326);
    EXPECT_EQ(feet.Unit(), LinearUnit::Feet);
    // The default tolerance is a millimetre put into the system's unit: 0.001 * 3.28083333 US
    // survey feet here, and below 0.001 / 111319.49, the metres in a degree along the equator.
    EXPECT_NEAR(feet.XYTolerance(), 0.00328083333, 1e-11);
    EXPECT_NEAR(degrees.XYTolerance(), 8.983152841e-9, 1e-17);
    EXPECT_EQ(degrees.ToUnits({2, LinearUnit::DecimalDegrees}), 2);
    EXPECT_EQ(feet.GeographicBase().EpsgCode(), 4269);
    // Zone 33 has its central meridian at 6 * 33 - 183 = 15 degrees, where the easting is the
    // false easting itself.
    const auto point = Projector(degrees, SpatialReference::FromEpsg(32633)).Project(WKSPoint{15, 0});
    EXPECT_NEAR(point->x, 500'000, 1e-6);
}

}  // namespace
}  // namespace kessaline
