#include <filesystem>

#include "host/data/catalog.h"
#include "host/data/dataset_location.h"
#include "host/data/files/file.h"
#include "host/data/files/file_stage.h"
#include "host/data/gpkg/tile_tables.h"
#include "host/data/messages.h"
#include "host/data/owned_files.h"
#include "host/data/raster/grid_store.h"
#include "host/data/raster/interleaved_store.h"
#include "host/data/raster/messages.h"
#include "host/data/raster/pixel_type.h"
#include "host/data/raster/postgres_raster.h"
#include "host/data/raster/raster_inventory.h"
#include "host/data/raster/raster_keeps.h"
#include "host/data/raster/raster_statistics.h"
#include "host/data/raster/raster_tables.h"
#include "host/data/raster/raster_writing.h"
#include "host/data/run_outputs.h"
#include "platform/directories.h"
#include "platform/messages.h"
#include "platform/parallel.h"

namespace kessaline {

using namespace raster_internal;

namespace {

namespace fs = std::filesystem;

/// Says where the written dataset reads as cells of another type than `type`, as a format without cells of that type
/// keeps them in the nearest that it has, or with other NoData values than `noData`, as a format keeps its own: other
/// programs, and every copy, then read them so.
void ReportCellsKept(PixelType type, const std::vector<std::optional<double>>& noData, const RasterShape& written,
                     StringView path, const RasterFormat& format, const std::function<void(const String&)>& lost) {
    if (written.pixelType != type && KeepsOf(format).readsNarrowestType)
        lost(Format("{} keeps its cells of {} as {}: the format {} stores whole numbers in 32 bits, which other "
                    "programs, and every copy of it, read in the narrowest type that holds its values and its NoData "
                    "value. Write a .tif or .img to keep their type.",
                    path, KeywordOf(type), KeywordOf(written.pixelType), format.Shown(path)));
    else if (written.pixelType != type)
        lost(Format("{} keeps its cells of {} as {}, the nearest type that the format {} has: other programs, and "
                    "every copy of it, read them as {}. Write a .tif or .img to keep their type.",
                    path, KeywordOf(type), KeywordOf(written.pixelType), format.Shown(path),
                    KeywordOf(written.pixelType)));
    const auto same = [](std::optional<double> a, std::optional<double> b) {
        if (!a || !b)
            return !a && !b;
        return *a == *b || (std::isnan(*a) && std::isnan(*b)) ||
               std::abs(*a - *b) <= 1e-7 * std::max(std::abs(*a), std::abs(*b));
    };
    // A format keeps one NoData for all its bands, or one for each: the bands that move alike are told together.
    std::vector<size_t> moved;
    for (size_t band = 0; band < noData.size() && band < written.noData.size(); ++band)
        if (!same(noData[band], written.noData[band]))
            moved.push_back(band);
    while (!moved.empty()) {
        const std::optional<double> asked = noData[moved.front()], kept = written.noData[moved.front()];
        const auto alike = [&](size_t band) {
            return noData[band].has_value() == asked.has_value() && same(written.noData[band], kept);
        };
        std::vector<size_t> bands;
        std::ranges::copy_if(moved, std::back_inserter(bands), alike);
        std::erase_if(moved, alike);
        const auto list = [](const StringArray& items) {
            return items.size() == 1
                       ? items.front()
                       : Format("{} and {}", Join(std::span(items).first(items.size() - 1), ", "), items.back());
        };
        StringArray numbers, given;
        for (const size_t band : bands) {
            numbers.push_back(Format("{}", band + 1));
            if (asked)
                given.push_back(NumberText(*noData[band]));
        }
        // The values given, with their bands where they differ.
        const bool oneValue = std::ranges::all_of(given, [&](const String& value) { return value == given.front(); });
        String which, inPlaceOf;
        if (noData.size() > 1)
            which = Format(" of band{} {}", bands.size() > 1 ? "s" : "", list(numbers));
        if (asked && oneValue) {
            inPlaceOf = given.front();
        } else if (asked) {
            StringArray each;
            for (size_t i = 0; i < bands.size(); ++i)
                each.push_back(Format("{} of band {}", given[i], bands[i] + 1));
            inPlaceOf = list(each);
        }
        const String keep = oneValue ? "Write a .tif or .img to keep " + inPlaceOf : "Write a .img to keep each band's";
        // Cells without data that an alpha band or a mask of the output hides, as a GeoPackage's tiles hide them, are
        // none the less without data.
        if (!kept && asked && (written.alphaBand || written.masked))
            continue;
        if (!kept)
            lost(Format("{} has no NoData value{} in place of {}: the format {} keeps none, so its cells of {} read as "
                        "data. {}.",
                        path, oneValue ? which : String(), inPlaceOf, format.Shown(path),
                        oneValue ? inPlaceOf : String("those values"),
                        oneValue ? "Write a .tif or .img to keep it" : keep));
        else if (!asked)
            lost(Format("{} has the NoData value {}{}, which it was not given: the format {} gives cells without "
                        "data a value of its own, which no other cell holds. Write a .tif or .img to keep the raster "
                        "without a NoData value.",
                        path, NumberText(*kept), which, format.Shown(path)));
        else
            lost(Format("{} has the NoData value {}{} in place of {}: the format {} keeps a NoData value of its own "
                        "for cells of {}, which its cells without data take. {}.",
                        path, NumberText(*kept), oneValue ? which : String(), inPlaceOf, format.Shown(path),
                        KeywordOf(written.pixelType), keep));
    }
}

/// Says that the dataset at `path`, whose cells of `type` were written with `scaling`, reads as the values that they
/// stand for, in the cells of `written`.
String ValuesKeptText(StringView path, PixelType type, const ValueScaling& scaling, const RasterShape& written,
                      const RasterFormat& format) {
    const std::optional<double> noData = written.noData.empty() ? std::nullopt : written.noData.front();
    return Format("{} keeps its cells of {} with their scale {} and offset {}, which the format {} applies as it is "
                  "read: other programs, and every copy of it, read the values that they stand for, as cells of {}{}.",
                  path, KeywordOf(type), NumberText(scaling.scale), NumberText(scaling.offset), format.Shown(path),
                  KeywordOf(written.pixelType),
                  noData ? Format(" with the NoData value {}", NumberText(*noData)) : String());
}

/// Says where a dataset written in blocks of a size that was asked for keeps blocks of another: a .tif keeps
/// multiples of 16 cells, an .img square blocks, a GRID its own. A block as large as the raster where less was asked
/// is the block asked for.
void ReportBlocksKept(const RasterShape& written, const RasterWriteOptions& options, StringView path,
                      const RasterFormat& format) {
    const RasterStoreKeeps& keeps = KeepsOf(format);
    if (!options.tileSizeAsked || !options.lost || keeps.blocks == RasterBlocks::None)
        return;
    const auto kept = [](int block, int asked, int64_t cells) {
        return block == asked || (block == cells && cells < asked);
    };
    if (kept(written.blockColumns, options.tileColumns, written.grid.columns) &&
        kept(written.blockRows, options.tileRows, written.grid.rows))
        return;
    options.lost(Format("{} is stored in blocks of {} by {} cells rather than the tile size {} by {} asked: the "
                        "format {} {}.",
                        path, written.blockColumns, written.blockRows, options.tileColumns, options.tileRows,
                        format.Shown(path), keeps.blocksKept));
}

/// Puts the tables `tables` of the draft `draft` into the GeoPackage `file`, each only where nothing has its name
/// unless `replace`. A new file is the draft itself, given the name unless another has taken it meanwhile.
void InstallInGpkg(const String& file, const String& draft, const StringArray& tables, bool replace) {
    if (!fs::exists(file)) {
        // Written without syncs of its own, as a draft is.
        File(draft, File::Mode::Read).Sync();
        if (link(draft.c_str(), file.c_str()) == 0) {
            ForgetOpenWorkspaces(file);
            RunOutputs::PublishedFile(file);
            return;
        }
        if (errno != EEXIST)
            throw FileError("create", file);
    }
    const WorkspacePtr workspace = OpenWorkspace(file);
    auto* gpkg = dynamic_cast<gpkg::GpkgWorkspace*>(workspace.get());
    if (!gpkg)
        throw Error(Format("{} is no GeoPackage.", file));
    gpkg::InstallRasterTables(*gpkg, draft, tables, replace);
}

/// The rasters of a run that wait for its commit of a GeoPackage, gathered in the draft of the first, whose stage the
/// commit owns: their tables go into the file together, from one draft, whatever their number (SQLite attaches few
/// files to a connection, and lets none go within a transaction).
struct WaitingInGpkg {
    String file, draft;
    std::unique_ptr<FileStage> stage;
    StringArray tables, paths;
    bool replace = false;
    bool installed = false;
};

/// Those of the runs on this thread, by run, file and whether they replace rasters.
thread_local std::map<std::tuple<const void*, String, bool>, std::weak_ptr<WaitingInGpkg>> t_waitingInGpkg;

/// Hands the raster `table` of the draft `draft`, which `stage` holds, to the run on this thread, which installs it in
/// `file` once its work is done (`RunPublishing::PublishWhenDone`).
void WaitInGpkg(StringView path, const String& file, std::unique_ptr<FileStage> stage, const String& draft,
                const String& table, bool replace) {
    std::erase_if(t_waitingInGpkg, [](const auto& entry) { return entry.second.expired(); });
    std::weak_ptr<WaitingInGpkg>& known = t_waitingInGpkg[{RunPublishing::Current(), file, replace}];
    if (const std::shared_ptr<WaitingInGpkg> waiting = known.lock(); waiting && !waiting->installed) {
        gpkg::MergeRasterTable(waiting->draft, draft, table);
        waiting->tables.push_back(table);
        waiting->paths.emplace_back(path);
        // It goes in with the first, and waits with the others all the same.
        RunPublishing::PublishWhenDone(path, [waiting] {});
        return;
    }
    auto waiting = std::make_shared<WaitingInGpkg>(WaitingInGpkg{.file = file,
                                                                 .draft = draft,
                                                                 .stage = std::move(stage),
                                                                 .tables = {table},
                                                                 .paths = {String(path)},
                                                                 .replace = replace});
    known = waiting;
    RunPublishing::PublishWhenDone(path, [waiting] {
        waiting->installed = true;
        InstallInGpkg(waiting->file, waiting->draft, waiting->tables, waiting->replace);
        // What the run made where nothing had its name, it takes back if it fails; not what another run made
        // meanwhile, which the install refused.
        for (const String& made : waiting->paths) {
            if (!waiting->replace)
                RunOutputs::Published(made);
        }
    });
}

/// Puts the files of the raster at `path` in a .gdb, which `stage` holds, in place: with the change of the catalogue
/// that the run's other outputs there make, where there is one and they replace every file of the raster that
/// `obsolete` names; else at once, `key` last. Unless `replace`, only where nothing has taken its name meanwhile.
void PublishInGdb(const String& path, FileStage& stage, const StringArray& obsolete, const String& key, bool replace) {
    const fs::path incoming = stage.Incoming(key).parent_path();
    StringArray names;
    for (const String& name : NamesInFolder(incoming)) {
        if (!name.starts_with('.'))
            names.push_back(name);
    }
    const bool replacesAll =
        std::ranges::all_of(obsolete, [&](const String& old) { return std::ranges::find(names, old) != names.end(); });
    if (replacesAll && RunPublishing::IncomingOfRun(path, key)) {
        if (!replace && RasterExists(path))
            throw Error(msg::OutputMadeMeanwhile(path), E_ALREADY_EXISTS);
        for (const String& name : names)
            MoveFile(incoming / name, *RunPublishing::IncomingOfRun(path, name));
        return;
    }
    if (replace)
        stage.Publish(obsolete, key);
    else if (!stage.PublishIfFree(obsolete, key, {key}))
        throw Error(msg::OutputMadeMeanwhile(path), E_ALREADY_EXISTS);
}

/// The format library writes the path that it was given into some sidecars of a raster, such as the description of
/// an ENVI header and of its .aux.xml: the path where the raster was staged gives way to its file name, which stays
/// true wherever the raster is put, as the pieces of a split are from where they were written.
void NameOwnFileInSidecars(const String& staged) {
    const fs::path file(staged);
    const String own = file.filename().string(), stem = file.stem().string();
    for (const String& sidecar : {stem + ".hdr", own + ".hdr", own + ".aux.xml", own + ".xml"}) {
        const fs::path path = file.parent_path() / sidecar;
        if (!IsRegularFile(path))
            continue;
        const String text = ReadFile(path);
        if (const String named = ReplaceAll(text, staged, own); named != text)
            ReplaceFile(path, named);
    }
}

/// Has the rows of the attribute tables of a new dataset count its cells of their values: a table that a clip or a
/// mosaic brings counted other cells, and one made of the names of classes counted none.
void CountClasses(RasterStore& store, std::span<const WrittenCells> written) {
    for (int band = 0; band < std::ssize(written); ++band) {
        std::optional<RasterValueTable> table = store.GetAttributeTable(band);
        if (!table || table->rows.empty())
            continue;
        std::map<double, int64_t> counts;
        for (const RasterTableRow& row : written[band].Values())
            counts[row.value] = row.count;
        bool changed = false;
        for (RasterTableRow& row : table->rows) {
            const auto found = counts.find(row.value);
            const int64_t count = found == counts.end() ? 0 : found->second;
            changed = changed || count != row.count;
            row.count = count;
        }
        if (changed)
            store.SetAttributeTable(band, *table);
    }
}

/// A new raster staged in a folder, or for a .gdb, on its way to its place: what `PublishInFolder` moves there.
struct StagedRaster {
    std::unique_ptr<FileStage> stage;
    String staged;
    const RasterDataset& dataset;
    std::function<RasterDataset()> openStaged;
    bool inPlace = false, replace = false;
    std::shared_ptr<ContainerClaim> claim;
};

/// Puts a raster written into its stage in its folder, or its .gdb, in its place: with the run's other outputs, or
/// at once; what it replaces goes with it, and nothing of another raster's is replaced.
RasterDataset PublishInFolder(StringView path, const RasterLocation& location, StagedRaster written,
                              const RasterWriteOptions& options) {
    const fs::path folder(location.folder);
    if (options.beforePublishing)
        options.beforePublishing(written.dataset);
    NameOwnFileInSidecars(written.staged);
    if (written.inPlace)
        return options.beforePublishing ? RasterDataset::Open(path)
                                        : RasterDataset::At(LocateRaster(path), written.dataset.Shape());
    StringArray obsolete;
    if (RasterExists(path)) {
        if (!options.overwrite)
            throw Error(msg::OutputExists(String(path)), E_ALREADY_EXISTS);
        StringArray files;
        for (const String& file : RasterDataset::FilesAt(path))
            files.push_back(EntryNameIn(file, folder));
        obsolete = RemovableFiles(folder / location.fileName, std::move(files));
    }
    // A header or coordinate system file named by the stem alone must not replace that of another dataset, such as
    // the .prj of a shapefile or of another raster of the same stem.
    RequireUnsharedFiles(folder / location.fileName,
                         NamesInFolder(written.stage->Incoming(location.fileName).parent_path()));
    // A raster in a folder takes effect with the run's other outputs; one of the run's in a .gdb waits until the run
    // is done, to join the change of the catalogue that its other outputs there make.
    const bool joins = location.workspaceFormat != DataFormat::Gdb;
    if (!joins && RunPublishing::WaitsForRun(path)) {
        const RasterShape placed = options.beforePublishing ? written.openStaged().Shape() : written.dataset.Shape();
        RunPublishing::PublishWhenDone(
            path, [path = String(path), stage = std::shared_ptr<FileStage>(std::move(written.stage)),
                   obsolete = std::move(obsolete), key = location.fileName, replace = written.replace,
                   claim = written.claim] {
                PublishInGdb(path, *stage, obsolete, key, replace);
                if (!replace)
                    RunOutputs::Published(path, claim);
            });
        return RasterDataset::At(LocateRaster(path), placed);
    }
    // The files move unchanged: they have the shape that they have here, which a raster that waits for the run's
    // other outputs cannot be opened for.
    const RasterShape placed =
        options.beforePublishing && joins ? written.openStaged().Shape() : written.dataset.Shape();
    const auto publish = [&] {
        if (joins)
            written.stage->JoinOpenChanges();
        if (written.replace)
            written.stage->Publish(std::move(obsolete), location.fileName);
        else if (!written.stage->PublishIfFree(std::move(obsolete), location.fileName, {location.fileName}))
            throw Error(msg::OutputMadeMeanwhile(String(path)), E_ALREADY_EXISTS);
    };
    const bool waits = joins && RunPublishing::Publish(path, publish);
    if (!joins)
        publish();
    // What the run published where nothing had its name, it takes back if it fails.
    if (!written.replace)
        RunOutputs::Published(String(path), written.claim);
    if (waits || (!options.beforePublishing && joins))
        return RasterDataset::At(LocateRaster(path), placed);
    return RasterDataset::Open(path);
}

/// Stores in a new dataset the statistics and the table of values that the options ask for: from the cells as they
/// were written where they were `counted` so, else read from it.
void StoreStatisticsAndTable(const RasterDataset& dataset, const RasterWriteOptions& options,
                             std::vector<WrittenCells>& written, bool counted, bool statisticsStored,
                             const RasterFormat& format, const Poll& poll) {
    const bool statistics = options.statistics && !statisticsStored;
    // The cells were counted as they are stored, not as the values that they are read as, nor with what a mask of
    // the dataset or an alpha band hides. Those of reals of many values are read once more for their histogram alone.
    counted = counted && !dataset.Shape().masked && !dataset.Shape().alphaBand;
    if (statistics && !counted)
        CalculateStatistics(dataset, {}, poll);
    std::vector<BandSummary> summaries;
    for (const WrittenCells& band : statistics&& counted ? std::span(written) : std::span<WrittenCells>())
        summaries.push_back(band.Summary());
    AddHistograms(dataset, summaries, poll);
    // The table of values that a tool adds to what it writes has no place in a GeoPackage, which is written without.
    const bool tabled = options.attributeTable && !KeepsOf(format).KeepsNowhere(RasterPart::AttributeTable);
    if (!summaries.empty() || tabled) {
        const std::unique_ptr<RasterStore> update = dataset.OpenStore(true);
        for (int band = 0; band < std::ssize(summaries); ++band) {
            if (summaries[band].statistics)
                update->SetStatistics(band, *summaries[band].statistics, summaries[band].histogram);
        }
        if (tabled) {
            update->SetAttributeTable(0, {});
            update->SetAttributeTable(0, {.rows = written.front().Values()});
        }
        update->Close();
    }
}

/// Gives a new store that keeps them as written the statistics and histograms of the cells as they were `written`,
/// where those tell them whole, so that the store need not be opened again for them. Whether it did.
bool StoreCountedStatistics(RasterStore& store, std::span<WrittenCells> written) {
    if (written.empty() || !store.KeepsStatisticsAsWritten())
        return false;
    // The cells were counted as they are stored, not with what a mask or an alpha band hides.
    const RasterShape kept = store.Shape();
    if (kept.masked || kept.alphaBand || std::ssize(written) != kept.bands)
        return false;
    std::vector<BandSummary> summaries;
    for (const WrittenCells& band : written) {
        summaries.push_back(band.Summary());
        // Reals of many values are binned from the file once written.
        if (summaries.back().statistics && !summaries.back().histogram)
            return false;
    }
    for (int band = 0; band < std::ssize(summaries); ++band) {
        if (summaries[band].statistics)
            store.SetStatistics(band, *summaries[band].statistics, summaries[band].histogram);
    }
    return true;
}

/// Whether the creation options of `spec` compress its cells, so that what they take on the disk is not known before
/// they are written. A .mrf compresses them unless told not to.
bool CompressesCells(const NewRasterStore& spec) {
    std::optional<bool> asked;
    for (const String& option : spec.options) {
        const size_t equals = option.find('=');
        const StringView name = StringView(option).substr(0, equals);
        const String value = equals == String::npos ? String() : ToUpper(option.substr(equals + 1));
        if (EqualsNoCase(name, "COMPRESS") || EqualsNoCase(name, "COMPRESSED"))
            asked = !(value.empty() || value == "NONE" || value == "NO" || value == "FALSE" || value == "OFF");
    }
    return asked.value_or(spec.format->driver == "MRF");
}

/// Refuses a raster whose cells take more room than the disk of its stage has, before its first block is written: a
/// raster of a terabyte of cells would otherwise fill the disk, and other programs' writes with it, before it failed.
/// Cells that the format compresses may take less, and its mask and sidecars are compressed or small.
void RequireRoomForCells(const NewRasterStore& spec, StringView shown) {
    // A format that cannot hold the cells at all says so first: room on the disk would not help.
    if (KeepsOf(*spec.format).writer == RasterWriter::Grid)
        RequireGridHolds(spec.shape.grid);
    // A raster written again in place takes the room of the one there.
    std::error_code unknown;
    if (CompressesCells(spec) || fs::exists(spec.path, unknown))
        return;
    const RasterShape& shape = spec.shape;
    const double cells = static_cast<double>(shape.grid.columns) * static_cast<double>(shape.grid.rows);
    const double bytes = cells * shape.bands * BitsOf(shape.pixelType) / 8;
    const fs::space_info space = fs::space(fs::path(spec.path).parent_path(), unknown);
    if (!unknown && static_cast<double>(space.available) < bytes)
        throw Error(msg::NotEnoughDiskFor("create the raster", shown, bytes, static_cast<double>(space.available)),
                    E_FAIL);
}

/// A new store of the format of `spec`, made by its writer: our own, or the format library's.
std::unique_ptr<RasterStore> CreateStore(const NewRasterStore& spec) {
    switch (KeepsOf(*spec.format).writer) {
        case RasterWriter::Grid: return CreateGridStore(spec);
        case RasterWriter::Interleaved: return CreateInterleavedStore(spec);
        case RasterWriter::Library: break;
    }
    return Rasters().Create(spec);
}

/// Gives each band of a new store what the writer was given for it: the colormap and table of values of the first,
/// and each band's scale and offset and name.
void StoreGivenTables(RasterStore& store, const RasterShape& shape, StringView path,
                      const RasterWriteOptions& options) {
    for (int band = 0; band < shape.bands; ++band) {
        Raster::SourceTables given;
        if (band == 0 && !options.colormap.empty())
            given.colormap = options.colormap;
        if (band == 0)
            given.attributeTable = options.valueTable;
        if (band < std::ssize(options.scalings))
            given.scaling = options.scalings[static_cast<size_t>(band)];
        if (band < std::ssize(options.bandNames))
            given.name = options.bandNames[static_cast<size_t>(band)];
        StoreBandTables(store, band, given, shape.pixelType, path, options);
    }
}

/// Gives a new store of `bands` bands what its writer means it to keep of its input beyond its cells and their tables.
void StoreMeantParts(RasterStore& store, const RasterInventory& meant, int bands) {
    for (int band = 0; band < bands && band < std::ssize(meant.roles); ++band)
        if (!meant.roles[static_cast<size_t>(band)].empty())
            store.SetBandRole(band, meant.roles[static_cast<size_t>(band)]);
    if (!meant.rpc.empty() && !meant.rpcOnOtherGrid)
        store.SetDomainItems("RPC", meant.rpc);
    if (!meant.geolocation.empty() && !meant.onOtherGrid)
        store.SetDomainItems("GEOLOCATION", meant.geolocation);
    // A format that holds no control points refuses them, and the writer then says so of its output.
    if (!meant.points.empty() && store.GroundControlPoints().empty()) {
        try {
            store.SetGroundControlPoints(meant.points, meant.controlWkt);
        } catch (const Error& error) {
            if (error.IsCancellation())
                throw;
        }
    }
}

/// What a new store of `shape` was given beyond its cells, where the writer hears what is lost. A format may place a
/// raster that lies nowhere as it is read; cells drawn from one onto another grid are placed by it.
std::optional<RasterInventory> GivenParts(RasterStore& store, const RasterShape& shape,
                                          const RasterWriteOptions& options) {
    if (!options.lost)
        return std::nullopt;
    RasterInventory given = RasterInventoryOf(store, shape.bands);
    // The system is the one that the writer was asked for, which the format library may already have changed as it
    // took it.
    if (!shape.wkt.empty())
        given.wkt = shape.wkt;
    if (shape.LiesNowhere())
        given.place.reset();
    else if (shape.drawnFromNowhere && shape.wkt.empty()) {
        given.place.reset();
        given.placedByGrid = true;
    }
    return given;
}

/// Says that a format that compresses with loss, as a JPEG does whatever it is given, keeps no cell exactly.
void ReportLossyCells(StringView path, const RasterFormat& format, const RasterWriteOptions& options) {
    if (options.lost && KeepsOf(format).lossy)
        options.lost(Format("{} keeps its cells only nearly as they were: the format {} compresses them with loss, at "
                            "the quality {} of 100, so that a cell may differ from what was written. Write a .png or "
                            ".tif to keep every cell as it is.",
                            path, format.Shown(path), std::clamp(options.compressionQuality, 1, 100)));
}

/// The dataset as it was published at `path`, after the writer's last steps on it.
RasterDataset PublishedAt(StringView path, const RasterWriteOptions& options) {
    RasterDataset installed = RasterDataset::Open(path);
    if (options.beforePublishing)
        options.beforePublishing(installed);
    return installed;
}

/// `result`, published where nothing had its name unless `replace`, which the run takes back if it fails.
RasterDataset Noted(RasterDataset result, StringView path, bool replace, const std::shared_ptr<ContainerClaim>& claim) {
    if (!replace)
        RunOutputs::Published(String(path), claim);
    return result;
}

/// Tells the writer what `written`, or the store `handle` of it, no longer has of what its store was given. What cannot
/// be compared, such as a system that does not parse, is no loss to report.
void ReportLossOf(const RasterInventory& given, const RasterDataset& written, RasterStore* handle, int bands,
                  StringView path, const RasterFormat& format, const RasterWriteOptions& options) {
    try {
        std::unique_ptr<RasterStore> own = handle ? nullptr : written.OpenStore();
        RasterInventory kept = RasterInventoryOf(handle ? *handle : *own, bands, options.meant.get(), &given);
        // A format that compresses with loss moves the cells of a NoData off its value: it marks none.
        if (!KeepsOf(format).lossy)
            kept.noData = written.Shape().noData;
        Differences differences;
        if (options.meant) {
            RasterInventory meant = *options.meant;
            meant.colormap = given.colormap;
            differences = RasterDifferences(meant, kept);
        }
        // A .tif keeps all but the shift of a datum, which a .img keeps.
        const bool shiftLost = AddLosses(given, kept, format, differences);
        const bool onlyShift = shiftLost && differences.Items().size() == 1;
        const std::optional<Message> warning =
            DifferencesWarning(path, format.Shown(path), differences,
                               onlyShift                  ? "Write a .img to keep it."
                               : format.driver == "GTiff" ? ""
                                                          : "Write a .tif to keep them.");
        if (warning && options.said)
            options.said(*warning);
        else if (warning && options.lost)
            options.lost(warning->text);
    } catch (const Error&) {
    }
}

/// Puts the raster `staged`, written in memory, into the table of the database at `location`, whose tiles are then
/// compared with what it was `given`. Its stage keeps every type, but not each band's NoData: what the tiles keep is
/// read back.
RasterDataset PublishInDatabase(StringView path, const RasterLocation& location, const RasterDataset& staged,
                                const std::optional<RasterInventory>& given, PixelType askedType,
                                const std::vector<std::optional<double>>& askedNoData, int bands,
                                const RasterWriteOptions& options, const Poll& poll) {
    const RasterFormat& format = *location.format;
    // The last steps work on the copy in memory, whose pyramids and statistics go into the database with it.
    if (options.beforePublishing)
        options.beforePublishing(staged);
    InstallPostgresRaster(staged, location, poll,
                          options.tileSizeAsked ? std::array{options.tileColumns, options.tileRows} : std::array{0, 0});
    RasterDataset installed = RasterDataset::Open(path);
    if (given)
        ReportLossOf(*given, installed, nullptr, bands, path, format, options);
    if (options.lost)
        ReportCellsKept(askedType, askedNoData, installed.Shape(), path, format, options.lost);
    ReportBlocksKept(installed.Shape(), options, path, format);
    return installed;
}

/// Puts a raster written into a GeoPackage of its own, `staged`, into the GeoPackage of `location` as `table`: with
/// the run's other outputs there, or at once.
RasterDataset PublishInGpkg(StringView path, const RasterLocation& location, std::unique_ptr<FileStage> stage,
                            const String& staged, const String& table, bool replace, const RasterShape& written,
                            const RasterWriteOptions& options, const std::shared_ptr<ContainerClaim>& claim) {
    const String file = fs::path(location.folder) / location.fileName;
    // An output of the run waits, in its draft, for the run's commit of the file, which its other outputs there join;
    // what is done to the raster once it is in place, which other programs do through the file, cannot.
    if (!options.beforePublishing && RunPublishing::WaitsForRun(path)) {
        WaitInGpkg(path, file, std::move(stage), staged, table, replace);
        return RasterDataset::At(LocateRaster(path), written);
    }
    const auto install = [&] { InstallInGpkg(file, staged, {table}, replace); };
    if (options.beforePublishing) {
        install();
        // Noted first, so that the run takes the raster back if its last steps fail.
        RasterDataset installed = Noted(RasterDataset::Open(path), path, replace, claim);
        options.beforePublishing(installed);
        return installed;
    }
    if (RunPublishing::Publish(path, install))
        return Noted(RasterDataset::At(LocateRaster(path), written), path, replace, claim);
    return Noted(PublishedAt(path, options), path, replace, claim);
}

/// `Publish`, which gives `staged` the path of the file that it writes first.
RasterDataset PublishStaged(StringView path, RasterShape shape, const RasterWriteOptions& options, const Poll& poll,
                            const StoreFill& fill, bool inRowOrder, String& staged) {
    const FolderKindsHeld folderKinds;
    const RasterLocation location = LocateRaster(path);
    // A raster in a database is written into memory first, whose tiles then go into its table in one transaction.
    const bool inDatabase = location.workspaceFormat == DataFormat::Database;
    const RasterFormat& format = inDatabase ? *location.format : FormatFor(location, options.format);
    const RasterFormat& fileFormat = inDatabase ? *RasterFormatOfKeyword("TIFF") : format;
    const PixelType askedType = shape.pixelType;
    shape = StoredShape(path, location, format, fileFormat, std::move(shape), options);
    const std::vector<std::optional<double>> askedNoData = shape.noData;
    const bool inGpkg = location.workspaceFormat == DataFormat::Gpkg;
    const String table = inGpkg ? GPCatalogPath(path).NameInWorkspace() : String();
    if (std::optional<Message> unnamed = UnnamedInGpkg(path, location))
        throw Error(unnamed->text, E_INVALIDARG);
    // Only a raster that was there when the writing began is replaced: one that another run makes meanwhile stays.
    const bool replace = RasterExists(path);
    if (replace && !options.overwrite)
        throw Error(msg::OutputExists(String(path)), E_ALREADY_EXISTS);
    if (!inDatabase && !inGpkg && location.workspaceFormat != DataFormat::Gdb)
        RequireReplaceableOutput(fs::path(location.folder) / location.fileName, replace, "raster");
    // How the raster that it replaces kept its cells with their scale, which a raster kept alike need not say again.
    std::optional<gpkg::CoverageCells> scaledBefore;
    if (replace && inGpkg && options.lost &&
        std::ranges::any_of(options.scalings, [](const ValueScaling& scaling) { return !scaling.IsIdentity(); }))
        scaledBefore = gpkg::ScaledCoverageCells(fs::path(location.folder) / location.fileName, table);

    std::shared_ptr<ContainerClaim> claim;
    if (location.workspaceFormat == DataFormat::Gdb) {
        DatasetLocation container = Locate(path);
        claim = ClaimContainer(container);
    }
    std::optional<MemoryScratch> scratch;
    const fs::path folder = inDatabase ? fs::path(scratch.emplace().folder) : fs::path(location.folder);
    const String fileName = inDatabase ? location.fileName + ".tif" : location.fileName;
    if (!inDatabase && !fs::is_directory(folder))
        throw Error(Format("The folder {} does not exist.", folder.string()));
    // A raster in a GeoPackage is written into a file of its own first, whose tables then join the GeoPackage's.
    const bool inPlace = options.inPlace && !inDatabase && !inGpkg && location.workspaceFormat != DataFormat::Gdb;
    std::unique_ptr<FileStage> stage;
    if (!inDatabase && !inPlace)
        stage = std::make_unique<FileStage>(folder);
    staged = inDatabase || inPlace ? String(folder / fileName) : String(stage->Incoming(fileName));
    NewRasterStore spec{.path = staged,
                        .format = &fileFormat,
                        .shape = shape,
                        .options = CreationOptions(fileFormat, options, shape),
                        .writtenInRowOrder = inRowOrder};
    if (inGpkg)
        spec.options.push_back("RASTER_TABLE=" + table);
    for (const String& option : options.creationOptions)
        spec.options.push_back(option);
    RequireRoomForCells(spec, path);
    std::unique_ptr<RasterStore> store = CreateStore(spec);
    // The statistics and the table of values are gathered from the cells as they are written, and so are the counts
    // of the classes that the cells bring.
    const bool countsClasses =
        !IsFloatingPoint(shape.pixelType) && (options.valueTable.has_value() || options.cellsBringTables);
    std::vector<WrittenCells> written;
    if (options.statistics || options.attributeTable || countsClasses)
        for (int band = 0; band < shape.bands; ++band)
            written.emplace_back(shape.pixelType, band < std::ssize(shape.noData) ? shape.noData[band] : std::nullopt);
    std::optional<RasterInventory> given;
    ValueScaling scaling;
    bool statisticsStored = false;
    try {
        StoreGivenTables(*store, shape, path, options);
        if (options.meant)
            StoreMeantParts(*store, *options.meant, shape.bands);
        fill(*store, shape, written);
        if (countsClasses)
            CountClasses(*store, written);
        for (const auto& [key, value] : options.properties)
            store->SetMetadata(key, value);
        if (options.finish)
            options.finish(*store);
        given = GivenParts(*store, shape, options);
        statisticsStored = options.statistics && !inGpkg && !inDatabase && StoreCountedStatistics(*store, written);
        // A GeoPackage's coverage of whole numbers keeps the scale and offset of its values, which every reader
        // applies: it reads as the values that its cells stand for, in reals.
        scaling = inGpkg && shape.bands == 1 ? store->GetScaleAndOffset(0) : ValueScaling();
    } catch (...) {
        // What was written is thrown away, so the store does not finish the rest as it closes.
        if (!inPlace)
            store->Abandon();
        throw;
    }
    store->Close();
    store.reset();
    // Its systems are numbered as those that the file's other tables have.
    if (inGpkg)
        gpkg::NameSystemsByTheirRegisters(staged);
    const bool givesValues = !scaling.IsIdentity() && gpkg::ScaleCoverage(staged, table, scaling.scale, scaling.offset);
    if (givesValues && given)
        given->scalings.front() = {};
    const String stagedStorage = inGpkg ? Format("GPKG:{}:{}", staged, table) : staged;
    const RasterLocation stagedLocation{.catalogPath = staged,
                                        .storagePath = stagedStorage,
                                        .folder = fs::path(staged).parent_path(),
                                        .fileName = fileName,
                                        .format = &fileFormat,
                                        .workspaceFormat = DataFormat::Shp};
    const auto openStaged = [&] { return RasterDataset::OpenAt(stagedLocation); };
    // A file's shape and what it kept are read through one handle, as each new handle on a file of some formats
    // lists its folder again.
    std::unique_ptr<RasterStore> stagedHandle;
    const RasterDataset dataset = [&] {
        if (stagedStorage != staged)
            return openStaged();
        stagedHandle = RasterDataset::At(stagedLocation, {}).OpenStore();
        return RasterDataset::At(stagedLocation, stagedHandle->Shape());
    }();
    // A raster in a database is compared once its tiles are there.
    if (given && !inDatabase)
        ReportLossOf(*given, dataset, stagedHandle.get(), shape.bands, path, fileFormat, options);
    stagedHandle.reset();
    const auto keptAsBefore = [&] {
        const std::optional<gpkg::CoverageCells> now =
            scaledBefore ? gpkg::ScaledCoverageCells(staged, table) : std::nullopt;
        return now && now->scale == scaledBefore->scale && now->offset == scaledBefore->offset &&
               now->noData == scaledBefore->noData;
    };
    if (givesValues && options.lost) {
        if (!keptAsBefore())
            options.lost(ValuesKeptText(path, askedType, scaling, dataset.Shape(), format));
    } else if (!inDatabase && options.lost)
        ReportCellsKept(askedType, askedNoData, dataset.Shape(), path, fileFormat, options.lost);
    if (!inDatabase)
        ReportBlocksKept(dataset.Shape(), options, path, fileFormat);
    ReportLossyCells(path, fileFormat, options);
    StoreStatisticsAndTable(dataset, options, written, !givesValues && !written.empty(), statisticsStored, format,
                            poll);

    if (inDatabase)
        return Noted(
            PublishInDatabase(path, location, dataset, given, askedType, askedNoData, shape.bands, options, poll), path,
            replace, claim);
    if (inGpkg)
        return PublishInGpkg(path, location, std::move(stage), staged, table, replace, dataset.Shape(), options, claim);
    return PublishInFolder(path, location,
                           {.stage = std::move(stage),
                            .staged = staged,
                            .dataset = dataset,
                            .openStaged = openStaged,
                            .inPlace = inPlace,
                            .replace = replace,
                            .claim = claim},
                           options);
}

}  // namespace

namespace raster_internal {

void StoreBandTables(RasterStore& store, int band, const Raster::SourceTables& tables, PixelType stored,
                     StringView path, const RasterWriteOptions& options) {
    try {
        if (tables.colormap)
            store.SetColormap(band, *tables.colormap);
    } catch (const Error&) {
        if (!options.lost || tables.colormap->empty())
            throw;
        const RasterFormat& format = FormatFor(LocateRaster(path), options.format);
        // A .tif keeps a colormap on its first band alone, and none where it has three bands or more; on the first
        // of two bands, as on a single band, only one of cells that it holds colormaps of.
        const int bands = KeepsOf(format).colormapOfFewBands ? store.Shape().bands : 1;
        if (band > 0 && bands > 1)
            options.lost(Format("{} keeps no colormap on band {}: the format {} holds one only on the first band, so "
                                "the colours of its {} values are lost. Write a .img to keep them on every band.",
                                path, band + 1, format.Shown(path), tables.colormap->size()));
        else if (bands > 2)
            options.lost(Format("{} keeps no colormap: the format {} holds none in a raster of {} bands, so the "
                                "colours of its {} values are lost. Write a .img to keep them.",
                                path, format.Shown(path), bands, tables.colormap->size()));
        else
            options.lost(Format("{} keeps no colormap: the format {} holds none of cells of {}, so the colours of its "
                                "{} values are lost. Write a .img to keep them with these cells.",
                                path, format.Shown(path), KeywordOf(stored), tables.colormap->size()));
    }
    if (tables.attributeTable)
        store.SetAttributeTable(band, *tables.attributeTable);
    if (!tables.scaling.IsNone())
        store.SetScaling(band, tables.scaling);
    if (!tables.name.empty())
        store.SetBandName(band, tables.name);
    for (const auto& [key, value] : tables.items)
        store.SetBandMetadata(band, key, value);
    if (!tables.role.empty())
        store.SetBandRole(band, tables.role);
}

bool TakesUnitAsMade(const RasterLocation& location) {
    return location.format && KeepsOf(*location.format).coverages;
}

RasterDataset Publish(StringView path, RasterShape shape, const RasterWriteOptions& asked, const Poll& poll,
                      const StoreFill& fill, bool inRowOrder) {
    // A writer that asks for no compression of its own takes the run's.
    std::optional<RasterWriteOptions> compressed;
    if (const std::optional<RasterCompression> setting = RunRasterCompression(); setting && asked.compression.empty()) {
        compressed = asked;
        compressed->compression = setting->keyword;
        compressed->compressionQuality = setting->quality;
    }
    const RasterWriteOptions& options = compressed ? *compressed : asked;
    String staged;
    try {
        return PublishStaged(path, std::move(shape), options, poll, fill, inRowOrder, staged);
    } catch (const Error& error) {
        // So is the file that keeps a raster of a .gdb, which is named otherwise.
        String text = staged.empty() ? error.GetMessage().text : ReplaceAll(error.GetMessage().text, staged, path);
        try {
            if (const RasterLocation location = LocateRaster(path); location.workspaceFormat == DataFormat::Gdb)
                text = ReplaceAll(text, (std::filesystem::path(location.folder) / location.fileName).string(),
                                  location.catalogPath);
        } catch (const Error&) {
        }
        if (text == error.GetMessage().text)
            throw;
        throw Error(Message{error.GetMessage().id, text}, error.Status());
    }
}

}  // namespace raster_internal

}  // namespace kessaline
