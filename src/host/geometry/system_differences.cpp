#include "host/geometry/system_differences.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <numbers>

#include "host/geometry/geodesy/detail/coordinate_system.h"
#include "host/geometry/geodesy/geodesy.h"
#include "host/geometry/geodesy/transformation.h"
#include "platform/error.h"

namespace kessaline {

namespace {

/// A node of WKT 1: its keyword, its plain values (names unquoted, numbers as written) and the nodes within.
struct WktNode {
    String keyword;
    StringArray values;
    std::vector<WktNode> children;

    const WktNode* Child(StringView name) const {
        const auto found = std::ranges::find_if(children, [&](const WktNode& node) { return node.keyword == name; });
        return found == children.end() ? nullptr : &*found;
    }
    String Value(size_t i) const { return i < values.size() ? values[i] : String(); }
    std::optional<double> Number(size_t i) const { return ParseDouble(Value(i)); }
};

/// Reads the node that starts at `at`, and moves past it; throws where the text is no WKT.
WktNode ReadWkt(StringView text, size_t& at) {
    const auto skip = [&] {
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at])))
            ++at;
    };
    const auto word = [&] {
        const size_t start = at;
        while (at < text.size() && text[at] != '[' && text[at] != '(' && text[at] != ',' && text[at] != ']' &&
               text[at] != ')' && !std::isspace(static_cast<unsigned char>(text[at])))
            ++at;
        return String(text.substr(start, at - start));
    };
    skip();
    WktNode node{.keyword = word()};
    skip();
    // A plain value, such as a number or the direction of an axis, is a keyword without brackets.
    if (at >= text.size() || (text[at] != '[' && text[at] != '('))
        return node;
    node.keyword = ToUpper(node.keyword);
    ++at;
    while (true) {
        skip();
        if (at >= text.size())
            throw Error("The text ends within a definition.", E_INVALIDARG);
        if (text[at] == ']' || text[at] == ')') {
            ++at;
            return node;
        }
        if (text[at] == ',') {
            ++at;
            continue;
        }
        if (text[at] == '"') {
            const size_t end = text.find('"', at + 1);
            if (end == StringView::npos)
                throw Error("A name is not closed.", E_INVALIDARG);
            node.values.emplace_back(text.substr(at + 1, end - at - 1));
            at = end + 1;
            continue;
        }
        const size_t start = at;
        WktNode inner = ReadWkt(text, at);
        if (at == start)
            throw Error("A definition holds a character that WKT does not have.", E_INVALIDARG);
        const bool plain = text[at - 1] != ']' && text[at - 1] != ')';
        if (plain)
            node.values.push_back(std::move(inner.keyword));
        else
            node.children.push_back(std::move(inner));
    }
}

bool SameNumber(std::optional<double> a, std::optional<double> b) {
    return a && b ? std::abs(*a - *b) <= 1e-12 * std::max({1.0, std::abs(*a), std::abs(*b)}) : a == b;
}

/// The node of the geographic system within a system's WKT 1, or none.
const WktNode* GeographicNode(const WktNode& node) {
    return node.keyword == "GEOGCS" ? &node : node.Child("GEOGCS");
}

/// The terms of the TOWGS84 clause of a system's datum, none where it has none.
StringArray ShiftTerms(const WktNode& system) {
    const WktNode* geographic = GeographicNode(system);
    const WktNode* datum = geographic ? geographic->Child("DATUM") : nullptr;
    const WktNode* shift = datum ? datum->Child("TOWGS84") : nullptr;
    return shift ? shift->values : StringArray();
}

WktNode ReadWkt(const SpatialReference& reference) {
    size_t at = 0;
    return ReadWkt(reference.Wkt(SpatialReference::WktDialect::Version1Parts), at);
}

