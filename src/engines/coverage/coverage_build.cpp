#include "engines/coverage/coverage_build.h"

#include <bit>

#include "host/data/coverage/coverage.h"
#include "host/geometry/centroid.h"
#include "host/geometry/segment.h"
#include "host/geometry/spatial_index.h"

namespace kessaline {
namespace {

namespace cov = coverage;

constexpr int c_labelRank = 100;
constexpr size_t c_itemNameLength = 16;
constexpr int c_longestCharacterItem = 320;

/// The names that the coverage's own items take.
StringArray StandardItems(const String& cover) {
    return {"FNODE#", "TNODE#", "LPOLY#", "RPOLY#", "LENGTH", "AREA", "PERIMETER", cover + "#", cover + "-ID"};
}

std::optional<cov::Item> ItemOf(const Field& field, int longestText) {
    using enum FieldType;
    switch (field.type) {
        case SmallInteger:
        case Integer:
        case BigInteger: return cov::Item{.type = cov::ItemType::Integer, .width = 4, .outputWidth = 10};
        case Single: return cov::Item{.type = cov::ItemType::Float, .width = 4, .outputWidth = 12, .decimals = 3};
        case Double: return cov::Item{.type = cov::ItemType::Float, .width = 8, .outputWidth = 18, .decimals = 5};
        case Date: return cov::Item{.type = cov::ItemType::Date, .width = 8, .outputWidth = 8};
        case Guid:
        case GlobalId: return cov::Item{.type = cov::ItemType::Character, .width = 38, .outputWidth = 38};
        case Text: {
            const int width = std::clamp(field.length > 0 ? field.length : 50, 1, longestText);
            return cov::Item{.type = cov::ItemType::Character, .width = width, .outputWidth = width};
        }
        default: return std::nullopt;
    }
}

/// An item name: upper case, of letters, digits, "_", "#" and "-", unique among `taken`.
String ItemName(StringView fieldName, StringArray& taken) {
    String base = ToUpper(fieldName);
    std::ranges::replace_if(
        base, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)) && c != '#' && c != '-'; }, '_');
    base = base.substr(0, c_itemNameLength);
    String name = base;
    for (int n = 1; FindNoCase(taken, name); ++n) {
        const String suffix = Format("_{}", n);
        name = base.substr(0, c_itemNameLength - suffix.size()) + suffix;
    }
    taken.push_back(name);
    return name;
}

/// The user's items of one input and the fields they come from.
class UserItems {
public:
    UserItems() = default;
    /// `own` are items that the coverage fills itself, which no field becomes.
    UserItems(const FeatureSource& source, const String& cover, int longestText = c_longestCharacterItem,
              const StringArray& own = {}) {
        StringArray taken = StandardItems(cover);
        const Fields& fields = source.GetFields();
        for (int i = 0; i < fields.Count(); ++i) {
            const Field& field = fields[i];
            if (!field.IsAttribute() || FindNoCase(own, field.name))
                continue;
            if (std::optional<cov::Item> item = ItemOf(field, longestText)) {
                item->name = ItemName(field.name, taken);
                m_table.items.push_back(std::move(*item));
                m_fields.push_back(i);
            }
        }
    }

    std::span<const int> FieldPositions() const { return m_fields; }
    void Add(const Row* row) {
        std::vector<Variant>& values = m_table.rows.emplace_back(m_fields.size());
        if (!row)
            return;
        for (size_t k = 0; k < m_fields.size(); ++k)
            values[k] = (*row)[m_fields[k]];
    }
    cov::InfoTable Take() { return std::move(m_table); }

private:
    std::vector<int> m_fields;
    cov::InfoTable m_table;
};

/// Numbers the ends of arcs, in the order in which they come: arcs of one graph meet at the very same coordinates.
/// The numbers lie in one array probed in turn from a place that the coordinates give, as a coverage of a million
/// polygons has millions of ends, which a table of one allocation each would scatter over its memory.
class Nodes {
public:
    int32_t At(WKSPoint point) {
        if (2 * static_cast<size_t>(m_count + 1) > m_slots.size())
            Grow();
        const size_t mask = m_slots.size() - 1;
        for (size_t at = SlotOf(point) & mask;; at = (at + 1) & mask) {
            Slot& slot = m_slots[at];
            if (slot.number == 0) {
                slot = {point, ++m_count};
                return m_count;
            }
            if (slot.point == point)
                return slot.number;
        }
    }

private:
    struct Slot {
        WKSPoint point;
        int32_t number = 0;
    };

    /// Of the coordinates' bits, with both zeros alike, as they compare equal.
    static size_t SlotOf(WKSPoint point) {
        const auto bits = [](double value) { return value == 0 ? uint64_t{0} : std::bit_cast<uint64_t>(value); };
        uint64_t mixed = bits(point.x) * 0x9E3779B97F4A7C15ull ^ bits(point.y);
        mixed ^= mixed >> 31;
        mixed *= 0xBF58476D1CE4E5B9ull;
        return static_cast<size_t>(mixed ^ (mixed >> 29));
    }

    void Grow() {
        std::vector<Slot> old(std::max<size_t>(1024, 2 * m_slots.size()));
        old.swap(m_slots);
        const size_t mask = m_slots.size() - 1;
        for (const Slot& slot : old) {
            if (slot.number == 0)
                continue;
            size_t at = SlotOf(slot.point) & mask;
            while (m_slots[at].number != 0)
                at = (at + 1) & mask;
            m_slots[at] = slot;
        }
    }

    std::vector<Slot> m_slots;
    int32_t m_count = 0;
};

void Widen(WKSEnvelope& box, const WKSEnvelope& other) {
    if (other.xMin > other.xMax)
        return;
    if (box.xMin > box.xMax) {
        box = other;
        return;
    }
    box = {std::min(box.xMin, other.xMin), std::min(box.yMin, other.yMin), std::max(box.xMax, other.xMax),
           std::max(box.yMax, other.yMax)};
}

std::vector<WKSPoint> PointsOf(const Geometry& line) {
    return {line.XY().begin(), line.XY().end()};
}

double LengthOf(const std::vector<WKSPoint>& points) {
    double length = 0;
    for (size_t k = 1; k < points.size(); ++k)
        length += std::hypot(points[k].x - points[k - 1].x, points[k].y - points[k - 1].y);
    return length;
}

