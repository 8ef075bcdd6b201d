#include <array>
#include <cmath>
#include <filesystem>
#include <list>
#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "host/data/catalog.h"
#include "host/data/files/file.h"
#include "host/data/gpkg/gpkg_workspace.h"
#include "host/data/mosaic/mosaic_dataset.h"
#include "host/data/mosaic/mosaic_items.h"
#include "host/data/mosaic/mosaic_operations.h"
#include "host/data/mosaic/seamline_blend.h"
#include "host/data/mosaic/serving_properties.h"
#include "host/data/raster/counted_cells.h"
#include "host/data/raster/functions/function_raster.h"
#include "host/data/raster/geometry_op.h"
#include "host/data/raster/mosaic.h"
#include "host/data/raster/ortho.h"
#include "host/data/raster/raster.h"
#include "host/data/raster/raster_catalog.h"
#include "host/data/raster/sensor_model.h"
#include "host/data/read_notices.h"
#include "host/data/recent_entries.h"
#include "host/geometry/predicates.h"
#include "host/geometry/projection.h"
#include "host/geometry/set_operators.h"
#include "platform/error.h"
#include "platform/messages.h"

namespace kessaline {
namespace {

[[noreturn]] void RefuseChange(const String& path) {
    throw Error(Format("{} is a mosaic dataset, which is read as a raster but not changed as one. Change its items "
                       "with the mosaic dataset tools.",
                       path),
                E_ACCESSDENIED);
}

/// What a view shows: the mosaic dataset as a run holds it, or as it is stored.
struct Snapshot {
    String path;
    MosaicDefinition definition;
    /// The catalog's items, each merged one in the place of its members, so that the mosaic shows what it showed
    /// before they were merged, whatever its method and operator.
    std::vector<MosaicItem> items;
    /// The catalog's item that each of `items` is, or is a member of, which its seamline, lock and colour correction
    /// name.
    std::vector<ObjectId> catalogOids;
    std::vector<MosaicSeamline> seamlines;
    Geometry boundary;
    /// The colour correction of each item that has one, where the mosaic dataset applies it, and the parameters that
    /// it was read from.
    std::map<ObjectId, std::shared_ptr<const ColourSurface>> corrections;
    std::map<ObjectId, String> correctionParameters;
    /// Of a layer whose method is LockRaster: the items that it shows, in order.
    std::vector<ObjectId> lockedIds;
    /// Of a layer: the grid that it shows.
    std::optional<RasterGrid> grid;

    explicit Snapshot(const MosaicDataset& mosaic)
        : path(mosaic.Path()),
          definition(mosaic.Definition()),
          items(mosaic.Items()),
          seamlines(mosaic.Seamlines()),
          boundary(mosaic.Boundary()) {
        definition.reference = mosaic.Reference();
        ShowMembers();
        if (ServingBool(definition, "ApplyColorCorrection").value_or(false)) {
            for (const MosaicSideRow& row : mosaic.SideRows("_colorcorrection")) {
                const auto item = row.values.find("ItemOID");
                const auto parameters = row.values.find("Parameters");
                if (item == row.values.end() || parameters == row.values.end() || !item->second.ToInteger())
                    continue;
                try {
                    corrections[*item->second.ToInteger()] =
                        std::make_shared<const ColourSurface>(ColourSurface::FromJson(parameters->second.ToText()));
                    correctionParameters[*item->second.ToInteger()] = parameters->second.ToText();
                } catch (const Error& error) {
                    throw Error(Format("The colour correction of item {} of {} cannot be applied. {} Balance its "
                                       "colours again, or turn its colour correction off.",
                                       *item->second.ToInteger(), mosaic.Path(), error.what()),
                                E_FAIL);
                }
            }
        }
    }

    /// As a layer shows it: its items those of the where clause, ordered and combined by its rule.
    Snapshot(const MosaicDataset& mosaic, const MosaicViewSettings& settings) : Snapshot(mosaic) {
        if (!Trim(settings.whereClause).empty()) {
            const std::vector<ObjectId> chosen = mosaic.SelectItems(settings.whereClause);
            const std::set<ObjectId> kept(chosen.begin(), chosen.end());
            for (size_t i = items.size(); i-- > 0;) {
                if (!kept.contains(catalogOids[i])) {
                    items.erase(items.begin() + static_cast<std::ptrdiff_t>(i));
                    catalogOids.erase(catalogOids.begin() + static_cast<std::ptrdiff_t>(i));
                }
            }
        }
        ApplyRule(settings);
    }
    /// As a layer without a where clause shows the mosaic dataset of `all`.
    Snapshot(const Snapshot& all, const MosaicViewSettings& settings) : Snapshot(all) { ApplyRule(settings); }

    const std::vector<MosaicItem>& Items() const { return items; }
    ObjectId CatalogOid(const MosaicItem& item) const { return catalogOids[static_cast<size_t>(&item - items.data())]; }

private:
    /// The grid and the rule of a layer's settings.
    void ApplyRule(const MosaicViewSettings& settings) {
        grid = settings.grid;
        if (grid && !definition.serving.contains("DefaultResamplingMethod"))
            definition.serving["DefaultResamplingMethod"] = static_cast<int64_t>(Resampling::Bilinear);
        if (!settings.rule)
            return;
        const MosaicRule& rule = *settings.rule;
        std::map<String, ServingValue>& serving = definition.serving;
        if (!rule.method.empty())
            serving["AllowedMosaicMethods"] = rule.method;
        if (!rule.orderField.empty())
            serving["SortField"] = rule.orderField;
        serving["SortValue"] = rule.orderBase;
        serving["SortAscending"] = rule.sortAscending;
        if (const std::optional<int> code = MosaicOperatorCode(rule.mosaicOperator))
            serving["MosaicOperator"] = static_cast<int64_t>(*code);
        for (const String& id : Split(ReplaceAll(rule.lockRasterIds, ",", " "), ' '))
            if (const std::optional<int64_t> number = ParseInteger(Trim(id)))
                lockedIds.push_back(*number);
    }

    void ShowMembers() {
        std::vector<MosaicItem> shown;
        for (MosaicItem& item : items) {
            std::optional<std::vector<MosaicItem>> members =
                item.category == c_primaryItem ? MergedMembers(item) : std::nullopt;
            if (!members) {
                catalogOids.push_back(item.oid);
                shown.push_back(std::move(item));
                continue;
            }
            for (MosaicItem& member : *members) {
                catalogOids.push_back(item.oid);
                shown.push_back(std::move(member));
            }
        }
        items = std::move(shown);
    }

public:
    const std::vector<MosaicSeamline>& Seamlines() const { return seamlines; }

