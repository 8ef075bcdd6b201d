/*
 * Edits and inspects the items of a mosaic dataset through the shared MosaicDataset object:
 * removing items, repairing and listing paths, importing geometry, synchronizing with source
 * files, re-running logged additions and thinning overlapping items. The functions that take an
 * item filter resolve it through FilterItems, which yields object ids; rows are then looked up by
 * id in Items(), which has to stay sorted by oid. Changes to an item are followed by Touch, and
 * file removals wait for the dataset's Finish. Synchronizing reads sources on parallel workers
 * into separate slots and merges them afterwards on the calling thread.
 */
#include "host/data/mosaic/mosaic_items.h"

#include <filesystem>
#include <ranges>

#include <nlohmann/json.hpp>

#include "host/data/catalog.h"
#include "host/data/dataset_location.h"
#include "host/data/mosaic/mosaic_operations.h"
#include "host/data/raster/functions/function_template.h"
#include "host/data/raster/raster_catalog.h"
#include "host/data/raster/raster_commands.h"
#include "host/data/read_notices.h"
#include "host/data/table_writer.h"
#include "host/geometry/predicates.h"
#include "host/geometry/set_operators.h"
#include "platform/error.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

/// The folder that a file definition (of overviews or the item cache) names, else the default one.
String FolderOf(const String& definition, const String& fallback) {
    // Parsing with exceptions off turns malformed text into a discarded value, which is not an
    // object, so a broken definition ends at the fallback just as an empty one does.
    const Json parsed = Json::parse(definition.empty() ? "{}" : definition, nullptr, false);
    if (parsed.is_object() && parsed.contains("folder") && parsed["folder"].is_string() &&
        !parsed["folder"].get<String>().empty())
        return parsed["folder"].get<String>();
    return fallback;
}

/// Removes at `Finish` a file that the mosaic dataset made, with the files beside it; files outside its own folders
/// are sources, which are never removed.
void RemoveOwnFile(MosaicDataset& mosaic, const String& path, const String& folder) {
    // The folder test is what protects source rasters: a path outside the given folder is left
    // alone even when an item names it.
    if (path.empty() || !IsWithin(path, folder))
        return;
    // Starts with the path alone, so that the list is still usable when opening the raster throws
    // before the assignment.
    StringArray files{path};
    try {
        files = RasterDataset::Open(path).OwnFiles();
    } catch (const Error&) {
        // A file that is no raster, or no longer one, goes alone.
    }
    for (const String& file : files)
        mosaic.RemoveFileAtFinish(file);
}

// Compares the source file's time and size with those kept in the item. A file whose time cannot
// be read counts as not stale, because a missing file is dealt with as broken elsewhere.
bool IsStale(const MosaicItem& item) {
    std::error_code failure;
    const fs::path file(item.raster);
    const auto written = fs::last_write_time(file, failure);
    if (failure)
        return false;
    // file_clock has its own epoch, so the time is converted to the system clock before it is
    // compared with the stored milliseconds.
    const auto since = std::chrono::file_clock::to_sys(written).time_since_epoch();
    const int64_t milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    const auto size = fs::file_size(file, failure);
    // A workspace that keeps dates to the second, as a .gdb does, kept the source's time so.
    const int64_t kept = item.srcTime.Milliseconds();
    // A stored time on a whole second is taken as possibly rounded and matches anything less than
    // a second away: 5000 kept matches 5734 on disk. A stored 5200 has to match exactly, so 5201
    // makes the item stale.
    const bool sameTime = milliseconds == kept || (kept % 1000 == 0 && std::abs(milliseconds - kept) < 1000);
    // A size that could not be read is ignored, leaving the time to decide alone.
    return !sameTime || (!failure && static_cast<int64_t>(size) != item.srcSize);
}

/// What a path is written as in a table of paths: absolute, with "/" between folders.
String ShownPath(const String& path) {
    // The error code overload keeps a path that cannot be made absolute from throwing; it is then
    // shown as it was given.
    std::error_code failure;
    const fs::path absolute = fs::absolute(path, failure);
    return failure ? path : absolute.generic_string();
}

/// Changes the paths of an item's raster with `repair`: the raster itself, or the paths that its function names,
/// written back in the form that it was stored in. Whether any changed.
template <class Repair>
bool RepairRasterPaths(String& raster, Repair& repair) {
    // A plain path goes straight to the callback; text that holds a function has to be parsed so
    // that its inner paths can be reached.
    if (!IsFunctionText(raster))
        return repair(raster);
    try {
        FunctionTemplate function = FunctionTemplate::Parse(raster);
        bool any = false;
        // The callback stands before "|| any" on purpose: the other way round, short-circuiting
        // would skip every path after the first one changed.
        ForEachRasterPath(function.Root(), [&](String& path) { any = repair(path) || any; });
        // The text is rewritten only after a change, so untouched functions keep their exact
        // spelling. A leading "<" in the old text selects XML, otherwise JSON is written.
        if (any)
            raster = Trim(raster).starts_with("<") ? function.ToXml() : function.ToJson();
        return any;
    } catch (const Error&) {
        // Text that cannot be parsed stays as it is and counts as unchanged, so one bad function
        // does not stop a repair over many items.
        return false;
    }
}