/// A route's line, whose measure at a place is the distance along it from its start, its paths taken one after the
/// other.
class RouteLine {
public:
    explicit RouteLine(const Geometry& shape) {
        double measure = 0;
        for (size_t path = 0; path < shape.PathCount(); ++path) {
            const std::span<const WKSPoint> points = shape.PathXY(path);
            for (size_t k = 1; k < points.size(); ++k) {
                m_segments.push_back({points[k - 1], points[k], measure});
                measure += Distance(points[k - 1], points[k]);
            }
            if (!points.empty())
                m_ends.insert(m_ends.end(), {points.front(), points.back()});
        }
        m_length = measure;
        std::vector<WKSEnvelope> boxes;
        for (const Step& step : m_segments)
            boxes.push_back(EnvelopeOf(step.from, step.to));
        m_index = SpatialIndex(boxes);
    }

    /// The first and last points of its paths.
    std::vector<WKSPoint> Ends() const { return m_ends; }
    /// The tips of its spikes that the build collapses: the places where it turns back along the way it came, within
    /// `reach`.
    std::vector<WKSPoint> Tips(double reach) const {
        std::vector<WKSPoint> tips;
        for (size_t k = 1; k < m_segments.size(); ++k) {
            const Step &in = m_segments[k - 1], &out = m_segments[k];
            if (in.to == out.from && in.from != in.to && out.from != out.to &&
                (SquaredDistanceToSegment(in.from, in.to, out.to) <= reach * reach ||
                 SquaredDistanceToSegment(out.from, out.to, in.from) <= reach * reach))
                tips.push_back(in.to);
        }
        return tips;
    }
    double Length() const { return m_length; }
    /// Whether a path of it ends within `reach` of where it starts.
    bool Closes(double reach) const {
        for (size_t k = 0; k + 1 < m_ends.size(); k += 2) {
            if (Distance(m_ends[k], m_ends[k + 1]) <= reach)
                return true;
        }
        return false;
    }

    /// The measures of the places within `reach`, the nearest of each of its segments there.
    std::vector<double> MeasuresAt(WKSPoint point, double reach) const {
        std::vector<double> measures;
        m_index.Search({point.x - reach, point.y - reach, point.x + reach, point.y + reach}, [&](uint32_t k) {
            const Step& step = m_segments[k];
            if (SquaredDistanceToSegment(step.from, step.to, point) <= reach * reach)
                measures.push_back(step.measure +
                                   NearestShare(step.from, step.to, point) * Distance(step.from, step.to));
        });
        return measures;
    }

    /// The place at a measure, on the stretch that reaches it from below it, or else on the one that leaves it
    /// upwards: where one path ends and the next starts, both have it.
    WKSPoint PlaceAt(double measure, bool fromBelow) const {
        const auto step = fromBelow ? std::ranges::lower_bound(m_segments, measure, {}, &Step::measure)
                                    : std::ranges::upper_bound(m_segments, measure, {}, &Step::measure);
        if (step == m_segments.begin())
            return m_segments.empty() ? WKSPoint{} : m_segments.front().from;
        const Step& on = *std::prev(step);
        const double length = Distance(on.from, on.to);
        return length > 0 ? on.from + (on.to - on.from) * std::min(1.0, (measure - on.measure) / length) : on.from;
    }

    /// The measure of the nearest place within `reach`; none when there is none.
    std::optional<double> MeasureAt(WKSPoint point, double reach) const {
        std::optional<double> measure;
        double best = c_infinity;
        m_index.Search({point.x - reach, point.y - reach, point.x + reach, point.y + reach}, [&](uint32_t k) {
            const Step& step = m_segments[k];
            const double share = NearestShare(step.from, step.to, point);
            const double distance = std::sqrt(SquaredDistanceToSegment(step.from, step.to, point));
            if (distance <= reach && distance < best) {
                best = distance;
                measure = step.measure + share * Distance(step.from, step.to);
            }
        });
        return measure;
    }

private:
    struct Step {
        WKSPoint from, to;
        double measure;
    };
    std::vector<Step> m_segments;
    std::vector<WKSPoint> m_ends;
    double m_length = 0;
    SpatialIndex m_index;
};

/// An arc's points with the distance of each along it from its start.
class ArcLine {
public:
    explicit ArcLine(const std::vector<WKSPoint>& points) : m_points(points), m_along{0} {
        for (size_t k = 1; k < points.size(); ++k)
            m_along.push_back(m_along.back() + Distance(points[k - 1], points[k]));
    }

    double Length() const { return m_along.back(); }

    WKSPoint At(double distance) const {
        for (size_t k = 1; k < m_points.size(); ++k) {
            if (distance <= m_along[k] && m_along[k] > m_along[k - 1])
                return m_points[k - 1] +
                       (m_points[k] - m_points[k - 1]) * ((distance - m_along[k - 1]) / (m_along[k] - m_along[k - 1]));
        }
        return m_points.back();
    }

    /// The distance along it of the place nearest to a point, when that lies within `reach`.
    std::optional<double> Nearest(WKSPoint point, double reach) const {
        std::optional<double> found;
        double best = reach * reach;
        for (size_t k = 1; k < m_points.size(); ++k) {
            const double squared = SquaredDistanceToSegment(m_points[k - 1], m_points[k], point);
            if (squared <= best) {
                best = squared;
                found =
                    m_along[k - 1] + NearestShare(m_points[k - 1], m_points[k], point) * (m_along[k] - m_along[k - 1]);
            }
        }
        return found;
    }

private:
    const std::vector<WKSPoint>& m_points;
    std::vector<double> m_along;
};

class Builder {
public:
    Builder(Execution& run, const CoverageRequest& request)
        : m_run(run), m_request(request), m_cover(ToUpper(std::filesystem::path(request.path).filename().string())) {
        m_contents.precision = request.doublePrecision ? cov::Precision::Double : cov::Precision::Single;
        m_contents.bounds = {1, 1, 0, 0};
        for (int i = 0; i < std::ssize(request.inputs); ++i) {
            switch (request.inputs[i].type) {
                case CoverageClassType::Polygon: m_polygons = i; break;
                case CoverageClassType::Arc: m_lines = i; break;
                case CoverageClassType::Point:
                case CoverageClassType::Label: m_points = i; break;
                case CoverageClassType::Tic: m_tics = i; break;
                case CoverageClassType::Region: m_regions.push_back(i); break;
                case CoverageClassType::Route: m_routes.push_back(i); break;
                case CoverageClassType::Node: m_nodes = i; break;
                case CoverageClassType::Annotation: m_texts.push_back(i); break;
                default: break;
            }
        }
    }

