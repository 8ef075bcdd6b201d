#pragma once

// DXF, read as text or binary and written as text by our own code.
//
// Guarantees (each has a test of its name):
// - ReadsWhatItWrites: a drawing written in any of the versions that `WriteDxf` takes reads back with every
//   record, entity, property, dictionary, xrecord and XDATA item that it held, handles included.
// - PeersOpenIt: GDAL's DXF reader opens every file written, with its layers, shapes, texts and block names.
// - NumbersWithoutLocale: numbers are written and read the same whatever the process's locale, and reals read back
//   to the bit.
// - TextsInTheirCodePage: before AC1021 texts are written in Windows-1252, with \U+XXXX for what it lacks; from
//   AC1021 in UTF-8. Reading turns both back into the same text.
// - MalformedIsRefused: a file cut in a group, a group code that is no number, a missing EOF, an unknown version,
//   a value that is no number where one belongs, a handle used twice and a block or dictionary that contains itself
//   fail with their own numbered message; nothing else ends a read but a drawing.
// - BinaryFilesRead: a binary DXF, with group codes of one byte or of two, reads as the text file of its groups does.
// - FilesReadInPieces: a file is read a megabyte at a time and a record at a time, never held whole as text or as
//   groups, and reads as its text does, with the same lines in messages.
// - EntitiesStreamed: a `DxfEntityStream` hands on the entities of model space that `LoadDxf` gives, in their order
//   and with the same handles, and leaves the rest of the drawing, their extension dictionaries and what they hold
//   among its objects, as `LoadDxf` gives it; what `LoadDxf` refuses, it refuses by the time its last entity has
//   been handed on.
// - EntitiesStreamedInRunsOfRecords: the entities of a text file are read on all threads, a run of whole records
//   at a time, and reach the stream's reader in their order as reading them one by one gives them; what that
//   refuses is refused with the same message once the entities before it have been handed on.
// - ObjectsStreamedInRunsOfRecords: the objects of a text file that a stream reads are split into their groups on all
//   threads, a run of whole records at a time, and kept or left out in their order as reading them one by one does;
//   what that refuses is refused with the same message.
// - EntitiesWrittenAsTheyCome: a `DxfEntityWriter` given a drawing's entities one at a time writes the file that
//   `SaveDxf` writes of the whole drawing, as `LoadDxf` reads them; nothing stands at its path, or beside it, but
//   the whole file once it has finished.

#include <filesystem>
#include <functional>
#include <memory>

#include "host/data/cad/drawing.h"

namespace kessaline::cad {

/// "AC1014", "AC1015", "AC1018", "AC1021", "AC1024" and "AC1027".
bool IsWrittenDxfVersion(StringView version);
/// "AC1009" to "AC1032".
bool IsReadDxfVersion(StringView version);

/// Refuses a version that it does not write, and layer, linetype, style and block names that drawings forbid.
String WriteDxf(const Drawing& drawing, StringView version);
/// Whole or not at all.
void SaveDxf(const Drawing& drawing, StringView version, const std::filesystem::path& path);
/// Whether a DXF of `version` writes a character of `text` as a "\U+XXXX" escape: one that Windows-1252, the code
/// page of texts before AC1021, lacks.
bool DxfEscapes(StringView text, StringView version);

/// `name` is what messages call the drawing.
Drawing ReadDxf(StringView bytes, StringView name);
Drawing LoadDxf(const std::filesystem::path& path);
/// A DXF file read a record at a time: its drawing without the entities of model space, which it hands on one at a
/// time in their order, and, while it does, without their extension dictionaries, so that a drawing of any size is
/// walked in the memory of its tables, blocks and other objects, and of the handles that its checks compare. Asked for
/// once the walk has ended, the drawing has them too, read again from the file. A file whose tables or blocks
/// follow its entities is read whole first, so that no entity comes before the layers and blocks that it names. Throws
/// as `LoadDxf` does; what refuses a drawing as a whole (a handle used twice, a block or dictionary that contains
/// itself) is found once the last entity has been handed on.
class DxfEntityStream {
public:
    explicit DxfEntityStream(const std::filesystem::path& path);
    ~DxfEntityStream();
    DxfEntityStream(const DxfEntityStream&) = delete;
    DxfEntityStream& operator=(const DxfEntityStream&) = delete;

    /// Its header, tables and blocks; its objects, those of the entities of model space among them, and the entities
    /// of paper space too once `Next` has said false. A drawing taken before then does not gain the extension
    /// dictionaries of the entities until this is asked again.
    Drawing& GetDrawing();
    /// The next entity of model space, with handles where it has none; false at the end.
    bool Next(Entity& entity);
    /// How many entities `Next` gives from what has been read already, without reading on in the file: none of the
    /// sections after the entities is read, nor are checks of the whole drawing made, while they are taken.
    size_t Ready() const;
    /// Whether its header gives $EXTMIN and $EXTMAX, which the drawing then holds as they stand.
    bool StatesExtent() const;

private:
    struct Reader;
    std::unique_ptr<Reader> m_reader;
};

/// A DXF file written as its entities come: each entity of model space goes to the file, with the objects that hang
/// from it, when it is handed on, and the header, tables, blocks and the drawing's other objects are written around
/// them at the end, so that a drawing of any size is written in the memory of what is no entity. The file appears
/// whole at `Finish`, or not at all.
class DxfEntityWriter {
public:
    /// Refuses a version that it does not write.
    DxfEntityWriter(const std::filesystem::path& path, StringView version, Drawing& drawing);
    ~DxfEntityWriter();
    DxfEntityWriter(const DxfEntityWriter&) = delete;
    DxfEntityWriter& operator=(const DxfEntityWriter&) = delete;

    /// Writes an entity of model space that the drawing no longer holds; the objects that hang from it leave the
    /// drawing with it.
    void Write(const Entity& entity);
    /// Writes the rest of the drawing around what was written, and puts the file in its place.
    void Finish();
    const std::filesystem::path& Target() const { return m_path; }

private:
    struct Parts;
    std::filesystem::path m_path;
    String m_version;
    Drawing& m_drawing;
    std::unique_ptr<Parts> m_parts;
};

/// Goes through the groups of a DXF file in their order, a piece at a time, until `each` answers false. Throws as
/// `LoadDxf` does for a file that is no sequence of groups.
/// `fromObjects` starts at the OBJECTS section where a text file's bytes show where it begins, else at the beginning.
void ForEachDxfGroup(const std::filesystem::path& path, const std::function<bool(int code, StringView value)>& each,
                     bool fromObjects = false);

/// A clip boundary (XCLIP) of a block reference, which shows only what of its block lies within it: its corners in the
/// boundary's own system (two of a rectangle, or those of a polygon), and the 3 by 4 matrices, row by row, that take
/// the boundary's system into the world of the reference when it was clipped and that world into the block's system.
struct ClipBoundary {
    std::vector<Point3> corners;
    std::array<double, 12> fromBoundary{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0},
        toBlock{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
};
/// The clip boundaries that are on, by the handle of their block reference, read from the OBJECTS section alone.
std::map<Handle, ClipBoundary> ReadClipBoundaries(const std::filesystem::path& path);

/// Whether the file ends with the group 0 EOF, perhaps with blank lines or a little more after it, as its last bytes
/// show: a drawing cut short ends without one, wherever the cut lies, and is told so before anything of it is read.
bool EndsWithEof(const std::filesystem::path& path);

/// Whether a name holds none of <>/\":;?*|=`.
bool IsAllowedCadName(StringView name);

}  // namespace kessaline::cad
