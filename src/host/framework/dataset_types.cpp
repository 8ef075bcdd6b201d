#include "host/framework/dataset_types.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <ranges>
#include <regex>

#include "host/data/feature_dataset.h"
#include "host/data/field_checker.h"
#include "host/data/files/file.h"
#include "host/data/layer_file.h"
#include "host/data/messages.h"
#include "host/data/raster/attribute_table.h"
#include "host/data/raster/functions/function_template.h"
#include "host/data/raster/messages.h"
#include "host/data/raster/raster_catalog.h"
#include "host/data/raster/raster_dataset.h"
#include "host/data/raster/web_raster.h"
#include "host/framework/environment.h"
#include "host/framework/messages.h"
#include "platform/directories.h"
#include "platform/error.h"

namespace kessaline {
namespace {

/// Notes why a dataset could not be opened. A lock that another holds is told as it is: the dataset is there, and
/// can be used once the lock is let go of.
void NoteFailureToOpen(DatasetValue& dataset, const Error& error) {
    const int id = error.GetMessage().id;
    const bool locked = id == msg::CannotLockSchema.id || id == msg::SchemaLocked.id;
    dataset.failureId = locked ? id : msg::CannotOpen.id;
    dataset.failure =
        locked || id == msg::CannotOpen.id ? error.what() : msg::CannotOpen(dataset.path).With(error.what()).text;
}

/// "FeatureDataset" as a sentence says it: "feature dataset".
String InWords(StringView kindName) {
    if (kindName == DatasetKind::CadDrawing.name)
        return "CAD drawing";
    String words;
    for (const char c : kindName) {
        if (std::isupper(static_cast<unsigned char>(c)) && !words.empty())
            words += ' ';
        words += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return words;
}

bool Takes(const DatasetTypeRules& rules, const DatasetKind& kind) {
    return rules.kinds.empty() || std::ranges::count(rules.kinds, &kind) > 0;
}

/// A relationship class with a table of its own (many to many, or attributed) is read as that table wherever a table
/// is taken.
bool TakesAsTable(const DatasetTypeRules& rules, const DataElement& element) {
    return element.Is(DatasetKind::RelationshipClass) && !element.schema.fields.empty() &&
           Takes(rules, DatasetKind::Table);
}

bool TakesOnlyTables(const DatasetTypeRules& rules) {
    return !Takes(rules, DatasetKind::Workspace) &&
           (Takes(rules, DatasetKind::Table) || Takes(rules, DatasetKind::FeatureClass));
}

bool TakesOnlyRasters(const DatasetTypeRules& rules) {
    return !rules.kinds.empty() && std::ranges::all_of(rules.kinds, [](const DatasetKind* kind) {
        return kind == &DatasetKind::RasterDataset || kind == &DatasetKind::MosaicDataset;
    });
}

/// Where a relative path leads when there is a current workspace.
std::optional<String> InCurrentWorkspace(StringView text, const Environment& environment) {
    const String& workspace = environment.Get(GPEnvConstants::c_workspace).Text();
    const GPCatalogPath path(text);
    if (workspace.empty() || path.Text().starts_with('/') || path.Text().starts_with("./") ||
        path.Format() == DataFormat::Memory)
        return std::nullopt;
    const DataFormat format = GPCatalogPath(workspace).Format();
    const bool isContainer = IsGeodatabase(format) || format == DataFormat::Memory;
    const bool namesFile = IsGeodatabase(path.Format()) || !path.GetExtension().empty();
    if (isContainer && namesFile && !(format == DataFormat::Database && path.Format() == DataFormat::Unknown))
        return std::nullopt;
    return Format("{}/{}", GPCatalogPath(workspace).Text(), path.Text());
}

/// A container with one table stands for that table.
void OpenOnlyTable(DatasetValue& dataset) {
    try {
        dataset.table = OpenTable(dataset.path);
        dataset.element = Describe(*dataset.table);
    } catch (const Error& error) {
        NoteFailureToOpen(dataset, error);
    }
}

/// A raster at a web address, read from the server as it is checked, which names it as given: the address is no path
/// within the current workspace.
DatasetValue ReadWebRaster(const String& text, const String& address) {
    DatasetValue dataset{.path = text};
    try {
        OpenWebRaster(address);
        dataset.element = DataElement{.path = text, .kind = &DatasetKind::RasterDataset, .format = DataFormat::Other};
        dataset.element->schema.fields = RasterAttributeTableFields();
    } catch (const Error& error) {
        if (error.IsCancellation())
            throw;
        // The account names the address already.
        dataset.failureId = msg::CannotOpen.id;
        dataset.failure = error.what();
    }
    return dataset;
}

DatasetValue ReadInput(const DatasetTypeRules& rules, const String& text, const Environment& environment) {
    // A layer file stands for its layer wherever a layer is taken, but where the file itself is.
    const bool layerFiles = rules.layers && !rules.kinds.empty() && !Takes(rules, DatasetKind::LayerFile);
    DatasetValue dataset = FindDataset(text, environment, layerFiles && !rules.anyFile);
    // A text too long to be a path, such as a template's, is no file.
    std::error_code noFile;
    if (rules.anyFile && !dataset.layer && std::filesystem::is_regular_file(dataset.path.c_str(), noFile)) {
        dataset.element = DataElement{
            .path = dataset.path, .kind = &DatasetKind::File, .format = GPCatalogPath(dataset.path).Format()};
        dataset.table = nullptr;
        dataset.failure.clear();
        return dataset;
    }
    if (Takes(rules, DatasetKind::RasterDataset) && !dataset.layer)
        if (const std::optional<String> address = WebRasterAddress(text))
            return ReadWebRaster(text, *address);
    if (dataset.element && dataset.element->Is(DatasetKind::Workspace) && TakesOnlyTables(rules))
        OpenOnlyTable(dataset);
    // Where only rasters are taken, a file that a raster format reads is a raster, whatever table its name suggests.
    const bool isRaster = dataset.element && dataset.element->Is(DatasetKind::RasterDataset);
    if (Takes(rules, DatasetKind::RasterDataset) && !Takes(rules, DatasetKind::Table) && !dataset.layer && !isRaster &&
        IsOtherRasterFile(std::filesystem::path(dataset.path.c_str()))) {
        dataset.element =
            DataElement{.path = dataset.path, .kind = &DatasetKind::RasterDataset, .format = DataFormat::Shp};
        dataset.element->schema.fields = RasterAttributeTableFields();
        dataset.table = nullptr;
        dataset.failure.clear();
        dataset.failureId = 0;
    }
    return dataset;
}

DatasetValue ReadOutput(const DatasetTypeRules& rules, const String& text, const Environment& environment) {
    if (rules.outputIsLayer)
        return {.path = text,
                .element =
                    DataElement{.path = text, .kind = rules.kinds.empty() ? &DatasetKind::Table : rules.kinds.front()},
                .isLayerName = true};

    const DatasetKind* kind = rules.kinds.empty() ? &DatasetKind::File : rules.kinds.front();
    const bool isFile = (kind == &DatasetKind::File || kind == &DatasetKind::LayerFile) && !rules.kinds.empty();
    const std::optional<String> inWorkspace = isFile ? std::nullopt : InCurrentWorkspace(text, environment);
    const GPCatalogPath path(inWorkspace.value_or(text));
    const String qualified =
        TakesOnlyTables(rules) ? QualifyOutputPath(path.Text(), kind == &DatasetKind::FeatureClass) : path.Text();
    DatasetValue output{
        .path = qualified,
        .element = DataElement{.path = qualified, .kind = kind, .format = GPCatalogPath(qualified).Format()},
        .requestedPath = path.Text(),
        .requestedText = inWorkspace ? GPCatalogPath(text).Text() : String()};
    // What checking it says names it as the user did.
    PathsAsGiven::Add(output.path, output.AsGiven(output.path));
    return output;
}

/// How to make a missing folder or geodatabase that a parameter wants to exist.
StringView HowToMake(const GPCatalogPath& missing, const DatasetTypeRules& rules) {
    if (rules.kinds.size() == 1 && rules.kinds.front() == &DatasetKind::Folder)
        return "Make it first with CreateFolder.";
    if (std::ranges::find(rules.kinds, &DatasetKind::Workspace) == rules.kinds.end())
        return "";
    if (EndsWithNoCase(missing.Text(), ".gdb"))
        return "Make it first with CreateFileGDB.";
    if (EndsWithNoCase(missing.Text(), ".gpkg"))
        return "A .gpkg is made by the first dataset that a tool writes into it, with CreateTable for instance.";
    return "";
}

/// Of a path within a workspace that is not there, as a .gpkg or a .gdb, or within folders that are not: the paths
/// that the parts of its workspace name by case alone otherwise, as another program's files may be named.
StringArray InWorkspacesByCase(const String& path, const String& workspace) {
    namespace fs = std::filesystem;
    std::error_code unknown;
    if (workspace.empty() || !path.starts_with(workspace) || fs::exists(workspace.c_str(), unknown))
        return {};
    // Down from the last part of the workspace's path that is there, each part by case.
    fs::path there(workspace.c_str());
    std::vector<fs::path> parts;
    while (there.has_parent_path() && !fs::exists(there.parent_path(), unknown)) {
        parts.push_back(there.filename());
        there = there.parent_path();
    }
    parts.push_back(there.filename());
    there = there.parent_path();
    std::vector<fs::path> found{there};
    for (const fs::path& part : parts | std::views::reverse) {
        std::vector<fs::path> deeper;
        for (const fs::path& folder : found) {
            if (!fs::is_directory(folder.empty() ? fs::path(".") : folder, unknown))
                continue;
            for (const String& name : NamesInFolder(folder.empty() ? fs::path(".") : folder)) {
                if (EqualsNoCase(name, part.string()))
                    deeper.push_back(folder / name.c_str());
            }
        }
        found = std::move(deeper);
    }
    StringArray paths;
    for (const fs::path& match : found)
        paths.push_back(match.string() + path.substr(workspace.size()));
    std::ranges::sort(paths);
    return paths;
}

/// The classes that a file's layer of mixed shapes is read as, named after it and their kind of shape.
StringArray ClassesOfMixedLayer(StringView layer, const StringArray& children) {
    StringArray classes;
    for (const String& child : children) {
        // Named for no kind: most children of a large folder.
        if (child.find('_') == String::npos)
            continue;
        for (const StringView kind : {"Point", "Multipoint", "Polyline", "Polygon", "Multipatch"}) {
            if (EqualsNoCase(child, Format("{}_{}", layer, kind)))
                classes.push_back(child);
        }
    }
    return classes;
}

Message NotFound(const String& path, const DatasetTypeRules& rules) {
    // Paths of GDAL's virtual file systems name no file of the user's; a zipped dataset is read by its own name.
    if (path.starts_with("/vsizip/") || path.starts_with("/vsigzip/") || path.starts_with("/vsitar/"))
        return msg::DatasetNotFound(path).With(
            "Paths into archives are not read as /vsizip/ paths: give the archive itself, as roads.shp.zip for a "
            "zipped shapefile, or unpack it.");
    if (Takes(rules, DatasetKind::RasterDataset) && IsFunctionText(path))
        return msg::DatasetNotFound(path).With(
            "A raster is given by its path, not by the text of a raster function template: save the template as an "
            ".afr with Generate Raster and give that file.");
    const GPCatalogPath missing(path);
    StringArray children;
    try {
        for (const String& child : ListChildren(missing.GetPath()))
            children.push_back(GPCatalogPath(child).GetFile());
    } catch (const Error&) {
        // Without a readable parent there is nothing to suggest.
    }
    StringArray neighbours = children;
    // A database's tables are listed with their schemas, and named without one where the user's schema holds them; a
    // name that is the one given but for its schema is suggested with it, since the name alone was not found.
    std::multimap<String, String> withSchema;
    if (GPCatalogPath(missing.GetPath()).Format() == DataFormat::Database &&
        missing.GetFile().find('.') == String::npos) {
        for (const String& child : children) {
            if (const size_t dot = child.rfind('.'); dot != String::npos) {
                neighbours.push_back(child.substr(dot + 1));
                withSchema.emplace(child.substr(dot + 1), child);
            }
        }
    }
    // A name given without its extension, in a folder, is near the files named for it: each is said whole.
    std::multimap<String, String> withExtension;
    if (missing.GetFile().find('.') == String::npos && GPCatalogPath(missing.GetPath()).Format() == DataFormat::Shp) {
        for (const String& child : children) {
            if (const size_t dot = child.rfind('.'); dot != String::npos && dot > 0) {
                neighbours.push_back(child.substr(0, dot));
                withExtension.emplace(child.substr(0, dot), child);
            }
        }
    }
    const auto suggested = [&](const String& match) {
        if (withExtension.contains(match) && !std::ranges::count(children, match)) {
            StringArray full;
            for (auto [at, end] = withExtension.equal_range(match); at != end; ++at)
                full.push_back(at->second);
            return Join(full, " or ");
        }
        if (!EqualsNoCase(match, missing.GetFile()) || !withSchema.contains(match))
            return match;
        StringArray full;
        for (auto [at, end] = withSchema.equal_range(match); at != end; ++at)
            full.push_back(at->second);
        return Join(full, " or ");
    };
    for (const LayerPtr& layer : LayerStore::Session().All())
        neighbours.push_back(layer->name);
    // A near name may be a slip, or a geodatabase that is yet to be made: both are said.
    Message message = msg::DatasetNotFound(path);
    if (const StringArray byCase = InWorkspacesByCase(path, missing.GetPath()); !byCase.empty())
        message = message.With(Format("Did you mean {}? {} by case alone.", Join(byCase, " or "),
                                      byCase.size() == 1 ? "Its name differs" : "Their names differ"));
    else if (const StringArray classes = ClassesOfMixedLayer(missing.GetFile(), children); !classes.empty())
        message = message.With(
            Format("Its shapes are of several kinds, and it is read as a class of each: {}.", Join(classes, ", ")));
    else if (const auto match = ClosestMatch(missing.GetFile(), neighbours))
        message = message.With(Format("Did you mean {}?", suggested(*match)));
    else if (const auto parent = Describe(missing.GetPath()); parent && parent->Is(DatasetKind::CadDrawing))
        // Other programs name a drawing's layers otherwise; its classes here are few and fixed.
        message = message.With(Format("A drawing holds the feature classes {}.", Join(children, ", ")));
    return message.With(HowToMake(missing, rules));
}

/// Of a table of text whose field of a name that other programs give shapes holds them as well-known text, as GDAL's
/// writing of a .csv leaves them: how to read them as features.
String HowToReadShapesOfText(const DataElement& element) {
    static constexpr StringView c_shapeNames[] = {"WKT", "wkt_geom", "geometry", "the_geom", "geom"};
    if (element.format != DataFormat::Text)
        return {};
    const auto field = std::ranges::find_if(element.schema.fields, [](const Field& field) {
        return field.type == FieldType::Text &&
               std::ranges::any_of(c_shapeNames, [&](StringView name) { return EqualsNoCase(field.name, name); });
    });
    if (field == element.schema.fields.end())
        return {};
    const std::filesystem::path file(element.path);
    return Format("If its field {} holds shapes as well-known text, a .vrt beside it reads them as features: "
                  "<OGRVRTDataSource><OGRVRTLayer name=\"{}\"><SrcDataSource relativeToVRT=\"1\">{}</SrcDataSource>"
                  "<GeometryField encoding=\"WKT\" field=\"{}\"/></OGRVRTLayer></OGRVRTDataSource>.",
                  field->name, file.stem().string(), file.filename().string(), field->name);
}

/// Of a folder that is a GRASS location or one of its mapsets, which no format here reads: what to do instead.
std::optional<String> GrassFolderAccount(const String& path) {
    const std::filesystem::path folder(path);
    std::error_code unknown;
    const auto has = [&](const std::filesystem::path& file) { return std::filesystem::exists(file, unknown); };
    const bool location = has(folder / "PERMANENT" / "DEFAULT_WIND");
    const bool mapset = !location && has(folder / "WIND") && has(folder.parent_path() / "PERMANENT" / "DEFAULT_WIND");
    if (!location && !mapset)
        return std::nullopt;
    return Format("It is {}, whose rasters and vector maps are read here only once GRASS has exported them: export "
                  "them with r.out.gdal and v.out.ogr, into a .tif and a .gpkg for instance, and give those.",
                  location ? "a GRASS location" : "a mapset of a GRASS location");
}

/// Of a folder that is a Zarr store, whose arrays are read each by the name that the format library gives it: which.
std::optional<String> ZarrFolderAccount(const String& path) {
    const std::filesystem::path folder(path);
    std::error_code unknown;
    const auto has = [&](const std::filesystem::path& file) { return std::filesystem::exists(file, unknown); };
    if (!has(folder / ".zgroup") && !has(folder / ".zarray") && !has(folder / "zarr.json"))
        return std::nullopt;
    // A store that is one array itself is named after its folder's stem.
    StringArray arrays;
    if (has(folder / ".zarray"))
        arrays.push_back(Format("ZARR:\"{}\":/{}", path, folder.stem().string()));
    for (const auto& entry : std::filesystem::directory_iterator(folder, unknown))
        if (entry.is_directory(unknown) && (has(entry.path() / ".zarray") || has(entry.path() / "zarr.json")))
            arrays.push_back(Format("ZARR:\"{}\":/{}", path, entry.path().filename().string()));
    std::ranges::sort(arrays);
    return Format(
        "It is a Zarr store, whose arrays are read each on its own, by the name that the format library "
        "gives it{}. Give one of them.",
        arrays.empty() ? Format(", ZARR:\"{}\":/ and the array's name", path) : Format(": {}", Join(arrays, ", ")));
}

std::optional<Message> CheckInput(const DatasetTypeRules& rules, const String& typeName, const DatasetValue& dataset) {
    if (!dataset.failure.empty())
        return Message{dataset.failureId ? dataset.failureId : msg::CannotOpen.id, dataset.failure};
    if (!dataset.element)
        return NotFound(dataset.path, rules);
    const Message wrongType = msg::WrongValueType(dataset.path, typeName);
    if (dataset.layer ? !rules.layers : rules.onlyLayers)
        return wrongType.With(dataset.layer ? "It is a layer."
                                            : "Make one first, with MakeFeatureLayer or MakeTableView.");
    if (!Takes(rules, *dataset.element->kind) && !TakesAsTable(rules, *dataset.element)) {
        // A file that is taken for a raster by its name alone is one only where a raster format reads it: else the
        // account is the one that the raster tools give.
        if (dataset.element->Is(DatasetKind::RasterDataset))
            try {
                RasterDataset::Open(dataset.path);
            } catch (const Error& error) {
                if (error.IsCancellation())
                    throw;
                return wrongType.With(error.GetMessage().text);
            }
        if (dataset.element->Is(DatasetKind::Folder)) {
            if (const std::optional<String> grass = GrassFolderAccount(dataset.path))
                return wrongType.With(*grass);
            if (const std::optional<String> zarr = ZarrFolderAccount(dataset.path))
                return wrongType.With(*zarr);
        }
        // A file of features none of which has a shape, as GeoJSON of null geometries, is read as a table.
        const bool shapeless = dataset.element->Is(DatasetKind::Table) && dataset.element->format == DataFormat::Other;
        return wrongType.With(Format("It is a {}.", InWords(dataset.element->kind->name)))
            .With(shapeless ? String("None of its features has a shape: Copy Rows or Table To Table copies it.")
                            : HowToReadShapesOfText(*dataset.element));
    }
    if (rules.rasterCatalogs && !IsRasterCatalog(dataset.element->schema))
        return msg::NotARasterCatalogAt(dataset.path);
    return std::nullopt;
}

std::optional<Message> CheckOutput(const DatasetTypeRules& rules, const DatasetValue& output,
                                   const Environment& environment) {
    if (rules.intoRasterCatalogs && NamesRasterCatalogOrItem(output.path))
        return std::nullopt;
    if (rules.intoExisting && DatasetExists(output.path))
        return std::nullopt;
    const bool exists = rules.outputIsLayer ? LayerStore::Session().Find(output.path) != nullptr ||
                                                  LayerStore::Session().Group(output.path).has_value()
                                            : DatasetExists(output.path);
    if (exists && !environment.overwriteOutputs)
        return msg::OutputExists(output.path);
    if (rules.outputIsLayer)
        return std::nullopt;
    if (TakesOnlyTables(rules)) {
        if (auto refusal = CheckOutputFormat(output.path, output.element->Is(DatasetKind::FeatureClass)))
            return refusal;
    }
    if (auto refusal = CheckOutputLocation(output.path))
        return refusal;
    // A table's name that its geodatabase does not take is refused here, as a usage, naming the parameter.
    if (const GPCatalogPath path(output.path);
        !TakesOnlyRasters(rules) && (path.Format() == DataFormat::Gpkg || path.Format() == DataFormat::Gdb) &&
        path.WorkspacePath() != output.path) {
        const String name = path.GetBaseName();
        if (const String valid = FieldChecker(path.Format()).ValidTableName(name); !name.empty() && valid != name)
            return msg::CannotCreateOutput(output.path)
                .With(Format("The name \"{}\" is not valid here. Use one such as \"{}\".", name, valid));
    }
    // A raster is refused where it cannot be written, as in a format that is only read, before any work is done.
    if (TakesOnlyRasters(rules)) {
        std::error_code unknown;
        if (std::filesystem::is_directory(std::filesystem::path(output.path.c_str()), unknown) &&
            !RasterExists(output.path))
            return msg::CannotCreateOutput(output.path)
                .With("It is a folder that holds no raster, which a new one would not replace. Give the output "
                      "another name.");
        try {
            LocateRaster(output.path);
        } catch (const Error& error) {
            return error.GetMessage();
        }
    }
    return std::nullopt;
}

}  // namespace

DataType MakeDatasetType(String name, DatasetTypeRules rules) {
    const auto read = [rules](const String& text, const ValueContext& context) {
        // A NUL would end the path where the system reads it, so that it named another place than it shows.
        if (HoldsControlCharacter(text))
            throw Error(msg::ControlCharacterInName(text), E_INVALIDARG);
        if (context.direction == Direction::Input)
            return Value(text, ReadInput(rules, text, context.environment));
        DatasetValue output = ReadOutput(rules, text, context.environment);
        return Value(output.path, output);
    };
    const auto check = [rules, name](const Value& value, const ValueContext& context) {
        const DatasetValue& dataset = *value.As<DatasetValue>();
        return context.direction == Direction::Input ? CheckInput(rules, name, dataset)
                                                     : CheckOutput(rules, dataset, context.environment);
    };
    return DataType(name, read, check);
}

bool NamesRasterCatalogOrItem(StringView path) {
    const auto isCatalog = [](StringView at) {
        try {
            const std::optional<DataElement> element = Describe(at);
            return element && element->Is(DatasetKind::FeatureClass) && IsRasterCatalog(element->schema);
        } catch (const Error&) {
            return false;
        }
    };
    return isCatalog(path) || isCatalog(GPCatalogPath(path).GetPath());
}

DataElement DescribeLayer(const Layer& layer) {
    // A layer without a table shows the dataset that it stands on.
    if (!layer.table) {
        const String& source = layer.raster ? layer.raster->dataset : layer.lasDataset;
        std::optional<DataElement> shown;
        try {
            // The text that stands for a coverage of a service is no path.
            if (!source.starts_with('<'))
                shown = Describe(source);
        } catch (const Error&) {
            // An address, such as a coverage's, is described as the raster that it serves.
        }
        if (shown)
            return *shown;
        return DataElement{.path = source, .kind = layer.raster ? &DatasetKind::RasterDataset : &DatasetKind::File};
    }
    DataElement element = Describe(*layer.table);
    Fields shown;
    for (Field field : element.schema.fields) {
        const FieldInfo::Entry entry = layer.fieldInfo.Of(field.name);
        field.name = entry.newName;
        if (entry.visible || field.type == FieldType::Oid || field.type == FieldType::Geometry)
            shown.push_back(std::move(field));
    }
    element.schema.fields = std::move(shown);
    return element;
}

DatasetValue FindDataset(StringView text, const Environment& environment, bool readLayerFiles) {
    DatasetValue dataset{.path = String(text), .layer = LayerStore::Session().Find(text)};
    try {
        if (!dataset.layer && readLayerFiles)
            dataset.layer = FindLayer(text);
        if (dataset.layer) {
            dataset.table = dataset.layer->table;
            dataset.element = DescribeLayer(*dataset.layer);
            return dataset;
        }
        if (const auto path = InCurrentWorkspace(text, environment);
            path && (DatasetExists(*path) || !DatasetExists(text)))
            dataset.path = *path;
        // What reading it says names it as the user did.
        PathsAsGiven::Add(dataset.path, text);
        if (const std::optional<CatalogItemName> item = CatalogItemOfPath(dataset.path)) {
            // An item of a raster catalog, by its name, is read as the raster it holds. Whether the catalog has an
            // item of that name is found when the raster is opened, since a derived output is read here too.
            if (NamesRasterCatalogOrItem(item->catalog))
                dataset.element = DataElement{.path = dataset.path,
                                              .kind = &DatasetKind::RasterDataset,
                                              .format = GPCatalogPath(dataset.path).Format()};
        } else {
            std::tie(dataset.element, dataset.table) = DescribeWithRows(dataset.path);
        }
        // Its store may know it by another path, such as a table of a database by its schema.
        if (dataset.element)
            PathsAsGiven::Add(dataset.element->path, text);
        // A raster's rows are those of its attribute table, which is opened when a tool reads them.
        if (dataset.element && dataset.element->Is(DatasetKind::RasterDataset))
            dataset.element->schema.fields = RasterAttributeTableFields();
    } catch (const Error& error) {
        NoteFailureToOpen(dataset, error);
    }
    return dataset;
}

std::optional<Message> CheckOutputLocation(StringView text) {
    // The format library takes paths under /vsimem/, /vsistdout/, /vsizip/ and the like for files of its own, in
    // memory, in transit or in archives, whatever the disk holds under those names: an output is none of them.
    static const std::regex c_virtual("^/vsi[A-Za-z0-9_]*(?=/|\\?|$)", std::regex::icase);
    std::match_results<StringView::const_iterator> virtualRoot;
    if (std::regex_search(text.begin(), text.end(), virtualRoot, c_virtual))
        return msg::CannotCreateOutput(text).With(Format("{} names the format library's own files, in memory, in "
                                                         "transit or in archives, not a folder; give the output a "
                                                         "path in a folder.",
                                                         virtualRoot[0].str()));
    // A link to nothing would have the output written where the link points, or be taken for one that another run
    // made meanwhile.
    std::error_code unknown;
    const std::filesystem::path given{String(text)};
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(given, unknown)) &&
        !std::filesystem::exists(given, unknown))
        return msg::CannotCreateOutput(text).With(
            Format("It is a link to {}, which is not there. Remove the link, or give the output another name.",
                   std::filesystem::read_symlink(given, unknown).string()));
    const GPCatalogPath path(text);
    String parent = path.GetPath();
    const bool containerIsMadeOnDemand = path.Format() == DataFormat::Gpkg || path.Format() == DataFormat::Gdb;
    if (containerIsMadeOnDemand && parent == path.WorkspacePath())
        parent = GPCatalogPath(parent).GetPath();
    // A file that holds no datasets, where the output's folder is named, is no place for it.
    const DataFormat holder = GPCatalogPath(parent).Format();
    if (IsRegularFile(parent) &&
        (holder == DataFormat::Shp || holder == DataFormat::Text || holder == DataFormat::Unknown))
        return msg::CannotCreateOutput(text).With(
            Format("{} is a file, not a folder; give the output a path in a folder.", parent));
    if (DatasetExists(parent))
        return std::nullopt;
    return msg::CannotCreateOutput(text).With(Format("{} does not exist; create it first.", parent));
}