/// Hands out one command per chosen item, for the workers of `RunRasterCommands`.
class ItemCommands final : public RasterCommands {
public:
    explicit ItemCommands(size_t count) : m_count(count) {}
    std::optional<RasterCommand> NextCommand() override {
        if (m_next == m_count)
            return std::nullopt;
        // The command carries just a position from 0 to count - 1, which the worker uses both to
        // find the object id and to choose its result slot.
        return RasterCommand{"SynchronizeItem", {{"index", std::to_string(m_next++)}}};
    }

private:
    size_t m_count, m_next = 0;
};

/// The key properties that all the primary items agree on, and the range of their cell sizes.
void RefreshAggregate(MosaicDataset& mosaic) {
    MosaicDefinition definition = mosaic.Definition();
    // A set per key holds the distinct values found; exactly one non-empty entry means that the
    // primary items agree.
    std::map<String, std::set<String>> values;
    double finest = 0, coarsest = 0;
    for (const MosaicItem& item : mosaic.Items()) {
        if (item.category != c_primaryItem)
            continue;
        for (const char* key : {"SensorName", "ProductName"}) {
            const auto extra = item.extra.find(key);
            // ProductName falls back to the item's own member when extra lacks it, while a missing
            // SensorName counts as empty text. One item without a sensor therefore breaks the
            // agreement of the others.
            values[key].insert(extra != item.extra.end()      ? extra->second.ToText()
                               : String(key) == "ProductName" ? item.productName
                                                              : String());
        }
        // Zero doubles as "nothing found yet" for finest, so cell sizes of zero or below are left
        // out. Sizes 0.5, 0 and 2 give a minimum of 0.5 and a maximum of 2.
        if (item.lowPS > 0) {
            finest = finest == 0 ? item.lowPS : std::min(finest, item.lowPS);
            coarsest = std::max(coarsest, item.lowPS);
        }
    }
    // A key on which items disagree is erased, so that an earlier agreement does not linger.
    // Without primary items the map is empty and the stored properties stay untouched.
    for (const auto& [key, found] : values) {
        if (found.size() == 1 && !found.begin()->empty())
            definition.properties[key] = *found.begin();
        else
            definition.properties.erase(key);
    }
    if (finest > 0) {
        definition.properties["MinCellSize"] = NumberText(finest);
        definition.properties["MaxCellSize"] = NumberText(coarsest);
    }
    // The definition was taken as a copy, so the new properties take effect only here.
    mosaic.SetDefinition(std::move(definition));
}

/// Statistics of the mosaic's bands from those that its primary items keep, each weighted by its cells.
void EstimateStatistics(MosaicDataset& mosaic) {
    // Works on a copy of the definition and stores it back whole, so it has to run after
    // RefreshAggregate has stored its own changes, not in between.
    MosaicDefinition definition = mosaic.Definition();
    struct Sum {
        // The extremes start reversed, so that the first band statistics replace both.
        double minimum = std::numeric_limits<double>::max(), maximum = std::numeric_limits<double>::lowest();
        double weight = 0, mean = 0, square = 0;
    };
    std::vector<Sum> bands;
    for (const MosaicItem& item : mosaic.Items()) {
        if (item.category != c_primaryItem)
            continue;
        try {
            const RasterDataset raster = RasterDataset::Open(item.raster);
            const std::unique_ptr<RasterStore> store = raster.OpenStore();
            // The weight is the cell count of the whole grid, the same for every band of the
            // raster.
            const double cells = static_cast<double>(raster.Grid().CellCount());
            for (int band = 0; band < raster.BandCount(); ++band) {
                const std::optional<BandStatistics> statistics = store->GetStatistics(band);
                // Statistics are only looked up, not calculated: a band without them adds nothing
                // to the sums, and the other bands of the raster still count.
                if (!statistics)
                    continue;
                // Rasters may differ in band count, so the list grows to the highest band that has
                // statistics. Bands skipped on the way keep a weight of 0 and are passed over
                // below.
                if (bands.size() <= static_cast<size_t>(band))
                    bands.resize(static_cast<size_t>(band) + 1);
                Sum& sum = bands[band];
                sum.minimum = std::min(sum.minimum, statistics->minimum);
                sum.maximum = std::max(sum.maximum, statistics->maximum);
                sum.weight += cells;
                sum.mean += statistics->mean * cells;
                // Deviations cannot be averaged directly, so the mean of the squares is summed
                // instead, which is deviation² + mean² for each raster.
                sum.square += (statistics->standardDeviation * statistics->standardDeviation +
                               statistics->mean * statistics->mean) *
                              cells;
            }
        } catch (const Error& error) {
            // A raster that cannot be opened or read is passed over, but a cancellation has to
            // travel on or the loop would carry on with the next item.
            if (error.IsCancellation())
                throw;
        }
    }
    for (size_t band = 0; band < bands.size(); ++band) {
        const Sum& sum = bands[band];
        if (sum.weight == 0)
            continue;
        const double mean = sum.mean / sum.weight;
        // Variance is the mean square less the squared mean. 100 cells at mean 10 and 300 at mean
        // 20, both with deviation 0, give mean 17.5 and 325 - 306.25 = 18.75, a deviation of about
        // 4.33. The floor of 0 keeps rounding from handing sqrt a negative number.
        const double deviation = std::sqrt(std::max(0.0, sum.square / sum.weight - mean * mean));
        // Property names count bands from 1, while the loop counts from 0. The value is minimum,
        // maximum, mean and deviation in that order, separated by spaces.
        definition.properties[Format("StatisticsBand{}", band + 1)] = Format(
            "{} {} {} {}", NumberText(sum.minimum), NumberText(sum.maximum), NumberText(mean), NumberText(deviation));
    }
    mosaic.SetDefinition(std::move(definition));
}