    CoverageBuilt Build() {
        if (m_polygons >= 0 || !m_regions.empty())
            BuildPolygons();
        else if (!LineInputs().empty())
            BuildLines();
        if (m_points >= 0 && m_contents.polygons.empty())
            BuildPoints();
        BuildRoutes();
        BuildNodes();
        BuildTexts();
        m_built.holdsFeatures =
            !m_contents.arcs.empty() || !m_contents.labels.empty() ||
            std::ranges::any_of(m_contents.texts, [](const cov::TextSubclass& texts) { return !texts.texts.empty(); });
        BuildTics();
        if (m_contents.bounds.xMin > m_contents.bounds.xMax)
            m_contents.bounds = {0, 0, 0, 0};
        m_contents.fuzzyTolerance = m_tolerance;
        if (!m_request.reference.IsUnknown())
            m_contents.projection = m_request.reference.Wkt(SpatialReference::WktDialect::PrjFile);
        m_run.CheckMayCommit();
        std::optional<std::filesystem::path> scratch;
        if (m_request.scratch)
            scratch = std::filesystem::path(*m_request.scratch);
        cov::WriteCoverage(m_request.path, m_contents, scratch);
        return m_built;
    }

private:
    InputObject InputOf(int index, int rank = 1) const { return {m_request.inputs[index].source, rank}; }

    /// The ARC input first, then the ROUTE inputs.
    std::vector<int> LineInputs() const {
        std::vector<int> inputs;
        if (m_lines >= 0)
            inputs.push_back(m_lines);
        inputs.insert(inputs.end(), m_routes.begin(), m_routes.end());
        return inputs;
    }

    OverlayBase MakeBase(std::vector<InputObject> inputs) {
        OverlayBase base(m_run, std::move(inputs), m_request.reference);
        const std::optional<LinearDistance> asked =
            m_request.tolerance > 0 ? std::optional(LinearDistance{m_request.tolerance, {}}) : std::nullopt;
        m_tolerance = SettleTolerance(m_run, asked, m_request.reference);
        if (!asked)
            TellTolerance();
        base.SetTolerance(m_tolerance);
        return base;
    }

    /// Says which tolerance the build takes where none was given, and in which unit.
    void TellTolerance() {
        const SpatialReference& reference = m_request.reference;
        if (reference.IsUnknown()) {
            m_run.Warn(
                Format("The inputs have no coordinate system, so the coverage is built at an XY tolerance of {:g} "
                       "in the unit of their coordinates, whatever that is. Give an XY Tolerance with its "
                       "unit, or define the inputs' coordinate system, to build at another.",
                       m_tolerance));
            return;
        }
        const LinearUnit unit = reference.Unit();
        m_run.Inform(Format("The coverage is built at an XY tolerance of {:g} {}, that of the coordinate system {}.",
                            m_tolerance, unit == LinearUnit::Unknown ? StringView("units") : UnitName(unit),
                            reference.Name()));
    }