std::optional<Message> CheckOutputFormat(StringView path, bool withShapes) {
    const DataFormat format = GPCatalogPath(path).Format();
    if (const std::optional<String> why = WhyFormatIsNotWritten(path))
        return msg::CannotCreateOutput(path).With(*why);
    if (withShapes && format == DataFormat::Text)
        return msg::CannotCreateOutput(path).With("A text table cannot hold shapes. Write to .gpkg, .gdb or .shp.");
    return std::nullopt;
}

std::optional<int> FindField(const Fields& fields, StringView name) {
    if (const auto position = fields.Find(name))
        return position;
    const std::vector<int> qualified = fields.Qualified(name);
    return qualified.size() == 1 ? std::optional(qualified[0]) : std::nullopt;
}

Message MissingField(StringView name, const Fields& fields, StringView dataset) {
    constexpr size_t longestList = 16;
    const StringArray names = fields.Names();
    const Message message = msg::FieldNotFound(name, ShownPath(dataset));
    if (const String choice = QualifiedChoice(fields, name); !choice.empty())
        return message.With(Format("Several of the joined tables have one; write {}.", choice));
    if (const auto match = ClosestMatch(name, names))
        return message.With(Format("Did you mean {}?", *match));
    return message.With(names.size() <= longestList ? Format("Its fields are {}.", Join(names, ", ")) : "");
}

