/*
 * Fills an open mosaic dataset with items made from rasters, then derives from those items their
 * cell size ranges, footprints, boundary, overview tiles, cached rasters and thumbnails. The
 * operations share the `MosaicDataset`: they alter an item through `Item`, report it with `Touch`,
 * and write images to the path that `StageFile` returns. Footprints and cell sizes come first,
 * because the ranges, the boundary, the overview grid and the cache grids are computed from them.
 * How overviews and caches are to be made is kept as JSON text in the mosaic definition, so that a
 * later run can build what an earlier one defined.
 */
#include "host/data/mosaic/mosaic_operations.h"

#include <cmath>
#include <filesystem>
#include <numeric>
#include <set>

#include <fnmatch.h>
#include <nlohmann/json.hpp>

#include "host/data/catalog.h"
#include "host/data/dataset_location.h"
#include "host/data/raster/geometry_op.h"
#include "host/data/raster/mosaic.h"
#include "host/data/raster/raster.h"
#include "host/data/raster/raster_catalog.h"
#include "host/data/read_notices.h"
#include "host/geometry/buffer/buffer.h"
#include "host/geometry/geodesy/transformation.h"
#include "host/geometry/hull.h"
#include "host/geometry/predicates.h"
#include "host/geometry/projection.h"
#include "host/geometry/set_operators.h"
#include "host/geometry/voronoi.h"
#include "host/geometry/weed.h"
#include "platform/error.h"
#include "platform/messages.h"
#include "platform/parallel.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

// A blank filter admits every file. Otherwise the file's name, without its folders, must match one
// of the patterns between semicolons, both sides in lower case: "*.tif; *.IMG" admits "A.TIF" and
// "b.img" but not "c.png". The blank pattern that a trailing semicolon leaves matches no file
// name, so it admits nothing more.
bool PassesFilter(const fs::path& file, const String& filter) {
    if (Trim(filter).empty())
        return true;
    for (const String& pattern : Split(filter, ';')) {
        if (fnmatch(ToLower(Trim(pattern)).c_str(), ToLower(file.filename().string()).c_str(), 0) == 0)
            return true;
    }
    return false;
}

/// The rasters that a folder holds, its files by name, then those of its subfolders by name.
void CrawlFolder(const fs::path& folder, const AddRastersOptions& options, StringArray& found, const Poll& poll) {
    // The filter is applied to what the walk returns, not during it, so a subfolder whose own name
    // misses the pattern is still searched.
    for (const String& raster : RastersInTree(folder.string(), options.recurse, poll)) {
        if (PassesFilter(fs::path(raster), options.filter))
            found.push_back(raster);
    }
}

/// The rasters that an input leads to, in the order in which they are added.
StringArray RastersOf(const String& input, const AddRastersOptions& options, const Poll& poll) {
    StringArray found;
    const GPCatalogPath path(input);
    // The test for a raster matters for formats that keep one raster in a folder: such a folder is
    // not crawled, but goes on to be added as a single raster.
    if (path.Format() == DataFormat::Shp && fs::is_directory(input) && !IsRasterFile(input)) {
        CrawlFolder(input, options, found, poll);
        return found;
    }
    // A geodatabase named without anything inside it stands for all its rasters, with the filter
    // judging their names in it. One that names a raster inside has a name in the workspace and
    // falls through to the single input below.
    if (IsGeodatabase(path.Format()) && path.NameInWorkspace().empty()) {
        for (const String& raster : RastersIn(input)) {
            if (PassesFilter(GPCatalogPath(raster).GetFile(), options.filter))
                found.push_back(raster);
        }
        return found;
    }
    // An input that names one raster is taken without the filter and without a check that it
    // exists; a path that does not open is listed as failed when `AddRasters` opens it.
    found.push_back(input);
    return found;
}

/// The folder that the relative paths of a table are read from: the one that holds it, or its container.
fs::path FolderOfTable(const String& input) {
    // A table in the plain folder "/data" is read from "/data". For a table in the geodatabase
    // "/data/index.gdb" the workspace is a folder too, but paths are not relative to its inside,
    // so the result is its parent, again "/data".
    const String workspace = GPCatalogPath(input).WorkspacePath();
    if (fs::is_directory(workspace) && !IsGeodatabase(GPCatalogPath(workspace).Format()))
        return workspace;
    return fs::path(workspace).parent_path();
}

/// The field that the property `name` names, else the first of `defaults` that the table has; none where neither.
std::optional<int> TableField(const Fields& fields, const std::map<String, String>& properties, StringView name,
                              std::initializer_list<StringView> defaults, const String& input) {
    // A field that the user names must exist: a wrong name is an error even where one of the
    // defaults would be found, so that the rasters are not quietly read from another column. A
    // blank property counts as not given, and the defaults are then tried in their order.
    if (const auto named = properties.find(String(name)); named != properties.end() && !Trim(named->second).empty()) {
        if (const std::optional<int> field = fields.Find(Trim(named->second)))
            return field;
        throw Error(Format("{} has no field {}, which {} names.", input, Trim(named->second), name), E_INVALIDARG);
    }
    for (const StringView candidate : defaults) {
        if (const std::optional<int> field = fields.Find(candidate))
            return field;
    }
    return std::nullopt;
}

/// The rasters that the rows of a table name in its path field, with the date of each where it has a date field.
/// A relative path is read from the table's own folder, as the program that wrote the index meant it.
StringArray RastersOfTable(const String& input, const AddRastersOptions& options,
                           std::vector<std::optional<DateTime>>& dates) {
    const TablePtr table = OpenTable(input);
    const Fields& fields = table->GetFields();
    const std::optional<int> field =
        TableField(fields, options.typeProperties, c_pathFieldProperty, {"Raster", "Path", "Location"}, input);
    if (!field)
        throw Error(Format("{} has no field Raster, Path or Location that names the rasters to add. Name its field "
                           "in aux_inputs, as \"'' {} name\".",
                           input, c_pathFieldProperty),
                    E_INVALIDARG);
    const std::optional<int> dateField =
        TableField(fields, options.typeProperties, c_dateFieldProperty, {"AcquisitionDate", "Date"}, input);
    const fs::path folder = FolderOfTable(input);
    StringArray rasters;
    const CursorPtr cursor = table->Search({.withShapes = false});
    for (Row row; cursor->Next(row);) {
        const String text(Trim(row[*field].ToText()));
        // Skipped before anything is pushed, so that `rasters` and `dates` stay of one length.
        if (text.empty())
            continue;
        const bool relative =
            fs::path(text).is_relative() && !text.starts_with("/vsi") && text.find("://") == String::npos;
        rasters.push_back(relative && !folder.empty() ? (folder / text).lexically_normal().string() : text);
        std::optional<DateTime> date;
        if (dateField) {
            const Variant& value = row[*dateField];
            // A date field may be a true date or a text. Where neither gives a date the row keeps
            // none, and the item's date is then left to the raster's metadata.
            date = value.ToDate();
            if (!date && value.IsText())
                date = DateTime::Parse(Trim(value.Text()));
        }
        // Pushed for a row without a date too: `AddRasters` pairs the two lists by index.
        dates.push_back(date);
    }
    return rasters;
}

/// The items of another mosaic dataset, as paths of their rasters, each with the coordinate system that it was given.
StringArray RastersOfMosaic(const String& input, std::vector<std::optional<SpatialReference>>& given) {
    const MosaicDataset source = MosaicDataset::Open(input);
    StringArray rasters;
    for (const MosaicItem& item : source.Items()) {
        // Overviews and other derived items of the source mosaic are left out, since they would
        // show the same cells a second time. `given` grows with `rasters`, one entry for each,
        // empty where the item has no given system.
        if (item.category == c_primaryItem) {
            rasters.push_back(item.raster);
            given.push_back(GivenSystemOf(item));
        }
    }
    return rasters;
}

/// The key by which duplicates are known.
String SourceKey(const String& raster) {
    try {
        // Different spellings of one path fall on one key here. A source that has no canonical
        // path is known by its text as written, so that it can still be matched with itself.
        return CanonicalPath(raster);
    } catch (const Error&) {
        return raster;
    }
}

// The outer loop runs over the keys, so their order decides and not that of the metadata: an
// acquisition time wins over the TIFF tag. A value that does not parse is passed over and the next
// key is tried.
std::optional<DateTime> AcquisitionDateOf(const std::map<String, String>& metadata) {
    for (const char* key :
         {"ACQUISITIONDATETIME", "ACQUISITION_DATE", "DATE_ACQUIRED", "TIFFTAG_DATETIME", "ACQUISITIONDATE"}) {
        for (const auto& [name, value] : metadata) {
            if (EqualsNoCase(name, key)) {
                String text = value;
                // TIFF writes dates as "2024:03:01 12:00:00".
                if (text.size() >= 10 && text[4] == ':' && text[7] == ':')
                    text[4] = text[7] = '-';
                if (const auto date = DateTime::Parse(text))
                    return date;
            }
        }
    }
    return std::nullopt;
}

// The order of the keys decides here as well. The first key found ends the search even where its
// value is empty, and `RasterItem` then records no sensor.
String SensorNameOf(const std::map<String, String>& metadata) {
    for (const char* key : {"SENSOR", "SENSORNAME", "SENSOR_ID", "SPACECRAFT_ID", "SATELLITEID", "TIFFTAG_MODEL"}) {
        for (const auto& [name, value] : metadata) {
            if (EqualsNoCase(name, key))
                return value;
        }
    }
    return {};
}