    /// The areas first, then the arcs between them, from a second graph of the areas alone. Each region is the areas
    /// that its input polygon covers.
    void BuildPolygons() {
        std::vector<InputObject> inputs;
        const int polygonClass = m_polygons >= 0 ? 0 : -1;
        if (m_polygons >= 0)
            inputs.push_back(InputOf(m_polygons));
        const int firstRegionClass = static_cast<int>(inputs.size());
        for (const int region : m_regions)
            inputs.push_back(InputOf(region));
        for (const int line : LineInputs())
            inputs.push_back(InputOf(line));
        const int labelClass = m_points >= 0 ? static_cast<int>(inputs.size()) : -1;
        if (m_points >= 0)
            inputs.push_back(InputOf(m_points, c_labelRank));

        OverlayBase base = MakeBase(std::move(inputs));
        UserItems items = polygonClass >= 0 ? UserItems(m_request.inputs[m_polygons].source, m_cover) : UserItems();
        if (polygonClass >= 0)
            base.KeepRows(polygonClass, items.FieldPositions());
        std::vector<UserItems> regionItems;
        for (size_t r = 0; r < m_regions.size(); ++r) {
            regionItems.emplace_back(m_request.inputs[m_regions[r]].source,
                                     ToUpper(m_request.inputs[m_regions[r]].name));
            base.KeepRows(firstRegionClass + static_cast<int>(r), regionItems.back().FieldPositions());
        }
        const TE_Graph graph = base.ReadInputs();
        // The graph takes the shapes of the rows that it keeps, so the label points are read on their own.
        std::map<ObjectId, WKSPoint> labelPoints;
        if (labelClass >= 0) {
            for (const Row& row : m_run.Read(m_request.inputs[m_points].source.OnlyShapes(), m_request.reference)) {
                if (!row.shape.IsEmpty())
                    labelPoints.emplace(row.oid, row.shape.XY()[0]);
            }
        }

        std::vector<TE_Feature> faces;
        TE_Labeled_Areas_Create_From_Lines(graph, [&](TE_Feature& face) { faces.push_back(std::move(face)); });

        m_contents.polygons.resize(faces.size() + 1);
        // Of each polygon, the regions that it belongs to, as (subclass, region) from 0.
        std::vector<std::vector<std::pair<size_t, size_t>>> regionsOf(faces.size() + 1);
        m_contents.regions.resize(m_regions.size());
        for (size_t r = 0; r < m_regions.size(); ++r) {
            m_contents.regions[r].name = m_request.inputs[m_regions[r]].name;
            m_contents.regions[r].regions.resize(base.FeatureCount(firstRegionClass + static_cast<int>(r)),
                                                 {.extent = {1, 1, 0, 0}});
        }
        items.Add(nullptr);  // the universe
        double totalArea = 0;
        for (size_t k = 0; k < faces.size(); ++k) {
            m_run.Tick();
            const TE_Feature& face = faces[k];
            const auto number = static_cast<int32_t>(k + 2);
            cov::Polygon& polygon = m_contents.polygons[k + 1];
            const Row* attributes = nullptr;
            std::optional<WKSPoint> labelAt;
            for (const Source& source : face.sources) {
                const int r = source.classNumber - firstRegionClass;
                if (source.classNumber == polygonClass && !attributes)
                    attributes = &base.RowOf(source).row;
                else if (source.classNumber == labelClass && !labelAt && labelPoints.contains(source.id))
                    labelAt = labelPoints.at(source.id);
                else if (r >= 0 && r < std::ssize(m_regions))
                    regionsOf[k + 1].emplace_back(r, base.PositionOf(source));
            }
            items.Add(attributes);
            polygon.userId = attributes ? static_cast<int32_t>(attributes->oid) : 0;
            polygon.area = face.shape.Area();
            polygon.perimeter = face.shape.Length();
            polygon.extent = face.shape.Envelope();
            polygon.centroid = labelAt.value_or(LabelPoint(face.shape));
            totalArea += polygon.area;
            m_contents.labels.push_back({.userId = polygon.userId, .polygon = number, .at = polygon.centroid});
            polygon.labels = {static_cast<int32_t>(m_contents.labels.size())};
            Widen(m_contents.bounds, polygon.extent);
            for (const auto& [subclass, at] : regionsOf[k + 1]) {
                cov::Region& region = m_contents.regions[subclass].regions[at];
                region.polygons.push_back(number);
                region.area += polygon.area;
                Widen(region.extent, polygon.extent);
            }
        }
        if (polygonClass >= 0)
            m_contents.polygonAttributes = items.Take();
        for (size_t r = 0; r < m_regions.size(); ++r) {
            const int regionClass = firstRegionClass + static_cast<int>(r);
            const std::span<const ObjectId> ids = base.IdsOf(regionClass);
            for (size_t at = 0; at < ids.size(); ++at) {
                m_contents.regions[r].regions[at].userId = static_cast<int32_t>(ids[at]);
                regionItems[r].Add(&base.RowOf({regionClass, ids[at]}).row);
            }
            m_contents.regions[r].attributes = regionItems[r].Take();
        }

        // The arcs of the areas, and those of the lines that bound none, such as lines that end inside one: those
        // have one polygon, or none, on both sides. An arc that such a line meets ends there.
        TE_Graph areas(base.Context());
        for (size_t k = 0; k < faces.size(); ++k)
            areas.Add(faces[k].shape, {0, static_cast<int64_t>(k)});
        const std::vector<int> lineInputs = LineInputs();
        // The rows of the ARC input, whose attributes the arcs within polygons take.
        std::map<ObjectId, Row> lines;
        for (int c = 0; c < std::ssize(lineInputs); ++c) {
            const bool ofArcs = lineInputs[c] == m_lines;
            const FeatureSource& source = m_request.inputs[lineInputs[c]].source;
            for (Row& row : m_run.Read(ofArcs ? source : source.OnlyShapes(), m_request.reference)) {
                if (row.shape.IsEmpty())
                    continue;
                areas.Add(row.shape, {c + 1, row.oid}, 2);
                if (!ofArcs)
                    continue;
                row.shape = Geometry();
                lines.emplace(row.oid, std::move(row));
            }
        }
        Nodes nodes;
        double universePerimeter = 0;
        UserItems lineItems = m_lines >= 0 ? UserItems(m_request.inputs[m_lines].source, m_cover) : UserItems();
        std::vector<TE_Feature> within;
        const auto sidesOf = [](const TE_Feature& arc) {
            int32_t left = 1, right = 1;
            for (const Source& source : arc.sources) {
                if (source.classNumber == 0)
                    (source.side == Side::Left ? left : right) = static_cast<int32_t>(source.id + 2);
            }
            return std::pair(left, right);
        };
        const auto getArcs =
            lineInputs.empty() ? TE_Graph_Get_Arcs_With_LeftRights : TE_Graph_Get_Arcs_And_Lines_With_LeftRights;
        getArcs(areas, [&](TE_Feature& border) {
            const auto [left, right] = sidesOf(border);
            if (left == right) {
                within.push_back(std::move(border));
                return;
            }
            if (!AddArc(nodes, border.shape, 0, left, right))
                return;
            lineItems.Add(nullptr);
            const cov::Arc& arc = m_contents.arcs.back();
            if (left == 1 || right == 1)
                universePerimeter += LengthOf(arc.points);
            AddRegionBorders(regionsOf, static_cast<int32_t>(m_contents.arcs.size()), arc);
        });
        // Arcs within polygons take the attributes of the ARC input's line along them.
        for (const TE_Feature& arc : within) {
            const auto [left, right] = sidesOf(arc);
            const Row* line = nullptr;
            std::optional<int32_t> userId;
            for (const Source& source : arc.sources) {
                if (source.classNumber == 0)
                    continue;
                if (lineInputs[source.classNumber - 1] == m_lines && !line) {
                    line = &lines.at(source.id);
                    userId = static_cast<int32_t>(line->oid);
                } else if (!userId) {
                    userId = static_cast<int32_t>(source.id);
                }
            }
            if (AddArc(nodes, arc.shape, userId.value_or(0), left, right))
                lineItems.Add(line);
        }
        if (!lineInputs.empty())
            m_contents.arcAttributes = lineItems.Take();
        faces.clear();
        cov::Polygon& universe = m_contents.polygons[0];
        universe.area = -totalArea;
        universe.perimeter = universePerimeter;
        universe.extent = m_contents.bounds;
        universe.centroid = {(m_contents.bounds.xMin + m_contents.bounds.xMax) / 2,
                             (m_contents.bounds.yMin + m_contents.bounds.yMax) / 2};
    }

    /// An arc bounds each region that holds the polygon on one of its sides but not the other. Regions overlap, so an
    /// arc of a region has no one region beside it: 0 stands there.
    void AddRegionBorders(const std::vector<std::vector<std::pair<size_t, size_t>>>& regionsOf, int32_t number,
                          const cov::Arc& arc) {
        const auto& left = regionsOf[arc.leftPolygon - 1];
        const auto& right = regionsOf[arc.rightPolygon - 1];
        const double length = LengthOf(arc.points);
        for (const auto& member : right) {
            if (std::ranges::find(left, member) == left.end()) {
                cov::Region& region = m_contents.regions[member.first].regions[member.second];
                region.arcs.push_back({number, arc.fromNode, 0});
                region.perimeter += length;
            }
        }
        for (const auto& member : left) {
            if (std::ranges::find(right, member) == right.end()) {
                cov::Region& region = m_contents.regions[member.first].regions[member.second];
                region.arcs.push_back({-number, arc.toNode, 0});
                region.perimeter += length;
            }
        }
    }

