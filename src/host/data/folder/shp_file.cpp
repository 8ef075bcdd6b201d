/*
 * Reads and writes the .shp and .shx pair of a shapefile. A read goes from the record number
 * through IndexEntry to the offset and size, then through RecordBytes to the decoder. When the
 * .shx is missing or does not fit, Open builds an index in memory, and a non-empty m_indexRepair
 * makes RecordCount and IndexEntry use it. For writing, Create reserves the headers, Append adds
 * to both files and gathers extent and ranges, and Finish has to come last to fill the headers in.
 */
#include "host/data/folder/shp_file.h"

#include "host/data/files/bytes.h"
#include "host/data/folder/shp_record.h"
#include "host/geometry/densify.h"

namespace kessaline {
namespace {

constexpr int32_t c_fileCode = 9994, c_version = 1000;
constexpr size_t c_headerSize = 100, c_indexEntrySize = 8, c_recordHeaderSize = 8;
constexpr size_t c_lengthAt = 24, c_typeAt = 32, c_extentAt = 36, c_mRangeAt = 84;
/// Lengths and offsets count words of two bytes, in 31 bits.
constexpr uint64_t c_wordSize = 2, c_largestFile = c_wordSize * std::numeric_limits<int32_t>::max();

StringView CheckedHeader(PagedFile& file) {
    const StringView header = file.Read(0, c_headerSize);
    if (LoadBig<int32_t>(header, 0) != c_fileCode)
        throw DamagedFileError(file.Path(), "it does not start as such a file does");
    return header;
}

// The header counts words, so a stated 50 means 100 bytes, the header alone. The multiplication is
// done in 64 bits and cannot overflow.
uint64_t StatedSize(PagedFile& file) {
    return LoadBig<uint32_t>(CheckedHeader(file), c_lengthAt) * c_wordSize;
}

// fmin and fmax pass over a NaN on one side, so a range that is still NaN takes the first value it
// meets, and a NaN among the values changes nothing.
void Widen(ValueRange& range, std::span<const double> values) {
    for (const double value : values)
        range = {std::fmin(range.min, value), std::fmax(range.max, value)};
}

}  // namespace

ShpFile ShpFile::Open(const std::filesystem::path& shp, const std::filesystem::path& shx) {
    ShpFile file;
    file.m_shapes = PagedFile(shp, File::Mode::Read);
    file.m_indexPath = shx;
    CheckedHeader(file.m_shapes);
    std::error_code failure;
    // If the test itself fails, the .shx is opened after all, so that a file that cannot be
    // reached does not pass for a missing one.
    if (!std::filesystem::exists(shx, failure) && !failure) {
        file.RebuildIndex("");
    } else {
        file.m_index = PagedFile(shx, File::Mode::Read);
        if (std::optional<String> fault = file.IndexFault())
            file.RebuildIndex(std::move(*fault));
    }
    // Some writers state too great a size, so only a missing last record proves the file short.
    if (StatedSize(file.m_shapes) > file.m_shapes.Size() && file.RecordCount() > 0)
        file.RecordBytes(file.RecordCount() - 1);
    // The header is read last because it looks for the first shape, which needs a settled index.
    file.ReadHeader();
    return file;
}

std::optional<String> ShpFile::IndexFault() {
    // The size is tested before RecordCount is called, because that subtracts the header size in
    // unsigned numbers and would wrap around for a shorter file.
    if (m_index.Size() < c_headerSize)
        return String(m_index.Size() == 0 ? "it is empty" : "it ends within its header");
    const StringView header = m_index.Read(0, c_headerSize);
    if (LoadBig<int32_t>(header, 0) != c_fileCode)
        return String("it does not start as such a file does");
    if (LoadBig<uint32_t>(header, c_lengthAt) * c_wordSize > m_index.Size())
        return String("it ends too early");
    if ((m_index.Size() - c_headerSize) % c_indexEntrySize != 0)
        return String("it ends within an entry");
    // The first and the last entry show whether the index belongs to these shapes; checking all would read them all.
    for (const int64_t record : {int64_t{0}, RecordCount() - 1}) {
        // Without records the loop would look up entries 0 and -1, neither of which exists.
        if (RecordCount() == 0)
            break;
        const auto [offset, size] = IndexEntry(record);
        // The first record follows the header directly, so its offset has to be 100.
        if (offset != c_headerSize && record == 0)
            return Format("its first entry does not point to the first shape of {}", m_shapes.Path().string());
        // The record states its own length too, and the index fits only if both agree.
        if (offset < c_headerSize || offset + c_recordHeaderSize + size > m_shapes.Size() ||
            LoadBig<uint32_t>(m_shapes.Read(offset, c_recordHeaderSize), 4) * c_wordSize != size)
            return Format("its entry of shape {} does not match {}", record, m_shapes.Path().string());
    }
    // The others are read from the index alone, which is small beside the shapes. An entry of no shape may point
    // nowhere.
    bool inOrder = true;
    // Entries that run in order without overlap cannot share a record, so one pass settles the
    // usual case, and the sorting in SharedRecord is left for the others.
    uint64_t previousEnd = 0;
    for (int64_t record = 0; record < RecordCount(); ++record) {
        const auto [offset, size] = IndexEntry(record);
        if ((offset < c_headerSize && size > 0) || offset + c_recordHeaderSize + size > m_shapes.Size())
            return Format("its entry of shape {} points past the end of {}", record, m_shapes.Path().string());
        if (offset >= c_headerSize) {
            inOrder &= offset >= previousEnd;
            previousEnd = offset + c_recordHeaderSize + size;
        }
    }
    if (!inOrder)
        return SharedRecord();
    return std::nullopt;
}

std::optional<String> ShpFile::SharedRecord() {
    // Each record names its own number, so two entries that share a record's bytes give one shape twice and lose
    // another. Editors may append a rewritten record, so the entries need not run in order.
    struct Span {
        uint64_t offset, end;
        int64_t record;
    };
    std::vector<Span> spans;
    for (int64_t record = 0; record < RecordCount(); ++record) {
        const auto [offset, size] = IndexEntry(record);
        if (offset >= c_headerSize)
            spans.push_back({offset, offset + c_recordHeaderSize + size, record});
    }
    // Once sorted by offset, an overlap anywhere shows between two neighbours, so comparing
    // adjacent spans is enough. The end is exclusive: 100 to 200 and 200 to 260 do not overlap.
    std::ranges::sort(spans, {}, &Span::offset);
    for (size_t at = 1; at < spans.size(); ++at) {
        if (spans[at].offset < spans[at - 1].end)
            return Format("its entries of shapes {} and {} point at the same record of {}",
                          std::min(spans[at - 1].record, spans[at].record),
                          std::max(spans[at - 1].record, spans[at].record), m_shapes.Path().string());
    }
    return std::nullopt;
}

// Reads 64 KiB at a time, so a long tail is not taken in at once; an empty range counts as zeros.
bool ShpFile::IsZeroFrom(uint64_t offset, uint64_t end) {
    constexpr uint64_t c_chunk = 1 << 16;
    for (uint64_t at = offset; at < end; at += c_chunk) {
        const StringView bytes = m_shapes.Read(at, std::min(c_chunk, end - at));
        if (bytes.find_first_not_of('\0') != StringView::npos)
            return false;
    }
    return true;
}

void ShpFile::RebuildIndex(String problem) {
    m_indexRepair = problem.empty() ? Format("The file {} is missing", m_indexPath.string())
                                    : Format("The file {} is damaged: {}", m_indexPath.string(), problem);
    m_indexRepair += Format(". The shapes of {} are read through an index rebuilt from them; an edit of the dataset "
                            "writes a new one.",
                            m_shapes.Path().string());
    m_rebuiltIndex.clear();
    // Bytes past the size that the header states are no records.
    const uint64_t stated = StatedSize(m_shapes);
    // A stated size smaller than the header says nothing about the records, so the walk then goes
    // by the real size of the file.
    const uint64_t end = stated >= c_headerSize ? std::min(stated, m_shapes.Size()) : m_shapes.Size();
    uint64_t offset = c_headerSize;
    for (int64_t record = 0; offset + c_recordHeaderSize <= end; ++record) {
        const uint64_t size = LoadBig<uint32_t>(m_shapes.Read(offset, c_recordHeaderSize), 4) * c_wordSize;
        // Some writers pad the file with zeros after its last record, which other readers pass over.
        if (size == 0 && IsZeroFrom(offset, end))
            break;
        // Even a null shape has its type of four bytes. A size of 0 gets this far when something
        // other than zeros follows, and is refused as well.
        if (size < sizeof(int32_t))
            throw DamagedFileError(m_shapes.Path(), Format("the record of shape {} holds no shape type", record));
        // The subtraction cannot wrap around, because the loop condition has made sure that the
        // record header fits before `end`.
        if (size > end - offset - c_recordHeaderSize)
            throw DamagedFileError(m_shapes.Path(), Format("shape {} ends too early", record));
        // Offset and size are stored in words, as in a .shx. A first record with 20 bytes of
        // content gives the entry 50 and 10, and the next one starts at byte 128, which is 64.
        AppendBig<uint32_t>(m_rebuiltIndex, offset / c_wordSize);
        AppendBig<uint32_t>(m_rebuiltIndex, size / c_wordSize);
        offset += c_recordHeaderSize + size;
    }
}

ShpFile ShpFile::Create(const std::filesystem::path& shp, const std::filesystem::path& shx, GeometryDef definition) {
    ShpFile file;
    file.m_definition = std::move(definition);
    // A multipatch has Z by its type, so the flag is set even if the definition left it out.
    file.m_definition.hasZ |= file.m_definition.type == GeometryType::Multipatch;
    file.m_shapes = PagedFile(shp, File::Mode::Create);
    file.m_index = PagedFile(shx, File::Mode::Create);
    file.m_indexPath = shx;
    // The headers depend on shapes still to come, so zeros keep their place and the first record
    // starts at byte 100.
    file.m_shapes.Append(String(c_headerSize, '\0'));
    file.m_index.Append(String(c_headerSize, '\0'));
    return file;
}

void ShpFile::ReadHeader() {
    // The header is copied, since records are read through the same PagedFile before its values
    // are used.
    const String header(CheckedHeader(m_shapes));
    const int32_t code = LoadLittle<int32_t>(header, c_typeAt);
    // A file that never got a shape may not have a type either.
    const std::optional<GeometryDef> type = code == 0 ? GeometryDef{GeometryType::Point} : ShpTypeOf(code);
    if (!type)
        throw DamagedFileError(m_shapes.Path(), Format("{} is no shape type", code));
    m_definition = *type;

    // Looks for the first shape that is not empty. A record that cannot be decoded ends the search
    // without an error; Read reports it when that shape is asked for.
    Geometry first;
    for (int64_t record = 0; record < RecordCount() && first.IsEmpty(); ++record) {
        if (!DecodeShpRecord(RecordBytes(record), first))
            break;
    }
    // Without such a shape the extent in the header means nothing; Header itself writes zeros
    // there for a file without an extent.
    if (!first.IsEmpty())
        m_extent = LoadLittle<WKSEnvelope>(header, c_extentAt);
    // The types with Z may or may not have M.
    if (m_definition.hasZ)
        m_definition.hasM = first.HasM() || LoadLittle<ValueRange>(header, c_mRangeAt) != ValueRange{};
}

int64_t ShpFile::RecordCount() const {
    if (!m_indexRepair.empty())
        return std::ssize(m_rebuiltIndex) / c_indexEntrySize;
    return (m_index.Size() - c_headerSize) / c_indexEntrySize;
}

std::pair<uint64_t, uint64_t> ShpFile::IndexEntry(int64_t record) {
    // The rebuilt index has no header, so entry 3 starts at byte 24 there and at byte 124 in a
    // .shx.
    const StringView entry = m_indexRepair.empty()
                                 ? m_index.Read(c_headerSize + record * c_indexEntrySize, c_indexEntrySize)
                                 : StringView(m_rebuiltIndex).substr(record * c_indexEntrySize, c_indexEntrySize);
    return {LoadBig<uint32_t>(entry, 0) * c_wordSize, LoadBig<uint32_t>(entry, 4) * c_wordSize};
}

StringView ShpFile::RecordBytes(int64_t record, size_t atMost) {
    const auto [offset, size] = IndexEntry(record);
    // An offset within the header is accepted for an entry of size 0, which has no bytes to read.
    if (offset < c_headerSize && size > 0)
        throw DamagedFileError(m_indexPath, Format("the entry of shape {} points nowhere", record));
    return m_shapes.Read(offset + c_recordHeaderSize, std::min(size, atMost));
}

void ShpFile::Read(int64_t record, Geometry& shape) {
    if (!DecodeShpRecord(RecordBytes(record), shape))
        throw DamagedFileError(m_shapes.Path(), Format("shape {} cannot be read", record));
    if (shape.Type() == GeometryType::Null)
        return;
    if (shape.Type() != m_definition.type)
        throw DamagedFileError(m_shapes.Path(), Format("shape {} is of another type than the file", record));
    // Shapes of one file may differ in whether they carry M, so they are brought to what the
    // definition says.
    if (shape.HasZ() != m_definition.hasZ || shape.HasM() != m_definition.hasM)
        shape.SetAwareness(m_definition.hasZ, m_definition.hasM);
}

WKSEnvelope ShpFile::ReadEnvelope(int64_t record) {
    // The type and the box take 36 bytes, which spares reading the vertices. A shorter record,
    // such as a plain point of 20 bytes, is read whole.
    return ShpRecordEnvelope(RecordBytes(record, sizeof(int32_t) + sizeof(WKSEnvelope)));
}

void ShpFile::Append(const Geometry& shape) {
    // Curves are replaced by line segments first, and the call that follows then settles Z and M,
    // so the encoder gets a shape that fits the definition.
    if (shape.HasCurves())
        return Append(Linearize(shape));
    if (!shape.IsEmpty() && (shape.HasZ() != m_definition.hasZ || shape.HasM() != m_definition.hasM)) {
        Geometry aware = shape;
        aware.SetAwareness(m_definition.hasZ, m_definition.hasM);
        return Append(aware);
    }

    const WKSEnvelope envelope = shape.Envelope();
    m_buffer.clear();
    EncodeShpRecord(shape, m_definition, envelope, m_buffer);
    // Taken before anything is appended, this is where the record will start. The size limit is
    // tested before the first write too, so a refused shape leaves both files as they were.
    const uint64_t offset = m_shapes.Size();
    if (offset + c_recordHeaderSize + m_buffer.size() > c_largestFile)
        throw Error("A .shp file cannot be larger than 4 GB. Write to a .gpkg instead.");

    const auto appendPair = [](PagedFile& file, uint32_t first, uint32_t second) {
        const uint32_t pair[] = {ReverseBytes(first), ReverseBytes(second)};
        file.Append({reinterpret_cast<const char*>(pair), sizeof pair});
    };
    // Record numbers count from 1. RecordCount goes by the size of the .shx, so this has to be
    // written before the index entry is appended.
    appendPair(m_shapes, RecordCount() + 1, m_buffer.size() / c_wordSize);
    m_shapes.Append(m_buffer);
    appendPair(m_index, offset / c_wordSize, m_buffer.size() / c_wordSize);
    m_extent.Include(envelope);
    Widen(m_zRange, shape.Z());
    Widen(m_mRange, shape.M());
}

String ShpFile::Header(uint64_t fileSize) const {
    String header;
    AppendBig<int32_t>(header, c_fileCode);
    // Fills the unused bytes after the file code with zeros, so that the length lands at byte 24.
    header.resize(c_lengthAt);
    AppendBig<uint32_t>(header, fileSize / c_wordSize);
    AppendLittle<int32_t>(header, c_version);
    AppendLittle<int32_t>(header, ShpTypeCode(m_definition));
    AppendLittle<WKSEnvelope>(header, m_extent.IsEmpty() ? WKSEnvelope{0, 0, 0, 0} : m_extent);
    AppendLittle<ValueRange>(header, std::isnan(m_zRange.min) ? ValueRange{} : m_zRange);
    // A range of "unknown", unlike one of zeros, shows that a file without shapes is meant to have M.
    const ValueRange noMeasures = m_definition.hasM ? ValueRange{c_shpNoMeasure, c_shpNoMeasure} : ValueRange{};
    // ReadHeader takes a range other than zeros as a sign that a file with Z has M too.
    AppendLittle<ValueRange>(header, std::isnan(m_mRange.min) ? noMeasures : m_mRange);
    return header;
}

void ShpFile::Finish() {
    for (PagedFile* file : {&m_shapes, &m_index}) {
        // Each header states the size of its own file. Without this step the reserved zeros would
        // remain, and CheckedHeader would refuse the file for lacking the file code.
        file->Write(0, Header(file->Size()));
        file->Flush();
    }
}

}  // namespace kessaline
