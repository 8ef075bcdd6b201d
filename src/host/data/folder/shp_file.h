#pragma once

#include "host/data/files/paged_file.h"
#include "host/data/schema.h"

namespace kessaline {

/// A `.shp` file with its `.shx` index: shapes by record number, from 0.
class ShpFile {
public:
    /// Where the `.shx` is missing, damaged or disagrees with the `.shp`, the index is rebuilt in memory from the
    /// `.shp` (see `IndexRepair`). Throws when the `.shp` is damaged or shorter than it says.
    static ShpFile Open(const std::filesystem::path& shp, const std::filesystem::path& shx);
    static ShpFile Create(const std::filesystem::path& shp, const std::filesystem::path& shx, GeometryDef definition);

    /// Without a spatial reference.
    const GeometryDef& Definition() const { return m_definition; }
    int64_t RecordCount() const;
    /// Why the index was rebuilt from the `.shp` rather than read from the `.shx`; empty where it was read.
    const String& IndexRepair() const { return m_indexRepair; }
    /// Rebuilds the index from the `.shp`, for `reason`.
    void RebuildIndex(String reason);
    WKSEnvelope Extent() const { return m_extent; }

    /// The shape as it is stored.
    void Read(int64_t record, Geometry& shape);
    /// The box that the record states, which is quicker to read than the shape.
    WKSEnvelope ReadEnvelope(int64_t record);

    /// Curves are densified.
    void Append(const Geometry& shape);
    /// Completes the headers and writes everything out.
    void Finish();

private:
    /// Whether the bytes of the .shp from `offset` to `end` are all zero.
    bool IsZeroFrom(uint64_t offset, uint64_t end);
    /// Where a record starts in the `.shp`, and the size of its content, both in bytes.
    std::pair<uint64_t, uint64_t> IndexEntry(int64_t record);
    StringView RecordBytes(int64_t record, size_t atMost = StringView::npos);
    /// Why the `.shx` cannot serve as the index; nothing where it can.
    std::optional<String> IndexFault();
    std::optional<String> SharedRecord();
    void ReadHeader();
    String Header(uint64_t fileSize) const;

    PagedFile m_shapes, m_index;
    std::filesystem::path m_indexPath;
    /// The entries of a rebuilt index, as the `.shx` holds them.
    String m_rebuiltIndex;
    String m_indexRepair;
    GeometryDef m_definition;
    WKSEnvelope m_extent;
    ValueRange m_zRange{c_nan, c_nan}, m_mRange{c_nan, c_nan};
    String m_buffer;
};

}  // namespace kessaline