const DataType DataType::FeatureLayer =
    MakeDatasetType("feature layer", {.kinds = {&DatasetKind::FeatureClass}, .outputIsLayer = true});
const DataType DataType::TableView =
    MakeDatasetType("table view", {.kinds = {&DatasetKind::Table, &DatasetKind::FeatureClass}, .outputIsLayer = true});
const DataType DataType::Layer = MakeDatasetType(
    "layer", {.kinds = {&DatasetKind::Table, &DatasetKind::FeatureClass}, .onlyLayers = true, .outputIsLayer = true});
const DataType DataType::FeatureClass = MakeDatasetType("feature class", {.kinds = {&DatasetKind::FeatureClass}});
const DataType DataType::Table = MakeDatasetType("table", {.kinds = {&DatasetKind::Table, &DatasetKind::FeatureClass}});
const DataType DataType::FeatureDataset = MakeDatasetType("feature dataset", {.kinds = {&DatasetKind::FeatureDataset}});
const DataType DataType::Workspace =
    MakeDatasetType("workspace", {.kinds = {&DatasetKind::Workspace, &DatasetKind::Folder}});
const DataType DataType::Folder = MakeDatasetType("folder", {.kinds = {&DatasetKind::Folder}});
const DataType DataType::File = MakeDatasetType("file", {.kinds = {&DatasetKind::File}, .anyFile = true});
const DataType DataType::NewOrExistingFile =
    MakeDatasetType("file", {.kinds = {&DatasetKind::File}, .intoExisting = true, .anyFile = true});
