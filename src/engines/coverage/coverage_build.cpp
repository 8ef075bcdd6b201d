#include "engines/coverage/coverage_build.h"

#include "host/data/coverage/coverage.h"
#include "host/geometry/centroid.h"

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

std::optional<cov::Item> ItemOf(const Field& field) {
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
            const int width = std::clamp(field.length > 0 ? field.length : 50, 1, c_longestCharacterItem);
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
    UserItems(const FeatureSource& source, const String& cover) {
        StringArray taken = StandardItems(cover);
        const Fields& fields = source.GetFields();
        for (int i = 0; i < fields.Count(); ++i) {
            const Field& field = fields[i];
            if (!field.IsAttribute())
                continue;
            if (std::optional<cov::Item> item = ItemOf(field)) {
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

/// Numbers the ends of arcs: arcs of one graph meet at the very same coordinates.
class Nodes {
public:
    int32_t At(WKSPoint point) {
        return m_numbers.try_emplace({point.x, point.y}, static_cast<int32_t>(m_numbers.size() + 1)).first->second;
    }

private:
    std::map<std::pair<double, double>, int32_t> m_numbers;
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
                default: break;
            }
        }
    }

    bool Build() {
        if (m_polygons >= 0 || !m_regions.empty())
            BuildPolygons();
        else if (m_lines >= 0)
            BuildLines();
        if (m_points >= 0 && m_contents.polygons.empty())
            BuildPoints();
        const bool holdsFeatures = !m_contents.arcs.empty() || !m_contents.labels.empty();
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
        return holdsFeatures;
    }

private:
    InputObject InputOf(int index, int rank = 1) const { return {m_request.inputs[index].source, rank}; }

    OverlayBase MakeBase(std::vector<InputObject> inputs) {
        OverlayBase base(m_run, std::move(inputs), m_request.reference);
        const std::optional<LinearDistance> asked =
            m_request.tolerance > 0 ? std::optional(LinearDistance{m_request.tolerance, {}}) : std::nullopt;
        m_tolerance = SettleTolerance(m_run, asked, m_request.reference);
        base.SetTolerance(m_tolerance);
        return base;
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
        if (m_lines >= 0)
            inputs.push_back(InputOf(m_lines));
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

        TE_Graph areas(base.Context());
        for (size_t k = 0; k < faces.size(); ++k)
            areas.Add(faces[k].shape, {0, static_cast<int64_t>(k)});
        Nodes nodes;
        double universePerimeter = 0;
        UserItems lineItems = m_lines >= 0 ? UserItems(m_request.inputs[m_lines].source, m_cover) : UserItems();
        TE_Graph_Get_Arcs_With_LeftRights(areas, [&](TE_Feature& border) {
            int32_t left = 1, right = 1;
            for (const Source& source : border.sources)
                (source.side == Side::Left ? left : right) = static_cast<int32_t>(source.id + 2);
            if (!AddArc(nodes, border.shape, 0, left, right))
                return;
            lineItems.Add(nullptr);
            const cov::Arc& arc = m_contents.arcs.back();
            if (left == 1 || right == 1)
                universePerimeter += LengthOf(arc.points);
            AddRegionBorders(regionsOf, static_cast<int32_t>(m_contents.arcs.size()), arc);
        });
        if (m_lines >= 0)
            AddLinesWithin(faces, base.Context(), nodes, lineItems);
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

    /// The lines that bound no polygon, such as those that end inside one, are arcs with that polygon on both sides:
    /// the pieces of the lines that have one polygon, or none, on both sides. Those on borders are arcs already.
    void AddLinesWithin(const std::vector<TE_Feature>& faces, const TE_Context& context, Nodes& nodes,
                        UserItems& items) {
        constexpr int c_lineClass = 0, c_faceClass = 1;
        TE_Graph pieces(context);
        std::map<ObjectId, Row> lines;
        for (Row& row : m_run.Read(m_request.inputs[m_lines].source, m_request.reference)) {
            if (row.shape.IsEmpty())
                continue;
            pieces.Add(row.shape, {c_lineClass, row.oid});
            row.shape = Geometry();
            lines.emplace(row.oid, std::move(row));
        }
        for (size_t k = 0; k < faces.size(); ++k)
            pieces.Add(faces[k].shape, {c_faceClass, static_cast<int64_t>(k)});
        TE_Lines_Overlay(pieces, {.operation = OverlayOperation::Identity, .multipart = false, .tellSides = true},
                         [&](TE_Feature& piece) {
                             int32_t left = 1, right = 1;
                             const Row* line = nullptr;
                             for (const Source& source : piece.sources) {
                                 if (source.classNumber == c_faceClass)
                                     (source.side == Side::Left ? left : right) = static_cast<int32_t>(source.id + 2);
                                 else if (!line)
                                     line = &lines.at(source.id);
                             }
                             if (left == right &&
                                 AddArc(nodes, piece.shape, line ? static_cast<int32_t>(line->oid) : 0, left, right))
                                 items.Add(line);
                         });
        m_contents.arcAttributes = items.Take();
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

    void BuildLines() {
        OverlayBase base = MakeBase({InputOf(m_lines)});
        UserItems items(m_request.inputs[m_lines].source, m_cover);
        base.KeepRows(0, items.FieldPositions());
        const TE_Graph graph = base.ReadInputs();
        Nodes nodes;
        TE_Graph_Integrate_And_Get_Arcs(graph, [&](TE_Feature& arc) {
            const Row* line = arc.sources.empty() ? nullptr : &base.RowOf(arc.sources.front()).row;
            if (AddArc(nodes, arc.shape, line ? static_cast<int32_t>(line->oid) : 0, 0, 0))
                items.Add(line);
        });
        m_contents.arcAttributes = items.Take();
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
    int m_polygons = -1, m_lines = -1, m_points = -1, m_tics = -1;
    std::vector<int> m_regions;
    double m_tolerance = 0;
    cov::Contents m_contents;
};

}  // namespace

bool BuildCoverage(Execution& run, const CoverageRequest& request) {
    return Builder(run, request).Build();
}

}  // namespace kessaline