/// The points to compare two systems at, in the coordinates of `first`: the corners first.
std::vector<WKSPoint> ComparedPoints(const SpatialReference& first, const WKSEnvelope& given,
                                     bool* overExtent = nullptr) {
    constexpr int c_side = 11;
    std::vector<WKSPoint> points;
    WKSEnvelope extent = given;
    // Latitudes beyond the poles are no places: of an extent that lies wholly beyond, as a grid of thousands of
    // degrees, the earth is taken.
    if (first.IsGeographic() && !extent.IsEmpty()) {
        const double pole = std::numbers::pi / 2 * first.GetEllipsoid().semiMajorAxis / first.MetersPerUnit();
        extent.yMin = std::max(extent.yMin, -pole);
        extent.yMax = std::min(extent.yMax, pole);
        if (extent.yMin > extent.yMax)
            extent = {};
    }
    if (!extent.IsEmpty() && std::isfinite(extent.Width()) && std::isfinite(extent.Height())) {
        points.push_back({extent.xMin, extent.yMin});
        for (int i = 0; i < c_side; ++i) {
            for (int j = 0; j < c_side; ++j)
                if (i + j > 0)
                    points.push_back({extent.xMin + extent.Width() * i / (c_side - 1),
                                      extent.yMin + extent.Height() * j / (c_side - 1)});
        }
        if (overExtent)
            *overExtent = true;
        return points;
    }
    // Every 10 degrees of latitude short of the poles, and every 15 of longitude.
    const SpatialReference geographic = first.GeographicBase();
    for (int latitude = -80; latitude <= 80; latitude += 10) {
        for (int longitude = -180; longitude <= 180; longitude += 15)
            points.push_back({static_cast<double>(longitude), static_cast<double>(latitude)});
    }
    try {
        Projector(geographic, first).ProjectEach(points);
    } catch (const Error&) {
        return {};
    }
    std::erase_if(points, [](WKSPoint point) { return !IsFinite(point); });
    return points;
}

/// How far apart two places of longitude and latitude in degrees are on the sphere of the ellipsoid's mean radius:
/// within half a percent of the distance on the ellipsoid, which is as near as a judgement to a millimetre and a
/// figure in a message need, and without the geodesy library, which a run that writes a system need not load.
double DistanceOnSphere(WKSPoint a, WKSPoint b, const Ellipsoid& ellipsoid) {
    constexpr double c_radians = std::numbers::pi / 180;
    const double radius = ellipsoid.semiMajorAxis * (1 - ellipsoid.flattening / 3);
    const double sinLatitude = std::sin((b.y - a.y) * c_radians / 2);
    const double sinLongitude = std::sin((b.x - a.x) * c_radians / 2);
    const double h =
        sinLatitude * sinLatitude + std::cos(a.y * c_radians) * std::cos(b.y * c_radians) * sinLongitude * sinLongitude;
    return 2 * radius * std::asin(std::min(1.0, std::sqrt(h)));
}

/// Where both land apart on `ellipsoid`: their longitudes and latitudes, one after the other.
void AddDistances(std::span<const WKSPoint> a, std::span<const WKSPoint> b, const Ellipsoid& ellipsoid,
                  PlacesApart& apart, std::vector<bool>& placed) {
    for (size_t i = 0; i < a.size(); ++i) {
        const bool x = IsFinite(a[i]), y = IsFinite(b[i]);
        if (x != y)
            placed[i] = false;
        if (!x || !y)
            continue;
        const double distance = a[i] == b[i] ? 0.0 : DistanceOnSphere(a[i], b[i], ellipsoid);
        apart.largest = std::max(apart.largest, std::isfinite(distance) ? distance : 0.0);
        if (i == 0)
            apart.corner = std::isnan(apart.corner) ? distance : std::max(apart.corner, distance);
    }
}

/// `trustDefinitions` takes two systems that are defined alike for the same without comparing a point.
PlacesApart CompareAnew(const SpatialReference& first, const SpatialReference& second, const WKSEnvelope& extent,
                        bool trustDefinitions = true);

}  // namespace

bool DefinedAlike(const SpatialReference& first, const SpatialReference& second) {
    const SpatialReference::System *a = first.GetSystem(), *b = second.GetSystem();
    if (!a || !b)
        return false;
    const ProjDatabase proj;
    return a == b || Proj().isEquivalentToWithCtx(proj, a->whole.get(), b->whole.get(), PJ_COMP_EQUIVALENT);
}

PlacesApart ComparePlacesPointByPoint(const SpatialReference& first, const SpatialReference& second,
                                      const WKSEnvelope& extent) {
    PlacesApart apart = CompareAnew(first, second, extent, false);
    if (apart.compared == 0 && apart.placedByOne == 0 && !extent.IsEmpty())
        apart = CompareAnew(first, second, {}, false);
    return apart;
}

