#include "host/data/raster/raster_dataset.h"

#include <cctype>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "host/data/catalog.h"
#include "host/data/dataset_location.h"
#include "host/data/edit_session.h"
#include "host/data/feature_dataset.h"
#include "host/data/files/file.h"
#include "host/data/files/file_stage.h"
#include "host/data/gdal_formats.h"
#include "host/data/gpkg/tile_tables.h"
#include "host/data/layer_file.h"
#include "host/data/mosaic/mosaic_dataset.h"
#include "host/data/raster/functions/function_raster.h"
#include "host/data/raster/layer_raster.h"
#include "host/data/raster/postgres_raster.h"
#include "host/data/raster/pyramid_levels.h"
#include "host/data/raster/raster.h"
#include "host/data/raster/raster_catalog.h"
#include "host/data/raster/raster_files.h"
#include "host/data/raster/web_raster.h"
#include "host/data/read_notices.h"
#include "host/data/tilecache/tile_cache.h"
#include "host/geometry/spatial_reference.h"
#include "platform/carried_state.h"
#include "platform/directories.h"
#include "platform/messages.h"
#include "platform/parallel.h"
namespace kessaline {

namespace {

thread_local std::shared_ptr<const RasterCompression> t_runCompression;

std::shared_ptr<const RasterCompression>& RunCompressionSlot() {
    return t_runCompression;
}

/// The threads that write a run's blocks, or its rasters, write them as the run's setting asks.
[[maybe_unused]] const bool c_compressionCarried = CarryToOtherThreads<SharedSlotCarrier<&RunCompressionSlot>>();

}  // namespace

std::optional<RasterCompression> RasterCompressionOf(StringView setting) {
    StringArray words = Split(Trim(setting), ' ');
    std::erase_if(words, [](const String& word) { return word.empty(); });
    if (words.empty())
        return std::nullopt;
    RasterCompression compression{.keyword = ToUpper(words[0])};
    if (words.size() > 1)
        compression.quality = static_cast<int>(ParseDouble(words[1]).value_or(75));
    return compression;
}

std::optional<RasterCompression> RunRasterCompression() {
    return t_runCompression ? std::optional(*t_runCompression) : std::nullopt;
}

RunRasterCompressionScope::RunRasterCompressionScope(StringView setting) : m_before(t_runCompression) {
    const std::optional<RasterCompression> compression = RasterCompressionOf(setting);
    t_runCompression = compression ? std::make_shared<const RasterCompression>(*compression) : nullptr;
}

RunRasterCompressionScope::~RunRasterCompressionScope() {
    t_runCompression = std::move(m_before);
}

std::function<void(const String& what)> LostAs(std::function<void(const String& what)> lost, StringView written,
                                               StringView shown) {
    if (!lost || written == shown)
        return lost;
    return [lost = std::move(lost), written = String(written), shown = String(shown)](const String& what) {
        lost(ReplaceAll(what, written, shown));
    };
}

std::function<void(const Message& warning)> SaidAs(std::function<void(const Message& warning)> said, StringView written,
                                                   StringView shown) {
    if (!said || written == shown)
        return said;
    return [said = std::move(said), written = String(written), shown = String(shown)](const Message& warning) {
        Message own = warning;
        own.text = ReplaceAll(warning.text, written, shown);
        said(own);
    };
}

std::function<void(const String& what)> TellRunWhatIsLost() {
    std::shared_ptr<ReadNotices> run = ReadNotices::Current();
    if (!run)
        return {};
    return [run = std::move(run)](const String& what) { run->Post(Message{0, what}); };
}

std::function<void(const Message& warning)> TellRunWhatIsSaid() {
    std::shared_ptr<ReadNotices> run = ReadNotices::Current();
    if (!run)
        return {};
    return [run = std::move(run)](const Message& warning) { run->Post(warning); };
}

RasterWriteOptions HeldWarnings::Hold(RasterWriteOptions options) {
    options.said = {};
    if (m_asked.said)
        options.said = [this](const Message& warning) { m_held.push_back(warning); };
    options.lost = {};
    if (m_asked.lost)
        options.lost = [this](const String& text) { m_held.push_back({0, text}); };
    return options;
}

void HeldWarnings::Tell() {
    for (const Message& warning : std::exchange(m_held, {}))
        if (warning.id != 0 && m_asked.said)
            m_asked.said(warning);
        else if (m_asked.lost)
            m_asked.lost(warning.text);
}
namespace fs = std::filesystem;

using namespace raster_internal;

std::unique_ptr<RasterStore> RasterStorePool::Take() {
    {
        const std::lock_guard lock(m_mutex);
        if (!m_idle.empty()) {
            std::unique_ptr<RasterStore> store = std::move(m_idle.back());
            m_idle.pop_back();
            return store;
        }
    }
    return m_dataset.OpenStore();
}

void RasterStorePool::Give(std::unique_ptr<RasterStore> store) {
    const std::lock_guard lock(m_mutex);
    m_idle.push_back(std::move(store));
}

void ReadWindows(const RasterDataset& dataset, int band, size_t count, const std::function<CellWindow(size_t)>& window,
                 const std::function<void(size_t, const CellWindow&, std::span<const double>)>& visit) {
    RasterStorePool stores(dataset);
    ParallelFor(count, [&](size_t i) {
        std::unique_ptr<RasterStore> store = stores.Take();
        const CellWindow cellWindow = window(i);
        std::vector<double> cells(static_cast<size_t>(cellWindow.CellCount()));
        store->Read(band, cellWindow, cells.data());
        visit(i, cellWindow, cells);
        stores.Give(std::move(store));
    });
}

namespace {

/// Whether the path names a file in a folder of its own within a .gdb's folder, such as a mosaic dataset's overviews:
/// a file there, as in any folder, rather than a raster of the geodatabase.
bool IsFileWithinGdbFolder(const String& absolute) {
    const fs::path parent = fs::path(absolute).parent_path();
    std::error_code unreadable;
    return !EndsWithNoCase(parent.filename().string(), ".gdb") && fs::is_directory(parent, unreadable);
}

/// A raster dataset lies in its geodatabase itself: one named within a feature dataset, or within any other dataset
/// but a raster catalog, would be a table whose name holds a "/", which nothing finds again.
bool LiesWithinDataset(DataFormat workspace, const GPCatalogPath& path) {
    return (workspace == DataFormat::Gdb || workspace == DataFormat::Gpkg) &&
           path.NameInWorkspace().find('/') != String::npos && !CatalogItemOfPath(path.Text());
}

/// Where the raster of a path lies; null where no raster format reads or names the file, such as a shapefile.
std::optional<RasterLocation> FindRasterLocation(StringView path) {
    if (const std::optional<SubdatasetName> subdataset = SubdatasetNameOf(path)) {
        const fs::path file = fs::absolute(subdataset->file).lexically_normal();
        return RasterLocation{.catalogPath = subdataset->Absolute(),
                              .storagePath = subdataset->Absolute(),
                              .folder = file.parent_path(),
                              .fileName = file.filename(),
                              .format = &OtherRasterFormat(),
                              .workspaceFormat = DataFormat::Shp};
    }
    const GPCatalogPath parsed(path);
    RasterLocation location{.catalogPath = Absolute(path), .workspaceFormat = parsed.Format()};
    if (location.workspaceFormat == DataFormat::Gdb && IsFileWithinGdbFolder(location.catalogPath))
        location.workspaceFormat = DataFormat::Shp;
    // A raster named as a text table would be is a file of its folder all the same.
    if (location.workspaceFormat == DataFormat::Text && IsOtherRasterFile(location.catalogPath))
        location.workspaceFormat = DataFormat::Shp;
    if (LiesWithinDataset(location.workspaceFormat, parsed))
        return std::nullopt;
    switch (location.workspaceFormat) {
        case DataFormat::Gdb: {
            location.folder = Absolute(parsed.WorkspacePath());
            location.fileName = String(c_gdbRasterPrefix) + GPCatalogPath(parsed.NameInWorkspace()).GetFile() + ".tif";
            location.storagePath = fs::path(location.folder) / location.fileName;
            location.format = RasterFormatOfKeyword("");
            break;
        }
        case DataFormat::Gpkg: {
            const String file = Absolute(parsed.WorkspacePath());
            location.folder = fs::path(file).parent_path();
            location.fileName = fs::path(file).filename();
            location.storagePath = Format("GPKG:{}:{}", file, parsed.NameInWorkspace());
            location.format = RasterFormatOfKeyword("GPKG");
            break;
        }
        case DataFormat::Shp: {
            const fs::path file = location.catalogPath;
            location.folder = file.parent_path();
            location.fileName = file.filename();
            location.storagePath = file;
            location.format = RasterFormatOfPath(location.catalogPath);
            // A grid is a folder: a file of no extension may be a raster of another format.
            if ((!location.format || (location.format->IsGrid() && IsRegularFile(file) && !IsMultibandGrid(file))) &&
                IsOtherRasterFile(file))
                location.format = &OtherRasterFormat();
            if (!location.format)
                return std::nullopt;
            break;
        }
        case DataFormat::Database: {
            // Its table is named in the catalogue path.
            location.storagePath = location.catalogPath;
            location.fileName = GPCatalogPath(parsed.NameInWorkspace()).GetFile();
            location.format = RasterFormatOfKeyword("PostgreSQL");
            break;
        }
        default:
            throw Error(
                Format("A raster dataset cannot be stored at {}. Use a folder, a .gdb, a .gpkg or a database.", path),
                E_INVALIDARG);
    }
    return location;
}

}  // namespace

void RefuseEmptyRasterFile(const String& path) {
    std::error_code error;
    if (std::filesystem::is_regular_file(path, error) && std::filesystem::file_size(path, error) == 0 && !error)
        throw Error(Format("Cannot open the raster {}: the file is empty, of 0 bytes, and holds no raster. Give a "
                           "whole copy of it.",
                           path),
                    E_INVALIDARG);
}

RasterLocation LocateRaster(StringView path) {
    std::optional<RasterLocation> location = FindRasterLocation(path);
    // A file that is there is a raster of a format that reads it or none; only a new one takes its format from its
    // name.
    if (!location && IsRegularFile(Absolute(path))) {
        RefuseEmptyRasterFile(String(path));
        throw Error(Format("{} is not a raster: no raster format reads it.", path), E_INVALIDARG);
    }
    if (!location) {
        // Named as the user gave it, as every message does, whatever path a tool made of it.
        const String shown = ShownPath(path);
        if (const GPCatalogPath parsed(path); LiesWithinDataset(parsed.Format(), parsed))
            throw Error(
                Format("{} cannot hold a raster dataset: a raster lies in its geodatabase itself, never in a "
                       "feature dataset or another dataset. Name it there, as {}.",
                       ShownPath(Format("{}/{}", parsed.WorkspacePath(), Split(parsed.NameInWorkspace(), '/').front())),
                       ShownPath(Format("{}/{}", parsed.WorkspacePath(), parsed.GetFile()))),
                E_INVALIDARG);
        if (const String extension = fs::path(String(path)).extension().string();
            extension.size() > 1 && Rasters().ReadsExtension(StringView(extension).substr(1)))
            throw Error(Format("{} names a raster format that is only read: {} files are read, never written. Give "
                               "the file the extension of a format that is written, such as .tif or .img.",
                               shown, extension),
                        E_INVALIDARG);
        throw Error(Format("{} names no raster format. Give the file an extension such as .tif or .img.", shown),
                    E_INVALIDARG);
    }
    return std::move(*location);
}

void RequireRasterStore(StringView path) {
    if (GPCatalogPath(path).Format() == DataFormat::Database && !CatalogItemOfPath(path))
        RequirePostgresRasterType(path);
}

bool RasterExists(StringView path) {
    if (Trim(path).empty())
        return false;
    if (const LayerPtr layer = FindLayer(path); layer && layer->raster)
        return true;
    if (CatalogItemOfPath(path))
        return NamesCatalogItem(path);
    const DataFormat format = GPCatalogPath(path).Format();
    if (format == DataFormat::Gpkg) {
        const std::optional<DataElement> element = Describe(path);
        return element && element->Is(DatasetKind::RasterDataset);
    }
    if (format == DataFormat::Database)
        return PostgresRasterExists(path);
    if (format == DataFormat::Text && !IsOtherRasterFile(Absolute(path)))
        return false;
    if (format != DataFormat::Gdb && format != DataFormat::Shp && format != DataFormat::Text)
        return false;
    // A file of features, or of no known kind, is no raster.
    const std::optional<RasterLocation> found = FindRasterLocation(path);
    if (!found)
        return false;
    const RasterLocation& location = *found;
    const fs::path main = fs::path(location.folder) / location.fileName;
    if (location.format->keyword == "CACHE_TILES")
        return IsRegularFile(main / "conf.xml");
    if (location.format == &OtherRasterFormat())
        return true;
    return location.format->IsGrid() ? IsGridFolder(main) || IsMultibandGrid(main) : IsRasterFile(main);
}

String RasterDataset::FormatName() const {
    if (m_location.format != &OtherRasterFormat())
        return String(m_location.format->title);
    const String extension = ToLower(fs::path(m_location.fileName).extension().string());
    return extension.empty() ? String(m_location.format->title) : extension;
}

RasterDataset RasterDataset::Open(StringView path) {
    return OpenOf(path, nullptr);
}

bool HoldsText(StringView subdatasetDescription) {
    const StringView description = Trim(subdatasetDescription);
    return description.ends_with("(8-bit character)") || description.ends_with("(string)");
}

namespace {

/// The kind of values, by a subdataset's description, that the format library lists but reads as no numbers: of a
/// netCDF-4 file, an enumeration, a compound or a list of values of any length in each cell.
std::optional<String> KindOfNoNumbers(StringView subdatasetDescription) {
    const StringView description = Trim(subdatasetDescription);
    for (const StringView kind : {"(enumeration)", "(compound of ", "(list of values of any length)"})
        if (const size_t at = description.rfind(kind); at != StringView::npos && description.ends_with(')'))
            return String(description.substr(at + 1, description.size() - at - 2));
    return std::nullopt;
}

}  // namespace

std::optional<size_t> FirstOfCells(const std::vector<std::pair<String, String>>& subdatasets) {
    const auto found = std::ranges::find_if(subdatasets, [](const auto& subdataset) {
        return !HoldsText(subdataset.second) && !KindOfNoNumbers(subdataset.second);
    });
    return found == subdatasets.end() ? std::nullopt : std::optional(static_cast<size_t>(found - subdatasets.begin()));
}

namespace {

/// Throws, for one raster of a file of several that holds text, that it is none, naming one of the file's that holds
/// cells to give instead. Its file's list alone says so: opened alone, it seems a raster of bytes.
void RefuseSubdatasetOfText(const String& storagePath) {
    const std::optional<SubdatasetName> name = SubdatasetNameOf(storagePath);
    if (!name)
        return;
    std::vector<std::pair<String, String>> subdatasets;
    try {
        subdatasets = Rasters().Open(fs::absolute(name->file).lexically_normal().string(), false)->Subdatasets();
    } catch (const Error&) {
        // A file that does not open alone is refused as the subdataset is opened.
        return;
    }
    const auto found = std::ranges::find_if(subdatasets, [&](const auto& subdataset) {
        const std::optional<SubdatasetName> listed = SubdatasetNameOf(subdataset.first);
        return listed && EqualsNoCase(listed->driver, name->driver) && listed->rest == name->rest;
    });
    if (found == subdatasets.end())
        return;
    const std::optional<String> kind = KindOfNoNumbers(found->second);
    if (!HoldsText(found->second) && !kind)
        return;
    const std::optional<size_t> cells = FirstOfCells(subdatasets);
    throw Error(Format("{} holds {}, not cells: it is {}, which no tool reads as a raster. {}", storagePath,
                       kind ? Format("values of a netCDF {}", *kind) : String("text"), Trim(found->second),
                       cells ? Format("Give one of the file's subdatasets of numbers instead, such as {}, {}.",
                                      subdatasets[*cells].first, subdatasets[*cells].second)
                             : String("None of the file's subdatasets holds numbers.")),
                E_INVALIDARG);
}

}  // namespace

void ForEachRasterPath(std::span<const String> paths, const std::function<void(size_t)>& body) {
    // Layers, catalogs, workspaces and function rasters are left to one thread at a time.
    const bool files = std::ranges::all_of(paths, [](const String& path) {
        std::error_code unreadable;
        return !FindLayer(path) && GPCatalogPath(path).Format() == DataFormat::Shp &&
               fs::is_regular_file(String(path), unreadable);
    });
    if (files) {
        ParallelFor(paths.size(), body);
        return;
    }
    for (size_t i = 0; i < paths.size(); ++i)
        body(i);
}

std::vector<RasterDataset> OpenRasters(std::span<const String> paths) {
    std::vector<RasterDataset> datasets(paths.size());
    ForEachRasterPath(paths, [&](size_t i) { datasets[i] = RasterDataset::Open(paths[i]); });
    return datasets;
}

RasterDataset RasterDataset::Open(StringView path, std::unique_ptr<RasterStore>& handle) {
    handle.reset();
    RasterDataset dataset = OpenOf(path, &handle);
    if (!handle)
        handle = dataset.OpenStore();
    return dataset;
}

RasterDataset RasterDataset::OpenOf(StringView path, std::unique_ptr<RasterStore>* handle) {
    const FolderKindsHeld folderKinds;
    if (const LayerPtr layer = FindLayer(path); layer && layer->raster)
        return OpenLayerRaster(*layer);
    if (const std::optional<String> address = WebRasterAddress(path))
        return OpenWebRaster(*address);
    if (std::optional<RasterDataset> held = OpenHeldMosaicView(path))
        return std::move(*held);
    // A stored template stands for the function raster that it computes; its relative paths start here.
    if (IsFunctionText(path))
        return OpenAt(FunctionLocation(String(Trim(path)), fs::current_path().string()));
    if (CatalogItemOfPath(path))
        return OpenCatalogItem(path);
    if (IsGeodatabase(GPCatalogPath(path).Format()) && IsMosaicDataset(path))
        return OpenMosaicView(path);
    // What a killed run left staged beside a raster in a folder goes when the raster is next opened, as it goes when
    // the folder's tables are: a change that it committed is completed first.
    if (GPCatalogPath(path).Format() == DataFormat::Shp)
        RecoverFolder(fs::absolute(String(path)).parent_path());
    if (!RasterExists(path)) {
        // A file that is there but that no raster format reads is named as such.
        if (const GPCatalogPath parsed(path); parsed.Format() == DataFormat::Shp && IsRegularFile(Absolute(path)))
            LocateRaster(path);
        throw Error(msg::DatasetNotFound(String(path)));
    }
    if (!handle)
        return OpenAt(LocateRaster(path));
    // Kept, as each new handle on a file of some formats lists its folder again.
    RasterDataset dataset;
    dataset.m_location = LocateRaster(path);
    RefuseSubdatasetOfText(dataset.m_location.storagePath);
    *handle = dataset.OpenStore();
    dataset.m_shape = (*handle)->Shape();
    return dataset;
}

RasterDataset RasterDataset::OpenAt(RasterLocation location) {
    RefuseSubdatasetOfText(location.storagePath);
    RasterDataset dataset;
    dataset.m_location = std::move(location);
    dataset.m_shape = dataset.OpenStore()->Shape();
    return dataset;
}

RasterDataset RasterDataset::At(RasterLocation location, RasterShape shape) {
    RasterDataset dataset;
    dataset.m_location = std::move(location);
    dataset.m_shape = std::move(shape);
    return dataset;
}

SpatialReference RasterDataset::GetSpatialReference() const {
    return m_shape.wkt.empty() ? SpatialReference() : SpatialReference::Parse(m_shape.wkt);
}

std::map<String, String> RasterDataset::Properties() const {
    return OpenStore()->Metadata();
}

std::vector<std::pair<String, String>> RasterDataset::Subdatasets() const {
    return OpenStore()->Subdatasets();
}

void RasterDataset::RequireBands() const {
    if (BandCount() > 0)
        return;
    const std::vector<std::pair<String, String>> subdatasets = Subdatasets();
    if (subdatasets.empty())
        throw Error(kessaline::Format("{} has no band of cells to read.", Path()), E_INVALIDARG);
    // The names that the format library gives them are long, and alike but for their ends: the first of cells shows
    // how to name one, and each is listed by the number that Extract Subdataset takes and its description.
    const size_t example = FirstOfCells(subdatasets).value_or(0);
    String listed;
    for (size_t i = 0; i < subdatasets.size(); ++i)
        listed += kessaline::Format("{}{}: {}", i == 0 ? "" : "; ", i, subdatasets[i].second);
    throw Error(
        kessaline::Format("{} is a file of {} subdatasets, not one raster. Give one of them as the raster by the name "
                          "that the format library gives it, such as {}, or extract them with Extract Subdataset. Its "
                          "subdatasets are {}.",
                          Path(), subdatasets.size(), subdatasets[example].first, listed),
        E_INVALIDARG);
}

RasterDataset RasterDataset::OpenSubdataset(const String& name) const {
    RasterLocation location = m_location;
    location.storagePath = name;
    return OpenAt(std::move(location));
}

std::unique_ptr<RasterStore> RasterDataset::OpenStore(bool update) const {
    if (update)
        CheckChangeable();
    if (m_location.openView)
        return m_location.openView();
    if (m_location.mosaicView)
        return OpenMosaicStore(m_location);
    if (m_location.workspaceFormat == DataFormat::Database)
        return OpenPostgresRaster(m_location, update);
    if (IsFunctionRaster()) {
        if (update)
            throw Error(kessaline::Format("The function raster {} computes its cells and cannot be changed.", Path()),
                        E_ACCESSDENIED);
        return OpenFunctionStoreAt(m_location);
    }
    if (Format().keyword == "CACHE_TILES")
        return OpenTileCacheRaster(fs::path(m_location.storagePath));
    // GDAL reads a GRID only; what is kept beside it goes into its .aux.xml all the same.
    return Rasters().Open(m_location.storagePath, update && !Format().IsGrid());
}

std::unique_ptr<RasterStore> RasterDataset::OpenCellStore() const {
    if (m_location.openView)
        return m_location.openView();
    if (m_location.mosaicView)
        return OpenMosaicStore(m_location);
    if (m_location.workspaceFormat == DataFormat::Database)
        return OpenPostgresRaster(m_location, false);
    if (IsFunctionRaster())
        return OpenFunctionStoreAt(m_location);
    if (Format().keyword == "CACHE_TILES")
        return OpenTileCacheRaster(fs::path(m_location.storagePath));
    return Rasters().OpenCells(m_location.storagePath);
}

RasterDataset RasterDataset::CopyOf(String original, std::shared_ptr<const void> holder) && {
    m_original = std::move(original);
    m_holder = std::move(holder);
    return std::move(*this);
}

RasterDataset RasterDataset::InSystem(const SpatialReference& reference) && {
    m_shape.wkt = reference.Wkt();
    return std::move(*this);
}

void RasterDataset::CheckChangeable() const {
    if (m_location.openView)
        throw Error(kessaline::Format("{} is a layer, which shows a raster but is not changed as one. Change the "
                                      "dataset that it shows.",
                                      Path()),
                    E_ACCESSDENIED);
    if (m_location.mosaicView)
        throw Error(
            kessaline::Format("{} is a mosaic dataset, which is read as a raster but not changed as one.", Path()),
            E_ACCESSDENIED);
    if (SubdatasetNameOf(m_location.storagePath))
        throw Error(kessaline::Format("{} is one raster of a file of several, which is read as a raster but not "
                                      "changed as one. Extract it first (Extract Subdataset), and change the copy.",
                                      Path()),
                    E_ACCESSDENIED);
    if (!m_original.empty())
        throw Error(kessaline::Format(
                        "{} is held in a catalog's table, and cannot be changed in place. Copy it out with CopyRaster "
                        "first.",
                        m_original),
                    E_ACCESSDENIED);
}

bool RasterDataset::KeepsStatisticsBeside() const {
    const DataFormat workspace = m_location.workspaceFormat;
    if (workspace == DataFormat::Database || workspace == DataFormat::Gpkg || m_location.mosaicView ||
        m_location.openView || IsFunctionRaster() || Format().IsGrid())
        return false;
    return Format().driver == "GTiff" ||
           (!Format().driver.starts_with("kessaline.") && Rasters().KeepsStatisticsBeside(m_location.storagePath));
}

bool RasterDataset::DefineSystemBeside(const SpatialReference& reference) const {
    CheckChangeable();
    // A GRID keeps its system in a file of its folder; the formats of bare cells and of text, beside them.
    const StringView driver = Format().driver;
    const String extension = ToLower(fs::path(m_location.fileName).extension().string());
    std::optional<fs::path> file;
    if (driver == "kessaline.grid")
        file = fs::path(m_location.storagePath) / "prj.adf";
    else if (driver == "AAIGrid" || driver == "EHdr" || driver == "kessaline.bsq" || driver == "kessaline.bip" ||
             (m_location.format == &OtherRasterFormat() &&
              (extension == ".asc" || extension == ".bil" || extension == ".flt")))
        file = fs::path(m_location.storagePath).replace_extension(".prj");
    if (!file)
        return false;
    ReplaceFile(file->string(), reference.Wkt(SpatialReference::WktDialect::PrjFile));
    return true;
}

DatasetLock RasterDataset::LockForEdit() const {
    CheckChangeable();
    if (m_location.workspaceFormat == DataFormat::Database)
        return LockPostgresRaster(m_location);
    const fs::path main = fs::path(m_location.folder) / m_location.fileName;
    // A GRID is a folder; its header stands for it.
    return {IsGridFolder(main) ? main / "hdr.adf" : main, Path()};
}

DatasetLock RasterDataset::AwaitLockForEdit() const {
    for (;;) {
        try {
            return LockForEdit();
        } catch (const Error& error) {
            if (error.GetMessage().id != msg::CannotLockSchema.id || !MayWaitForLock())
                throw;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

RasterDriver& Rasters() {
    return Gdal().Rasters();
}

namespace {

/// The load that `LoadRastersAhead` started, if any. A load that fails there fails again, and is reported, where the
/// run needs the library.
std::future<void>& LoadingAhead() {
    static std::future<void> loading;
    return loading;
}

}  // namespace

void LoadRastersAhead() {
    static std::once_flag started;
    std::call_once(started, [] {
        LoadingAhead() = std::async(std::launch::async, [] {
            const ReadNotices::OfNoRun process;
            Rasters();
        });
    });
}

void AwaitRastersAhead() {
    if (std::future<void>& loading = LoadingAhead(); loading.valid())
        loading.wait();
}

}  // namespace kessaline
