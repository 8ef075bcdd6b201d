/*
 * Reads and writes uncompressed LAS point files, converting between the whole-number steps stored
 * in each record and real coordinates. The reader checks the header and finds the coordinate
 * system on construction, then hands out points in file order, batch by batch. The writer takes
 * points first and writes the header last, because the counts and bounds are known only once the
 * points are through; until `Commit` the result lives under a ".partial" name. Both sides share
 * the table of record lengths and the layout of optional parts, so a change to either affects
 * reading and writing alike.
 */
#include "host/data/las/las_file.h"

#include <cmath>
#include <map>

#include "host/data/files/bytes.h"
#include "host/data/gdal_formats.h"
#include "host/data/read_notices.h"
#include "host/geometry/spatial_reference.h"
#include "platform/error.h"

namespace kessaline {
namespace {

// Both record headers hold 2 reserved bytes, a user name of 16, an id of 2, a length and a
// description of 32. The length takes 2 bytes in the first kind and 8 in the extended kind, hence
// 54 and 60.
constexpr size_t c_vlrHeaderSize = 54, c_evlrHeaderSize = 60;
constexpr uint16_t c_wktRecord = 2112, c_geoKeysRecord = 34735, c_keyNumbersRecord = 34736, c_keyTextsRecord = 34737;
constexpr StringView c_projectionUser = "LASF_Projection";

size_t HeaderSize(uint8_t minor) {
    return minor >= 4 ? 375 : minor == 3 ? 235 : 227;
}

/// A fixed-width text of the header, without the zeros that pad it.
String FixedText(StringView bytes, size_t offset, size_t width) {
    String text(bytes.substr(offset, width));
    text.resize(std::strlen(text.c_str()));
    return text;
}

// Cuts a longer text to the width and pads a shorter one with zeros, so that the fields after it
// keep their places.
void AppendFixed(String& bytes, StringView text, size_t width) {
    String padded(text.substr(0, width));
    padded.resize(width, '\0');
    bytes += padded;
}

/// Where the optional parts of a point record lie in each format; 0 for none.
struct RecordLayout {
    // The value 0 can stand for "none" because the first 20 bytes of a record belong to the fixed
    // part in every format.
    size_t gpsTime = 0, rgb = 0, nearInfrared = 0;
};

RecordLayout LayoutOf(int format) {
    switch (format) {
        case 1:
        case 4: return {.gpsTime = 20};
        case 2: return {.rgb = 20};
        case 3:
        case 5: return {.gpsTime = 20, .rgb = 28};
        case 6:
        case 9: return {.gpsTime = 22};
        case 7: return {.gpsTime = 22, .rgb = 30};
        case 8:
        case 10: return {.gpsTime = 22, .rgb = 30, .nearInfrared = 36};
        default: return {};
    }
}

Error Damaged(const std::filesystem::path& path, StringView problem) {
    return Error(Format("{} is no LAS file that can be read: {}.", path.string(), problem), E_FAIL);
}

}  // namespace

// Gives the length of the standard part of a record; a file may declare longer records. It also
// serves as the check that a format exists, as in the constructor of `LasWriter`.
size_t LasPointRecordLength(int format) {
    static constexpr size_t c_lengths[] = {20, 28, 26, 34, 57, 63, 30, 36, 38, 59, 67};
    if (format < 0 || format > 10)
        throw Error(Format("LAS has no point format {}; it has 0 to 10.", format), E_INVALIDARG);
    return c_lengths[format];
}

LasReader::LasReader(const std::filesystem::path& path) : m_file(path, File::Mode::Read) {
    // A file may be shorter than the largest header, such as an empty 1.2 file of 227 bytes. The
    // bytes beyond its end stay zero.
    String bytes(375, '\0');
    const uint64_t size = std::filesystem::file_size(path);
    if (size < 227)
        throw Damaged(path, "it is shorter than a header");
    m_file.ReadAt(0, bytes.data(), static_cast<size_t>(std::min<uint64_t>(size, 375)));
    if (bytes.substr(0, 4) != "LASF")
        throw Damaged(path, "it does not begin with LASF");
    LasHeader& h = m_header;
    h.fileSourceId = LoadLittle<uint16_t>(bytes, 4);
    if (bytes[24] != 1 || bytes[25] > 4)
        throw Damaged(path, Format("its version {}.{} is not one of 1.0 to 1.4", int(bytes[24]), int(bytes[25])));
    h.versionMinor = static_cast<uint8_t>(bytes[25]);
    h.systemIdentifier = FixedText(bytes, 26, 32);
    h.generatingSoftware = FixedText(bytes, 58, 32);
    const auto headerSize = LoadLittle<uint16_t>(bytes, 94);
    m_pointOffset = LoadLittle<uint32_t>(bytes, 96);
    const auto records = LoadLittle<uint32_t>(bytes, 100);
    // Bits 6 and 7 of the format mark compressed points.
    const auto format = static_cast<uint8_t>(bytes[104]);
    if (format > 10)
        throw Damaged(path, format >= 128 ? "its points are compressed (LAZ)" : "its point format is unknown");
    h.pointFormat = format;
    m_recordLength = LoadLittle<uint16_t>(bytes, 105);
    // A longer record is accepted: `Read` steps by the declared length and passes over the extra
    // bytes. The test also keeps the length at 20 or more, so `WarnOfUncountedPoints` can divide
    // by it.
    if (m_recordLength < LasPointRecordLength(format))
        throw Damaged(path, "its point records are shorter than their format");
    h.pointCount = LoadLittle<uint32_t>(bytes, 107);
    for (size_t i = 0; i < 5; ++i)
        h.pointsByReturn[i] = LoadLittle<uint32_t>(bytes, 111 + 4 * i);
    for (size_t i = 0; i < 3; ++i) {
        h.scale[i] = LoadLittle<double>(bytes, 131 + 8 * i);
        h.offset[i] = LoadLittle<double>(bytes, 155 + 8 * i);
    }
    // The file stores each maximum before its minimum (x at 179 and 187, y at 195 and 203), while
    // the envelope takes both minima first.
    h.extent = {LoadLittle<double>(bytes, 187), LoadLittle<double>(bytes, 203), LoadLittle<double>(bytes, 179),
                LoadLittle<double>(bytes, 195)};
    h.zMax = LoadLittle<double>(bytes, 211);
    h.zMin = LoadLittle<double>(bytes, 219);
    // The 64-bit counts replace the older 32-bit ones, which may be 0 in such a file. The header
    // must really be long enough, or these bytes would belong to whatever follows it.
    if (h.versionMinor >= 4 && headerSize >= 375) {
        h.pointCount = LoadLittle<uint64_t>(bytes, 247);
        for (size_t i = 0; i < 15; ++i)
            h.pointsByReturn[i] = LoadLittle<uint64_t>(bytes, 255 + 8 * i);
    }
    // A scale of 0, or none at all, would put every point at its offset: the format asks for a number.
    for (size_t i = 0; i < 3; ++i) {
        if (!std::isfinite(h.scale[i]) || h.scale[i] == 0)
            throw Damaged(path, Format("the scale of its {} coordinates is {}, where the format asks for a number "
                                       "other than 0, so no point could be placed. Give a copy with its header whole",
                                       StringView("xyz").substr(i, 1), NumberText(h.scale[i])));
    }
    if (m_pointOffset + h.pointCount * m_recordLength > size)
        throw Damaged(path, "it holds fewer points than its header counts");
    WarnOfUncountedPoints(path, bytes, headerSize, size);

    // Comes last, since it needs the version and the point offset from above, and writes its
    // result into `m_header.wkt`.
    ReadSystem(path, bytes, headerSize, records, size);
}

void LasReader::ReadSystem(const std::filesystem::path& path, StringView header, uint16_t headerSize, uint32_t records,
                           uint64_t size) {
    // The coordinate system, as WKT or as GeoTIFF keys, in records before the points and, from 1.4, after them.
    std::map<uint16_t, String> system;
    // Keeps the data of the four kinds of record that describe a coordinate system and ignores all
    // others. The first record of an id wins, so one before the points has precedence over an
    // extended one of the same id.
    const auto take = [&](const String& record, uint16_t id, uint64_t at, uint64_t length) {
        if (FixedText(record, 2, 16) != c_projectionUser ||
            (id != c_wktRecord && id != c_geoKeysRecord && id != c_keyNumbersRecord && id != c_keyTextsRecord))
            return;
        String data(static_cast<size_t>(length), '\0');
        m_file.ReadAt(at, data.data(), data.size());
        system.try_emplace(id, std::move(data));
    };
    uint64_t at = headerSize;
    // The walk also ends where no further record header fits before the points, even if the file
    // header counts more records.
    for (uint32_t i = 0; i < records && at + c_vlrHeaderSize <= m_pointOffset; ++i) {
        String record(c_vlrHeaderSize, '\0');
        m_file.ReadAt(at, record.data(), c_vlrHeaderSize);
        const auto id = LoadLittle<uint16_t>(record, 18);
        const auto length = LoadLittle<uint16_t>(record, 20);
        if (at + c_vlrHeaderSize + length > m_pointOffset)
            throw Damaged(path, "a variable length record runs into the points");
        take(record, id, at + c_vlrHeaderSize, length);
        at += c_vlrHeaderSize + length;
    }
    if (m_header.versionMinor >= 4 && headerSize >= 375) {
        uint64_t extended = LoadLittle<uint64_t>(header, 235);
        const auto count = LoadLittle<uint32_t>(header, 243);
        // Extended records must start at or after the point offset; a start of 0, which says that
        // there are none, ends the loop at once.
        for (uint32_t i = 0; i < count && extended >= m_pointOffset && extended + c_evlrHeaderSize <= size; ++i) {
            String record(c_evlrHeaderSize, '\0');
            m_file.ReadAt(extended, record.data(), c_evlrHeaderSize);
            const auto id = LoadLittle<uint16_t>(record, 18);
            const auto length = LoadLittle<uint64_t>(record, 20);
            // The length is compared with the bytes left instead of being added to the position,
            // because a 64-bit length could wrap the sum. A record that is too long ends the
            // search, and the points are still read.
            if (length > size - extended - c_evlrHeaderSize)
                break;
            take(record, id, extended + c_evlrHeaderSize, length);
            extended += c_evlrHeaderSize + length;
        }
    }
    LasHeader& h = m_header;
    // The WKT record goes before the GeoTIFF keys. One that parses to an unknown system leaves
    // `wkt` empty without a notice, and the keys get their turn below.
    if (const auto wkt = system.find(c_wktRecord); wkt != system.end()) {
        const String whole = FixedText(wkt->second, 0, wkt->second.size());
        const String text(Trim(whole));
        try {
            if (!SpatialReference::Parse(text).IsUnknown())
                h.wkt = text;
        } catch (const Error&) {
            // A record that holds no system costs the points nothing: they are read without one, or with the
            // system of the GeoTIFF keys where the file has them.
            ReadNotices::PostToRun(
                {0, Format("The WKT record ({}) of {} holds \"{}\", which is no coordinate system, "
                           "so {}. Give it its system with Define Projection, or give the run "
                           "one (outputCoordinateSystem) to take it from.",
                           c_wktRecord, path.string(), PrintableText(text, 60),
                           system.contains(c_geoKeysRecord) ? "the system of its GeoTIFF keys is taken"
                                                            : "its points are read without a coordinate system")});
        }
    }
    if (!h.wkt.empty() || !system.contains(c_geoKeysRecord))
        return;
    // The keys are read as GeoTIFF's own library reads them: a system that they define themselves, units that they
    // give a code other than its own, and the vertical system that they name.
    const auto part = [&](uint16_t id) { return system.contains(id) ? StringView(system[id]) : StringView(); };
    try {
        h.wkt = Gdal().SystemOfGeoTiffKeys(part(c_geoKeysRecord), part(c_keyNumbersRecord), part(c_keyTextsRecord));
    } catch (const Error& error) {
        ReadNotices::PostToRun({0, Format("The GeoTIFF keys of {} make no coordinate system that can be read ({}), so "
                                          "its points are read without one.",
                                          path.string(), error.GetMessage().text)});
    }
}

void LasReader::WarnOfUncountedPoints(const std::filesystem::path& path, StringView header, uint16_t headerSize,
                                      uint64_t size) const {
    // The points end where the file does, or where the waveforms (1.3) or the extended records (1.4) begin.
    uint64_t end = size;
    // Each pair is a minor version and the header position of an 8-byte start. A 1.4 file is
    // tested for both, and the nearest start after the point offset wins.
    for (const auto& [minor, at] : {std::pair(3, size_t{227}), std::pair(4, size_t{235})}) {
        if (m_header.versionMinor < minor || headerSize < at + 8)
            continue;
        if (const auto start = LoadLittle<uint64_t>(header, at); start > m_pointOffset && start < end)
            end = start;
    }
    // Rounds down, so a few stray bytes at the end raise no notice. With points from 375 to 1000
    // and records of 30 bytes, 625 / 30 gives 20 whole points; a header that counts 18 is
    // reported, one that counts 20 is not.
    const uint64_t whole = end > m_pointOffset ? (end - m_pointOffset) / m_recordLength : 0;
    if (whole > m_header.pointCount)
        ReadNotices::PostToRun({0, Format("The header of {} counts {} points, but {} whole points follow it: only the "
                                          "{} counted are read, as other programs read them. Give a copy whose "
                                          "header counts them all, such as one that the program that made it writes "
                                          "again.",
                                          path.string(), m_header.pointCount, whole, m_header.pointCount)});
}

// Fills `points` with the next batch, at most `count`, and returns false once all counted points
// were given. The last batch may be smaller. A `count` of 0 returns true with no points and does
// not advance, so a loop over the file must ask for at least one.
bool LasReader::Read(std::vector<LasPoint>& points, size_t count) {
    // Emptying the vector first makes the later resize build new points, so parts that the format
    // lacks hold their defaults and not values of the last batch.
    points.clear();
    const uint64_t left = m_header.pointCount - m_next;
    if (left == 0)
        return false;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, count));
    String bytes(n * m_recordLength, '\0');
    // One read covers the whole batch; its place follows from the number of points already given,
    // as all records have the same length.
    m_file.ReadAt(m_pointOffset + m_next * m_recordLength, bytes.data(), bytes.size());
    m_next += n;
    const int format = m_header.pointFormat;
    const RecordLayout layout = LayoutOf(format);
    const bool extended = format >= 6;
    points.resize(n);
    for (size_t i = 0; i < n; ++i) {
        const StringView r = StringView(bytes).substr(i * m_recordLength, m_recordLength);
        LasPoint& p = points[i];
        // A stored 1235 with a scale of 0.01 and an offset of 500 gives 512.35.
        p.x = LoadLittle<int32_t>(r, 0) * m_header.scale[0] + m_header.offset[0];
        p.y = LoadLittle<int32_t>(r, 4) * m_header.scale[1] + m_header.offset[1];
        p.z = LoadLittle<int32_t>(r, 8) * m_header.scale[2] + m_header.offset[2];
        p.intensity = LoadLittle<uint16_t>(r, 12);
        const auto returns = static_cast<uint8_t>(r[14]), flags = static_cast<uint8_t>(r[15]);
        // Formats 6 to 10 give the return and the number of returns 4 bits each, so 0x21 is return
        // 1 of 2. The marks have a byte of their own, and the class takes a full byte.
        if (extended) {
            p.returnNumber = returns & 0x0F;
            p.numberOfReturns = returns >> 4;
            p.synthetic = flags & 1;
            p.keyPoint = flags & 2;
            p.withheld = flags & 4;
            p.overlap = flags & 8;
            p.scannerChannel = (flags >> 4) & 3;
            p.scanDirection = flags & 0x40;
            p.edgeOfFlightLine = flags & 0x80;
            p.classification = static_cast<uint8_t>(r[16]);
            p.userData = static_cast<uint8_t>(r[17]);
            // The angle is stored in steps of 0.006 degrees: 5000 stands for 30 degrees.
            p.scanAngle = LoadLittle<int16_t>(r, 18) * 0.006;
            p.pointSourceId = LoadLittle<uint16_t>(r, 20);
        } else {
            // Formats 0 to 5 pack both return numbers and two marks into one byte, with 3 bits for
            // each number: 0x11 is return 1 of 2. The class shares its byte with three marks, and
            // the angle is in whole degrees.
            p.returnNumber = returns & 7;
            p.numberOfReturns = (returns >> 3) & 7;
            p.scanDirection = returns & 0x40;
            p.edgeOfFlightLine = returns & 0x80;
            p.classification = flags & 0x1F;
            p.synthetic = flags & 0x20;
            p.keyPoint = flags & 0x40;
            p.withheld = flags & 0x80;
            p.scanAngle = static_cast<int8_t>(r[16]);
            p.userData = static_cast<uint8_t>(r[17]);
            p.pointSourceId = LoadLittle<uint16_t>(r, 18);
        }
        if (layout.gpsTime)
            p.gpsTime = LoadLittle<double>(r, layout.gpsTime);
        if (layout.rgb) {
            p.red = LoadLittle<uint16_t>(r, layout.rgb);
            p.green = LoadLittle<uint16_t>(r, layout.rgb + 2);
            p.blue = LoadLittle<uint16_t>(r, layout.rgb + 4);
        }
        if (layout.nearInfrared)
            p.nearInfrared = LoadLittle<uint16_t>(r, layout.nearInfrared);
    }
    return true;
}