PlacesApart ComparePlaces(const SpatialReference& first, const SpatialReference& second, const WKSEnvelope& extent) {
    // A run compares few pairs, often more than once: as a system is written, and as the file is read back.
    static std::mutex mutex;
    static std::map<String, PlacesApart> compared;
    const String key =
        Format("{}\n{}\n{} {} {} {}", first.Text(), second.Text(), extent.xMin, extent.yMin, extent.xMax, extent.yMax);
    {
        const std::lock_guard lock(mutex);
        if (const auto found = compared.find(key); found != compared.end())
            return found->second;
    }
    PlacesApart apart = CompareAnew(first, second, extent);
    // An extent that neither system places, as one of thousands of degrees, tests nothing: the earth is taken.
    if (apart.compared == 0 && apart.placedByOne == 0 && !extent.IsEmpty())
        apart = CompareAnew(first, second, {});
    const std::lock_guard lock(mutex);
    if (compared.size() >= 256)
        compared.clear();
    compared.try_emplace(key, apart);
    return apart;
}

namespace {

PlacesApart CompareAnew(const SpatialReference& first, const SpatialReference& second, const WKSEnvelope& extent,
                        bool trustDefinitions) {
    PlacesApart apart;
    // One definition places every point alike.
    if (first.Text() == second.Text() || (trustDefinitions && DefinedAlike(first, second)))
        return apart;
    if (!first.IsOnTheEarth() || !second.IsOnTheEarth()) {
        if (!first.SameCoordinateSystem(second))
            apart.largest = c_infinity;
        return apart;
    }
    bool overExtent = false;
    const std::vector<WKSPoint> points = ComparedPoints(first, extent, &overExtent);
    std::vector<bool> placedByBoth(points.size(), true), reached(points.size(), false);
    // A system whose map projection cannot be run places no point.
    const auto land = [&](const std::function<Projector()>& make) {
        std::vector<WKSPoint> landed = points;
        try {
            make().ProjectEach(landed);
        } catch (const Error&) {
            std::ranges::fill(landed, WKSPoint{c_nan, c_nan});
        }
        for (size_t i = 0; i < landed.size(); ++i)
            reached[i] = reached[i] || IsFinite(landed[i]);
        return landed;
    };
    const SpatialReference geographic = first.GeographicBase();
    AddDistances(land([&] { return Projector(first, geographic); }),
                 land([&] { return Projector(second, geographic); }), first.GetEllipsoid(), apart, placedByBoth);
    apart.beforeShift = apart.largest;
    // The datum's shift moves points only on their way into another datum: both are taken into WGS 84, each by the
    // shift that it carries there, which is the way that other programs take, else by the transformation that a
    // projection of it there takes.
    static const SpatialReference wgs84 = SpatialReference::FromEpsg(4326);
    const bool shifted = IsTransformationRequired(first, wgs84) || IsTransformationRequired(second, wgs84);
    // Two definitions of one datum that carry the same shift, or none, take the same way there.
    const auto terms = [](const SpatialReference& system) {
        try {
            return ShiftTerms(ReadWkt(system));
        } catch (const Error&) {
            return StringArray{"unreadable"};
        }
    };
    if (shifted && first.Text() != second.Text() && (!first.SameDatum(second) || terms(first) != terms(second))) {
        const auto intoWgs84 = [&](const SpatialReference& system) {
            return [&] {
                const std::optional<String> carried = CarriedShiftInto(system, wgs84);
                return Projector(system, wgs84,
                                 {.transformations =
                                      carried ? StringArray{*carried} : DefaultDatumShifts({}, system, wgs84, extent)});
            };
        };
        AddDistances(land(intoWgs84(first)), land(intoWgs84(second)), wgs84.GetEllipsoid(), apart, placedByBoth);
    }
    for (size_t i = 0; i < points.size(); ++i) {
        if (!reached[i])
            continue;
        ++(placedByBoth[i] ? apart.compared : apart.placedByOne);
    }
    if (!overExtent)
        apart.corner = c_nan;
    if (apart.compared > 0 || first.IsGeographic())
        return apart;
    // A map projection that PROJ cannot run backwards, as airy, places no point of its grid: the two are compared
    // the other way, by where they map longitudes and latitudes of the earth.
    std::vector<WKSPoint> places = ComparedPoints(geographic, {});
    std::vector<WKSPoint> a = places, b = places;
    for (auto [system, landed] : {std::pair{&first, &a}, std::pair{&second, &b}}) {
        try {
            Projector(geographic, *system).ProjectEach(*landed);
        } catch (const Error&) {
            std::ranges::fill(*landed, WKSPoint{c_nan, c_nan});
        }
    }
    const double size = first.MetersPerUnit();
    for (size_t i = 0; i < a.size(); ++i) {
        const bool x = IsFinite(a[i]), y = IsFinite(b[i]);
        if (x && y) {
            ++apart.compared;
            apart.largest = std::max(apart.largest, std::hypot(a[i].x - b[i].x, a[i].y - b[i].y) * size);
        } else if (x || y) {
            ++apart.placedByOne;
        }
    }
    return apart;
}

}  // namespace