    /// False when the shape has too few points to be an arc.
    bool AddArc(Nodes& nodes, const Geometry& shape, int32_t userId, int32_t left, int32_t right) {
        cov::Arc arc{.userId = userId, .leftPolygon = left, .rightPolygon = right, .points = PointsOf(shape)};
        if (arc.points.size() < 2)
            return false;
        arc.fromNode = nodes.At(arc.points.front());
        arc.toNode = nodes.At(arc.points.back());
        const int32_t number = static_cast<int32_t>(m_contents.arcs.size() + 1);
        if (!m_contents.polygons.empty()) {
            m_contents.polygons[right - 1].arcs.push_back({number, arc.fromNode, left});
            m_contents.polygons[left - 1].arcs.push_back({-number, arc.toNode, right});
        }
        Widen(m_contents.bounds, shape.Envelope());
        m_contents.arcs.push_back(std::move(arc));
        return true;
    }

    /// The lines of the ARC input and of the ROUTE inputs, cut where they cross or meet; arcs take the attributes of
    /// the ARC input's lines.
    void BuildLines() {
        std::vector<InputObject> inputs;
        int arcClass = -1;
        for (const int line : LineInputs()) {
            if (line == m_lines)
                arcClass = static_cast<int>(inputs.size());
            inputs.push_back(InputOf(line));
        }
        OverlayBase base = MakeBase(std::move(inputs));
        UserItems items = arcClass >= 0 ? UserItems(m_request.inputs[m_lines].source, m_cover) : UserItems();
        if (arcClass >= 0)
            base.KeepRows(arcClass, items.FieldPositions());
        const TE_Graph graph = base.ReadInputs();
        Nodes nodes;
        TE_Graph_Integrate_And_Get_Arcs(graph, [&](TE_Feature& arc) {
            const auto ofArcs = std::ranges::find(arc.sources, arcClass, &Source::classNumber);
            const Row* line = ofArcs != arc.sources.end() ? &base.RowOf(*ofArcs).row : nullptr;
            const int32_t userId = line                  ? static_cast<int32_t>(line->oid)
                                   : arc.sources.empty() ? 0
                                                         : static_cast<int32_t>(arc.sources.front().id);
            if (AddArc(nodes, arc.shape, userId, 0, 0))
                items.Add(line);
        });
        m_contents.arcAttributes = items.Take();
    }

    /// A route system for each ROUTE input: its lines lie along arcs, which are its sections.
    void BuildRoutes() {
        if (m_routes.empty())
            return;
        std::vector<WKSEnvelope> boxes;
        for (const cov::Arc& arc : m_contents.arcs)
            boxes.push_back(Geometry::Line(arc.points).Envelope());
        const SpatialIndex index(boxes);
        const double reach = Reach();
        for (const int input : m_routes) {
            const CoverageInput& routes = m_request.inputs[input];
            cov::RouteSystem& system = m_contents.routes.emplace_back(cov::RouteSystem{.name = routes.name});
            UserItems items(routes.source, ToUpper(routes.name));
            for (const Row& row : m_run.Read(routes.source, m_request.reference)) {
                system.routes.push_back(static_cast<int32_t>(row.oid));
                items.Add(&row);
                if (!row.shape.IsEmpty() &&
                    !AddSections(system, static_cast<int32_t>(system.routes.size()), row.shape, index, reach))
                    m_built.routesCut[static_cast<size_t>(input)].push_back(row.oid);
            }
            system.attributes = items.Take();
        }
    }

    /// How far a place of an arc may lie from where its input put it: arcs are the inputs' lines moved within the
    /// tolerance, and a little more for rounding.
    double Reach() const {
        const WKSEnvelope& box = m_contents.bounds;
        const double size =
            box.xMin > box.xMax
                ? 1.0
                : std::max({std::abs(box.xMin), std::abs(box.xMax), std::abs(box.yMin), std::abs(box.yMax), 1.0});
        return 2 * m_tolerance + 1e-9 * size;
    }

