#include "engines/coverage/coverage_build.h"

#include <bit>
#include <set>

#include "host/data/coverage/coverage.h"
#include "host/data/feature_dataset.h"
#include "host/geometry/centroid.h"
#include "host/geometry/densify.h"
#include "host/geometry/segment.h"
#include "host/geometry/spatial_index.h"
#include "host/geometry/system_differences.h"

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
            m_pathStarts.push_back(measure);
            for (size_t k = 1; k < points.size(); ++k) {
                m_segments.push_back({points[k - 1], points[k], measure});
                measure += Distance(points[k - 1], points[k]);
            }
        }
        m_length = measure;
        std::vector<WKSEnvelope> boxes;
        for (const Step& step : m_segments)
            boxes.push_back(EnvelopeOf(step.from, step.to));
        m_index = SpatialIndex(boxes);
    }

    double Length() const { return m_length; }
    /// The measures where its paths start.
    const std::vector<double>& PathStarts() const { return m_pathStarts; }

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

private:
    struct Step {
        WKSPoint from, to;
        double measure;
    };
    std::vector<Step> m_segments;
    std::vector<double> m_pathStarts;
    double m_length = 0;
    SpatialIndex m_index;
};

/// The vertices of the arcs, to find the segment of an arc between two of them.
class ArcVertices {
public:
    explicit ArcVertices(const std::vector<cov::Arc>& arcs) : m_arcs(arcs) {
        for (uint32_t arc = 0; arc < arcs.size(); ++arc) {
            for (uint32_t k = 0; k < arcs[arc].points.size(); ++k)
                m_vertices.push_back({arcs[arc].points[k], arc, k});
        }
        std::ranges::sort(m_vertices, {}, &Vertex::at);
    }

    /// A segment of an arc, from 0 for the one from its first point, and whether it runs from `from` to `to`.
    struct Segment {
        uint32_t arc = 0, segment = 0;
        bool forward = true;
    };

    /// The segment of an arc that joins two of its vertices, if any.
    std::optional<Segment> Between(WKSPoint from, WKSPoint to) const {
        const auto [first, last] = std::ranges::equal_range(m_vertices, from, {}, &Vertex::at);
        for (auto vertex = first; vertex != last; ++vertex) {
            const std::vector<WKSPoint>& points = m_arcs[vertex->arc].points;
            if (vertex->index + 1 < points.size() && points[vertex->index + 1] == to)
                return Segment{vertex->arc, vertex->index, true};
            if (vertex->index > 0 && points[vertex->index - 1] == to)
                return Segment{vertex->arc, vertex->index - 1, false};
        }
        return std::nullopt;
    }

private:
    struct Vertex {
        WKSPoint at;
        uint32_t arc, index;
    };
    const std::vector<cov::Arc>& m_arcs;
    std::vector<Vertex> m_vertices;
};

