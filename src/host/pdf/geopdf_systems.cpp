/*
 * Turns a GeoPDF projection dictionary into the text of a coordinate system. BuildSpatialReference
 * drives the work: it turns away two projection types at once, settles the geographic system from
 * the datum, then picks a builder by projection type. Types with fixed rules have builders of
 * their own; the others go through a recipe that says which entries to read and which parameters
 * of a projection they fill. The projection and recipe tables are built on first use and live
 * until the program ends, so references and pointers into them stay valid. An Error thrown by a
 * builder is caught there and reported as an error code.
 */
#include "host/pdf/geopdf_systems.h"

#include <utility>

#include "platform/error.h"
#include "platform/string.h"

namespace kessaline::geopdf {
namespace {

using Bit = pdf::GeoPDFProjection::Bit;

// Codes are compared whole and without regard to case, so the order of the rows has no effect as
// long as no code appears twice. A few of them, such as ED and SA, are also projection codes in
// Recipes; the two tables answer for different fields of the dictionary and must stay apart.
constexpr std::pair<StringView, int> c_datums[] = {
    {"WGE", 4326},  {"WE", 4326},   {"WD", 4322},    {"SA", 4618},  {"RF", 4019},   {"KA", 4024},     {"IN", 4022},
    {"ID", 4238},   {"HO", 37005},  {"HE", 4020},    {"FA", 37002}, {"EA", 4042},   {"ED", 37006},    {"CD", 4034},
    {"CM", 4009},   {"CC", 4008},   {"BR", 4004},    {"BN", 4006},  {"AN", 4003},   {"AM", 4002},     {"AA", 4001},
    {"NAR", 4269},  {"NAS", 4267},  {"HEN", 4255},   {"ADI", 4201}, {"AFG", 4205},  {"AIN", 4204},    {"AMA", 4169},
    {"ANO", 4708},  {"AIA", 4601},  {"ARF", 4209},   {"ASC", 4712}, {"ATF", 4709},  {"SHB", 4710},    {"ASQ", 4711},
    {"TRN", 4707},  {"AUA", 4202},  {"AUG", 4203},   {"PHA", 4713}, {"IBE", 4714},  {"BER", 4216},    {"BID", 4165},
    {"BOO", 4218},  {"BUR", 4219},  {"CAZ", 4715},   {"CAI", 4221}, {"CAO", 4716},  {"CAC", 4717},    {"CAP", 4222},
    {"CGE", 4223},  {"CHI", 4672},  {"CHU", 4224},   {"COA", 4225}, {"DAL", 4155},  {"DID", 4736},    {"BAT", 4021},
    {"GIZ", 37218}, {"EAS", 4719},  {"EST", 104101}, {"EUR", 4230}, {"EUS", 4668},  {"FOT", 37240},   {"GAA", 4684},
    {"GDS", 4283},  {"GRA", 37241}, {"GUA", 4675},   {"GSE", 4613}, {"DOB", 37221}, {"HER", 104102},  {"HJO", 4658},
    {"HKD", 4738},  {"HTN", 4236},  {"INF", 4239},   {"ING", 4131}, {"INH", 4240},  {"IND-B", 37202}, {"IND-I", 37203},
};

/// Zones from `first` to `last` whose systems rise with them from `nad27` and `nad83`; 0 where a datum has none.
struct ZoneRange {
    // Both columns must rise by one with each zone of a row. A zone that breaks the run in either
    // column needs a row of its own, as 1703 does after 1701 to 1702.
    int first, last, nad27, nad83;
};
// Ranges must not overlap, because StatePlaneSystemCode stops at the first row that holds the
// zone, even if that row has 0 for the datum asked for.
constexpr ZoneRange c_zones[] = {
    {101, 102, 26729, 26929},   {201, 203, 26748, 26948},   {301, 302, 26751, 26951},   {401, 406, 26741, 26941},
    {407, 407, 26799, 0},       {501, 503, 26753, 26953},   {600, 600, 26756, 26956},   {700, 700, 26757, 26957},
    {901, 903, 26758, 26958},   {1001, 1002, 26766, 26966}, {1101, 1103, 26768, 26968}, {1201, 1202, 26771, 26971},
    {1301, 1302, 26773, 26973}, {1401, 1402, 26775, 26975}, {1501, 1502, 26777, 26977}, {1600, 1600, 0, 3088},
    {1601, 1601, 26779, 2205},  {1602, 1602, 26780, 26980}, {1701, 1702, 26781, 26981}, {1703, 1703, 32099, 32199},
    {1801, 1802, 26783, 26983}, {1900, 1900, 26785, 26985}, {2001, 2002, 26786, 26986}, {2111, 2113, 26788, 26988},
    {2201, 2203, 26791, 26991}, {2301, 2302, 26794, 26994}, {2401, 2403, 26796, 26996}, {2500, 2500, 0, 32100},
    {2501, 2503, 32001, 0},     {2600, 2600, 0, 32104},     {2601, 2602, 32005, 0},     {2701, 2703, 32007, 32107},
    {2800, 2800, 32010, 32110}, {2900, 2900, 32011, 32111}, {3001, 3003, 32012, 32112}, {3101, 3103, 32015, 32115},
    {3104, 3104, 4456, 32118},  {3200, 3200, 32019, 32119}, {3301, 3302, 32020, 32120}, {3401, 3402, 32022, 32122},
    {3501, 3502, 32024, 32124}, {3601, 3602, 32026, 32126}, {3701, 3701, 32028, 32128}, {3702, 3702, 4455, 32129},
    {3800, 3800, 32030, 32130}, {3900, 3900, 0, 32133},     {3901, 3901, 32031, 0},     {3902, 3902, 32033, 0},
    {4001, 4002, 32034, 32134}, {4100, 4100, 2204, 32136},  {4201, 4205, 32037, 32137}, {4301, 4303, 32042, 32142},
    {4400, 4400, 32045, 32145}, {4501, 4502, 32046, 32146}, {4601, 4602, 32048, 32148}, {4701, 4702, 32050, 32150},
    {4801, 4803, 32052, 32152}, {4901, 4904, 32055, 32155}, {5001, 5010, 26731, 26931}, {5101, 5105, 26761, 26961},
    {5200, 5200, 0, 32161},     {5201, 5202, 32059, 0},
};

/// One parameter of a projection's default list: its name, its PROJ key (empty where PROJ takes none) and value.
struct DefaultParameter {
    StringView name;
    // An empty key keeps the parameter in the list, so that an entry can still match it, while
    // Define leaves it out of the PROJ text.
    StringView projKey;
    double value = 0;
};

/// A projection type as the factory makes it: its PROJ method and its default parameter list.
struct Projection {
    int typeCode;
    StringView method;
    std::vector<DefaultParameter> parameters;
};

// These names tie the entries of the recipes to the parameters of the projections. Both sides use
// the same constants, because a name that differs would leave the parameter at its default.
constexpr StringView c_fe = "False_Easting", c_fn = "False_Northing", c_cm = "Central_Meridian",
                     c_lo = "Latitude_Of_Origin", c_sf = "Scale_Factor", c_sp1 = "Standard_Parallel_1",
                     c_sp2 = "Standard_Parallel_2";

const std::vector<Projection>& Projections() {
    static const std::vector<Projection> projections = [] {
        // The latitude goes by another PROJ key in some methods, so the key can be replaced: Bonne
        // passes lat_1 and the cylindrical equal area projection lat_ts.
        const auto plain = [](int code, StringView method, StringView latitudeKey = "lat_0") {
            return Projection{code, method, {{c_fe, "x_0"}, {c_fn, "y_0"}, {c_cm, "lon_0"}, {c_lo, latitudeKey}}};
        };
        // For methods that get no latitude at all; their recipes come from the helper that leaves
        // out the origin latitude as well.
        const auto world = [](int code, StringView method) {
            return Projection{code, method, {{c_fe, "x_0"}, {c_fn, "y_0"}, {c_cm, "lon_0"}}};
        };
        const auto conic = [](int code, StringView method) {
            return Projection{
                code,
                method,
                {{c_fe, "x_0"}, {c_fn, "y_0"}, {c_cm, "lon_0"}, {c_sp1, "lat_1"}, {c_sp2, "lat_2"}, {c_lo, "lat_0"}}};
        };
        // The defaults here are the whole definition: the polar builder takes nothing but the
        // hemisphere from the dictionary, and the hemisphere only chooses between the two type
        // codes.
        const auto polar = [](int code, double latitude) {
            return Projection{code,
                              "stere",
                              {{c_fe, "x_0", 2000000},
                               {c_fn, "y_0", 2000000},
                               {c_cm, "lon_0", 0},
                               {c_sf, "k_0", 0.994},
                               {c_lo, "lat_0", latitude}}};
        };
        return std::vector<Projection>{
            conic(43020, "lcc"),
            {43006, "tmerc", {{c_fe, "x_0"}, {c_fn, "y_0"}, {c_cm, "lon_0"}, {c_sf, "k_0", 1}, {c_lo, "lat_0"}}},
            polar(43050, 90),
            polar(43051, -90),
            conic(43007, "aea"),
            plain(43032, "aeqd"),
            plain(43024, "bonne", "lat_1"),
            plain(43028, "cass"),
            plain(43034, "cea", "lat_ts"),
            world(43012, "eck4"),
            world(43010, "eck6"),
            {43002, "eqc", {{c_fe, "x_0"}, {c_fn, "y_0"}, {c_cm, "lon_0"}, {c_sp1, "lat_ts"}}},
            plain(43047, "gnom"),
            // The origin latitude of a Mercator projection moves nothing; PROJ takes none.
            {43004, "merc", {{c_fe, "x_0"}, {c_fn, "y_0"}, {c_cm, "lon_0"}, {c_sf, "k_0", 1}, {c_lo, ""}}},
            world(43003, "mill"),
            world(43009, "moll"),
            {43040,
             "nzmg",
             {{c_fe, "x_0", 2510000}, {c_fn, "y_0", 6023150}, {c_cm, "lon_0", 173}, {c_lo, "lat_0", -41}}},
            plain(43041, "ortho"),
            plain(43021, "poly"),
            world(43008, "sinu"),
            plain(43026, "stere"),
            world(43029, "vandg"),
        };
    }();
    return projections;
}

// The reference points into the static table, so callers may hold on to it. A type code that a
// recipe names but the table lacks throws, which BuildSpatialReference turns into 1762.
const Projection& ProjectionOfType(int typeCode) {
    for (const Projection& projection : Projections())
        if (projection.typeCode == typeCode)
            return projection;
    throw Error(Format("There is no projection of type {}.", typeCode));
}

/// The entries of a dictionary, by their labels in the recipes.
struct Entry {
    Bit bit;
    StringView parameter;
};
// SP and SP1 fill the same parameter but stand for different bits of the presence mask. SP serves
// the equidistant cylindrical projection, which has a single parallel, and SP1 goes together with
// SP2 in the conic ones.
constexpr Entry CM{Bit::CentralMeridian, c_cm}, FE{Bit::FalseEasting, c_fe}, FN{Bit::FalseNorthing, c_fn},
    LO{Bit::OriginLatitude, c_lo}, SF{Bit::ScaleFactor, c_sf}, SP{Bit::StandardParallel, c_sp1},
    SP1{Bit::StandardParallelOne, c_sp1}, SP2{Bit::StandardParallelTwo, c_sp2};

/// The system of a projection and its filled parameter list.
SpatialReference Define(StringView name, const SpatialReference& geographic, const Projection& projection,
                        const std::vector<double>& values) {
    // Values are paired with parameters by index, so `values` must have one number for each
    // parameter, in the order of the projection's list. Starting from DefaultsOf guarantees that.
    String text = Format("+proj={}", projection.method);
    for (size_t i = 0; i < projection.parameters.size(); ++i)
        if (!projection.parameters[i].projKey.empty())
            text += Format(" +{}={}", projection.parameters[i].projKey, values[i]);
    return SpatialReference::Projected(name, geographic, text);
}

std::vector<double> DefaultsOf(const Projection& projection) {
    std::vector<double> values;
    for (const DefaultParameter& parameter : projection.parameters)
        values.push_back(parameter.value);
    return values;
}

String Upper(StringView text) {
    return ToUpper(text);
}

}  // namespace

// Defined outside the unnamed namespace because the header declares the type and hands out
// pointers to it, while its contents stay private to this source.
struct ProjectionRecipe {
    StringView code;
    int typeCode;
    StringView systemName;
    // `reads` lists the entries to fetch from the dictionary, `matches` those that may fill a
    // parameter, and `required` those whose bits must be among the matched ones at the end.
    // Entries are found again by bit, so the order may differ between the lists.
    std::vector<Entry> reads, matches, required;
};

namespace {

const std::vector<ProjectionRecipe>& Recipes() {
    static const std::vector<ProjectionRecipe> recipes = [] {
        const auto four = [](StringView code, int type, StringView name) {
            return ProjectionRecipe{code, type, name, {LO, CM, FE, FN}, {CM, FN, LO, FE}, {CM, FN, LO, FE}};
        };
        const auto three = [](StringView code, int type, StringView name) {
            return ProjectionRecipe{code, type, name, {CM, FE, FN}, {CM, FN, FE}, {CM, FN, FE}};
        };
        return std::vector<ProjectionRecipe>{
            {"LE",
             43020,
             "LambertConformalConic",
             {LO, CM, SP1, SP2, FE, FN},
             {CM, FN, LO, SP1, SP2, FE},
             {CM, FN, LO, SP1, SP2, FE}},
            {"TC", 43006, "TransverseMercator", {LO, CM, SF, FE, FN}, {CM, SF, FN, LO, FE}, {CM, SF, FN, LO, FE}},
            {"AC", 43007, "Albers", {LO, CM, SP1, SP2, FE, FN}, {CM, FN, LO, SP1, SP2, FE}, {CM, FN, LO, SP1, SP2, FE}},
            four("AL", 43032, "AzimuthalEquidistant"),
            four("BF", 43024, "Bonne"),
            four("CS", 43028, "Cassini"),
            four("LI", 43034, "CylindricalEqualArea"),
            three("EF", 43012, "EckertIV"),
            three("ED", 43010, "EckertVI"),
            four("GN", 43047, "Gnomonic"),
            {"CP", 43002, "EquidistantCylindrical", {SP, CM, FE, FN}, {CM, FN, SP, FE}, {CM, FN, SP, FE}},
            {"MC", 43004, "Mercator", {SF, LO, CM, FE, FN}, {SF, CM, FN, LO, FE}, {CM, FN, FE}},
            three("MH", 43003, "MillerCylindrica"),
            three("MP", 43009, "Mollweide"),
            four("OD", 43041, "Orthographic"),
            four("PH", 43021, "Polyconic"),
            three("SA", 43008, "Sinusoidal"),
            four("SD", 43026, "Stereographic"),
            three("VA", 43029, "VanDerGrinten"),
        };
    }();
    return recipes;
}

// Works on the transverse Mercator parameters and overwrites only what UTM fixes. Zone 31 in the
// north gives a central meridian of -183 + 6 * 31 = 3, a false easting of 500000, a false northing
// of 0 and a scale of 0.9996; in the south the false northing becomes 10000000. The origin
// latitude keeps its default of 0.
std::optional<SpatialReference> BuildUtmSystem(const pdf::GeoPDFProjection& d, const SpatialReference& geographic) {
    // A missing hemisphere, or one other than S, counts as north. The polar builder is stricter
    // and insists on N or S.
    const bool south = (d.presenceMask & Bit::Hemisphere) && EqualsNoCase(d.hemisphere, "S");
    if (!(d.presenceMask & Bit::Zone))
        return std::nullopt;
    const int zone = static_cast<int>(d.zone);
    const Projection& projection = ProjectionOfType(43006);
    std::vector<double> values = DefaultsOf(projection);
    for (size_t i = 0; i < projection.parameters.size(); ++i) {
        const StringView name = projection.parameters[i].name;
        if (EqualsNoCase(name, c_cm))
            values[i] = -183.0 + 6.0 * zone;
        else if (EqualsNoCase(name, c_fe))
            values[i] = 500000.0;
        else if (EqualsNoCase(name, c_fn) && south)
            values[i] = 10000000.0;
        else if (EqualsNoCase(name, c_sf))
            values[i] = 0.9996;
    }
    return Define("UNIVERSAL MERCATOR", geographic, projection, values);
}

// Without a hemisphere there is no telling which pole is meant, so a missing or unknown one gives
// no system instead of a guess.
std::optional<SpatialReference> BuildUniversalPolarStereographicSystem(const pdf::GeoPDFProjection& d,
                                                                       const SpatialReference& geographic) {
    if (!(d.presenceMask & Bit::Hemisphere))
        return std::nullopt;
    const bool south = EqualsNoCase(d.hemisphere, "S");
    if (!south && !EqualsNoCase(d.hemisphere, "N"))
        return std::nullopt;
    const Projection& projection = ProjectionOfType(south ? 43051 : 43050);
    return Define("UniversalPolarStereographic", geographic, projection, DefaultsOf(projection));
}

// The grid has one fixed definition, held in the defaults of its projection. Only the geographic
// system varies, and no other entry of the dictionary is read.
std::optional<SpatialReference> BuildNewZealandMapGridSystem(const SpatialReference& geographic) {
    const Projection& projection = ProjectionOfType(43040);
    return Define("NewZealandMapGrid", geographic, projection, DefaultsOf(projection));
}

// Takes no geographic system, because the code found for the zone names a complete system with its
// own datum. The datum code serves only to choose between NAD83 and NAD27.
std::optional<SpatialReference> BuildStatePlaneSystem(const pdf::GeoPDFProjection& d, StringView datumCode) {
    const String datum = Upper(datumCode);
    // The code is searched and not compared whole, so that one with a region after it, such as
    // NAR-C, is still recognised. The search is case-sensitive, hence the upper-casing before it.
    const bool nad83 = datum.find("NAR") != String::npos;
    if (!nad83 && datum.find("NAS") == String::npos)
        return std::nullopt;
    if (!(d.presenceMask & Bit::Zone))
        return std::nullopt;
    const std::optional<int> code = StatePlaneSystemCode(static_cast<int>(d.zone), nad83);
    if (!code)
        return std::nullopt;
    return SystemOfCode(*code);
}

SpatialReference BuildCustomGeographicSystem(const pdf::GeoPDFDatum& datum) {
    // A double quote inside a name would end the quoted string of the WKT early and spoil the rest
    // of the text, so it becomes a single quote.
    const auto quoted = [](StringView text) { return ReplaceAll(text, "\"", "'"); };
    return SpatialReference::Parse(Format(
        "GEOGCS[\"Custom Geographic Coordinate System\",DATUM[\"{}\",SPHEROID[\"{}\",{},{}]],PRIMEM[\"Greenwich\",0],"
        "UNIT[\"degree\",0.0174532925199433]]",
        quoted(datum.name.empty() ? "Custom" : datum.name),
        quoted(datum.spheroidName.empty() ? "Custom" : datum.spheroidName), datum.semiMajorAxis,
        datum.inverseFlattening));
}

}  // namespace

SpatialReference SystemOfCode(int code) {
    return SpatialReference::FromAnyAuthority(code);
}

// Whole codes come first, so IND-B finds its own row and gives 37202. NAR-C has no row and is
// tried again as NAR, which gives 4269. IND-Z would be cut to IND, which has no row either, and
// gives none.
std::optional<int> DatumSystemCode(StringView datumCode) {
    for (const auto& [code, system] : c_datums)
        if (EqualsNoCase(code, datumCode))
            return system;
    // A datum with the letter of a region after it ("NAR-C") is that datum, unless the region has its own entry.
    const size_t hyphen = datumCode.find('-');
    // The cut is made at the first hyphen, so the shortened code has none left and the recursion
    // ends after one step. A code that begins with a hyphen is not cut, as nothing would remain.
    if (hyphen != StringView::npos && hyphen > 0)
        return DatumSystemCode(datumCode.substr(0, hyphen));
    return std::nullopt;
}

// The position within the row is added to the code of its first zone: zone 405 lies in the row
// from 401, so it gives 26941 + 4 = 26945 on NAD83 and 26741 + 4 = 26745 on NAD27. Zone 407 exists
// here on NAD27 alone and gives none on NAD83.
std::optional<int> StatePlaneSystemCode(int zone, bool nad83) {
    for (const ZoneRange& range : c_zones) {
        if (zone < range.first || zone > range.last)
            continue;
        const int base = nad83 ? range.nad83 : range.nad27;
        return base == 0 ? std::nullopt : std::optional<int>(base + zone - range.first);
    }
    return std::nullopt;
}

const ProjectionRecipe* RecipeOf(StringView projectionType) {
    for (const ProjectionRecipe& recipe : Recipes())
        if (EqualsNoCase(recipe.code, projectionType))
            return &recipe;
    return nullptr;
}

// Starts from the defaults of the projection and puts the dictionary's numbers over them. For LE
// with a central meridian of -96, parallels 33 and 45 and an origin latitude of 39, the conic list
// becomes 0, 0, -96, 33, 45, 39; the eastings and northings keep their default of 0 when their
// bits are not set.
std::optional<SpatialReference> BuildProjectedSystem(const ProjectionRecipe& recipe, const pdf::GeoPDFProjection& d,
                                                     const SpatialReference& geographic) {
    // An entry is available when its bit is set and its getter reads a number.
    std::vector<std::optional<double>> available;
    for (const Entry& entry : recipe.reads) {
        if (!(d.presenceMask & entry.bit)) {
            // An empty value is stored for an entry that is not there, because `available` must
            // keep the same indexes as `recipe.reads`.
            available.emplace_back();
            continue;
        }
        const std::optional<double> value = d.Value(entry.bit);
        if (!value)
            throw Error(Format("The projection dictionary holds no number for {}.", entry.parameter));
        available.push_back(value);
    }
    // Looks values up by bit and not by position, since `matches` has its own order. An entry that
    // is in `matches` but not in `reads` comes back empty, and its parameter keeps the default.
    const auto valueOf = [&](const Entry& entry) {
        for (size_t i = 0; i < recipe.reads.size(); ++i)
            if (recipe.reads[i].bit == entry.bit)
                return available[i];
        return std::optional<double>();
    };

    const Projection& projection = ProjectionOfType(recipe.typeCode);
    if (projection.parameters.empty())
        return std::nullopt;
    std::vector<double> values = DefaultsOf(projection);
    std::vector<Bit> matched;
    for (size_t i = 0; i < projection.parameters.size(); ++i) {
        for (const Entry& entry : recipe.matches) {
            if (!EqualsNoCase(projection.parameters[i].name, entry.parameter))
                continue;
            if (const std::optional<double> value = valueOf(entry))
                values[i] = *value;
            matched.push_back(entry.bit);
            break;
        }
    }
    for (const Entry& entry : recipe.required)
        if (std::find(matched.begin(), matched.end(), entry.bit) == matched.end())
            return std::nullopt;
    return Define(recipe.systemName, geographic, projection, values);
}

// `errorCode` is written only on the failures that have a code. It is left alone on success and
// when the datum is missing, so the caller must set it to 0 beforehand to tell these apart.
std::optional<String> BuildSpatialReference(const pdf::GeoPDFProjection& d, int& errorCode, String& errorArgument) {
    errorArgument.clear();
    const String& type = d.projectionType;
    // These two types are turned away before the datum is looked at, so they report their own
    // codes even when the dictionary has no datum.
    if (EqualsNoCase(type, "LOCAL CARTESIAN")) {
        errorCode = 1759;
        return std::nullopt;
    }
    if (EqualsNoCase(type, "MG")) {
        errorCode = 1760;
        return std::nullopt;
    }
    if (!(d.presenceMask & Bit::Datum))
        return std::nullopt;
    // An inline datum may carry a code too. It is needed only for state plane systems, where an
    // empty one leads to no system.
    const String datumCode = d.datumIsCode ? d.datumCode : d.datum.code.value_or("");

    SpatialReference geographic;
    // The datum has its own try block so that its failures give 1757, while those of the
    // projection further down give 1762. It is resolved for each type that gets this far,
    // including state plane, which does not use the result.
    try {
        if (d.datumIsCode) {
            const std::optional<int> code = DatumSystemCode(d.datumCode);
            if (!code) {
                errorCode = 1757;
                return std::nullopt;
            }
            geographic = SystemOfCode(*code);
        } else {
            geographic = BuildCustomGeographicSystem(d.datum);
        }
    } catch (const Error&) {
        errorCode = 1757;
        return std::nullopt;
    }

    std::optional<SpatialReference> system;
    try {
        if (EqualsNoCase(type, "GEOGRAPHIC") || EqualsNoCase(type, "GEODETIC"))
            system = geographic;
        else if (EqualsNoCase(type, "UT"))
            system = BuildUtmSystem(d, geographic);
        else if (EqualsNoCase(type, "SPCS"))
            system = BuildStatePlaneSystem(d, datumCode);
        else if (EqualsNoCase(type, "UP"))
            system = BuildUniversalPolarStereographicSystem(d, geographic);
        else if (EqualsNoCase(type, "NT"))
            system = BuildNewZealandMapGridSystem(geographic);
        else if (const ProjectionRecipe* recipe = RecipeOf(type))
            system = BuildProjectedSystem(*recipe, d, geographic);
    } catch (const Error&) {
        // A set bit without a readable number, or a system that cannot be made, is treated as no
        // system, so the caller gets an error code and not an exception.
        system.reset();
    }
    if (!system) {
        errorCode = 1762;
        errorArgument = type;
        return std::nullopt;
    }
    return system->Text();
}

}  // namespace kessaline::geopdf