    /// Whether the other shows the same: every member but the corrections themselves, which their parameters stand
    /// for, and the system by its text too, which the view gives as it stands.
    bool ShowsAsOther(const Snapshot& other) const {
        return path == other.path && definition == other.definition &&
               definition.reference.Wkt() == other.definition.reference.Wkt() && items == other.items &&
               catalogOids == other.catalogOids && seamlines == other.seamlines && boundary == other.boundary &&
               correctionParameters == other.correctionParameters && lockedIds == other.lockedIds && grid == other.grid;
    }
};

/// What a view has made of its snapshot: the grid, and the items on it.
struct Composed {
    RasterShape shape;
    /// The items combined by the mosaic operator, or blended across their seamlines where these have a blend width;
    /// a view that blends reads its cells from `blend`, its scales from `mosaic`.
    std::unique_ptr<Mosaic> mosaic;
    std::unique_ptr<SeamlineBlend> blend;
    /// The largest read that it serves; 0 for no limit.
    int64_t maxRows = 0, maxColumns = 0;
    /// Whether the colours of some items are corrected, so that a cell may come out as the value of the NoData.
    bool corrected = false;
    /// What the view says whenever it is opened: that it shows items whose cells are not square on square cells, or
    /// declares a NoData that items may hold.
    StringArray said;
};

/// What shows that the tables of a mosaic dataset hold what they held: of one in a .gpkg, that of its file. None for
/// other workspaces.
using CommittedState = gpkg::CommittedFileState;

std::optional<CommittedState> CommittedStateOf(const String& path) {
    try {
        const GPCatalogPath catalogPath(path);
        if (catalogPath.Format() != DataFormat::Gpkg)
            return std::nullopt;
        return gpkg::CommittedStateOfFile(catalogPath.WorkspacePath());
    } catch (const Error& error) {
        if (error.IsCancellation())
            throw;
        return std::nullopt;
    }
}

/// The mosaic datasets that this process read last, as committed, for the next view of one whose tables have not
/// changed since: a tool that reads a mosaic dataset opens a view of it in each step of its validation and in its
/// execution, and a layer's view opens the dataset's own view first.
class CommittedSnapshots {
public:
    /// Reads the mosaic dataset at `path`, or finds it read. `g_opening` is to be held.
    std::shared_ptr<const Snapshot> Of(const String& path) {
        // Taken before the tables are read, so that what is read is at least as new as what is kept under it.
        const std::optional<CommittedState> state = CommittedStateOf(path);
        if (state) {
            if (const Read* read = m_read.Find([&](const Read& r) { return r.path == path && r.state == *state; }))
                return read->snapshot;
        }
        const MosaicDataset mosaic = MosaicDataset::Open(path);
        auto snapshot = std::make_shared<const Snapshot>(mosaic);
        // The items of a referenced one are those of its source, which may change on its own.
        if (state && !mosaic.IsReferenced())
            m_read.Keep({path, *state, snapshot});
        return snapshot;
    }

private:
    struct Read {
        String path;
        CommittedState state;
        std::shared_ptr<const Snapshot> snapshot;
    };
    RecentEntries<Read> m_read;
};

CommittedSnapshots& ProcessSnapshots() {
    // Never destroyed, as the composed views are not.
    static auto* snapshots = new CommittedSnapshots;
    return *snapshots;
}

/// A view of a run's own state, which all threads that read it share, since neither the snapshot nor the mosaic
/// changes, and the mosaic reads each item on each thread by a reader of its own.
struct RegisteredView {
    std::shared_ptr<const Snapshot> snapshot;
    std::shared_ptr<const Composed> composed;
};

/// Views of runs' own state, by the token that stands for the path of each.
std::mutex& ViewsMutex() {
    static std::mutex mutex;
    return mutex;
}
std::map<String, RegisteredView>& Views() {
    static std::map<String, RegisteredView> views;
    return views;
}
constexpr StringView c_viewToken = "mosaic-view:";

/// A number by which an item sorts on a field: of a date, its milliseconds; none where the value is no number.
std::optional<double> SortKey(const Variant& value) {
    if (const std::optional<DateTime> date = value.GetKind() == Variant::Kind::Date ? value.ToDate() : std::nullopt)
        return static_cast<double>(date->Microseconds()) / 1000;
    return value.ToDouble();
}

/// The valid range of a band in a text of "minimum maximum" for each band, ";" between them, or one for all; none
/// where the band has none, or its minimum lies above its maximum, as "0 -1" does.
std::optional<PixelRange> ValidRangeOf(const String& text, int band) {
    const StringArray bands = Split(text, ';');
    if (bands.empty() || (bands.size() > 1 && static_cast<size_t>(band) >= bands.size()))
        return std::nullopt;
    const StringArray values = Split(String(Trim(bands[bands.size() == 1 ? 0 : band])), ' ');
    const std::optional<double> low = values.size() == 2 ? ParseDouble(values[0]) : std::nullopt;
    const std::optional<double> high = values.size() == 2 ? ParseDouble(values[1]) : std::nullopt;
    if (!low || !high || *low > *high)
        return std::nullopt;
    return PixelRange{*low, *high};
}

/// What is known of the values that an item shows, without reading its cells: its NoData, the range of its pixel
/// type, its valid range, and its statistics where it stores them (read once, when first asked).
class KnownValues {
public:
    KnownValues(RasterDataset dataset, std::vector<std::optional<double>> ignored, String validRange)
        : m_dataset(std::move(dataset)), m_ignored(std::move(ignored)), m_validRange(std::move(validRange)) {}

    std::optional<double> NoData(int band) const {
        return band < m_dataset.BandCount() ? m_dataset.NoData(band) : std::nullopt;
    }
    /// The value that Define Mosaic Dataset NoData gave the band, if any.
    std::optional<double> Ignored(int band) const {
        return band < std::ssize(m_ignored) ? m_ignored[static_cast<size_t>(band)] : std::nullopt;
    }
    bool HasBand(int band) const { return band < m_dataset.BandCount(); }
    /// Whether the item keeps statistics of every band that counted every cell.
    bool Counted() {
        for (int band = 0; band < m_dataset.BandCount(); ++band)
            if (!Statistics(band))
                return false;
        return true;
    }

    /// Whether no cell of the band, as the item shows it, holds the value.
    bool Lacks(int band, double value) {
        if (value == Ignored(band))
            return true;
        if (band >= m_dataset.BandCount())
            return false;
        if (m_dataset.NoData(band) == value)
            return true;
        const auto outside = [&](PixelRange range) { return value < range.minimum || value > range.maximum; };
        if (const PixelType type = m_dataset.GetPixelType(); !IsFloatingPoint(type) && outside(RangeOf(type)))
            return true;
        if (const std::optional<PixelRange> valid = ValidRangeOf(m_validRange, band); valid && outside(*valid))
            return true;
        const std::optional<BandStatistics>& statistics = Statistics(band);
        return statistics && outside({statistics->minimum, statistics->maximum});
    }

