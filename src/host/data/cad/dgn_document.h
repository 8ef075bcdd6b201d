#pragma once

// A DGN V7 design file as a drawing that imports walk: its elements as entities of their kinds, its levels as
// layers. It is read whole through GDAL's element library; Export to CAD writes design files as `DgnDesign`s.
//
// Guarantees (each has a test of its name):
// - ElementsAsEntities: each element is wrapped in the class of its kind and named by it; lines, line strings,
//   curves and arcs are lines; shapes, complex shapes, ellipses and closed curves are areas whose outline is a line
//   too; a complex chain is one line of its components; a text is a point with its values; a zero-length line is a
//   point.
// - LevelsAsLayers: each level that an element uses is a layer, named by its number.
// - CellsAsBlocks: a cell is a point at its origin named by the cell, with its scales and rotation; its components
//   are its block's entities.
// - LinksAsLinkages: each link of an element to a database row is a linkage record, the fill colour none.
// - QuaternionsOrientElements: a 3D arc or ellipse is turned by its quaternion, normalised; one of four zeros
//   turns nothing and collapses nothing.
// - SplineSamplesBounded: a B-spline curve of length L is sampled at 5 L points from a length of 1 up and at 5 below
//   it, whatever its length, zero included.

#include "host/data/cad/cad_document.h"
#include "host/data/cad/dgn_design.h"

namespace kessaline::cad {

class CadDocDGN final : public CadDoc {
public:
    CadDocDGN() { m_docType = "DGN"; }

    std::unique_ptr<CadDoc> Clone() const override { return std::make_unique<CadDocDGN>(*this); }
    /// Refuses a V8 file or one that is no design file.
    bool Open(const std::filesystem::path& path, bool readOnly) override;
    void Close() override;
    bool SaveAs(const std::filesystem::path&) override { return false; }
    String GetVersion() const override { return "V7"; }
    void SetVersion(StringView) override {}
    bool ConvertFile(const std::filesystem::path&, const std::filesystem::path&) override { return false; }
    bool CreateNew(const std::filesystem::path&) override { return false; }
    bool CreateEntity(int, std::unique_ptr<CadEntity>& entity) override;
    bool NewLayer(std::unique_ptr<CadLyr>& layer) override;
    bool FirstEntity(std::unique_ptr<CadEntity>& entity) override;
    bool NextEntity(std::unique_ptr<CadEntity>& entity) override;
    bool FirstLayer(std::unique_ptr<CadLyr>& layer) override;
    bool NextLayer(std::unique_ptr<CadLyr>& layer) override;
    bool GetExtent(WKSEnvelopeZ& extent) override;
    bool GetExtentShape(Geometry& shape) override;
    bool SetColorFromIndex(uint32_t& rgb, int index) const override;
    bool AddLayer(const CadLyr&) override { return false; }
    bool IsDgn() const override { return true; }
    int EntityTypeFromName(StringView name) const override { return DgnEntityTypeFromName(name); }
    int EntityTypeFromShape(const Geometry& shape) const override { return DgnEntityTypeForGeometry(shape); }

private:
    std::shared_ptr<const DgnDesign> m_design;
    std::vector<int> m_levels;
    size_t m_next = 0, m_nextLevel = 0;
};

/// The quaternion that a design stores, as the rotation it stands for: its matrix, row by row. None for four zeros;
/// others are normalised first.
std::optional<std::array<double, 9>> DgnRotationOfQuaternion(const std::array<double, 4>& quaternion);
/// How many points a B-spline curve of a length is sampled at.
int DgnSplineSampleCount(double length);

/// An element of a design file, with the components of a complex one; each kind of element is a class of its own
/// that answers the forms it has.
class CadEntityDGN : public CadEntity {
public:
    CadEntityDGN(std::shared_ptr<const DgnDesign> design, size_t index);

    bool ReadEntity() override;
    bool GetFirstLinkage(LinkageRecord& record) override;
    bool GetNextLinkage(LinkageRecord& record) override;

    /// The index of the next element that is no component of this one.
    size_t End() const;
    std::vector<Component> GetComponents() const override;

protected:
    const DgnElement& Element() const { return m_design->elements[m_index]; }
    bool ThreeD() const { return m_design->threeD; }
    /// The points of the element as drawn, components included, moved by the origin.
    std::vector<Vertex> Outline(const Point3* origin) const;
    bool LineOf(std::span<const Vertex> points, Geometry& target) const;
    bool AreaOf(std::span<const Vertex> points, Geometry& target) const;
    bool PointAt(const Point3& at, Geometry& target, const Point3* origin) const;