String DistanceText(double meters) {
    if (!std::isfinite(meters))
        return "an unbounded distance";
    if (meters < 1)
        return Format("{} mm", std::max(1.0, std::round(meters * 1000)));
    if (meters < 1000)
        return Format("{} m", NumberText(meters < 10 ? std::round(meters * 10) / 10 : std::round(meters)));
    const double km = meters / 1000;
    return Format("{} km", NumberText(km < 10 ? std::round(km * 10) / 10 : std::round(km)));
}

String SystemChangeWhenRead(const SpatialReference& reference, const SpatialReference& written,
                            const WKSEnvelope& extent) {
    if (written.IsUnknown())
        return reference.IsUnknown() ? String() : "it is left out";
    const PlacesApart apart = ComparePlaces(reference, written, extent);
    if (apart.Same())
        return {};
    String changes = SystemDifferences(reference, written);
    if (const String shift = LostDatumShift(reference, written); !shift.empty())
        changes += (changes.empty() ? "" : ", and ") + shift;
    const std::optional<int> code = reference.EpsgCode();
    if (changes.empty()) {
        StringArray shift;
        try {
            shift = ShiftTerms(ReadWkt(written));
        } catch (const Error&) {
        }
        // The way to WGS 84 that a code gives its datum becomes the shift that the definition carries.
        if (!shift.empty() && apart.beforeShift <= 0.001)
            changes = Format(
                "its way to WGS 84 becomes the shift ({}){}", Join(shift, ", "),
                code && code != written.EpsgCode() ? Format(", as its code EPSG {} is left out", *code) : String());
        else
            changes = Format("it is read back as {}, whose map projection places points elsewhere", written.Name());
    }
    if (apart.compared == 0 && apart.placedByOne > 0)
        return changes + ", so that points are no longer placed";
    String moved = Format("{}, so that points move up to {}", changes, DistanceText(apart.largest));
    if (std::isfinite(apart.corner) && !extent.IsEmpty())
        moved += Format(", {} at the corner of the extent", DistanceText(apart.corner));
    if (apart.placedByOne > 0)
        moved += Format(", and {} of {} points are placed in only one of them", apart.placedByOne,
                        apart.placedByOne + apart.compared);
    return moved;
}

String LostDatumShift(const SpatialReference& from, const SpatialReference& to) {
    if (DefinedAlike(from, to))
        return {};
    try {
        const StringArray given = ShiftTerms(ReadWkt(from)), kept = ShiftTerms(ReadWkt(to));
        // A zero shift is a shift too: without it no way to WGS 84 is known. Terms left out are zero.
        if (given.empty())
            return {};
        // Nor is a shift of WGS 84 to itself, which every reader takes without it, nor one of zeros where the datum
        // kept has a way to WGS 84 without it, as one that EPSG names: it is the way that a projection takes then.
        const bool none = std::ranges::all_of(given, [](const String& term) { return ParseDouble(term) == 0.0; });
        static const SpatialReference wgs84 = SpatialReference::FromEpsg(4326);
        if (none && from.SameDatum(wgs84) && to.SameDatum(wgs84))
            return {};
        if (none && kept.empty() && !CollectTransformationsBetween(to, wgs84).empty())
            return {};
        bool same = !kept.empty();
        for (size_t i = 0; same && i < std::max(given.size(), kept.size()); ++i)
            same = SameNumber(i < given.size() ? ParseDouble(given[i]) : 0.0,
                              i < kept.size() ? ParseDouble(kept[i]) : 0.0);
        if (same)
            return {};
        const String shift = Format("its shift to WGS 84 ({})", Join(given, ", "));
        return kept.empty() ? shift + " is left out" : Format("{} becomes ({})", shift, Join(kept, ", "));
    } catch (const Error&) {
        return {};
    }
}