/// Whether the system is a local one, such as "Cartesian (Meter)", which places nothing on the earth.
bool IsLocalSystem(const SpatialReference& reference) {
    return !reference.IsUnknown() && !reference.IsOnTheEarth();
}

/// The coordinate system that the options give the raster: the input system to one that has none, or only a local one,
/// and that no model of its sensor places, or to any whose own is another where it is forced; none where the raster
/// keeps its own.
std::optional<SpatialReference> SystemGivenTo(const RasterDataset& raster, const AddRastersOptions& options) {
    if (!options.inputReference || options.inputReference->IsUnknown())
        return std::nullopt;
    const SpatialReference own = raster.GetSpatialReference();
    // Forcing the system that the raster already has gives none, so the item carries a given
    // system only where that changes how its cells are placed. Without force, a raster whose own
    // system is on the earth keeps it, and so does one without a system that its sensor model can
    // place.
    const bool applies = options.forceReference ? !own.SameCoordinateSystem(*options.inputReference)
                                                : IsLocalSystem(own) || (own.IsUnknown() && !PlacingRpcOf(raster));
    return applies ? options.inputReference : std::nullopt;
}

/// Why the work failed, where it did; a cancellation goes on.
std::optional<String> FailureOf(const std::function<void()>& work) {
    // Only an `Error` becomes text; exceptions of other types, such as one for memory that has run
    // out, leave the function and end the run.
    try {
        work();
    } catch (const Error& error) {
        if (error.IsCancellation())
            throw;
        return String(error.what());
    }
    return std::nullopt;
}

}  // namespace

// One entry for each band, joined by a blank, with a blank standing for a band without NoData: the
// values 0, none and 255 give "0" and "255" with three blanks between them. Where no band has a
// value the text is empty rather than a row of blanks.
String NoDataText(const RasterDataset& raster) {
    StringArray values;
    bool any = false;
    for (int band = 0; band < raster.BandCount(); ++band) {
        const auto value = raster.NoData(band);
        any = any || value.has_value();
        values.push_back(value ? NumberText(*value) : " ");
    }
    return any ? Join(values, " ") : String();
}

// Opens a store for this one call. The temporary lives until the call returns, which is long
// enough because the item that comes back holds no reference to it.
MosaicItem RasterItem(const RasterDataset& raster, const String& source, const MosaicDataset& mosaic,
                      const AddRastersOptions& options) {
    return RasterItem(raster, *raster.OpenStore(), source, mosaic, options);
}

