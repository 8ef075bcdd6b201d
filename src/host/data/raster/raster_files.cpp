#include "host/data/raster/raster_files.h"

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
#include "host/data/owned_files.h"
#include "host/data/raster/functions/function_raster.h"
#include "host/data/raster/layer_raster.h"
#include "host/data/raster/postgres_raster.h"
#include "host/data/raster/pyramid_levels.h"
#include "host/data/raster/raster.h"
#include "host/data/raster/raster_catalog.h"
#include "host/data/raster/web_raster.h"
#include "host/data/read_notices.h"
#include "host/data/tilecache/tile_cache.h"
#include "host/geometry/spatial_reference.h"
#include "platform/carried_state.h"
#include "platform/directories.h"
#include "platform/messages.h"
#include "platform/parallel.h"

namespace kessaline {

namespace fs = std::filesystem;

namespace raster_internal {

String Absolute(StringView path) {
    std::error_code ignored;
    return fs::absolute(fs::path(path), ignored).lexically_normal().string();
}

bool IsGridFolder(const fs::path& folder) {
    std::error_code ignored;
    return fs::is_directory(folder, ignored) && IsRegularFile(folder / "hdr.adf");
}

bool IsMultibandGrid(const fs::path& file) {
    if (file.has_extension() || !IsRegularFile(file))
        return false;
    char head[11] = {};
    std::ifstream(file, std::ios::binary).read(head, sizeof head);
    return StringView(head, sizeof head) == "<VRTDataset";
}

/// The band folders of a GRID of several bands, in the order of the bands.

}  // namespace raster_internal

using namespace raster_internal;

namespace {

/// The GeoPackage at `file`, open for as long as it is held.
std::shared_ptr<gpkg::GpkgWorkspace> GpkgWorkspaceAt(const String& file) {
    auto workspace = std::dynamic_pointer_cast<gpkg::GpkgWorkspace>(OpenWorkspace(file));
    if (!workspace)
        throw Error(Format("{} is no GeoPackage.", file));
    return workspace;
}

std::vector<fs::path> GridBandFolders(const fs::path& file) {
    std::vector<fs::path> folders;
    for (int band = 1; IsGridFolder(file.string() + Format("c{}", band)); ++band)
        folders.push_back(file.string() + Format("c{}", band));
    return folders;
}

/// Whether a GRID folder is a band of a GRID of several bands beside it, which stands for it.
bool IsGridBandFolder(const fs::path& folder) {
    const String name = folder.filename().string();
    size_t digits = name.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(name[digits - 1])))
        --digits;
    if (digits == name.size() || digits < 2 || (name[digits - 1] != 'c' && name[digits - 1] != 'C'))
        return false;
    return IsMultibandGrid(folder.parent_path() / name.substr(0, digits - 1));
}

/// Whether a file that the format library reads for the raster at `main` is one of its own: one beside it that its
/// stem names.
bool IsNamedFor(const fs::path& file, const fs::path& main) {
    if (file.lexically_normal() == main.lexically_normal())
        return true;
    std::error_code unreadable;
    if (!fs::equivalent(file.parent_path(), main.parent_path(), unreadable))
        return false;
    const String name = file.filename().string();
    const String stem = main.stem().string();
    return StartsWithNoCase(name, stem) &&
           (name.size() == stem.size() || name[stem.size()] == '.' || name[stem.size()] == '_');
}

