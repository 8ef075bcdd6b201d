#include "host/data/cad/dgn_document.h"

#include <cmath>
#include <numbers>
#include <set>

#include "host/data/gdal_formats.h"

namespace kessaline::cad {
namespace {

constexpr double c_radiansPerDegree = std::numbers::pi / 180;

bool IsArea(int type) {
    return type == c_dgnShape || type == c_dgnComplexShape || type == c_dgnEllipse;
}

bool IsLinear(int type) {
    return type == c_dgnLine || type == c_dgnLineString || type == c_dgnCurve || type == c_dgnArc ||
           type == c_dgnComplexChain || IsArea(type);
}

/// The points of an arc or ellipse, counter-clockwise from its start, 5 degrees apart at most.
void AppendArc(const DgnElement& element, bool threeD, std::vector<Vertex>& points) {
    const double sweep = element.sweepAngle == 0 ? 360 : element.sweepAngle;
    const int count = std::max(8, static_cast<int>(std::ceil(std::abs(sweep) / 5)));
    const double rotation = element.rotation * c_radiansPerDegree;
    for (int i = 0; i <= count; ++i) {
        const double angle = (element.startAngle + sweep * i / count) * c_radiansPerDegree;
        const double x = element.primaryAxis * std::cos(angle), y = element.secondaryAxis * std::sin(angle);
        points.push_back({.x = element.origin.x + x * std::cos(rotation) - y * std::sin(rotation),
                          .y = element.origin.y + x * std::sin(rotation) + y * std::cos(rotation),
                          .z = threeD ? element.origin.z : 0});
    }
}

void AppendElement(const DgnElement& element, bool threeD, std::vector<Vertex>& points) {
    if (element.type == c_dgnArc || element.type == c_dgnEllipse)
        return AppendArc(element, threeD, points);
    for (const Point3& vertex : element.vertices) {
        const Vertex point{.x = vertex.x, .y = vertex.y, .z = threeD ? vertex.z : 0};
        if (points.empty() || points.back().x != point.x || points.back().y != point.y)
            points.push_back(point);
    }
}

}  // namespace

bool CadDocDGN::Open(const std::filesystem::path& path, bool) {
    if (!std::filesystem::exists(path))
        return false;
    CheckDgnV7(path, "input");
    m_design = std::make_shared<const DgnDesign>(Gdal().ReadDgn(path));
    std::set<int> levels;
    for (const DgnElement& element : m_design->elements)
        levels.insert(element.level);
    m_levels.assign(levels.begin(), levels.end());
    m_path = path;
    m_open = true;
    m_next = m_nextLevel = 0;
    return true;
}

void CadDocDGN::Close() {
    m_design.reset();
    m_open = false;
}

bool CadDocDGN::CreateEntity(int, std::unique_ptr<CadEntity>& entity) {
    entity.reset();
    return false;
}

bool CadDocDGN::NewLayer(std::unique_ptr<CadLyr>& layer) {
    layer = std::make_unique<CadLyr>();
    return m_open;
}

bool CadDocDGN::FirstEntity(std::unique_ptr<CadEntity>& entity) {
    m_next = 0;
    m_entityCount = 0;
    return NextEntity(entity);
}

bool CadDocDGN::NextEntity(std::unique_ptr<CadEntity>& entity) {
    if (!m_design)
        return false;
    while (m_next < m_design->elements.size() && m_design->elements[m_next].complex)
        ++m_next;
    if (m_next >= m_design->elements.size())
        return false;
    auto element = std::make_unique<DGN_Element>(m_design, m_next);
    element->SetDocument(this);
    element->ReadEntity();
    m_next = element->End();
    ++m_entityCount;
    entity = std::move(element);
    return true;
}

bool CadDocDGN::FirstLayer(std::unique_ptr<CadLyr>& layer) {
    m_nextLevel = 0;
    return NextLayer(layer);
}

bool CadDocDGN::NextLayer(std::unique_ptr<CadLyr>& layer) {
    if (!m_design || m_nextLevel >= m_levels.size())
        return false;
    layer = std::make_unique<CadLyr>();
    const int level = m_levels[m_nextLevel++];
    layer->SetName(Format("{}", level));
    layer->SetNumber(level);
    layer->SetStates({.plotted = true});
    return true;
}

bool CadDocDGN::GetExtent(WKSEnvelopeZ& extent) {
    if (!m_design)
        return false;
    extent = WKSEnvelopeZ();
    bool any = false;
    const auto add = [&](const Point3& point) {
        extent.xMin = any ? std::min(extent.xMin, point.x) : point.x;
        extent.yMin = any ? std::min(extent.yMin, point.y) : point.y;
        extent.zMin = any ? std::min(extent.zMin, point.z) : point.z;
        extent.xMax = any ? std::max(extent.xMax, point.x) : point.x;
        extent.yMax = any ? std::max(extent.yMax, point.y) : point.y;
        extent.zMax = any ? std::max(extent.zMax, point.z) : point.z;
        any = true;
    };
    for (const DgnElement& element : m_design->elements) {
        for (const Point3& vertex : element.vertices)
            add(vertex);
        if (element.vertices.empty()) {
            const double reach = std::max(element.primaryAxis, element.secondaryAxis);
            add({element.origin.x - reach, element.origin.y - reach, element.origin.z});
            add({element.origin.x + reach, element.origin.y + reach, element.origin.z});
        }
    }
    return any;
}

bool CadDocDGN::GetExtentShape(Geometry& shape) {
    WKSEnvelopeZ extent;
    if (!GetExtent(extent))
        return false;
    shape = Geometry::Rectangle({extent.xMin, extent.yMin, extent.xMax, extent.yMax});
    return true;
}

bool CadDocDGN::SetColorFromIndex(uint32_t& rgb, int index) const {
    const std::optional<uint32_t> color = ColorOfIndex(index);
    if (color)
        rgb = *color;
    return color.has_value();
}

DGN_Element::DGN_Element(std::shared_ptr<const DgnDesign> design, size_t index)
    : m_design(std::move(design)), m_index(index) {}

bool DGN_Element::ReadEntity() {
    const DgnElement& element = Element();
    m_type = 255 + element.type;
    m_levelNumber = element.level;
    m_layerName = Format("{}", element.level);
    m_color = static_cast<int16_t>(element.color);
    m_lineWeight = static_cast<int16_t>(element.weight);
    m_linetype = Format("{}", element.style);
    m_graphicGroup = static_cast<int16_t>(element.graphicGroup);
    m_angle = element.rotation * c_radiansPerDegree;
    return true;
}

size_t DGN_Element::End() const {
    size_t end = m_index + 1;
    while (end < m_design->elements.size() && m_design->elements[end].complex)
        ++end;
    return end;
}

std::vector<Vertex> DGN_Element::Outline(const Point3* origin) const {
    std::vector<Vertex> points;
    const bool complex = Element().type == c_dgnComplexChain || Element().type == c_dgnComplexShape;
    if (complex)
        for (size_t at = m_index + 1; at < End(); ++at)
            AppendElement(m_design->elements[at], m_design->threeD, points);
    else
        AppendElement(Element(), m_design->threeD, points);
    if (origin)
        for (Vertex& point : points) {
            point.x += origin->x;
            point.y += origin->y;
            point.z += origin->z;
        }
    return points;
}

bool DGN_Element::GetLineGeometry(Geometry& target, const Point3* origin) {
    if (!IsLinear(Element().type))
        return false;
    const std::vector<Vertex> points = Outline(origin);
    if (points.size() < 2)
        return false;
    target = Geometry(GeometryType::Polyline, true);
    target.BeginPath();
    for (const Vertex& point : points)
        target.AddVertex(point);
    return true;
}

bool DGN_Element::GetAreaGeometry(Geometry& target, const Point3* origin) {
    if (!IsArea(Element().type))
        return false;
    std::vector<Vertex> points = Outline(origin);
    if (points.size() < 3)
        return false;
    target = Geometry(GeometryType::Polygon, true);
    target.BeginPath();
    for (const Vertex& point : points)
        target.AddVertex(point);
    target.CloseRing();
    return true;
}

bool DGN_Element::GetPointGeometry(Geometry& target, const Point3* origin) {
    if (Element().type != c_dgnText)
        return false;
    const Point3 at = Element().origin;
    const Point3 shift = origin ? *origin : Point3{};
    target = Geometry(GeometryType::Point, true);
    target.AddVertex({.x = at.x + shift.x, .y = at.y + shift.y, .z = (m_design->threeD ? at.z : 0) + shift.z});
    return true;
}

bool DGN_Element::GetTextValues(CadFeatureValues& values) const {
    const DgnElement& element = Element();
    if (element.type != c_dgnText)
        return false;
    values[CadFeatureValues::TxtValue] = String(Left(element.text, 254));
    values[CadFeatureValues::TxtMemo] = String();
    values[CadFeatureValues::TxtHt] = element.heightMultiplier;
    values[CadFeatureValues::TxtWidth] = element.lengthMultiplier;
    values[CadFeatureValues::TxtRotate] = element.rotation;
    values[CadFeatureValues::TxtFont] = Format("{}", element.font);
    values[CadFeatureValues::TxtJust] = Format("{}", element.justification);
    return true;
}

}  // namespace kessaline::cad