// Builds an item without adding it to the mosaic. Position and cell size are measured on `seen`,
// in the system given to the raster, while pyramid levels, bands, pixel type and NoData come from
// `raster` itself, which no given system changes. The visible range, `minPS` to `maxPS`, is not
// set here: `ComputeCellSizeRanges` derives it once all items are known.
MosaicItem RasterItem(const RasterDataset& raster, RasterStore& store, const String& source,
                      const MosaicDataset& mosaic, const AddRastersOptions& options) {
    const SpatialReference& reference = mosaic.Reference();
    // A raster given a coordinate system lies in it wherever the mosaic dataset reads it, and its footprint and cell
    // sizes are those of its cells there, in the mosaic dataset's system.
    const std::optional<SpatialReference> given = SystemGivenTo(raster, options);
    const RasterDataset& seen = given ? RasterDataset(raster).InSystem(*given) : raster;
    MosaicItem item;
    SetGivenSystem(item, given);
    item.raster = source;
    item.name = GPCatalogPath(source).GetBaseName();
    item.rasterType = options.rasterType;
    item.category = c_primaryItem;
    // The footprint and the cell size must be worked out with the same datum shifts, so they are
    // chosen once and passed to both.
    const StringArray shifts = ItemDatumShifts(mosaic.Definition(), seen.GetSpatialReference(), seen.Grid().Extent());
    // A mosaic dataset without a coordinate system takes each footprint in the raster's own
    // system, since there is nothing to project to.
    item.shape = FootprintOf(seen, reference.IsUnknown() ? seen.GetSpatialReference() : reference, store, shifts);
    const WKSPoint centre = item.shape.Envelope().Center();
    item.centerX = centre.x;
    item.centerY = centre.y;
    item.lowPS = CellSizeIn(seen, reference, shifts);
    int levels = raster.Shape().overviews;
    if (options.maxPyramidLevels >= 0)
        levels = std::min(levels, options.maxPyramidLevels);
    // A pyramid level smaller than the minimum rows or columns is not used.
    const RasterGrid& grid = raster.Grid();
    // Take a raster of 4000 by 1000 cells with 5 levels and a minimum of 256. Its shorter side
    // gives 31, 62, 125 and 250 cells at levels 5 to 2, all below 256, and 500 at level 1, so one
    // level counts and `highPS` becomes twice `lowPS`.
    while (levels > 0 && (std::min(grid.columns, grid.rows) >> levels) <
                             std::min<int64_t>(options.minimumDimension, std::min(grid.columns, grid.rows)))
        --levels;
    item.highPS = item.lowPS * std::pow(2.0, levels);
    // The limit can lower `highPS` but not below the raster's own cells: with `lowPS` 10 and
    // `highPS` 80, a limit of 30 gives 30 and a limit of 5 gives 10.
    if (options.maxCellSize > 0)
        item.highPS = std::max(item.lowPS, std::min(item.highPS, options.maxCellSize));
    item.bands = raster.BandCount();
    item.pixelType = String(KeywordOf(raster.GetPixelType()));
    item.noData = NoDataText(raster);
    // The forms that take an error code are used because a source need not be a file, such as one
    // behind a network address; its time and size then stay unset and the item is still made.
    std::error_code failure;
    const fs::path file = raster.Location().folder.empty()
                              ? fs::path(source)
                              : fs::path(raster.Location().folder) / raster.Location().fileName;
    if (const auto written = fs::last_write_time(file, failure); !failure) {
        const auto since = std::chrono::file_clock::to_sys(written).time_since_epoch();
        item.srcTime = DateTime::FromMilliseconds(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
    }
    if (const auto size = fs::file_size(file, failure); !failure)
        item.srcSize = static_cast<int64_t>(size);
    const std::map<String, String> metadata = store.Metadata();
    if (const auto date = AcquisitionDateOf(metadata))
        item.extra[String(c_acquisitionDateField.name)] = *date;
    if (const String sensor = SensorNameOf(metadata); !sensor.empty())
        item.extra["SensorName"] = sensor;
    return item;
}

// Works in three stages: the inputs are resolved to a list of sources, the sources are opened on
// many threads, and the results are added in the order of the list on the calling thread. Item ids
// and the choice among duplicates therefore do not depend on which thread ends first. What cannot
// be read is listed in the result and the rest goes on; a cancellation ends the run.
AddRastersResult AddRasters(MosaicDataset& mosaic, const AddRastersOptions& options, const Poll& poll) {
    // Every source path, and each file beside it, is asked about many times over, on every thread, and each asks
    // about every folder above it: the adding makes no container that a plain folder can be.
    FolderKindsHeld::Shared folderKinds;
    const FolderKindsHeld heldHere(folderKinds);
    StringArray sources;
    // The coordinate system that an item of another mosaic dataset was given there, which it keeps here.
    std::vector<std::optional<SpatialReference>> givenThere;
    // The date that a table gives a raster, which its item takes in place of what the raster's metadata say.
    std::vector<std::optional<DateTime>> datesThere;
    AddRastersResult result;
    for (const String& input : options.inputs) {
        try {
            StringArray found;
            std::vector<std::optional<SpatialReference>> given;
            std::vector<std::optional<DateTime>> dated;
            if (EqualsNoCase(options.rasterType, c_tableType))
                found = RastersOfTable(input, options, dated);
            else if (EqualsNoCase(options.rasterType, c_mosaicDatasetType))
                found = RastersOfMosaic(input, given);
            else
                found = RastersOf(input, options, poll);
            // Only tables fill `dated` and only mosaic datasets fill `given`. Padding both to the
            // length of `found` keeps `sources`, `givenThere` and `datesThere` in step, so that
            // one index serves all three below.
            given.resize(found.size());
            dated.resize(found.size());
            // Appended only after the input has been read to its end, so that an input that fails
            // halfway adds none of its rasters.
            sources.insert(sources.end(), found.begin(), found.end());
            givenThere.insert(givenThere.end(), given.begin(), given.end());
            datesThere.insert(datesThere.end(), dated.begin(), dated.end());
        } catch (const Error& error) {
            if (error.IsCancellation())
                throw;
            result.failed.emplace_back(input, error.what());
        }
    }
    result.found = std::ssize(sources);
    std::map<String, ObjectId> existing;
    // Only primary items count as duplicates. Where several items already share a source the first
    // keeps the entry, and it is the one that an overwrite replaces.
    for (const MosaicItem& item : mosaic.Items()) {
        if (item.category == c_primaryItem)
            existing.emplace(SourceKey(item.raster), item.oid);
    }
    MosaicDefinition definition = mosaic.Definition();
    // What each source gives, worked out on all threads and taken in order on this one.
    struct Prepared {
        String key, stored;
        /// Opened where pyramids or statistics are still to be built in it, on this thread.
        std::optional<RasterDataset> raster;
        std::optional<MosaicItem> item;
        std::optional<String> failure;
        bool outside = false;
        /// Whether the raster has no coordinate system, nor a model of its sensor that places it.
        bool unknown = false;
        /// The system that its cells are read in, and their extent there.
        SpatialReference system;
        WKSEnvelope extent;
    };
    // Keeps the system and extent beside the item because the raster is closed by the time the
    // ordered step needs them for the datum shifts.
    const auto made = [](Prepared& prepared, const RasterDataset& raster, MosaicItem item) {
        prepared.system = GivenSystemOf(item).value_or(raster.GetSpatialReference());
        prepared.extent = raster.Grid().Extent();
        prepared.item = std::move(item);
    };
    const auto unplaced = [](const RasterDataset& raster) {
        return raster.GetSpatialReference().IsUnknown() && !PlacingRpcOf(raster);
    };
    // Where pyramids or statistics are wanted the threads only open the raster and keep it. The
    // ordered step builds them, opens the raster again and makes the item from that, as the new
    // pyramid levels enter its `highPS`.
    const bool building = options.pyramids || options.statistics;
    // The sources already there, which the threads look at while this one adds more.
    std::set<String> before;
    // Only saves opening what is sure to be skipped. A source that occurs twice in this run is not
    // in here: it is opened, and the ordered step then finds it in `existing`, which has grown by
    // then.
    if (options.duplicates == DuplicateAction::Exclude)
        for (const auto& [key, oid] : existing)
            before.insert(key);
    const auto itemOf = [&](const RasterDataset& opened, RasterStore& store, const String& stored, size_t index) {
        if (!givenThere[index])
            return RasterItem(opened, store, stored, mosaic, options);
        // The system is forced, since the raster's own would otherwise win and the item would lie
        // elsewhere than it did in the mosaic dataset it came from.
        AddRastersOptions own = options;
        own.inputReference = givenThere[index];
        own.forceReference = true;
        return RasterItem(opened, store, stored, mosaic, own);
    };
    // A plain counter without a lock: it relies on the first function below not running on two
    // threads at once.
    size_t next = 0;
    int64_t datedItems = 0;
    TransformInOrder<size_t>(
        [&](size_t& index) {
            if (poll)
                poll();
            if (next == sources.size())
                return false;
            index = next++;
            return true;
        },
        [&](const size_t& index) {
            const FolderKindsHeld heldOnThread(folderKinds);
            const String& source = sources[index];
            Prepared prepared{.key = SourceKey(source)};
            // Returned with nothing but its key, neither item nor failure. The ordered step must
            // therefore test for duplicates before it looks at the rest.
            if (before.contains(prepared.key))
                return prepared;
            // What is found on the disk is stored by its canonical path. Other sources, such as a
            // raster inside a database or at a network address, keep the text they were named by.
            prepared.stored = fs::exists(source) ? prepared.key : source;
            prepared.failure = FailureOf([&] {
                std::unique_ptr<RasterStore> store;
                RasterDataset raster = RasterDataset::Open(source, store);
                // A raster whose cells cannot all be read would fail whatever reads it later.
                if (const std::optional<String> why = store->WhyUnreadable())
                    throw Error(*why);
                prepared.unknown = unplaced(raster);
                // Refused only where the mosaic dataset itself lies on the earth and neither the
                // options nor the source mosaic give another system. In a mosaic dataset without
                // such a system, local coordinates are used as they are.
                if (const SpatialReference own = raster.GetSpatialReference();
                    IsLocalSystem(own) && !SystemGivenTo(raster, options) && !givenThere[index] &&
                    mosaic.Reference().IsOnTheEarth())
                    throw Error(
                        Format("Its coordinate system \"{}\" is a local one, which places nothing on the earth. "
                               "Give the coordinate system of its cells as spatial_reference, the coordinate "
                               "system for input data.",
                               own.Name()));
                // Outside the area the raster is left as it is, and not added.
                if (options.area && !Intersects(itemOf(raster, *store, prepared.stored, index).shape, *options.area))
                    prepared.outside = true;
                else if (building)
                    prepared.raster = std::move(raster);
                else
                    made(prepared, raster, itemOf(raster, *store, prepared.stored, index));
            });
            return prepared;
        },
        [&](const size_t& index, Prepared& prepared) {
            const String& source = sources[index];
            // Looked up now and not on the threads, because the sources added earlier in this run
            // count too.
            const auto duplicate = existing.find(prepared.key);
            if (duplicate != existing.end() && options.duplicates == DuplicateAction::Exclude) {
                ++result.duplicates;
                return;
            }
            if (prepared.outside) {
                ++result.outside;
                return;
            }
            // Both steps run inside one `FailureOf`, so a raster whose pyramids cannot be built is
            // listed as failed and not added, even though it opened.
            if (!prepared.failure && prepared.raster) {
                prepared.failure = FailureOf([&] {
                    if (options.pyramids)
                        BuildPyramids(*prepared.raster, *options.pyramids, poll);
                    if (options.statistics)
                        CalculateStatistics(*prepared.raster, *options.statistics, poll);
                    // As it is now, with its pyramid levels.
                    std::unique_ptr<RasterStore> store;
                    const RasterDataset built = RasterDataset::Open(source, store);
                    made(prepared, built, itemOf(built, *store, prepared.stored, index));
                    prepared.unknown = unplaced(built);
                });
            }
            if (prepared.failure) {
                result.failed.emplace_back(source, *prepared.failure);
                return;
            }
            // The item is present here: the cases that leave it empty, a known duplicate, a raster
            // outside the area and a failure, have all returned above.
            MosaicItem item = std::move(*prepared.item);
            if (const std::optional<DateTime>& date = datesThere[index]) {
                // The catalog field is added with the first item that has a date from a table, so
                // that a run without such dates leaves the catalog's fields alone.
                if (!datedItems++)
                    mosaic.AddCatalogField(c_acquisitionDateField);
                item.extra[String(c_acquisitionDateField.name)] = *date;
            }
            // This list and the next are notices and not refusals: the item is added all the same.
            if (prepared.unknown && !mosaic.Reference().IsUnknown() && !GivenSystemOf(item))
                result.withoutReference.push_back(source);
            if (item.shape.IsEmpty())
                result.withoutFootprint.push_back(source);
            // Kept once for each geographic base. Of several rasters on the same base, the extent
            // of the first one added decides which shifts are reported.
            if (!prepared.system.IsUnknown() && !mosaic.Reference().IsUnknown() &&
                IsTransformationRequired(prepared.system, mosaic.Reference()))
                result.datumShifts.emplace(prepared.system.GeographicBase().Name(),
                                           ItemDatumShifts(definition, prepared.system, prepared.extent));
            // The new item takes over the old one's id, so that whatever refers to the item by id
            // still finds it. All its other fields are replaced, those edited by hand included.
            if (duplicate != existing.end() && options.duplicates == DuplicateAction::Overwrite) {
                MosaicItem& old = mosaic.Item(duplicate->second);
                item.oid = old.oid;
                old = std::move(item);
                mosaic.Touch(old.oid);
            } else {
                // With duplicates allowed the key may be there already; `emplace` then leaves the
                // entry as it is, and it goes on pointing to the first item.
                existing.emplace(prepared.key, mosaic.AddItem(std::move(item)));
            }
            ++result.added;
        });
    // The raster type is recorded once, and only when something was added, so that a run that
    // found nothing leaves the definition untouched.
    if (result.added > 0 &&
        std::ranges::find(definition.rasterTypes, options.rasterType) == definition.rasterTypes.end()) {
        definition.rasterTypes.push_back(options.rasterType);
        mosaic.SetDefinition(std::move(definition));
    }
    return result;
}

// Groups the cell sizes of all items into levels, gives each level the range of scales up to the
// next coarser one, and copies that range to the chosen items. It reads `lowPS`, so it has to run
// after the items have their cell sizes, and again when items with other sizes are added.
void ComputeCellSizeRanges(MosaicDataset& mosaic, const CellSizeRangeOptions& options) {
    const std::set<ObjectId> chosen(options.items.begin(), options.items.end());
    // Levels are made from all items, so that a selection gets the ranges that the whole mosaic gives it.
    std::vector<double> sizes;
    std::map<double, bool> overviewOnly;
    for (const MosaicItem& item : mosaic.Items()) {
        if (item.lowPS > 0)
            sizes.push_back(item.lowPS);
    }
    std::ranges::sort(sizes);
    std::vector<MosaicLevel> levels;
    for (const double size : sizes) {
        // A size is compared with the first size of the level, not with the one before it, so a
        // slow rise cannot stretch a level without end. With a factor of 0.8 and sizes 10, 12, 30
        // and 120: 12 joins 10, as 10 is not below 9.6; 30 starts a level, as 10 is below 24; and
        // so does 120, as 30 is below 96.
        if (levels.empty() || levels.back().cellSize < size * options.toleranceFactor)
            levels.push_back({.cellSize = size});
    }
    // Each range starts where the last one ends, leaving neither gap nor overlap. Levels 10, 30
    // and 120 with a range factor of 10 give 0 to 30, 30 to 120 and 120 to 1200; only the coarsest
    // level uses the factor, having none above it to end at.
    for (size_t i = 0; i < levels.size(); ++i) {
        levels[i].minPS = i == 0 ? 0 : levels[i - 1].maxPS;
        levels[i].maxPS = i + 1 < levels.size() ? levels[i + 1].cellSize : levels[i].cellSize * options.maxRangeFactor;
    }
    // Gives the coarsest level whose cell size does not exceed `size`, with a sliver of tolerance
    // for rounding, and null for an item without a cell size. The pointers go into `levels`, which
    // must not grow or be moved while they are in use; it is handed to `SetLevels` only after
    // their last use.
    const auto levelOf = [&](double size) -> const MosaicLevel* {
        const MosaicLevel* found = nullptr;
        for (const MosaicLevel& level : levels) {
            if (level.cellSize <= size * (1 + 1e-12))
                found = &level;
        }
        return found;
    };
    std::map<const MosaicLevel*, std::pair<bool, bool>> kinds;
    for (const MosaicItem& item : mosaic.Items()) {
        if (const MosaicLevel* level = levelOf(item.lowPS)) {
            auto& [primary, overview] = kinds[level];
            (item.category == c_overviewItem ? overview : primary) = true;
        }
    }
    for (MosaicLevel& level : levels) {
        const auto [primary, overview] = kinds[&level];
        // Each level has the bit 1; the bit 2 is added where overviews are its only items.
        // Anything that is not an overview counts as primary here.
        level.flags = 1 | (overview && !primary ? 2 : 0);
        level.hasSeamlines = !mosaic.Seamlines().empty();
    }
    std::vector<ObjectId> touched;
    for (const MosaicItem& item : mosaic.Items()) {
        if (!chosen.contains(item.oid))
            continue;
        // A range counts as missing when both ends are 0. The lower end alone would not tell,
        // since items of the finest level rightly have a `minPS` of 0.
        if (options.updateMissingOnly && (item.minPS != 0 || item.maxPS != 0))
            continue;
        const MosaicLevel* level = levelOf(item.lowPS);
        if (!level)
            continue;
        MosaicItem& own = mosaic.Item(item.oid);
        const double minPS = options.computeMinimum ? level->minPS : own.minPS;
        const double maxPS = options.computeMaximum ? level->maxPS : own.maxPS;
        // Items that already have their range are not touched, so that repeating the computation
        // writes no rows.
        if (minPS != own.minPS || maxPS != own.maxPS) {
            own.minPS = minPS;
            own.maxPS = maxPS;
            touched.push_back(item.oid);
        }
    }
    // Touched after the loop, so that nothing but the two numbers changes while `Items()` is being
    // walked.
    for (const ObjectId oid : touched)
        mosaic.Touch(oid);
    // Levels and factors are set even where no chosen item changed, because they describe the
    // whole mosaic and not the selection.
    mosaic.SetLevels(std::move(levels));
    MosaicDefinition definition = mosaic.Definition();
    definition.cellSizeTolerance = options.toleranceFactor;
    definition.maxRangeFactor = options.maxRangeFactor;
    mosaic.SetDefinition(std::move(definition));
}

namespace {

Geometry Simplified(const Geometry& shape, Simplification simplification) {
    if (shape.IsEmpty())
        return shape;
    switch (simplification) {
        case Simplification::ConvexHull: return ConvexHull(shape);
        case Simplification::Envelope: return Geometry::Rectangle(shape.Envelope());
        default: return shape;
    }
}

}  // namespace

void BuildBoundary(MosaicDataset& mosaic, const BoundaryOptions& options) {
    std::vector<Geometry> shapes;
    std::optional<std::set<ObjectId>> chosen;
    // No list means every primary item, whereas an empty list means none. The boundary then
    // becomes empty, or with `append` stays the old one.
    if (options.items)
        chosen.emplace(options.items->begin(), options.items->end());
    for (const MosaicItem& item : mosaic.Items()) {
        if (item.category == c_primaryItem && !item.shape.IsEmpty() && (!chosen || chosen->contains(item.oid)))
            shapes.push_back(item.shape);
    }
    if (options.append && !mosaic.Boundary().IsEmpty())
        shapes.push_back(mosaic.Boundary());
    // The shapes are joined first and simplified after, so a convex hull or envelope spans the
    // gaps between items rather than being made for each. Without `append` the old boundary is
    // replaced.
    mosaic.SetBoundary(
        Simplified(shapes.empty() ? Geometry() : Union(std::span<const Geometry>(shapes)), options.simplification));
}

namespace {

/// Thins a polygon to about `vertices` vertices, doubling the tolerance until it has no more.
Geometry ThinnedTo(const Geometry& shape, int vertices, double cellSize) {
    // A negative number asks for no thinning at all.
    if (vertices < 0 || shape.IsEmpty())
        return shape;
    Geometry thinned = shape;
    // With cells of 10 the tolerances tried are 5, 10, 20 and so on. Each try starts again from
    // `shape` and not from the last result, so that the deviations do not add up; one vertex more
    // than asked is accepted. A tolerance that would leave nothing ends the search with the last
    // shape that had an area.
    for (double tolerance = cellSize / 2; thinned.VertexCount() > static_cast<size_t>(vertices) + 1 && tolerance < 1e12;
         tolerance *= 2) {
        const Geometry next = Weed(shape, tolerance);
        if (next.IsEmpty())
            break;
        thinned = next;
    }
    return thinned;
}

}  // namespace

// Covers the cells for which `inside` holds with as few rectangles as this row by row scan finds,
// and joins them. Rows are asked about from the top down without going back to an earlier one,
// which `RadiometricFootprint` relies on to hold a single row of cells.
Geometry PolygonOfCells(const RasterGrid& grid, const std::function<bool(int64_t, int64_t)>& inside) {
    // Runs of cells in each row; runs that repeat those of the row above grow its rectangles downwards.
    struct Run {
        int64_t from, to, top;
    };
    std::vector<Geometry> rectangles;
    std::vector<Run> open;
    // `bottom` is the first row that no longer belongs to the run, and rows count downwards from
    // the grid's top, so it gives the lower edge.
    const auto close = [&](const Run& run, int64_t bottom) {
        rectangles.push_back(Geometry::Rectangle({grid.left + static_cast<double>(run.from) * grid.cellWidth,
                                                  grid.top - static_cast<double>(bottom) * grid.cellHeight,
                                                  grid.left + static_cast<double>(run.to) * grid.cellWidth,
                                                  grid.top - static_cast<double>(run.top) * grid.cellHeight}));
    };
    // Goes one row past the grid. That row has no runs, so the rectangles still open at the last
    // real row are closed by it.
    for (int64_t row = 0; row <= grid.rows; ++row) {
        std::vector<Run> runs;
        if (row < grid.rows) {
            for (int64_t column = 0; column < grid.columns;) {
                if (!inside(column, row)) {
                    ++column;
                    continue;
                }
                const int64_t start = column;
                while (column < grid.columns && inside(column, row))
                    ++column;
                runs.push_back({start, column, row});
            }
        }
        std::vector<Run> next;
        for (Run& run : runs) {
            // A run continues only where both ends agree. Columns 2 to 5 in rows 0 and 1 and then
            // 2 to 6 in row 2 give one rectangle over rows 0 and 1 and a new one that starts at
            // row 2. The open run is carried on in place of the new one because it holds the top
            // row of the rectangle.
            const auto same =
                std::ranges::find_if(open, [&](const Run& o) { return o.from == run.from && o.to == run.to; });
            if (same != open.end()) {
                next.push_back(*same);
                open.erase(same);
            } else {
                next.push_back(run);
            }
        }
        // What is left in `open` found no equal in this row, so its rectangles end just above it.
        for (const Run& run : open)
            close(run, row);
        open = std::move(next);
    }
    return rectangles.empty() ? Geometry() : Union(std::span<const Geometry>(rectangles));
}

// Reads the first band at a reduced size, outlines the cells within the data range, drops small
// and thin parts, then shrinks, thins, projects and simplifies the outline. An empty shape comes
// back where no cell or no part is left.
Geometry RadiometricFootprint(const RasterDataset& raster, const SpatialReference& reference,
                              const FootprintOptions& options, const StringArray& transformations,
                              CellsOutOfRange* outOfRange) {
    const RasterGrid& own = raster.Grid();
    // Read at no more than the request size along either side.
    const int64_t longest = std::max(own.columns, own.rows);
    // A raster of 10000 by 4000 cells with a request size of 2000 has the factor 5 and is read as
    // 2000 by 800 cells.
    const double factor = options.requestSize > 0 && longest > options.requestSize
                              ? static_cast<double>(longest) / static_cast<double>(options.requestSize)
                              : 1.0;
    RasterGrid grid = own;
    grid.columns = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(static_cast<double>(own.columns) / factor)));
    grid.rows = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(static_cast<double>(own.rows) / factor)));
    // Taken from the rounded number of columns and not from the factor, so that the coarser grid
    // covers exactly the extent of the raster even where the division leaves a rest.
    grid.cellWidth = own.cellWidth * static_cast<double>(own.columns) / static_cast<double>(grid.columns);
    grid.cellHeight = own.cellHeight * static_cast<double>(own.rows) / static_cast<double>(grid.rows);
    Raster view = Raster::AsStored(raster);
    view.SetPixelType(PixelType::F64);
    view.SetNoData(std::nullopt);
    if (factor > 1)
        view.SetGrid(grid);
    RasterReader reader(view);
    std::vector<double> cells(static_cast<size_t>(grid.columns));
    int64_t current = -1;
    const double top = RangeOf(raster.GetPixelType()).maximum;
    Geometry footprint = PolygonOfCells(grid, [&](int64_t column, int64_t row) {
        // A row is read when its first cell is asked for and kept for the others. Only band 0 is
        // judged, whatever the other bands hold.
        if (row != current) {
            reader.Read(0, {0, row, grid.columns, 1}, cells.data());
            current = row;
        }
        const double v = cells[static_cast<size_t>(column)];
        if (reader.Missing()[static_cast<size_t>(column)])
            return false;
        const bool below = v < options.minDataValue;
        const bool above = v > options.maxDataValue;
        // A collar of 0, or of the type's greatest value, is what the range is there to leave out.
        if (outOfRange && ((below && v != 0) || (above && v != top))) {
            // Both counts still at 0 mark the first value, which sets the extremes by itself, so
            // the counts must be raised after this and not before.
            outOfRange->least = outOfRange->below + outOfRange->above == 0 ? v : std::min(outOfRange->least, v);
            outOfRange->greatest = outOfRange->below + outOfRange->above == 0 ? v : std::max(outOfRange->greatest, v);
            ++(below ? outOfRange->below : outOfRange->above);
        }
        return !below && !above;
    });
    if (footprint.IsEmpty())
        return {};

    // Regions below the minimum size and slivers go.
    const double cellArea = grid.cellWidth * grid.cellHeight;
    std::vector<Geometry> kept;
    for (const Geometry& part : footprint.Parts()) {
        const double area = part.Area(), perimeter = part.Length();
        const bool small = area < static_cast<double>(options.minRegionSize) * cellArea;
        // This ratio is 1 for a circle, about 0.79 for a square and about 0.03 for a strip of 100
        // by 1. A thin part goes only where it is also smaller than the largest sliver, so a long
        // but sizeable strip of an image stays.
        const double thinness = perimeter > 0 ? 4 * std::numbers::pi * area / (perimeter * perimeter) : 0;
        const bool sliver =
            thinness < options.minThinnessRatio && area < static_cast<double>(options.maxSliverSize) * cellArea;
        if (!small && !sliver)
            kept.push_back(part);
    }
    if (kept.empty())
        return {};
    footprint = Union(std::span<const Geometry>(kept));
    // Shrinking and thinning come before the projection, so their distances are in the units of
    // the raster's own system. Shrinking precedes thinning because the buffer may add vertices of
    // its own.
    if (options.shrinkDistance > 0)
        footprint = BufferShape(footprint, -options.shrinkDistance);
    footprint = ThinnedTo(footprint, options.approxVertices, std::max(grid.cellWidth, grid.cellHeight));
    const SpatialReference from = raster.GetSpatialReference();
    // With either system unknown there is no way across, and the footprint keeps the raster's
    // coordinates.
    if (!reference.IsUnknown() && !from.IsUnknown() && !from.SameCoordinateSystem(reference))
        Projector(from, reference, {.transformations = transformations}).Project(footprint);
    return Simplified(footprint, options.simplification);
}

