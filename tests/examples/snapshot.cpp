#include "examples/snapshot.h"

#include <regex>

#include "host/data/catalog.h"
#include "host/data/dataset_location.h"
#include "host/data/files/zip_archive.h"
#include "host/data/raster/raster.h"
#include "host/framework/value_text.h"
#include "host/geometry/wkt.h"
#include "platform/directories.h"
#include "platform/error.h"
#include "platform/guid.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

/// Without the names of the sandbox and of the database account.
String Portable(StringView text) {
    static const std::regex account(R"(user\d+\.)");
    const String relative = ReplaceAll(text, fs::current_path().string() + '/', "");
    return relative.find("user") == String::npos ? relative : std::regex_replace(relative, account, "");
}

String SchemaText(const Table& table) {
    String text = table.IsBeingEdited() ? "being edited\n" : "";
    for (const Field& field : table.GetFields())
        text += Format("{} {} {} '{}' {}\n", field.name, GetFieldType(field.type), field.length, field.alias,
                       field.nullable);
    for (const TableIndex& index : table.Indexes())
        text += Format("index on {}\n", Join(index.fields, ","));
    if (table.Schema().HasShapes())
        text += Format("{} {}\n", table.GetSpatialReference().Text(), ValueText(table.Extent()));
    return Portable(text);
}

String TableText(const Table& table) {
    String text = SchemaText(table);
    const CursorPtr cursor = table.Search();
    for (Row row; cursor->Next(row);) {
        // A database does not hand out again the ids of rows that it has rolled back.
        if (const auto id = table.GetFields().Find(FieldType::Oid); id && table.Format() == DataFormat::Database)
            row[*id] = {};
        // A history begins at the moment of the run that makes it.
        if (const auto from = table.GetFields().Find("gdb_from_date"); from && table.Format() == DataFormat::Database)
            row[*from] = {};
        // Each run draws new Global IDs; only whether a row has one tells. So it does for the GUIDs that a replica
        // and its messages are known by, kept as text.
        if (const auto ids = table.GetFields().Find(FieldType::GlobalId); ids && !row[*ids].IsNull())
            row[*ids] = "a Global ID";
        for (Variant& value : row.values) {
            if (value.GetKind() == Variant::Kind::Text && value.Text().size() == 38 && value.Text().front() == '{' &&
                Guid::Parse(value.Text()))
                value = "a GUID";
        }
        // A mosaic dataset stamps its items and its log with the moment of each run, and its items with their
        // sources' times.
        const Fields& fields = table.GetFields();
        const bool mosaicCatalog = fields.Find("ItemTS") && fields.Find("SrcTime") && fields.Find("Raster");
        const bool mosaicLog = fields.Find("UTC") && fields.Find("Tool") && fields.Find("Parameters");
        for (const char* stamp : {"ItemTS", "SrcTime", "UTC"}) {
            if (const auto field = fields.Find(stamp); field && (mosaicCatalog || mosaicLog))
                row[*field] = {};
        }
        // An unmanaged raster catalog names its rasters by their paths, within the sandbox.
        if (const auto raster = table.GetFields().Find(FieldType::Raster);
            raster && !table.GetFields()[*raster].managed && row[*raster].GetKind() == Variant::Kind::Bytes)
            row[*raster] = Portable(String(row[*raster].Bytes().begin(), row[*raster].Bytes().end()));
        for (const Variant& value : row.values)
            text += (value.IsNull() ? "null" : Portable(value.ToText())) + '|';
        text += ToWkt(row.shape) + '\n';
    }
    return text;
}

String LayerText(const Layer& layer) {
    // A LAS dataset layer has no table: what it shows is its dataset and its filter.
    if (!layer.table) {
        const LasPointFilter& filter = layer.lasFilter;
        const auto numbers = [](const std::vector<int>& codes) {
            StringArray texts;
            for (const int code : codes)
                texts.push_back(Format("{}", code));
            return Join(texts, ",");
        };
        return Format("{} classes {} returns {} flags {} constraints {}\n", Portable(layer.lasDataset),
                      numbers(filter.classCodes), numbers(filter.returnValues), filter.flags,
                      Join(filter.surfaceConstraints, ","));
    }
    String text = Format("{} where {}\nfields {}\nselection", Portable(layer.table->Path()), layer.definitionQuery,
                         Portable(ValueText(layer.fieldInfo)));
    for (ObjectId id : layer.selection.value_or(IdSet()))
        text += Format(" {}", id);
    return text + (layer.selection ? "\n" : " none\n") + SchemaText(*layer.table);
}