    /// Where the value lies beside every value of the band that the item shows, as far as its type, valid range and
    /// statistics tell: below them all, or above them all (its own NoData may lie between them).
    enum class Side { Below, Above, Either, Unknown };
    Side SideOf(int band, double value) {
        if (band >= m_dataset.BandCount())
            return Side::Either;
        std::vector<PixelRange> ranges;
        if (const PixelType type = m_dataset.GetPixelType(); !IsFloatingPoint(type))
            ranges.push_back(RangeOf(type));
        if (const std::optional<PixelRange> valid = ValidRangeOf(m_validRange, band))
            ranges.push_back(*valid);
        if (const std::optional<BandStatistics>& statistics = Statistics(band))
            ranges.push_back({statistics->minimum, statistics->maximum});
        for (const PixelRange& range : ranges) {
            if (value < range.minimum)
                return Side::Below;
            if (value > range.maximum)
                return Side::Above;
        }
        // Its own NoData at an end of its type's range leaves every cell with data on one side.
        if (const PixelType type = m_dataset.GetPixelType(); !IsFloatingPoint(type) && m_dataset.NoData(band) == value)
            return value == RangeOf(type).minimum   ? Side::Below
                   : value == RangeOf(type).maximum ? Side::Above
                                                    : Side::Unknown;
        return Side::Unknown;
    }

private:
    /// The stored statistics of the band where they counted every cell but NoData: sampled ones, or ones that left
    /// values out, may miss a value that the cells hold.
    const std::optional<BandStatistics>& Statistics(int band) {
        if (!m_statistics) {
            m_statistics.emplace(static_cast<size_t>(m_dataset.BandCount()));
            try {
                const std::unique_ptr<RasterStore> store = m_dataset.OpenStore();
                for (int i = 0; i < m_dataset.BandCount(); ++i) {
                    const std::optional<BandStatistics> kept = store->GetStatistics(i);
                    if (kept && kept->skipX == 1 && kept->skipY == 1 && kept->excludedValues.empty())
                        (*m_statistics)[static_cast<size_t>(i)] = kept;
                }
            } catch (const Error& error) {
                if (error.IsCancellation())
                    throw;
            }
        }
        return m_statistics->at(static_cast<size_t>(band));
    }

