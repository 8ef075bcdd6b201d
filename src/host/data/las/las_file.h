#pragma once

// Point clouds in LAS files, versions 1.0 to 1.4 uncompressed, point formats 0 to 10, read and written by our own
// code.
//
// Guarantees, each tested under its name:
// - RoundTrip: every field of every point format survives a write and a read, coordinates to the file's scale.
// - HeaderTotals: a written file's header holds its point count, its counts by return and its bounds.
// - WholeOrNothing: a file that is written appears at `Commit`, whole; one that was not committed never appears.
// - DamagedNamed: a file that is not LAS, or is cut short, throws an error naming it.

#include <filesystem>
#include <memory>

#include "host/data/files/file.h"
#include "host/geometry/coordinates.h"

namespace kessaline {

/// One point, its coordinates in the file's system.
struct LasPoint {
    double x = 0, y = 0, z = 0;
    uint16_t intensity = 0;
    /// 1 to 15 (1 to 7 in formats 0 to 5).
    uint8_t returnNumber = 1, numberOfReturns = 1;
    /// 0 to 255 (0 to 31 in formats 0 to 5).
    uint8_t classification = 0;
    bool synthetic = false, keyPoint = false, withheld = false, overlap = false;
    bool scanDirection = false, edgeOfFlightLine = false;
    uint8_t scannerChannel = 0;
    /// In degrees; whole degrees from -90 to 90 in formats 0 to 5, steps of 0.006 in 6 to 10.
    double scanAngle = 0;
    uint8_t userData = 0;
    uint16_t pointSourceId = 0;
    double gpsTime = 0;
    uint16_t red = 0, green = 0, blue = 0, nearInfrared = 0;

    bool operator==(const LasPoint&) const = default;
};

/// What a LAS file's header tells.
struct LasHeader {
    uint8_t versionMinor = 2;
    uint8_t pointFormat = 0;
    uint64_t pointCount = 0;
    /// Counts of first, second, ... returns: 5 before 1.4, 15 from it.
    std::array<uint64_t, 15> pointsByReturn{};
    double scale[3] = {0.01, 0.01, 0.01}, offset[3] = {0, 0, 0};
    WKSEnvelope extent;
    double zMin = 0, zMax = 0;
    /// The coordinate system, as WKT; empty where the file names none as WKT.
    String wkt;
    uint16_t fileSourceId = 0;
    String systemIdentifier, generatingSoftware;
};

/// The size of a point record of each format, extra bytes apart.
size_t LasPointRecordLength(int format);

/// Reads a file's points in order. Throws, naming the file, where it is no LAS file or is damaged.
class LasReader {
public:
    explicit LasReader(const std::filesystem::path& path);

    const LasHeader& Header() const { return m_header; }
    /// Up to `count` next points into `points`, which it replaces; false once there are none left.
    bool Read(std::vector<LasPoint>& points, size_t count = 65536);

private:
    /// Says where more whole points follow the header than it counts, which are not read.
    /// Reads the coordinate system of the file's records into the header.
    void ReadSystem(const std::filesystem::path& path, StringView header, uint16_t headerSize, uint32_t records,
                    uint64_t size);
    void WarnOfUncountedPoints(const std::filesystem::path& path, StringView header, uint16_t headerSize,
                               uint64_t size) const;

    File m_file;
    LasHeader m_header;
    uint64_t m_pointOffset = 0, m_next = 0;
    size_t m_recordLength = 0;
};

/// Writes a new file, which appears at `Commit` in place of any of that name.
class LasWriter {
public:
    /// `header` gives the version, the format, the scales, offsets and system; counts and bounds are the writer's.
    LasWriter(std::filesystem::path path, LasHeader header);
    LasWriter(const LasWriter&) = delete;
    LasWriter& operator=(const LasWriter&) = delete;
    /// Without `Commit`, removes what it wrote.
    ~LasWriter();

    void Write(std::span<const LasPoint> points);
    void Commit();

private:
    void Flush();

    std::filesystem::path m_path, m_partial;
    File m_file;
    LasHeader m_header;
    uint64_t m_pointOffset = 0, m_written = 0;
    String m_buffer;
    bool m_committed = false;
};

}  // namespace kessaline