    /// The stretches of arcs that run along a route's line, as its sections in the order of their measures. A line
    /// may end inside an arc, where the build left no node, such as one that it merged two arcs at: the section is
    /// then the part of the arc that the line covers. Returns whether the sections cover the whole line.
    bool AddSections(cov::RouteSystem& system, int32_t route, const Geometry& shape, const SpatialIndex& index,
                     double reach) {
        const RouteLine line(shape);
        const std::vector<WKSPoint> lineEnds = line.Ends();
        const std::vector<WKSPoint> lineTips = line.Tips(reach);
        const bool closes = line.Closes(reach);
        WKSEnvelope window = shape.Envelope();
        window = {window.xMin - reach, window.yMin - reach, window.xMax + reach, window.yMax + reach};
        std::vector<cov::Section> sections;
        std::vector<std::pair<size_t, int32_t>> turns;  // the second walks of pieces, and the nodes they turn at
        double covered = 0;
        index.Search(window, [&](uint32_t number) {
            const cov::Arc& arc = m_contents.arcs[number];
            const ArcLine along(arc.points);
            const double length = along.Length();
            if (length <= 0)
                return;
            // The arc is cut where the line ends on it, and where the line turns back along it at the tip of a
            // spike that the build laid on it; each piece runs along the line or away from it. A tip may lie closer
            // than the reach to the arc's end, where the spike runs out along the arc's first stretch.
            std::vector<double> cuts;
            for (const WKSPoint end : lineEnds) {
                if (const std::optional<double> at = along.Nearest(end, reach))
                    cuts.push_back(*at);
            }
            for (const WKSPoint tip : lineTips) {
                const std::optional<double> at = along.Nearest(tip, m_tolerance);
                // Not where the arc turns back itself, as one that the build collapsed the spike into.
                if (!at)
                    continue;
                const double before = std::max(0.0, *at - reach), after = std::min(length, *at + reach);
                if (Distance(along.At(before), along.At(after)) <= (after - before) / 2)
                    continue;
                // Only where the arc goes on away from the line, as the line leaves it there.
                const bool leaves = std::ranges::any_of(std::array{*at - 2 * reach, *at + 2 * reach}, [&](double side) {
                    return side > 0 && side < length && !line.MeasureAt(along.At(side), reach);
                });
                if (leaves)
                    cuts.push_back(*at);
            }
            std::ranges::sort(cuts);
            std::vector<double> stops{0};
            for (const double cut : cuts) {
                if (cut - stops.back() > m_tolerance)
                    stops.push_back(cut);
            }
            // An arc shorter than the reach, such as a short spike, is one piece.
            if (stops.size() == 1 || length - stops.back() > m_tolerance)
                stops.push_back(length);
            else
                stops.back() = length;
            const auto onLine = [&](double distance) { return line.MeasureAt(along.At(distance), reach); };
            for (size_t k = 0; k + 1 < stops.size(); ++k) {
                const double start = stops[k], end = stops[k + 1], middle = (start + end) / 2;
                const std::optional<double> centre = onLine(middle);
                if (!centre)
                    continue;
                std::optional<double> from = onLine(start), to = onLine(end);
                const std::optional<double> before = onLine((start + middle) / 2), after = onLine((middle + end) / 2);
                const double sign = before && after && *after < *before ? -1 : 1;
                // Measures of the piece's ends that put them where they are, in that order. Of a piece shorter than
                // twice the reach, where the line passes it twice, the nearest measures along it may come from
                // either pass, and tell no direction.
                const WKSPoint runs = along.At(end) - along.At(start);
                const auto placed = [&](double a, double b) {
                    const WKSPoint walked = line.PlaceAt(b, a < b) - line.PlaceAt(a, b < a);
                    return walked.x * runs.x + walked.y * runs.y >= 0;
                };
                const bool brief = end - start <= 2 * reach;
                const auto holds = [&](double a, double b) {
                    return std::min(a, b) <= *centre && *centre <= std::max(a, b) && (brief || (b - a) * sign >= 0) &&
                           placed(a, b);
                };
                if (from && to) {
                    // The line may pass a piece's end more than once, as at its ends where it closes on itself, or
                    // out and back along a spike that the build collapsed: the piece's ends take the measures that
                    // hold its middle, in the order that it runs, and span about as much as it does. The nearest ones
                    // may span as much without holding it, as the other half of a ring.
                    double best = holds(*from, *to) ? std::abs(std::abs(*to - *from) - (end - start)) : c_infinity;
                    for (const double a : line.MeasuresAt(along.At(start), reach)) {
                        for (const double b : line.MeasuresAt(along.At(end), reach)) {
                            const double miss = std::abs(std::abs(b - a) - (end - start));
                            if (holds(a, b) && miss < best) {
                                best = miss;
                                from = a;
                                to = b;
                            }
                        }
                    }
                }
                // A piece runs along the line when the stretch of the line between its ends is as long as it is,
                // give or take the moves of the build; a piece that the line only passes near, such as a small loop
                // at its end, is no section. Where the line closes on itself its ends have two measures: those of
                // the piece follow its middle.
                const double pieceLength = end - start;
                const bool runsAlong =
                    from && to && std::abs(std::abs(*to - *from) - pieceLength) <= std::min(4 * reach, pieceLength / 2);
                if (!runsAlong && (!closes || !from || !to))
                    continue;
                // Where the line closes on itself, a piece shorter than the stretch of the line between its ends
                // passes spikes of it by, whose arcs are sections of their own; another takes its measures from its
                // middle.
                if (!runsAlong && !(from && to && holds(*from, *to) && std::abs(*to - *from) > pieceLength)) {
                    const double half = (end - start) / 2;
                    from = std::clamp(*centre - sign * half, 0.0, line.Length());
                    to = std::clamp(*centre + sign * half, 0.0, line.Length());
                }
                const auto add = [&](double a, double b) {
                    const bool forward = a <= b;
                    sections.push_back({.route = route,
                                        .arc = static_cast<int32_t>(number + 1),
                                        .fromMeasure = std::min(a, b),
                                        .toMeasure = std::max(a, b),
                                        .fromPosition = (forward ? start : end) / length * 100,
                                        .toPosition = (forward ? end : start) / length * 100});
                    covered += std::abs(b - a);
                };
                add(*from, *to);
                // A line that runs out along a spike and back, where the build left the spike an arc of its own,
                // walks the piece a second time the other way.
                if (!runsAlong)
                    continue;
                const double low = std::min(*from, *to), high = std::max(*from, *to);
                const std::vector<double> middles = line.MeasuresAt(along.At(middle), reach);
                std::optional<std::pair<double, double>> back;
                double best = std::min(4 * reach, pieceLength / 2);
                for (const double a : line.MeasuresAt(along.At(start), reach)) {
                    for (const double b : line.MeasuresAt(along.At(end), reach)) {
                        const double otherLow = std::min(a, b), otherHigh = std::max(a, b);
                        const double miss = std::abs(otherHigh - otherLow - pieceLength);
                        if ((b - a) * (*to - *from) < 0 && placed(a, b) &&
                            std::min(high, otherHigh) - std::max(low, otherLow) <= reach && miss <= best &&
                            std::ranges::any_of(middles, [&](double m) { return otherLow <= m && m <= otherHigh; })) {
                            best = miss;
                            back = {a, b};
                        }
                    }
                }
                if (back) {
                    add(back->first, back->second);
                    // Where the line turns at a node, the node of the piece's end that it reaches first. A line that
                    // walks the piece again later, after a loop of other arcs, does not turn there; one that closes
                    // may walk it last and first.
                    const double backLow = std::min(back->first, back->second),
                                 backHigh = std::max(back->first, back->second);
                    const double apart = std::max(low, backLow) - std::min(high, backHigh);
                    // Around the place where it closes, it walks the later one first.
                    const bool around = closes && apart > reach &&
                                        line.Length() - std::max(high, backHigh) + std::min(low, backLow) <= reach;
                    const bool outForward = (low < backLow) != around ? *from <= *to : back->first <= back->second;
                    if ((apart <= reach || around) && (outForward ? end >= length : start <= 0))
                        turns.push_back({sections.size() - 1, outForward ? arc.toNode : arc.fromNode});
                }
            }
        });
        // A piece that the line only passes twice where it ends inside the reach, such as a short arc between two
        // others, is walked once: the line goes on from where it seemed to turn along another arc.
        for (auto turn = turns.rbegin(); turn != turns.rend(); ++turn) {
            const cov::Section& back = sections[turn->first];
            if (std::ranges::any_of(sections, [&](const cov::Section& other) {
                    const cov::Arc& arc = m_contents.arcs[static_cast<size_t>(other.arc - 1)];
                    return other.arc != back.arc && (arc.fromNode == turn->second || arc.toNode == turn->second);
                })) {
                covered -= back.toMeasure - back.fromMeasure;
                sections.erase(sections.begin() + static_cast<std::ptrdiff_t>(turn->first));
            }
        }
        WalkOnce(sections, line, reach);
        JoinSections(sections, reach, closes, line.Length());
        system.sections.insert(system.sections.end(), sections.begin(), sections.end());
        return !sections.empty() &&
               covered >= line.Length() - reach * static_cast<double>(std::max<size_t>(lineEnds.size(), 2));
    }