// Maps a geometry target to the suffix of the table that holds it; Footprint is the case that
// falls through to the last branch.
StringView SuffixOf(GeometryTarget target) {
    return target == GeometryTarget::Boundary ? "_boundary" : target == GeometryTarget::Seamline ? "_seamlines" : "";
}

TablePtr TargetTable(const MosaicDataset& mosaic, GeometryTarget target) {
    return mosaic.OpenTable(SuffixOf(target));
}

// Decides whether join values are compared as numbers. Oid is included so that joining by the
// object id works with numbers too.
bool IsNumeric(FieldType type) {
    return type == FieldType::SmallInteger || type == FieldType::Integer || type == FieldType::Single ||
           type == FieldType::Double || type == FieldType::Oid || type == FieldType::BigInteger;
}

/// The key by which join values meet: a number by its value, anything else by its text.
String JoinKey(const Variant& value) {
    // The prefixes keep numbers and texts apart, and they make sure that a key is never empty. An
    // integer 7 and a double 7.0 convert to the same number and so share a key.
    if (const std::optional<double> number = value.ToDouble())
        return "n" + NumberText(*number);
    return "t" + value.ToText();
}

}  // namespace

// Lists the fields that ImportGeometry can join by, taken from the same table that it will read
// for this target.
StringArray JoinFields(const MosaicDataset& mosaic, GeometryTarget target) {
    StringArray names;
    const TablePtr table = TargetTable(mosaic, target);
    for (const Field& field : table->GetFields()) {
        // This relies on the order of the FieldType enumerators: types up to and including Oid are
        // offered. Inserting or moving an enumerator changes the list.
        if (static_cast<int>(field.type) <= static_cast<int>(FieldType::Oid))
            names.push_back(field.name);
    }
    return names;
}

// Gives stored geometries new shapes from polygons whose join value equals that of the row. Keys
// are built once for the polygons and once for the rows, then matched according to the target.
// Rows without a match keep their shape.
ImportResult ImportGeometry(MosaicDataset& mosaic, GeometryTarget target, StringView joinField,
                            const std::vector<std::pair<Variant, Geometry>>& polygons) {
    const TablePtr table = TargetTable(mosaic, target);
    const std::optional<int> field = table->GetFields().Find(joinField);
    if (!field)
        throw Error(Format("{} has no field {} to join by.", table->Name(), joinField), E_INVALIDARG);
    const bool numeric = IsNumeric(table->GetFields()[*field].type);
    ImportResult result;
    // Holds pointers into the caller's polygons, which therefore have to stay unchanged until the
    // function returns; a shape is copied only when it is assigned.
    std::map<String, const Geometry*> shapes;
    for (const auto& [value, shape] : polygons) {
        if (value.IsNull())
            continue;
        const String key = numeric ? JoinKey(value) : "t" + value.ToText();
        // The first polygon with a given key wins, since emplace leaves an existing entry alone.
        // Later ones are ignored and their value is reported once, however often it repeats.
        if (!shapes.emplace(key, &shape).second &&
            std::ranges::find(result.ambiguous, value.ToText()) == result.ambiguous.end())
            result.ambiguous.push_back(value.ToText());
    }
    // The rows as they are stored, in the order in which the dataset read them.
    std::vector<std::pair<ObjectId, String>> rows;
    {
        // The cursor lives in its own block so that it is closed before the dataset is changed
        // below.
        const CursorPtr cursor = table->Search({.withShapes = false});
        for (Row row; cursor->Next(row);) {
            // The object id is taken from row.oid rather than from a field value, so joining by
            // OBJECTID goes by the row's own id.
            const Variant& value = field == table->GetFields().Find("OBJECTID") ? Variant(row.oid) : row[*field];
            // A row without a value meets no polygon.
            rows.emplace_back(row.oid, value.IsNull() ? String() : numeric ? JoinKey(value) : "t" + value.ToText());
        }
    }
    const auto shapeOf = [&](const String& key) -> const Geometry* {
        const auto found = shapes.find(key);
        return found == shapes.end() ? nullptr : found->second;
    };
    // Several items may share a join value, and then each of them receives the same footprint and
    // is counted.
    if (target == GeometryTarget::Footprint) {
        for (const auto& [oid, key] : rows) {
            if (const Geometry* shape = shapeOf(key)) {
                mosaic.Item(oid).shape = *shape;
                mosaic.Touch(oid);
                ++result.imported;
            }
        }
    } else if (target == GeometryTarget::Boundary) {
        for (const auto& [oid, key] : rows) {
            if (const Geometry* shape = shapeOf(key)) {
                mosaic.SetBoundary(*shape);
                ++result.imported;
                // There is one boundary to set, so the first row that meets a polygon decides and
                // the count is at most 1.
                break;
            }
        }
    } else {
        std::vector<MosaicSeamline> seamlines = mosaic.Seamlines();
        // Row i is taken to be seamline i, so the table's reading order and the order of
        // Seamlines() have to agree. The second bound guards against the lists differing in
        // length.
        for (size_t i = 0; i < rows.size() && i < seamlines.size(); ++i) {
            if (const Geometry* shape = shapeOf(rows[i].second)) {
                seamlines[i].shape = *shape;
                ++result.imported;
            }
        }
        mosaic.SetSeamlines(std::move(seamlines));
    }
    return result;
}

