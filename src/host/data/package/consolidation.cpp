#include "host/data/package/consolidation.h"

#include "host/data/catalog.h"
#include "host/data/dataset_location.h"
#include "host/data/field_checker.h"
#include "host/data/messages.h"
#include "host/data/raster/raster_dataset.h"
#include "host/data/raster/web_raster.h"
#include "host/data/read_ahead_cursor.h"
#include "host/data/rules/attribute_domain.h"
#include "host/data/table.h"
#include "host/data/table_writer.h"
#include "host/data/workspace.h"
#include "host/geometry/projection.h"
#include "platform/error.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

constexpr StringView c_commonData = "commondata";

/// The last step of a name, which must be a plain file name.
String PlainName(const String& name, const String& source) {
    const size_t slash = name.find_last_of("/\\");
    String leaf = slash == String::npos ? name : name.substr(slash + 1);
    if (leaf.empty() || leaf == "." || leaf == "..")
        throw Error(Format("The dataset {} has a name, {}, that cannot be a file name.", source, name), E_INVALIDARG);
    return leaf;
}

/// Where the datasets of each source workspace go, under names that no two share.
class Targets {
public:
    /// The folder-relative path of the target workspace for the source workspace, made once for each.
    const String& For(const String& workspace, StringView extension) {
        if (const auto found = m_targets.find(workspace); found != m_targets.end())
            return found->second;
        const String stem = fs::path(workspace.c_str()).stem().string();
        String name = Format("{}{}", stem, extension);
        for (int n = 1; m_taken.contains(name); ++n)
            name = Format("{}_{}{}", stem, n, extension);
        m_taken.insert(name);
        return m_targets[workspace] = Format("{}/{}", c_commonData, name);
    }

    /// A name for a dataset in the target workspace that no other dataset there has: tables of two owners, or a
    /// shapefile and a table of one stem, would otherwise come to one name.
    String DatasetName(const String& target, const String& name) {
        std::set<String, LessNoCase>& taken = m_datasets[target];
        String free = name;
        for (int n = 1; taken.contains(free); ++n)
            free = Format("{}_{}", name, n);
        taken.insert(free);
        return free;
    }

private:
    std::map<String, String> m_targets;
    std::set<String, LessNoCase> m_taken;
    std::map<String, std::set<String, LessNoCase>> m_datasets;
};

}  // namespace

void CopyTableRows(const String& from, const String& to, const ConsolidationOptions& options, bool limited,
                   const Poll& poll) {
    const TablePtr table = OpenTable(from);
    TableSchema schema = table->Schema();
    schema.configKeyword = options.configKeyword;
    TableWriter writer(to, schema);
    writer.TakeDomainsFrom(*table->GetWorkspace());
    if (!options.schemaOnly) {
        QueryFilter filter;
        // An empty extent, that of inputs that do not meet, is met by no row.
        if (limited && options.extent && schema.HasShapes())
            filter.extent =
                options.extent->IsEmpty()
                    ? *options.extent
                    : Projector(options.extentReference, schema.geometry.spatialReference).Project(*options.extent);
        // The rows are read and decoded on a thread of their own while this one hands them on.
        const CursorPtr cursor = std::make_unique<ReadAheadCursor>(table->Search(filter));
        Row row;
        for (int64_t count = 0; cursor->Next(row); ++count) {
            Row copy = writer.NewRow();
            for (int field = 0; field < schema.fields.Count(); ++field) {
                const FieldType type = schema.fields[field].type;
                if (type == FieldType::Oid || type == FieldType::Geometry)
                    continue;
                if (const std::optional<int> place = writer.PositionOf(field))
                    copy[*place] = std::move(row[field]);
            }
            copy.shape = std::move(row.shape);
            writer.Insert(std::move(copy));
            if (count % 4096 == 0)
                poll();
        }
    }
    writer.Commit();
}