    RasterDataset m_dataset;
    std::vector<std::optional<double>> m_ignored;
    String m_validRange;
    std::optional<std::vector<std::optional<BandStatistics>>> m_statistics;
};

/// Whether the cells of an item's dataset may be counted on all threads while the view is being composed: not those
/// of a view of other rasters, such as another mosaic dataset, whose own view waits for this one's.
bool CountableOnAllThreads(const RasterDataset& dataset) {
    return !ViewsOtherRasters(dataset);
}

/// The NoData that the view declares for a band where the mosaic dataset has none of its own, and where it is not
/// known to be free, what says so. Where its items hold every value, none is: a mask marks the cells that no item
/// covers.
struct ChosenNoData {
    double value = 0;
    String guessed;
    bool masks = false;
};

/// A value that no item shows, so that cells that no item covers are told from data. The candidates are the items' own
/// NoData (the first item's first), then the least value of the pixel type, then the greatest; the first that every
/// item lacks, as far as `KnownValues` tells, is taken. Where none is, the cells of the items that keep no statistics
/// are counted, and the greatest value that none of them holds is taken where the others lack it too; else the cells
/// of all items are counted. Where no value is free, as the items hold every value of the type, none is taken: a mask
/// marks those cells (`masks`). Where the items' values are not what the view shows (summed, colour corrected, or
/// resampled by cubic convolution, which overshoots), or not all of them can be counted, it is the first item's
/// NoData, else the least value, and `guessed` says so. Where the view makes values between those of
/// the items (`between` says how: their mean or blend where they meet), a value that each item lacks may still be
/// made, as 5 between 4 and 6: a candidate is then taken only where it lies below the values of every item, or above
/// them all; of the cells counted, only the greatest value of the type, where none holds it; and the guess is the
/// least value, which only cells of it give.
ChosenNoData FreeNoData(int band, PixelType type, std::vector<KnownValues>& items,
                        const std::vector<CountedView>& counted, StringView itemsChange, StringView between) {
    const PixelRange storable = RangeOf(IsFloatingPoint(type) ? PixelType::F32 : type);
    std::vector<double> candidates;
    for (KnownValues& item : items) {
        for (const std::optional<double> own : {item.NoData(band), item.Ignored(band)})
            if (own && !std::isnan(*own) && *own >= storable.minimum && *own <= storable.maximum &&
                (IsFloatingPoint(type) || *own == std::trunc(*own)) &&
                std::ranges::find(candidates, *own) == candidates.end())
                candidates.push_back(*own);
    }
    const std::optional<double> firstOwn = items.front().NoData(band);
    const double fallback = between.empty() ? firstOwn.value_or(storable.minimum) : storable.minimum;
    for (const double bound : {storable.minimum, storable.maximum})
        if (std::ranges::find(candidates, bound) == candidates.end())
            candidates.push_back(bound);
    // Where the view makes values between the items': whether it lies on one side of every item not read.
    const auto besideAll = [&](double value, const std::vector<bool>& read, KnownValues::Side side) {
        for (size_t i = 0; i < items.size(); ++i) {
            const KnownValues::Side own = read[i] ? side : items[i].SideOf(band, value);
            if (own != KnownValues::Side::Either && own != side)
                return false;
        }
        return true;
    };
    const auto lackedByAll = [&](double value, const std::vector<bool>& read) {
        if (!between.empty())
            return besideAll(value, read, KnownValues::Side::Below) || besideAll(value, read, KnownValues::Side::Above);
        for (size_t i = 0; i < items.size(); ++i)
            if (!read[i] && !items[i].Lacks(band, value))
                return false;
        return true;
    };
    // A value that no counted cell holds: where values are made between theirs, only one above them all.
    const auto freeOfCounted = [&](std::optional<double> free) {
        return free && (between.empty() || *free == storable.maximum) ? free : std::nullopt;
    };
    const auto guess = [&](StringView why) {
        return ChosenNoData{.value = fallback,
                            .guessed = Format("gives the cells that no item covers the NoData value {}, which cells "
                                              "with data of its items may hold too: {}. Define Mosaic Dataset NoData "
                                              "to give it a value that no item holds.",
                                              NumberText(fallback), why)};
    };
    if (!itemsChange.empty())
        return guess(itemsChange);
    const std::vector<bool> none(items.size(), false);
    for (const double candidate : candidates)
        if (lackedByAll(candidate, none))
            return {.value = candidate};
    // The cells of the items that keep no statistics, then of all of them.
    std::vector<bool> read(items.size(), false);
    std::vector<CountedView> unknown;
    for (size_t i = 0; i < items.size(); ++i)
        if (!items[i].Counted()) {
            read[i] = true;
            unknown.push_back(counted[i]);
        }
    const auto uncountable = [](const std::vector<CountedView>& some) {
        return std::ranges::find_if(
            some, [](const CountedView& item) { return !CountableOnAllThreads(item.raster.Dataset()); });
    };
    if (!unknown.empty() && unknown.size() < items.size() && uncountable(unknown) == unknown.end())
        if (const std::optional<double> free = freeOfCounted(FreeValueOfCells(unknown, type));
            free && lackedByAll(*free, read))
            return {.value = *free};
    if (const auto view = uncountable(counted); view != counted.end())
        return guess(Format("the cells of {}, a view of other rasters, are not counted",
                            ShownPath(view->raster.Dataset().Path())));
    if (const std::optional<double> free = freeOfCounted(FreeValueOfCells(counted, type)))
        return {.value = *free};
    if (!between.empty())
        return guess(between);
    return {.masks = true};
}

std::optional<double> SortBase(const String& text) {
    if (const std::optional<double> number = ParseDouble(text))
        return number;
    if (const std::optional<DateTime> date = DateTime::Parse(text))
        return static_cast<double>(date->Microseconds()) / 1000;
    return std::nullopt;
}

/// The items in the order in which FIRST takes them, by the default mosaic method (the first one allowed): by their
/// seamlines where M has any; from the centre of all for Center and Nadir, and from the viewpoint (that centre moved
/// by ViewpointSpacingX and ViewpointSpacingY) for Viewpoint; by the distance of the sort field's value from the sort
/// value (or by the value alone) for ByAttribute; the locked items alone, in their order, for LockRaster where a
/// layer locks some; by id for None; else from the north-west corner of all of them outwards. Where
/// CellSizeTolerance is set, the items whose cells are no coarser than the finest by more than that factor come
/// before the others, in that order. At most MaxMosaicImageCount of them are shown.
std::vector<const MosaicItem*> ItemsInOrder(const Snapshot& mosaic) {
    const MosaicDefinition& definition = mosaic.definition;
    std::vector<const MosaicItem*> items;
    WKSEnvelope all;
    for (const MosaicItem& item : mosaic.Items()) {
        if (item.category == c_primaryItem && !item.shape.IsEmpty()) {
            items.push_back(&item);
            all.Include(item.shape.Envelope());
        }
    }
    const StringArray allowed = ServingList(definition, "AllowedMosaicMethods");
    const String method = allowed.empty() ? String() : allowed.front();
    const auto is = [&](StringView name) { return EqualsNoCase(method, name); };
    const auto distanceFrom = [&](WKSPoint from) {
        std::ranges::stable_sort(items, {}, [&](const MosaicItem* item) {
            return std::hypot(item->centerX - from.x, item->centerY - from.y);
        });
    };
    if (!mosaic.Seamlines().empty() && (method.empty() || is("Seamline"))) {
        std::map<ObjectId, size_t> rank;
        for (size_t i = 0; i < mosaic.Seamlines().size(); ++i)
            rank.emplace(mosaic.Seamlines()[i].itemOid, i);
        std::ranges::stable_sort(items, {}, [&](const MosaicItem* item) {
            const auto found = rank.find(mosaic.CatalogOid(*item));
            return found == rank.end() ? rank.size() : found->second;
        });
    } else if (is("Center") || is("Nadir")) {
        distanceFrom(all.Center());
    } else if (is("Viewpoint")) {
        const WKSPoint centre = all.Center();
        distanceFrom({centre.x + ServingDouble(definition, "ViewpointSpacingX").value_or(0),
                      centre.y + ServingDouble(definition, "ViewpointSpacingY").value_or(0)});
    } else if (is("ByAttribute")) {
        const String field = ServingText(definition, "SortField").value_or("");
        const std::optional<double> base = SortBase(ServingText(definition, "SortValue").value_or(""));
        const bool ascending = ServingBool(definition, "SortAscending").value_or(true);
        const auto key = [&](const MosaicItem* item) {
            const double value = SortKey(ItemFieldValue(*item, field)).value_or(0);
            return base ? std::abs(value - *base) : value;
        };
        std::ranges::stable_sort(items, [&](const MosaicItem* a, const MosaicItem* b) {
            return ascending ? key(a) < key(b) : key(a) > key(b);
        });
    } else if (is("LockRaster") && !mosaic.lockedIds.empty()) {
        std::vector<const MosaicItem*> locked;
        for (const ObjectId id : mosaic.lockedIds) {
            for (const MosaicItem& item : mosaic.Items()) {
                if (mosaic.CatalogOid(item) == id && !item.shape.IsEmpty() &&
                    std::ranges::find(locked, &item) == locked.end())
                    locked.push_back(&item);
            }
        }
        items = std::move(locked);
    } else if (!is("None")) {
        distanceFrom({all.xMin, all.yMax});
    }
    if (const std::optional<double> tolerance = ServingDouble(definition, "CellSizeTolerance");
        tolerance && *tolerance >= 0 && !items.empty()) {
        const auto size = [](const MosaicItem* item) { return item->lowPS; };
        const double finest = size(*std::ranges::min_element(items, {}, size));
        if (finest > 0)
            std::ranges::stable_partition(items, [&](const MosaicItem* item) {
                return size(item) <= 0 || size(item) <= finest * (1 + *tolerance);
            });
    }
    if (const std::optional<int64_t> most = ServingLong(definition, "MaxMosaicImageCount");
        most && *most > 0 && std::ssize(items) > *most)
        items.resize(static_cast<size_t>(*most));
    return items;
}

/// The value of each band of an item whose cells have no data beside the band's own NoData, from the item's NoData
/// text: Define Mosaic Dataset NoData parts bands by ";" and the values of a band by blanks, of which the first
/// counts, or gives one text for all bands; adding an item records the NoData of each of its bands, blank between them,
/// which its raster reads band by band already.
std::vector<std::optional<double>> IgnoredOfBands(const String& text, const RasterDataset& dataset) {
    const auto first = [](StringView band) -> std::optional<double> {
        const StringArray values = Split(String(Trim(band)), ' ');
        return values.empty() ? std::nullopt : ParseDouble(values.front());
    };
    const int bands = dataset.BandCount();
    if (Trim(text).empty() || text == NoDataText(dataset))
        return {};
    std::vector<std::optional<double>> ignored;
    if (text.find(';') != String::npos) {
        for (const String& band : Split(text, ';'))
            ignored.push_back(first(band));
        return ignored;
    }
    // One number for each band, as adding records it for a raster whose every band has a NoData.
    const StringArray values = Split(String(Trim(text)), ' ');
    const bool eachBand =
        bands > 1 && std::ssize(values) == bands &&
        std::ranges::all_of(values, [](const String& value) { return ParseDouble(value).has_value(); });
    if (eachBand) {
        for (const String& value : values)
            ignored.push_back(ParseDouble(value));
        return ignored;
    }
    return std::vector(static_cast<size_t>(std::max(1, bands)), first(text));
}

}  // namespace

MosaicItemReading ReadMosaicItem(const MosaicItem& item, const MosaicDefinition& definition) {
    const SpatialReference& reference = definition.reference;
    // An item's cache stands for its source, which then need not be there.
    const bool cached = !item.cachePath.empty() && std::filesystem::exists(item.cachePath);
    // A cache is in the mosaic dataset's system already.
    RasterDataset dataset = cached ? RasterDataset::Open(item.cachePath) : OpenItemRaster(item);
    Raster input(dataset);
    const SpatialReference own = dataset.GetSpatialReference();
    const StringArray shifts = ItemDatumShifts(definition, own, dataset.Grid().Extent());
    const double size = item.lowPS > 0 ? item.lowPS : CellSizeIn(dataset, reference, shifts);
    // Where the cells are shown on the ground, where that is not where the item's own grid puts them.
    std::optional<WKSEnvelope> placed;
    if (const std::shared_ptr<const RpcModel> rpc = PlacingRpcOf(dataset)) {
        // Only its sensor's model places it, as it places its footprint: it is shown ortho-corrected through the
        // model, at the height about which the model was fitted.
        input = Orthorectified(dataset, {.constant = rpc->MeanHeight()}, reference);
        placed = input.Grid().Extent();
    } else if (!reference.IsUnknown() && !own.IsUnknown() && !own.SameCoordinateSystem(reference)) {
        // Shown projected, each cell where it lies in the mosaic dataset's system.
        placed =
            RasterGeometryOperator().Project(Projector(own, reference, {.transformations = shifts}),
                                             Projector(reference, own, {.transformations = shifts}), reference, input);
    }
    if (placed)
        input.SetGrid({.columns = std::max<int64_t>(1, std::llround(placed->Width() / size)),
                       .rows = std::max<int64_t>(1, std::llround(placed->Height() / size)),
                       .left = placed->xMin,
                       .top = placed->yMax,
                       .cellWidth = size,
                       .cellHeight = size});
    // A mosaic dataset of fewer bands than an image leaves its alpha band out: the cells that it hides show none.
    if (const std::optional<int> alpha = dataset.Shape().alphaBand;
        alpha && definition.bandCount > 0 && *alpha >= definition.bandCount)
        input.TakeAlphaAsMask();
    const std::vector<std::optional<double>> ignored = IgnoredOfBands(item.noData, dataset);
    for (int band = 0; band < input.BandCount() && band < std::ssize(ignored); ++band)
        input.IgnoreValueOfBand(band, ignored[static_cast<size_t>(band)]);
    return {.dataset = std::move(dataset), .raster = std::move(input), .cellSize = size, .ignored = ignored};
}

namespace {

/// Each thread that reads a mosaic dataset opens a view of its own, but the views read the tables of one workspace,
/// whose connection serves one thread at a time; a view of an item that is a mosaic dataset opens within another.
std::recursive_mutex g_opening;

/// Opens the items of the snapshot and lays them out on the view's grid. `g_opening` is to be held.
std::shared_ptr<const Composed> Compose(const String& path, const Snapshot& snapshot) {
    auto composed = std::make_shared<Composed>();
    RasterShape& shape = composed->shape;
    const MosaicDefinition& definition = snapshot.definition;
    const SpatialReference& reference = definition.reference;
    std::vector<Raster> inputs;
    std::vector<std::shared_ptr<const ColourSurface>> surfaces;
    std::map<ObjectId, const MosaicSeamline*> seamlines;
    for (const MosaicSeamline& seamline : snapshot.Seamlines())
        seamlines.emplace(seamline.itemOid, &seamline);
    // Blending items show beyond their seamlines, within their footprints, by their bands.
    const bool blending =
        std::ranges::any_of(snapshot.Seamlines(), [](const MosaicSeamline& s) { return s.blendWidth > 0; });
    std::vector<const MosaicSeamline*> seamlineOf;
    // The serving properties that shape what is shown.
    const bool clipToFootprint = ServingBool(definition, "ClipToFootprint").value_or(false);
    const bool clipToBoundary =
        ServingBool(definition, "ClipToBoundary").value_or(false) && !snapshot.boundary.IsEmpty();
    std::optional<Resampling> resampling;
    if (const std::optional<int64_t> code = ServingLong(definition, "DefaultResamplingMethod");
        code && *code >= 0 && *code <= 3)
        resampling = static_cast<Resampling>(*code);
    composed->maxRows = ServingLong(definition, "MaxImageHeight").value_or(0);
    composed->maxColumns = ServingLong(definition, "MaxImageWidth").value_or(0);
    double cellSize = 0;
    // The cells of the finest items along each axis, where all of them have the same; none where they differ.
    std::optional<std::pair<double, double>> axes;
    String unlike;
    WKSEnvelope extent;
    std::vector<KnownValues> known;
    std::vector<CountedView> counted;
    bool clipped = false;
    int bands = definition.bandCount;
    for (const MosaicItem* item : ItemsInOrder(snapshot)) {
        MosaicItemReading reading = ReadMosaicItem(*item, definition);
        RasterDataset& dataset = reading.dataset;
        Raster& input = reading.raster;
        const double size = reading.cellSize;
        // An item read on its own grid has the cells of its grid, whose mean side is its cell size; another, moved
        // or projected, is read on square cells of that size.
        const double width = input.Grid().cellWidth, height = input.Grid().cellHeight;
        const std::pair own =
            std::abs((width + height) / 2 - size) <= 1e-9 * size ? std::pair(width, height) : std::pair(size, size);
        if (cellSize == 0 || size < cellSize * (1 - 1e-9)) {
            axes = own;
            unlike.clear();
        } else if (size <= cellSize * (1 + 1e-9) && axes && *axes != own) {
            axes.reset();
            unlike = dataset.Path();
        }
        cellSize = cellSize == 0 ? size : std::min(cellSize, size);
        if (resampling)
            input.SetResampling(*resampling);
        counted.push_back({input, reading.ignored});
        const ObjectId oid = snapshot.CatalogOid(*item);
        const auto seamline = seamlines.find(oid);
        seamlineOf.push_back(seamline == seamlines.end() ? nullptr : seamline->second);
        clipped = clipped || seamline != seamlines.end() || clipToFootprint || clipToBoundary;
        if (seamline != seamlines.end() && !blending)
            input.SetClipShape(std::make_shared<PointLocator>(seamline->second->shape));
        else if (clipToFootprint || seamline != seamlines.end())
            input.SetClipShape(std::make_shared<PointLocator>(clipToBoundary ? Intersect(item->shape, snapshot.boundary)
                                                                             : item->shape));
        else if (clipToBoundary)
            input.SetClipShape(std::make_shared<PointLocator>(snapshot.boundary));
        extent.Include(input.Grid().Extent());
        if (definition.bandCount == 0)
            bands = std::max(bands, input.BandCount());
        known.emplace_back(dataset, reading.ignored, item->validRange);
        const auto correction = snapshot.corrections.find(oid);
        surfaces.push_back(correction == snapshot.corrections.end() ? nullptr : correction->second);
        inputs.push_back(std::move(input));
    }
    if (inputs.empty())
        throw Error(msg::CannotOpen(path).With("The mosaic dataset has no items to show."), E_FAIL);
    double cellWidth = cellSize, cellHeight = cellSize;
    if (const std::optional<std::pair<double, double>> given = ServingCellSize(definition)) {
        std::tie(cellWidth, cellHeight) = *given;
        cellSize = (cellWidth + cellHeight) / 2;
    } else if (axes)
        std::tie(cellWidth, cellHeight) = *axes;
    else if (!unlike.empty() && !snapshot.grid)
        composed->said.push_back(Format("{} shows its items on square cells of {}: its finest items, such as {}, have "
                                        "cells of different widths and heights, which one grid cannot keep for all of "
                                        "them, so their cells are resampled.",
                                        path, NumberText(cellSize), unlike));
    const Geometry boundary = snapshot.boundary;
    WKSEnvelope shown = boundary.IsEmpty() ? extent : boundary.Envelope();
    // A boundary kept on the grid of a store's coordinates, as in a .gdb, lies a little beside the items' cells: its
    // edges that are the items' own but for that rounding are theirs, so that the view neither moves the cells nor
    // adds a row or column of no data.
    const double near = std::min(cellWidth, cellHeight) * 1e-3;
    for (auto [edge, own] : {std::pair(&shown.xMin, extent.xMin), std::pair(&shown.xMax, extent.xMax),
                             std::pair(&shown.yMin, extent.yMin), std::pair(&shown.yMax, extent.yMax)})
        if (std::abs(*edge - own) <= near)
            *edge = own;
    shape.grid = snapshot.grid.value_or(
        RasterGrid{.columns = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(shown.Width() / cellWidth - 1e-9))),
                   .rows = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(shown.Height() / cellHeight - 1e-9))),
                   .left = shown.xMin,
                   .top = shown.yMax,
                   .cellWidth = cellWidth,
                   .cellHeight = cellHeight});
    shape.bands = std::max(1, bands);
    // Items whose last band is their transparency, as many bands as the view's, give it an alpha band, beside items
    // of a band fewer: their colours show where their alpha does, the next item's where it hides them, and the view's
    // alpha is opaque where any item shows.
    const auto withAlpha = [&](const Raster& input) {
        return input.BandCount() == shape.bands && input.Dataset().Shape().alphaBand == shape.bands - 1;
    };
    const bool alphaShown = shape.bands > 1 && std::ranges::any_of(inputs, withAlpha) &&
                            std::ranges::all_of(inputs, [&](const Raster& input) {
                                return withAlpha(input) || input.BandCount() == shape.bands - 1;
                            });
    if (alphaShown) {
        shape.alphaBand = shape.bands - 1;
        for (Raster& input : inputs)
            input.TakeAlphaAsMask();
        for (CountedView& view : counted)
            view.raster.TakeAlphaAsMask();
    }
    shape.pixelType = definition.pixelType.value_or(inputs.front().Dataset().GetPixelType());
    shape.wkt = reference.Wkt();
    shape = DrawnFrom(std::move(shape), inputs);
    MosaicOptions options{.tolerance = 0.01, .surfaces = std::move(surfaces)};
    if (const std::optional<int64_t> op = ServingLong(definition, "MosaicOperator"); op && *op >= 1 && *op <= 7)
        options.op = static_cast<MosaicOperator>(*op);
    // Cells that no shown item covers are no data, not values: without a NoData of its own, the view declares one that
    // no item shows.
    const String itemsChange = options.op == MosaicOperator::Sum ? "its items are summed"
                               : resampling == Resampling::Cubic ? "its items are resampled by cubic convolution"
                               : std::ranges::any_of(options.surfaces, [](const auto& s) { return s != nullptr; })
                                   ? "the colours of its items are corrected"
                                   : "";
    // An item whose cells are not read cell for cell on the view's grid, as a mosaic reads them, is interpolated.
    const auto interpolated = [&](const Raster& input) {
        const RasterGrid& own = input.Dataset().Grid();
        const auto off = [&](double at) { return std::abs(at - std::round(at)) > options.tolerance; };
        return (input.GetResampling() == Resampling::Bilinear || input.GetResampling() == Resampling::Cubic) &&
               (input.Placement() || own.cellWidth != shape.grid.cellWidth || own.cellHeight != shape.grid.cellHeight ||
                off(shape.grid.ColumnAt(own.left)) || off(shape.grid.RowAt(own.top)));
    };
    const bool interpolates = std::ranges::any_of(inputs, interpolated);
    const String between = options.op == MosaicOperator::Mean
                               ? "its items' values are averaged where they meet, which gives values between theirs"
                           : options.op == MosaicOperator::Blend || blending
                               ? "its items' values are blended where they meet, which gives values between theirs"
                           : interpolates ? "its items' cells are resampled by bilinear interpolation, which gives "
                                            "values between theirs"
                                          : "";
    // Items that cover the whole view, each cell of theirs with data, leave no cell empty: its cells keep every value,
    // such as a land cover's class 0, which a NoData would take from them. Cells that a mask of an item marks are
    // empty.
    const bool covered = !clipped && !blending && Mosaic::CoversGrid(inputs, shape.grid) &&
                         std::ranges::none_of(inputs, [](const Raster& input) { return input.MasksSources(); });
    for (int band = 0; band < shape.bands; ++band) {
        std::optional<double> noData;
        if (static_cast<size_t>(band) < definition.noData.size())
            noData = definition.noData[band];
        const bool whole = covered && std::ranges::all_of(known, [&](const KnownValues& item) {
                               return item.HasBand(band) && !item.NoData(band) && !item.Ignored(band);
                           });
        // The alpha band says which cells show.
        if (noData || whole || alphaShown) {
            shape.noData.push_back(noData);
            continue;
        }
        const ChosenNoData chosen = FreeNoData(band, shape.pixelType, known, counted, itemsChange, between);
        shape.noData.push_back(chosen.masks ? std::nullopt : std::optional(chosen.value));
        shape.masked = shape.masked || chosen.masks;
        if (!chosen.guessed.empty() &&
            std::ranges::find(composed->said, Format("{} {}", path, chosen.guessed)) == composed->said.end())
            composed->said.push_back(Format("{} {}", path, chosen.guessed));
    }
    composed->corrected = std::ranges::any_of(options.surfaces, [](const auto& s) { return s != nullptr; });
    if (blending) {
        // The items as one mosaic give the blend its scales and unit, which their stored cells, blended, keep where
        // they share them; its cells come from the blend alone.
        composed->mosaic = std::make_unique<Mosaic>(inputs, shape.grid, options);
        std::vector<SeamlineBlend::Input> blended;
        for (size_t i = 0; i < inputs.size(); ++i) {
            SeamlineBlend::Input& input = blended.emplace_back(
                SeamlineBlend::Input{.raster = std::move(inputs[i]), .surface = options.surfaces[i]});
            if (const MosaicSeamline* seamline = seamlineOf[i])
                input.band = SeamlineBand{
                    .seamline = seamline->shape,
                    .width = seamline->blendWidth * (seamline->blendInGroundUnits ? 1 : shape.grid.cellWidth),
                    .type = static_cast<BlendType>(std::clamp(seamline->blendType, 1, 3))};
        }
        composed->blend = std::make_unique<SeamlineBlend>(std::move(blended), shape.grid);
        return composed;
    }
    composed->mosaic = std::make_unique<Mosaic>(std::move(inputs), shape.grid, std::move(options));
    return composed;
}

