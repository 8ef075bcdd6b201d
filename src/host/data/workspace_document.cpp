#include "host/data/workspace_document.h"

#include <charconv>
#include <map>

#include <pugixml.hpp>

#include "host/data/annotation/annotation_class.h"
#include "host/data/catalog.h"
#include "host/data/database.h"
#include "host/data/dataset_kinds.h"
#include "host/data/dataset_location.h"
#include "host/data/feature_dataset.h"
#include "host/data/field_checker.h"
#include "host/data/files/file.h"
#include "host/data/files/file_stage.h"
#include "host/data/files/xml_decoding.h"
#include "host/data/files/zip_archive.h"
#include "host/data/joined_commits.h"
#include "host/data/messages.h"
#include "host/data/raster/raster_catalog.h"
#include "host/data/run_outputs.h"
#include "host/data/table_writer.h"
#include "host/data/versioning/versions.h"
#include "host/geometry/wkb.h"
#include "host/geometry/wkt.h"
#include "platform/base64.h"
#include "platform/directories.h"

namespace kessaline {

namespace {

bool IsZipPath(const std::filesystem::path& path) {
    const String extension = ToLower(path.extension().string());
    return extension == ".zip" || extension == ".z";
}

String ValueText(const Variant& value) {
    switch (value.GetKind()) {
        case Variant::Kind::Real: return NumberText(value.Real());
        case Variant::Kind::Date: return value.Date().Text();
        case Variant::Kind::Bytes: return Base64(value.Bytes());
        default: return value.ToText();
    }
}

Variant ValueOf(StringView text, FieldType type) {
    switch (type) {
        case FieldType::SmallInteger:
        case FieldType::Integer:
        case FieldType::BigInteger:
            if (const auto number = ParseInteger(text))
                return *number;
            break;
        case FieldType::Single:
        case FieldType::Double:
            if (const auto number = ParseDouble(text))
                return *number;
            break;
        case FieldType::Date:
            if (const auto date = DateTime::Parse(text))
                return *date;
            break;
        case FieldType::Blob:
            if (auto bytes = FromBase64(text))
                return Blob(std::move(*bytes));
            break;
        default: return String(text);
    }
    throw Error(Format("the value \"{}\" is no {}", text, GetFieldType(type)));
}

/// The names of the meanings of values, as a document gives them.
struct MeaningName {
    ValueMeaning meaning;
    const char* name;
};
constexpr MeaningName c_meanings[] = {
    {ValueMeaning::Boolean, "boolean"}, {ValueMeaning::Json, "json"}, {ValueMeaning::TimeOfDay, "time"}};

void WriteField(pugi::xml_node parent, const Field& field) {
    pugi::xml_node node = parent.append_child("Field");
    node.append_attribute("name") = field.name.c_str();
    node.append_attribute("type") = String(GetFieldType(field.type)).c_str();
    if (field.length > 0)
        node.append_attribute("length") = field.length;
    if (field.precision > 0)
        node.append_attribute("precision") = field.precision;
    if (field.scale > 0)
        node.append_attribute("scale") = field.scale;
    if (!field.alias.empty())
        node.append_attribute("alias") = field.alias.c_str();
    node.append_attribute("nullable") = field.nullable;
    if (!field.domain.empty())
        node.append_attribute("domain") = field.domain.c_str();
    if (!field.defaultValue.IsNull())
        node.append_attribute("default") = ValueText(field.defaultValue).c_str();
    // What the values stand for, which the type alone does not say.
    if (field.type == FieldType::Date && field.daysOnly)
        node.append_attribute("daysAlone") = true;
    if (const auto meaning = std::ranges::find(c_meanings, field.meaning, &MeaningName::meaning);
        meaning != std::end(c_meanings))
        node.append_attribute("meaning") = meaning->name;
}

/// The name of a table in the document, without its feature dataset.
String DocumentName(const Workspace& workspace, const DatasetEntry& entry) {
    // A file of a folder is named without its extension, as a geodatabase names its table.
    String name(NameWithoutGroup(entry.name));
    if (workspace.Format() == DataFormat::Shp)
        name = std::filesystem::path(name).stem().string();
    // A database names its tables with their schema, which is none of the table's own name.
    if (workspace.Format() == DataFormat::Database)
        name = name.substr(name.rfind('.') + 1);
    return name;
}

/// The names of the tables in the document, by their entries' names. Tables of one name in several schemas of a
/// database take their schema before it, "ann_nc" and "bob_nc", as every store takes a name, so that they stay apart
/// and each is told; the names so made take a number where the document has them already.
std::map<String, String, LessNoCase> DocumentNames(const Workspace& workspace, const std::vector<DatasetEntry>& tables,
                                                   const std::function<void(const Message&)>& warn) {
    std::map<String, StringArray, LessNoCase> byName;
    for (const DatasetEntry& entry : tables)
        byName[DocumentName(workspace, entry)].push_back(entry.name);
    std::map<String, String, LessNoCase> names;
    StringArray taken;
    for (const auto& [name, entries] : byName) {
        if (entries.size() == 1) {
            names[entries.front()] = name;
            taken.push_back(name);
        }
    }
    for (const auto& [name, entries] : byName) {
        if (entries.size() == 1)
            continue;
        StringArray given;
        for (const String& entry : entries) {
            const String leaf(NameWithoutGroup(entry));
            const String qualified = ReplaceAll(leaf, ".", "_");
            String free = qualified;
            for (int n = 1; FindNoCase(taken, free); ++n)
                free = Format("{}_{}", qualified, n);
            taken.push_back(free);
            names[entry] = free;
            given.push_back(Format("{} as {}", leaf, free));
        }
        if (warn)
            warn({0, Format("{} holds tables of the name {} in several schemas, which the document names apart: {}.",
                            workspace.Path(), name, Join(given, ", "))});
    }
    return names;
}

/// The table and the rows of one dataset.
void WriteTable(pugi::xml_node root, Workspace& workspace, const DatasetEntry& entry, const String& name,
                const WorkspaceDocumentExport& options, StringView document, const Poll& poll) {
    const TablePtr table = workspace.OpenTable(entry.name);
    const TableSchema& schema = table->Schema();
    pugi::xml_node node = root.append_child("Table");
    node.append_attribute("name") = name.c_str();
    if (entry.name.find('/') != String::npos)
        node.append_attribute("featureDataset") = entry.name.substr(0, entry.name.find('/')).c_str();
    if (schema.HasShapes()) {
        pugi::xml_node shapes = node.append_child("Shape");
        shapes.append_attribute("type") = String(GeometryTypeName(schema.geometry.type)).c_str();
        shapes.append_attribute("hasZ") = schema.geometry.hasZ;
        shapes.append_attribute("hasM") = schema.geometry.hasM;
        shapes.append_attribute("spatialReference") = schema.geometry.spatialReference.Text().c_str();
        if (schema.featureType != FeatureType::Simple)
            node.append_attribute("featureType") = static_cast<int>(schema.featureType);
        if (!schema.annotation.empty())
            node.append_child("Annotation").text() = schema.annotation.c_str();
    }
    std::vector<int> attributes;
    for (int i = 0; i < schema.fields.Count(); ++i) {
        // A Global ID is written too: relationship classes and replicas may be keyed by it.
        const Field& field = schema.fields[i];
        if ((field.IsAttribute() || field.type == FieldType::GlobalId) && field.type != FieldType::Raster) {
            attributes.push_back(i);
            WriteField(node, schema.fields[i]);
        }
    }
    if (schema.subtypes.HasField())
        node.append_child("Subtypes").text() = schema.subtypes.ToJson().c_str();
    if (!options.withData)
        return;
    pugi::xml_node data = node.append_child("Data");
    const CursorPtr rows = table->Search();
    Row row;
    std::vector<uint8_t> wkb;
    while (rows->Next(row)) {
        if (poll)
            poll();
        pugi::xml_node record = data.append_child("Row");
        for (const int field : attributes) {
            pugi::xml_node value = record.append_child("Value");
            if (row[field].IsNull()) {
                value.append_attribute("null") = true;
                continue;
            }
            if (row[field].IsText()) {
                if (const std::optional<String> found = UnwritableInXml(row[field].Text()))
                    RefuseXmlValue(*found, document, entry.name, Format("the row of object ID {}", row.oid),
                                   schema.fields[field].name);
            }
            value.text() = ValueText(row[field]).c_str();
        }
        if (!schema.HasShapes())
            continue;
        pugi::xml_node shape = record.append_child("Geometry");
        if (row.shape.IsEmpty())
            continue;
        if (options.binary) {
            wkb.clear();
            AppendWkb(row.shape, wkb);
            shape.text() = Base64(wkb).c_str();
        } else {
            shape.text() = ToWkt(row.shape).c_str();
        }
    }
}

}  // namespace

std::vector<WorkspaceDocumentItem> ExportWorkspaceDocument(StringView input, const std::filesystem::path& path,
                                                           const WorkspaceDocumentExport& options, const Poll& poll) {
    const std::optional<DataElement> element = Describe(input);
    if (!element)
        throw Error(Format("{} does not exist.", input));
    const bool whole = element->Is(DatasetKind::Workspace) || element->Is(DatasetKind::Folder);
    const GPCatalogPath catalogPath(element->path);
    const WorkspacePtr workspace = OpenWorkspace(whole ? element->path : catalogPath.WorkspacePath());
    const String only = whole ? String() : catalogPath.NameInWorkspace();

    std::vector<DatasetEntry> entries;
    // The versioned views and the history tables of a database's tables belong to its versioning, which the document
    // does not hold: they are no datasets of their own.
    Versions* versions = whole ? workspace->Offers<Versions>() : nullptr;
    const auto ofVersioning = [&](const DatasetEntry& entry) {
        if (!versions || (*entry.kind != DatasetKind::Table && *entry.kind != DatasetKind::FeatureClass))
            return false;
        try {
            return versions->IsVersionedView(NameWithoutGroup(entry.name)) ||
                   versions->IsHistory(NameWithoutGroup(entry.name));
        } catch (const Error&) {
            return false;  // A database that holds no versions has neither.
        }
    };
    // Views that users made hold no rows of their own, and a document keeps no query: they are left out.
    DatabaseAdministration* database = workspace->Offers<DatabaseAdministration>();
    const StringArray views = database ? database->Views() : StringArray();
    std::vector<DatasetEntry> viewsLeftOut;
    for (const DatasetEntry& entry : workspace->List()) {
        const bool wanted = whole || EqualsNoCase(entry.name, only) || StartsWithNoCase(entry.name, only + "/") ||
                            EqualsNoCase(NameWithoutGroup(entry.name), only);
        if (!wanted || ofVersioning(entry))
            continue;
        if ((*entry.kind == DatasetKind::Table || *entry.kind == DatasetKind::FeatureClass) &&
            FindNoCase(views, NameWithoutGroup(entry.name)))
            viewsLeftOut.push_back(entry);
        else
            entries.push_back(entry);
    }
    if (!whole && entries.empty() && !viewsLeftOut.empty())
        throw Error(Format("{} is a view of the database, which a workspace document does not hold: it holds tables, "
                           "feature classes and feature datasets. Copy its rows into a table with Copy Rows or Copy "
                           "Features, and export that.",
                           input),
                    E_INVALIDARG);
    // A raster catalog, which some formats list as a feature class, is no table of the document.
    for (DatasetEntry& entry : entries) {
        if (*entry.kind == DatasetKind::FeatureClass && IsRasterCatalog(workspace->OpenTable(entry.name)->Schema()))
            entry.kind = &DatasetKind::RasterCatalog;
    }
    // A topology or a network is left out, and so are its own tables, which would arrive as classes of the user's.
    std::vector<DatasetEntry> compositesLeftOut;
    if (workspace->Offers<CompositeDatasets>()) {
        std::vector<HeldComposite> held;
        CompositesOwnTables(whole ? element->path : catalogPath.WorkspacePath(), &held);
        String owner;
        std::erase_if(entries, [&](const DatasetEntry& entry) {
            if (entry.kind->IsComposite()) {
                compositesLeftOut.push_back(entry);
                return true;
            }
            if (*entry.kind != DatasetKind::Table && *entry.kind != DatasetKind::FeatureClass)
                return false;
            const auto holder = std::ranges::find_if(
                held, [&](const HeldComposite& composite) { return NamesTable(composite.tables, entry.name); });
            if (holder != held.end())
                owner = ShownPath(holder->path);
            return holder != held.end();
        });
        if (!whole && entries.empty() && compositesLeftOut.empty() && !owner.empty())
            throw Error(Format("{} is a table that {} keeps for itself, which a workspace document does not hold: it "
                               "holds tables, feature classes and feature datasets. Copy its rows into a table with "
                               "Copy Rows or Copy Features, and export that.",
                               input, owner),
                        E_INVALIDARG);
    }

    pugi::xml_document document;
    pugi::xml_node root = document.append_child("WorkspaceDocument");
    root.append_attribute("version") = 1;
    root.append_attribute("data") = options.withData;
    root.append_attribute("storage") = options.binary ? "BINARY" : "NORMALIZED";
    std::vector<WorkspaceDocumentItem> items;

    // The domains that the datasets' fields name, or all of a workspace's.
    if (AttributeDomains* domains = workspace->Offers<AttributeDomains>()) {
        StringArray named;
        for (const DatasetEntry& entry : entries) {
            if (*entry.kind == DatasetKind::Table || *entry.kind == DatasetKind::FeatureClass) {
                // The table holds its fields: it must outlive the loop.
                const TablePtr table = workspace->OpenTable(entry.name);
                for (const Field& field : table->GetFields())
                    if (!field.domain.empty())
                        named.push_back(field.domain);
            }
        }
        for (const AttributeDomain& domain : domains->Domains()) {
            if (whole || FindNoCase(named, domain.name)) {
                root.append_child("Domain").text() = domain.ToJson().c_str();
                items.push_back({"Domain", domain.name});
            }
        }
    }
    // A value that the document cannot hold refuses it before any of it is written.
    const String shown = Format("The XML workspace document {}", path.string());
    FeatureDatasets* datasets = workspace->Offers<FeatureDatasets>();
    RelationshipClasses* classes = workspace->Offers<RelationshipClasses>();
    for (const DatasetEntry& entry : entries) {
        if (*entry.kind == DatasetKind::FeatureDataset && datasets) {
            pugi::xml_node node = root.append_child("FeatureDataset");
            node.append_attribute("name") = entry.name.c_str();
            node.append_attribute("spatialReference") = datasets->FeatureDatasetReference(entry.name).Text().c_str();
            items.push_back({"Feature Dataset", entry.name});
        }
    }
    std::vector<DatasetEntry> tables;
    for (const DatasetEntry& entry : entries) {
        if (*entry.kind == DatasetKind::Table || *entry.kind == DatasetKind::FeatureClass)
            tables.push_back(entry);
    }
    const std::map<String, String, LessNoCase> names = DocumentNames(*workspace, tables, options.warn);
    for (const DatasetEntry& entry : tables) {
        const String& name = names.at(entry.name);
        WriteTable(root, *workspace, entry, name, options, shown, poll);
        // Listed as the document names it, with its feature dataset.
        const size_t slash = entry.name.find('/');
        items.push_back({*entry.kind == DatasetKind::Table ? "Table" : "Feature Class",
                         (slash == String::npos ? String() : entry.name.substr(0, slash + 1)) + name});
    }
    // The name that the document gives a table that a relationship class names.
    const auto inDocument = [&](const RelationshipClass& relation, const String& table) {
        for (const auto& [entry, name] : names) {
            if (EqualsNoCase(NameWithoutGroup(entry), table) ||
                EqualsNoCase(NameWithoutGroup(entry), relation.Qualified(table)))
                return name;
        }
        return table;
    };
    for (const DatasetEntry& entry : entries) {
        if (*entry.kind != DatasetKind::RelationshipClass || !classes)
            continue;
        if (auto found = classes->FindClass(NameWithoutGroup(entry.name))) {
            found->origin = inDocument(*found, found->origin);
            found->destination = inDocument(*found, found->destination);
            // The stores keep a class's name beside its definition, and so does the document.
            pugi::xml_node node = root.append_child("RelationshipClass");
            node.append_attribute("name") = found->name.c_str();
            node.text() = found->ToJson().c_str();
            items.push_back({"Relationship Class", entry.name});
        }
    }

    for (const DatasetEntry& entry : entries) {
        if (options.leftOut && (*entry.kind == DatasetKind::RasterDataset || *entry.kind == DatasetKind::RasterCatalog))
            options.leftOut(entry, false);
    }
    for (const DatasetEntry& entry : compositesLeftOut) {
        if (options.leftOut)
            options.leftOut(entry, false);
    }
    for (const DatasetEntry& entry : viewsLeftOut) {
        if (options.leftOut)
            options.leftOut(entry, true);
    }

    const String text = PrintedXml(document, shown,
                                   "Remove it from the name or definition, as from an alias with Alter Field, and "
                                   "export again.");
    if (options.beforeWriting)
        options.beforeWriting();
    if (IsZipPath(path)) {
        ZipWriter zip(path.string());
        zip.AddBytes(path.stem().string() + ".xml", text);
        zip.Close();
    } else {
        // Staged beside it, so that the document is there whole or not at all, and a full disk is told of as such.
        FileStage stage(path.has_parent_path() ? path.parent_path() : std::filesystem::path("."));
        const String name = path.filename().string();
        {
            File file(stage.Incoming(name), File::Mode::Create);
            file.WriteAt(0, text);
            file.Sync();
        }
        stage.Publish({}, name);
    }
    return items;
}

namespace {

/// Whether a reference to `code` stands for a character that is read. XML 1.0 holds no control characters but tab and
/// line ends; the others are read all the same, as earlier builds wrote them so, but not NUL, which would end the text.
bool IsReferableCharacter(uint64_t code) {
    return (code >= 0x1 && code <= 0xD7FF) || (code >= 0xE000 && code <= 0xFFFD) ||
           (code >= 0x10000 && code <= 0x10FFFF);
}

/// Where a document holds what XML does not, or what we do not read: a declaration of its type (whose entities a
/// reader that expands none would keep as text), a reference to an entity that XML does not define, or to NUL or
/// what is no character. Comments, CDATA sections and processing instructions are
/// passed over.
std::optional<std::pair<size_t, String>> NotPlainXml(StringView text) {
    constexpr StringView c_entities[] = {"amp", "lt", "gt", "quot", "apos"};
    for (size_t at = text.find_first_of("<&"); at != StringView::npos; at = text.find_first_of("<&", at + 1)) {
        const StringView rest = text.substr(at);
        const auto skip = [&](StringView end) {
            const size_t found = text.find(end, at);
            return found == StringView::npos ? text.size() : found + end.size() - 1;
        };
        if (rest.starts_with("<!--"))
            at = skip("-->");
        else if (rest.starts_with("<![CDATA["))
            at = skip("]]>");
        else if (rest.starts_with("<?"))
            at = skip("?>");
        else if (rest.starts_with("<!DOCTYPE"))
            return std::pair(at, String("it declares a document type, whose entities are not read: remove the "
                                        "declaration and write the texts out"));
        else if (rest.starts_with('&')) {
            const size_t end = rest.find(';');
            const StringView name = rest.substr(1, end == StringView::npos ? 0 : end - 1);
            if (name.starts_with('#')) {
                const bool hex = name.starts_with("#x");
                const StringView digits = name.substr(hex ? 2 : 1);
                uint64_t code = 0;
                const auto [last, failure] =
                    std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
                if (digits.empty() || failure != std::errc() || last != digits.data() + digits.size() ||
                    !IsReferableCharacter(code))
                    return std::pair(at, Format("\"&{};\" stands for no character that XML holds", name));
            } else if (name.empty()) {
                return std::pair(at, String("an & begins no reference: write it as &amp;"));
            } else if (std::ranges::find(c_entities, name) == std::end(c_entities)) {
                return std::pair(at,
                                 Format("\"&{};\" is no entity that XML defines: write & as &amp;", Left(name, 20)));
            }
        }
    }
    return std::nullopt;
}

/// A document as it was read, with its text kept for the nodes that point into it.
struct ReadDocument {
    pugi::xml_document document;
    pugi::xml_node root;
};

/// Reads the document at `path`, or the first of a .zip, of which `warn` hears where the .zip holds others.
void Load(const std::filesystem::path& path, ReadDocument& read,
          const std::function<void(const Message&)>& warn = nullptr) {
    String text;
    if (IsZipPath(path)) {
        const ZipReader zip(path.string());
        StringArray documents;
        for (const ZipEntry& candidate : zip.Entries())
            if (!candidate.folder && EndsWithNoCase(candidate.path, ".xml"))
                documents.push_back(candidate.path);
        const auto entry = std::ranges::find_if(zip.Entries(), [](const ZipEntry& candidate) {
            return !candidate.folder && EndsWithNoCase(candidate.path, ".xml");
        });
        if (entry == zip.Entries().end())
            throw Error(Format("{} holds no workspace document.", path.string()));
        if (documents.size() > 1 && warn)
            warn(Message{0, Format("{} holds {} workspace documents, {}: {} is read, the first. Give each other one "
                                   "as its .xml, or in a .zip of its own, to import it.",
                                   path.string(), documents.size(), Join(documents, ", "), entry->path)});
        text = zip.Read(*entry, std::uint64_t{4} << 30);
    } else {
        text = ReadFile(path);
    }
    text = OnFailureLedBy(Format("{} is no workspace document that can be read:", path.string()),
                          [&] { return XmlAsUtf8(std::move(text)); });
    if (const std::optional<std::pair<size_t, String>> fault = NotPlainXml(text))
        throw Error(Format("{} is no workspace document that can be read: at {}, {}.", path.string(),
                           XmlPlaceOf(text, fault->first), fault->second));
    // A value of spaces alone is a value: it is kept, as the only text of its element.
    const pugi::xml_parse_result parsed = read.document.load_buffer(
        text.data(), text.size(), (pugi::parse_default & ~pugi::parse_doctype) | pugi::parse_ws_pcdata_single,
        pugi::encoding_utf8);
    read.root = read.document.child("WorkspaceDocument");
    if (!parsed || !read.root)
        throw Error(Format("{} is no workspace document that can be read: {}.", path.string(),
                           parsed ? "it has no WorkspaceDocument element" : XmlProblem(parsed, text)));
}

/// The text of an element as XML reads it: all the text and CDATA within it, of the elements within it too, without
/// its comments and processing instructions.
String TextContent(const pugi::xml_node& node) {
    String text;
    for (const pugi::xml_node child : node.children()) {
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)
            text += child.value();
        else if (child.type() == pugi::node_element)
            text += TextContent(child);
    }
    return text;
}

std::optional<FieldType> TypeAttribute(const pugi::xml_node& node) {
    return MapFieldType(node.attribute("type").value());
}

TableSchema SchemaOf(const pugi::xml_node& table, const std::filesystem::path& path) {
    TableSchema schema;
    for (const pugi::xml_node node : table.children("Field")) {
        const auto type = TypeAttribute(node);
        if (!type)
            throw Error(Format("{} gives the field {} the unknown type {}.", path.string(),
                               node.attribute("name").value(), node.attribute("type").value()));
        Field field{.name = node.attribute("name").value(),
                    .type = *type,
                    .length = node.attribute("length").as_int(),
                    .precision = node.attribute("precision").as_int(),
                    .scale = node.attribute("scale").as_int(),
                    .alias = node.attribute("alias").value(),
                    .nullable = node.attribute("nullable").as_bool(true),
                    .domain = node.attribute("domain").value()};
        if (const pugi::xml_attribute value = node.attribute("default"))
            field.defaultValue = ValueOf(value.value(), *type);
        field.daysOnly = field.type == FieldType::Date && node.attribute("daysAlone").as_bool();
        const StringView meaning = node.attribute("meaning").value();
        if (const auto known = std::ranges::find(c_meanings, meaning, &MeaningName::name);
            known != std::end(c_meanings))
            field.meaning = known->meaning;
        schema.fields.push_back(std::move(field));
    }
    if (const pugi::xml_node shapes = table.child("Shape")) {
        const String type = shapes.attribute("type").value();
        for (const GeometryType candidate : {GeometryType::Point, GeometryType::Multipoint, GeometryType::Polyline,
                                             GeometryType::Polygon, GeometryType::Multipatch}) {
            if (EqualsNoCase(GeometryTypeName(candidate), type))
                schema.geometry.type = candidate;
        }
        if (schema.geometry.type == GeometryType::Null)
            throw Error(Format("{} gives a table the unknown shape type {}.", path.string(), type));
        schema.geometry.hasZ = shapes.attribute("hasZ").as_bool();
        schema.geometry.hasM = shapes.attribute("hasM").as_bool();
        schema.geometry.spatialReference = SpatialReference::Parse(shapes.attribute("spatialReference").value());
    }
    if (const pugi::xml_node subtypes = table.child("Subtypes")) {
        try {
            schema.subtypes = Subtypes::FromJson(subtypes.text().get());
        } catch (const Error& error) {
            throw Error(Format("{} gives the table {} subtypes that cannot be read: {}.", path.string(),
                               table.attribute("name").value(), error.what()),
                        E_INVALIDARG);
        }
        // A document holds subtypes only where there are some.
        if (!schema.subtypes.HasField())
            throw Error(Format("{} gives the table {} subtypes without their field.", path.string(),
                               table.attribute("name").value()),
                        E_INVALIDARG);
    }
    if (schema.HasShapes()) {
        schema.featureType =
            FeatureTypeOf(table.attribute("featureType").as_int(static_cast<int>(FeatureType::Simple)));
        if (const StringView extension = table.child("Annotation").text().get(); !extension.empty()) {
            // Read as the stores will read it, so that one that cannot be refuses the document now.
            schema.annotation = OnFailureLedBy(
                Format("{} gives the table {} an annotation extension that cannot be read:", path.string(),
                       table.attribute("name").value()),
                [&] { return AnnotationExtension::FromJson(extension).ToJson(); });
        }
    }
    return schema;
}

/// A name that the workspace does not hold yet: the name itself, else with _1, _2 ... after it.
String FreeName(Workspace& workspace, const String& name, const StringArray& taken) {
    String candidate = name;
    for (int n = 1; workspace.Find(candidate) || FindNoCase(taken, candidate); ++n)
        candidate = Format("{}_{}", name, n);
    return candidate;
}

/// The name of a dataset of the document as the target's format takes it. A document's names are bare: a dot in one
/// is no schema of a database.
String ValidName(const Workspace& workspace, const String& name) {
    const DataFormat format = workspace.Format();
    const String valid = FieldChecker(format).ValidTableName(
        NamingRulesOf(format).schemaInTableNames ? ReplaceAll(name, ".", "_") : name);
    return valid.empty() ? name : valid;
}

}  // namespace