/// The overlay log is meant to outlast a run, a failed one above all.
bool IsInLogFolder(StringView path) {
    return path.find("/temporary/kessaline-user") != StringView::npos;
}

void AddChildren(StringView parent, Snapshot& snapshot);

/// The grid, the pyramids, and a digest of each band's cells and its statistics, so that a raster half written
/// differs from the one before.
String RasterText(const String& path) {
    const RasterDataset dataset = RasterDataset::Open(path);
    const Raster raster(dataset);
    const RasterGrid& grid = raster.Grid();
    String text =
        Format("raster {} x {} at {} {}, cells {} {}, {} band(s), {} pyramid level(s)\n", grid.columns, grid.rows,
               grid.left, grid.top, grid.cellWidth, grid.cellHeight, raster.BandCount(), dataset.Shape().overviews);
    const std::unique_ptr<RasterStore> store = dataset.OpenStore();
    for (int band = 0; band < raster.BandCount(); ++band) {
        if (const std::optional<BandStatistics> statistics = store->GetStatistics(band))
            text += Format("band {} statistics: {} {} {}\n", band, statistics->minimum, statistics->maximum,
                           statistics->mean);
    }
    RasterReader reader(raster);
    std::vector<double> cells(static_cast<size_t>(grid.columns));
    for (int band = 0; band < raster.BandCount(); ++band) {
        size_t digest = 0;
        for (int64_t row = 0; row < grid.rows; ++row) {
            reader.Read(band, {.column = 0, .row = row, .columns = grid.columns, .rows = 1}, cells.data());
            for (size_t i = 0; i < cells.size(); ++i)
                digest = digest * 1'000'003 ^ std::hash<double>()(reader.Missing()[i] ? -1e300 : cells[i]);
        }
        text += Format("band {}: {}\n", band, digest);
    }
    // The cells of its pyramids too, so that half-built levels differ from both the old and the new.
    for (int level = 0; level < dataset.Shape().overviews; ++level) {
        std::unique_ptr<RasterStore> cells;
        try {
            cells = store->OpenOverview(level);
        } catch (const Error&) {
            continue;  // Levels that the format cannot open as rasters of their own.
        }
        const RasterGrid own = cells->Shape().grid;
        std::vector<double> line(static_cast<size_t>(own.columns));
        size_t digest = 0;
        for (int band = 0; band < raster.BandCount(); ++band) {
            for (int64_t row = 0; row < own.rows; ++row) {
                cells->Read(band, {.column = 0, .row = row, .columns = own.columns, .rows = 1}, line.data());
                for (const double cell : line)
                    digest = digest * 1'000'003 ^ std::hash<double>()(cell);
            }
        }
        text += Format("pyramid level {}: {} x {}, {}\n", level + 1, own.columns, own.rows, digest);
    }
    return text;
}

bool CanOpen(const String& path) {
    try {
        OpenWorkspace(path);
        return true;
    } catch (const Error&) {
        return false;
    }
}

bool IsPackageFile(const String& path) {
    const String extension = ToLower(fs::path(path).extension().string());
    return extension == ".tpk" || extension == ".lpk" || extension == ".mpk" || extension == ".gpk" ||
           extension == ".gcpk";
}

