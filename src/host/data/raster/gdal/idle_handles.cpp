/*
 * Keeps read-only GDAL datasets open between uses, so that a file read repeatedly need not be
 * opened each time. Give puts a handle into a shared map, and Take hands it out again if the
 * stamps recorded with it still match the disk. A handle taken leaves the map, so two threads
 * never get the same one from it. The map is changed under a mutex, while datasets are closed
 * after it is released.
 */
#include "host/data/raster/gdal/idle_handles.h"

#include <chrono>
#include <filesystem>

#include "host/data/call_holds.h"
#include "host/data/raster/gdal/gdal_raster_support.h"

namespace kessaline::gdal_rasters {

namespace fs = std::filesystem;

namespace {

void Close(GDALDataset* dataset) {
    QuietHdf5();
    const SidecarsOn sidecars;
    // The sidecar guard is still in scope here, so it covers whatever closing does; the reset then
    // keeps an error from closing from being taken for one of a later call.
    GDALClose(dataset);
    CPLErrorReset();
}

}  // namespace

HandleStamps HandleStamps::Of(const String& file) {
    HandleStamps stamps;
    stamps.files.emplace_back(file, FileStamp::Of(file));
    // A sidecar that appears, goes or takes the place of another changes the folder; those that the format library
    // reads beside a raster of any format may also be written in place.
    const String folder = fs::path(file).parent_path().string();
    stamps.files.emplace_back(folder, FileStamp::Of(folder.empty() ? "." : folder));
    for (const char* sidecar : {".aux.xml", ".ovr", ".msk"})
        stamps.files.emplace_back(file + sidecar, FileStamp::Of(file + sidecar));
    stamps.taken =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    return stamps;
}

bool HandleStamps::Settled() const {
    constexpr int64_t c_step = int64_t{2'000'000'000};
    return !files.empty() && std::ranges::all_of(files, [&](const auto& stamped) {
        // An empty stamp passes whatever the time. With stamps taken at 10 s, a change at 7.9 s is
        // settled, but one at exactly 8 s is not.
        return stamped.second == FileStamp{} || stamped.second.modified < taken - c_step;
    });
}

bool HandleStamps::Unchanged() const {
    return std::ranges::all_of(files,
                               [](const auto& stamped) { return FileStamp::Of(stamped.first) == stamped.second; });
}

IdleHandles::~IdleHandles() {
    for (auto& [key, idle] : m_idle)
        Close(idle.second.dataset);
}

std::shared_ptr<IdleHandles> IdleHandles::Current() {
    static std::mutex mutex;
    // Being weak, this does not keep the set alive: once its last owner lets go, the handles are
    // closed and the next call makes a new set.
    static std::weak_ptr<IdleHandles> current;
    std::shared_ptr<IdleHandles> handles;
    bool made = false;
    {
        const std::lock_guard lock(mutex);
        handles = current.lock();
        if (!handles) {
            handles = std::make_shared<IdleHandles>();
            current = handles;
            made = true;
        }
    }
    // The call of this thread keeps them, also where another call under way made them, as a call that a tool runs.
    if (CallHolds::Keep("idle raster handles", handles) || !made)
        return handles;
    // A set just made that no call holds is dropped, as nothing would close its handles at a
    // call's end.
    return nullptr;
}

std::optional<IdleHandle> IdleHandles::Take(const String& path, bool cellsOnly) {
    std::vector<GDALDataset*> stale;
    std::optional<IdleHandle> taken;
    {
        const std::lock_guard lock(m_mutex);
        auto [at, end] = m_idle.equal_range({path, cellsOnly});
        while (at != end && !taken) {
            // The search ends at the first match, so later entries of the same key stay unchecked
            // until another Take.
            if (at->second.second.stamps.Unchanged())
                taken = std::move(at->second.second);
            else
                stale.push_back(at->second.second.dataset);
            at = m_idle.erase(at);
        }
    }
    for (GDALDataset* dataset : stale)
        Close(dataset);
    return taken;
}

void IdleHandles::Give(const String& path, bool cellsOnly, IdleHandle handle) {
    GDALDataset* oldest = nullptr;
    {
        const std::lock_guard lock(m_mutex);
        m_idle.emplace(std::pair{path, cellsOnly}, std::pair{m_given++, std::move(handle)});
        // The limit counts handles of all paths together: the 65th pushes out the one with the
        // lowest number, never the one just given.
        if (m_idle.size() > c_mostKept) {
            const auto first = std::ranges::min_element(
                m_idle, [](const auto& a, const auto& b) { return a.second.first < b.second.first; });
            oldest = first->second.second.dataset;
            m_idle.erase(first);
        }
    }
    if (oldest)
        Close(oldest);
}

void IdleHandles::Release(const String& path) {
    std::vector<GDALDataset*> closed;
    {
        const std::lock_guard lock(m_mutex);
        for (auto at = m_idle.begin(); at != m_idle.end();) {
            // Matches both kinds of handle, with sidecars and for cells alone.
            if (at->first.first == path) {
                closed.push_back(at->second.second.dataset);
                at = m_idle.erase(at);
            } else {
                ++at;
            }
        }
    }
    for (GDALDataset* dataset : closed)
        Close(dataset);
}

}  // namespace kessaline::gdal_rasters