StringArray WorkspaceDocumentConflicts(const std::filesystem::path& document, StringView target) {
    ReadDocument read;
    Load(document, read);
    const WorkspacePtr workspace = OpenWorkspace(target);
    StringArray conflicts;
    for (const pugi::xml_node table : read.root.children("Table")) {
        if (workspace->Find(ValidName(*workspace, table.attribute("name").value())))
            conflicts.emplace_back(table.attribute("name").value());
    }
    return conflicts;
}

namespace {

/// The kind of the record of the feature datasets that an import makes in a .gdb before the change that fills them.
constexpr StringView c_madeImport = "workspace document import";

/// After a kill, the feature datasets that an import made in a .gdb go where they hold nothing: the change that was
/// to fill them did not take effect.
[[maybe_unused]] const bool c_removesUnfilledDatasets = [] {
    SetMadeStoreRemover(
        c_madeImport,
        [](const std::filesystem::path& container, const StringArray& names) {
            if (!std::filesystem::is_directory(container))
                return;
            for (const String& name : names) {
                const String path = (container / name).string();
                if (name.empty() || name.find('/') != String::npos ||
                    Locate(path).kind != &DatasetKind::FeatureDataset || !FeatureClassesOf(path).empty())
                    continue;
                DeleteDataset(path);
            }
        },
        true);
    return true;
}();

/// The name that a dataset of the document came to have in the target, given its name in the document.
String RenamedTable(const std::vector<std::pair<String, String>>& renamed, const String& name) {
    const auto found = std::ranges::find_if(renamed, [&](const auto& pair) { return EqualsNoCase(pair.first, name); });
    return found == renamed.end() ? name : found->second;
}

/// The relationship classes of the document, each with its name, between the tables as the target names them.
std::vector<RelationshipClass> RelationshipClassesOf(const ReadDocument& read, const std::filesystem::path& document,
                                                     const std::vector<std::pair<String, String>>& renamed) {
    std::vector<RelationshipClass> classes;
    for (const pugi::xml_node node : read.root.children("RelationshipClass")) {
        const String name(Trim(node.attribute("name").value()));
        RelationshipClass added = RelationshipClass::FromJson(node.text().get(), name);
        added.name = name;
        if (added.name.empty())
            throw Error(Format("{} holds a relationship class from {} to {} without a name, which a document written "
                               "before classes kept their names in it lacks. Export the document again.",
                               document.string(), added.origin, added.destination),
                        E_INVALIDARG);
        added.origin = RenamedTable(renamed, added.origin);
        added.destination = RenamedTable(renamed, added.destination);
        classes.push_back(std::move(added));
    }
    return classes;
}

/// A row of the document in the layout of the table that it goes into; throws, naming the row, where it does not
/// hold a value for each field of its table, or a value or shape that its field cannot hold.
Row RowOf(const pugi::xml_node& record, int number, const TableSchema& schema, const String& table, TableWriter& writer,
          bool normalized, const std::filesystem::path& document) {
    const auto refuse = [&](StringView why) {
        return Error(Format("{}: row {} of the table {} {}. Mend the document, or export it again.", document.string(),
                            number, table, why),
                     E_INVALIDARG);
    };
    const auto values = record.children("Value");
    const auto count = std::distance(values.begin(), values.end());
    if (count != schema.fields.Count())
        throw refuse(Format("holds {} where the table has {}, so its values would fall into the wrong fields",
                            Counted(count, "value", "values"), Counted(schema.fields.Count(), "field", "fields")));
    Row row = writer.NewRow();
    int field = 0;
    for (const pugi::xml_node value : values) {
        const auto position = writer.PositionOf(field);
        if (position && value.attribute("null")) {
            // A null is the row's own, where its field takes one: no default stands in for it.
            if (writer.Schema().fields[*position].nullable)
                row[*position] = Variant();
        } else if (position) {
            try {
                row[*position] = ValueOf(TextContent(value), schema.fields[field].type);
            } catch (const Error& error) {
                throw refuse(Format("cannot be read: in the field {}, {}", schema.fields[field].name, error.what()));
            }
        }
        ++field;
    }
    if (const pugi::xml_node shape = record.child("Geometry"); shape && *shape.text().get()) {
        const StringView text = shape.text().get();
        try {
            if (normalized) {
                row.shape = FromWkt(text);
            } else {
                const auto bytes = FromBase64(text);
                if (!bytes)
                    throw Error(String("its shape is not base64"));
                ReadWkb(*bytes, row.shape);
            }
        } catch (const Error& error) {
            throw refuse(Format("cannot be read: {}", error.what()));
        }
    }
    return row;
}

}  // namespace

