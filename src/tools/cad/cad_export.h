#pragma once

// Export to CAD's writing of features into drawings.
//
// Guarantees (each has a test of its name):
// - DrawingsByDocPath: with paths in tables, the features go to the drawing that their "DocPath" names (relative to
//   the working folder), those without one to the output drawing; a group's first "DocType"/"DocVer" decide it.
// - NothingChangesOnFailure: every drawing and companion file is written beside its target and all are put in place
//   together at the end; a failed or cancelled run leaves every file as it was.
// - OnlyDrawingsAreReplaced: a DocPath that names an input, or a file that is no drawing of the output's type, is
//   refused before anything is written.
// - UnwrittenFeaturesReported: features without a shape or an entity that holds it, and entities that could not be
//   written, are counted in a warning.
// - APolygonWithAHoleIsFilledAroundIt: a polygon with a hole goes into a DXF as a hatch of its rings, and into a
//   design file as a cell of their shapes that marks the holes, which other readers of DXF and the import read back
//   as that polygon, appended too.
// - NamesWhyTheDiskTookNoMoreOfADrawing: a drawing that cannot be written is named by its target's path, not by the
//   one beside it that it is written at, with what the kernel said of the write that failed.

#include <filesystem>
#include <functional>
#include <map>

#include "host/data/cad/cad_document.h"
#include "host/data/cad/dgn_design.h"
#include "host/framework/execution.h"

namespace kessaline {

class FileStage;
class CadFields;

/// What an Export to CAD run writes into, and how.
struct CadExportContext {
    /// "DGN" or "DXF"; DWG is never written.
    String docType = "DXF";
    /// "AC1014" to "AC1027"; "V7" for DGN.
    String docVersion = "AC1027";
    std::filesystem::path outputPath, seedPath;
    /// The layer of features that name none: the input's name, "Enigma" before the first.
    String layerName = "Enigma";
    bool ignoreFileNames = true;
    bool append = false;
    /// The coordinate system of the drawings; unknown where the inputs have none.
    SpatialReference reference;
    /// The colour and line width of layers that come without them, red in the lowest byte: those of the input's own
    /// symbol.
    std::optional<uint32_t> layerColor;
    double lineWidth = 0;
};

/// A layer name as drawings take it: trimmed, cut to 254 characters, and each of <>/\":;?*,='.|&` and U+2018 made
/// "_". A name of blanks becomes empty.
String CleanCadLayerName(StringView name);

/// The drawings of one run, each written beside its target until `Publish`.
class CadExportDrawings {
public:
    explicit CadExportDrawings(CadExportContext& context);
    ~CadExportDrawings();

    /// Reads the rows of `input` once for the drawings that they go to, in the order of their paths, and what each
    /// needs before its first entity: its version and its layers.
    std::vector<std::filesystem::path> Survey(Execution& run, const FeatureSource& input);
    /// The coordinate system in which to read `input`, whose own (or the output's) is `reference`: where all its rows
    /// go to one drawing that has a system already, that one, so that the input is projected into it. A drawing has
    /// the system that it keeps, within it or in a projection file, else that of the first input written into it.
    /// Where "DocPath" sends the rows to several drawings, `reference`: `Write` projects them into each drawing's.
    SpatialReference DrawingSystem(const FeatureSource& input, const SpatialReference& reference);
    /// Refuses a target that is an input or no drawing of the output's type, or one that exists where it may not be
    /// replaced or added to.
    void CheckTarget(Execution& run, const std::filesystem::path& path, std::span<const FeatureSource> inputs);
    /// Reads the rows of the input surveyed `index`th again, each into its drawing, which is opened, made from the
    /// seed, or made new. No row is held longer than its writing takes. Every input is surveyed before the first is
    /// written, so that a new design's units suit them all.
    void Write(Execution& run, const FeatureSource& input, size_t index);
    /// Saves every drawing beside its target, then puts them all in place.
    void Publish(Execution& run);