/// The files that programs keep beside a raster file, by the endings added to its path or to its stem.
StringArray SidecarsOf(const RasterLocation& location) {
    const fs::path main = fs::path(location.folder) / location.fileName;
    // Where the folder's listing is kept, only the names that it holds are looked at: a run that replaces thousands of
    // rasters in one folder would otherwise look for each ending of each.
    const std::shared_ptr<const FolderNames> listed = NamesInFolderIfKept(main.parent_path());
    StringArray files;
    const auto add = [&](const fs::path& file) {
        if ((!listed || listed->Holds(file.filename().string())) && IsRegularFile(file) &&
            std::ranges::find(files, file.string()) == files.end())
            files.push_back(file);
    };
    for (StringView ending : {".aux.xml", ".ovr", ".aux", ".clr", ".vat.dbf", ".xml"})
        add(main.string() + String(ending));
    fs::path stem = main;
    // Files named by the stem alone belong to no one raster when another one shares the stem (a .tif beside a
    // .bil): deleting or renaming the one must leave the other whole. Of those, a header, a coordinate system or a
    // table of colours is the raster's only where its format reads it, which the format library tells: a .prj is a
    // .bil's, and never a .tif's, which reads none.
    if (!SharesStem(main)) {
        for (StringView ending : {".rrd", ".aux"})
            add(stem.replace_extension(ending));
    }
    // A world file is read under the format's own extension ("tfw"), under the file's with a "w" ("tifw") and as
    // ".wld", in either case, so each that is there is the raster's (unless a drawing of the stem reads the ".wld").
    if (location.format && !location.format->worldFileExtension.empty()) {
        const String extension = main.extension().string();
        for (const String& ending : {String(".") + String(location.format->worldFileExtension),
                                     extension.size() > 1 ? extension + "w" : String(), String(".wld")}) {
            if (!ending.empty()) {
                add(stem.replace_extension(ending));
                add(stem.replace_extension(ToUpper(ending)));
            }
        }
    }
    // An .mrf is the description of its cells, which lie in a file of its index and one of its tiles, named by their
    // compression.
    if (location.format && location.format->driver == "MRF")
        for (StringView ending : {".idx", ".ppg", ".pjg", ".pjp", ".pzp", ".til", ".ptf", ".lrc", ".pq3"})
            add(stem.replace_extension(ending));
    return files;
}

/// The name that a file of the dataset `from` gets in the dataset `to`: the main file's name, or the stem, is
/// replaced at its start.
String RenamedFile(const String& file, const RasterLocation& from, const RasterLocation& to) {
    // By the paths alone: a link is a file of the folder that holds it, whatever it names.
    String name = PathWithin(file, from.folder);
    if (StartsWithNoCase(name, from.fileName))
        return to.fileName + name.substr(from.fileName.size());
    const String fromStem = fs::path(from.fileName).stem(), toStem = fs::path(to.fileName).stem();
    if (StartsWithNoCase(name, fromStem))
        return toStem + name.substr(fromStem.size());
    return name;
}

StringArray NamesIn(const StringArray& files, const String& folder) {
    StringArray names;
    for (const String& file : files)
        names.push_back(EntryNameIn(file, folder));
    return names;
}

/// Copies or links a file, or the files of a folder such as a GRID's.
void PlaceFile(const fs::path& file, const fs::path& incoming, bool link) {
    const auto place = [&](const fs::path& from, const fs::path& to) {
        if (link)
            LinkFile(from, to);
        else
            CopyFile(from, to);
    };
    if (!fs::is_directory(file))
        return place(file, incoming);
    MakeFolder(incoming);
    for (const String& name : NamesInFolder(file))
        place(file / name, incoming / name);
}

/// Puts the files of `from` under the names of `to`, copied or linked, in one step that replaces what was there.
void PlaceFiles(const RasterDataset& from, StringView to, bool link, StringArray obsolete) {
    const RasterLocation target = LocateRaster(to);
    FileStage stage(target.folder);
    for (const String& file : from.Files())
        PlaceFile(file, stage.Incoming(RenamedFile(file, from.Location(), target)), link);
    // The file of a GRID of several bands names their folders, which have new names.
    const fs::path main = fs::path(from.Location().folder) / from.Location().fileName;
    if (IsMultibandGrid(main)) {
        const fs::path placed = stage.Incoming(target.fileName);
        const String text =
            ReplaceAll(ReadFile(placed), ">" + from.Location().fileName + "c", ">" + target.fileName + "c");
        RemoveFile(placed);
        File(placed, File::Mode::Create).WriteAt(0, text);
    }
    const fs::path targetMain = fs::path(target.folder) / target.fileName;
    RequireUnsharedFiles(targetMain, NamesInFolder(stage.Incoming("").parent_path()));
    for (const String& name : RemovableFiles(targetMain, NamesIn(RasterDataset::FilesAt(to), target.folder)))
        obsolete.push_back(name);
    stage.Publish(std::move(obsolete), target.fileName);
}