    /// Puts a route's sections in the order of their measures, so that its line is walked as often as its source
    /// walks it: of two over one stretch, the one that lies nearer the line is kept, or else the one about as long as
    /// it, as the other only lies near the line. Two arcs between the same nodes may both lie within the reach of it,
    /// as the sides of a sliver where two polygons overlap a little; each takes the measures that fit its own length.
    void WalkOnce(std::vector<cov::Section>& sections, const RouteLine& line, double reach) const {
        const auto byMeasure = [](const cov::Section& a, const cov::Section& b) {
            return std::tie(a.fromMeasure, a.toMeasure, a.arc) < std::tie(b.fromMeasure, b.toMeasure, b.arc);
        };
        std::ranges::sort(sections, byMeasure);
        const auto lengthOf = [&](const cov::Section& section) {
            return ArcLine(m_contents.arcs[static_cast<size_t>(section.arc - 1)].points).Length() *
                   std::abs(section.toPosition - section.fromPosition) / 100;
        };
        // Of one stretch, not the ways out and back along a spike shorter than the reach. The ends of two over one
        // stretch lie apart by as much as their lengths differ.
        const auto same = [&](const cov::Section& a, const cov::Section& b) {
            const double spanA = a.toMeasure - a.fromMeasure, spanB = b.toMeasure - b.fromMeasure;
            const double apart = reach + std::abs(spanA - spanB);
            const double shared = std::min(a.toMeasure, b.toMeasure) - std::max(a.fromMeasure, b.fromMeasure);
            return std::abs(a.fromMeasure - b.fromMeasure) <= apart && std::abs(a.toMeasure - b.toMeasure) <= apart &&
                   shared > std::max(spanA, spanB) / 2;
        };
        // How far the piece of its arc lies from the line, on the average of places spread along it.
        const auto missOf = [&](const cov::Section& section) {
            const ArcLine along(m_contents.arcs[static_cast<size_t>(section.arc - 1)].points);
            const double from = along.Length() * std::min(section.fromPosition, section.toPosition) / 100;
            const double to = along.Length() * std::max(section.fromPosition, section.toPosition) / 100;
            constexpr int c_places = 16;
            double sum = 0;
            for (int k = 0; k <= c_places; ++k) {
                const WKSPoint place = along.At(from + (to - from) * k / c_places);
                const std::optional<double> measure = line.MeasureAt(place, 4 * reach);
                sum += measure ? Distance(place, line.PlaceAt(*measure, true)) : 4 * reach;
            }
            return sum / (c_places + 1);
        };
        const auto fits = [&](const cov::Section& a, const cov::Section& b) {
            const double missA = missOf(a), missB = missOf(b);
            if (std::abs(missA - missB) > reach / 4)
                return missA < missB;
            return std::abs(lengthOf(a) - (a.toMeasure - a.fromMeasure)) <
                   std::abs(lengthOf(b) - (b.toMeasure - b.fromMeasure));
        };
        std::vector<cov::Section> kept;
        for (const cov::Section& section : sections) {
            const auto other =
                std::ranges::find_if(kept, [&](const cov::Section& other) { return same(section, other); });
            if (other == kept.end())
                kept.push_back(section);
            else if (fits(section, *other))
                *other = section;
        }
        std::ranges::sort(kept, byMeasure);
        sections = std::move(kept);
    }

    /// Leaves out a stretch of an arc shorter than twice the reach that a route's sections take between two others that
    /// meet without it: the line only passes near it, where a short stretch of the line collapsed at the node. Sections
    /// that meet then follow one another in their measures too.
    void JoinSections(std::vector<cov::Section>& sections, double reach, bool closes, double length) const {
        const auto endsOf = [&](const cov::Section& section) {
            const ArcLine along(m_contents.arcs[static_cast<size_t>(section.arc - 1)].points);
            return std::pair(along.At(section.fromPosition / 100 * along.Length()),
                             along.At(section.toPosition / 100 * along.Length()));
        };
        const double close = m_tolerance / 100;
        const auto meet = [&](WKSPoint a, WKSPoint b) { return Distance(a, b) <= close; };
        // Of a line that closes, the last section comes before the first.
        const bool round = closes && sections.size() > 2;
        for (size_t k = 0; k < sections.size() && sections.size() > 1;) {
            const cov::Arc& arc = m_contents.arcs[static_cast<size_t>(sections[k].arc - 1)];
            const double taken =
                LengthOf(arc.points) * std::abs(sections[k].toPosition - sections[k].fromPosition) / 100;
            const auto [from, to] = endsOf(sections[k]);
            const cov::Section* before = k > 0 ? &sections[k - 1] : round ? &sections.back() : nullptr;
            const cov::Section* after = k + 1 < sections.size() ? &sections[k + 1]
                                        : round                 ? &sections.front()
                                                                : nullptr;
            const std::optional<WKSPoint> reached = before ? std::optional(endsOf(*before).second) : std::nullopt;
            const std::optional<WKSPoint> next = after ? std::optional(endsOf(*after).first) : std::nullopt;
            // Between two that meet, or at the line's end, where it only touches the line at the next one's start.
            const bool detour = reached && next ? meet(*reached, *next) && (!meet(from, *reached) || !meet(to, *next))
                                : next          ? meet(from, *next) && !meet(to, *next)
                                                : meet(to, *reached) && !meet(from, *reached);
            if (taken <= 2 * reach && detour)
                sections.erase(sections.begin() + static_cast<std::ptrdiff_t>(k));
            else
                ++k;
        }
        // Where a stretch of the line shorter than the tolerance collapsed at a node, the arc before it ends where
        // the next one starts: its measures reach the next one's.
        for (size_t k = 1; k < sections.size(); ++k) {
            cov::Section& before = sections[k - 1];
            const double jump = sections[k].fromMeasure - before.toMeasure;
            if (jump > 0 && jump <= reach && Distance(endsOf(before).second, endsOf(sections[k]).first) <= close)
                before.toMeasure = sections[k].fromMeasure;
        }
        // So do the line's ends, where the stretch at an end collapsed at a node.
        const auto atNode = [](double position) { return position == 0 || position == 100; };
        if (!sections.empty() && sections.front().fromMeasure <= reach && atNode(sections.front().fromPosition))
            sections.front().fromMeasure = 0;
        if (!sections.empty() && length - sections.back().toMeasure <= reach && atNode(sections.back().toPosition))
            sections.back().toMeasure = length;
    }