// Returns the ids of the items whose raster could not be opened; those keep their old footprint,
// and the others are done.
std::vector<ObjectId> BuildFootprints(MosaicDataset& mosaic, const FootprintOptions& options, const Poll& poll) {
    std::vector<ObjectId> failed;
    std::map<String, Geometry> primaryOfGroup;
    if (options.method == FootprintMethod::CopyToSibling) {
        // Gathered before any item is changed. Of several primary items in a group the first one
        // gives the shape, and items without a group are left out so that they do not count as one
        // group.
        for (const MosaicItem& item : mosaic.Items()) {
            if (item.category == c_primaryItem && !item.groupName.empty())
                primaryOfGroup.emplace(item.groupName, item.shape);
        }
    }
    for (const ObjectId oid : options.items) {
        if (poll)
            poll();
        MosaicItem& item = mosaic.Item(oid);
        if (options.method == FootprintMethod::None)
            continue;
        if (options.method == FootprintMethod::CopyToSibling) {
            const auto sibling = primaryOfGroup.find(item.groupName);
            // Primary items are the givers and are not changed, and an item whose group has no
            // primary item keeps its shape.
            if (sibling == primaryOfGroup.end() || item.category == c_primaryItem)
                continue;
            item.shape = sibling->second;
            mosaic.Touch(oid);
            continue;
        }
        std::optional<RasterDataset> opened;
        try {
            opened = OpenItemRaster(item);
        } catch (const Error& error) {
            if (error.IsCancellation())
                throw;
            failed.push_back(oid);
            continue;
        }
        // Once the raster opens, a failure to read its cells fails the run.
        {
            const RasterDataset& raster = *opened;
            const SpatialReference reference =
                mosaic.Reference().IsUnknown() ? raster.GetSpatialReference() : mosaic.Reference();
            const StringArray shifts =
                ItemDatumShifts(mosaic.Definition(), raster.GetSpatialReference(), raster.Grid().Extent());
            CellsOutOfRange outOfRange;
            Geometry shape = options.method == FootprintMethod::Geometry
                                 ? FootprintOf(raster, reference, shifts)
                                 : RadiometricFootprint(raster, reference, options, shifts, &outOfRange);
            // Only the radiometric method counts cells out of range, so the callback stays silent
            // for the geometry method.
            if (options.outOfRange && outOfRange.below + outOfRange.above > 0)
                options.outOfRange(oid, outOfRange);
            if (options.method == FootprintMethod::Geometry) {
                // `RadiometricFootprint` does these steps itself. Here they follow the projection,
                // so the distance is in the units of the mosaic dataset's system.
                if (options.shrinkDistance > 0)
                    shape = BufferShape(shape, -options.shrinkDistance);
                shape = Simplified(ThinnedTo(shape, options.approxVertices, item.lowPS), options.simplification);
            }
            item.shape = std::move(shape);
            // An empty shape has no centre, so the item keeps the one it had.
            if (!item.shape.IsEmpty()) {
                const WKSPoint centre = item.shape.Envelope().Center();
                item.centerX = centre.x;
                item.centerY = centre.y;
            }
            mosaic.Touch(oid);
        }
    }
    return failed;
}