const DataType DataType::LayerFile = MakeDatasetType("layer file", {.kinds = {&DatasetKind::LayerFile}});
// A mosaic dataset is read as the raster that its items make.
const DataType DataType::RasterDataset =
    MakeDatasetType("raster dataset", {.kinds = {&DatasetKind::RasterDataset, &DatasetKind::MosaicDataset}});
const DataType DataType::RasterDatasetOrCatalog = MakeDatasetType(
    "raster dataset or raster catalog", {.kinds = {&DatasetKind::RasterDataset}, .intoRasterCatalogs = true});
const DataType DataType::RasterLayer = MakeDatasetType(
    "raster layer", {.kinds = {&DatasetKind::RasterDataset, &DatasetKind::MosaicDataset}, .outputIsLayer = true});
namespace {

/// `CellSize`, and with `pair` `CellSizes`. A text that is neither numbers nor a raster is refused, saying how a number
/// is written.
DataType CellSizeType(bool pair) {
    const StringView example = pair ? "Give one number, or a width and a height as two." : "Give one number.";
    const auto read = [=](const String& text, const ValueContext& context) {
        StringArray words = Split(Trim(text), ' ');
        std::erase(words, String());
        const bool allNumbers =
            std::ranges::all_of(words, [](const String& word) { return ParseDouble(word).has_value(); });
        if (allNumbers && !words.empty() && words.size() <= (pair ? 2u : 1u))
            return Value(String(Trim(text)));
        try {
            Value raster = DataType::RasterLayer.Read(text, context);
            if (!DataType::RasterLayer.Check(raster, context))
                return raster;
        } catch (const Error& error) {
            if (error.IsCancellation())
                throw;
        }
        throw Error(msg::CellSizeRasterUnreadable(text).With(allNumbers ? example : msg::c_numberForm), E_INVALIDARG);
    };
    return DataType("cell size", read);
}

}  // namespace