String SystemLeftOutOf(StringView file, const SpatialReference& reference, StringView written, StringView keptBy,
                       const WKSEnvelope& extent) {
    SpatialReference kept;
    try {
        kept = SpatialReference::Parse(written);
    } catch (const Error&) {
        // A text that cannot be read back keeps nothing of the system.
    }
    String change = SystemChangeWhenRead(reference, kept, extent);
    // A shift that moves no point is still one that a reader needs to shift the datum without naming a way.
    if (change.empty())
        change = LostDatumShift(reference, kept);
    if (change.empty())
        return {};
    return Format("{} cannot hold all of the coordinate system {}: {}.{}", file, reference.Name(), change,
                  keptBy.empty() ? String() : Format(" Write to {} to keep it.", keptBy));
}

String SystemDifferences(const SpatialReference& from, const SpatialReference& to) {
    StringArray changes;
    try {
        const WktNode given = ReadWkt(from), kept = ReadWkt(to);
        const WktNode *x = given.Child("UNIT"), *y = kept.Child("UNIT");
        // One unit is spelled in many ways: "metre", "meters", "Meter".
        if (x && y && !SameNumber(x->Number(1), y->Number(1)))
            changes.push_back(Format("its unit {} ({} {}) becomes {} ({} {})", x->Value(0), x->Value(1),
                                     given.keyword == "PROJCS" ? "m" : "radians", y->Value(0), y->Value(1),
                                     kept.keyword == "PROJCS" ? "m" : "radians"));
        if (given.keyword == "PROJCS" && kept.keyword == "PROJCS") {
            const WktNode *p = given.Child("PROJECTION"), *q = kept.Child("PROJECTION");
            if (p && q && !EqualsNoCase(p->Value(0), q->Value(0)))
                changes.push_back(Format("its projection {} becomes {}", p->Value(0), q->Value(0)));
            for (const WktNode& parameter : given.children) {
                if (parameter.keyword != "PARAMETER")
                    continue;
                const auto same = std::ranges::find_if(kept.children, [&](const WktNode& node) {
                    return node.keyword == "PARAMETER" && EqualsNoCase(node.Value(0), parameter.Value(0));
                });
                if (same == kept.children.end())
                    changes.push_back(Format("its {} {} is left out", parameter.Value(0), parameter.Value(1)));
                else if (!SameNumber(parameter.Number(1), same->Number(1)))
                    changes.push_back(
                        Format("its {} {} becomes {}", parameter.Value(0), parameter.Value(1), same->Value(1)));
            }
        }
        const WktNode *g = GeographicNode(given), *h = GeographicNode(kept);
        if (g && h) {
            const WktNode *d = g->Child("DATUM"), *e = h->Child("DATUM");
            const WktNode *s = d ? d->Child("SPHEROID") : nullptr, *t = e ? e->Child("SPHEROID") : nullptr;
            if (s && t && (!SameNumber(s->Number(1), t->Number(1)) || !SameNumber(s->Number(2), t->Number(2))))
                changes.push_back(Format("its ellipsoid {} ({}, 1/{}) becomes {} ({}, 1/{})", s->Value(0), s->Value(1),
                                         s->Value(2), t->Value(0), t->Value(1), t->Value(2)));
            const WktNode *m = g->Child("PRIMEM"), *n = h->Child("PRIMEM");
            if (m && n && !SameNumber(m->Number(1), n->Number(1)))
                changes.push_back(Format("its prime meridian {} {} becomes {} {}", m->Value(0), m->Value(1),
                                         n->Value(0), n->Value(1)));
        }
    } catch (const Error&) {
        return {};
    }
    String text;
    for (size_t i = 0; i < changes.size(); ++i)
        text += (i == 0 ? "" : i + 1 == changes.size() ? ", and " : ", ") + changes[i];
    return text;
}

}  // namespace kessaline
