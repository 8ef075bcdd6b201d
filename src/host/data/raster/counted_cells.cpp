#include "host/data/raster/counted_cells.h"

#include <filesystem>
#include <mutex>

#include "host/data/files/file.h"
#include "host/data/recent_entries.h"

namespace kessaline {

namespace {

/// The cells of views, as counted to find a value that none of them holds, and that value, if any: the views' files, as
/// they were when they were counted, stand for their cells.
class CountedCells {
public:
    struct Item {
        String path;
        FileStamp stamp;
        RasterGrid grid;
        PixelType cells = PixelType::U8;
        std::vector<std::optional<double>> ignored;
        bool operator==(const Item&) const = default;
    };
    struct Count {
        std::vector<Item> items;
        PixelType type;
        Resampling resampling;
        std::optional<double> free;
    };

    /// The value that `ChooseNoData` finds free in the cells of `views`, each of which ignores the value beside it,
    /// counted again only where one of their files changed.
    std::optional<double> Free(const std::vector<CountedView>& ignoring, PixelType type) {
        std::vector<Item> items;
        std::vector<Raster> views;
        bool stamped = true;
        for (const auto& [view, ignored] : ignoring) {
            const String& path = view.Dataset().Location().storagePath;
            items.push_back(
                {path, FileStamp::Of(std::filesystem::path(path)), view.Grid(), view.GetPixelType(), ignored});
            stamped = stamped && items.back().stamp.inode != 0 && !ViewsOtherRasters(view.Dataset());
            views.push_back(view);
        }
        const Resampling resampling = views.empty() ? Resampling::Nearest : views.front().GetResampling();
        const auto same = [&](const Count& count) {
            return count.items == items && count.type == type && count.resampling == resampling;
        };
        {
            const std::lock_guard lock(m_mutex);
            if (const Count* known = stamped ? m_counts.Find(same) : nullptr)
                return known->free;
        }
        const std::optional<double> free = ChooseNoData(views, type, {}, false).free;
        if (stamped) {
            const std::lock_guard lock(m_mutex);
            m_counts.Keep({std::move(items), type, resampling, free});
        }
        return free;
    }

private:
    std::mutex m_mutex;
    RecentEntries<Count> m_counts;
};

}  // namespace

bool ViewsOtherRasters(const RasterDataset& dataset) {
    const RasterLocation& location = dataset.Location();
    return location.mosaicView || location.openView || dataset.Format().driver == "kessaline.function";
}

std::optional<double> FreeValueOfCells(const std::vector<CountedView>& views, PixelType type) {
    // Never destroyed, as the views that live as long as the process (composed mosaic datasets) are not.
    static auto* counts = new CountedCells;
    return counts->Free(views, type);
}

}  // namespace kessaline
