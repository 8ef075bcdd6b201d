/*
 * Checks how a GeoPDF projection dictionary becomes a spatial reference, and how datum codes and
 * State Plane zones map to system codes. Dictionary assembles the input and Built turns it into a
 * parsed SpatialReference, throwing where BuildSpatialReference gives no text. Tests of refusals
 * call BuildSpatialReference directly instead, because they need its error code and argument.
 * Expected systems come from PROJ strings or EPSG codes, so the comparison does not depend on the
 * wording of the text that was built.
 */
#include "host/pdf/geopdf_systems.h"

#include <gtest/gtest.h>

#include "host/geometry/projection.h"

namespace kessaline::geopdf {
namespace {

using Bit = pdf::GeoPDFProjection::Bit;

// The mask tells which entries are present and the list holds their numbers, so both are filled
// together here. A test that sets a field such as zone or hemisphere by hand must set its bit too.
pdf::GeoPDFProjection Dictionary(StringView type, std::vector<std::pair<Bit, double>> values,
                                 StringView datum = "WGE") {
    pdf::GeoPDFProjection d;
    d.projectionType = String(type);
    d.presenceMask = Bit::Datum;
    d.datumIsCode = true;
    d.datumCode = String(datum);
    for (const auto& [bit, value] : values) {
        d.presenceMask |= bit;
        d.values.emplace_back(bit, value);
    }
    return d;
}

SpatialReference Built(const pdf::GeoPDFProjection& d) {
    int code = 0;
    String argument;
    // An empty result means refusal; the code and argument then go into the exception, so a
    // failing test shows why no system was built.
    const std::optional<String> text = BuildSpatialReference(d, code, argument);
    if (!text)
        throw std::runtime_error(Format("no system: error {} {}", code, argument));
    return SpatialReference::Parse(*text);
}

TEST(GeoPdfSystems, EveryDatumCodeNamesASystemThatProjKnows) {
    const StringView codes[] = {"WGE", "WE",  "WD",  "SA",  "RF",  "KA",  "IN",  "ID",  "HO",  "HE",    "FA",
                                "EA",  "ED",  "CD",  "CM",  "CC",  "BR",  "BN",  "AN",  "AM",  "AA",    "NAR",
                                "NAS", "HEN", "ADI", "AFG", "AIN", "AMA", "ANO", "AIA", "ARF", "ASC",   "ATF",
                                "SHB", "ASQ", "TRN", "AUA", "AUG", "PHA", "IBE", "BER", "BID", "BOO",   "BUR",
                                "CAZ", "CAI", "CAO", "CAC", "CAP", "CGE", "CHI", "CHU", "COA", "DAL",   "DID",
                                "BAT", "GIZ", "EAS", "EST", "EUR", "EUS", "FOT", "GAA", "GDS", "GRA",   "GUA",
                                "GSE", "DOB", "HER", "HJO", "HKD", "HTN", "INF", "ING", "INH", "IND-B", "IND-I"};
    // Guards the list itself: a code dropped by accident would otherwise just go untested.
    EXPECT_EQ(std::size(codes), 77u);
    for (const StringView code : codes) {
        // Looking up the lower-case form checks that case is ignored as well as that the code is
        // known.
        const std::optional<int> system = DatumSystemCode(ToLower(code));
        ASSERT_TRUE(system) << code;
        EXPECT_TRUE(SystemOfCode(*system).IsGeographic()) << code << " " << *system;
    }
    EXPECT_EQ(DatumSystemCode("wGe"), 4326);
    EXPECT_EQ(DatumSystemCode("IND-B"), 37202);
    EXPECT_EQ(DatumSystemCode("EST"), 104101);
    EXPECT_EQ(DatumSystemCode("HER"), 104102);
    // The whole code has to match: "WGE84" goes beyond the known "WGE", and "IND" is merely the
    // start of "IND-B" and "IND-I".
    EXPECT_FALSE(DatumSystemCode("WGE84"));
    EXPECT_FALSE(DatumSystemCode("IND"));
}

TEST(GeoPdfSystems, EveryStatePlaneZoneNamesAProjectedSystem) {
    // Both ends of a pair are included, so {401, 407} stands for seven zones and {600, 600} for
    // one.
    const std::vector<std::pair<int, int>> ranges = {
        {101, 102},   {201, 203},   {301, 302},   {401, 407},   {501, 503},   {600, 600},   {700, 700},   {901, 903},
        {1001, 1002}, {1101, 1103}, {1201, 1202}, {1301, 1302}, {1401, 1402}, {1501, 1502}, {1600, 1602}, {1701, 1703},
        {1801, 1802}, {1900, 1900}, {2001, 2002}, {2111, 2113}, {2201, 2203}, {2301, 2302}, {2401, 2403}, {2500, 2503},
        {2600, 2602}, {2701, 2703}, {2800, 2800}, {2900, 2900}, {3001, 3003}, {3101, 3104}, {3200, 3200}, {3301, 3302},
        {3401, 3402}, {3501, 3502}, {3601, 3602}, {3701, 3702}, {3800, 3800}, {3900, 3902}, {4001, 4002}, {4100, 4100},
        {4201, 4205}, {4301, 4303}, {4400, 4400}, {4501, 4502}, {4601, 4602}, {4701, 4702}, {4801, 4803}, {4901, 4904},
        {5001, 5010}, {5101, 5105}, {5200, 5202}};
    int zones = 0;
    for (const auto& [first, last] : ranges) {
        for (int zone = first; zone <= last; ++zone, ++zones) {
            const std::optional<int> nad27 = StatePlaneSystemCode(zone, false),
                                     nad83 = StatePlaneSystemCode(zone, true);
            // One of the two datums is enough, since a zone may exist in just one of them: 407 has
            // a code for NAD27 alone, and 1600 for NAD83 alone.
            EXPECT_TRUE(nad27 || nad83) << zone;
            for (const std::optional<int> code : {nad27, nad83}) {
                if (code) {
                    EXPECT_TRUE(SystemOfCode(*code).IsProjected()) << zone << " " << *code;
                }
            }
        }
    }
    // The sizes of the ranges add up to 134, so a mistyped bound that shortens or widens a range
    // shows here even if its zones resolve.
    EXPECT_EQ(zones, 134);
    // Exact codes for chosen zones, as the loop above would accept a wrong projected system. Zones
    // 100 and 9999 lie outside the ranges and must give nothing.
    const std::vector<std::tuple<int, bool, std::optional<int>>> cases = {
        {101, false, 26729},       {101, true, 26929},          {407, false, 26799}, {407, true, std::nullopt},
        {1600, true, 3088},        {1600, false, std::nullopt}, {3104, false, 4456}, {3104, true, 32118},
        {4100, false, 2204},       {4100, true, 32136},         {3001, true, 32112}, {3003, true, 32114},
        {100, true, std::nullopt}, {9999, false, std::nullopt}};
    for (const auto& [zone, nad83, code] : cases)
        EXPECT_EQ(StatePlaneSystemCode(zone, nad83), code) << zone << " " << nad83;
}

TEST(GeoPdfSystems, StatePlaneAndUtmFollowTheirRules) {
    pdf::GeoPDFProjection spcs = Dictionary("SPCS", {}, "nar-c");
    spcs.presenceMask |= Bit::Zone;
    // The fraction is cut off, not rounded: 101.9 means zone 101, which is 26929 on NAD83, where
    // rounding would have picked zone 102.
    spcs.zone = 101.9;
    EXPECT_EQ(Built(spcs).EpsgCode(), 26929);
    // The zone is still valid, but State Plane is not defined on this datum, so the call is
    // refused and the argument names the projection type.
    spcs.datumCode = "WGE";
    int code = 0;
    String argument;
    EXPECT_FALSE(BuildSpatialReference(spcs, code, argument));
    EXPECT_EQ(code, 1762);
    EXPECT_EQ(argument, "SPCS");

    pdf::GeoPDFProjection utm = Dictionary("ut", {});
    utm.presenceMask |= Bit::Zone | Bit::Hemisphere;
    // Zone 33.7 becomes 33, and with the southern hemisphere gives EPSG 32733; rounding would lead
    // to zone 34.
    utm.zone = 33.7;
    utm.hemisphere = "s";
    EXPECT_TRUE(Built(utm).SameCoordinateSystem(SpatialReference::FromEpsg(32733)));
    EXPECT_EQ(Built(utm).Name(), "UNIVERSAL MERCATOR");
    // Clearing the bit is enough to remove the entry: utm.zone still holds 33.7, but the mask
    // decides whether it counts.
    utm.presenceMask &= ~Bit::Zone;
    // The code still holds 1762 from the State Plane refusal, so without this reset the check
    // below could pass on the old value.
    code = 0;
    EXPECT_FALSE(BuildSpatialReference(utm, code, argument));
    EXPECT_EQ(code, 1762);
    EXPECT_EQ(argument, "ut");
}

TEST(GeoPdfSystems, RefusedCodesGiveTheirErrors) {
    // The flag tells whether the datum entry is present. "GEOGRAPHIC" without one is refused while
    // the code stays 0, so callers have to test the returned value and not the code.
    const std::vector<std::tuple<StringView, bool, int>> cases = {
        {"local cartesian", false, 1759}, {"Mg", true, 1760}, {"XX", true, 1762}, {"GEOGRAPHIC", false, 0}};
    for (const auto& [type, withDatum, expected] : cases) {
        pdf::GeoPDFProjection d = Dictionary(type, {});
        if (!withDatum)
            d.presenceMask &= ~Bit::Datum;
        int code = 0;
        String argument;
        EXPECT_FALSE(BuildSpatialReference(d, code, argument)) << type;
        EXPECT_EQ(code, expected) << type;
    }
    pdf::GeoPDFProjection unknownDatum = Dictionary("GEODETIC", {}, "ZZZ");
    int code = 0;
    String argument;
    EXPECT_FALSE(BuildSpatialReference(unknownDatum, code, argument));
    EXPECT_EQ(code, 1757);
}

TEST(GeoPdfSystems, EveryRecipeBuildsTheSystemThatProjReadsFromItsParameters) {
    using enum Bit;
    // The values differ from one another, so a recipe that swaps two entries, such as the standard
    // parallels 33 and 45, builds a different system and fails.
    const double cm = -75.5, fe = 500000, fn = 20000, lo = 30, sf = 0.9995, sp1 = 33, sp2 = 45;
    struct Row {
        StringView type;
        std::vector<std::pair<Bit, double>> values;
        StringView proj;
        StringView name;
    };
    // Shared by the rows: the false easting and northing that each of them sets, and WGS84, which
    // matches the default datum "WGE" of Dictionary.
    const String tail = " +x_0=500000 +y_0=20000 +datum=WGS84 +units=m +type=crs";
    // Some recipes do not carry entries over one to one. BF turns the origin latitude 30 into
    // lat_1 and LI turns it into lat_ts; MC is given the same latitude, yet its PROJ string has
    // none. CP holds both StandardParallel 33 and StandardParallelOne 10, and the expected
    // lat_ts=33 shows that the first is used.
    const std::vector<Row> rows = {
        {"LE",
         {{OriginLatitude, lo},
          {CentralMeridian, cm},
          {StandardParallelOne, sp1},
          {StandardParallelTwo, sp2},
          {FalseEasting, fe},
          {FalseNorthing, fn}},
         "+proj=lcc +lat_0=30 +lon_0=-75.5 +lat_1=33 +lat_2=45",
         "LambertConformalConic"},
        {"TC",
         {{OriginLatitude, lo}, {CentralMeridian, cm}, {ScaleFactor, sf}, {FalseEasting, fe}, {FalseNorthing, fn}},
         "+proj=tmerc +lat_0=30 +lon_0=-75.5 +k_0=0.9995",
         "TransverseMercator"},
        {"AC",
         {{OriginLatitude, lo},
          {CentralMeridian, cm},
          {StandardParallelOne, sp1},
          {StandardParallelTwo, sp2},
          {FalseEasting, fe},
          {FalseNorthing, fn}},
         "+proj=aea +lat_0=30 +lon_0=-75.5 +lat_1=33 +lat_2=45",
         "Albers"},
        {"AL",
         {{OriginLatitude, lo}, {CentralMeridian, cm}, {FalseEasting, fe}, {FalseNorthing, fn}},
         "+proj=aeqd +lat_0=30 +lon_0=-75.5",
         "AzimuthalEquidistant"},
        {"BF",
         {{OriginLatitude, lo}, {CentralMeridian, cm}, {FalseEasting, fe}, {FalseNorthing, fn}},
         "+proj=bonne +lat_1=30 +lon_0=-75.5",
         "Bonne"},
        {"CS",
         {{OriginLatitude, lo}, {CentralMeridian, cm}, {FalseEasting, fe}, {FalseNorthing, fn}},
         "+proj=cass +lat_0=30 +lon_0=-75.5",
         "Cassini"},
        {"LI",
         {{OriginLatitude, lo}, {CentralMeridian, cm}, {FalseEasting, fe}, {FalseNorthing, fn}},
         "+proj=cea +lat_ts=30 +lon_0=-75.5",
         "CylindricalEqualArea"},
        {"EF", {{CentralMeridian, cm}, {FalseEasting, fe}, {FalseNorthing, fn}}, "+proj=eck4 +lon_0=-75.5", "EckertIV"},
        {"ED", {{CentralMeridian, cm}, {FalseEasting, fe}, {FalseNorthing, fn}}, "+proj=eck6 +lon_0=-75.5", "EckertVI"},
        {"GN",
         {{OriginLatitude, lo}, {CentralMeridian, cm}, {FalseEasting, fe}, {FalseNorthing, fn}},
         "+proj=gnom +lat_0=30 +lon_0=-75.5",
         "Gnomonic"},
        {"CP",
         {{StandardParallel, sp1},
          {StandardParallelOne, 10},
          {CentralMeridian, cm},
          {FalseEasting, fe},
          {FalseNorthing, fn}},
         "+proj=eqc +lat_ts=33 +lon_0=-75.5",
         "EquidistantCylindrical"},
        {"MC",
         {{ScaleFactor, sf}, {OriginLatitude, lo}, {CentralMeridian, cm}, {FalseEasting, fe}, {FalseNorthing, fn}},
         "+proj=merc +k_0=0.9995 +lon_0=-75.5",
         "Mercator"},
        {"MH",
         {{CentralMeridian, cm}, {FalseEasting, fe}, {FalseNorthing, fn}},
         "+proj=mill +lon_0=-75.5",
         "MillerCylindrica"},
        {"MP",
         {{CentralMeridian, cm}, {FalseEasting, fe}, {FalseNorthing, fn}},
         "+proj=moll +lon_0=-75.5",
         "Mollweide"},
        {"OD",
         {{OriginLatitude, lo}, {CentralMeridian, cm}, {FalseEasting, fe}, {FalseNorthing, fn}},
         "+proj=ortho +lat_0=30 +lon_0=-75.5",
         "Orthographic"},
        {"PH",
         {{OriginLatitude, lo}, {CentralMeridian, cm}, {FalseEasting, fe}, {FalseNorthing, fn}},
         "+proj=poly +lat_0=30 +lon_0=-75.5",
         "Polyconic"},
        {"SA",
         {{CentralMeridian, cm}, {FalseEasting, fe}, {FalseNorthing, fn}},
         "+proj=sinu +lon_0=-75.5",
         "Sinusoidal"},
        {"SD",
         {{OriginLatitude, lo}, {CentralMeridian, cm}, {FalseEasting, fe}, {FalseNorthing, fn}},
         "+proj=stere +lat_0=30 +lon_0=-75.5",
         "Stereographic"},
        {"VA",
         {{CentralMeridian, cm}, {FalseEasting, fe}, {FalseNorthing, fn}},
         "+proj=vandg +lon_0=-75.5",
         "VanDerGrinten"},
    };
    for (const Row& row : rows) {
        // Built may throw, and the trace then still names the row that was being tested.
        SCOPED_TRACE(row.type);
        const SpatialReference built = Built(Dictionary(row.type, row.values));
        EXPECT_EQ(built.Name(), row.name);
        // The name has its own check above because the PROJ string carries none to compare with.
        EXPECT_TRUE(built.SameCoordinateSystem(SpatialReference::Parse(String(row.proj) + tail))) << built.Wkt() << "\n"
                                                                                                  << row.proj;
    }
    // The polar and New Zealand systems take nothing from the dictionary.
    pdf::GeoPDFProjection polar = Dictionary("UP", {});
    polar.presenceMask |= Hemisphere;
    polar.hemisphere = "s";
    // The south pole, given as longitude and then latitude, is the projection's natural origin, so
    // its coordinates are exactly the false easting and northing of 2000000. The north polar
    // system would not place it there.
    const WKSPoint pole = *Projector(SpatialReference::FromEpsg(4326), Built(polar)).Project(WKSPoint{0, -90});
    EXPECT_NEAR(pole.x, 2000000, 1e-6);
    EXPECT_NEAR(pole.y, 2000000, 1e-6);
    EXPECT_EQ(Built(polar).Name(), "UniversalPolarStereographic");
    polar.hemisphere = "";
    int code = 0;
    String argument;
    EXPECT_FALSE(BuildSpatialReference(polar, code, argument));
    EXPECT_EQ(Built(Dictionary("NT", {}, "GDS")).Name(), "NewZealandMapGrid");
    // An entry left out keeps the projection's default; a required one that the list lacks fails.
    const SpatialReference noEasting = Built(Dictionary("TC", {{CentralMeridian, 15}, {ScaleFactor, 0.9996}}));
    // The origin latitude and both false offsets are left out, and PROJ likewise takes 0 for them
    // when the string does not name them.
    EXPECT_TRUE(noEasting.SameCoordinateSystem(
        SpatialReference::Parse("+proj=tmerc +lon_0=15 +k_0=0.9996 +datum=WGS84 +units=m +type=crs")));
}

TEST(GeoPdfSystems, ADatumDictionaryMakesACustomGeographicSystem) {
    pdf::GeoPDFProjection d = Dictionary("GEOGRAPHIC", {});
    // The code "WGE" from Dictionary stays in datumCode; this flag makes the datum dictionary
    // count in its place.
    d.datumIsCode = false;
    d.datum = {.name = "Local", .spheroidName = "Clarke", .semiMajorAxis = 6378206.4, .inverseFlattening = 294.9786982};
    const SpatialReference system = Built(d);
    EXPECT_TRUE(system.IsGeographic());
    EXPECT_EQ(system.Name(), "Custom Geographic Coordinate System");
    EXPECT_DOUBLE_EQ(system.GetEllipsoid().semiMajorAxis, 6378206.4);
    // The input holds the inverse, so 294.9786982 becomes a flattening of about 0.00339008. The
    // tolerance leaves room for rounding in the division and in the passage through text.
    EXPECT_NEAR(system.GetEllipsoid().flattening, 1 / 294.9786982, 1e-15);
}

}  // namespace
}  // namespace kessaline::geopdf