std::vector<ConsolidatedSource> ConsolidateSources(const std::vector<String>& sources, const fs::path& folder,
                                                   const ConsolidationOptions& options, const Poll& poll) {
    std::vector<ConsolidatedSource> placed;
    Targets targets;
    std::map<String, String, LessNoCase> copied;
    for (const String& source : sources) {
        poll();
        // The data of a service stays on it.
        if (options.referenceAll || IsWebAddress(source)) {
            placed.push_back({source, source, true});
            continue;
        }
        if (const auto done = copied.find(source); done != copied.end()) {
            placed.push_back({source, done->second, false});
            continue;
        }
        const String target = OnFailureLedBy(Format("The data of {} cannot be consolidated.", source), [&] {
            const DatasetLocation location = Locate(source);
            if (!location.kind)
                throw Error(Format("There is no dataset {}.", source), E_INVALIDARG);
            const DataFormat format = location.workspace ? location.workspace->Format() : DataFormat::Unknown;
            const bool database = format == DataFormat::Database;
            if (IsRasterFile(fs::path(source.c_str()))) {
                const String name = PlainName(fs::path(source.c_str()).filename().string(), source);
                const String relative = Format("{}/{}", targets.For(location.workspacePath, ""), name);
                fs::create_directories(folder / targets.For(location.workspacePath, "").c_str());
                CopyDataset(source, (folder / relative.c_str()).string(), poll);
                return relative;
            }
            if (database && !options.copyDatabases) {
                // Referenced: the package carries the connection, not the data.
                const String& workspace = targets.For(location.workspacePath, ".brv");
                fs::create_directories(folder / c_commonData.data());
                fs::copy_file(location.workspacePath.c_str(), folder / workspace.c_str(),
                              fs::copy_options::overwrite_existing);
                return Format("{}/{}", workspace, location.name);
            }
            const bool limited = options.extent && (!options.extentOnDatabasesOnly || database);
            if (format == DataFormat::Cad && !options.convert && !options.schemaOnly && !limited) {
                // A drawing is kept whole, as the file that holds its classes.
                const String& drawing =
                    targets.For(location.workspacePath, fs::path(location.workspacePath.c_str()).extension().string());
                fs::create_directories(folder / c_commonData.data());
                if (!fs::exists(folder / drawing.c_str()))
                    fs::copy_file(location.workspacePath.c_str(), folder / drawing.c_str());
                return Format("{}/{}", drawing, location.name);
            }
            String name = PlainName(location.name, source);
            const bool keepSqlite = options.preserveSqlite && format == DataFormat::Gpkg;
            const bool toGdb = (options.convert && !keepSqlite) || database || format == DataFormat::Memory ||
                               format == DataFormat::Gdb || format == DataFormat::Other || format == DataFormat::Cad;
            const String extension = toGdb ? ".gdb" : format == DataFormat::Gpkg ? ".gpkg" : "";
            // A file of a folder becomes a table of its own name in a geodatabase, and so does a table of a database,
            // whose name there holds its owner's.
            if (toGdb && (format == DataFormat::Shp || format == DataFormat::Text))
                name = fs::path(name.c_str()).stem().string();
            if (toGdb && database)
                name = name.substr(name.rfind('.') + 1);
            const String& workspace = targets.For(location.workspacePath, extension);
            if (!extension.empty()) {
                const String valid = FieldChecker(toGdb ? DataFormat::Gdb : DataFormat::Gpkg).ValidTableName(name);
                if (valid != name && options.warn)
                    options.warn(msg::NameTakenAs(name, Format("a {}", extension), valid));
                name = valid;
            }
            name = targets.DatasetName(workspace, name);
            const fs::path container = folder / workspace.c_str();
            fs::create_directories(extension.empty() ? container : container.parent_path());
            if (!extension.empty() && !fs::exists(container))
                CreateWorkspace(container.string());
            const String relative = Format("{}/{}", workspace, name);
            // A whole copy into a workspace of the source's own format keeps all that the dataset has: its indexes,
            // relationship classes and attachments.
            const bool sameFormat = toGdb ? format == DataFormat::Gdb : true;
            if (!limited && !options.schemaOnly && sameFormat)
                CopyDataset(source, (folder / relative.c_str()).string(), poll);
            else
                CopyTableRows(source, (folder / relative.c_str()).string(), options, limited, poll);
            return relative;
        });
        copied[source] = target;
        placed.push_back({source, target, false});
    }
    return placed;
}

std::vector<ConsolidatedSource> ConsolidateMapDocument(const MapDocument& document, StringView name,
                                                       const fs::path& folder, const StringArray& documentFolders,
                                                       const ConsolidationOptions& options, const Poll& poll) {
    std::vector<String> sources;
    for (const Map& map : document.maps) {
        for (const MapLayer* layer : MapDocument::SourceLayers(map))
            sources.push_back(document.SourcePath(*layer));
    }
    const std::vector<ConsolidatedSource> placed = ConsolidateSources(sources, folder, options, poll);
    for (const String& each : documentFolders) {
        const fs::path place = each.empty() ? folder : folder / each.c_str();
        fs::create_directories(place);
        MapDocument copy = document;
        copy.folder = place;
        // In the order of `SourceLayers`: a layer, then the layers of its group.
        size_t at = 0;
        const std::function<void(std::vector<MapLayer>&)> lead = [&](std::vector<MapLayer>& layers) {
            for (MapLayer& layer : layers) {
                if (!layer.source.empty()) {
                    const ConsolidatedSource& source = placed[at++];
                    layer.source = source.referenced
                                       ? source.target
                                       : (folder / source.target.c_str()).lexically_relative(place).generic_string();
                }
                lead(layer.layers);
            }
        };
        for (Map& map : copy.maps)
            lead(map.layers);
        copy.Write(place / name.data());
    }
    return placed;
}

}  // namespace kessaline