// The keys keep this order, so equal definitions give equal texts. The extent is written only when
// one was set: its absence tells `BuildOverviews` to take the extent from the boundary or the
// items.
String OverviewDefinition::Text() const {
    nlohmann::ordered_json json{{"folder", folder},     {"pixelSize", pixelSize},     {"levels", levels},
                                {"tileRows", tileRows}, {"tileColumns", tileColumns}, {"factor", factor},
                                {"force", force},       {"resampling", resampling},   {"compression", compression},
                                {"quality", quality}};
    if (extent)
        json["extent"] = {extent->xMin, extent->yMin, extent->xMax, extent->yMax};
    return json.dump();
}

OverviewDefinition OverviewDefinition::Parse(StringView text) {
    OverviewDefinition definition;
    // Empty text, text that is not JSON and JSON that is not an object all give the defaults, as
    // does each key that is absent, so definitions with fewer keys can still be read.
    const nlohmann::json json = nlohmann::json::parse(text.empty() ? "{}" : text, nullptr, false);
    if (!json.is_object())
        return definition;
    definition.folder = json.value("folder", definition.folder);
    definition.pixelSize = json.value("pixelSize", definition.pixelSize);
    definition.levels = json.value("levels", definition.levels);
    definition.tileRows = json.value("tileRows", definition.tileRows);
    definition.tileColumns = json.value("tileColumns", definition.tileColumns);
    definition.factor = json.value("factor", definition.factor);
    definition.force = json.value("force", definition.force);
    definition.resampling = json.value("resampling", definition.resampling);
    definition.compression = json.value("compression", definition.compression);
    definition.quality = json.value("quality", definition.quality);
    if (const auto extent = json.find("extent"); extent != json.end() && extent->is_array() && extent->size() == 4)
        definition.extent = WKSEnvelope{(*extent)[0], (*extent)[1], (*extent)[2], (*extent)[3]};
    return definition;
}

void DefineOverviews(MosaicDataset& mosaic, const OverviewDefinition& definition) {
    MosaicDefinition stored = mosaic.Definition();
    // Tiles built as another definition said hold cells resampled or compressed otherwise: they are stale, so that
    // the next build makes them again.
    const OverviewDefinition before = OverviewDefinition::Parse(stored.overviews);
    // Only a change of these three makes existing tiles stale, and case does not count: "jpeg"
    // after "JPEG" leaves them as they are. Where nothing was defined before there is no
    // definition to compare with, and no tile is marked.
    if (!stored.overviews.empty() &&
        (!EqualsNoCase(before.resampling, definition.resampling) ||
         !EqualsNoCase(before.compression, definition.compression) || before.quality != definition.quality)) {
        // The ids are collected first and changed after, so that the items are not altered while
        // they are being walked.
        std::vector<ObjectId> built;
        for (const MosaicItem& item : mosaic.Items())
            if (item.category == c_overviewItem && !item.stale)
                built.push_back(item.oid);
        for (const ObjectId oid : built) {
            mosaic.Item(oid).stale = true;
            mosaic.Touch(oid);
        }
    }
    stored.overviews = definition.Text();
    mosaic.SetDefinition(std::move(stored));
}

