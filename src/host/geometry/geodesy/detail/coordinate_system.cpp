#include "host/geometry/geodesy/detail/coordinate_system.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <numbers>

#include "host/geometry/coordinate_library.h"
#include "host/geometry/registers.h"
#include "platform/error.h"

namespace kessaline {
namespace {

/// Whether the PROJ string names, as its "proj", an operation on coordinates that is no coordinate system: neither a
/// map projection, whose description in PROJ's list names its kind on a line of its own ("Cyl, Sph&Ell"), nor longitude
/// and latitude or geocentric coordinates. PROJ would take "+proj=noop +type=crs" for a map in metres whose
/// coordinates are radians.
bool NamesAnOperation(StringView text) {
    const size_t at = text.find("proj=");
    if (at == StringView::npos || (at > 0 && text[at - 1] != '+' && text[at - 1] != ' '))
        return false;
    const size_t start = at + 5, end = std::min(text.find(' ', start), text.size());
    const StringView id = text.substr(start, end - start);
    for (const StringView geodetic : {"longlat", "latlong", "lonlat", "latlon", "geocent"})
        if (id == geodetic)
            return false;
    for (const PJ_OPERATIONS* operation = Proj().listOperations(); operation && operation->id; ++operation)
        if (id == operation->id)
            return operation->descr && *operation->descr &&
                   StringView(*operation->descr).find("\n\t") == StringView::npos;
    return false;
}

/// The value of each parameter of a PROJ string, by its name without the "+"; a flag has an empty value.
std::map<String, String, std::less<>> ParametersOf(StringView text) {
    std::map<String, String, std::less<>> parameters;
    size_t at = 0;
    while (at < text.size()) {
        const size_t start = text.find_first_not_of(" \t\r\n+", at);
        if (start == StringView::npos)
            break;
        const size_t end = std::min(text.find_first_of(" \t\r\n", start), text.size());
        const StringView word = text.substr(start, end - start);
        const size_t equals = word.find('=');
        parameters.emplace(String(word.substr(0, equals)),
                           equals == StringView::npos ? String() : String(word.substr(equals + 1)));
        at = end;
    }
    return parameters;
}

/// PROJ runs a Lambert conformal cone that names one standard parallel as the cone tangent there, whose origin is
/// that parallel unless the text names another; its reader of systems takes the missing parallel and origin for the
/// equator, so that the points of such a grid (those of Central America, North-west Africa and the Levant among
/// PROJ's own definitions) would land a thousand kilometres and more from where PROJ puts them. The text is given to
/// the reader with the parallel and origin that PROJ runs, the definitions of an init file expanded. The text as it
/// stands where it needs none.
String WithTheConeThatProjRuns(const ProjDatabase& proj, const String& text) {
    auto parameters = ParametersOf(text);
    String definition = text;
    if (parameters.contains("init")) {
        // The init file's definition, with what the text adds, as PROJ runs it.
        String operation;
        for (const auto& [name, value] : parameters)
            if (name != "type")
                operation += Format(" +{}{}{}", name, value.empty() ? "" : "=", value);
        const ProjObject expanded(Proj().create(proj, operation.c_str()));
        const char* const full = expanded ? Proj().pjInfo(expanded.get()).definition : nullptr;
        if (!full || !*full)
            return text;
        parameters = ParametersOf(full);
        definition.clear();
        for (const auto& [name, value] : parameters)
            definition += Format("{}+{}{}{}", definition.empty() ? "" : " ", name, value.empty() ? "" : "=", value);
    }
    const auto projection = parameters.find("proj"), parallel = parameters.find("lat_1"),
               origin = parameters.find("lat_0");
    if (projection == parameters.end() || projection->second != "lcc" || parallel == parameters.end() ||
        parameters.contains("lat_2"))
        return text;
    if (origin == parameters.end())
        return Format("{} +lat_0={}", definition, parallel->second);
    // An origin on the parallel is the cone of one parallel that the reader takes as it is.
    const std::optional<double> a = ParseDouble(origin->second), b = ParseDouble(parallel->second);
    if (origin->second == parallel->second || (a && b && *a == *b))
        return text;
    return Format("{} +lat_2={}", definition, parallel->second);
}

ProjObject CreateSystem(const ProjDatabase& proj, const String& text) {
    const auto has = [&](StringView part) { return text.find(part) != String::npos; };
    if (!has("[") && !text.starts_with('{') && NamesAnOperation(text))
        return nullptr;
    const char* const lenient[] = {"STRICT=NO", nullptr};
    if (text.starts_with('{'))
        return ProjObject(Proj().create(proj, text.c_str()));
    if (has("["))
        return ProjObject(Proj().createFromWkt(proj, text.c_str(), lenient, nullptr, nullptr));
    if (has("proj=") || has("init=")) {
        const String definition = WithTheConeThatProjRuns(proj, text);
        return ProjObject(Proj().create(
            proj, (definition.find("type=crs") != String::npos ? definition : definition + " +type=crs").c_str()));
    }
    if (has(":") && !has(" "))
        return ProjObject(Proj().create(proj, text.c_str()));
    // Left to itself PROJ would take any word for the system whose name comes closest to it.
    std::vector<ProjObject> named = proj.FindByName(text, PJ_TYPE_CRS);
    return named.empty() ? nullptr : std::move(named.front());
}

/// A bare code is EPSG's, unless only another register has it, as with the world projections from 54000 on. The
/// register of the other planets is passed over, so that no slip of the finger leads there.
String WithAuthority(const ProjDatabase& proj, const String& code) {
    const auto knows = [&](const char* authority) {
        return ProjObject(Proj().createFromDatabase(proj, authority, code.c_str(), PJ_CATEGORY_CRS, false, nullptr));
    };
    if (!knows("EPSG")) {
        const std::unique_ptr<char*, decltype(Proj().stringListDestroy)> authorities(
            Proj().getAuthoritiesFromDatabase(proj), Proj().stringListDestroy);
        for (char** authority = authorities.get(); authority && *authority; ++authority) {
            if (!StringView(*authority).starts_with("IAU") && knows(*authority))
                return Format("{}:{}", *authority, code);
        }
    }
    return "EPSG:" + code;
}

ProjObject WithoutDatumShift(const ProjDatabase& proj, const PJ* crs) {
    return ProjObject(Proj().getType(crs) == PJ_TYPE_BOUND_CRS ? Proj().getSourceCrs(proj, crs)
                                                               : Proj().clone(proj, crs));
}

/// Takes the step's result where it has one.
void Refine(ProjObject& crs, PJ* refined) {
    if (refined)
        crs.reset(refined);
}

/// Whether two projected systems on one datum put the same coordinates at the same places, tried at places round
/// both poles.
bool PlaceAlike(const ProjDatabase& proj, const PJ* a, const PJ* b) {
    const ProjObject base(Proj().crsGetGeodeticCrs(proj, a));
    const ProjObject datum(base ? Proj().crsGetDatumForced(proj, base.get()) : nullptr);
    const ProjObject axes(Proj().createEllipsoidal2DCs(proj, PJ_ELLPS2D_LONGITUDE_LATITUDE, nullptr, 0));
    const ProjObject degrees(datum ? Proj().createGeographicCrsFromDatum(proj, "Degrees", datum.get(), axes.get())
                                   : nullptr);
    if (!degrees)
        return true;
    const ProjObject intoA(Proj().createCrsToCrsFromPj(proj, degrees.get(), a, nullptr, nullptr));
    const ProjObject intoB(Proj().createCrsToCrsFromPj(proj, degrees.get(), b, nullptr, nullptr));
    if (!intoA || !intoB)
        return true;
    for (const double latitude : {-70.0, -50.0, 50.0, 70.0}) {
        for (const double longitude : {-135.0, -45.0, 45.0, 135.0}) {
            const PJ_COORD place{{longitude, latitude, 0, HUGE_VAL}};
            const PJ_COORD inA = Proj().trans(intoA.get(), PJ_FWD, place);
            const PJ_COORD inB = Proj().trans(intoB.get(), PJ_FWD, place);
            if (std::isfinite(inA.xy.x) && std::isfinite(inB.xy.x) &&
                std::hypot(inA.xy.x - inB.xy.x, inA.xy.y - inB.xy.y) > 1e-3 * (1 + std::abs(inA.xy.x)))
                return false;
        }
    }
    return true;
}

/// A polar map's axes both point north, or both south, each along a meridian that follows from the projection's
/// centre. A system defined by GeoTIFF keys, which name no axes, may be read with the meridians of another centre,
/// and PROJ then puts its axes in an order that turns the map about the pole where it orders them for a map: its x
/// and y are the eastings and northings of the projection, and a system whose axes PROJ has so ordered takes those.
/// None where the ordered axes are sound.
ProjObject WithPlainAxes(const ProjDatabase& proj, const PJ* ordered) {
    const ProjObject cs(Proj().crsGetCoordinateSystem(proj, ordered));
    if (!cs || Proj().csGetAxisCount(proj, cs.get()) != 2)
        return nullptr;
    const char *firstDirection = "", *secondDirection = "", *unitName = "";
    double unitSize = 1;
    Proj().csGetAxisInfo(proj, cs.get(), 0, nullptr, nullptr, &firstDirection, &unitSize, &unitName, nullptr, nullptr);
    Proj().csGetAxisInfo(proj, cs.get(), 1, nullptr, nullptr, &secondDirection, nullptr, nullptr, nullptr, nullptr);
    if (!firstDirection || !secondDirection || !EqualsNoCase(firstDirection, secondDirection))
        return nullptr;
    const ProjObject axes(Proj().createCartesian2DCs(proj, PJ_CART2D_EASTING_NORTHING, unitName, unitSize));
    const ProjObject base(Proj().crsGetGeodeticCrs(proj, ordered));
    const ProjObject conversion(Proj().crsGetCoordoperation(proj, ordered));
    if (!axes || !base || !conversion)
        return nullptr;
    ProjObject plain(
        Proj().createProjectedCrs(proj, NameOf(ordered).c_str(), base.get(), conversion.get(), axes.get()));
    return plain && !PlaceAlike(proj, plain.get(), ordered) ? std::move(plain) : nullptr;
}

void SplitComponents(const ProjDatabase& proj, CoordinateSystem& system) {
    ProjObject crs = WithoutDatumShift(proj, system.whole.get()), vertical;
    if (Proj().getType(crs.get()) == PJ_TYPE_COMPOUND_CRS) {
        vertical = WithoutDatumShift(proj, ProjObject(Proj().crsGetSubCrs(proj, crs.get(), 1)).get());
        crs = WithoutDatumShift(proj, ProjObject(Proj().crsGetSubCrs(proj, crs.get(), 0)).get());
    }
    const ProjObject axes(Proj().crsGetCoordinateSystem(proj, crs.get()));
    if (axes) {
        Proj().csGetAxisInfo(proj, axes.get(), 0, nullptr, nullptr, nullptr, &system.unitSize, nullptr, nullptr,
                             nullptr);
        if (Proj().csGetAxisCount(proj, axes.get()) == 3 && Proj().getType(crs.get()) != PJ_TYPE_GEOCENTRIC_CRS) {
            system.withHeights.reset(Proj().crsGetGeodeticCrs(proj, crs.get()));
            Refine(crs, Proj().crsDemoteTo2D(proj, nullptr, crs.get()));
        }
    }
    // The geodetic system of a derived geographic one is itself, deriving conversion and all.
    system.isDerived = Proj().getType(crs.get()) == PJ_TYPE_GEOGRAPHIC_2D_CRS && Proj().isDerivedCrs(proj, crs.get());
    system.geodetic.reset(system.isDerived ? Proj().getSourceCrs(proj, crs.get())
                                           : Proj().crsGetGeodeticCrs(proj, crs.get()));
    if (vertical && system.geodetic)
        system.withHeights.reset(Proj().createCompoundCrs(proj, "", system.geodetic.get(), vertical.get()));

    const PJ_TYPE type = Proj().getType(crs.get());
    // An authority's system has sound axes, and is spared the trial of them.
    const bool isAuthoritys = Proj().getIdAuthName(crs.get(), 0) != nullptr;
    if (type == PJ_TYPE_PROJECTED_CRS || type == PJ_TYPE_GEOGRAPHIC_2D_CRS) {
        system.kind =
            type == PJ_TYPE_PROJECTED_CRS ? CoordinateSystem::Kind::Projected : CoordinateSystem::Kind::Geographic;
        // PROJ would drop the conversion of a derived system with the order of its axes.
        if (!system.isDerived)
            Refine(crs, Proj().normalizeForVisualization(proj, crs.get()));
    }
    if (ProjObject plain = type == PJ_TYPE_PROJECTED_CRS && !isAuthoritys ? WithPlainAxes(proj, crs.get()) : nullptr) {
        // Written so, the system means in every format what it means here.
        if (Proj().getType(system.whole.get()) == PJ_TYPE_PROJECTED_CRS)
            system.whole.reset(Proj().clone(proj, plain.get()));
        crs = std::move(plain);
    }
    system.horizontal = std::move(crs);
}

void ReadDatum(const ProjDatabase& proj, CoordinateSystem& system) {
    double inverseFlattening = 0;
    const ProjObject ellipsoid(Proj().getEllipsoid(proj, system.geodetic.get()));
    Proj().ellipsoidGetParameters(proj, ellipsoid.get(), &system.ellipsoid.semiMajorAxis, nullptr, nullptr,
                                  &inverseFlattening);
    const char* body = ellipsoid ? Proj().getCelestialBodyName(proj, ellipsoid.get()) : nullptr;
    system.body = body ? body : "";
    system.ellipsoid.flattening = inverseFlattening == 0 ? 0 : 1 / inverseFlattening;

    double longitude = 0, radiansPerUnit = 0;
    Proj().primeMeridianGetParameters(proj, ProjObject(Proj().getPrimeMeridian(proj, system.geodetic.get())).get(),
                                      &longitude, &radiansPerUnit, nullptr);
    system.primeMeridian = longitude * radiansPerUnit * 180 / std::numbers::pi;
}

/// The seven terms of the shift to WGS 84 that a system carries, as a TOWGS84 clause gives them.
std::optional<std::array<double, 7>> CarriedShift(const ProjDatabase& proj, const CoordinateSystem& system) {
    if (Proj().getType(system.whole.get()) != PJ_TYPE_BOUND_CRS)
        return std::nullopt;
    const ProjObject operation(Proj().crsGetCoordoperation(proj, system.whole.get()));
    std::array<double, 7> terms{};
    if (!operation || !Proj().coordoperationGetTowgs84Values(proj, operation.get(), terms.data(), 7, false))
        return std::nullopt;
    return terms;
}

/// A datum's name as its spellings share it: without the prefix "D_", case, spaces and punctuation.
String PlainDatumName(StringView name) {
    String plain;
    for (const char c : StartsWithNoCase(name, "D_") ? name.substr(2) : name) {
        if (std::isalnum(static_cast<unsigned char>(c)))
            plain += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return plain;
}

bool Equivalent(const ProjDatabase& proj, const ProjObject& a, const ProjObject& b) {
    return Proj().isEquivalentToWithCtx(proj, a.get(), b.get(), PJ_COMP_EQUIVALENT_EXCEPT_AXIS_ORDER_GEOGCRS);
}

}  // namespace

std::shared_ptr<const CoordinateSystem> CoordinateSystem::Find(StringView text) {
    const ProjDatabase proj;
    static auto& systems = *new std::map<String, std::shared_ptr<const System>, std::less<>>;
    if (const auto found = systems.find(text); found != systems.end())
        return found->second;
    if (ParseInteger(text))
        return systems[String(text)] = Find(WithAuthority(proj, String(text)));

    auto system = std::make_shared<System>();
    system->text = text;
    system->whole = CreateSystem(proj, system->text);
    if (!system->whole)
        ThrowWhereProjLackedMemory();
    if (!system->whole || !Proj().isCrs(system->whole.get())) {
        // A name that is no system's may be a word of some: "Robinson" of World_Robinson.
        constexpr size_t c_namesProposed = 3;
        const bool isName = text.find_first_of("[{:=+") == String::npos;
        const StringArray like = isName ? proj.NamesLike(text, PJ_TYPE_CRS, c_namesProposed) : StringArray();
        throw Error(Format("\"{}\" is not a coordinate system. {}", Left(text, 80),
                           like.empty() ? "Give a code such as EPSG:4326, a name, well-known text or a .prj file."
                                        : Format("Did you mean {}?", Join(like, ", or "))),
                    E_INVALIDARG);
    }
    system->name = NameOf(system->whole.get());
    system->ellipsoid = c_wgs84Ellipsoid;
    SplitComponents(proj, *system);
    if (system->geodetic)
        ReadDatum(proj, *system);
    // Tolerances and domains are derived from these two, and have to come out as positive, finite numbers.
    for (const double size : {system->unitSize, system->ellipsoid.semiMajorAxis}) {
        if (!(size > 1e-20 && size < 1e20))
            throw Error(Format("The unit or the ellipsoid of the coordinate system \"{}\" has the impossible size {}.",
                               Left(text, 80), size),
                        E_INVALIDARG);
    }
    return systems[system->text] = system;
}

SpatialReference CoordinateSystem::ReferenceTo(const ProjDatabase& proj, const PJ* crs) {
    if (const auto code = EpsgCodeOf(crs))
        return FromEpsg(*code);
    const char* const options[] = {"MULTILINE=NO", nullptr};
    const char* text = Proj().asWkt(proj, crs, PJ_WKT2_2019, options);
    return Parse(text ? text : "");
}

std::optional<int> CoordinateSystem::Identify() const {
    const ProjDatabase proj;
    if (m_epsgCode)
        return *m_epsgCode;
    const ProjObject crs = WithoutDatumShift(proj, whole.get());
    m_epsgCode = EpsgCodeOf(crs.get());
    if (*m_epsgCode || kind == Kind::Local)
        return *m_epsgCode;

    // From 70 upwards PROJ has found the definitions equivalent, and only the names may differ.
    constexpr int c_equivalent = 70;
    int* confidence = nullptr;
    const std::vector<ProjObject> matches =
        proj.Members(Proj().identify(proj, crs.get(), "EPSG", nullptr, &confidence));
    if (!matches.empty() && confidence[0] >= c_equivalent && (matches.size() == 1 || confidence[0] > confidence[1]))
        m_epsgCode = EpsgCodeOf(matches[0].get());
    Proj().intListDestroy(confidence);
    // PROJ takes a datum that only its ellipsoid names, as "Unknown based on Airy 1830 ellipsoid", for any datum of
    // that ellipsoid; but a code names its own datum, which readers shift to others by its own ways: the system is
    // that code's only where it stands on that datum.
    if (*m_epsgCode && !SameDatumAs(*Find(Format("EPSG:{}", **m_epsgCode))))
        m_epsgCode.emplace();
    return *m_epsgCode;
}

std::optional<std::pair<String, int>> CoordinateSystem::IdentifyInAnyRegister() const {
    if (const std::optional<int> code = Identify())
        return std::pair<String, int>("EPSG", *code);
    if (kind == Kind::Local)
        return std::nullopt;
    // Listed before PROJ's lock is taken, which listing takes too.
    const StringArray registers = SystemRegisters();
    const ProjDatabase proj;
    if (m_registerCode)
        return *m_registerCode;
    m_registerCode.emplace();
    const ProjObject crs = WithoutDatumShift(proj, whole.get());
    const auto codeOf = [](const PJ* object) -> std::optional<std::pair<String, int>> {
        const char* authority = Proj().getIdAuthName(object, 0);
        const std::optional<int64_t> code = authority ? ParseInteger(Proj().getIdCode(object, 0)) : std::nullopt;
        if (!code || *code <= 0 || *code > INT32_MAX)
            return std::nullopt;
        return std::pair<String, int>(authority, static_cast<int>(*code));
    };
    if (const auto own = codeOf(crs.get()))
        return *(m_registerCode = own);
    // As `Identify` does in EPSG's list, in the other registers that PROJ's database holds.
    constexpr int c_equivalent = 70;
    for (const String& name : registers) {
        if (EqualsNoCase(name, "EPSG"))
            continue;
        int* confidence = nullptr;
        const std::vector<ProjObject> matches =
            proj.Members(Proj().identify(proj, crs.get(), name.c_str(), nullptr, &confidence));
        if (!matches.empty() && confidence[0] >= c_equivalent && (matches.size() == 1 || confidence[0] > confidence[1]))
            m_registerCode = codeOf(matches[0].get());
        Proj().intListDestroy(confidence);
        // As in `Identify`, a code is the system's only where it names the datum that the system stands on.
        if (const auto& code = *m_registerCode; code && !SameDatumAs(*Find(Format("{}:{}", code->first, code->second))))
            m_registerCode->reset();
        if (*m_registerCode)
            break;
    }
    return *m_registerCode;
}

bool CoordinateSystem::IsEquivalentTo(const System& other) const {
    if (this == &other)
        return true;
    if (kind != other.kind || std::abs(unitSize / other.unitSize - 1) > 1e-9)
        return false;
    const ProjDatabase proj;
    const auto [entry, isNew] = m_equivalents.try_emplace(&other);
    if (isNew) {
        const bool sameHeights = !withHeights || !other.withHeights || Equivalent(proj, withHeights, other.withHeights);
        entry->second = (sameHeights && Equivalent(proj, horizontal, other.horizontal)) ||
                        (Identify() && Identify() == other.Identify()) ||
                        (sameHeights && SameApartFromDatumName(other));
    }
    return entry->second;
}

bool CoordinateSystem::SameApartFromDatumName(const System& other) const {
    if (kind == Kind::Local || !SameDatumAs(other))
        return false;
    // A system derived from its datum's by a conversion, as one whose pole is rotated, is not its datum's own.
    if (kind == Kind::Geographic)
        return !isDerived && !other.isDerived;
    // The projection of one put on the other's datum, so that only what the datums are counts, not their names.
    const ProjDatabase proj;
    const ProjObject base(Proj().crsGetGeodeticCrs(proj, other.horizontal.get()));
    const ProjObject moved(base ? Proj().crsAlterGeodeticCrs(proj, horizontal.get(), base.get()) : nullptr);
    return moved && Equivalent(proj, moved, other.horizontal);
}

bool CoordinateSystem::SameDatumAs(const System& other) const {
    if (!geodetic || !other.geodetic)
        return false;
    if (this == &other)
        return true;
    const auto near = [](double a, double b, double tolerance) { return std::abs(a - b) <= tolerance; };
    // Flattenings closer than 1e-12 are one ellipsoid's written to fewer digits; GRS 1980's and WGS 84's differ by
    // 1.6e-11.
    if (!near(ellipsoid.semiMajorAxis, other.ellipsoid.semiMajorAxis, 1e-4) ||
        !near(ellipsoid.flattening, other.ellipsoid.flattening, 1e-12) ||
        !near(primeMeridian, other.primeMeridian, 1e-9))
        return false;

    const ProjDatabase proj;
    const ProjObject first(Proj().crsGetDatumForced(proj, geodetic.get()));
    const ProjObject second(Proj().crsGetDatumForced(proj, other.geodetic.get()));
    if (!first || !second)
        return false;
    const char *authority = Proj().getIdAuthName(first.get(), 0),
               *otherAuthority = Proj().getIdAuthName(second.get(), 0);
    const char *code = Proj().getIdCode(first.get(), 0), *otherCode = Proj().getIdCode(second.get(), 0);
    if (authority && otherAuthority && code && otherCode && EqualsNoCase(authority, otherAuthority))
        return StringView(code) == otherCode;

    const auto shift = CarriedShift(proj, *this), otherShift = CarriedShift(proj, other);
    if (shift && otherShift) {
        // Translations in meters, rotations in seconds of arc, the scale in parts per million.
        for (size_t i = 0; i < shift->size(); ++i) {
            if (!near((*shift)[i], (*otherShift)[i], 1e-6))
                return false;
        }
        return true;
    }
    return PlainDatumName(NameOf(first.get())) == PlainDatumName(NameOf(second.get())) ||
           Proj().isEquivalentToWithCtx(proj, first.get(), second.get(), PJ_COMP_EQUIVALENT);
}

}  // namespace kessaline