// Selects by clause and selection first, then narrows by area. Without an area the ids are
// returned as SelectItems gave them.
std::vector<ObjectId> FilterItems(const MosaicDataset& mosaic, const ItemFilter& filter) {
    std::vector<ObjectId> ids = mosaic.SelectItems(filter.whereClause, filter.selection);
    if (!filter.area)
        return ids;
    std::erase_if(ids, [&](ObjectId oid) {
        // A binary search by oid, valid only while Items() is sorted. The result is dereferenced
        // without an end check because the ids were selected from this same mosaic.
        const auto item = std::ranges::lower_bound(mosaic.Items(), oid, {}, &MosaicItem::oid);
        // An item without a shape lies nowhere, so an area filter leaves it out.
        return item->shape.IsEmpty() || !Intersects(item->shape, *filter.area);
    });
    return ids;
}

// Depending on the options this deletes cache files, overview images or the items themselves. The
// return value is the number of items chosen, even when the items stay and only their files go.
int64_t RemoveItems(MosaicDataset& mosaic, const RemoveItemsOptions& options) {
    const String overviews = FolderOf(mosaic.Definition().overviews, DefaultOverviewFolder(mosaic.Path()));
    const String cache = FolderOf(mosaic.Definition().cache, DefaultCacheFolder(mosaic.Path()));
    const String thumbnails = ThumbnailFolder(mosaic.Path());
    const std::vector<ObjectId> ids = FilterItems(mosaic, options.filter);
    // Passed on as the exceptions when overviews are marked, so that the chosen items are not
    // themselves marked as affected by the removal.
    const std::set<ObjectId> chosen(ids.begin(), ids.end());
    std::vector<Geometry> removed;
    for (const ObjectId oid : ids) {
        MosaicItem& item = mosaic.Item(oid);
        if (options.deleteItemCache && !item.cachePath.empty()) {
            RemoveOwnFile(mosaic, item.cachePath, cache);
            // The path is cleared only when the item survives; otherwise the row goes away further
            // down and needs no edit.
            if (!options.removeItems) {
                item.cachePath.clear();
                mosaic.Touch(oid);
            }
        }
        if (options.deleteOverviewImages && item.category == c_overviewItem) {
            RemoveOwnFile(mosaic, item.raster, overviews);
            if (!options.removeItems) {
                // An overview item that stays without its image is marked stale to record that the
                // image no longer stands for it.
                item.stale = true;
                mosaic.Touch(oid);
            }
        }
        if (options.removeItems) {
            RemoveOwnFile(mosaic, (std::filesystem::path(thumbnails) / Format("{}.png", oid)).string(), thumbnails);
            // The shape is copied before RemoveItem, as the reference to the item must not be used
            // after it.
            if (!item.shape.IsEmpty())
                removed.push_back(item.shape);
            mosaic.RemoveItem(oid);
        }
    }
    // The list of removed shapes fills only when items are removed, so with removeItems off this
    // call returns at once.
    if (options.markOverviews)
        MarkOverviewsStale(mosaic, removed, chosen);
    return std::ssize(ids);
}

