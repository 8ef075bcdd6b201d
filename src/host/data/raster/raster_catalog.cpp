#include "host/data/raster/raster_catalog.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>

#include "host/data/catalog.h"
#include "host/data/dataset_location.h"
#include "host/data/edit_session.h"
#include "host/data/feature_dataset.h"
#include "host/data/files/zip_archive.h"
#include "host/data/raster/messages.h"
#include "host/data/raster/raster.h"
#include "host/data/raster/raster_statistics.h"
#include "host/data/raster/raster_store.h"
#include "host/data/raster/sensor_model.h"
#include "host/data/raster/stored_transformation.h"
#include "host/data/table_writer.h"
#include "host/geometry/geodesy/transformation.h"
#include "host/geometry/projection.h"
#include "platform/error.h"
#include "platform/messages.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

/// Vertices along each side of a footprint that is projected, so that it follows the curved image of the edge.
constexpr int c_footprintVerticesPerSide = 16;

String TextOf(const Variant& value) {
    if (value.IsNull())
        return {};
    if (value.GetKind() == Variant::Kind::Bytes)
        return String(value.Bytes().begin(), value.Bytes().end());
    return value.ToText();
}

Blob ReadBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    Blob bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!in.good() && !in.eof())
        throw Error(Format("Cannot read {}.", file.string()));
    return bytes;
}

void WriteBytes(const fs::path& file, const Blob& bytes) {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out)
        throw Error(Format("Cannot write {}.", file.string()));
}

/// Whole path elements, so that "/data/a" is no leading part of "/data/ab"; views into the path.
std::vector<StringView> PathElementViews(StringView path) {
    std::vector<StringView> elements;
    size_t begin = 0;
    for (size_t at = 0; at < path.size(); ++at) {
        if (path[at] == '/' || path[at] == '\\') {
            elements.push_back(path.substr(begin, at - begin));
            begin = at + 1;
        }
    }
    elements.push_back(path.substr(begin));
    // A trailing separator names the same folder.
    if (elements.size() > 1 && elements.back().empty())
        elements.pop_back();
    return elements;
}

/// Whether an item's bytes are an archive of its files (a raster and what its format keeps beside it) rather than
/// the one file of a .tif.
bool IsItemArchive(const Blob& bytes) {
    return bytes.size() >= 4 && bytes[0] == 'P' && bytes[1] == 'K' && bytes[2] == 3 && bytes[3] == 4;
}

/// What a managed item holds of a raster: the bytes of its file where that is all it has, or else an archive of its
/// files, the raster's first, so that what its format keeps beside it, such as the attribute table that a .tif keeps
/// in its .aux.xml, stays with it.
Blob ItemBytes(const RasterDataset& written, const fs::path& scratch) {
    const fs::path main = fs::path(written.Location().folder) / written.Location().fileName;
    StringArray files = written.OwnFiles();
    std::erase_if(files, [&](const String& file) { return fs::path(file) == main || !fs::is_regular_file(file); });
    if (files.empty())
        return ReadBytes(main);
    const fs::path archive = scratch / "item.zip";
    fs::remove(archive);
    {
        ZipWriter writer(archive.string());
        // The same raster is held in the same bytes, whenever it is loaded.
        writer.StampWith(0);
        writer.AddFile(main.filename().string(), main.string());
        for (const String& file : files)
            writer.AddFile(fs::path(file).filename().string(), file);
        writer.Close();
    }
    Blob bytes = ReadBytes(archive);
    fs::remove(archive);
    return bytes;
}

}  // namespace

namespace {

/// Empty where the rasters are in the footprints' system.
String RasterSystemText(const RasterCatalogDefinition& definition) {
    const SpatialReference& own = definition.rasterReference;
    if (own.IsUnknown() || (!definition.reference.IsUnknown() && own.SameCoordinateSystem(definition.reference)))
        return {};
    return own.Text();
}

}  // namespace

bool IsRasterCatalog(const TableSchema& schema) {
    return schema.geometry.type == GeometryType::Polygon && schema.fields.Find(FieldType::Raster).has_value();
}