const DataType DataType::CellSize = CellSizeType(false);
const DataType DataType::CellSizes = CellSizeType(true);
const DataType DataType::MosaicDataset = MakeDatasetType("mosaic dataset", {.kinds = {&DatasetKind::MosaicDataset}});
const DataType DataType::MosaicLayer =
    MakeDatasetType("mosaic layer", {.kinds = {&DatasetKind::MosaicDataset}, .outputIsLayer = true});
const DataType DataType::Dataset = MakeDatasetType("dataset", {});
const DataType DataType::Topology = MakeDatasetType("topology", {.kinds = {&DatasetKind::Topology}});
const DataType DataType::RelationshipClass =
    MakeDatasetType("relationship class", {.kinds = {&DatasetKind::RelationshipClass}});
const DataType DataType::GeometricNetwork =
    MakeDatasetType("geometric network", {.kinds = {&DatasetKind::GeometricNetwork}});
const DataType DataType::RasterCatalog =
    MakeDatasetType("raster catalog", {.kinds = {&DatasetKind::FeatureClass}, .rasterCatalogs = true});
const DataType DataType::RasterCatalogLayer = MakeDatasetType(
    "raster catalog layer", {.kinds = {&DatasetKind::FeatureClass}, .outputIsLayer = true, .rasterCatalogs = true});
const DataType DataType::GroupLayer =
    MakeDatasetType("group layer", {.kinds = {&DatasetKind::FeatureClass}, .onlyLayers = true, .outputIsLayer = true});

}  // namespace kessaline