// Replaces path prefixes in rasters, functions, merged members and caches. Two nested callables do
// the work, one for a single path and one for an item, and EditItemPaths applies them.
void RepairPaths(MosaicDataset& mosaic, const std::vector<std::pair<String, String>>& pairs, const ItemFilter& filter) {
    // It may run at `Finish`, so it keeps what it needs. Each path is replaced in place, through a text whose memory
    // serves every item.
    auto repaired = [pairs, replaced = String()](String& path) mutable {
        if (path.empty())
            return false;
        // Pairs are tried in order and the first match ends the search, so a path is replaced at
        // most once. With pairs A to B and B to C, a path under A ends under B, not C.
        for (const auto& [from, to] : pairs) {
            if (ReplacePathPrefix(path, from, to, replaced)) {
                // Swapping hands the old text's memory to the scratch string for the next
                // replacement.
                path.swap(replaced);
                return true;
            }
        }
        return false;
    };
    auto repair = [repaired](MosaicItem& item) mutable {
        // The cache path is handled in a statement of its own, so that its repair does not depend
        // on whether the raster changed.
        const bool cache = repaired(item.cachePath);
        // A merged item keeps its members' paths in its raster.
        if (std::optional<std::vector<MosaicItem>> members = MergedMembers(item)) {
            bool any = false;
            for (MosaicItem& member : *members) {
                any = RepairRasterPaths(member.raster, repaired) || any;
                any = repaired(member.cachePath) || any;
            }
            // Members are edited in an unpacked copy, so a change has to be packed back into the
            // raster text or it would be lost.
            if (any)
                item.raster = MergedRaster(*members);
            return any || cache;
        }
        return RepairRasterPaths(item.raster, repaired) || cache;
    };
    // All items: only their paths are read. The cells are the same, so each item keeps its time of change.
    if (!filter.NarrowsAnything())
        return mosaic.EditItemPaths(repair);
    // The filter is resolved now and its ids are stored in the callable, so a later run still
    // edits the items that matched at the time of this call.
    const std::vector<ObjectId> chosen = FilterItems(mosaic, filter);
    mosaic.EditItemPaths([repair, chosen = std::set<ObjectId>(chosen.begin(), chosen.end())](MosaicItem& item) mutable {
        return chosen.contains(item.oid) && repair(item);
    });
}

// Gives the files behind an item's raster: the path itself, or those inside its function. The
// parsed function is a local that is thrown away, so nothing is written back.
std::vector<String> ItemRasterPaths(const String& raster) {
    if (!IsFunctionText(raster))
        return {raster};
    std::vector<String> paths;
    try {
        FunctionTemplate function = FunctionTemplate::Parse(raster);
        ForEachRasterPath(function.Root(), [&](String& path) { paths.push_back(path); });
    } catch (const Error&) {
        // Analyze Mosaic Dataset tells of a function that cannot be read.
    }
    return paths;
}

// Collects paths together with whether they are broken. Existence is tested on the path as stored,
// while the result holds the absolute form from ShownPath.
std::vector<ItemPath> ItemPaths(const MosaicDataset& mosaic, const ExportPathsOptions& options) {
    std::vector<ItemPath> paths;
    const auto add = [&](ObjectId item, const String& path, StringView type, bool broken) {
        if (!options.brokenOnly || broken)
            paths.push_back({item, ShownPath(path), type, broken});
    };
    // A referenced mosaic reports its source alone, under item 0. The filter and the choice of
    // rasters or caches play no part here, though brokenOnly still applies.
    if (mosaic.IsReferenced()) {
        const String& source = mosaic.Definition().referencedSource;
        add(0, source, "RASTER", !DatasetExists(source));
        return paths;
    }
    for (const ObjectId oid : FilterItems(mosaic, options.filter)) {
        const auto item = std::ranges::lower_bound(mosaic.Items(), oid, {}, &MosaicItem::oid);
        const auto addRasters = [&](const String& raster) {
            if (!options.rasters || raster.empty())
                return;
            for (const String& path : ItemRasterPaths(raster))
                add(oid, path, "RASTER", !IsReachable(path));
        };
        // Members of a merged item are reported under the merged item's own id, so one id can
        // appear with many paths.
        if (const std::optional<std::vector<MosaicItem>> members = MergedMembers(*item)) {
            for (const MosaicItem& member : *members) {
                addRasters(member.raster);
                // With the error code overload a failed check yields false, so the cache is listed
                // as broken instead of the export throwing.
                std::error_code failure;
                if (options.caches && !member.cachePath.empty())
                    add(oid, member.cachePath, "ITEM_CACHE", !fs::exists(member.cachePath, failure));
            }
        } else {
            addRasters(item->raster);
        }
        if (options.caches && !item->cachePath.empty()) {
            std::error_code failure;
            add(oid, item->cachePath, "ITEM_CACHE", !fs::exists(item->cachePath, failure));
        }
    }
    return paths;
}