LasWriter::LasWriter(std::filesystem::path path, LasHeader header)
    : m_path(std::move(path)), m_partial(m_path.string() + ".partial"), m_header(std::move(header)) {
    // Called for its exception alone: an unknown format is refused here, before a file is created.
    LasPointRecordLength(m_header.pointFormat);
    if (m_header.versionMinor > 4)
        throw Error(Format("LAS has no version 1.{}; it has 1.0 to 1.4.", int(m_header.versionMinor)), E_INVALIDARG);
    if (m_header.pointFormat > 5 && m_header.versionMinor < 4)
        throw Error(Format("Point format {} needs LAS 1.4.", int(m_header.pointFormat)), E_INVALIDARG);
    if (m_header.pointFormat > 3 && m_header.versionMinor < 3)
        throw Error(Format("Point format {} needs LAS 1.3 or later.", int(m_header.pointFormat)), E_INVALIDARG);
    // Written as "not above 0" so that NaN is replaced by 0.01 as well as zero and negative
    // scales.
    for (double& scale : m_header.scale)
        if (!(scale > 0))
            scale = 0.01;
    // Counts and bounds that came with the header, perhaps from a source file, are dropped, and
    // `Write` gathers them anew. The bounds start inside out, so that the first point sets both
    // ends.
    m_header.pointCount = 0;
    m_header.pointsByReturn = {};
    m_header.extent = {c_infinity, c_infinity, -c_infinity, -c_infinity};
    m_header.zMin = c_infinity;
    m_header.zMax = -c_infinity;
    // The place of the first point is fixed now, though the header is written last. A 1.2 file
    // with a WKT of 100 bytes starts its points at 227 + 54 + 101 = 382; `Commit` must fill
    // exactly that many bytes.
    m_pointOffset =
        HeaderSize(m_header.versionMinor) + (m_header.wkt.empty() ? 0 : c_vlrHeaderSize + m_header.wkt.size() + 1);
    // Created after all checks, so a refused header leaves no partial file behind.
    m_file = File(m_partial, File::Mode::Create);
}