/// What a view is composed of besides its snapshot: the files of its items as they are, each with its .aux.xml and its
/// folder, whose stamp changes as files beside it come and go. None where an item is no file.
std::optional<std::vector<FileStamp>> ItemFileStamps(const Snapshot& snapshot) {
    std::vector<FileStamp> stamps;
    for (const MosaicItem& item : snapshot.Items()) {
        for (const String& source : {item.raster, item.cachePath}) {
            if (source.empty())
                continue;
            const std::filesystem::path file(source);
            FileStamp own = FileStamp::Of(file);
            if (own.inode == 0 && source == item.raster)
                return std::nullopt;
            stamps.push_back(own);
            stamps.push_back(FileStamp::Of(source + ".aux.xml"));
            stamps.push_back(FileStamp::Of(file.parent_path()));
        }
    }
    return stamps;
}

/// The views that this process composed last, for the next that shows the same: tools that read a mosaic dataset open
/// it in their validation and their execution, each of which would compose it again.
class ComposedViews {
public:
    /// Composes the snapshot, or finds it composed. `g_opening` is to be held.
    std::shared_ptr<const Composed> Of(const String& path, const std::shared_ptr<const Snapshot>& snapshot) {
        const std::optional<std::vector<FileStamp>> stamps = ItemFileStamps(*snapshot);
        if (!stamps)
            return Compose(path, *snapshot);
        if (const View* view =
                m_views.Find([&](const View& v) { return v.stamps == *stamps && v.snapshot->ShowsAsOther(*snapshot); }))
            return view->composed;
        std::shared_ptr<const Composed> composed = Compose(path, *snapshot);
        m_views.Keep({snapshot, *stamps, composed});
        return composed;
    }

private:
    struct View {
        std::shared_ptr<const Snapshot> snapshot;
        std::vector<FileStamp> stamps;
        std::shared_ptr<const Composed> composed;
    };
    RecentEntries<View> m_views;
};