void ExportPaths(const MosaicDataset& mosaic, const ExportPathsOptions& options, StringView table,
                 StringView configKeyword) {
    const TableSchema schema{.fields = {{.name = "SourceOID", .type = FieldType::Integer},
                                        {.name = "Path", .type = FieldType::Text, .length = 1024},
                                        {.name = "Type", .type = FieldType::Text, .length = 16}},
                             .configKeyword = String(configKeyword)};
    TableWriter writer(table, schema);
    // Positions in a row are asked of the writer rather than assumed to equal the schema's
    // indexes, as the table may hold fields beyond these three.
    const int source = *writer.PositionOf(0), path = *writer.PositionOf(1), type = *writer.PositionOf(2);
    for (const ItemPath& item : ItemPaths(mosaic, options)) {
        Row row = writer.NewRow();
        row[source] = item.item;
        row[path] = item.path;
        row[type] = String(item.type);
        writer.Insert(std::move(row));
    }
    // Reached only after every row has been inserted; an error in the loop leaves without
    // committing.
    writer.Commit();
}

// Names the fields that synchronizing may overwrite: a fixed set of built-in ones plus attribute
// fields that are not part of the mosaic catalog itself.
StringArray UpdatableFields(const MosaicDataset& mosaic) {
    static constexpr StringView c_changeable[] = {"Shape",       "Raster",  "Tag",     "GroupName",
                                                  "ProductName", "CenterX", "CenterY", "ZOrder"};
    StringArray names;
    const TablePtr catalog = mosaic.OpenTable();
    for (const Field& field : catalog->GetFields()) {
        const bool changeable =
            std::ranges::any_of(c_changeable, [&](StringView name) { return EqualsNoCase(name, field.name); });
        const bool own = std::ranges::any_of(MosaicCatalogFieldNames(),
                                             [&](StringView name) { return EqualsNoCase(name, field.name); });
        // The fixed list is tested first because its names may also be catalog names, which the
        // second part rejects. Shape_Area and Shape_Length are shut out by name.
        if (changeable || (!own && field.IsAttribute() && !EqualsNoCase(field.name, "Shape_Area") &&
                           !EqualsNoCase(field.name, "Shape_Length")))
            names.push_back(field.name);
    }
    std::ranges::sort(names);
    return names;
}

// Marks overviews that truly overlap the changed areas, leaving out those already stale and those
// in the exception set.
void MarkOverviewsStale(MosaicDataset& mosaic, std::span<const Geometry> areas, const std::set<ObjectId>& except) {
    if (areas.empty())
        return;
    // The combined envelope is a cheap first test; the costly intersection with the union runs
    // only for overviews that pass it.
    WKSEnvelope reach;
    for (const Geometry& shape : areas)
        reach.Include(shape.Envelope());
    const Geometry changed = Union(areas);
    std::vector<ObjectId> touched;
    for (const MosaicItem& item : mosaic.Items()) {
        if (item.category == c_overviewItem && !item.stale && !except.contains(item.oid) &&
            item.shape.Envelope().Intersects(reach) && !Intersect(item.shape, changed).IsEmpty())
            touched.push_back(item.oid);
    }
    // Marking waits until the walk over Items() is done, so that the collection is not edited
    // while it is being iterated.
    for (const ObjectId oid : touched) {
        mosaic.Item(oid).stale = true;
        mosaic.Touch(oid);
    }
}

