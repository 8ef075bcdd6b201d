#pragma once

#include "host/data/files/paged_file.h"
#include "host/data/schema.h"

namespace kessaline {

/// A `.shp` file with its `.shx` index: shapes by record number, from 0.
class ShpFile {
public:
    /// Throws when either file is damaged or shorter than it says.
    static ShpFile Open(const std::filesystem::path& shp, const std::filesystem::path& shx);
    static ShpFile Create(const std::filesystem::path& shp, const std::filesystem::path& shx, GeometryDef definition);

    /// Without a spatial reference.
    const GeometryDef& Definition() const { return m_definition; }
    int64_t RecordCount() const;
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
    StringView RecordBytes(int64_t record, size_t atMost = StringView::npos);
    void ReadHeader();
    String Header(uint64_t fileSize) const;

    PagedFile m_shapes, m_index;
    GeometryDef m_definition;
    WKSEnvelope m_extent;
    ValueRange m_zRange{c_nan, c_nan}, m_mRange{c_nan, c_nan};
    String m_buffer;
};

}  // namespace kessaline