void CreateRasterCatalog(StringView path, const RasterCatalogDefinition& definition) {
    TableSchema schema{.fields = {{.name = "OBJECTID", .type = FieldType::Oid, .nullable = false, .editable = false},
                                  {.name = "Shape", .type = FieldType::Geometry, .required = true},
                                  {.name = String(c_catalogRasterField),
                                   .type = FieldType::Raster,
                                   .required = true,
                                   .managed = definition.managed,
                                   .rasterSystem = RasterSystemText(definition)},
                                  {.name = String(c_catalogNameField), .type = FieldType::Text, .length = 256}},
                       .geometry = {.type = GeometryType::Polygon, .spatialReference = definition.reference},
                       .configKeyword = definition.configKeyword};
    for (const Field& field : definition.extraFields)
        schema.fields.push_back(field);
    TableWriter writer(path, schema, {{.fields = {"Shape"}, .spatial = true, .grid = definition.grid}});
    writer.Commit();
}

RasterCatalog::RasterCatalog(TablePtr table) : m_table(std::move(table)) {
    const TableSchema& schema = m_table->Schema();
    if (!IsRasterCatalog(schema))
        throw Error(msg::NotARasterCatalogAt(m_table->Path()), E_INVALIDARG);
    m_rasterField = *schema.fields.Find(FieldType::Raster);
    m_nameField = schema.fields.Find(c_catalogNameField);
}

RasterCatalog RasterCatalog::Open(StringView path) {
    return RasterCatalog(OpenTable(path));
}

bool RasterCatalog::IsManaged() const {
    return m_table->GetFields()[m_rasterField].managed;
}

SpatialReference RasterCatalog::RasterReference() const {
    const String& own = m_table->GetFields()[m_rasterField].rasterSystem;
    if (!own.empty()) {
        try {
            return SpatialReference::Parse(own);
        } catch (const Error&) {
            // A note that no longer reads stands for nothing.
        }
    }
    return m_table->GetSpatialReference();
}

String RasterCatalog::PathOf(const Row& row) const {
    return IsManaged() ? String() : TextOf(row[m_rasterField]);
}

RasterDataset RasterCatalog::OpenItem(const Row& row, const TemporaryDirectory& scratch) const {
    if (!IsManaged()) {
        const String path = PathOf(row);
        if (path.empty())
            throw Error(Format("The item {} of {} names no raster.", row.oid, m_table->Path()));
        return RasterDataset::Open(path);
    }
    const Variant& value = row[m_rasterField];
    if (value.GetKind() != Variant::Kind::Bytes || value.Bytes().empty())
        throw Error(Format("The item {} of {} holds no raster.", row.oid, m_table->Path()));
    fs::path file = scratch.Path() / Format("item{}.tif", row.oid);
    if (IsItemArchive(value.Bytes())) {
        const fs::path archive = scratch.Path() / Format("item{}.zip", row.oid),
                       folder = scratch.Path() / Format("item{}", row.oid);
        WriteBytes(archive, value.Bytes());
        fs::remove_all(folder);
        const ZipReader reader(archive.string());
        if (reader.Entries().empty())
            throw Error(Format("The item {} of {} holds no raster.", row.oid, m_table->Path()));
        reader.UnpackAll(folder.string());
        file = folder / reader.Entries().front().path;
        fs::remove(archive);
    } else {
        WriteBytes(file, value.Bytes());
    }
    // Messages name the item, not the file that it was read into.
    const std::optional<int> name = NameField();
    PathsAsGiven::Add(file.string(), name && !row[*name].IsNull()
                                         ? CatalogItemPath(ShownPath(m_table->Path()), row[*name].ToText())
                                         : Format("{} (item {})", ShownPath(m_table->Path()), row.oid));
    return RasterDataset::Open(file.string());
}