// Without a completed `Commit`, for instance after an exception, the partial file is closed and
// deleted, and a file already at the target path is left alone. A failure to delete is ignored, as
// a destructor must not throw.
LasWriter::~LasWriter() {
    if (m_committed)
        return;
    m_file = File();
    std::error_code ignored;
    std::filesystem::remove(m_partial, ignored);
}

void LasWriter::Write(std::span<const LasPoint> points) {
    const int format = m_header.pointFormat;
    const RecordLayout layout = LayoutOf(format);
    const size_t length = LasPointRecordLength(format);
    const bool extended = format >= 6;
    for (const LasPoint& p : points) {
        // The record starts as zeros, so parts that are not filled below, such as the waveform
        // fields of some formats, are written as 0.
        String r(length, '\0');
        const auto put = [&r]<class Number>(size_t offset, Number value) {
            std::memcpy(r.data() + offset, &value, sizeof value);
        };
        const double coordinates[3] = {p.x, p.y, p.z};
        double stored[3];
        for (size_t i = 0; i < 3; ++i) {
            const double steps = std::round((coordinates[i] - m_header.offset[i]) / m_header.scale[i]);
            // The test is negated so that NaN fails it too. Checking before the cast matters,
            // because converting a value outside the 32-bit range is undefined.
            if (!(steps >= std::numeric_limits<int32_t>::min() && steps <= std::numeric_limits<int32_t>::max()))
                throw Error(Format("The point ({}, {}, {}) lies beyond what the scale and offset of {} can hold.", p.x,
                                   p.y, p.z, m_path.string()),
                            E_INVALIDARG);
            put(4 * i, static_cast<int32_t>(steps));
            // The coordinate as a reader will compute it, after rounding: 12.3456 with a scale of
            // 0.01 and an offset of 0 is stored as 1235 and comes back as 12.35. The bounds use
            // this value, so they enclose the points as they are read.
            stored[i] = steps * m_header.scale[i] + m_header.offset[i];
        }
        put(12, p.intensity);
        if (extended) {
            put(14, static_cast<uint8_t>((p.returnNumber & 0x0F) | (p.numberOfReturns << 4)));
            put(15, static_cast<uint8_t>(p.synthetic | p.keyPoint << 1 | p.withheld << 2 | p.overlap << 3 |
                                         (p.scannerChannel & 3) << 4 | p.scanDirection << 6 | p.edgeOfFlightLine << 7));
            put(16, p.classification);
            put(17, p.userData);
            put(18, static_cast<int16_t>(std::lround(p.scanAngle / 0.006)));
            put(20, p.pointSourceId);
        } else {
            // The older formats have no room for the overlap mark and the scanner channel, so
            // these are not written.
            put(14, static_cast<uint8_t>((p.returnNumber & 7) | (p.numberOfReturns & 7) << 3 | p.scanDirection << 6 |
                                         p.edgeOfFlightLine << 7));
            put(15,
                static_cast<uint8_t>((p.classification & 0x1F) | p.synthetic << 5 | p.keyPoint << 6 | p.withheld << 7));
            // Rounded to whole degrees, as the byte holds no fractions: 14.6 becomes 15.
            put(16, static_cast<int8_t>(std::lround(std::clamp(p.scanAngle, -90.0, 90.0))));
            put(17, p.userData);
            put(18, p.pointSourceId);
        }
        if (layout.gpsTime)
            put(layout.gpsTime, p.gpsTime);
        if (layout.rgb) {
            put(layout.rgb, p.red);
            put(layout.rgb + 2, p.green);
            put(layout.rgb + 4, p.blue);
        }
        if (layout.nearInfrared)
            put(layout.nearInfrared, p.nearInfrared);
        m_buffer += r;
        ++m_header.pointCount;
        // A return number of 0 adds to the total count but to no count by return.
        if (p.returnNumber >= 1 && p.returnNumber <= 15)
            ++m_header.pointsByReturn[p.returnNumber - 1];
        WKSEnvelope& e = m_header.extent;
        e = {std::min(e.xMin, stored[0]), std::min(e.yMin, stored[1]), std::max(e.xMax, stored[0]),
             std::max(e.yMax, stored[1])};
        m_header.zMin = std::min(m_header.zMin, stored[2]);
        m_header.zMax = std::max(m_header.zMax, stored[2]);
        // Collects about 4 MiB of records before each write to the file, which saves a write per
        // point.
        if (m_buffer.size() >= (1 << 22))
            Flush();
    }
}