std::vector<WorkspaceDocumentItem> ImportWorkspaceDocument(const std::filesystem::path& document, StringView target,
                                                           const WorkspaceDocumentImport& options, const Poll& poll) {
    ReadDocument read;
    Load(document, read, options.warn);
    const WorkspacePtr workspace = OpenWorkspace(target);
    std::vector<WorkspaceDocumentItem> items;

    // Everything is read and checked before anything is written, and what is written is taken back if the run
    // fails later on: an import is whole or leaves nothing.
    std::vector<AttributeDomain> domains;
    for (const pugi::xml_node node : read.root.children("Domain"))
        domains.push_back(AttributeDomain::FromJson(node.text().get()));
    struct NewTable {
        String name, featureDataset;
        TableSchema schema;
        pugi::xml_node node;
    };
    std::vector<NewTable> tables;
    StringArray taken;
    std::vector<std::pair<String, String>> renamed;
    // A name that the target's format does not take becomes one that it does, as a name that is taken becomes a
    // free one; what links to it follows it, and the user is told of both names.
    const auto tellRenamed = [&](const String& name, const String& valid) {
        if (options.warn && name != valid)
            options.warn(msg::NameTakenAs(name, workspace->Path(), valid));
    };
    std::vector<std::pair<String, String>> renamedDatasets;
    for (const pugi::xml_node node : read.root.children("FeatureDataset")) {
        const String name = node.attribute("name").value(), valid = ValidName(*workspace, name);
        tellRenamed(name, valid);
        renamedDatasets.emplace_back(name, valid);
        taken.push_back(valid);
    }
    for (const pugi::xml_node node : read.root.children("Table")) {
        const String name = node.attribute("name").value();
        if (name.empty())
            throw Error(Format("{} holds a table without a name.", document.string()));
        const String valid = ValidName(*workspace, name);
        tellRenamed(name, valid);
        NewTable table{options.replace ? valid : FreeName(*workspace, valid, taken),
                       RenamedTable(renamedDatasets, node.attribute("featureDataset").value()),
                       SchemaOf(node, document), node};
        // A document may hold two tables of one name, as one of a database's tables of two schemas does.
        if (options.warn && FindNoCase(taken, valid) && !EqualsNoCase(table.name, valid))
            options.warn({0, Format("The document holds another dataset named {}, so this table of that name is named "
                                    "{} in {}.",
                                    valid, table.name, workspace->Path())});
        taken.push_back(table.name);
        renamed.emplace_back(name, table.name);
        tables.push_back(std::move(table));
    }
    RelationshipClasses* classes = workspace->Offers<RelationshipClasses>();
    std::vector<RelationshipClass> relations = RelationshipClassesOf(read, document, renamed);
    for (RelationshipClass& relation : relations) {
        const String valid = ValidName(*workspace, relation.name);
        tellRenamed(relation.name, valid);
        relation.name = valid;
        relation.group = RenamedTable(renamedDatasets, relation.group);
        if (classes && !options.replace) {
            const String wanted = relation.name;
            for (int n = 1; classes->FindClass(relation.name) || workspace->Find(relation.name) ||
                            FindNoCase(taken, relation.name);
                 ++n)
                relation.name = Format("{}_{}", wanted, n);
        }
        taken.push_back(relation.name);
    }

    FeatureDatasets* datasets = workspace->Offers<FeatureDatasets>();
    std::vector<WorkspaceDocumentItem> datasetItems;
    const auto makeDatasets = [&] {
        for (const pugi::xml_node node : read.root.children("FeatureDataset")) {
            const String name = RenamedTable(renamedDatasets, node.attribute("name").value());
            if (!datasets || workspace->Find(name))
                continue;
            datasets->CreateFeatureDataset(name, SpatialReference::Parse(node.attribute("spatialReference").value()));
            RunOutputs::Published(Format("{}/{}", workspace->Path(), name));
            datasetItems.push_back({"Feature Dataset", name});
        }
    };
    // A .gdb shows only what was published, and its tables are written into feature datasets that it shows: those are
    // made first, known as the run's, so that where a kill comes before the change that fills them its next open
    // takes them back.
    std::unique_ptr<MadeStore> made;
    if (workspace->Format() == DataFormat::Gdb && datasets) {
        const std::filesystem::path container = std::filesystem::absolute(workspace->Path().c_str()).lexically_normal();
        made = std::make_unique<MadeStore>(container.parent_path(), container.filename().string(), c_madeImport);
        StringArray names;
        for (const auto& [name, valid] : renamedDatasets) {
            if (!workspace->Find(valid))
                names.push_back(valid);
        }
        made->Made(names);
        makeDatasets();
    }
    // The domains, feature datasets, tables and relationship classes take effect in one change of the target, where
    // it joins commits: a kill before its end leaves none of them, and a failure drops them all.
    JoinedCommits whole(workspace.get());
    if (AttributeDomains* targetDomains = workspace->Offers<AttributeDomains>()) {
        for (const AttributeDomain& domain : domains) {
            if (!targetDomains->FindDomain(domain.name)) {
                targetDomains->AddDomain(domain);
                RunOutputs::Added(
                    [workspace, name = domain.name] { workspace->Offers<AttributeDomains>()->DeleteDomain(name); });
                items.push_back({"Domain", domain.name});
            } else if (options.replace) {
                targetDomains->AlterDomain(domain);
                items.push_back({"Domain", domain.name});
            }
        }
    }
    if (!made)
        makeDatasets();
    items.insert(items.end(), datasetItems.begin(), datasetItems.end());

    const bool normalized = read.root.attribute("storage").value() == StringView("NORMALIZED");
    std::vector<TableWriter> writers;
    for (NewTable& table : tables) {
        const bool inDataset = !table.featureDataset.empty() && datasets && workspace->Find(table.featureDataset);
        const String path =
            Format("{}/{}{}", workspace->Path(), inDataset ? table.featureDataset + "/" : String(), table.name);
        table.schema.configKeyword = options.configKeyword;
        TableWriter& writer = writers.emplace_back(path, table.schema);
        writer.KeepGlobalIds();
        writer.TakeBackIfTheRunFails();
        if (options.withData) {
            int number = 0;
            for (const pugi::xml_node record : table.node.child("Data").children("Row")) {
                if (poll)
                    poll();
                writer.Insert(RowOf(record, ++number, table.schema, table.node.attribute("name").value(), writer,
                                    normalized, document));
            }
        }
        writer.Finish();
        items.push_back({table.schema.HasShapes() ? "Feature Class" : "Table",
                         inDataset ? table.featureDataset + "/" + table.name : table.name});
    }
    // The keys of the relationship classes are the fields under the names that the tables gave them.
    const auto fieldIn = [&](const String& table, const String& field) {
        const auto made = std::ranges::find_if(
            tables, [&](const NewTable& candidate) { return EqualsNoCase(candidate.name, table); });
        if (made == tables.end())
            return field;
        const TableWriter& writer = writers[static_cast<size_t>(made - tables.begin())];
        const auto requested = made->schema.fields.Find(field);
        const auto position = requested ? writer.PositionOf(*requested) : std::nullopt;
        return position ? writer.Schema().fields[*position].name : field;
    };
    for (RelationshipClass& relation : relations) {
        relation.originPrimaryKey = fieldIn(relation.origin, relation.originPrimaryKey);
        relation.destinationPrimaryKey = fieldIn(relation.destination, relation.destinationPrimaryKey);
        if (!relation.HasTable())
            relation.originForeignKey = fieldIn(relation.destination, relation.originForeignKey);
    }
    if (options.beforeCommit)
        options.beforeCommit();
    for (TableWriter& writer : writers)
        writer.Commit();

    // A store whose tables show only what was published, such as a .gdb, has the classes checked against the tables
    // as they were written, to join the change that publishes them; a database shows its change to the run, in its
    // schemas.
    const auto written = [&](StringView name) -> std::optional<RelationshipClasses::ClassEnd> {
        const auto made =
            std::ranges::find_if(tables, [&](const NewTable& candidate) { return EqualsNoCase(candidate.name, name); });
        if (made == tables.end() || workspace->Format() == DataFormat::Database)
            return std::nullopt;
        const TableWriter& writer = writers[static_cast<size_t>(made - tables.begin())];
        return RelationshipClasses::ClassEnd{made->name, writer.Path(), {}, writer.Schema().fields};
    };
    if (classes) {
        for (const RelationshipClass& relation : relations) {
            const bool existed = classes->FindClass(relation.name).has_value();
            classes->AddClass(relation, options.replace, {}, written);
            if (!existed)
                RunOutputs::Published(
                    Format("{}/{}", workspace->Path(),
                           relation.group.empty() ? relation.name : relation.group + "/" + relation.name));
            items.push_back({"Relationship Class", relation.name});
        }
    }
    whole.Publish();
    return items;
}

}  // namespace kessaline