void AddDataset(const String& path, Snapshot& snapshot) {
    const std::optional<DataElement> element = Describe(path);
    if (element && element->Is(DatasetKind::File) && IsPackageFile(path)) {
        // A package is its entries, so that one half written (which has no directory of them yet) differs from the
        // one before; not their bytes or sizes, as the manifest and the geodatabases in it note when they were made.
        String text = "package";
        try {
            // Names that hold a GUID have a new one in each run.
            static const std::regex guid("[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}");
            const ZipReader reader(path);
            for (const ZipEntry& entry : reader.Entries())
                text += "\n" + std::regex_replace(entry.path, guid, "GUID");
        } catch (const Error& error) {
            text = Format("unreadable package: {}", Portable(error.what()));
        }
        snapshot[Portable(path)] = text;
        return;
    }
    if (!element || element->Is(DatasetKind::File))
        return;
    if (element->Is(DatasetKind::Table) || element->Is(DatasetKind::FeatureClass)) {
        snapshot[Portable(path)] = TableText(*OpenTable(path));
    } else if (element->Is(DatasetKind::RasterDataset)) {
        try {
            snapshot[Portable(path)] = RasterText(path);
        } catch (const Error& error) {
            snapshot[Portable(path)] = Format("unreadable raster: {}", Portable(error.what()));
        }
    } else if (element->format == DataFormat::Database && !CanOpen(path)) {
        // A connection file to a database that cannot be reached is what it says.
        snapshot[Portable(path)] = ReadFile(path);
    } else if (element->kind->IsComposite()) {
        // What it is made of, and what it names its tables and classes, as its workspace keeps it.
        const DatasetLocation at = Locate(path);
        auto* holder = at.workspace->Offers<CompositeDatasets>();
        const auto definition = holder ? holder->ReadComposite(at.name.substr(at.name.rfind('/') + 1)) : std::nullopt;
        snapshot[Portable(path)] = Portable(definition ? definition->Text() : String(element->kind->name));
    } else {
        snapshot[Portable(path)] = element->kind->name;
        const WorkspacePtr keptOpen = OpenWorkspace(path);
        AddChildren(path, snapshot);
    }
}

/// Reading the town would take most of a test's time, so a .gpkg is read only when its bytes are new: not one whose
/// journal is to be played back, or whose write-ahead log holds commits, which its own bytes do not show.
void AddGpkg(const String& path, Snapshot& snapshot) {
    static std::map<std::pair<String, size_t>, Snapshot> seen;
    Snapshot& content = seen[{Portable(path), std::hash<String>()(ReadFile(path))}];
    if (content.empty())
        AddDataset(path, content);
    snapshot.insert(content.begin(), content.end());
}

void AddChildren(StringView parent, Snapshot& snapshot) {
    for (const String& path : ListChildren(parent)) {
        std::error_code none;
        if (path.ends_with(".gpkg") && !fs::exists(path + "-journal") && fs::file_size(path + "-wal", none) == 0)
            AddGpkg(path, snapshot);
        else if (!IsInLogFolder(path))
            AddDataset(path, snapshot);
    }
}

String FirstDifference(StringView before, StringView after) {
    const StringArray beforeLines = Split(before, '\n'), afterLines = Split(after, '\n');
    const auto [was, is] = std::ranges::mismatch(beforeLines, afterLines);
    return Format("from \"{}\" to \"{}\"", was == beforeLines.end() ? "" : *was, is == afterLines.end() ? "" : *is);
}

}  // namespace

Snapshot SnapshotOfData() {
    Snapshot snapshot;
    AddChildren(fs::current_path().string(), snapshot);
    AddChildren("in_memory", snapshot);
    for (const LayerPtr& layer : LayerStore::Session().All())
        snapshot["layer " + layer->name] = LayerText(*layer);
    return snapshot;
}

Snapshot SnapshotOfEverything() {
    // The files come first, for reading a dataset tidies up after a killed process.
    Snapshot snapshot;
    for (const fs::path& file : fs::recursive_directory_iterator(".")) {
        if (!IsInLogFolder(file.native()))
            snapshot["file " + file.string()];
    }
    // Then the data, for reading it opens files that stay open, which the open files then count.
    snapshot.merge(SnapshotOfData());
    for (const fs::path& descriptor : fs::directory_iterator("/proc/self/fd")) {
        std::error_code closedMeanwhile;
        if (const String file = fs::read_symlink(descriptor, closedMeanwhile); Portable(file) != file)
            snapshot["open file " + Portable(file)];
    }
    return snapshot;
}

String Differences(const Snapshot& before, const Snapshot& after) {
    String differences;
    for (const auto& [name, text] : before) {
        if (!after.contains(name))
            differences += Format("{} has gone\n", name);
        else if (after.at(name) != text)
            differences += Format("{} has changed {}\n", name, FirstDifference(text, after.at(name)));
    }
    for (const auto& [name, text] : after) {
        if (!before.contains(name))
            differences += Format("{} has appeared\n", name);
    }
    return differences;
}

}  // namespace kessaline