namespace {

/// The outline of an image that its rational polynomial model alone places, where the model sees its edges at the
/// height about which it was fitted, in `reference` (WGS 84 where that is unknown); none for any other image.
std::optional<Geometry> RpcFootprintOf(const RasterDataset& raster, const SpatialReference& reference) {
    const std::shared_ptr<const RpcModel> rpc = PlacingRpcOf(raster);
    if (!rpc)
        return std::nullopt;
    const auto columns = static_cast<double>(raster.Grid().columns), rows = static_cast<double>(raster.Grid().rows);
    const WKSPoint corners[] = {{0, rows}, {0, 0}, {columns, 0}, {columns, rows}};
    std::vector<WKSPoint> ring;
    for (size_t side = 0; side < 4; ++side) {
        const WKSPoint from = corners[side], to = corners[(side + 1) % 4];
        for (int step = 0; step < c_footprintVerticesPerSide; ++step) {
            const double t = static_cast<double>(step) / c_footprintVerticesPerSide;
            WKSPoint place{from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t};
            if (!rpc->ToGround(place, rpc->MeanHeight()))
                return std::nullopt;
            ring.push_back(place);
        }
    }
    Geometry footprint = Geometry::Polygon(ring);
    Projector(SpatialReference::FromEpsg(4326), reference).Project(footprint);
    return footprint;
}

}  // namespace

std::shared_ptr<const RpcModel> PlacingRpcOf(const RasterDataset& raster) {
    if (!raster.GetSpatialReference().IsUnknown())
        return nullptr;
    const std::unique_ptr<RasterStore> store = raster.OpenStore();
    return store->GetGeoTransform() ? nullptr : store->Rpc();
}

std::shared_ptr<const RpcModel> SensorRpcOf(const RasterDataset& raster) {
    return raster.GetSpatialReference().IsUnknown() ? raster.OpenStore()->Rpc() : nullptr;
}

std::optional<double> RpcCellSizeOf(const RasterDataset& raster, const SpatialReference& reference) {
    const std::shared_ptr<const RpcModel> rpc = PlacingRpcOf(raster);
    if (!rpc)
        return std::nullopt;
    const WKSPoint middle{static_cast<double>(raster.Grid().columns) / 2, static_cast<double>(raster.Grid().rows) / 2};
    std::vector<WKSPoint> places;
    for (const WKSPoint cell : {middle, middle + WKSPoint{1, 0}, middle + WKSPoint{0, 1}}) {
        WKSPoint place = cell;
        if (!rpc->ToGround(place, rpc->MeanHeight()))
            return std::nullopt;
        const std::optional<WKSPoint> there = Projector(SpatialReference::FromEpsg(4326), reference).Project(place);
        if (!there)
            return std::nullopt;
        places.push_back(*there);
    }
    return 0.5 * (std::hypot(places[1].x - places[0].x, places[1].y - places[0].y) +
                  std::hypot(places[2].x - places[0].x, places[2].y - places[0].y));
}

Geometry FootprintOf(const RasterDataset& raster, const SpatialReference& reference,
                     const StringArray& transformations) {
    return FootprintOf(raster, reference, *raster.OpenStore(), transformations);
}

Geometry FootprintOf(const RasterDataset& raster, const SpatialReference& reference, RasterStore& store,
                     const StringArray& transformations) {
    if (std::optional<Geometry> placed = RpcFootprintOf(raster, reference))
        return std::move(*placed);
    const RasterGrid& grid = raster.Grid();
    const WKSEnvelope extent = grid.Extent();
    const Projector projector(raster.GetSpatialReference(), reference, {.transformations = transformations});
    // A turned raster's cells lie where its geotransform puts them, and those of one with control points where
    // their fit does.
    const std::optional<StoredTransformation> placed = StoredTransformationOf(raster, store);
    if (projector.IsIdentity() && !placed)
        return Geometry::Rectangle(extent);
    const WKSPoint corners[] = {
        {extent.xMin, extent.yMin}, {extent.xMin, extent.yMax}, {extent.xMax, extent.yMax}, {extent.xMax, extent.yMin}};
    std::vector<WKSPoint> ring;
    for (size_t side = 0; side < 4; ++side) {
        const WKSPoint from = corners[side], to = corners[(side + 1) % 4];
        for (int step = 0; step < c_footprintVerticesPerSide; ++step) {
            const double t = static_cast<double>(step) / c_footprintVerticesPerSide;
            const WKSPoint along{from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t};
            ring.push_back(placed ? placed->toGround.Apply(along) : along);
        }
    }
    Geometry footprint = Geometry::Polygon(ring);
    projector.Project(footprint);
    return footprint;
}