/// An entry of an ENVI header: its key, as readers compare keys (lower case, "_" for a blank), and its lines as they
/// stand. A value in braces runs on until they close; a line without a key belongs to the entry before it.
struct EnviEntry {
    String key;
    String lines;
};

std::vector<EnviEntry> EnviEntries(StringView text) {
    std::vector<EnviEntry> entries;
    int open = 0;
    for (const String& line : Split(text, '\n')) {
        const size_t equals = line.find('=');
        if (open <= 0 && equals != String::npos && !entries.empty()) {
            String key = ToLower(Trim(StringView(line).substr(0, equals)));
            std::ranges::replace(key, ' ', '_');
            entries.push_back({std::move(key), {}});
        } else if (entries.empty()) {
            entries.push_back({});
        }
        entries.back().lines += line + "\n";
        if (!entries.back().key.empty() || open > 0)
            open += static_cast<int>(std::ranges::count(line, '{') - std::ranges::count(line, '}'));
    }
    return entries;
}

/// Gives each entry of an ENVI header the lines that `rewrite` makes of it (none drops it), and replaces the header
/// where that changed it; a file that is missing or no ENVI header stays as it is.
void RewriteEnviHeader(const fs::path& header, const std::function<String(const EnviEntry&)>& rewrite) {
    if (!IsRegularFile(header))
        return;
    const String text = ReadFile(header);
    if (!text.starts_with("ENVI"))
        return;
    String rewritten;
    for (const EnviEntry& entry : EnviEntries(text))
        rewritten += rewrite(entry);
    // Every piece between ends of line was given one, the last piece too.
    rewritten.pop_back();
    if (rewritten != text)
        ReplaceFile(header, rewritten);
}

/// The format library rewrites the whole header of an ENVI raster that it changes: it gives the path where the raster
/// was staged as its description, and after the keys that it writes of the raster as it now is (its classes and their
/// colours) it repeats those of the header that it read, which readers then take. The changed header keeps the
/// description of the one that it replaces (or the file's own name where that had none), and each key once, as the
/// change left it.
void SettleChangedEnviHeader(const fs::path& original, const fs::path& changed) {
    if (!IsRegularFile(original))
        return;
    std::optional<String> description;
    for (const EnviEntry& entry : EnviEntries(ReadFile(original))) {
        if (entry.key == "description")
            description = entry.lines;
    }
    const String staged = changed.parent_path().string() + "/";
    std::set<String> written;
    RewriteEnviHeader(changed, [&](const EnviEntry& entry) -> String {
        if (!entry.key.empty() && !written.insert(entry.key).second)
            return {};
        return entry.key != "description" ? entry.lines : description.value_or(ReplaceAll(entry.lines, staged, ""));
    });
}

}  // namespace

void DropEnviHeaderKey(const fs::path& header, StringView key) {
    RewriteEnviHeader(header, [&](const EnviEntry& entry) { return entry.key != key ? entry.lines : String(); });
}

bool SharesStem(const fs::path& main) {
    const std::shared_ptr<const FolderNames> names = KeptNamesInFolder(main.parent_path());
    const String own = main.filename().string();
    return std::ranges::any_of(names->WithStem(main.stem().string()), [&](const String& name) {
        const String extension = fs::path(name).extension().string();
        return name != own && extension.size() > 1 && IsRasterExtension(extension.substr(1));
    });
}

