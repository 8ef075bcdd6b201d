#include "host/geometry/geodesy/detail/coordinate_system.h"

#include <numbers>

#include "host/geometry/coordinate_library.h"
#include "platform/error.h"

namespace kessaline {
namespace {

ProjObject CreateSystem(const ProjDatabase& proj, const String& text) {
    const auto has = [&](StringView part) { return text.find(part) != String::npos; };
    const char* const lenient[] = {"STRICT=NO", nullptr};
    if (text.starts_with('{'))
        return ProjObject(Proj().create(proj, text.c_str()));
    if (has("["))
        return ProjObject(Proj().createFromWkt(proj, text.c_str(), lenient, nullptr, nullptr));
    if (has("proj=") || has("init="))
        return ProjObject(Proj().create(proj, (has("type=crs") ? text : text + " +type=crs").c_str()));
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
    system.geodetic.reset(Proj().crsGetGeodeticCrs(proj, crs.get()));
    if (vertical && system.geodetic)
        system.withHeights.reset(Proj().createCompoundCrs(proj, "", system.geodetic.get(), vertical.get()));

    const PJ_TYPE type = Proj().getType(crs.get());
    if (type == PJ_TYPE_PROJECTED_CRS || type == PJ_TYPE_GEOGRAPHIC_2D_CRS) {
        system.kind =
            type == PJ_TYPE_PROJECTED_CRS ? CoordinateSystem::Kind::Projected : CoordinateSystem::Kind::Geographic;
        Refine(crs, Proj().normalizeForVisualization(proj, crs.get()));
    }
    system.horizontal = std::move(crs);
}

void ReadDatum(const ProjDatabase& proj, CoordinateSystem& system) {
    double inverseFlattening = 0;
    Proj().ellipsoidGetParameters(proj, ProjObject(Proj().getEllipsoid(proj, system.geodetic.get())).get(),
                                  &system.ellipsoid.semiMajorAxis, nullptr, nullptr, &inverseFlattening);
    system.ellipsoid.flattening = inverseFlattening == 0 ? 0 : 1 / inverseFlattening;

    double longitude = 0, radiansPerUnit = 0;
    Proj().primeMeridianGetParameters(proj, ProjObject(Proj().getPrimeMeridian(proj, system.geodetic.get())).get(),
                                      &longitude, &radiansPerUnit, nullptr);
    system.primeMeridian = longitude * radiansPerUnit * 180 / std::numbers::pi;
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
    if (!system->whole || !Proj().isCrs(system->whole.get()))
        throw Error(
            Format("\"{}\" is not a coordinate system. Give a code such as EPSG:4326, well-known text or a .prj file.",
                   Left(text, 80)),
            E_INVALIDARG);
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
    return *m_epsgCode;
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
                        (Identify() && Identify() == other.Identify());
    }
    return entry->second;
}

}  // namespace kessaline