namespace {

constexpr StringView c_itemQueryStart = "Raster.Name = '";

}  // namespace

String CatalogItemPath(StringView catalog, StringView name) {
    String quoted;
    for (const char c : name)
        quoted += c == '\'' ? String("''") : String(1, c);
    GPCatalogPath path(catalog);
    path.AppendFile(String(c_itemQueryStart) + quoted + "'");
    return path.Text();
}

std::optional<CatalogItemName> CatalogItemOfPath(StringView path) {
    const GPCatalogPath parts(path);
    const String last = parts.GetFile();
    if (!last.starts_with(c_itemQueryStart) || !last.ends_with('\'') || last.size() <= c_itemQueryStart.size())
        return std::nullopt;
    const StringView quoted =
        StringView(last).substr(c_itemQueryStart.size(), last.size() - c_itemQueryStart.size() - 1);
    String name;
    for (size_t i = 0; i < quoted.size(); ++i) {
        if (quoted[i] == '\'') {
            // A lone quote would end the text in the middle.
            if (i + 1 == quoted.size() || quoted[i + 1] != '\'')
                return std::nullopt;
            ++i;
        }
        name += quoted[i];
    }
    return CatalogItemName{parts.GetPath(), std::move(name)};
}

namespace {

struct FoundItem {
    RasterCatalog catalog;
    Row row;
};

/// The catalog and the first row that an item path names. The name is compared with each row's, and so never goes
/// into a query.
std::optional<FoundItem> FindItem(StringView path) {
    const std::optional<CatalogItemName> item = CatalogItemOfPath(path);
    if (!item)
        return std::nullopt;
    const std::optional<DataElement> element = Describe(item->catalog);
    if (!element || !element->Is(DatasetKind::FeatureClass) || !IsRasterCatalog(element->schema))
        return std::nullopt;
    RasterCatalog catalog = RasterCatalog::Open(item->catalog);
    const std::optional<int> field = catalog.NameField();
    if (!field)
        return std::nullopt;
    std::optional<Row> first;
    CursorPtr rows = catalog.GetTable().Search();
    for (Row row; rows->Next(row);) {
        if (!row[*field].IsNull() && row[*field].ToText() == item->name && (!first || row.oid < first->oid))
            first = row;
    }
    if (!first)
        return std::nullopt;
    return FoundItem{std::move(catalog), std::move(*first)};
}

}  // namespace

bool NamesCatalogItem(StringView path) {
    return FindItem(path).has_value();
}

RasterDataset OpenCatalogItem(StringView path) {
    const std::optional<FoundItem> found = FindItem(path);
    if (!found)
        throw Error(msg::DatasetNotFound(String(path)));
    if (!found->catalog.IsManaged())
        return found->catalog.OpenItem(found->row, TemporaryDirectory());
    auto scratch = std::make_shared<const TemporaryDirectory>();
    return found->catalog.OpenItem(found->row, *scratch).CopyOf(String(path), scratch);
}

std::vector<ObjectId> ItemsNamed(const RasterCatalog& catalog, StringView name) {
    std::vector<ObjectId> items;
    const std::optional<int> field = catalog.NameField();
    if (!field)
        return items;
    CursorPtr rows = catalog.GetTable().Search();
    for (Row row; rows->Next(row);) {
        if (!row[*field].IsNull() && row[*field].ToText() == name)
            items.push_back(row.oid);
    }
    return items;
}

struct RasterCatalogLoader::State {
    const RasterCatalog& catalog;
    std::optional<StatisticsOptions> statistics;
    AutoEditSession edit;
    TemporaryDirectory scratch;
    StringArray transformations;
};