bool IsRasterFile(const std::filesystem::path& path) {
    // A tile cache is a folder that holds its scheme.
    if (path.extension().empty() && IsRegularFile(path / "conf.xml"))
        return true;
    if (IsGridFolder(path))
        return !IsGridBandFolder(path);
    if (IsMultibandGrid(path))
        return true;
    const String extension = path.extension().string();
    if (extension.size() < 2 || !IsRasterExtension(extension.substr(1)) || !IsRegularFile(path))
        return false;
    // Other programs write .dat files of all kinds; those of rasters have a header.
    return !EqualsNoCase(extension, ".dat") || IsRegularFile(fs::path(path).replace_extension(".hdr"));
}

bool IsOtherRasterFile(const std::filesystem::path& path) {
    const String extension = path.extension().string();
    // GDAL, which would have to be loaded to answer, is not asked of a file of our own.
    const bool ours = extension.size() >= 2 && IsOwnFileExtension(extension.substr(1)) && !IsZippedFormatFile(path);
    return (extension.size() < 2 || !(IsRasterExtension(extension.substr(1)) || ours)) && IsRegularFile(path) &&
           Rasters().Reads(path);
}

namespace {

/// Gives a copy written anew the statistics of its source, and pyramids of the same levels.
void CarryStatisticsAndPyramids(const RasterDataset& source, const RasterDataset& written, const Poll& poll) {
    const std::unique_ptr<RasterStore> from = source.OpenStore();
    std::vector<int> factors;
    for (int level = 0; level < source.Shape().overviews; ++level) {
        const int64_t columns = std::max<int64_t>(1, from->OpenOverview(level)->Shape().grid.columns);
        factors.push_back(
            static_cast<int>(std::llround(static_cast<double>(source.Grid().columns) / static_cast<double>(columns))));
    }
    {
        const std::unique_ptr<RasterStore> to = written.OpenStore(true);
        for (int band = 0; band < source.BandCount() && band < written.BandCount(); ++band) {
            if (const std::optional<BandStatistics> statistics = from->GetStatistics(band))
                to->SetStatistics(band, *statistics, from->GetHistogram(band));
        }
        to->Close();
    }
    if (factors.empty())
        return;
    // As pyramids are built in place: a .tif takes them beside it, an .img and a .gpkg within.
    const StringView driver = written.Format().driver;
    const std::unique_ptr<RasterStore> to = written.OpenStore(driver == "HFA" || driver == "GPKG");
    if (!BuildNearestLevels(written, *to, factors, "", poll))
        to->BuildOverviews(factors, "NEAREST", "", poll);
    to->Close();
}

}  // namespace

void CopyRasterDataset(StringView from, StringView to, const Poll& poll) {
    const RasterDataset source = RasterDataset::Open(from);
    const RasterLocation target = LocateRaster(to);
    const auto inFiles = [](const RasterLocation& location) {
        return location.workspaceFormat != DataFormat::Gpkg && location.workspaceFormat != DataFormat::Database;
    };
    const bool sameFormat = target.format == &source.Format() && inFiles(target) && inFiles(source.Location());
    if (sameFormat)
        return PlaceFiles(source, to, false, {});
    // Within one database the tiles are copied as they are.
    if (source.Location().workspaceFormat == DataFormat::Database && target.workspaceFormat == DataFormat::Database &&
        GPCatalogPath(source.Path()).WorkspacePath() == GPCatalogPath(target.catalogPath).WorkspacePath())
        return CopyPostgresRaster(source.Location(), target, poll);
    // Written anew, the copy is given what a copy of the files would bring along.
    RasterWriteOptions options;
    options.beforePublishing = [&](const RasterDataset& written) { CarryStatisticsAndPyramids(source, written, poll); };
    SaveRaster(Raster(source), to, options, poll);
}