// Works in stages: sort the primary items into broken and to be read, read on workers, merge the
// results, then refresh the summary. Returns whether items were removed or updated, or the summary
// was refreshed.
bool SynchronizeItems(MosaicDataset& mosaic, const SynchronizeOptions& options, const Poll& poll) {
    bool changed = false;
    std::vector<ObjectId> ids;
    // Those whose files cannot be reached, kept as they were.
    std::vector<ObjectId> broken;
    for (const ObjectId oid : FilterItems(mosaic, options.filter)) {
        const MosaicItem& item = mosaic.Item(oid);
        if (item.category != c_primaryItem)
            continue;
        if (!IsReachable(item.raster)) {
            if (options.removeBroken) {
                // The item reference is dead after this call, so the branch goes straight on to
                // the next id.
                mosaic.RemoveItem(oid);
                changed = true;
            } else {
                broken.push_back(oid);
            }
            continue;
        }
        // Reachability was checked first, so broken items are removed or reported even when
        // updateExisting is off.
        if (options.updateExisting && (!options.staleOnly || IsStale(item)))
            ids.push_back(oid);
    }
    if (!broken.empty()) {
        StringArray listed;
        // At most 20 ids are listed: with 25 broken items the notice names 20 and adds "and 5
        // more".
        for (const ObjectId oid : broken | std::views::take(20))
            listed.push_back(std::to_string(oid));
        ReadNotices::PostToRun(
            {0, Format("{} items of {} are missing their files and are kept as they were: {}{}. Point them at their "
                       "files' new places with Repair Mosaic Dataset Paths, or synchronize with REMOVE_BROKEN_ITEMS "
                       "to take them out.",
                       broken.size(), mosaic.Path(), Join(listed, ", "),
                       broken.size() > listed.size() ? Format(" and {} more", broken.size() - listed.size()) : "")});
    }
    if (!ids.empty()) {
        // Each item is read on a worker of its own, into its own slot, so that any number of workers agrees.
        std::vector<std::optional<MosaicItem>> read(ids.size());
        std::vector<String> unread(ids.size());
        ItemCommands commands(ids.size());
        // At most 8 workers run, and fewer when there are fewer items. The merge below relies on
        // this call returning only once the commands are done.
        RunRasterCommands(
            commands, static_cast<int>(std::min<size_t>(ids.size(), 8)),
            [&](const RasterCommand& command) {
                const size_t index = std::stoul(command.properties.at("index"));
                // Workers look items up through Items() and only read them; edits through Item()
                // and Touch are left to the merge afterwards.
                const MosaicItem& item = mosaic.Items()[static_cast<size_t>(
                    std::ranges::lower_bound(mosaic.Items(), ids[index], {}, &MosaicItem::oid) -
                    mosaic.Items().begin())];
                try {
                    if (options.pyramids || options.statistics) {
                        const RasterDataset source = RasterDataset::Open(item.raster);
                        if (options.pyramids)
                            BuildPyramids(source, *options.pyramids, {});
                        if (options.statistics)
                            CalculateStatistics(source, *options.statistics, {});
                    }
                    // In the coordinate system that it was given, as it was added.
                    read[index] = RasterItem(
                        RasterDataset::Open(item.raster), item.raster, mosaic,
                        {.rasterType = item.rasterType.empty() ? String(c_rasterDatasetType) : item.rasterType,
                         .inputReference = GivenSystemOf(item),
                         .forceReference = true});
                } catch (const Error& error) {
                    if (error.IsCancellation())
                        throw;
                    // The failure is stored as text in the item's slot and posted later. The read
                    // slot stays empty, so the merge passes the item over.
                    unread[index] = error.what();
                }
                return String();
            },
            poll);
        for (size_t i = 0; i < ids.size(); ++i) {
            if (!unread[i].empty())
                ReadNotices::PostToRun({0, Format("Item {} of {} cannot be read again, and is kept as it was: {}",
                                                  ids[i], mosaic.Path(), unread[i])});
        }
        const StringArray updatable = UpdatableFields(mosaic);
        // A field is updated when UpdatableFields offers it and the caller has not excluded it.
        const auto updates = [&](StringView field) {
            return std::ranges::any_of(updatable, [&](const String& name) { return EqualsNoCase(name, field); }) &&
                   std::ranges::find(options.fieldsNotToUpdate, field) == options.fieldsNotToUpdate.end();
        };
        for (size_t i = 0; i < ids.size(); ++i) {
            if (!read[i])
                continue;
            MosaicItem& own = mosaic.Item(ids[i]);
            const MosaicItem& fresh = *read[i];
            // The stale mark, time and size are renewed only along with the raster properties.
            // Without rebuildRaster a changed source is still found stale on the next run.
            if (options.rebuildRaster) {
                own.lowPS = fresh.lowPS;
                own.highPS = fresh.highPS;
                own.bands = fresh.bands;
                own.pixelType = fresh.pixelType;
                own.noData = fresh.noData;
                own.srcTime = fresh.srcTime;
                own.srcSize = fresh.srcSize;
                own.stale = false;
            }
            // A field that the raster type gives no value keeps its own.
            if (updates("Shape") && !fresh.shape.IsEmpty())
                own.shape = fresh.shape;
            if (updates("CenterX"))
                own.centerX = fresh.centerX;
            if (updates("CenterY"))
                own.centerY = fresh.centerY;
            for (const auto& [name, value] : fresh.extra) {
                if (updates(name))
                    own.extra[name] = value;
            }
            mosaic.Touch(ids[i]);
            changed = true;
        }
    }
    // The order matters to the result: this runs after the merge, so the summary is drawn from the
    // updated items. Statistics are estimated only as part of a refresh.
    if (options.refreshAggregate) {
        RefreshAggregate(mosaic);
        if (options.estimateStatistics)
            EstimateStatistics(mosaic);
        changed = true;
    }
    return changed;
}

