#pragma once

// A drawing as the CAD conversions open, fill, walk and save it, and the layers they exchange with it.
//
// Guarantees (each has a test of its name):
// - TargetDecidesFormat: a drawing is saved as the extension of its target says; a .dwg or .dwt target is refused
//   with a message that names the DXF of that release, and nothing is written.
// - ProjectionKeptOnce: the coordinate system goes into "KAVO_PRJ" of a drawing that has none; one that is there is
//   never replaced.
// - AttributesFromAC1021: entities written into drawings before AC1021 carry no attribute records.
// - AttributesFollowTheirReference: the walk gives a block reference, then its attributes, then the next entity.
// - LayerZeroUntouched: "0" is never added or changed; a layer that is there is updated, and only a new one counts.

#include <filesystem>
#include <map>
#include <memory>

#include "host/data/cad/cad_entity.h"
#include "host/geometry/coordinates.h"

namespace kessaline::cad {

class DxfEntityStream;
class DxfEntityWriter;

/// What a drawing says of one of its layers.
class CadLyr {
public:
    virtual ~CadLyr() = default;

    void SetColor(int16_t color) { m_color = color; }
    int16_t GetColor() const { return m_color; }
    void SetLineWeight(int16_t weight) { m_lineWeight = weight; }
    int16_t GetLineWeight() const { return m_lineWeight; }
    /// The first 254 characters, trimmed.
    void SetName(StringView name) { m_name = String(Trim(Left(name, 254))); }
    const String& GetName() const { return m_name; }
    /// The first 254 characters.
    void SetDescription(StringView text) { m_description = String(Left(text, 254)); }
    const String& GetDescription() const { return m_description; }
    void SetNumber(int number) { m_number = number; }
    int GetNumber() const { return m_number; }
    void SetLinetype(StringView name) { m_linetype = String(Trim(Left(name, 254))); }
    const String& GetLinetype() const { return m_linetype; }

    struct States {
        bool frozen = false, locked = false, on = true, frozenInNewViewports = false, plotted = false;
        bool operator==(const States&) const = default;
    };
    void SetStates(const States& states) { m_states = states; }
    States GetStates() const { return m_states; }
    void SetHandle(StringView handle) { m_handle = String(handle); }
    const String& GetHandle() const { return m_handle; }

protected:
    String m_handle, m_name, m_description;
    int m_number = 0;
    /// -1: none of its own.
    int16_t m_color = 0, m_lineWeight = 1;
    String m_linetype;
    States m_states;
};

class CadLyrDWG : public CadLyr {
public:
    explicit CadLyrDWG(const Layer* record);
    /// A new layer, like the drawing's layer "0" but without a colour of its own.
    explicit CadLyrDWG(const Drawing& drawing);

private:
    void FillFromLayerRecord(const Layer& record);
};

class CadDoc {
public:
    virtual ~CadDoc() = default;
    virtual std::unique_ptr<CadDoc> Clone() const = 0;

    void SetPath(const std::filesystem::path& path) { m_path = path; }
    String GetPath() const { return m_path.string(); }
    void SetProjection(StringView wkt) { m_projection = String(wkt); }
    void SetAuxText(StringView text) { m_auxText = String(text); }
    void SetDocType(StringView type) { m_docType = String(type); }
    const String& GetDocType() const { return m_docType; }
    bool Save() { return SaveAs(m_path); }
    bool IsOpen() const { return m_open; }
    bool IsLoaded() const { return m_open; }
    int GetEntityCount() const { return m_entityCount; }
    std::filesystem::path GetFilePath() const { return m_path; }
    /// The colour and width of layers that come without their own.
    void SetLayerSymbol(std::optional<uint32_t> rgb, double width) {
        m_layerColor = rgb;
        m_lineWidth = width;
    }

