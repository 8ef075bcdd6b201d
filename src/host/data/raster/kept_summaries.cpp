/*
 * Keeps the band summaries of a finished count in memory, so that a later request for the same
 * cells need not count again. A pass notes the state of the file when it begins and hands its
 * summaries in at the end, where they are kept only if that state still holds. A request takes
 * them out of a short list shared by all threads under one mutex.
 */
#include <filesystem>
#include <mutex>

#include <sys/stat.h>

#include "host/data/raster/raster_statistics.h"

namespace kessaline {
namespace {

/// What tells a file apart from another, and from itself once written again.
struct FileState {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    int64_t modifiedSeconds = 0, modifiedNanoseconds = 0;

    bool operator==(const FileState&) const = default;
};

// Empty for a path that cannot be queried or is no regular file, such as a folder.
std::optional<FileState> StateOf(const String& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    return FileState{status.st_dev, status.st_ino, status.st_size, status.st_mtim.tv_sec, status.st_mtim.tv_nsec};
}

}  // namespace

/// Of a dataset's cells as they were counted: its file, their type and NoData.
struct CountedPass::KeptCount {
    FileState file;
    PixelType type = PixelType::U8;
    std::vector<std::optional<double>> noData;
    std::vector<BandSummary> summaries;

    bool SameCells(const KeptCount& other) const {
        return file == other.file && type == other.type && noData == other.noData;
    }
};

namespace {

using KeptCount = CountedPass::KeptCount;

// Empty where a dataset's summaries are not to be kept or reused; both sides go through here, so
// the same conditions hold for both. The summaries are left empty for `Keep` to fill.
std::optional<KeptCount> KeptCountOf(const RasterDataset& dataset) {
    const String& path = dataset.Location().storagePath;
    const std::optional<FileState> file = StateOf(path);
    // A mask beside the file would leave out cells that were counted.
    std::error_code unreadable;
    if (!file || dataset.Format().driver != "GTiff" || std::filesystem::exists(path + ".msk", unreadable))
        return std::nullopt;
    KeptCount counted{.file = *file, .type = dataset.GetPixelType()};
    for (int band = 0; band < dataset.BandCount(); ++band)
        counted.noData.push_back(dataset.NoData(band));
    return counted;
}

/// The few kept last, for all threads.
constexpr size_t c_keptDatasets = 4;
std::mutex g_keptMutex;
std::vector<KeptCount>& Kept() {
    // Allocated once and not destroyed, so it stays usable while other static objects are torn
    // down at exit.
    static auto& kept = *new std::vector<KeptCount>;
    return kept;
}

}  // namespace

// Floating-point types and those over 16 bits leave `m_began` null, which makes `Keep` do nothing.
CountedPass::CountedPass(const RasterDataset& dataset) : m_dataset(dataset) {
    const PixelType type = dataset.GetPixelType();
    if (IsFloatingPoint(type) || BitsOf(type) > 16)
        return;
    if (std::optional<KeptCount> began = KeptCountOf(dataset))
        m_began = std::make_unique<KeptCount>(std::move(*began));
}

CountedPass::~CountedPass() = default;

void CountedPass::Keep(std::vector<BandSummary> summaries) {
    // Looked up anew and compared with the start: a file rewritten during the count would
    // otherwise lend its new state to old numbers.
    std::optional<KeptCount> now = KeptCountOf(m_dataset);
    if (!m_began || !now || !now->SameCells(*m_began) || std::ssize(summaries) != m_dataset.BandCount())
        return;
    now->summaries = std::move(summaries);
    const std::lock_guard lock(g_keptMutex);
    std::vector<KeptCount>& kept = Kept();
    // Replaces an entry for the same file even if its NoData differs. Doing so before the size
    // check spares the oldest of the others: with A, B, C and D kept, a new D evicts none, while E
    // evicts A.
    std::erase_if(kept, [&](const KeptCount& other) { return other.file == now->file; });
    if (kept.size() == c_keptDatasets)
        kept.erase(kept.begin());
    kept.push_back(std::move(*now));
}

std::optional<std::vector<BandSummary>> TakeCountedSummaries(const RasterDataset& dataset) {
    const std::optional<KeptCount> now = KeptCountOf(dataset);
    if (!now)
        return std::nullopt;
    const std::lock_guard lock(g_keptMutex);
    std::vector<KeptCount>& kept = Kept();
    const auto found = std::ranges::find_if(kept, [&](const KeptCount& counted) { return counted.SameCells(*now); });
    if (found == kept.end())
        return std::nullopt;
    // Moved out and erased, so a second request for the same cells finds nothing until they are
    // counted and kept again.
    std::vector<BandSummary> summaries = std::move(found->summaries);
    kept.erase(found);
    return summaries;
}

}  // namespace kessaline