// Replays the additions recorded in the mosaic's log, so that files which have since appeared in
// the same places are found. Overwrite decides whether items already present are replaced or left
// out.
AddRastersResult AddNewItems(MosaicDataset& mosaic, bool overwrite, const Poll& poll) {
    const TablePtr log = mosaic.OpenTable("_log");
    const Fields& fields = log->GetFields();
    const int tool = *fields.Find("Tool"), parameters = *fields.Find("Parameters");
    // The crawls are collected before the first one runs, so the log's cursor is closed by the
    // time AddRasters works on the mosaic.
    std::vector<AddRastersOptions> crawls;
    {
        const CursorPtr cursor = log->Search({.withShapes = false});
        for (Row row; cursor->Next(row);) {
            if (!EqualsNoCase(row[tool].ToText(), "Add Rasters To Mosaic Dataset"))
                continue;
            const Json record = Json::parse(row[parameters].ToText(), nullptr, false);
            // Unparsable records become a discarded value and are skipped here, as are records
            // without a list of inputs.
            if (!record.is_object() || !record.contains("inputs") || !record["inputs"].is_array())
                continue;
            // Options that a record lacks take defaults: the raster dataset type, no filter,
            // recursion on and no forced reference.
            AddRastersOptions crawl{.rasterType = record.value("rasterType", String(c_rasterDatasetType)),
                                    .filter = record.value("filter", String()),
                                    .recurse = record.value("recurse", true),
                                    .duplicates = overwrite ? DuplicateAction::Overwrite : DuplicateAction::Exclude,
                                    .forceReference = record.value("forceReference", false)};
            if (const String given = record.value("inputReference", String()); !given.empty())
                crawl.inputReference = SpatialReference::Parse(given);
            for (const Json& input : record["inputs"]) {
                if (input.is_string())
                    crawl.inputs.push_back(input.get<String>());
            }
            crawls.push_back(std::move(crawl));
        }
    }
    AddRastersResult all;
    for (const AddRastersOptions& crawl : crawls) {
        AddRastersResult result = AddRasters(mosaic, crawl, poll);
        // Totals are plain sums over the crawls, so a file found by two logged crawls counts twice
        // in found.
        all.found += result.found;
        all.added += result.added;
        std::ranges::move(result.failed, std::back_inserter(all.failed));
        std::ranges::move(result.withoutReference, std::back_inserter(all.withoutReference));
        all.datumShifts.merge(result.datumShifts);
    }
    return all;
}

// Thins overlapping primary items greedily: each round drops the kept item most covered by the
// other kept ones, until none exceeds the overlap limit within the allowed loss. Both limits are
// fractions, not percentages. Returns how many were dropped.
int64_t ComputeCandidates(MosaicDataset& mosaic, const ItemFilter& filter, double maximumOverlap,
                          double maximumAreaLoss) {
    struct Candidate {
        ObjectId oid;
        Geometry shape;
        WKSEnvelope envelope;
        double area;
        bool kept = true;
    };
    std::vector<Candidate> candidates;
    for (const ObjectId oid : FilterItems(mosaic, filter)) {
        const MosaicItem& item = mosaic.Item(oid);
        // A positive area is required because the overlap is divided by it.
        if (item.category == c_primaryItem && !item.shape.IsEmpty() && item.shape.Area() > 0)
            candidates.push_back({oid, item.shape, item.shape.Envelope(), item.shape.Area()});
    }
    std::vector<Geometry> shapes;
    for (const Candidate& candidate : candidates)
        shapes.push_back(candidate.shape);
    // The area of the union is the fixed measure for losses; it is 0 without candidates, and then
    // the loop does not run.
    const double whole = shapes.empty() ? 0 : Union(std::span<const Geometry>(shapes)).Area();
    double loss = 0;
    int64_t dropped = 0;
    while (whole > 0) {
        const Candidate* worst = nullptr;
        double worstOverlap = 0, worstLoss = 0;
        // Overlaps are worked out again each round, because dropping an item uncovers parts of its
        // neighbours. Each round drops one item or stops, so the loop ends.
        for (const Candidate& candidate : candidates) {
            if (!candidate.kept)
                continue;
            std::vector<Geometry> others;
            for (const Candidate& other : candidates) {
                if (&other != &candidate && other.kept && other.envelope.Intersects(candidate.envelope))
                    others.push_back(other.shape);
            }
            const Geometry around = others.empty() ? Geometry() : Union(std::span<const Geometry>(others));
            const double covered = around.IsEmpty() ? 0 : Intersect(candidate.shape, around).Area();
            const double overlap = covered / candidate.area;
            // What no other kept item covers would be lost. With area 100, 80 covered and a whole
            // of 160, the overlap is 0.8 and the loss 20 / 160 = 0.125.
            const double itsLoss = (candidate.area - covered) / whole;
            // Loss adds up over the rounds. An item that would pass the limit is only skipped, so
            // a less covered one with a smaller loss can still go.
            if (overlap <= maximumOverlap || loss + itsLoss > maximumAreaLoss)
                continue;
            // Of equal overlaps the later item goes.
            if (!worst || overlap > worstOverlap || (overlap == worstOverlap && candidate.oid > worst->oid)) {
                worst = &candidate;
                worstOverlap = overlap;
                worstLoss = itsLoss;
            }
        }
        if (!worst)
            break;
        // The cast is valid since the elements themselves are not const; worst merely points to
        // them through a const reference.
        const_cast<Candidate*>(worst)->kept = false;
        loss += worstLoss;
        ++dropped;
    }
    mosaic.AddCatalogField({.name = "Candidate", .type = FieldType::SmallInteger});
    // Kept candidates get 1 and dropped ones 0. Items that the filter, category or area test left
    // out are not written.
    for (const Candidate& candidate : candidates) {
        mosaic.Item(candidate.oid).extra["Candidate"] = candidate.kept ? 1 : 0;
        mosaic.Touch(candidate.oid);
    }
    return dropped;
}

}  // namespace kessaline
