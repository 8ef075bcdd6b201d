#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <gdal_priv.h>

#include "host/data/files/file.h"
#include "platform/string.h"

namespace kessaline::gdal_rasters {

/// What a raster file read through a handle stood on: the file, the folder that holds it, and the sidecars that the
/// format library reads beside a raster of any format (statistics, pyramids, a mask). Taken before the file is
/// opened; the handle serves again only while they stay as they were, so that a file replaced or written, or given a
/// new sidecar of any kind (a world file, a header), is opened anew.
struct HandleStamps {
    std::vector<std::pair<String, FileStamp>> files;
    /// When they were taken, in nanoseconds since 1970 as the stamps are.
    int64_t taken = 0;

    static HandleStamps Of(const String& file);
    /// Whether every file stands as it stood.
    bool Unchanged() const;
    /// Whether each file that is there was last changed long enough before the stamps were taken that a change
    /// after them changes its stamp: file systems count the times of changes in steps of up to two seconds, so that
    /// a file written again within a step of the stamps, such as a small raster that a run writes twice, may keep
    /// them.
    bool Settled() const;
};

/// A handle on a raster file that a store is done with, and what the store read through it that the next would read
/// again.
struct IdleHandle {
    GDALDataset* dataset = nullptr;
    HandleStamps stamps;
    /// Its coordinate system, where the store read it.
    std::optional<String> system;
};

/// The handles on raster files, opened only to be read, that the stores of a tool call are done with, left open for
/// the next store of the same file: a run that reads a file again and again, as a mosaic reads each of its inputs for
/// its shape, its tables, its scales, its header and its cells, and as its validation read it before, then opens it
/// once for each thread that reads it at a time. They are kept from the call's first pass of validation until its run
/// ends (`CallHolds`), and closed then, so that a call leaves no file open.
class IdleHandles {
public:
    IdleHandles() = default;
    ~IdleHandles();
    IdleHandles(const IdleHandles&) = delete;
    IdleHandles& operator=(const IdleHandles&) = delete;

    /// Those of the tool calls under way, made for the call that this thread validates or runs where there are none;
    /// none where there are none and this thread does neither.
    static std::shared_ptr<IdleHandles> Current();

    /// An idle handle on the file at `path`, opened with its sidecars or, for cells alone, without; none where there
    /// is none whose stamps still hold. Those whose stamps no longer hold are closed.
    std::optional<IdleHandle> Take(const String& path, bool cellsOnly);
    /// Keeps `handle` for the next store of the file; the oldest idle handle is closed where too many are kept.
    void Give(const String& path, bool cellsOnly, IdleHandle handle);
    /// Closes the idle handles on the file at `path`, which is to be opened to change: a handle to read it would not
    /// read the change, and the HDF5 library, which reads netCDF-4 files, opens no file to write that it holds open.
    void Release(const String& path);

private:
    static constexpr size_t c_mostKept = 64;

    std::mutex m_mutex;
    /// By the path and whether it reads cells alone, with the order in which they were given.
    std::multimap<std::pair<String, bool>, std::pair<uint64_t, IdleHandle>> m_idle;
    uint64_t m_given = 0;
};

}  // namespace kessaline::gdal_rasters