/// The distance along each of an arc's points from its start.
std::vector<double> AlongOf(const std::vector<WKSPoint>& points) {
    std::vector<double> along{0};
    for (size_t k = 1; k < points.size(); ++k)
        along.push_back(along.back() + Distance(points[k - 1], points[k]));
    return along;
}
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
        if (!m_request.reference.IsUnknown()) {
            m_contents.projection = m_request.reference.Wkt(SpatialReference::WktDialect::PrjFile);
            const String file = Format("The prj.adf file of {}", ShownPath(m_request.path));
            if (const String lost = SystemLeftOutOf(file, m_request.reference, m_contents.projection); !lost.empty())
                m_run.Warn(lost);
        }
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
        // A coverage's arcs run from vertex to vertex.
        base.StraightenCurves(m_tolerance);
        return base;
    }

    /// Says which tolerance the build takes where none was given, and in which unit.
    void TellTolerance() {
        // That of inputs without a coordinate system is warned of as it is settled.
        const SpatialReference& reference = m_request.reference;
        if (reference.IsUnknown())
            return;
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
                areas.Add(Linearize(row.shape, m_tolerance), {c + 1, row.oid}, 2);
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
        // A line of the ARC input that the graph lays nowhere collapsed within the tolerance, and gives no arc.
        const Class_Update_Feature keepRoutes = KeepLaidRoutes(lineInputs, 1);
        const auto laid = [&](const Source& line, Geometry& shape) {
            const int at = line.classNumber - 1;
            if (shape.IsEmpty() && at >= 0 && at < std::ssize(lineInputs) && lineInputs[at] == m_lines)
                m_built.arcsCollapsed[static_cast<size_t>(m_lines)].push_back(line.id);
            keepRoutes(line, shape);
        };
        const auto getArcs = [&](const Class_Add_Feature& add) {
            if (!m_routes.empty() || m_lines >= 0)
                TE_Graph_Get_Arcs_And_Laid_Lines(areas, true, add, laid);
            else if (!lineInputs.empty())
                TE_Graph_Get_Arcs_And_Lines_With_LeftRights(areas, add);
            else
                TE_Graph_Get_Arcs_With_LeftRights(areas, add);
        };
        getArcs([&](TE_Feature& border) {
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
        std::set<ObjectId> laid;
        const auto addArc = [&](TE_Feature& arc) {
            const auto ofArcs = std::ranges::find(arc.sources, arcClass, &Source::classNumber);
            const Row* line = ofArcs != arc.sources.end() ? &base.RowOf(*ofArcs).row : nullptr;
            const int32_t userId = line                  ? static_cast<int32_t>(line->oid)
                                   : arc.sources.empty() ? 0
                                                         : static_cast<int32_t>(arc.sources.front().id);
            if (!AddArc(nodes, arc.shape, userId, 0, 0))
                return;
            items.Add(line);
            for (const Source& source : arc.sources)
                if (source.classNumber == arcClass)
                    laid.insert(source.id);
        };
        if (m_routes.empty())
            TE_Graph_Integrate_And_Get_Arcs(graph, addArc);
        else
            TE_Graph_Get_Arcs_And_Laid_Lines(graph, false, addArc, KeepLaidRoutes(LineInputs(), 0));
        m_contents.arcAttributes = items.Take();
        if (arcClass >= 0)
            for (const ObjectId id : base.IdsOf(arcClass))
                if (!laid.contains(id))
                    m_built.arcsCollapsed[static_cast<size_t>(m_lines)].push_back(id);
    }

    /// A route system for each ROUTE input: its lines lie along arcs, which are its sections.
    void BuildRoutes() {
        if (m_routes.empty())
            return;
        const ArcVertices vertices(m_contents.arcs);
        const double reach = Reach();
        for (const int input : m_routes) {
            const CoverageInput& routes = m_request.inputs[input];
            cov::RouteSystem& system = m_contents.routes.emplace_back(cov::RouteSystem{.name = routes.name});
            UserItems items(routes.source, ToUpper(routes.name));
            for (const Row& row : m_run.Read(routes.source, m_request.reference)) {
                m_run.Tick();
                system.routes.push_back(static_cast<int32_t>(row.oid));
                items.Add(&row);
                if (row.shape.IsEmpty())
                    continue;
                // As the graph took it.
                const Geometry given = Linearize(row.shape, m_tolerance);
                const auto laid = m_laid.find({input, row.oid});
                const Geometry& shape = laid != m_laid.end() ? laid->second : given;
                const size_t first = system.sections.size();
                if (!AddSections(system, static_cast<int32_t>(system.routes.size()), given, shape, vertices, reach)) {
                    auto& left = system.sections.size() == first ? m_built.routesCollapsed : m_built.routesCut;
                    left[static_cast<size_t>(input)].push_back(row.oid);
                }
                // Measures are distances along the curves of the line, rather than along their chords.
                if (const double chords = given.Length(); row.shape.HasCurves() && chords > 0) {
                    const double scale = row.shape.Length() / chords;
                    for (size_t k = first; k < system.sections.size(); ++k) {
                        system.sections[k].fromMeasure *= scale;
                        system.sections[k].toMeasure *= scale;
                    }
                }
            }
            system.attributes = items.Take();
        }
        m_laid.clear();
    }

    /// What keeps the shapes that the graph gives the lines of the ROUTE inputs where it moves them, the graph's
    /// classes being the inputs of `inputs`, from `first` on.
    Class_Update_Feature KeepLaidRoutes(std::vector<int> inputs, int first) {
        return [this, inputs = std::move(inputs), first](const Source& line, Geometry& shape) {
            const int at = line.classNumber - first;
            if (at >= 0 && at < std::ssize(inputs) && std::ranges::find(m_routes, inputs[at]) != m_routes.end())
                m_laid[{inputs[at], line.id}] = std::move(shape);
        };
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

    /// The sections of a route, in the order of their measures: the stretches of arcs that its line, as the build laid
    /// it into the graph, walks node by node, as often and in the order that it walks them. Measures are distances
    /// along the line as it was given. Returns whether the sections cover the whole line.
    bool AddSections(cov::RouteSystem& system, int32_t route, const Geometry& given, const Geometry& laid,
                     const ArcVertices& vertices, double reach) const {
        if (laid.IsEmpty())
            return false;
        const RouteLine line(given);
        const std::vector<double> measures = MeasuresOf(line, laid, &laid != &given, reach);
        bool whole = laid.PathCount() >= line.PathStarts().size();
        const size_t before = system.sections.size();
        std::optional<ArcVertices::Segment> last;
        std::vector<double> along;
        size_t at = 0;
        for (size_t path = 0; path < laid.PathCount(); ++path) {
            const std::span<const WKSPoint> points = laid.PathXY(path);
            last.reset();
            for (size_t k = 0; k + 1 < points.size(); ++k) {
                const double from = measures[at + k], to = measures[at + k + 1];
                if (points[k] == points[k + 1])
                    continue;
                const std::optional<ArcVertices::Segment> segment = vertices.Between(points[k], points[k + 1]);
                if (!segment) {
                    whole = false;
                    last.reset();
                    continue;
                }
                const auto position = [&](uint32_t vertex) {
                    return along.back() > 0 ? along[vertex] / along.back() * 100 : 0;
                };
                const uint32_t exit = segment->forward ? segment->segment + 1 : segment->segment;
                // On along the arc from the last segment, the same way.
                const bool goesOn =
                    last && last->arc == segment->arc && last->forward == segment->forward &&
                    (segment->forward ? segment->segment == last->segment + 1 : segment->segment + 1 == last->segment);
                if (goesOn) {
                    system.sections.back().toMeasure = to;
                } else {
                    along = AlongOf(m_contents.arcs[segment->arc].points);
                    const uint32_t entry = segment->forward ? segment->segment : segment->segment + 1;
                    system.sections.push_back({.route = route,
                                               .arc = static_cast<int32_t>(segment->arc + 1),
                                               .fromMeasure = from,
                                               .toMeasure = to,
                                               .fromPosition = position(entry)});
                }
                system.sections.back().toPosition = position(exit);
                last = segment;
            }
            at += points.size();
        }
        // A line none of whose stretches lies along an arc, as one that the build drew together into a node, keeps
        // no shape.
        return whole && system.sections.size() > before;
    }

    /// The measure of each vertex of a line as the build laid it, in the order of its paths: the distance along the
    /// line as it was given of the place that the vertex came from. Of the places within the reach of the vertices,
    /// those are taken that follow one another on the line about as far apart as the vertices lie along the laid line,
    /// as the build shortens a line only where it pulls a bend straight or a short stretch into a node; where a line
    /// folds back on itself, a place may lie near several passes of it, and the nearest one is not always the one. A
    /// vertex without a place that fits, as where the build collapsed a short stretch, takes its share of the
    /// distance between those about it. A line that the build did not move is its own measure.
    std::vector<double> MeasuresOf(const RouteLine& line, const Geometry& laid, bool moved, double reach) const {
        const size_t count = laid.XY().size();
        std::vector<double> walked(count, 0);  // along the laid line, its paths one after the other
        // The measures that each vertex may take; those where a path starts or ends are known.
        std::vector<std::vector<double>> options(count);
        std::vector<bool> known(count, false);
        const bool pathsKept = laid.PathCount() == line.PathStarts().size();
        for (size_t path = 0, at = 0; path < laid.PathCount(); ++path) {
            const std::span<const WKSPoint> points = laid.PathXY(path);
            for (size_t k = 0; k < points.size(); ++k, ++at) {
                walked[at] = at == 0 ? 0 : walked[at - 1] + (k == 0 ? 0 : Distance(points[k - 1], points[k]));
                if (!moved)
                    continue;
                known[at] = true;
                if (at == 0) {
                    options[at] = {0};
                } else if (at + 1 == count) {
                    options[at] = {line.Length()};
                } else if (k == 0 && pathsKept) {
                    options[at] = {line.PathStarts()[path]};
                } else if (k + 1 == points.size() && pathsKept && path + 1 < line.PathStarts().size()) {
                    options[at] = {line.PathStarts()[path + 1]};
                } else {
                    known[at] = false;
                    options[at] = line.MeasuresAt(points[k], 2 * reach);
                }
            }
        }
        if (!moved)
            return walked;

        // The least misfit of the measures up to each option, from an option of one of the last few vertices that
        // have any that fits; those between are left out, at a cost each. A known measure fits in any case, at a
        // cost for going back.
        constexpr size_t c_lookBack = 4;
        const double leftOut = 2 * reach;
        struct Choice {
            double misfit = c_infinity;
            size_t vertex = 0, option = 0;
        };
        std::vector<std::vector<Choice>> choices(count);
        std::vector<size_t> withOptions;
        for (size_t k = 0; k < count; ++k) {
            if (options[k].empty())
                continue;
            choices[k].resize(options[k].size());
            for (size_t b = 0; b < options[k].size(); ++b) {
                Choice& best = choices[k][b];
                if (withOptions.empty()) {
                    best.misfit = 0;
                    continue;
                }
                for (size_t back = 0; back < std::min(c_lookBack, withOptions.size()); ++back) {
                    const size_t j = withOptions[withOptions.size() - 1 - back];
                    for (size_t a = 0; a < options[j].size(); ++a) {
                        const double step = options[k][b] - options[j][a];
                        if (step < 0 && !known[k])
                            continue;
                        const double misfit = choices[j][a].misfit + std::abs(step - (walked[k] - walked[j])) +
                                              leftOut * static_cast<double>(back) + (step < 0 ? -step : 0);
                        if (misfit < best.misfit)
                            best = {misfit, j, a};
                    }
                }
            }
            if (std::ranges::any_of(choices[k], [](const Choice& choice) { return choice.misfit < c_infinity; }))
                withOptions.push_back(k);
        }
        std::vector<std::optional<double>> found(count);
        for (std::optional<std::pair<size_t, size_t>> at = std::pair(count - 1, size_t{0}); at;) {
            const auto [k, b] = *at;
            found[k] = options[k][b];
            const Choice& choice = choices[k][b];
            at = k > 0 && choice.misfit < c_infinity ? std::optional(std::pair(choice.vertex, choice.option))
                                                     : std::nullopt;
        }
        found.front() = 0;

        // Between the vertices placed, by the distance along the laid line; never back, nor beyond the line's end.
        std::vector<double> measures(count, 0);
        size_t before = 0;
        for (size_t k = 0; k < count; ++k) {
            if (!found[k])
                continue;
            for (size_t between = before + 1; between < k; ++between) {
                const double span = walked[k] - walked[before];
                measures[between] = *found[before] + (*found[k] - *found[before]) *
                                                         (span > 0 ? (walked[between] - walked[before]) / span : 0);
            }
            measures[k] = *found[k];
            before = k;
        }
        for (size_t k = 1; k < count; ++k)
            measures[k] = std::clamp(measures[k], measures[k - 1], line.Length());
        return measures;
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
    /// Of each line of a ROUTE input, by its input and id, the shape that the build laid into its graph, where that
    /// moved it: it runs along the arcs from node to node. Empty where the line collapsed.
    std::map<std::pair<int, ObjectId>, Geometry> m_laid;
};

}  // namespace

CoverageBuilt BuildCoverage(Execution& run, const CoverageRequest& request) {
    return Builder(run, request).Build();
}

}  // namespace kessaline