    std::shared_ptr<const DgnDesign> m_design;
    size_t m_index;
    size_t m_nextLinkage = 0;
};

/// Wraps the element at `index` in the class of its kind.
std::unique_ptr<CadEntityDGN> WrapDgnElement(std::shared_ptr<const DgnDesign> design, size_t index);

class DGN_Line final : public CadEntityDGN {
public:
    using CadEntityDGN::CadEntityDGN;
    bool GetLineGeometry(Geometry& target, const Point3* origin) override;
    /// A line of no length, as points are written.
    bool GetPointGeometry(Geometry& target, const Point3* origin) override;
};

class DGN_LineString final : public CadEntityDGN {
public:
    using CadEntityDGN::CadEntityDGN;
    bool GetLineGeometry(Geometry& target, const Point3* origin) override;
    /// When it closes.
    bool GetAreaGeometry(Geometry& target, const Point3* origin) override;
};

class DGN_Polygon final : public CadEntityDGN {
public:
    using CadEntityDGN::CadEntityDGN;
    bool GetLineGeometry(Geometry& target, const Point3* origin) override;
    bool GetAreaGeometry(Geometry& target, const Point3* origin) override;
};

class DGN_Curve final : public CadEntityDGN {
public:
    using CadEntityDGN::CadEntityDGN;
    bool GetLineGeometry(Geometry& target, const Point3* origin) override;
    bool GetAreaGeometry(Geometry& target, const Point3* origin) override;
};

/// A complex chain (a line) or complex shape (an area) of the components after it.
class DGN_Complex final : public CadEntityDGN {
public:
    using CadEntityDGN::CadEntityDGN;
    bool GetLineGeometry(Geometry& target, const Point3* origin) override;
    bool GetAreaGeometry(Geometry& target, const Point3* origin) override;
};

class DGN_Ellipse final : public CadEntityDGN {
public:
    using CadEntityDGN::CadEntityDGN;
    bool ReadEntity() override;
    bool GetLineGeometry(Geometry& target, const Point3* origin) override;
    bool GetAreaGeometry(Geometry& target, const Point3* origin) override;
};

class DGN_Arc final : public CadEntityDGN {
public:
    using CadEntityDGN::CadEntityDGN;
    bool GetLineGeometry(Geometry& target, const Point3* origin) override;
};

class DGN_Text final : public CadEntityDGN {
public:
    using CadEntityDGN::CadEntityDGN;
    bool GetTextValues(CadFeatureValues& values) const override;
    bool GetPointGeometry(Geometry& target, const Point3* origin) override;
};

/// Texts held together: its first text gives its place and its values.
class DGN_TextNode final : public CadEntityDGN {
public:
    using CadEntityDGN::CadEntityDGN;
    bool GetTextValues(CadFeatureValues& values) const override;
    bool GetPointGeometry(Geometry& target, const Point3* origin) override;

private:
    std::optional<size_t> FirstText() const;
};

/// A cell: a point where it is placed, named by it; its components are its block's entities.
class DGN_CellHeader final : public CadEntityDGN {
public:
    using CadEntityDGN::CadEntityDGN;
    bool ReadEntity() override;
    /// Of a cell that is no polygon with holes.
    bool GetPointGeometry(Geometry& target, const Point3* origin) override;
    /// Of a cell of closed shapes, some of them holes in the others: the polygon of their rings.
    bool GetAreaGeometry(Geometry& target, const Point3* origin) override;
};

class DGN_Spline final : public CadEntityDGN {
public:
    using CadEntityDGN::CadEntityDGN;
    /// Sampled along the curve through its poles.
    bool GetLineGeometry(Geometry& target, const Point3* origin) override;
    /// When it closes.
    bool GetAreaGeometry(Geometry& target, const Point3* origin) override;
};

/// Kinds whose drawing the element library does not give: each is an entity with its properties and links, without
/// a shape.
class DGN_SharedCellInstance final : public CadEntityDGN {
public:
    using CadEntityDGN::CadEntityDGN;
};
class DGN_Dimension final : public CadEntityDGN {
public:
    using CadEntityDGN::CadEntityDGN;
};
class DGN_MLine final : public CadEntityDGN {
public:
    using CadEntityDGN::CadEntityDGN;
};
class DGN_Tag final : public CadEntityDGN {
public:
    using CadEntityDGN::CadEntityDGN;
};

}  // namespace kessaline::cad
