#pragma once

// A DGN V7 design file as a drawing that imports walk: its elements as entities, its levels as layers. It is read
// whole through GDAL's element library; Export to CAD writes design files as `DgnDesign`s, not through it.
//
// Guarantees (each has a test of its name):
// - ElementsAsEntities: lines, line strings, curves and arcs are lines; shapes, complex shapes and ellipses are areas
//   whose outline is a line too; a complex chain is one line of its components; a text is a point with its values.
// - LevelsAsLayers: each level that an element uses is a layer, named by its number.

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

/// An element of a design file, with the components of a complex one.
class DGN_Element final : public CadEntity {
public:
    DGN_Element(std::shared_ptr<const DgnDesign> design, size_t index);

    bool ReadEntity() override;
    bool GetTextValues(CadFeatureValues& values) const override;
    bool GetLineGeometry(Geometry& target, const Point3* origin) override;
    bool GetPointGeometry(Geometry& target, const Point3* origin) override;
    bool GetAreaGeometry(Geometry& target, const Point3* origin) override;

    /// The index of the next element that is no component of this one.
    size_t End() const;

private:
    const DgnElement& Element() const { return m_design->elements[m_index]; }
    /// The points of its outline, components included, in the order drawn.
    std::vector<Vertex> Outline(const Point3* origin) const;

    std::shared_ptr<const DgnDesign> m_design;
    size_t m_index;
};

}  // namespace kessaline::cad