void RenameRasterDataset(StringView from, StringView to) {
    const RasterDataset source = RasterDataset::Open(from);
    const RasterLocation target = LocateRaster(to);
    if (source.Location().workspaceFormat == DataFormat::Database) {
        const GPCatalogPath parsed(from), renamed(to);
        if (target.workspaceFormat != DataFormat::Database || parsed.WorkspacePath() != renamed.WorkspacePath())
            throw Error("Renaming changes neither the place nor the format of a raster. Copy it instead.",
                        E_INVALIDARG);
        return OpenWorkspace(parsed.WorkspacePath())->Rename(parsed.NameInWorkspace(), renamed.NameInWorkspace());
    }
    // The tables of a raster in a GeoPackage name it within their rows and triggers, so it is written anew.
    if (source.Location().workspaceFormat == DataFormat::Gpkg && target.workspaceFormat == DataFormat::Gpkg &&
        target.folder == source.Location().folder && target.fileName == source.Location().fileName) {
        SaveRaster(Raster(source), to, {.overwrite = false, .statistics = true}, {});
        return DeleteRasterDataset(from);
    }
    if (target.folder != source.Location().folder || target.format != &source.Format())
        throw Error("Renaming changes neither the place nor the format of a raster. Copy it instead.", E_INVALIDARG);
    const fs::path main = fs::path(source.Location().folder) / source.Location().fileName;
    PlaceFiles(source, to, true, RemovableFiles(main, NamesIn(source.OwnFiles(), target.folder)));
}

void DeleteRasterDataset(StringView path) {
    const RasterDataset dataset = RasterDataset::Open(path);
    if (dataset.Location().workspaceFormat == DataFormat::Gpkg ||
        dataset.Location().workspaceFormat == DataFormat::Database) {
        const GPCatalogPath parsed(path);
        return OpenWorkspace(parsed.WorkspacePath())->Delete(parsed.NameInWorkspace());
    }
    const fs::path main = fs::path(dataset.Location().folder) / dataset.Location().fileName;
    const StringArray names = RemovableFiles(main, NamesIn(dataset.OwnFiles(), dataset.Location().folder));
    FileStage(dataset.Location().folder).Publish(names, dataset.Location().fileName);
}

StringArray RasterDataset::FilesAt(StringView path) {
    if (!RasterExists(path))
        return {};
    // What a file's files are needs no shape, which would open it once more.
    if (GPCatalogPath(path).Format() == DataFormat::Shp && !FindLayer(path) && !CatalogItemOfPath(path))
        return At(LocateRaster(path), {}).OwnFiles();
    return Open(path).OwnFiles();
}

StringArray RasterDataset::ReadFiles() const {
    if (m_location.mosaicView || m_location.openView)
        return {};
    if (m_location.workspaceFormat == DataFormat::Database ||
        (IsFunctionRaster() && IsFunctionText(m_location.storagePath)))
        return {};
    if (m_location.workspaceFormat == DataFormat::Gpkg)
        return {fs::path(m_location.folder) / m_location.fileName};
    const fs::path main = fs::path(m_location.folder) / m_location.fileName;
    StringArray files{main};
    if (Format().IsGrid()) {
        for (const fs::path& band : GridBandFolders(main))
            files.push_back(band);
    } else if (!IsFunctionRaster()) {
        for (String& file : Rasters().FilesOf(m_location.storagePath)) {
            if (std::ranges::find(files, file) == files.end())
                files.push_back(std::move(file));
        }
    }
    for (String& file : SidecarsOf(m_location)) {
        if (std::ranges::find(files, file) == files.end())
            files.push_back(std::move(file));
    }
    return files;
}

StringArray RasterDataset::Files() const {
    if (!m_location.format || Format().writable)
        return OwnFiles();
    // A format that is only read may keep its cells in files that its stem does not name; those that lie with it go
    // along, and none that lies beyond its folder.
    StringArray files = ReadFiles();
    const fs::path folder = fs::path(m_location.folder).lexically_normal();
    std::erase_if(files, [&](const String& file) {
        const fs::path within = fs::path(file).lexically_normal().lexically_relative(folder);
        return within.empty() || *within.begin() == "..";
    });
    return files;
}