namespace {

// Rows count from the top and columns from the left, both from 0. The name without its extension
// is also the item's name, by which a later run knows that the tile is defined already, so
// changing the pattern would define the tiles again.
String TileName(int level, int64_t row, int64_t column) {
    return Format("L{}_{}_{}.tif", level, row, column);
}

/// An overview's tiles take the cells of the mosaic dataset as they are, so a compression that cannot hold them is
/// refused before any tile is made, pointing at the definition that chose it.
/// The cells of a mosaic dataset's overviews: of its definition's pixel type, else of its first item's; none where
/// neither is known.
std::optional<RasterShape> OverviewCells(const MosaicDataset& mosaic) {
    // The number of bands is at least 1, since a definition may not say how many there are.
    RasterShape cells{.bands = std::max(1, mosaic.Definition().bandCount)};
    if (mosaic.Definition().pixelType) {
        cells.pixelType = *mosaic.Definition().pixelType;
        return cells;
    }
    const auto primary = std::ranges::find(mosaic.Items(), c_primaryItem, &MosaicItem::category);
    const std::optional<PixelType> type =
        primary == mosaic.Items().end() ? std::nullopt : PixelTypeOfKeyword(primary->pixelType);
    if (!type)
        return std::nullopt;
    cells.pixelType = *type;
    cells.bands = std::max(1, primary->bands);
    return cells;
}

void CheckOverviewCompression(const MosaicDataset& mosaic, StringView compression, bool nothingToBuild) {
    const std::optional<RasterShape> cells = nothingToBuild ? std::nullopt : OverviewCells(mosaic);
    // Without known cells nothing is refused here, and whether the compression fits shows when the
    // tile is written.
    if (!cells)
        return;
    if (const String misfit = TiffCompressionMisfit(compression, *cells); !misfit.empty())
        throw Error(Format("The overviews of {} cannot be compressed with {}, as they are defined to be: {}. Define "
                           "them again with Define Overviews, choosing a compression that holds these cells, such as "
                           "LZW, or NONE, and build them then.",
                           mosaic.Path(), compression, misfit),
                    E_INVALIDARG);
}

/// Tiles compressed with loss change the cells of classes, which a colormap or an attribute table names, and of the
/// cells without data beside them. Said once, before any tile is made.
void SayLossyOverviews(const MosaicDataset& mosaic, const OverviewDefinition& definition, bool nothingToBuild) {
    if (nothingToBuild || !EqualsNoCase(definition.compression, "JPEG"))
        return;
    const auto primary = std::ranges::find(mosaic.Items(), c_primaryItem, &MosaicItem::category);
    if (primary == mosaic.Items().end())
        return;
    const RasterDataset item = RasterDataset::Open(primary->raster);
    const std::unique_ptr<RasterStore> store = item.OpenStore();
    // Only a single band with a colormap or an attribute table holds classes, and the first
    // primary item stands for all of them. Other imagery bears loss, so nothing is said about it.
    if (item.BandCount() != 1 || (!store->GetColormap(0) && !store->GetAttributeTable(0)))
        return;
    const std::optional<double> noData = item.NoData();
    ReadNotices::PostToRun(Message{
        0,
        Format("The overviews of {} are compressed as JPEG, with loss at quality {}, so that their cells are not "
               "the classes of its items, such as {}: JPEG gives values between and beside them, which name none{}. "
               "Define them again with Define Overviews and --compression_method=LZW to keep the classes, and "
               "build them then.",
               mosaic.Path(), definition.quality, primary->raster,
               noData ? Format(", and makes data of cells without data (NoData {}) next to them", NumberText(*noData))
                      : String())});
}

}  // namespace

// Works in two parts that can be asked for separately: first the tiles that have no item yet are
// added as stale items without an image, then the chosen tiles are rendered, finest first. Returns
// how many were rendered, so 0 where only the definition was asked for or no extent or cell size
// could be found.
int64_t BuildOverviews(MosaicDataset& mosaic, const OverviewBuild& build, const Poll& poll) {
    namespace fs = std::filesystem;
    OverviewDefinition definition = OverviewDefinition::Parse(mosaic.Definition().overviews);
    // Overviews that no one defined are compressed as their cells allow: JPEG, by default, holds bytes alone, so that
    // those of other cells are compressed without loss, as Define Overviews would offer them.
    const nlohmann::json defined = nlohmann::json::parse(mosaic.Definition().overviews, nullptr, false);
    // Replaces only a compression that nobody chose. One that the definition names is kept even
    // where it does not fit, and `CheckOverviewCompression` then refuses it with an explanation.
    if (const std::optional<RasterShape> cells = OverviewCells(mosaic);
        cells && !(defined.is_object() && defined.contains("compression")) &&
        !TiffCompressionMisfit(definition.compression, *cells).empty())
        definition.compression = "LZW";
    const String folder = definition.folder.empty() ? DefaultOverviewFolder(mosaic.Path()) : definition.folder;
    // A defined extent comes first, then that of the boundary; with neither, the footprints of the
    // primary items are gathered in the loop below.
    WKSEnvelope extent = definition.extent.value_or(mosaic.Boundary().Envelope());
    double cell = definition.pixelSize;
    int bands = mosaic.Definition().bandCount;
    for (const MosaicItem& item : mosaic.Items()) {
        if (item.category != c_primaryItem)
            continue;
        if (!definition.extent && mosaic.Boundary().IsEmpty())
            extent.Include(item.shape.Envelope());
        // Without a defined size the overviews start where the coarsest item stops being shown:
        // items with `maxPS` 30 and 120 give 120. This relies on `ComputeCellSizeRanges` having
        // run; an item without a range counts with its own cell size.
        if (definition.pixelSize <= 0)
            cell = std::max(cell, item.maxPS > 0 ? item.maxPS : item.lowPS);
        bands = std::max(bands, item.bands);
    }
    if (extent.IsEmpty() || cell <= 0)
        return 0;
    if (build.defineMissingTiles) {
        std::set<String> known;
        for (const MosaicItem& item : mosaic.Items()) {
            if (item.category == c_overviewItem)
                known.insert(item.name);
        }
        // A factor of 1 would make no level coarser than the last, and without a limit on the
        // levels the loop would not end.
        const int factor = std::max(2, definition.factor);
        // A negative number of levels sets no limit. With an extent of 100000 by 60000, cells of
        // 10, tiles of 5000 by 5000 cells and a factor of 3, level 0 has tiles 50000 wide, two by
        // two, and level 1 has one tile of 150000 that holds everything, after which the loop
        // stops.
        for (int level = 0; definition.levels < 0 || level < definition.levels; ++level) {
            const double size = cell * std::pow(factor, level);
            const double tileWidth = size * static_cast<double>(definition.tileColumns),
                         tileHeight = size * static_cast<double>(definition.tileRows);
            // The small amount taken off keeps a quotient that should be a whole number, but came
            // out a hair above it, from adding an empty column.
            const auto columns = static_cast<int64_t>(std::ceil(extent.Width() / tileWidth - 1e-9));
            const auto rows = static_cast<int64_t>(std::ceil(extent.Height() / tileHeight - 1e-9));
            for (int64_t row = 0; row < std::max<int64_t>(1, rows); ++row) {
                for (int64_t column = 0; column < std::max<int64_t>(1, columns); ++column) {
                    const String name = fs::path(TileName(level, row, column)).stem();
                    if (known.contains(name))
                        continue;
                    // Tiles are laid from the upper left corner of the extent, and those at the
                    // right and lower edges are cut to it.
                    const WKSEnvelope tile{
                        extent.xMin + static_cast<double>(column) * tileWidth,
                        std::max(extent.yMin, extent.yMax - static_cast<double>(row + 1) * tileHeight),
                        std::min(extent.xMax, extent.xMin + static_cast<double>(column + 1) * tileWidth),
                        extent.yMax - static_cast<double>(row) * tileHeight};
                    Geometry shape = Geometry::Rectangle(tile);
                    // Outside the boundary the mosaic shows nothing, so a tile takes only its part
                    // inside, and one that lies wholly outside is not defined.
                    if (!mosaic.Boundary().IsEmpty())
                        shape = Intersect(shape, mosaic.Boundary());
                    if (shape.IsEmpty())
                        continue;
                    // Stale from the start, so that a build of stale tiles alone takes new ones
                    // too. The image does not exist yet; `raster` is where it will be.
                    MosaicItem item{.shape = shape,
                                    .raster = (fs::path(folder) / TileName(level, row, column)).string(),
                                    .name = name,
                                    .rasterType = "Overview",
                                    .category = c_overviewItem,
                                    .centerX = tile.Center().x,
                                    .centerY = tile.Center().y,
                                    .lowPS = size,
                                    .highPS = size,
                                    .bands = bands,
                                    .stale = true};
                    mosaic.AddItem(std::move(item));
                }
            }
            if (columns <= 1 && rows <= 1)
                break;
        }
    }
    if (!build.generate)
        return 0;
    std::set<ObjectId> picked;
    std::vector<Geometry> pickedAreas;
    for (const ObjectId oid : build.items.value_or(std::vector<ObjectId>{})) {
        picked.insert(oid);
        // The list may name tiles or primary items. A primary item stands for the tiles that its
        // footprint meets, so that after a change to some items just the overviews above them are
        // made again.
        if (const MosaicItem& item = mosaic.Item(oid); item.category == c_primaryItem && !item.shape.IsEmpty())
            pickedAreas.push_back(item.shape);
    }
    const auto isPicked = [&](const MosaicItem& tile) {
        return !build.items || picked.contains(tile.oid) || std::ranges::any_of(pickedAreas, [&](const Geometry& area) {
            return Intersects(area, tile.shape.Envelope());
        });
    };
    std::vector<ObjectId> tiles;
    for (const MosaicItem& item : mosaic.Items()) {
        if (item.category != c_overviewItem || !isPicked(item))
            continue;
        const bool missing = !fs::exists(item.raster);
        // With both switches a tile that is missing or stale is taken; with neither, every picked
        // tile is rendered again.
        if ((build.missingOnly && missing) || (build.staleOnly && item.stale) ||
            (!build.missingOnly && !build.staleOnly))
            tiles.push_back(item.oid);
    }
    // Finest level first, so that each coarser one is rendered from the tiles of the level below it.
    std::ranges::stable_sort(tiles, {}, [&](ObjectId oid) { return mosaic.Item(oid).lowPS; });
    const RasterWriteOptions written{.format = "TIFF",
                                     .compression = EqualsNoCase(definition.compression, "LOSSLESS") ? "DEFLATE"
                                                    : EqualsNoCase(definition.compression, "NONE")
                                                        ? "NONE"
                                                        : definition.compression,
                                     .compressionQuality = definition.quality,
                                     .tileColumns = 128,
                                     .tileRows = 128};
    CheckOverviewCompression(mosaic, written.compression, tiles.empty());
    SayLossyOverviews(mosaic, definition, tiles.empty());
    // A resampling keyword that is not known gives bilinear rather than an error.
    const Resampling resampling = ResamplingOfKeyword(definition.resampling).value_or(Resampling::Bilinear);
    // Where each tile's cells are now: rendered by this run, or as they were.
    std::map<ObjectId, String> cellsOf;
    std::optional<RasterDataset> view;
    double viewSize = 0;
    int64_t rendered = 0;
    for (const ObjectId oid : tiles) {
        if (poll)
            poll();
        const double size = mosaic.Item(oid).lowPS;
        // Whole cells, so that a tile clipped to the boundary still covers all of its part.
        const WKSEnvelope part = mosaic.Item(oid).shape.Envelope();
        // The grid keeps the part's upper left corner and may reach past its right and lower
        // edges: a part 95 wide with cells of 10 gets 10 columns and covers 100.
        const RasterGrid grid{.columns = static_cast<int64_t>(std::max(1.0, std::ceil(part.Width() / size - 1e-9))),
                              .rows = static_cast<int64_t>(std::max(1.0, std::ceil(part.Height() / size - 1e-9))),
                              .left = part.xMin,
                              .top = part.yMax,
                              .cellWidth = size,
                              .cellHeight = size};
        // The finer tiles that cover this one, when all of them have their cells.
        double below = 0;
        // Finds the coarsest size that is still finer than this tile's. With overviews of 10, 30
        // and 90, a tile of 90 is drawn from those of 30; a tile of 10 finds none and is drawn
        // from the items.
        for (const MosaicItem& other : mosaic.Items()) {
            if (other.category == c_overviewItem && other.lowPS < size * (1 - 1e-9))
                below = std::max(below, other.lowPS);
        }
        std::vector<String> sources;
        // One finer tile without usable cells is enough to give up on this way, because its area
        // would stay empty in the coarser tile. The tile is then rendered from the primary items.
        bool whole = below > 0;
        for (const MosaicItem& other : mosaic.Items()) {
            if (!whole)
                break;
            if (other.category != c_overviewItem || std::abs(other.lowPS - below) > below * 1e-9 ||
                !other.shape.Envelope().Intersects(grid.Extent()))
                continue;
            // Looked up before the tile's own path, since the cells of this run are in the staged
            // file while the file at `raster` may be an old one or none.
            const auto done = cellsOf.find(other.oid);
            if (done != cellsOf.end())
                sources.push_back(done->second);
            else if (!other.stale && fs::exists(other.raster))
                sources.push_back(other.raster);
            else
                whole = false;
        }
        const String staged = mosaic.StageFile(mosaic.Item(oid).raster);
        std::optional<RasterDataset> result;
        if (whole && !sources.empty()) {
            std::vector<Raster> inputs;
            for (const String& source : sources) {
                Raster input(RasterDataset::Open(source));
                input.SetResampling(resampling);
                inputs.push_back(std::move(input));
            }
            // The first finer tile sets the bands, pixel type, coordinate system and NoData values
            // of the new one.
            const RasterDataset& first = inputs.front().Dataset();
            RasterShape shape = DrawnFrom({.grid = grid,
                                           .bands = first.BandCount(),
                                           .pixelType = first.GetPixelType(),
                                           .wkt = first.GetSpatialReference().Wkt()},
                                          inputs);
            for (int band = 0; band < shape.bands; ++band)
                shape.noData.push_back(first.NoData(band));
            result = SaveMosaic(Mosaic(std::move(inputs), grid, {}), staged, shape, written, poll);
        } else {
            // From the primary items as the run holds them, each read straight at the tile's cell size.
            if (!view || viewSize != size) {
                view = mosaic.View(size, resampling);
                viewSize = size;
            }
            Raster raster(*view);
            raster.SetClipArea(grid.Extent(), size);
            raster.SetResampling(resampling);
            result = SaveRaster(raster, staged, written, poll);
        }
        // Recorded under the staged path for the coarser tiles that follow. The item is called up
        // to date only after its image has been written, so a failure leaves it stale.
        cellsOf.emplace(oid, staged);
        MosaicItem& item = mosaic.Item(oid);
        item.bands = result->BandCount();
        item.pixelType = String(KeywordOf(result->GetPixelType()));
        item.stale = false;
        mosaic.Touch(oid);
        ++rendered;
    }
    return rendered;
}