RasterCatalogLoader::RasterCatalogLoader(const RasterCatalog& catalog, std::optional<StatisticsOptions> statistics,
                                         StringArray transformations)
    : m_state(new State{catalog, statistics, AutoEditSession(catalog.TablePointer()), TemporaryDirectory(),
                        std::move(transformations)}) {}

RasterCatalogLoader::~RasterCatalogLoader() = default;

ObjectId RasterCatalogLoader::Add(const RasterDataset& raster, StringView name, const Poll& poll,
                                  const std::vector<std::pair<String, Variant>>& values) {
    return Load(raster, name, false, false, poll, values);
}

ObjectId RasterCatalogLoader::Replace(const RasterDataset& raster, StringView name, const Poll& poll) {
    return Load(raster, name, true, false, poll, {});
}

ObjectId RasterCatalogLoader::LoadGeoTiff(const RasterDataset& tiff, StringView name, bool replaces, const Poll& poll) {
    if (!m_state->catalog.IsManaged() || (tiff.Format().driver != "GTiff" && tiff.Format().driver != "HFA") ||
        !tiff.Original().empty())
        throw Error(Format("{} is no .tif or .img to be held in a managed catalog as it stands.", tiff.Path()),
                    E_INVALIDARG);
    return Load(tiff, name, replaces, true, poll, {});
}

ObjectId RasterCatalogLoader::Load(const RasterDataset& raster, StringView name, bool replaces, bool asItIs,
                                   const Poll& poll, const std::vector<std::pair<String, Variant>>& values) {
    const RasterCatalog& catalog = m_state->catalog;
    const Fields& fields = catalog.GetTable().GetFields();
    Row row;
    row.values.resize(fields.size());
    if (catalog.IsManaged()) {
        fs::path copy = raster.Location().storagePath;
        if (!asItIs)
            copy = WriteItem(raster, CatalogItemPath(ShownPath(catalog.GetTable().Path()), name), poll);
        if (m_state->statistics)
            CalculateStatistics(RasterDataset::Open(copy.string()), *m_state->statistics, poll);
        Blob bytes = ItemBytes(RasterDataset::Open(copy.string()), m_state->scratch.Path());
        if (std::ssize(bytes) > c_largestManagedRaster)
            throw Error(Format("{} is larger than the 1 GiB that an item of a managed catalog can hold. Load it into "
                               "an unmanaged catalog instead.",
                               raster.Path()),
                        E_INVALIDARG);
        row[catalog.RasterField()] = std::move(bytes);
    } else {
        const String& path = raster.Path();
        row[catalog.RasterField()] = Blob(path.begin(), path.end());
    }
    if (const auto nameField = catalog.NameField())
        row[*nameField] = String(name);
    for (const auto& [field, value] : values) {
        if (const auto position = fields.Find(field))
            row[*position] = value;
    }
    const SpatialReference& reference = catalog.GetTable().Schema().geometry.spatialReference;
    row.shape = FootprintOf(
        raster, reference,
        DefaultDatumShifts(m_state->transformations, raster.GetSpatialReference(), reference, raster.Grid().Extent()));
    ++m_count;
    std::vector<ObjectId> named = replaces ? ItemsNamed(catalog, name) : std::vector<ObjectId>();
    std::ranges::sort(named);
    if (named.empty())
        return m_state->edit.Insert(std::move(row));
    // The first item of the name takes the raster and keeps its id; the others of that name go.
    for (size_t i = 1; i < named.size(); ++i)
        m_state->edit.Delete(named[i]);
    row.oid = named.front();
    std::vector<int> changed{catalog.RasterField()};
    if (const auto nameField = catalog.NameField())
        changed.push_back(*nameField);
    m_state->edit.Update(row, changed, true);
    return row.oid;
}