    virtual bool Open(const std::filesystem::path& path, bool readOnly) = 0;
    virtual void Close() = 0;
    virtual bool SaveAs(const std::filesystem::path& path) = 0;
    virtual String GetVersion() const = 0;
    virtual void SetVersion(StringView version) = 0;
    virtual bool ConvertFile(const std::filesystem::path& target, const std::filesystem::path& source) = 0;
    virtual bool CreateNew(const std::filesystem::path& path) = 0;
    bool Recreate() { return !m_path.empty() && CreateNew(m_path); }
    virtual bool CreateEntity(int type, std::unique_ptr<CadEntity>& entity) = 0;
    virtual bool NewLayer(std::unique_ptr<CadLyr>& layer) = 0;
    virtual bool FirstEntity(std::unique_ptr<CadEntity>& entity) = 0;
    virtual bool NextEntity(std::unique_ptr<CadEntity>& entity) = 0;
    virtual bool FirstLayer(std::unique_ptr<CadLyr>& layer) = 0;
    virtual bool NextLayer(std::unique_ptr<CadLyr>& layer) = 0;
    virtual bool GetExtent(WKSEnvelopeZ& extent) = 0;
    /// Whether the extent that it gave is what its entities show.
    virtual bool ExtentHeld() const { return true; }
    /// Whether the entities walked so far reach outside the extent that it gave.
    virtual bool ExtentExceeded() const { return false; }
    /// Of the entities walked so far: how many of each kind were left out, as no kind that it reads.
    virtual std::map<String, size_t> UnreadEntities() const { return {}; }
    /// Once the walk has ended: how many entities of each kind lie in paper space, which the walk does not go
    /// through: a sheet's title, frames and notes, in the units of the sheet.
    virtual std::map<String, size_t> PaperSpaceEntities() const { return {}; }
    /// The rectangle of the extent as four segments.
    virtual bool GetExtentShape(Geometry& shape) = 0;
    /// Red in the lowest byte; false for an index outside 0 to 255.
    virtual bool SetColorFromIndex(uint32_t& rgb, int index) const = 0;
    /// True only when a new layer was added.
    virtual bool AddLayer(const CadLyr& layer) = 0;
    virtual bool IsDgn() const = 0;
    virtual int EntityTypeFromName(StringView name) const = 0;
    virtual int EntityTypeFromShape(const Geometry& shape) const = 0;

protected:
    String m_docType, m_projection, m_auxText;
    std::filesystem::path m_path;
    bool m_open = false;
    std::optional<uint32_t> m_layerColor;
    double m_lineWidth = 0;
    int m_entityCount = 0;
};

/// The numbers by which versions compare: "AC1015" 23, "AC1021" 27, "AC1027" 31; 32766 for one unknown.
int DwgVersionNumber(StringView version);
/// The colour of a colour index, red in the lowest byte; 0 and 7 are black.
std::optional<uint32_t> ColorOfIndex(int index);

/// A DXF drawing, held whole in memory; or, opened to be read, with its entities read from the file one at a time as
/// the walk comes to them.
class CadDocDWG : public CadDoc {
public:
    CadDocDWG() { m_docType = "DWG"; }
    /// A new drawing of that type and version, written at once.
    CadDocDWG(const std::filesystem::path& path, StringView type, StringView version);