    /// A node table of every node, with the attributes of the NODE input's point at each.
    void BuildNodes() {
        if (m_nodes < 0)
            return;
        int32_t count = 0;
        for (const cov::Arc& arc : m_contents.arcs)
            count = std::max({count, arc.fromNode, arc.toNode});
        m_contents.nodes.assign(static_cast<size_t>(count), {});
        std::vector<WKSEnvelope> at(static_cast<size_t>(count));
        for (size_t i = 0; i < m_contents.arcs.size(); ++i) {
            const cov::Arc& arc = m_contents.arcs[i];
            for (const auto& [node, point] :
                 {std::pair(arc.fromNode, arc.points.front()), std::pair(arc.toNode, arc.points.back())}) {
                if (m_contents.nodes[node - 1].arc == 0) {
                    m_contents.nodes[node - 1].arc = static_cast<int32_t>(i + 1);
                    at[node - 1] = EnvelopeOf(point);
                }
            }
        }
        const SpatialIndex index(at);
        const double reach = Reach();
        const FeatureSource& source = m_request.inputs[m_nodes].source;
        UserItems items(source, m_cover);
        std::vector<Row> rows;
        std::vector<int> rowOf(m_contents.nodes.size(), -1);
        for (Row& row : m_run.Read(source, m_request.reference)) {
            bool kept = false;
            for (const WKSPoint point : row.shape.XY()) {
                std::optional<uint32_t> nearest;
                double best = c_infinity;
                index.Search({point.x - reach, point.y - reach, point.x + reach, point.y + reach}, [&](uint32_t node) {
                    const double distance = Distance(point, WKSPoint{at[node].xMin, at[node].yMin});
                    if (distance <= reach && distance < best)
                        nearest = node, best = distance;
                });
                if (!nearest || rowOf[*nearest] >= 0) {
                    ++m_built.nodePointsLeftOut;
                    continue;
                }
                rowOf[*nearest] = static_cast<int>(rows.size());
                m_contents.nodes[*nearest].userId = static_cast<int32_t>(row.oid);
                kept = true;
            }
            if (kept) {
                row.shape = Geometry();
                rows.push_back(std::move(row));
            }
        }
        for (const int row : rowOf)
            items.Add(row >= 0 ? &rows[row] : nullptr);
        m_contents.nodeAttributes = items.Take();
    }

    /// An annotation subclass for each ANNO input.
    void BuildTexts() {
        static const StringArray c_textItems = {"$ID",      "$LEVEL",   "$SYMBOL",  "$SIZE", "$TEXT",
                                                "$OFFSETX", "$OFFSETY", "$JUSTIFY", "$FIT",  "$ALIGN"};
        constexpr int c_longestTextItem = 255;
        for (const int input : m_texts) {
            const CoverageInput& texts = m_request.inputs[input];
            cov::TextSubclass& subclass = m_contents.texts.emplace_back(cov::TextSubclass{.name = texts.name});
            UserItems items(texts.source, ToUpper(texts.name), c_longestTextItem, c_textItems);
            for (const Row& row : m_run.Read(texts.source, m_request.reference)) {
                m_run.Tick();
                std::optional<cov::Text> text = texts.text(row);
                if (!text || text->line.empty()) {
                    ++m_built.textsLeftOut[static_cast<size_t>(input)];
                    continue;
                }
                text->userId = static_cast<int32_t>(row.oid);
                for (const WKSPoint& point : text->line)
                    Widen(m_contents.bounds, EnvelopeOf(point));
                subclass.texts.push_back(std::move(*text));
                items.Add(&row);
            }
            subclass.attributes = items.Take();
        }
    }

    void BuildPoints() {
        const FeatureSource& source = m_request.inputs[m_points].source;
        UserItems items(source, m_cover);
        for (const Row& row : m_run.Read(source, m_request.reference)) {
            for (const WKSPoint point : row.shape.XY()) {
                m_contents.labels.push_back({.userId = static_cast<int32_t>(row.oid), .at = point});
                items.Add(&row);
                Widen(m_contents.bounds, {point.x, point.y, point.x, point.y});
            }
        }
        m_contents.polygonAttributes = items.Take();
    }

    void BuildTics() {
        if (m_tics >= 0) {
            for (const Row& row : m_run.Read(m_request.inputs[m_tics].source, m_request.reference)) {
                for (const WKSPoint point : row.shape.XY())
                    m_contents.tics.push_back({static_cast<int32_t>(row.oid), point});
            }
            return;
        }
        const WKSEnvelope& box = m_contents.bounds;
        if (box.xMin > box.xMax)
            return;
        const WKSPoint corners[] = {
            {box.xMin, box.yMin}, {box.xMin, box.yMax}, {box.xMax, box.yMax}, {box.xMax, box.yMin}};
        for (int i = 0; i < 4; ++i)
            m_contents.tics.push_back({i + 1, corners[i]});
    }

    Execution& m_run;
    const CoverageRequest& m_request;
    String m_cover;
    int m_polygons = -1, m_lines = -1, m_points = -1, m_tics = -1, m_nodes = -1;
    std::vector<int> m_regions, m_routes, m_texts;
    CoverageBuilt m_built;
    double m_tolerance = 0;
    cov::Contents m_contents;
};

}  // namespace

CoverageBuilt BuildCoverage(Execution& run, const CoverageRequest& request) {
    return Builder(run, request).Build();
}

}  // namespace kessaline