fs::path RasterCatalogLoader::WriteItem(const RasterDataset& raster, const String& shown, const Poll& poll) {
    return WriteItemFile(m_state->scratch.Path(), shown, [&](const String& path, const RasterWriteOptions& written) {
        RasterWriteOptions options = written;
        // A turned raster keeps its cells and its geotransform, as it is stored.
        if (const std::optional<GeoTransform>& turned = raster.Shape().turned)
            options.finish = [&](RasterStore& store) { store.SetGeoTransform(*turned); };
        SaveRaster(Raster::AsStored(raster), path, options, poll);
    });
}

fs::path WriteItemFile(const fs::path& scratch, StringView shown,
                       const std::function<void(const String& path, const RasterWriteOptions& options)>& write) {
    // Each try in a folder of its own, which holds the file and what its format writes beside it.
    const auto attempt = [&](StringView kind, StringView file, std::vector<Message>& lost) {
        const fs::path folder = scratch / kind, path = folder / file;
        fs::remove_all(folder);
        fs::create_directories(folder);
        RasterWriteOptions options{.format = kind == "tif" ? "TIFF" : ""};
        options.lost = [&lost](const String& what) { lost.push_back({0, what}); };
        options.said = [&lost](const Message& warning) { lost.push_back(warning); };
        write(path.string(), options);
        return path;
    };
    // A .tif where it keeps the raster whole, else a .img where that does, such as of a colormap of cells that are
    // not of 8 or 16 bits unsigned; where neither does, the .tif, and what it could not keep is said of the item.
    std::vector<Message> lost, lostToImage;
    const fs::path tiff = attempt("tif", "item.tif", lost);
    if (lost.empty())
        return tiff;
    const fs::path image = attempt("img", "item.img", lostToImage);
    if (lostToImage.empty())
        return image;
    if (const auto tell = TellRunWhatIsSaid())
        for (const Message& what : lost)
            tell({what.id, ReplaceAll(what.text, tiff.string(), shown)});
    return tiff;
}

void RasterCatalogLoader::Commit() {
    m_state->edit.Commit();
}

StringArray RastersIn(StringView workspace) {
    // Each child, and each file beside it, is asked about several times, and each asks about every folder above it.
    const FolderKindsHeld folderKinds;
    const StringArray children = ListChildren(workspace);
    // What a raster of a folder keeps beside it, such as its pyramids in a .ovr that the format library would read
    // as a raster, is no raster of its own.
    std::set<fs::path> beside;
    for (const String& child : children) {
        if (!IsRasterFile(fs::path(child)))
            continue;
        try {
            for (const String& file : RasterDataset::FilesAt(child))
                if (const fs::path own = fs::absolute(fs::path(file)).lexically_normal();
                    own != fs::absolute(fs::path(child)).lexically_normal())
                    beside.insert(own);
        } catch (const Error& error) {
            // A raster whose files cannot be told is read, or refused, as it is listed.
            if (error.IsCancellation())
                throw;
        }
    }
    StringArray rasters;
    for (const String& child : children) {
        if (beside.contains(fs::absolute(fs::path(child)).lexically_normal()))
            continue;
        if (const auto element = Describe(child); element && element->Is(DatasetKind::RasterDataset))
            rasters.push_back(child);
    }
    return rasters;
}

namespace {

/// Whether the folder holds what a geodatabase beside it keeps of its mosaic datasets (their overviews, caches and
/// thumbnails, in "city.gpkg.overviews" beside "city.gpkg"): part of that geodatabase, and no source of rasters.
bool IsFilesFolderOfGeodatabase(const fs::path& folder) {
    const String kind = folder.extension().string();
    if (kind != ".overviews" && kind != ".cache" && kind != ".thumbnails")
        return false;
    const fs::path owner = folder.parent_path() / folder.stem();
    std::error_code missing;
    return fs::exists(owner, missing) && IsGeodatabase(GPCatalogPath(owner.string()).Format());
}

}  // namespace