    int64_t NotWritten() const { return m_notWritten; }
    /// Of the features written, those whose XDATA was left out.
    int64_t XDataNotWritten() const { return m_xdataNotWritten; }
    /// Of the features not written, the texts too long for a design file.
    int64_t DgnTextsTooLong() const { return m_dgnTextsTooLong; }
    /// Of the features that a design file cannot hold, as a ring of more vertices than its elements hold: how many,
    /// and the id of the first.
    int64_t DgnTooLong() const { return m_dgnTooLong; }
    int64_t FirstDgnTooLong() const { return m_firstDgnTooLong; }
    /// How many texts were written with "?" for characters that Windows-1252 lacks.
    int64_t DgnTextsRecoded() const { return m_dgnTextsRecoded; }
    /// Features whose layer or text a DXF before AC1021 holds only as escapes.
    int64_t DxfTextsEscaped() const { return m_dxfTextsEscaped; }
    /// Features with a lineweight, which a drawing before AC1015 does not hold.
    int64_t LineWeightsDropped() const { return m_lineWeightsDropped; }
    /// Features read from hatches, whose pattern no field holds, written as solid hatches.
    int64_t HatchesFilledSolid() const { return m_hatchesFilledSolid; }
    /// Texts of no characters, which a design file leaves out.
    int64_t DgnEmptyTexts() const { return m_dgnEmptyTexts; }
    /// Of the features not written, those outside the coordinates that the design they go to holds, and the first
    /// such design.
    int64_t BeyondDesign() const { return m_beyondDesign; }
    const String& FirstBeyondDesign() const { return m_firstBeyondDesign; }
    /// Of the features written as hatches, which lie in one plane, those whose heights differed.
    int64_t HatchesFlattened() const { return m_hatchesFlattened; }

private:
    struct Target;
    struct LayerValues;
    struct Plan;
    struct DxfInput;
    Target& Open(Execution& run, const std::filesystem::path& path);
    /// The system of the drawing at `path`, which takes `reference` where it has none yet (`DrawingSystem`).
    SpatialReference SystemOf(const std::filesystem::path& path, const SpatialReference& reference);
    /// That which the drawing at `path` has, else `m_context.reference`.
    const SpatialReference& KnownSystemOf(const std::filesystem::path& path) const;
    void WriteRows(Execution& run, const FeatureSource& input, size_t index);
    void SaveAndPublish(Execution& run);
    /// Runs `work`; a failure that names a drawing where it is written, beside its target, names it by its target.
    void NamingTargets(const std::function<void()>& work) const;
    /// What each row of `input` takes: its annotation symbols and the attributes that go with its entity.
    void Begin(const FeatureSource& input);
    /// Gives a new design its origin and units from what the inputs surveyed send it.
    void Place(Target& target) const;
    /// The drawing that a row goes to.
    std::filesystem::path PathOf(const CadFields& fields, const Row& row) const;
    /// Gives the drawing its layers and, from AC1021 on, the description of the input's class.
    std::unique_ptr<DxfInput> BeginDxf(Target& target, const FeatureSource& input, const Plan& plan);
    void WriteDxf(Execution& run, DxfInput& drawing, const CadFields& fields, const Row& row);
    /// The elements of a row, which `DgnElements` made.
    void WriteDgn(Target& target, const Row& row, const std::vector<cad::DgnElement>& elements);
    /// The elements of a row's shape or text; none for a row without a shape or text.
    std::vector<cad::DgnElement> DgnElements(const CadFields& fields, const Row& row) const;

    CadExportContext& m_context;
    std::map<std::filesystem::path, std::unique_ptr<Target>> m_targets;
    /// One for each folder that receives a drawing.
    std::map<std::filesystem::path, std::unique_ptr<FileStage>> m_stages;
    std::map<FileStage*, StringArray> m_obsolete;
    /// Of the drawings that have a coordinate system (`DrawingSystem`).
    std::map<std::filesystem::path, SpatialReference> m_systems;
    /// The version that the first feature of a drawing's group asks for.
    std::map<std::filesystem::path, String> m_versions;
    /// Of each input surveyed, by drawing.
    std::vector<std::map<std::filesystem::path, Plan>> m_plans;
    /// Of an input that is an annotation class: its symbols, and what a point of text size is on its map.
    struct Annotation;
    std::shared_ptr<const Annotation> m_annotation;
    /// The input's attributes that go with each entity, and their names.
    std::vector<cad::AttributeField> m_attributes;
    StringArray m_attributeNames;
    int64_t m_notWritten = 0;
    int64_t m_xdataNotWritten = 0;
    int64_t m_dgnTextsTooLong = 0, m_dgnTooLong = 0, m_firstDgnTooLong = 0, m_dgnTextsRecoded = 0,
            m_dxfTextsEscaped = 0, m_dgnEmptyTexts = 0, m_lineWeightsDropped = 0, m_hatchesFilledSolid = 0;
    int64_t m_beyondDesign = 0;
    String m_firstBeyondDesign;
    int64_t m_hatchesFlattened = 0;
};

}  // namespace kessaline