    std::unique_ptr<CadDoc> Clone() const override;
    bool Open(const std::filesystem::path& path, bool readOnly) override;
    /// Of a drawing opened to be written: `Drawing::MendLayerNames`, so that one that its program wrote with names
    /// that drawings do not allow can be written again.
    std::vector<std::pair<String, String>> MendLayerNames() {
        return m_drawing ? m_drawing->MendLayerNames() : std::vector<std::pair<String, String>>{};
    }
    /// Opens a drawing to be read only, its entities read as the walk comes to them, so that it takes the memory of
    /// its tables, blocks and objects alone. Its extent is what a walk of its own finds, once for each state of the
    /// file in a process. It is not saved.
    bool OpenToRead(const std::filesystem::path& path);
    /// As `OpenToRead`, but its extent is the one that its header states, where it states one, until its walk has
    /// reached the end: it is read once, not walked first to be measured. `ExtentHeld` says whether the walk found the
    /// extent that it stated; a drawing that cannot be read may be found so only on the walk.
    bool OpenToReadAsStated(const std::filesystem::path& path);
    /// Whether the extent that it gives is what a walk of its entities finds: a stated one only once the walk has
    /// reached the end and found it, to the bit, Z apart where both are flat at 0.
    bool ExtentHeld() const override;
    std::map<String, size_t> UnreadEntities() const override {
        return m_drawing ? m_drawing->unreadEntities : std::map<String, size_t>{};
    }
    std::map<String, size_t> PaperSpaceEntities() const override;
    bool ExtentExceeded() const override;
    void Close() override { m_drawing.reset(); }
    bool SaveAs(const std::filesystem::path& path) override;
    String GetVersion() const override { return m_version; }
    void SetVersion(StringView version) override { m_version = String(version); }
    bool ConvertFile(const std::filesystem::path& target, const std::filesystem::path& source) override;
    bool CreateNew(const std::filesystem::path& path) override;
    bool CreateEntity(int type, std::unique_ptr<CadEntity>& entity) override;
    bool NewLayer(std::unique_ptr<CadLyr>& layer) override;
    bool FirstEntity(std::unique_ptr<CadEntity>& entity) override;
    bool NextEntity(std::unique_ptr<CadEntity>& entity) override;
    bool FirstLayer(std::unique_ptr<CadLyr>& layer) override;
    bool NextLayer(std::unique_ptr<CadLyr>& layer) override;
    bool GetExtent(WKSEnvelopeZ& extent) override;
    bool GetExtentShape(Geometry& shape) override;
    bool SetColorFromIndex(uint32_t& rgb, int index) const override;
    bool AddLayer(const CadLyr& layer) override;
    bool IsDgn() const override { return false; }
    int EntityTypeFromName(StringView name) const override { return cad::EntityTypeFromName(name); }
    int EntityTypeFromShape(const Geometry& shape) const override;

    /// The drawing, shared with the document's clones; null when none is open.
    Drawing* GetDrawing() const { return m_drawing.get(); }
    /// Writes the entities into `target` as they come, each once the next is begun, so that the drawing holds none
    /// for long; the rest of the drawing is written around them when it is saved as `target`.
    void WriteAsItGoes(const std::filesystem::path& target);
    bool WritesAsItGoes() const { return m_writer != nullptr; }

    /// The entities of a drawing opened to be read that its walk has taken from the file ahead of where it is.
    struct Ahead;

private:
    std::shared_ptr<Drawing> m_drawing;
    String m_version = "AC1027";
    bool m_modelOpen = false;
    /// The walk: the next entity of model space, and the attributes of the reference before it.
    size_t m_nextEntity = 0, m_nextAttribute = 0, m_nextLayer = 0;
    const Entity* m_reference = nullptr;
    /// Of a drawing opened to be read: the file as it is read, and the entities taken from it ahead of the walk.
    std::shared_ptr<DxfEntityStream> m_stream;
    std::shared_ptr<Ahead> m_ahead;
    /// Takes the next entities that the file gives without reading on, at least one, with their wrappers; false at
    /// its end. What taking one of them threw, it throws once those before have been walked.
    bool ReadAhead();
    /// Takes the entities that the file gives without reading on, to be wrapped on other threads meanwhile.
    void WrapAhead();
    bool m_walked = false;
    /// Of a drawing read as its header states: that extent, and what its walk measures.
    std::optional<WKSEnvelopeZ> m_stated;
    struct Walked;
    std::shared_ptr<Walked> m_walkedMeasure;
    bool m_walkEnded = false;
    /// Of a drawing written as it goes: the file, and the extent and number of the entities it has taken.
    std::shared_ptr<DxfEntityWriter> m_writer;
    struct Written;
    std::shared_ptr<Written> m_written;
    /// Hands the entities of model space to the file.
    void PassEntities();
};

}  // namespace kessaline::cad