void WalkRasterFolders(
    StringView workspace, bool subfolders,
    const std::function<void(const String& folder, const StringArray& rasters, const Error* failure)>& visit,
    const Poll& poll) {
    if (poll)
        poll();
    const String folder(workspace);
    StringArray rasters;
    try {
        rasters = RastersIn(folder);
    } catch (const Error& error) {
        if (error.IsCancellation())
            throw;
        return visit(folder, {}, &error);
    }
    visit(folder, rasters, nullptr);
    if (!subfolders || GPCatalogPath(folder).Format() != DataFormat::Shp)
        return;
    std::set<fs::path> below;
    std::error_code unreadable;
    for (fs::directory_iterator entries(String(folder), unreadable), end; !unreadable && entries != end;
         entries.increment(unreadable)) {
        const fs::path& path = entries->path();
        // A link that leads nowhere, or in a circle, is no folder.
        std::error_code unreachable;
        if (entries->is_directory(unreachable) && !path.filename().string().starts_with('.') && !IsRasterFile(path) &&
            !IsGeodatabase(GPCatalogPath(path.string()).Format()) && !IsFilesFolderOfGeodatabase(path))
            below.insert(path);
    }
    for (const fs::path& inner : below)
        WalkRasterFolders(inner.string(), true, visit, poll);
}

StringArray RastersInTree(StringView workspace, bool subfolders, const Poll& poll) {
    StringArray rasters;
    WalkRasterFolders(
        workspace, subfolders,
        [&](const String&, const StringArray& found, const Error* failure) {
            if (failure)
                throw *failure;
            rasters.insert(rasters.end(), found.begin(), found.end());
        },
        poll);
    return rasters;
}

namespace {

bool IsPathSeparator(char c) {
    return c == '/' || c == '\\';
}

/// The whole elements of a path one after another, as `PathElementViews` parts them, without keeping them: a trailing
/// separator names the same folder.
class PathElementWalk {
public:
    explicit PathElementWalk(StringView path)
        : m_path(!path.empty() && IsPathSeparator(path.back()) ? path.substr(0, path.size() - 1) : path) {}

    std::optional<StringView> Next() {
        if (m_done)
            return std::nullopt;
        // A plain loop: the set search that the standard library gives calls memchr for each character.
        size_t at = m_at;
        while (at < m_path.size() && !IsPathSeparator(m_path[at]))
            ++at;
        if (at == m_path.size()) {
            m_done = true;
            return m_path.substr(m_at);
        }
        const StringView element = m_path.substr(m_at, at - m_at);
        m_at = at + 1;
        return element;
    }
    /// What the elements not yet walked hold, separators included; none where all have been.
    std::optional<StringView> Rest() const { return m_done ? std::nullopt : std::optional(m_path.substr(m_at)); }
    /// All elements, separators included.
    StringView Whole() const { return m_path; }

private:
    StringView m_path;
    size_t m_at = 0;
    bool m_done = false;
};

/// Whether `from` is a leading run of whole elements of `path`, and then in `rest` what follows it, as the walk finds
/// them: byte by byte, for the ASCII texts that nearly all paths are. None where a byte is not ASCII, whose case
/// folding only the walk knows.
std::optional<bool> MatchAsciiPrefix(StringView path, StringView from, std::optional<StringView>& rest) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    const StringView lead = PathElementWalk(from).Whole(), own = PathElementWalk(path).Whole();
    const size_t compared = std::min(lead.size(), own.size());
    for (size_t i = 0; i < compared; ++i) {
        const char a = own[i], b = lead[i];
        if (static_cast<unsigned char>(a) >= 0x80 || static_cast<unsigned char>(b) >= 0x80)
            return std::nullopt;
        if (IsPathSeparator(a) ? !IsPathSeparator(b) : lower(a) != lower(b))
            return false;
    }
    if (lead.size() > own.size() || (lead.size() < own.size() && !IsPathSeparator(own[lead.size()])))
        return false;
    rest = lead.size() == own.size() ? std::nullopt : std::optional(own.substr(lead.size() + 1));
    return true;
}

}  // namespace