StringArray RasterDataset::OwnFiles() const {
    const bool inFolder = !m_location.mosaicView && !m_location.openView &&
                          m_location.workspaceFormat != DataFormat::Database &&
                          m_location.workspaceFormat != DataFormat::Gpkg && !Format().IsGrid() && !IsFunctionRaster();
    if (!inFolder)
        return ReadFiles();
    const fs::path main = fs::path(m_location.folder) / m_location.fileName;
    StringArray files{main};
    for (String& file : SidecarsOf(m_location)) {
        if (std::ranges::find(files, file) == files.end())
            files.push_back(std::move(file));
    }
    // What else the format reads beside it as its own has a name that its stem begins. Where the folder's listing is
    // kept and holds no such name but these, the format need not be asked: a run that replaces thousands of rasters
    // of one folder would have it look for dozens of names beside each.
    if (const std::shared_ptr<const FolderNames> listed = NamesInFolderIfKept(main.parent_path())) {
        const StringArray named = listed->NamedFor(main.stem().string());
        if (std::ranges::all_of(named, [&](const String& name) {
                return std::ranges::find(files, (main.parent_path() / name).string()) != files.end();
            }))
            return files;
    }
    for (String& file : Rasters().FilesOf(m_location.storagePath)) {
        if (IsNamedFor(file, main) && std::ranges::find(files, file) == files.end())
            files.push_back(std::move(file));
    }
    return files;
}

struct RasterStaging::Folder {
    explicit Folder(const String& path) : stage(path) {}

    FileStage stage;
    StringArray keyFiles;
    /// The files that were staged, by name in the folder; those that the change removed go at `Publish`.
    StringArray placed;
};

struct RasterStaging::InDatabase {
    MemoryScratch scratch;
    RasterLocation location;
    std::optional<RasterDataset> staged;
    /// Of the copy as it was staged, so that only what was changed goes back.
    std::map<String, String> metadata;
};

struct RasterStaging::InGpkg {
    explicit InGpkg(const String& folder) : stage(folder) {}

    /// Holds the draft beside the file, and removes it with itself.
    FileStage stage;
    String file, table, draft;
};

RasterStaging::RasterStaging() = default;
RasterStaging::~RasterStaging() = default;

namespace {

/// Whether the file begins as an HDF5 file does, as netCDF-4 files do.
bool IsHdf5File(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    char start[8] = {};
    in.read(start, sizeof start);
    return in.gcount() == sizeof start && StringView(start, sizeof start) == StringView("\x89HDF\r\n\x1a\n", 8);
}

}  // namespace