namespace {

String CacheDefinitionText(const ItemCacheOptions& options) {
    // Indexed by the value of the enum, so the order here must follow that of `CacheCompression`.
    static constexpr StringView c_compressions[] = {"NONE", "LOSSLESS", "LOSSY"};
    return nlohmann::ordered_json{{"folder", options.folder},
                                  {"compression", c_compressions[static_cast<int>(options.compression)]},
                                  {"quality", options.quality},
                                  {"maxRows", options.maxRows},
                                  {"maxColumns", options.maxColumns},
                                  {"requestSizeType", options.requestSizeIsFactor ? "PIXEL_SIZE_FACTOR" : "PIXEL_SIZE"},
                                  {"requestSize", options.requestSize}}
        .dump();
}

// Starts from the caller's options and overlays what the text holds, so most absent keys leave the
// caller's value. Two are different: without their keys the compression is lossless and the
// request size is a factor, whatever the caller had.
ItemCacheOptions CacheDefinitionOf(StringView text, ItemCacheOptions options) {
    const nlohmann::json json = nlohmann::json::parse(text.empty() ? "{}" : text, nullptr, false);
    if (!json.is_object())
        return options;
    options.folder = json.value("folder", options.folder);
    const String compression = json.value("compression", String("LOSSLESS"));
    options.compression = EqualsNoCase(compression, "NONE")    ? CacheCompression::None
                          : EqualsNoCase(compression, "LOSSY") ? CacheCompression::Lossy
                                                               : CacheCompression::Lossless;
    options.quality = json.value("quality", options.quality);
    options.maxRows = json.value("maxRows", options.maxRows);
    options.maxColumns = json.value("maxColumns", options.maxColumns);
    options.requestSizeIsFactor = json.value("requestSizeType", String("PIXEL_SIZE_FACTOR")) != "PIXEL_SIZE";
    options.requestSize = json.value("requestSize", options.requestSize);
    return options;
}

/// The property with which a cached raster keeps the settings that wrote it.
constexpr const char* c_cacheSettings = "ITEM_CACHE";

/// The settings of a cached raster as it keeps them: all of the definition but the folder.
String CacheSettingsText(ItemCacheOptions options) {
    // The folder tells where the cached raster lies and not what its cells are, so it must not
    // make two settings differ.
    options.folder.clear();
    return CacheDefinitionText(options);
}

/// Whether the cached raster at `cache` was written with `settings`, after its item's source file last changed, on
/// `grid`: whether writing it again would give the same.
bool IsCacheOf(const String& cache, const String& source, const RasterGrid& grid, const String& settings) {
    namespace fs = std::filesystem;
    std::error_code unknown;
    const auto cached = fs::last_write_time(cache, unknown);
    // The source must be a single file, since only then does one time tell when its cells last
    // changed. Cached rasters of other sources are therefore written again on each run. Equal
    // times count as up to date.
    if (unknown || !fs::is_regular_file(source, unknown) || fs::last_write_time(source, unknown) > cached || unknown)
        return false;
    try {
        const RasterDataset opened = RasterDataset::Open(cache);
        const std::map<String, String> properties = opened.Properties();
        // A raster without the property was not written by this code or not with these settings,
        // and does not count as the cache.
        if (const auto kept = properties.find(c_cacheSettings); kept == properties.end() || kept->second != settings)
            return false;
        const RasterGrid& written = opened.Grid();
        // Positions are compared to within a billionth of a cell, so that rounding in the stored
        // georeference does not look like another grid.
        const auto near = [&](double a, double b) { return std::abs(a - b) <= 1e-9 * grid.cellWidth; };
        return written.columns == grid.columns && written.rows == grid.rows && near(written.left, grid.left) &&
               near(written.top, grid.top) && near(written.cellWidth, grid.cellWidth) &&
               near(written.cellHeight, grid.cellHeight);
    } catch (const Error&) {
        return false;
    }
}

}  // namespace