bool ReplacePathPrefix(StringView path, StringView from, StringView to, String& replaced) {
    // Catalogs hold many paths, so they are compared in place.
    std::optional<StringView> rest;
    if (from == "*") {
        const std::vector<StringView> elements = PathElementViews(path);
        // Of a path in the root, the folder has no name.
        if (elements.size() < 2 || (elements.size() == 2 && elements[0].empty()))
            return false;
        rest = elements.back();
    } else {
        if (from.empty())
            return false;
        const std::optional<bool> matches = MatchAsciiPrefix(path, from, rest);
        if (matches && !*matches)
            return false;
        if (!matches) {
            PathElementWalk leading(from), elements(path);
            while (const std::optional<StringView> element = leading.Next()) {
                const std::optional<StringView> own = elements.Next();
                if (!own || !EqualsNoCase(*own, *element))
                    return false;
            }
            rest = elements.Rest();
        }
    }
    size_t kept = to.size();
    while (kept > 1 && IsPathSeparator(to[kept - 1]))
        --kept;
    replaced.assign(to.substr(0, kept));
    if (rest) {
        replaced.reserve(kept + 1 + rest->size());
        replaced += '/';
        const size_t start = replaced.size();
        replaced.append(*rest);
        for (size_t i = start; i < replaced.size(); ++i) {
            if (replaced[i] == '\\')
                replaced[i] = '/';
        }
    }
    return true;
}

std::optional<String> ReplacePathPrefix(StringView path, StringView from, StringView to) {
    String replaced;
    if (!ReplacePathPrefix(path, from, to, replaced))
        return std::nullopt;
    return replaced;
}

bool IsReachable(StringView path) {
    try {
        return !path.empty() && RasterExists(path);
    } catch (const Error&) {
        return false;
    }
}

void ExportCatalogPaths(const RasterCatalog& catalog, const QueryFilter& filter, bool brokenOnly, StringView table,
                        const Poll& poll) {
    const TableSchema schema{.fields = {{.name = "SourceOID", .type = FieldType::Integer},
                                        {.name = "Path", .type = FieldType::Text, .length = 1024}}};
    TableWriter writer(table, schema);
    const int sourceField = *writer.PositionOf(0), pathField = *writer.PositionOf(1);
    QueryFilter rows = filter;
    rows.withShapes = false;
    CursorPtr cursor = catalog.GetTable().Search(rows);
    for (Row row; cursor->Next(row);) {
        if (poll)
            poll();
        const String path = catalog.PathOf(row);
        if (brokenOnly && IsReachable(path))
            continue;
        Row out = writer.NewRow();
        out[sourceField] = row.oid;
        out[pathField] = path;
        writer.Insert(std::move(out));
    }
    cursor.reset();
    writer.Commit();
}

int64_t RepairCatalogPaths(const RasterCatalog& catalog, const StringArray& from, const StringArray& to,
                           const Poll& poll) {
    AutoEditSession edit(catalog.TablePointer());
    std::vector<std::pair<ObjectId, String>> changes;
    {
        CursorPtr cursor = catalog.GetTable().Search({.withShapes = false});
        for (Row row; cursor->Next(row);) {
            if (poll)
                poll();
            const String path = catalog.PathOf(row);
            for (size_t i = 0; i < from.size() && i < to.size(); ++i) {
                if (const auto repaired = ReplacePathPrefix(path, from[i], to[i])) {
                    changes.emplace_back(row.oid, *repaired);
                    break;
                }
            }
        }
    }
    for (const auto& [oid, path] : changes)
        edit.SetValue(oid, catalog.RasterField(), Blob(path.begin(), path.end()));
    edit.Commit();
    return std::ssize(changes);
}

int64_t RemoveBrokenItems(const RasterCatalog& catalog, const Poll& poll) {
    AutoEditSession edit(catalog.TablePointer());
    std::vector<ObjectId> broken;
    {
        CursorPtr cursor = catalog.GetTable().Search({.withShapes = false});
        for (Row row; cursor->Next(row);) {
            if (poll)
                poll();
            if (!IsReachable(catalog.PathOf(row)))
                broken.push_back(row.oid);
        }
    }
    for (const ObjectId oid : broken)
        edit.Delete(oid);
    edit.Commit();
    return std::ssize(broken);
}

}  // namespace kessaline