RasterDataset RasterStaging::Stage(const RasterDataset& dataset, Change change) {
    if (dataset.Location().workspaceFormat == DataFormat::Gpkg) {
        const RasterLocation& location = dataset.Location();
        auto own = std::make_unique<InGpkg>(location.folder);
        own->file = fs::path(location.folder) / location.fileName;
        own->table = GPCatalogPath(location.catalogPath).NameInWorkspace();
        own->draft = own->stage.Incoming(location.fileName);
        fs::create_directories(fs::path(own->draft).parent_path());
        {
            // The workspace's connection serves one thread at a time.
            const std::lock_guard lock(m_mutex);
            gpkg::DraftOfRasterTable(*GpkgWorkspaceAt(own->file), own->draft, own->table);
        }
        const RasterDataset staged = RasterDataset::OpenAt({.catalogPath = own->draft,
                                                            .storagePath = Format("GPKG:{}:{}", own->draft, own->table),
                                                            .folder = fs::path(own->draft).parent_path(),
                                                            .fileName = location.fileName,
                                                            .format = location.format,
                                                            .workspaceFormat = DataFormat::Shp});
        const std::lock_guard lock(m_mutex);
        m_inGpkg.push_back(std::move(own));
        return staged;
    }
    if (dataset.Location().workspaceFormat == DataFormat::Database) {
        auto own = std::make_unique<InDatabase>();
        own->location = dataset.Location();
        own->staged = StagePostgresRaster(dataset, own->scratch.folder);
        own->metadata = own->staged->Properties();
        const RasterDataset staged = *own->staged;
        const std::lock_guard lock(m_mutex);
        m_inDatabase.push_back(std::move(own));
        return staged;
    }
    const RasterLocation& location = dataset.Location();
    Folder* folder = nullptr;
    {
        const std::lock_guard lock(m_mutex);
        std::unique_ptr<Folder>& own = m_folders[location.folder];
        if (!own)
            own = std::make_unique<Folder>(location.folder);
        folder = own.get();
        folder->keyFiles.push_back(location.fileName);
    }
    const fs::path main = fs::path(location.folder) / location.fileName;
    const fs::path stem = fs::path(main).replace_extension();
    const auto besideAny = [&](const fs::path& file) {
        for (StringView ending : {".aux.xml", ".ovr", ".ovr.aux.xml", ".aux"}) {
            if (file == main.string() + String(ending))
                return true;
        }
        return file == stem.string() + ".rrd" || file == stem.string() + ".aux";
    };
    // Pyramids that a change of statistics reads are the same file as the dataset's, and need neither a copy nor a
    // sync of one before they take its place. The HDF5 library, which reads a netCDF-4 file, refuses a file that it
    // holds open already under another name, as a link of the dataset's own is.
    const auto linked = [&](const fs::path& file) {
        // A symbolic link is read through, and the change then stands in its place as a file of its own: the file
        // that it names stays as it was.
        if (change == Change::Files || fs::is_directory(file) || IsHdf5File(file) || fs::is_symlink(file))
            return false;
        return !besideAny(file) || (change == Change::Statistics && file == main.string() + ".ovr");
    };
    for (const String& file : dataset.Files()) {
        const bool link = linked(file);
        const String name = EntryNameIn(file, location.folder);
        PlaceFile(file, folder->stage.Incoming(name), link);
        const std::lock_guard lock(m_mutex);
        folder->placed.push_back(name);
    }
    RasterLocation staged = location;
    staged.folder = folder->stage.Incoming("").parent_path();
    staged.storagePath = fs::path(staged.folder) / location.fileName;
    staged.catalogPath = staged.storagePath;
    staged.workspaceFormat = DataFormat::Shp;
    // Its files are the dataset's, so it has the dataset's shape. Reading that again would cost a thread that has not
    // yet read a coordinate system its first look into the coordinate system database, which all threads take turns
    // at.
    RasterDataset copy;
    copy.m_location = std::move(staged);
    copy.m_shape = dataset.m_shape;
    return copy;
}

void RasterStaging::Finish(const RasterDataset& staged) {
    for (const String& file : staged.Files()) {
        std::error_code unreadable;
        if (fs::is_regular_file(file, unreadable))
            File(file, File::Mode::Read).StartSync();
    }
}

void RasterStaging::Publish() {
    for (auto& [path, folder] : m_folders) {
        StringArray removed;
        for (const String& name : folder->placed) {
            if (!fs::exists(folder->stage.Incoming(name)))
                removed.push_back(name);
            else if (EndsWithNoCase(name, ".hdr"))
                SettleChangedEnviHeader(fs::path(path) / name, folder->stage.Incoming(name));
        }
        folder->stage.Publish(removed, folder->keyFiles.size() == 1 ? folder->keyFiles.front() : String());
    }
    m_folders.clear();
    for (const std::unique_ptr<InDatabase>& own : m_inDatabase)
        InstallPostgresChanges(*own->staged, own->metadata, own->location, {});
    m_inDatabase.clear();
    // The rasters of one GeoPackage go into it in one transaction, from the first of their drafts.
    std::map<String, std::vector<const InGpkg*>> byFile;
    for (const std::unique_ptr<InGpkg>& own : m_inGpkg)
        byFile[own->file].push_back(own.get());
    for (const auto& [file, drafts] : byFile) {
        StringArray tables;
        for (const InGpkg* own : drafts) {
            if (own != drafts.front())
                gpkg::MergeRasterTable(drafts.front()->draft, own->draft, own->table);
            tables.push_back(own->table);
        }
        gpkg::InstallRasterTables(*GpkgWorkspaceAt(file), drafts.front()->draft, tables);
    }
    m_inGpkg.clear();
}

}  // namespace kessaline