void LasWriter::Flush() {
    // `m_written` counts bytes of points already in the file, so each block goes directly behind
    // the one before; the room for the header stays free at the front.
    m_file.WriteAt(m_pointOffset + m_written, m_buffer);
    m_written += m_buffer.size();
    m_buffer.clear();
}

// Call it once, after the last `Write`: it closes the file and gives it its final name. If a step
// throws, `m_committed` stays false and the destructor removes the partial file.
void LasWriter::Commit() {
    // The remaining points go out first; fewer than 4 MiB of them may still wait in the buffer.
    Flush();
    const LasHeader& h = m_header;
    const bool empty = h.pointCount == 0;
    String bytes = "LASF";
    AppendLittle<uint16_t>(bytes, h.fileSourceId);
    // From 1.4 the coordinate system is WKT.
    AppendLittle<uint16_t>(bytes, h.versionMinor >= 4 && !h.wkt.empty() ? 0x10 : 0);
    bytes.append(16, '\0');
    bytes += '\1';
    bytes += static_cast<char>(h.versionMinor);
    AppendFixed(bytes, h.systemIdentifier, 32);
    AppendFixed(bytes, h.generatingSoftware.empty() ? "Kessaline" : h.generatingSoftware, 32);
    AppendLittle<uint16_t>(bytes, 1);
    AppendLittle<uint16_t>(bytes, 2026);
    AppendLittle<uint16_t>(bytes, static_cast<uint16_t>(HeaderSize(h.versionMinor)));
    AppendLittle<uint32_t>(bytes, static_cast<uint32_t>(m_pointOffset));
    AppendLittle<uint32_t>(bytes, h.wkt.empty() ? 0 : 1);
    bytes += static_cast<char>(h.pointFormat);
    AppendLittle<uint16_t>(bytes, static_cast<uint16_t>(LasPointRecordLength(h.pointFormat)));
    // The counts of 32 bits hold 0 where they cannot tell the count, as 1.4 asks.
    const bool legacy = h.pointFormat <= 5 && h.pointCount <= std::numeric_limits<uint32_t>::max();
    AppendLittle<uint32_t>(bytes, legacy ? static_cast<uint32_t>(h.pointCount) : 0);
    for (size_t i = 0; i < 5; ++i)
        AppendLittle<uint32_t>(bytes, legacy ? static_cast<uint32_t>(h.pointsByReturn[i]) : 0);
    for (const double scale : h.scale)
        AppendLittle<double>(bytes, scale);
    for (const double offset : h.offset)
        AppendLittle<double>(bytes, offset);
    // Without points the bounds are still infinite, so zeros are written instead.
    for (const double bound : {h.extent.xMax, h.extent.xMin, h.extent.yMax, h.extent.yMin, h.zMax, h.zMin})
        AppendLittle<double>(bytes, empty ? 0 : bound);
    if (h.versionMinor >= 3)
        AppendLittle<uint64_t>(bytes, 0);
    if (h.versionMinor >= 4) {
        // No extended records are written, so their start and number are 0; the coordinate system
        // goes into an ordinary record before the points.
        AppendLittle<uint64_t>(bytes, 0);
        AppendLittle<uint32_t>(bytes, 0);
        AppendLittle<uint64_t>(bytes, h.pointCount);
        for (const uint64_t count : h.pointsByReturn)
            AppendLittle<uint64_t>(bytes, count);
    }
    if (!h.wkt.empty()) {
        AppendLittle<uint16_t>(bytes, 0);
        AppendFixed(bytes, c_projectionUser, 16);
        AppendLittle<uint16_t>(bytes, c_wktRecord);
        AppendLittle<uint16_t>(bytes, static_cast<uint16_t>(h.wkt.size() + 1));
        AppendFixed(bytes, "OGC WKT", 32);
        bytes += h.wkt;
        // The zero that ends the text is the extra byte counted in `m_pointOffset`.
        bytes += '\0';
    }
    m_file.WriteAt(0, bytes);
    // The order matters: the data is synced and the file closed before the move, so the final name
    // appears only on a finished file.
    m_file.Sync();
    m_file = File();
    MoveFile(m_partial, m_path);
    m_committed = true;
}

}  // namespace kessaline