ComposedViews& ProcessViews() {
    // Never destroyed, so that no item is closed after the format library has gone at exit.
    static auto* views = new ComposedViews;
    return *views;
}

/// A corrected value that the cells' type would store as the NoData, one step off it, on the side where the value
/// lies, within the type: a correction never turns a cell with data into one without.
double OffNoData(double value, double noData, PixelType type) {
    const PixelRange range = RangeOf(type);
    if (IsFloatingPoint(type)) {
        const auto stored = type == PixelType::F32 ? static_cast<double>(static_cast<float>(value)) : value;
        if (stored != noData)
            return value;
        return std::nextafter(noData, value < noData || noData == range.maximum ? -c_infinity : c_infinity);
    }
    if (std::clamp(std::nearbyint(value), range.minimum, range.maximum) != noData)
        return value;
    const bool down = noData == range.maximum || (value < noData && noData > range.minimum);
    return down ? noData - 1 : noData + 1;
}

class MosaicStore final : public RasterStore {
public:
    MosaicStore(const String& path, std::shared_ptr<const Snapshot> snapshot, std::shared_ptr<const Composed> composed)
        : m_path(path), m_dataset(std::move(snapshot)), m_composed(std::move(composed)) {
        for (const String& notice : m_composed->said)
            ReadNotices::PostToRun(Message{0, notice});
    }