// Writes for each chosen primary item its cells as the mosaic dataset shows them, in the mosaic
// dataset's system, and records the file in the item. Returns the items that failed with the
// reasons; their cache paths stay as they were.
std::vector<std::pair<ObjectId, String>> BuildItemCache(MosaicDataset& mosaic, const ItemCacheOptions& options,
                                                        const Poll& poll) {
    namespace fs = std::filesystem;
    ItemCacheOptions used = options;
    // Defining stores the given options and uses them at once. Without it the stored definition
    // decides how the cache is written, and the caller chooses only the items.
    if (options.define) {
        MosaicDefinition definition = mosaic.Definition();
        definition.cache = CacheDefinitionText(options);
        mosaic.SetDefinition(std::move(definition));
    } else {
        used = CacheDefinitionOf(mosaic.Definition().cache, options);
        used.items = options.items;
    }
    std::vector<std::pair<ObjectId, String>> failed;
    if (!options.generate)
        return failed;
    const String folder = used.folder.empty() ? DefaultCacheFolder(mosaic.Path()) : used.folder;
    const String settings = CacheSettingsText(used);
    const SpatialReference& reference = mosaic.Reference();
    for (const ObjectId oid : used.items) {
        if (poll)
            poll();
        MosaicItem& item = mosaic.Item(oid);
        if (item.category != c_primaryItem)
            continue;
        try {
            const RasterDataset source = OpenItemRaster(item);
            Raster raster(source);
            const StringArray shifts =
                ItemDatumShifts(mosaic.Definition(), source.GetSpatialReference(), source.Grid().Extent());
            const double own = item.lowPS > 0 ? item.lowPS : CellSizeIn(source, reference, shifts);
            // With cells of 10, a factor of 2 asks for 20, while a pixel size of 25 asks for 25
            // whatever the item has.
            double cell = used.requestSizeIsFactor ? own * std::max(used.requestSize, 1e-9) : used.requestSize;
            // Written as a negation so that NaN is caught along with 0 and negative sizes; the
            // item's own cell size then applies.
            if (!(cell > 0))
                cell = own;
            const SpatialReference sourceReference = source.GetSpatialReference();
            const bool moves = !reference.IsUnknown() && !sourceReference.IsUnknown() &&
                               !sourceReference.SameCoordinateSystem(reference);
            // Projected as the mosaic shows it, each cell where it lies in the mosaic dataset's system.
            const WKSEnvelope extent =
                moves ? RasterGeometryOperator().Project(
                            Projector(sourceReference, reference, {.transformations = shifts}),
                            Projector(reference, sourceReference, {.transformations = shifts}), reference, raster)
                      : source.Grid().Extent();
            // Within the largest rows and columns, by coarser cells where need be.
            cell = std::max({cell, extent.Width() / static_cast<double>(std::max<int64_t>(1, used.maxColumns)),
                             extent.Height() / static_cast<double>(std::max<int64_t>(1, used.maxRows))});
            raster.SetGrid(
                {.columns = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(extent.Width() / cell - 1e-9))),
                 .rows = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(extent.Height() / cell - 1e-9))),
                 .left = extent.xMin,
                 .top = extent.yMax,
                 .cellWidth = cell,
                 .cellHeight = cell});
            // At its own cell size the raster keeps its resampling; bilinear is set only where the
            // cells become larger or smaller.
            if (cell != own)
                raster.SetResampling(Resampling::Bilinear);
            const String target = (fs::path(folder) / Format("{}.tif", oid)).string();
            // Skipped only where the item already points to this file. Otherwise the file is
            // written even if a fitting one lies there, as nothing ties it to the item.
            if (item.cachePath == target && IsCacheOf(target, item.raster, raster.Grid(), settings))
                continue;
            const String compression = used.compression == CacheCompression::Lossy      ? "JPEG"
                                       : used.compression == CacheCompression::Lossless ? "DEFLATE"
                                                                                        : "NONE";
            SaveRaster(raster, mosaic.StageFile(target),
                       {.format = "TIFF",
                        .compression = compression,
                        .compressionQuality = used.quality,
                        .properties = {{c_cacheSettings, settings}}},
                       poll);
            // The old file goes only after the new one has been written, and only at `Finish`, so
            // a run that is given up keeps its cache. Where both paths are the same, removing it
            // would take the new file.
            if (!item.cachePath.empty() && item.cachePath != target)
                mosaic.RemoveFileAtFinish(item.cachePath);
            // The item records the final path, not the staged one that was written to.
            item.cachePath = target;
            mosaic.Touch(oid);
        } catch (const Error& error) {
            if (error.IsCancellation())
                throw;
            failed.emplace_back(oid, error.what());
        }
    }
    return failed;
}

// Writes a small PNG for each primary item, named by the item's id. The items themselves are not
// changed, so none is touched. Failures are gathered with their reasons, as in `BuildItemCache`.
std::vector<std::pair<ObjectId, String>> BuildThumbnails(MosaicDataset& mosaic, std::span<const ObjectId> items,
                                                         const Poll& poll) {
    namespace fs = std::filesystem;
    const String folder = ThumbnailFolder(mosaic.Path());
    std::vector<std::pair<ObjectId, String>> failed;
    for (const ObjectId oid : items) {
        if (poll)
            poll();
        const MosaicItem& item = mosaic.Item(oid);
        if (item.category != c_primaryItem)
            continue;
        try {
            MosaicItemReading reading = ReadMosaicItem(item, mosaic.Definition());
            Raster& raster = reading.raster;
            // A PNG holds grey, grey and alpha, red green blue, or those and alpha: the first band alone, or three.
            if (raster.BandCount() == 2 || raster.BandCount() > 4) {
                std::vector<int> bands(raster.BandCount() == 2 ? 1 : 3);
                std::iota(bands.begin(), bands.end(), 0);
                raster.SelectBands(bands);
            }
            const WKSEnvelope extent = raster.Grid().Extent();
            // Sized so that the longer side fits in `c_thumbnailSide` cells. The item's own cell
            // size is the lower bound, so a small raster is not blown up.
            const double cell = std::max(
                {reading.cellSize, std::max(extent.Width(), extent.Height()) / static_cast<double>(c_thumbnailSide)});
            // The clamp gives a very narrow raster at least one row or column, and keeps rounding
            // from adding one beyond the largest side.
            raster.SetGrid({.columns = std::clamp<int64_t>(
                                static_cast<int64_t>(std::ceil(extent.Width() / cell - 1e-9)), 1, c_thumbnailSide),
                            .rows = std::clamp<int64_t>(static_cast<int64_t>(std::ceil(extent.Height() / cell - 1e-9)),
                                                        1, c_thumbnailSide),
                            .left = extent.xMin,
                            .top = extent.yMax,
                            .cellWidth = cell,
                            .cellHeight = cell});
            if (cell != reading.cellSize)
                raster.SetResampling(Resampling::Bilinear);
            // A PNG is written here in bytes, so other types have each band's range spread over 0
            // to 255; a band from 200 to 1200 puts 700 near the middle. Bytes are shown as they
            // are.
            if (raster.GetPixelType() != PixelType::U8) {
                // The item's range as its source keeps it, else as its thumbnail's cells show it.
                std::vector<std::optional<BandStatistics>> kept;
                const std::unique_ptr<RasterStore> store = raster.Dataset().OpenStore();
                // The bands selected above are the first ones in their order, so a band's number
                // here is also its number in the source.
                for (int band = 0; band < raster.BandCount(); ++band)
                    kept.push_back(store->GetStatistics(band));
                std::vector<BandSummary> counted;
                // Counted only where some band has no stored statistics, on the thumbnail's small
                // grid rather than on all the source's cells, and before any band is stretched, so
                // that the range is that of the real values.
                if (std::ranges::any_of(kept, [](const auto& statistics) { return !statistics; }))
                    counted = ComputeViewStatistics(raster, {.histogram = false}, poll);
                for (int band = 0; band < raster.BandCount(); ++band) {
                    const std::optional<BandStatistics>& statistics =
                        kept[band] ? kept[band] : counted.at(band).statistics;
                    // A band without any statistics, such as one with no data at all, is left
                    // unstretched.
                    if (statistics)
                        raster.Stretch(band, {statistics->minimum, statistics->maximum}, {0, 255});
                }
                // Set after the stretches, since narrowing to bytes first would cut off the values
                // that they are to spread.
                raster.SetPixelType(PixelType::U8);
            }
            const String target = (fs::path(folder) / Format("{}.png", oid)).string();
            const String staged = mosaic.StageFile(target);
            SaveRaster(raster, staged, {.format = "PNG", .lost = {}, .said = {}}, poll);
            // Where the georeference went beside the image, it goes with it.
            if (const String aux = staged + ".aux.xml"; fs::exists(aux)) {
                const String placed = mosaic.StageFile(target + ".aux.xml");
                if (placed != aux)
                    fs::rename(aux, placed);
            }
        } catch (const Error& error) {
            if (error.IsCancellation())
                throw;
            failed.emplace_back(oid, error.what());
        }
    }
    return failed;
}

// These are the names that `RastersOfTable` looks for in the type properties; other raster types
// take none.
StringArray RasterTypeProperties(StringView rasterType) {
    if (EqualsNoCase(rasterType, c_tableType))
        return {String(c_pathFieldProperty), String(c_dateFieldProperty)};
    return {};
}

// The names must be those under which `RasterItem` stores the date and the sensor in `extra`,
// since these are the catalog fields meant to hold them.
std::vector<Field> AuxiliaryFieldsOf(StringView rasterType) {
    if (!EqualsNoCase(rasterType, c_rasterDatasetType))
        return {};
    return {c_acquisitionDateField, {.name = "SensorName", .type = FieldType::Text, .length = 64}};
}

}  // namespace kessaline