    RasterShape Shape() override { return m_composed->shape; }

    void Read(int band, const CellWindow& window, double* cells) override {
        RequireServed(window);
        const std::span<double> span(cells, static_cast<size_t>(window.CellCount()));
        // The alpha band is opaque where the first band shows an item.
        const bool alpha = m_composed->shape.alphaBand == band;
        const int filled = alpha ? 0 : band;
        if (m_composed->blend)
            m_composed->blend->Fill(window, filled, span);
        else
            m_composed->mosaic->Fill(window, filled, span);
        if (alpha) {
            const double opaque = RangeOf(m_composed->shape.pixelType).maximum;
            for (double& cell : span)
                cell = std::isnan(cell) ? 0 : opaque;
            return;
        }
        // A band that a mask marks keeps its cells without data as NaN.
        if (MaskOf(band) == BandMask::OfDataset)
            return;
        const double fill = m_composed->shape.noData.at(band).value_or(0);
        for (double& cell : span) {
            if (std::isnan(cell))
                cell = fill;
            else if (m_composed->corrected)
                cell = OffNoData(cell, fill, m_composed->shape.pixelType);
        }
    }
    /// Of a band without a NoData, where its items hold every value, the cells that no item covers.
    BandMask MaskOf(int band) override {
        return m_composed->shape.masked && !m_composed->shape.noData.at(band) ? BandMask::OfDataset : BandMask::None;
    }
    int64_t MaskedCells(int band) override {
        if (MaskOf(band) == BandMask::None)
            return 0;
        const RasterGrid& grid = m_composed->shape.grid;
        const int64_t rows = std::max<int64_t>(1, std::min<int64_t>(grid.rows, (int64_t{1} << 22) / grid.columns));
        std::vector<double> cells;
        int64_t masked = 0;
        for (int64_t row = 0; row < grid.rows; row += rows) {
            const CellWindow strip{0, row, grid.columns, std::min(rows, grid.rows - row)};
            cells.resize(static_cast<size_t>(strip.CellCount()));
            Read(band, strip, cells.data());
            masked += std::ranges::count_if(cells, [](double cell) { return std::isnan(cell); });
        }
        return masked;
    }
    /// Where the items that show in the window give all its cells as they store them.
    String BandRole(int band) override { return m_composed->shape.alphaBand == band ? "Alpha" : ""; }
    bool ReadStored(int band, const CellWindow& window, PixelType type, void* cells) override {
        RequireServed(window);
        if (m_composed->blend || type != m_composed->shape.pixelType || StoredBytes(type) == 0 ||
            m_composed->shape.alphaBand == band)
            return false;
        const auto bytes = static_cast<size_t>(window.CellCount() * StoredBytes(type));
        return m_composed->mosaic->FillStored(window, band, type, std::span(static_cast<std::byte*>(cells), bytes));
    }
    void Write(int, const CellWindow&, const double*) override { RefuseChange(m_path); }
    void Warp(int band, const CellWindow& window, const CellMapping& mapping, StringView resampling, double* cells,
              std::vector<bool>& missing) override {
        WarpFromReadCells(*this, band, window, mapping, resampling, cells, missing);
    }
    /// Those that Batch Build Pyramids And Calculate Statistics estimated from the items, where it did.
    std::optional<BandStatistics> GetStatistics(int band) override {
        const auto found = m_dataset->definition.properties.find("bandStatistics");
        if (found == m_dataset->definition.properties.end())
            return std::nullopt;
        const nlohmann::json bands = nlohmann::json::parse(found->second, nullptr, false);
        if (!bands.is_array() || band < 0 || static_cast<size_t>(band) >= bands.size() ||
            !bands[static_cast<size_t>(band)].is_object())
            return std::nullopt;
        const nlohmann::json& own = bands[static_cast<size_t>(band)];
        return BandStatistics{.minimum = own.value("min", 0.0),
                              .maximum = own.value("max", 0.0),
                              .mean = own.value("mean", 0.0),
                              .standardDeviation = own.value("std", 0.0)};
    }
    std::optional<Histogram> GetHistogram(int) override { return std::nullopt; }
    void SetStatistics(int, const BandStatistics&, const std::optional<Histogram>&) override { RefuseChange(m_path); }
    void SetNoData(int, std::optional<double>) override { RefuseChange(m_path); }
    /// Those that all its items have alike, of a view of one band.
    /// None where they blend, as cells between two classes are none, or where the view interpolates them, which it
    /// says.
    std::optional<std::vector<ColormapEntry>> GetColormap(int band) override {
        if (!m_composed->mosaic || m_composed->blend || band != 0 || m_composed->shape.bands != 1)
            return std::nullopt;
        SayInterpolatedClasses();
        return m_composed->mosaic->AgreedColormap();
    }
    void SetColormap(int, const std::vector<ColormapEntry>&) override { RefuseChange(m_path); }
    std::optional<RasterValueTable> GetAttributeTable(int band) override {
        if (!m_composed->mosaic || m_composed->blend || band != 0 || m_composed->shape.bands != 1)
            return std::nullopt;
        SayInterpolatedClasses();
        return m_composed->mosaic->AttributeTable();
    }
    void SetAttributeTable(int, const RasterValueTable&) override { RefuseChange(m_path); }
    /// The scale, offset and unit that the items of a band share, by which the view keeps their stored cells; where
    /// they differ, none, which is said.
    ValueScaling GetScaling(int band) override {
        if (!m_composed->mosaic)
            return {};
        for (const String& unkept : m_composed->mosaic->UnkeptScalings(m_path))
            ReadNotices::PostToRun(Message{0, unkept});
        const std::vector<ValueScaling>& scalings = m_composed->mosaic->Scalings();
        return band >= 0 && band < std::ssize(scalings) ? scalings[static_cast<size_t>(band)] : ValueScaling{};
    }
    std::optional<GeoTransform> GetGeoTransform() override {
        const RasterGrid& grid = m_composed->shape.grid;
        return GeoTransform{grid.left, grid.cellWidth, 0, grid.top, 0, -grid.cellHeight};
    }
    std::map<String, String> Metadata() override { return m_dataset->definition.properties; }
    void SetMetadata(const String&, const String&) override { RefuseChange(m_path); }
    void BuildOverviews(std::span<const int>, StringView, StringView, const Poll&) override { RefuseChange(m_path); }
    void Close() override {}

private:
    void SayInterpolatedClasses() const {
        if (const std::optional<String> lost = m_composed->mosaic->InterpolatedClasses(m_path))
            ReadNotices::PostToRun(Message{0, *lost});
    }
    void RequireServed(const CellWindow& window) const {
        const int64_t maxRows = m_composed->maxRows, maxColumns = m_composed->maxColumns;
        if ((maxRows > 0 && window.rows > maxRows) || (maxColumns > 0 && window.columns > maxColumns))
            throw Error(Format("{} serves at most {} by {} cells at once; {} by {} were asked for.", m_path, maxColumns,
                               maxRows, window.columns, window.rows),
                        E_INVALIDARG);
    }

    String m_path;
    std::shared_ptr<const Snapshot> m_dataset;
    std::shared_ptr<const Composed> m_composed;
};

}  // namespace

RasterDataset OpenMosaicView(StringView path) {
    RasterLocation location = LocateRaster(path);
    location.mosaicView = true;
    const String functions = MosaicChainOf(path);
    if (functions.empty())
        return RasterDataset::OpenAt(std::move(location));
    // The mosaic of the items, held while the chain reads it by its token.
    RasterDataset items = OpenMosaicView(path, MosaicViewSettings{});
    FunctionTemplate chain = FunctionTemplate::Parse(functions);
    if (!chain.Bind(c_mosaicItemsVariable, FunctionValue::Text(items.Location().storagePath)))
        throw Error(Format("The chain of {} does not read the mosaic of its items.", path), E_FAIL);
    return OpenFunctionRaster(chain, {}).CopyOf(items.Path(), std::make_shared<RasterDataset>(items));
}

std::unique_ptr<RasterStore> OpenMosaicStore(const RasterLocation& location) {
    const std::unique_lock opening(g_opening);
    if (location.storagePath.starts_with(c_viewToken)) {
        RegisteredView view;
        {
            const std::lock_guard lock(ViewsMutex());
            if (const auto found = Views().find(location.storagePath); found != Views().end())
                view = found->second;
        }
        if (!view.snapshot)
            throw Error(Format("The view of {} is no longer there.", location.catalogPath), E_FAIL);
        // The first thread composes it, while the others wait for it at `opening`.
        if (!view.composed) {
            view.composed = ProcessViews().Of(location.catalogPath, view.snapshot);
            const std::lock_guard lock(ViewsMutex());
            if (const auto found = Views().find(location.storagePath); found != Views().end())
                found->second.composed = view.composed;
        }
        return std::make_unique<MosaicStore>(location.catalogPath, view.snapshot, view.composed);
    }
    std::shared_ptr<const Snapshot> snapshot = ProcessSnapshots().Of(location.catalogPath);
    std::shared_ptr<const Composed> composed = ProcessViews().Of(location.catalogPath, snapshot);
    return std::make_unique<MosaicStore>(location.catalogPath, std::move(snapshot), std::move(composed));
}

namespace {

/// Registers the snapshot under a token of its own, and opens the view of it; the registration lives as long as a
/// copy of the view does.
RasterDataset HoldView(std::shared_ptr<const Snapshot> snapshot) {
    static std::atomic<int64_t> next{0};
    const String token = Format("{}{}", c_viewToken, next++);
    const String path = snapshot->path;
    {
        const std::lock_guard lock(ViewsMutex());
        Views()[token] = {.snapshot = std::move(snapshot), .composed = nullptr};
    }
    const std::shared_ptr<const void> holder(nullptr, [token](const void*) {
        const std::lock_guard lock(ViewsMutex());
        Views().erase(token);
    });
    RasterLocation location = LocateRaster(path);
    location.mosaicView = true;
    location.storagePath = token;
    return RasterDataset::OpenAt(std::move(location)).CopyOf(path, holder);
}

}  // namespace

RasterDataset MosaicDataset::View(double cellSize, std::optional<Resampling> resampling) const {
    auto snapshot = std::make_shared<Snapshot>(*this);
    if (cellSize > 0)
        snapshot->definition.serving["CellSize"] = cellSize;
    if (resampling)
        snapshot->definition.serving["DefaultResamplingMethod"] = static_cast<int64_t>(*resampling);
    return HoldView(std::move(snapshot));
}

RasterDataset OpenMosaicView(StringView path, const MosaicViewSettings& settings) {
    std::shared_ptr<const Snapshot> snapshot;
    {
        const std::unique_lock opening(g_opening);
        if (Trim(settings.whereClause).empty())
            snapshot = std::make_shared<Snapshot>(*ProcessSnapshots().Of(String(path)), settings);
        else
            snapshot = std::make_shared<Snapshot>(MosaicDataset::Open(path), settings);
    }
    return HoldView(std::move(snapshot));
}

std::optional<RasterDataset> OpenHeldMosaicView(StringView storagePath) {
    if (!storagePath.starts_with(c_viewToken))
        return std::nullopt;
    String path;
    {
        const std::lock_guard lock(ViewsMutex());
        const auto found = Views().find(String(storagePath));
        if (found == Views().end())
            return std::nullopt;
        path = found->second.snapshot->path;
    }
    RasterLocation location = LocateRaster(path);
    location.mosaicView = true;
    location.storagePath = storagePath;
    return RasterDataset::OpenAt(std::move(location));
}

}  // namespace kessaline
