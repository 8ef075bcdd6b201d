/*
 * Keeps a mosaic dataset as a group of tables that share a base name, holds their content in
 * memory while a run works on it, and writes the changes back together. Open finds the tables and
 * reads the definition, boundary, levels and seamlines, while the items wait until they are first
 * needed. Setters change the memory and raise flags, and Finish compares with what was read, marks
 * overviews stale, commits the tables and then publishes the staged files. Changes without a
 * Finish are lost. A feature class counts as a mosaic dataset while its definition table is there,
 * so that table is made last and deleted first.
 */
#include "host/data/mosaic/mosaic_dataset.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "host/data/catalog.h"
#include "host/data/dataset_location.h"
#include "host/data/edit_session.h"
#include "host/data/files/file_stage.h"
#include "host/data/gpkg/gpkg_workspace.h"
#include "host/data/gpkg/shared_transaction.h"
#include "host/data/joined_commits.h"
#include "host/data/mosaic/mosaic_items.h"
#include "host/data/mosaic/serving_properties.h"
#include "host/data/raster/raster_catalog.h"
#include "host/data/rules/editor_tracking.h"
#include "host/data/table_writer.h"
#include "host/data/where_clause.h"
#include "host/geometry/geodesy/transformation.h"
#include "host/geometry/projection.h"
#include "host/geometry/set_operators.h"
#include "platform/error.h"
#include "platform/fault.h"
#include "platform/messages.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The table under this suffix, with its Key and Value fields, is what IsMosaicCatalog looks for.
constexpr StringView c_definitionSuffix = "_definition";

/// The catalog's fields, after OBJECTID and Shape, in their order.
const Fields& CatalogFields() {
    // Built once and shared. OwnFieldNames takes its names and their order from here, and
    // CatalogLayout relies on that order, so a field added here must also be read in ItemOfRow and
    // written in FillRow. SrcSize is a double, which holds whole numbers of bytes exactly up to 2
    // to the power of 53.
    static const Fields fields{{.name = "OBJECTID", .type = FieldType::Oid, .nullable = false, .editable = false},
                               {.name = "Shape", .type = FieldType::Geometry, .required = true},
                               {.name = "Raster", .type = FieldType::Text, .length = 0},
                               {.name = "Name", .type = FieldType::Text, .length = 256},
                               {.name = "RasterType", .type = FieldType::Text, .length = 64},
                               {.name = "Category", .type = FieldType::SmallInteger},
                               {.name = "Tag", .type = FieldType::Text, .length = 64},
                               {.name = "GroupName", .type = FieldType::Text, .length = 256},
                               {.name = "ProductName", .type = FieldType::Text, .length = 64},
                               {.name = "CenterX", .type = FieldType::Double},
                               {.name = "CenterY", .type = FieldType::Double},
                               {.name = "ZOrder", .type = FieldType::Integer},
                               {.name = "LowPS", .type = FieldType::Double},
                               {.name = "HighPS", .type = FieldType::Double},
                               {.name = "MinPS", .type = FieldType::Double},
                               {.name = "MaxPS", .type = FieldType::Double},
                               {.name = "Bands", .type = FieldType::SmallInteger},
                               {.name = "PixelType", .type = FieldType::Text, .length = 32},
                               {.name = "NoData", .type = FieldType::Text, .length = 256},
                               {.name = "ValidRange", .type = FieldType::Text, .length = 256},
                               {.name = "Stale", .type = FieldType::SmallInteger},
                               {.name = "ItemTS", .type = FieldType::Date},
                               {.name = "SrcTime", .type = FieldType::Date},
                               {.name = "SrcSize", .type = FieldType::Double},
                               {.name = "CachePath", .type = FieldType::Text, .length = 1024}};
    return fields;
}

/// Of the seamlines: where the blend band lies (1 astride the edge, 2 inside, 3 outside), and the units of its
/// width (1 cells, 2 ground units).
const Field c_blendTypeField{.name = "BlendType", .type = FieldType::SmallInteger};
// SchemaOf, Open and Finish share this constant and the one before it, since Finish adds the two
// fields to tables that were made without them.
const Field c_blendUnitsField{.name = "BlendWidthUnits", .type = FieldType::SmallInteger};

// Comes first in each schema here, so that attributes of tables without a shape start at position
// 1. Code that reads or writes rows by position counts on it.
Field IdField() {
    return {.name = "OBJECTID", .type = FieldType::Oid, .nullable = false, .editable = false};
}
Field ShapeField() {
    return {.name = "Shape", .type = FieldType::Geometry, .required = true};
}

TableSchema PolygonSchema(Fields fields, const SpatialReference& reference, StringView keyword) {
    return {.fields = std::move(fields),
            .geometry = {.type = GeometryType::Polygon, .spatialReference = reference},
            .configKeyword = String(keyword)};
}

// Without a geometry the rows have no shape column: Key is at position 1 and Value at 2 in the
// definition table.
TableSchema PlainSchema(Fields fields, StringView keyword) {
    return {.fields = std::move(fields), .configKeyword = String(keyword)};
}

// Gives the layout for a table suffix, where the empty suffix is the catalog. A suffix that
// matches no branch gets the key and value layout at the end, so a new kind of table needs a
// branch of its own.
TableSchema SchemaOf(StringView suffix, const SpatialReference& reference, StringView keyword) {
    if (suffix.empty())
        return PolygonSchema(CatalogFields(), reference, keyword);
    if (suffix == "_boundary")
        return PolygonSchema({IdField(), ShapeField()}, reference, keyword);
    // Open and Finish find these fields by name, so tables with another order or with fewer blend
    // fields still work.
    if (suffix == "_seamlines")
        return PolygonSchema({IdField(),
                              ShapeField(),
                              {.name = "ItemOID", .type = FieldType::Integer},
                              {.name = "BlendWidth", .type = FieldType::Double},
                              {.name = "LowPS", .type = FieldType::Double},
                              {.name = "MinPS", .type = FieldType::Double},
                              {.name = "MaxPS", .type = FieldType::Double},
                              c_blendTypeField,
                              c_blendUnitsField},
                             reference, keyword);
    // Open reads and Finish writes these by position, from CellSize at 1 to HasSeamlines at 5, so
    // their order is part of the format.
    if (suffix == "_levels")
        return PlainSchema({IdField(),
                            {.name = "CellSize", .type = FieldType::Double},
                            {.name = "MinPS", .type = FieldType::Double},
                            {.name = "MaxPS", .type = FieldType::Double},
                            {.name = "Flags", .type = FieldType::Integer},
                            {.name = "HasSeamlines", .type = FieldType::SmallInteger}},
                           keyword);
    // Finish writes the rows by position: the id at 0, the shape at 1, then UTC, Tool, Parameters
    // and Text from 2 to 5. The shape is not marked as required, because an entry of a run that
    // removed nothing has an empty one.
    if (suffix == "_log")
        // The shape is the footprints of the items that the run removed.
        return {.fields = {IdField(),
                           {.name = "Shape", .type = FieldType::Geometry},
                           {.name = "UTC", .type = FieldType::Date},
                           {.name = "Tool", .type = FieldType::Text, .length = 128},
                           {.name = "Parameters", .type = FieldType::Text, .length = 0},
                           {.name = "Text", .type = FieldType::Text, .length = 0}},
                .geometry = {.type = GeometryType::Polygon, .spatialReference = reference},
                .configKeyword = String(keyword)};
    // Findings reads these by position, 1 to 5, and Finish writes them in the same order.
    if (suffix == "_analysis")
        return PlainSchema({IdField(),
                            {.name = "ResultId", .type = FieldType::Integer},
                            {.name = "ResultType", .type = FieldType::Text, .length = 64},
                            {.name = "Severity", .type = FieldType::SmallInteger},
                            {.name = "MessageText", .type = FieldType::Text, .length = 1024},
                            {.name = "ItemCount", .type = FieldType::Integer}},
                           keyword);
    if (suffix == "_colorcorrection")
        return PlainSchema({IdField(),
                            {.name = "ItemOID", .type = FieldType::Integer},
                            {.name = "Method", .type = FieldType::Text, .length = 64},
                            {.name = "Parameters", .type = FieldType::Text, .length = 0}},
                           keyword);
    if (suffix == "_stereo")
        // The shape is the overlap of the pair.
        return PolygonSchema({IdField(),
                              ShapeField(),
                              {.name = "ItemOID1", .type = FieldType::Integer},
                              {.name = "ItemOID2", .type = FieldType::Integer},
                              {.name = "Overlap", .type = FieldType::Double},
                              {.name = "IntersectionAngle", .type = FieldType::Double},
                              {.name = "OmegaPhiDifference", .type = FieldType::Double},
                              {.name = "GSDRatio", .type = FieldType::Double},
                              {.name = "Selected", .type = FieldType::SmallInteger}},
                             reference, keyword);
    // The layout of the definition table, and of any suffix not named above. Each value is JSON
    // text, as DefinitionRows makes it.
    return PlainSchema({IdField(),
                        {.name = "Key", .type = FieldType::Text, .length = 64},
                        {.name = "Value", .type = FieldType::Text, .length = 0}},
                       keyword);
}

// Null, text and other kinds all read as no value, which keeps "not given" apart from a real 0.
// NumberOrNull is the way back.
std::optional<double> OptionalNumber(const Json& json) {
    return json.is_number() ? std::optional(json.get<double>()) : std::nullopt;
}

Json NumberOrNull(const std::optional<double>& value) {
    return value ? Json(*value) : Json(nullptr);
}

// Each value is written in its own JSON kind, because ServingOfJson chooses the type from that
// kind alone. A double of 2 is written as 2.0 and so comes back as a double.
Json ServingJson(const std::map<String, ServingValue>& serving) {
    Json json = Json::object();
    for (const auto& [name, value] : serving)
        std::visit([&, name = name](const auto& held) { json[name] = held; }, value);
    return json;
}

// Whole numbers are tested before numbers in general, since is_number also holds for them and
// would turn each into a double. Null, arrays and objects are left out.
std::map<String, ServingValue> ServingOfJson(const Json& json) {
    std::map<String, ServingValue> serving;
    for (const auto& [name, value] : json.items()) {
        if (value.is_boolean())
            serving[name] = value.get<bool>();
        else if (value.is_number_integer())
            serving[name] = value.get<int64_t>();
        else if (value.is_number())
            serving[name] = value.get<double>();
        else if (value.is_string())
            serving[name] = value.get<String>();
    }
    return serving;
}

/// The definition as rows of a key and a JSON value.
std::vector<std::pair<String, String>> DefinitionRows(const MosaicDefinition& definition) {
    Json bands = Json::array();
    for (const MosaicBand& band : definition.bands)
        bands.push_back({{"name", band.name},
                         {"wavelengthMin", NumberOrNull(band.wavelengthMin)},
                         {"wavelengthMax", NumberOrNull(band.wavelengthMax)}});
    // One entry per element, with null where there is no NoData value, so that positions in the
    // list are kept.
    Json noData = Json::array();
    for (const auto& value : definition.noData)
        noData.push_back(NumberOrNull(value));
    // Bytes that are not valid UTF-8 become the replacement character; by default the library
    // would throw on them and the definition could not be saved.
    const auto text = [](const Json& json) { return json.dump(-1, ' ', false, Json::error_handler_t::replace); };
    // The order and form of the rows must not vary from call to call: Finish compares the whole
    // list with the one made at opening to see whether the definition changed. Overviews and cache
    // hold JSON text already and go in as they are, or as an empty object.
    return {
        {"version", text(definition.version)},
        {"reference", text(definition.reference.Text())},
        {"pixelType", text(definition.pixelType ? Json(static_cast<int>(*definition.pixelType)) : Json(nullptr))},
        {"bandCount", text(definition.bandCount)},
        {"product", text(definition.product)},
        {"bands", text(bands)},
        {"noData", text(noData)},
        {"ranges", text({{"tolerance", definition.cellSizeTolerance}, {"maxRangeFactor", definition.maxRangeFactor}})},
        {"referencedSource", text(definition.referencedSource)},
        {"sideTables", text(definition.sideTables)},
        {"rasterTypes", text(definition.rasterTypes)},
        {"overviews", definition.overviews.empty() ? "{}" : definition.overviews},
        {"cache", definition.cache.empty() ? "{}" : definition.cache},
        {"properties", text(definition.properties)},
        {"serving", text(ServingJson(definition.serving))},
        {"transformations", text(definition.transformations)},
        {"processingTemplates", text(definition.processingTemplates)},
        {"publication", text(definition.publication)},
        {"functions", text(definition.functions)}};
}

// Only the version is required. Another key that is missing or of the wrong kind leaves the
// default of MosaicDefinition, so definitions with fewer keys still load. A wrong kind deeper
// inside, such as a property that is no text, throws, and Open reports it.
MosaicDefinition ParseDefinition(const std::map<String, Json>& rows) {
    MosaicDefinition definition;
    // A missing key gives a shared null, for which each test of kind below fails. The return type
    // is spelled out so that a reference comes back and not a copy.
    const auto at = [&](StringView key) -> const Json& {
        static const Json none;
        const auto found = rows.find(String(key));
        return found == rows.end() ? none : found->second;
    };
    if (!at("version").is_number_integer())
        throw Error("The definition has no version.");
    definition.version = at("version").get<int>();
    // Empty text leaves the reference unknown, and Open then takes the one of the catalog table.
    if (const Json& reference = at("reference"); reference.is_string() && !reference.get<String>().empty())
        definition.reference = SpatialReference::ParseWhenUsed(reference.get<String>());
    if (const Json& type = at("pixelType"); type.is_number_integer())
        definition.pixelType = static_cast<PixelType>(type.get<int>());
    if (const Json& count = at("bandCount"); count.is_number_integer())
        definition.bandCount = count.get<int>();
    if (const Json& product = at("product"); product.is_string())
        definition.product = product.get<String>();
    if (const Json& bands = at("bands"); bands.is_array()) {
        for (const Json& band : bands)
            definition.bands.push_back({band.value("name", String()),
                                        OptionalNumber(band.value("wavelengthMin", Json())),
                                        OptionalNumber(band.value("wavelengthMax", Json()))});
    }
    if (const Json& noData = at("noData"); noData.is_array()) {
        for (const Json& value : noData)
            definition.noData.push_back(OptionalNumber(value));
    }
    // Each of the two numbers keeps its default where it alone is missing.
    if (const Json& ranges = at("ranges"); ranges.is_object()) {
        definition.cellSizeTolerance = ranges.value("tolerance", definition.cellSizeTolerance);
        definition.maxRangeFactor = ranges.value("maxRangeFactor", definition.maxRangeFactor);
    }
    if (const Json& source = at("referencedSource"); source.is_string())
        definition.referencedSource = source.get<String>();
    if (const Json& tables = at("sideTables"); tables.is_array())
        definition.sideTables = tables.get<StringArray>();
    if (const Json& types = at("rasterTypes"); types.is_array())
        definition.rasterTypes = types.get<StringArray>();
    // Written out again from the parsed value, so spacing in the stored text does not matter. The
    // rows kept for comparison are made from this form too.
    if (const Json& overviews = at("overviews"); overviews.is_object())
        definition.overviews = overviews.dump();
    if (const Json& cache = at("cache"); cache.is_object())
        definition.cache = cache.dump();
    if (const Json& properties = at("properties"); properties.is_object())
        definition.properties = properties.get<std::map<String, String>>();
    if (const Json& serving = at("serving"); serving.is_object())
        definition.serving = ServingOfJson(serving);
    // Each entry is an array of two, a name and a direction, such as ["name", 1].
    if (const Json& transformations = at("transformations"); transformations.is_array())
        definition.transformations = transformations.get<std::vector<std::pair<String, int>>>();
    if (const Json& templates = at("processingTemplates"); templates.is_array())
        definition.processingTemplates = templates.get<StringArray>();
    // Counts the runs that published files. FilesWereCommitted compares it with the number in a
    // prepared record.
    if (const Json& publication = at("publication"); publication.is_number_integer())
        definition.publication = publication.get<int64_t>();
    if (const Json& functions = at("functions"); functions.is_string())
        definition.functions = functions.get<String>();
    return definition;
}

// Plain joining: "roads" and "_levels" give "roads_levels". An empty suffix gives the catalog
// itself.
String SideName(StringView name, StringView suffix) {
    return String(name) + String(suffix);
}

/// The rows of the definition table, or none where it is not one of ours.
std::optional<std::map<String, Json>> ReadDefinitionRows(Workspace& workspace, StringView name) {
    const auto entry = workspace.Find(SideName(name, c_definitionSuffix));
    if (!entry || entry->kind != &DatasetKind::Table)
        return std::nullopt;
    const TablePtr table = workspace.OpenTable(entry->name);
    const auto key = table->GetFields().Find("Key"), value = table->GetFields().Find("Value");
    if (!key || !value)
        return std::nullopt;
    std::map<String, Json> rows;
    const CursorPtr cursor = table->Search();
    for (Row row; cursor->Next(row);) {
        // Parsed without exceptions. One value that is no JSON makes the whole definition
        // unreadable, rather than letting the run go on with a default in its place.
        const Json parsed = Json::parse(row[*value].ToText(), nullptr, false);
        if (parsed.is_discarded())
            return std::nullopt;
        // Where a key occurs twice, the row read last counts.
        rows[row[*key].ToText()] = parsed;
    }
    // A table that merely has Key and Value fields is told apart here.
    if (!rows.contains("version"))
        return std::nullopt;
    return rows;
}

String WorkspaceFolderOf(const DatasetLocation& at) {
    return at.workspacePath;
}

/// The folder of the mosaic dataset's own files of one kind: beside a `.gpkg` or a connection file, inside a `.gdb`.
String FilesFolder(StringView path, StringView kind) {
    // For a mosaic dataset "m" and the kind "cache", "/d/a.gdb" gives "/d/a.gdb/kessaline.cache.m"
    // and "/d/a.gpkg" gives "/d/a.gpkg.cache/m". DeleteMosaicDataset relies on the second form to
    // find the holding folder by its extension.
    const DatasetLocation at = Locate(path);
    const String name = GPCatalogPath(at.name).GetFile();
    if (at.factory->format == DataFormat::Gdb)
        return fs::path(WorkspaceFolderOf(at)) / Format("kessaline.{}.{}", kind, name);
    return fs::path(WorkspaceFolderOf(at) + "." + String(kind)) / name;
}

// The views point into the static list of CatalogFields, which lives as long as the process.
// Position i here is position i in CatalogLayout::own.
const std::vector<StringView>& OwnFieldNames() {
    static const std::vector<StringView> names = [] {
        std::vector<StringView> list;
        for (const Field& field : CatalogFields())
            list.push_back(field.name);
        return list;
    }();
    return names;
}

struct CatalogLayout {
    // The position of each field of the table, by name and without regard to case.
    std::map<String, int, LessNoCase> positions;
    /// The fields that are not the catalog's own, which items keep in `extra`.
    std::vector<std::pair<String, int>> extras;
    /// The positions of the own fields, in their order, so that reading a row needs no search by name.
    std::vector<int> own;
    // Gives the position of a field in the table, or -1 where it has none. Own names are matched
    // exactly, as the code here writes them; other names go through the map, which ignores case.
    int Of(StringView name) const {
        const std::vector<StringView>& names = OwnFieldNames();
        for (size_t i = 0; i < names.size(); ++i) {
            if (names[i] == name)
                return own[i];
        }
        const auto found = positions.find(String(name));
        return found == positions.end() ? -1 : found->second;
    }
};

// Worked out once per table and used for all its rows. It must be made after fields have been
// added, as Finish does, or the new ones would have no position.
CatalogLayout LayoutOf(const Table& table) {
    CatalogLayout layout;
    const Fields& fields = table.GetFields();
    for (int i = 0; i < fields.Count(); ++i)
        layout.positions[fields[i].name] = i;
    // Whatever is not in CatalogFields lands in the extras, among them the field for a given
    // coordinate system and those of editor tracking.
    for (const auto& [name, position] : layout.positions) {
        if (std::ranges::none_of(OwnFieldNames(), [&](StringView own) { return EqualsNoCase(own, name); }))
            layout.extras.emplace_back(name, position);
    }
    // A field that the table lacks still takes a place, as -1, so that the list stays in step with
    // OwnFieldNames.
    for (const StringView name : OwnFieldNames()) {
        const auto found = layout.positions.find(String(name));
        layout.own.push_back(found == layout.positions.end() ? -1 : found->second);
    }
    return layout;
}

// A missing field reads as null, so a catalog with fewer fields gives items with default values
// instead of an error.
Variant At(const Row& row, const CatalogLayout& layout, StringView name) {
    const int position = layout.Of(name);
    return position < 0 ? Variant() : row[position];
}

// Nulls become empty text, 0 or a default date. An item therefore cannot tell a null from a 0, and
// code that cares treats 0 as unknown, as AnalyzeMosaic does for SrcSize.
MosaicItem ItemOfRow(const Row& row, const CatalogLayout& layout) {
    const auto text = [&](StringView name) { return At(row, layout, name).ToText(); };
    const auto number = [&](StringView name) { return At(row, layout, name).ToDouble().value_or(0); };
    const auto whole = [&](StringView name) { return At(row, layout, name).ToInteger().value_or(0); };
    MosaicItem item{.oid = row.oid,
                    .shape = row.shape,
                    .raster = text("Raster"),
                    .name = text("Name"),
                    .rasterType = text("RasterType"),
                    .category = static_cast<int>(whole("Category")),
                    .tag = text("Tag"),
                    .groupName = text("GroupName"),
                    .productName = text("ProductName"),
                    .centerX = number("CenterX"),
                    .centerY = number("CenterY"),
                    .zOrder = static_cast<int>(whole("ZOrder")),
                    .lowPS = number("LowPS"),
                    .highPS = number("HighPS"),
                    .minPS = number("MinPS"),
                    .maxPS = number("MaxPS"),
                    .bands = static_cast<int>(whole("Bands")),
                    .pixelType = text("PixelType"),
                    .noData = text("NoData"),
                    .validRange = text("ValidRange"),
                    .stale = whole("Stale") != 0,
                    .itemTS = At(row, layout, "ItemTS").ToDate().value_or(DateTime{}),
                    .srcTime = At(row, layout, "SrcTime").ToDate().value_or(DateTime{}),
                    .srcSize = static_cast<int64_t>(number("SrcSize")),
                    .cachePath = text("CachePath")};
    // Kept as they are, nulls included, so that a row written back loses nothing of fields that
    // this code does not know.
    for (const auto& [name, position] : layout.extras)
        item.extra[name] = row[position];
    return item;
}

/// The stamps of an item are the system's own, and go in as the catalog's `fields` keep them, unsaid.
void FillRow(Row& row, const MosaicItem& item, const CatalogLayout& layout, const Fields& fields) {
    // A field that the table lacks is passed over without an error.
    const auto set = [&](StringView name, Variant value) {
        if (const int position = layout.Of(name); position >= 0)
            row[position] = std::move(value);
    };
    const auto stamp = [&](StringView name, DateTime moment) {
        if (const int position = layout.Of(name); position >= 0)
            row[position] = fields[position].Kept(moment);
    };
    // The id is not put among the values: Finish passes it in the row's oid, and SelectItems fills
    // it in for clauses that name it.
    row.shape = item.shape;
    set("Raster", item.raster);
    set("Name", item.name);
    set("RasterType", item.rasterType);
    set("Category", item.category);
    set("Tag", item.tag);
    set("GroupName", item.groupName);
    set("ProductName", item.productName);
    set("CenterX", item.centerX);
    set("CenterY", item.centerY);
    set("ZOrder", item.zOrder);
    set("LowPS", item.lowPS);
    set("HighPS", item.highPS);
    set("MinPS", item.minPS);
    set("MaxPS", item.maxPS);
    set("Bands", item.bands);
    set("PixelType", item.pixelType);
    set("NoData", item.noData);
    set("ValidRange", item.validRange);
    set("Stale", item.stale ? 1 : 0);
    stamp("ItemTS", item.itemTS);
    stamp("SrcTime", item.srcTime);
    set("SrcSize", static_cast<double>(item.srcSize));
    set("CachePath", item.cachePath);
    // An extra whose field is not in this table is dropped from the row, which is why Finish adds
    // the field for given systems before it makes the layout.
    for (const auto& [name, value] : item.extra)
        set(name, value);
}

/// Adds the fields of editor tracking that the catalog lacks, and has it keep them.
void TrackEditors(AutoEditSession& edit) {
    // Indexed by the number of the role, so the order must be that of TrackingRole.
    static constexpr StringView c_names[] = {"created_user", "created_date", "last_edited_user", "last_edited_date"};
    EditorTracking tracking;
    for (const TrackingRole role : c_trackingRoles) {
        const String name(c_names[static_cast<size_t>(role)]);
        // A field of that name that is already there is used as it is, with its own type and
        // length.
        if (!edit.GetTable().GetFields().Find(name))
            edit.AddField(EditorTracking::IsDateRole(role)
                              ? Field{.name = name, .type = FieldType::Date}
                              : Field{.name = name, .type = FieldType::Text, .length = 255});
        tracking.FieldOf(role) = name;
    }
    // Set last, when each of the named fields is in the table.
    edit.SetEditorTracking(tracking);
}

}  // namespace

// All that a mosaic dataset knows between Open and Finish: the values as they are now, the flags
// and sets that say what differs, and the values as they were read.
struct MosaicDataset::State {
    String path;
    DatasetLocation location;
    /// Held by a run that changes it, before it reads it.
    std::shared_ptr<void> editLock;
    /// The catalog's name in the workspace.
    String name;
    MosaicDefinition definition;
    // Raised by SetDefinition, and taken back by Finish where the rows turn out as they were.
    bool definitionChanged = false;

    /// Read from the catalog when first needed, so that a run that only asks about the dataset reads no item.
    std::vector<MosaicItem> items;
    // While this is false, an empty list of items says nothing about the catalog. Items() sets it.
    bool itemsRead = false;
    /// The edit of raster and cache paths given while the items were not read; it edits the items when those are
    /// read, else the catalog's rows as they are written.
    std::function<bool(MosaicItem&)> pathEdit;
    // Adds up over the life of the object, from EditPaths and from the pass over the rows in
    // Finish.
    int64_t pathsEdited = 0;
    // An id is in at most one of the three. Touching an added item leaves it among the added, and
    // removing one takes it out of the changed and the added.
    std::set<ObjectId> changed, added, removed;
    // The id for the next added item. It is a forecast: the table gives the real one, and Finish
    // corrects the seamlines where they differ.
    ObjectId nextOid = 1;
    // Waits for Finish. Until then the table does not have the field, though items may already
    // hold values for it in extra.
    Fields newFields;
    /// Of the changed items whose changes are known field by field, those fields.
    std::map<ObjectId, std::set<String, LessNoCase>> changedFields;

    Geometry boundary;
    bool boundaryChanged = false;
    std::vector<MosaicLevel> levels;
    bool levelsChanged = false;
    std::vector<MosaicSeamline> seamlines;
    bool seamlinesChanged = false;
    std::vector<MosaicFinding> findings;
    bool findingsChanged = false;

    /// The tables as they were read, so that a run which sets them as they are writes nothing.
    struct Stored {
        // Held as rows, since comparing these compares all that would be written.
        std::vector<std::pair<String, String>> definition;
        Geometry boundary;
        std::vector<MosaicLevel> levels;
        std::vector<MosaicSeamline> seamlines;
        /// What the overviews were made of: the definition and, once read, the items.
        MosaicDefinition shown;
        // Copied before a waiting path edit is applied, so that edited paths show up as
        // differences.
        std::vector<MosaicItem> items;
    } stored;

    // The removed shape stays empty until Finish puts the union of all removed footprints into the
    // last entry.
    struct LogEntry {
        String tool, parameters, text;
        Geometry removed;
    };
    std::vector<LogEntry> log;
    // The footprints of items that this run removed, for the log and for RemovedSince.
    std::vector<Geometry> removedShapes;

    /// Side tables to make and to drop at `Finish`, by suffix.
    StringArray sideTablesToMake, sideTablesToDrop;
    /// Side tables whose rows the run replaces, by suffix.
    std::map<String, std::vector<MosaicSideRow>> sideRows;
    bool trackEditors = false;

    // The files to put in place and to take away in one folder. Both lists hold names directly
    // below that folder.
    struct StagedFolder {
        std::unique_ptr<FileStage> stage;
        StringArray obsolete;
        StringArray incoming;
    };
    // By the path of the folder that exists. StageOf hands out pointers to the values, which a map
    // keeps valid while other folders are added.
    std::map<String, StagedFolder> files;

    TablePtr Open(StringView suffix) const { return location.workspace->OpenTable(SideName(name, suffix)); }

    // Reads the catalog at the first call and hands out the same list afterwards. Other members go
    // through here, or through Find, before they rely on the items.
    std::vector<MosaicItem>& Items() {
        if (!itemsRead) {
            const TablePtr catalog = Open("");
            const CatalogLayout layout = LayoutOf(*catalog);
            const CursorPtr rows = catalog->Search();
            for (Row row; rows->Next(row);)
                items.push_back(ItemOfRow(row, layout));
            // Find and MarkStaleOverviews search by halves, which needs the items in ascending
            // order of id.
            std::ranges::sort(items, {}, &MosaicItem::oid);
            // A highest id of 41 makes 42 the next; an empty catalog leaves it at 1.
            nextOid = std::max(nextOid, items.empty() ? 1 : items.back().oid + 1);
            itemsRead = true;
            stored.items = items;
            // Taken out of the state before it runs, so that Finish does not apply the same edit
            // to the rows again.
            if (const auto edit = std::exchange(pathEdit, {}))
                for (MosaicItem& item : items)
                    EditPaths(item, edit);
        }
        return items;
    }

    void EditPaths(MosaicItem& item, const std::function<bool(MosaicItem&)>& edit) {
        if (!edit(item))
            return;
        // Notes the two fields if the item had no change yet or has changes known by field. An
        // item that is to be written whole has no entry in changedFields and must not get one, or
        // its other changes would not be written. Added items are inserted whole anyway.
        if (!added.contains(item.oid) && (changed.insert(item.oid).second || changedFields.contains(item.oid)))
            changedFields[item.oid].insert({"Raster", "CachePath"});
        ++pathsEdited;
    }

    // Gives the first item whose id is not below the one asked for, so callers must check that the
    // id is equal. With ids 3, 5 and 9, asking for 4 gives item 5.
    std::vector<MosaicItem>::iterator Find(ObjectId oid) {
        return std::ranges::lower_bound(Items(), oid, {}, &MosaicItem::oid);
    }

    /// The stage of the nearest folder above `file` that is there, and the file's path below that folder. A folder
    /// that is not there yet is staged whole in the one above it, so that it appears with its files or not at all.
    std::pair<StagedFolder*, fs::path> StageOf(const String& file) {
        fs::path there = fs::path(file).parent_path();
        // Climbs to the first folder that exists. For "/d/a.gpkg.overviews/m/t1.tif" with just
        // "/d" there, the stage is in "/d" and the path below it is "a.gpkg.overviews/m/t1.tif".
        for (std::error_code unreadable; !there.empty() && !fs::exists(there, unreadable);)
            there = there.parent_path();
        // A relative path can run out of parents; the working folder then takes that part.
        if (there.empty())
            there = ".";
        StagedFolder& staged = files[there.string()];
        if (!staged.stage)
            staged.stage = std::make_unique<FileStage>(there);
        return {&staged, fs::path(file).lexically_relative(there)};
    }
};

// Gives one value of an item by the name of its field, without regard to case.
Variant ItemFieldValue(const MosaicItem& item, StringView field) {
    // Reading a field by name is for the few that a rule names, such as the sort field; rows are filled by position.
    const auto is = [&](StringView name) { return EqualsNoCase(name, field); };
    if (is("OBJECTID"))
        return item.oid;
    if (is("Raster"))
        return item.raster;
    if (is("Name"))
        return item.name;
    if (is("RasterType"))
        return item.rasterType;
    if (is("Category"))
        return item.category;
    if (is("Tag"))
        return item.tag;
    if (is("GroupName"))
        return item.groupName;
    if (is("ProductName"))
        return item.productName;
    if (is("CenterX"))
        return item.centerX;
    if (is("CenterY"))
        return item.centerY;
    if (is("ZOrder"))
        return item.zOrder;
    if (is("LowPS"))
        return item.lowPS;
    if (is("HighPS"))
        return item.highPS;
    if (is("MinPS"))
        return item.minPS;
    if (is("MaxPS"))
        return item.maxPS;
    if (is("Bands"))
        return item.bands;
    if (is("PixelType"))
        return item.pixelType;
    if (is("ItemTS"))
        return item.itemTS;
    if (is("SrcTime"))
        return item.srcTime;
    if (is("SrcSize"))
        return static_cast<double>(item.srcSize);
    // Fields that are not the catalog's own come after the fixed names.
    for (const auto& [name, value] : item.extra) {
        if (EqualsNoCase(name, field))
            return value;
    }
    // Null for a name that matches nothing above.
    return {};
}

StringArray ItemDatumShifts(const MosaicDefinition& definition, const SpatialReference& from,
                            const WKSEnvelope& given) {
    // Names the datum transformations to use between a raster's system and that of the mosaic
    // dataset. Listed ones that fit come first, otherwise the first that is offered for the place
    // is taken, and the answer is remembered.
    const SpatialReference& to = definition.reference;
    // Nothing can be chosen for an unknown system, and nothing is needed where the two share a
    // datum.
    if (from.IsUnknown() || to.IsUnknown() || !IsTransformationRequired(from, to))
        return {};
    // Chosen for the squares of 100 km that the raster meets, so that the many items of one place share one choice.
    WKSEnvelope extent = given;
    if (!extent.IsEmpty()) {
        // The step is 100 km in the units of the raster's system. In metres, a raster from 512300
        // to 538900 is widened to 500000 to 600000, so its neighbours in that square arrive at the
        // same key.
        const double step = 1e5 / from.MetersPerUnit();
        extent = {std::floor(extent.xMin / step) * step, std::floor(extent.yMin / step) * step,
                  std::ceil(extent.xMax / step) * step, std::ceil(extent.yMax / step) * step};
    }
    StringArray listed;
    // The names alone are used here; the direction stored with each is not.
    for (const auto& [name, direction] : definition.transformations)
        listed.push_back(name);
    // Asked for each item every time a view is composed, and the same for all of a datum's items of one place.
    static std::mutex guard;
    static std::map<String, StringArray> chosen;
    // Holds everything that the choice depends on: both datums, the listed names and the widened
    // extent. Leaving one out would hand an item the choice made for another.
    const String key = Format("{}\n{}\n{}\n{} {} {} {}", from.GeographicBase().Wkt(), to.GeographicBase().Wkt(),
                              Join(listed, "\n"), extent.xMin, extent.yMin, extent.xMax, extent.yMax);
    {
        // The lock is let go before the search below, so that a slow search does not hold up other
        // threads. Two threads may then work out the same key.
        const std::lock_guard lock(guard);
        if (const auto found = chosen.find(key); found != chosen.end())
            return found->second;
    }
    StringArray shifts;
    try {
        shifts = ApplicableTransformations(listed, from, to);
    } catch (const Error&) {
        // A name that this system does not know is passed over, as one that leads elsewhere is.
    }
    // Reached with an empty list where no listed name fits or one of them raised an error.
    if (shifts.empty()) {
        const std::vector<GeoTransformation> offered = CollectTransformationsBetween(from, to, extent);
        if (!offered.empty())
            shifts.push_back(offered.front().name);
    }
    const std::lock_guard lock(guard);
    // If another thread was first, emplace keeps its entry and that one is returned. The copy is
    // made while the lock is still held. An empty choice is remembered as well.
    return chosen.emplace(key, shifts).first->second;
}

// A missing field, a null and blank text all mean that the item has no system given to it, and the
// raster's own is used.
std::optional<SpatialReference> GivenSystemOf(const MosaicItem& item) {
    const auto found = item.extra.find(String(c_itemSystemField));
    if (found == item.extra.end() || found->second.IsNull())
        return std::nullopt;
    const String text = found->second.ToText();
    if (Trim(text).empty())
        return std::nullopt;
    return SpatialReference::ParseWhenUsed(text);
}

// Changes the item alone: the caller must also call Touch or TouchFields, or Finish will not write
// it. Without a system, an existing entry becomes null and none is added, so catalogs that lack
// the field do not gain it.
void SetGivenSystem(MosaicItem& item, const std::optional<SpatialReference>& system) {
    if (system && !system->IsUnknown())
        item.extra[String(c_itemSystemField)] = system->Text();
    else if (const auto found = item.extra.find(String(c_itemSystemField)); found != item.extra.end())
        found->second = Variant();
}

// Opens the raster of an item and, where the item was given a coordinate system, puts the raster
// in it. Callers that open the path themselves would miss that system.
RasterDataset OpenItemRaster(const MosaicItem& item) {
    RasterDataset raster = [&] {
        try {
            return RasterDataset::Open(item.raster);
        } catch (const Error& error) {
            // An item whose file has gone is the mosaic dataset's to mend, not the user's input.
            if (error.GetMessage().id != msg::DatasetNotFound.id)
                throw;
            // Names the item and its path, which the general message for a missing dataset cannot
            // do. Other errors go on unchanged.
            throw Error(
                Format("Item {} of the mosaic dataset, {}, is missing: its file does not exist. Point it at the "
                       "file's new place with Repair Mosaic Dataset Paths, or take it out with Remove Rasters "
                       "From Mosaic Dataset or Synchronize Mosaic Dataset with REMOVE_BROKEN_ITEMS.",
                       item.oid, item.raster),
                E_FAIL);
        }
    }();
    if (const std::optional<SpatialReference> given = GivenSystemOf(item))
        return std::move(raster).InSystem(*given);
    return raster;
}

std::span<const StringView> MosaicCatalogFieldNames() {
    return OwnFieldNames();
}

// Built at the first call and kept, so that the pointers which FindProductDefinition gives out
// stay valid.
std::span<const ProductDefinition> ProductDefinitions() {
    // Wavelengths in nanometres.
    static const std::vector<ProductDefinition> definitions{
        {"NaturalColorRGB", "NATURAL_COLOR_RGB", {{"Red", 630, 690}, {"Green", 530, 570}, {"Blue", 450, 510}}},
        {"NaturalColorRGBI",
         "NATURAL_COLOR_RGBI",
         {{"Red", 630, 690}, {"Green", 530, 570}, {"Blue", 450, 510}, {"NearInfrared", 760, 900}}},
        {"FalseColorIRG", "FALSE_COLOR_IRG", {{"NearInfrared", 760, 900}, {"Red", 630, 690}, {"Green", 530, 570}}},
        {"Landsat8",
         "LANDSAT_8",
         {{"CoastalAerosol", 430, 450},
          {"Blue", 450, 510},
          {"Green", 530, 590},
          {"Red", 640, 670},
          {"NearInfrared", 850, 880},
          {"ShortWaveInfrared_1", 1570, 1650},
          {"ShortWaveInfrared_2", 2110, 2290},
          {"Cirrus", 1360, 1380}}},
        {"Sentinel2",
         "SENTINEL2",
         {{"CoastalAerosol", 433, 453},
          {"Blue", 458, 523},
          {"Green", 543, 578},
          {"Red", 650, 680},
          {"RedEdge_1", 698, 713},
          {"RedEdge_2", 733, 748},
          {"RedEdge_3", 773, 793},
          {"NearInfrared", 785, 900},
          {"NarrowNearInfrared", 855, 875},
          {"WaterVapour", 935, 955},
          {"Cirrus", 1360, 1390},
          {"ShortWaveInfrared_1", 1565, 1655},
          {"ShortWaveInfrared_2", 2100, 2280}}},
    };
    return definitions;
}

// Both forms of the name are accepted, without regard to case or surrounding blanks: " landsat_8 "
// and "Landsat8" find the same entry. Null for an unknown name.
const ProductDefinition* FindProductDefinition(StringView keywordOrKey) {
    for (const ProductDefinition& definition : ProductDefinitions()) {
        if (EqualsNoCase(definition.keyword, Trim(keywordOrKey)) || EqualsNoCase(definition.key, Trim(keywordOrKey)))
            return &definition;
    }
    return nullptr;
}

bool IsMosaicCatalog(Workspace& workspace, const DatasetEntry& entry) {
    // Only the tables' schemas are looked at, so that the catalogue reads no rows to tell the kind.
    if (entry.kind != &DatasetKind::FeatureClass)
        return false;
    const auto definition = workspace.Find(SideName(GPCatalogPath(entry.name).GetFile(), c_definitionSuffix));
    if (!definition || definition->kind != &DatasetKind::Table)
        return false;
    const TablePtr table = workspace.OpenTable(definition->name);
    // Whether the rows can be read is not asked here. A table with the two fields but a broken
    // definition passes, and Open then reports what is wrong.
    return table->GetFields().Find("Key") && table->GetFields().Find("Value");
}

bool IsMosaicDataset(StringView path) {
    return Locate(path).kind == &DatasetKind::MosaicDataset;
}

// Reads the definition table alone, without loading boundary, levels and seamlines as Open does.
// Empty where there is no workspace, no readable definition or no chain.
String MosaicChainOf(StringView path) {
    const DatasetLocation at = Locate(path);
    if (!at.workspace)
        return {};
    const auto rows = ReadDefinitionRows(*at.workspace, at.name);
    if (!rows)
        return {};
    const auto found = rows->find("functions");
    return found != rows->end() && found->second.is_string() ? found->second.get<String>() : String();
}

String DefaultMosaicChain() {
    // Doubled braces are how a single brace is written in a format text; the one plain pair takes
    // the name of the variable.
    return Format(R"({{"function": "Mosaic Function", "arguments": {{"Rasters": {{"variable": "{}"}}}}}})",
                  c_mosaicItemsVariable);
}

String DefaultOverviewFolder(StringView path) {
    return FilesFolder(path, "overviews");
}

String DefaultCacheFolder(StringView path) {
    return FilesFolder(path, "cache");
}

String ThumbnailFolder(StringView path) {
    return FilesFolder(path, "thumbnails");
}

// Makes all tables with a new definition and no items. The tables are filled first and committed
// afterwards, the definition last.
void MosaicDataset::Create(StringView path, const MosaicDefinition& definition, StringView configKeyword) {
    const GPCatalogPath target(path);
    if (!IsGeodatabase(target.Format()))
        throw Error(
            msg::CannotCreateOutput(String(path)).With("A mosaic dataset is made in a .gpkg, a .gdb or a database."),
            E_INVALIDARG);
    // What an older mosaic dataset of the name kept in its folders goes when the new one is there.
    StringArray oldFolders;
    // Asked before anything is written, while the path still leads to the older dataset.
    if (IsMosaicDataset(path))
        oldFolders = {DefaultOverviewFolder(path), DefaultCacheFolder(path), ThumbnailFolder(path)};
    std::vector<TableWriter> writers;
    writers.emplace_back(path, SchemaOf("", definition.reference, configKeyword),
                         std::vector<TableIndex>{{.name = "Shape", .fields = {"Shape"}, .spatial = true}});
    // The definition suffix must be the last of this list, since the next step puts the definition
    // rows into the last writer.
    for (StringView suffix : c_mosaicTableSuffixes)
        writers.emplace_back(String(path) + String(suffix), SchemaOf(suffix, definition.reference, configKeyword));
    TableWriter& rows = writers.back();
    for (const auto& [key, value] : DefinitionRows(definition)) {
        // Position 0 is the id, which is left for the table to give.
        Row row = rows.NewRow();
        row[1] = key;
        row[2] = value;
        rows.Insert(std::move(row));
    }
    // Each writer is finished before the first one commits, so an error while finishing comes
    // before any table is replaced.
    for (TableWriter& writer : writers)
        writer.Finish();
    DatasetLocation at = Locate(path);
    // The workspace can be absent here, when the file is yet to be made.
    JoinedCommits joined(at.workspace ? at.workspace.get() : nullptr);
    // A .gpkg takes the tables in one transaction of its file, rather than a commit of the file for each; a file that
    // is not there yet is made by the first table.
    std::optional<gpkg::SharedTransaction::Share> enclosing;
    // Starts the shared transaction of a .gpkg, unless the commits are already joined by other
    // means. For other workspaces it does nothing.
    const auto enclose = [&](const DatasetLocation& in) {
        if (auto* const file = dynamic_cast<gpkg::GpkgWorkspace*>(in.workspace.get()); file && !joined.Joins()) {
            enclosing.emplace(file->Transaction());
            enclosing->Enclose();
        }
    };
    enclose(at);
    // The definition comes last: until it is there, the other tables are no mosaic dataset.
    for (TableWriter& writer : writers) {
        writer.Commit();
        // When the first table has made the file, there is a workspace to take the transaction
        // from, and the remaining tables go into it.
        if (!enclosing && &writer == &writers.front())
            enclose(Locate(path));
    }
    // The transaction ends before the joined commits are published.
    if (enclosing)
        enclosing->Commit();
    joined.Publish();
    // Last of all, since a failure before this point must leave the older dataset its files.
    for (const String& folder : oldFolders)
        fs::remove_all(folder);
}

void MosaicDataset::CreateReferenced(StringView path, const MosaicDefinition& definition) {
    const GPCatalogPath target(path);
    if (EndsWithNoCase(target.Text(), ".amd")) {
        // A file of its own: a GeoPackage that holds the tables under the file's base name.
        const String container = target.Text();
        // A target "/d/sites.amd" becomes the dataset "/d/sites.amd/sites", with the .amd file as
        // its geodatabase.
        Create(Format("{}/{}", container, target.GetBaseName()), definition);
        return;
    }
    Create(path, definition);
}

namespace {

/// The kind of the record of a mosaic dataset that a run makes in a .gdb (`MadeMosaic`).
constexpr StringView c_madeMosaic = "mosaic";

/// After a kill, the mosaic dataset that the run made goes while its catalog holds no item, or whatever it holds where
/// it was built aside; a .gdb that the run made for it goes after it, where it then holds nothing (`ContainerClaim`).
[[maybe_unused]] const bool c_removesMadeMosaics = [] {
    // Registered while the program starts, so that leftovers can be cleared before anything in
    // this file has been called. The constant exists just to run this.
    SetMadeStoreRemover(
        c_madeMosaic,
        [](const fs::path& gdb, const StringArray& details) {
            // The details are those of MadeMosaic::Details, in that order: name, time of the
            // record, identity of the catalog, and "aside" or "new". A symbolic link does not
            // count as a folder here, so what it points at is not touched.
            if (details.size() < 4 || details[0].empty() || !fs::is_directory(fs::symlink_status(gdb)))
                return;
            RequireNoLockWithin(gdb, gdb.string());
            const String path = (gdb / details[0]).string();
            const DatasetLocation at = Locate(path);
            if (at.kind != &DatasetKind::MosaicDataset || !at.workspace)
                return;
            // Tells which file holds the rows of the catalog. Without one the dataset cannot be
            // matched with the record, and it stays.
            auto* const files = at.workspace->Offers<TableRowFiles>();
            const std::optional<fs::path> rows = files ? files->RowsFileOf(at.name) : std::nullopt;
            if (!rows)
                return;
            // Where the run was killed before it could tell which it made, or where it fills one built aside, one
            // made after the record: no run of ours can have made another since the kill, as this comes first of all
            // that opens the .gdb.
            const bool aside = details[3] == "aside";
            const std::optional<int64_t> born = BornAt(*rows), since = ParseInteger(details[1]);
            // The catalog is the run's own if its file has the recorded identity. Where none was
            // recorded, or it was built aside, the time decides: with a record from 1000, a file
            // born at 1005 matches and one born at 990 does not. An unknown time matches nothing.
            const bool same = (!details[2].empty() && FileIdentity(*rows) == details[2]) ||
                              ((details[2].empty() || aside) && born && since && *born >= *since);
            // A catalog with items in it is somebody's data and is kept, unless it was built aside
            // and so was not yet in its final place.
            if (same && (aside || at.workspace->OpenTable(at.name)->IsEmpty({})))
                DeleteDataset(path);
        },
        true);
    return true;
}();

}  // namespace

// Leaves a record beside the .gdb that says what the run is about to make, so that the remover
// above can find it after a kill. For other formats there is no record and Made does nothing.
MadeMosaic::MadeMosaic(StringView path, bool aside) : m_path(path), m_aside(aside) {
    const GPCatalogPath target(path);
    if (target.Format() != DataFormat::Gdb)
        return;
    const String container = target.WorkspacePath();
    // Made absolute, since a later process that reads the record may run in another folder.
    m_gdb = fs::absolute(container.c_str()).lexically_normal();
    m_name = fs::path(String(path)).lexically_relative(container.c_str()).generic_string();
    // A .gdb that is made for it is the run's until the run ends.
    DatasetLocation location = Locate(path);
    m_container = ClaimContainer(location);
    m_record = std::make_unique<MadeStore>(m_gdb.parent_path(), m_gdb.filename().string(), c_madeMosaic);
    // Written before the catalog exists, hence with no identity. If the run ends before Made is
    // called, the time of the record has to do.
    m_record->Made(Details(""));
}

MadeMosaic::~MadeMosaic() = default;

// The remover reads these by position, so order and count must change in both places together.
StringArray MadeMosaic::Details(const String& catalog) const {
    const std::optional<int64_t> born = m_record->Born();
    return {m_name, born ? Format("{}", *born) : "", catalog, m_aside ? "aside" : "new"};
}

// To be called once the catalog is there: it writes the record again with the identity of the
// catalog's file. It must not throw, and on failure the first record simply stays in force.
void MadeMosaic::Made() noexcept {
    if (!m_record)
        return;
    try {
        const DatasetLocation at = Locate(m_path);
        auto* const files = at.workspace ? at.workspace->Offers<TableRowFiles>() : nullptr;
        const std::optional<fs::path> rows = files ? files->RowsFileOf(at.name) : std::nullopt;
        if (const std::optional<String> identity = rows ? FileIdentity(*rows) : std::nullopt)
            m_record->Made(Details(*identity));
    } catch (const std::exception&) {
        // Unknown, it is told by when it was made.
    }
}

MosaicDataset::MosaicDataset(std::unique_ptr<State> state) : m_state(std::move(state)) {}
// These are defined here because State is complete in this file alone, and a unique_ptr needs the
// complete type to destroy what it holds.
MosaicDataset::MosaicDataset(MosaicDataset&&) noexcept = default;
MosaicDataset& MosaicDataset::operator=(MosaicDataset&&) noexcept = default;
MosaicDataset::~MosaicDataset() = default;

namespace {

/// The right of one run to change the mosaic dataset; none where its workspace keeps no locks.
std::shared_ptr<void> LockForEdit(Workspace& workspace, const String& name, const String& path) {
    // Tries to take the lock every 50 ms for up to 60 seconds and then gives up with an error. The
    // lock lasts as long as the returned pointer, which State keeps.
    auto* const names = workspace.Offers<AttributeDomains>();
    if (!names)
        return nullptr;
    using namespace std::chrono_literals;
    // A steady clock, so that setting the system time does not lengthen or cut the wait.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    for (;;) {
        NameLocks locks = names->LockNames({"mosaic dataset " + name});
        if (!locks.refused)
            return std::move(locks.held);
        // Checked after a try, so at least one is made.
        if (std::chrono::steady_clock::now() > deadline)
            throw Error(msg::CannotLockSchema(path).With("Another run is changing it."), E_FAIL);
        std::this_thread::sleep_for(50ms);
    }
}

// The first word of the record that Finish leaves with prepared files, and the name under which
// the decider below is registered. The two must agree.
constexpr StringView c_filesRecord = "mosaic";

/// Whether the files that a killed run prepared were committed with its tables: whether the definition that is stored
/// counts their publication.
std::optional<bool> FilesWereCommitted(StringView record) {
    // Gives true to publish the files, false to drop them, and no value where it cannot be told
    // now. A record that is malformed counts as not committed.
    const Json json = Json::parse(record, nullptr, false);
    if (!json.is_object() || !json.contains("path") || !json.contains("publication"))
        return false;
    DatasetLocation at;
    try {
        at = Locate(json["path"].get<String>());
    } catch (const std::exception&) {
        return std::nullopt;  // Perhaps a database that cannot be reached now.
    }
    // Without the dataset, there is nothing that the files could belong to.
    if (at.kind != &DatasetKind::MosaicDataset || !at.workspace)
        return false;
    const auto rows = ReadDefinitionRows(*at.workspace, at.name);
    // Finish raises the number and commits it with the tables. If it prepared files with 5 and the
    // table says 5, the tables were committed; if the table still says 4, the run ended before
    // that. Files must be decided before a later run raises the number, since equality is what is
    // tested.
    return rows && rows->contains("publication") && rows->at("publication") == json["publication"];
}

// Registered at program start, so that a folder can be recovered whichever dataset is opened
// first.
[[maybe_unused]] const bool c_decidesItsFiles = [] {
    SetPreparedChangeDecider(c_filesRecord, FilesWereCommitted);
    return true;
}();

/// The folder that an overview or cache definition (JSON) names; empty for none.
String FolderOfDefinition(StringView json) {
    // Text that is no JSON object, or has no text under "folder", gives an empty name, which
    // RecoverFileFolders passes over.
    const Json parsed = Json::parse(json.empty() ? StringView("{}") : json, nullptr, false);
    return parsed.is_object() && parsed.value("folder", Json()).is_string() ? parsed["folder"].get<String>() : "";
}

/// Publishes or drops what a killed run left prepared in the folders of M's files, so that it is decided before the
/// next run counts its own publication.
void RecoverFileFolders(const String& path, const MosaicDefinition& definition) {
    // The default folders and those that the definition names, which may lie elsewhere.
    for (const String& folder : {DefaultOverviewFolder(path), DefaultCacheFolder(path), ThumbnailFolder(path),
                                 FolderOfDefinition(definition.overviews), FolderOfDefinition(definition.cache)}) {
        std::error_code unreadable;
        if (!folder.empty() && fs::is_directory(folder, unreadable))
            RecoverFolder(folder);
    }
}

}  // namespace

// Loads everything but the items. With forEdit it also takes the lock and settles what an
// interrupted run left. Each failure is reported as a dataset that cannot be opened, with the
// cause where one is known.
MosaicDataset MosaicDataset::Open(StringView path, bool forEdit) {
    auto state = std::make_unique<State>();
    state->path = String(path);
    try {
        state->location = Locate(path);
    } catch (const Error&) {
        throw Error(msg::CannotOpen(String(path)), E_FAIL);
    }
    if (state->location.kind != &DatasetKind::MosaicDataset || !state->location.workspace)
        throw Error(msg::CannotOpen(String(path)).With("It is no mosaic dataset."), E_FAIL);
    state->name = state->location.name;
    // From here on the path is the one that the location gives, not the text that the caller
    // passed.
    state->path = state->location.Path();
    // Taken before the definition is read, so that what this run reads cannot be changed by
    // another that holds the lock.
    if (forEdit)
        state->editLock = LockForEdit(*state->location.workspace, state->name, state->path);
    const auto rows = ReadDefinitionRows(*state->location.workspace, state->name);
    if (!rows)
        throw Error(msg::CannotOpen(String(path)).With("Its definition cannot be read."), E_FAIL);
    try {
        state->definition = ParseDefinition(*rows);
    } catch (const std::exception& error) {
        throw Error(msg::CannotOpen(String(path)).With(CauseText(error) + "."), E_FAIL);
    }
    // Filled in before the copy for comparison is made, so this alone does not count as a change
    // of the definition.
    if (state->definition.reference.IsUnknown())
        state->definition.reference = state->Open("")->GetSpatialReference();

    {
        // Finish writes one row or none; with none, the boundary stays empty.
        const CursorPtr boundary = state->Open("_boundary")->Search();
        for (Row row; boundary->Next(row);)
            state->boundary = row.shape;
    }
    {
        const TablePtr table = state->Open("_levels");
        const CursorPtr levels = table->Search();
        // By position, in the order that SchemaOf gives the levels. Nulls read as 0.
        for (Row row; levels->Next(row);)
            state->levels.push_back({row[1].ToDouble().value_or(0), row[2].ToDouble().value_or(0),
                                     row[3].ToDouble().value_or(0), static_cast<int>(row[4].ToInteger().value_or(0)),
                                     row[5].ToInteger().value_or(0) != 0});
    }
    {
        const TablePtr table = state->Open("_seamlines");
        const Fields& fields = table->GetFields();
        // These five fields are required of any seamline table; just the two blend fields may be
        // missing.
        const int item = *fields.Find("ItemOID"), blend = *fields.Find("BlendWidth"), low = *fields.Find("LowPS"),
                  min = *fields.Find("MinPS"), max = *fields.Find("MaxPS");
        // Those of an older table, which has no blend type or units: astride the edge, in cells.
        const std::optional<int> type = fields.Find(c_blendTypeField.name), units = fields.Find(c_blendUnitsField.name);
        const CursorPtr seamlines = table->Search();
        for (Row row; seamlines->Next(row);)
            state->seamlines.push_back({.itemOid = row[item].ToInteger().value_or(-1),
                                        .shape = row.shape,
                                        .blendWidth = row[blend].ToDouble().value_or(0),
                                        .lowPS = row[low].ToDouble().value_or(0),
                                        .minPS = row[min].ToDouble().value_or(0),
                                        .maxPS = row[max].ToDouble().value_or(0),
                                        .blendType = type ? static_cast<int>(row[*type].ToInteger().value_or(1)) : 1,
                                        .blendInGroundUnits = units && row[*units].ToInteger().value_or(1) == 2});
    }
    // What Finish and MarkStaleOverviews compare with. The items are missing here, and Items()
    // adds them when it reads the catalog.
    state->stored = {.definition = DefinitionRows(state->definition),
                     .boundary = state->boundary,
                     .levels = state->levels,
                     .seamlines = state->seamlines,
                     .shown = state->definition};
    // Runs under the lock and before this run can raise the publication number, on which the
    // decision depends.
    if (forEdit)
        RecoverFileFolders(state->path, state->definition);
    return MosaicDataset(std::move(state));
}

const String& MosaicDataset::Path() const {
    return m_state->path;
}

const MosaicDefinition& MosaicDataset::Definition() const {
    return m_state->definition;
}

// Takes the whole definition. To change one part, callers copy Definition(), alter the copy and
// pass it back, as SetSideTables does.
void MosaicDataset::SetDefinition(MosaicDefinition definition) {
    m_state->definition = std::move(definition);
    m_state->definitionChanged = true;
}

bool MosaicDataset::IsReferenced() const {
    return !m_state->definition.referencedSource.empty();
}

bool MosaicDataset::IsOlderVersion() const {
    return m_state->definition.version < c_mosaicVersion;
}

const SpatialReference& MosaicDataset::Reference() const {
    return m_state->definition.reference;
}

const WorkspacePtr& MosaicDataset::GetWorkspace() const {
    return m_state->location.workspace;
}

TablePtr MosaicDataset::OpenTable(StringView suffix) const {
    return m_state->Open(suffix);
}

// May read the whole catalog at its first call, although it is const.
const std::vector<MosaicItem>& MosaicDataset::Items() const {
    return m_state->Items();
}

// Picks the ids that satisfy both the clause and the selection, in ascending order. No selection
// means no restriction, while an empty one picks nothing.
std::vector<ObjectId> MosaicDataset::SelectItems(StringView whereClause, const std::optional<IdSet>& selection) const {
    std::vector<ObjectId> ids;
    if (Trim(whereClause).empty()) {
        for (const MosaicItem& item : m_state->Items()) {
            if (!selection || selection->Contains(item.oid))
                ids.push_back(item.oid);
        }
        return ids;
    }
    // The clause is evaluated by our own parser, over the items as the run holds them.
    const TablePtr catalog = m_state->Open("");
    const CatalogLayout layout = LayoutOf(*catalog);
    // The clause is read against the fields that the table has now, so one that waits in newFields
    // cannot be named yet.
    const WhereClause clause(whereClause, catalog->GetFields(), m_state->name);
    for (const MosaicItem& item : m_state->Items()) {
        // The row is built from the item in memory, so changes that are not yet written count.
        Row row{.oid = item.oid, .values = std::vector<Variant>(catalog->GetFields().size())};
        FillRow(row, item, layout, catalog->GetFields());
        if (const int id = layout.Of("OBJECTID"); id >= 0)
            row[id] = item.oid;
        if (clause.Matches(row) && (!selection || selection->Contains(item.oid)))
            ids.push_back(item.oid);
    }
    return ids;
}

// Throws for an unknown id. The reference holds until an item is added or removed. What is changed
// through it is written just for items that were added or marked by Touch or TouchFields.
MosaicItem& MosaicDataset::Item(ObjectId oid) {
    const auto found = m_state->Find(oid);
    if (found == m_state->Items().end() || found->oid != oid)
        throw Error(Format("{} has no item {}.", Path(), oid), E_INVALIDARG);
    return *found;
}

// Ids rise with each call, so adding at the end keeps the list sorted for Find. The returned id is
// good within this run, but the table may give another at Finish.
ObjectId MosaicDataset::AddItem(MosaicItem item) {
    std::vector<MosaicItem>& items = m_state->Items();
    item.oid = m_state->nextOid++;
    item.itemTS = DateTime::NowToTheMillisecond();
    m_state->added.insert(item.oid);
    items.push_back(std::move(item));
    return items.back().oid;
}

// An id that is not there is ignored, so removing twice does no harm.
void MosaicDataset::RemoveItem(ObjectId oid) {
    const auto found = m_state->Find(oid);
    if (found == m_state->Items().end() || found->oid != oid)
        return;
    if (!found->shape.IsEmpty())
        m_state->removedShapes.push_back(found->shape);
    // An item added in this run is not in the table, so it is forgotten rather than listed for
    // deletion.
    if (!m_state->added.erase(oid))
        m_state->removed.insert(oid);
    m_state->changed.erase(oid);
    m_state->changedFields.erase(oid);
    m_state->items.erase(found);
}

// Marks the item to be written whole and gives it a new time stamp.
void MosaicDataset::Touch(ObjectId oid) {
    Item(oid).itemTS = DateTime::NowToTheMillisecond();
    if (!m_state->added.contains(oid))
        m_state->changed.insert(oid);
    // No list of fields means the whole row, so an earlier TouchFields must not narrow what is
    // written.
    m_state->changedFields.erase(oid);
}

// The edit gets an item, may change its raster and cache path, and says whether it did. It is
// applied at once if the items are in memory; otherwise it waits for Items() or for Finish,
// whichever comes first.
void MosaicDataset::EditItemPaths(std::function<bool(MosaicItem&)> edit) {
    State& state = *m_state;
    if (state.itemsRead) {
        for (MosaicItem& item : state.items)
            state.EditPaths(item, edit);
        return;
    }
    // An edit given before goes first.
    if (state.pathEdit)
        edit = [first = std::move(state.pathEdit), then = std::move(edit)](MosaicItem& item) {
            // Both edits run, the earlier one first, and the second sees the paths that the first
            // left. Its result is tested first on the next line, so a true from the earlier edit
            // cannot skip it.
            const bool one = first(item);
            return then(item) || one;
        };
    state.pathEdit = std::move(edit);
}

// An edit that still waits is not in the count, so this is complete after Finish.
int64_t MosaicDataset::EditedItemPaths() const {
    return m_state->pathsEdited;
}

void MosaicDataset::TouchFields(ObjectId oid, const StringArray& fields) {
    // Called for its check: it throws for an unknown id.
    Item(oid);
    if (m_state->added.contains(oid))
        return;
    // The same rule as in EditPaths: an item that is already to be written whole stays so. Unlike
    // Touch, this leaves the time stamp alone. "Shape" must be among the fields for the footprint
    // to be written.
    if (m_state->changed.insert(oid).second || m_state->changedFields.contains(oid))
        m_state->changedFields[oid].insert(fields.begin(), fields.end());
}

// Asking twice, or for a field that the table has, changes nothing.
void MosaicDataset::AddCatalogField(const Field& field) {
    if (!m_state->Open("")->GetFields().Find(field.name) && !m_state->newFields.Find(field.name))
        m_state->newFields.push_back(field);
}

Geometry MosaicDataset::Boundary() const {
    return m_state->boundary;
}

void MosaicDataset::SetBoundary(Geometry boundary) {
    m_state->boundary = std::move(boundary);
    m_state->boundaryChanged = true;
}

const std::vector<MosaicLevel>& MosaicDataset::Levels() const {
    return m_state->levels;
}

void MosaicDataset::SetLevels(std::vector<MosaicLevel> levels) {
    m_state->levels = std::move(levels);
    m_state->levelsChanged = true;
}

const std::vector<MosaicSeamline>& MosaicDataset::Seamlines() const {
    return m_state->seamlines;
}

void MosaicDataset::SetSeamlines(std::vector<MosaicSeamline> seamlines) {
    m_state->seamlines = std::move(seamlines);
    m_state->seamlinesChanged = true;
}

// Gives findings that were set in this run, otherwise reads the table anew at each call.
std::vector<MosaicFinding> MosaicDataset::Findings() const {
    if (m_state->findingsChanged)
        return m_state->findings;
    std::vector<MosaicFinding> findings;
    const CursorPtr cursor = m_state->Open("_analysis")->Search();
    for (Row row; cursor->Next(row);)
        findings.push_back({static_cast<int>(row[1].ToInteger().value_or(0)), row[2].ToText(),
                            static_cast<int>(row[3].ToInteger().value_or(0)), row[4].ToText(),
                            row[5].ToInteger().value_or(0)});
    return findings;
}

// Not compared with what is stored: findings that were set are written at Finish even if they are
// the same.
void MosaicDataset::SetFindings(std::vector<MosaicFinding> findings) {
    m_state->findings = std::move(findings);
    m_state->findingsChanged = true;
}

// The footprints of items removed after the given time, from the log and from this run, which has
// not written its own yet. A log entry of exactly that time is left out.
std::vector<Geometry> MosaicDataset::RemovedSince(const DateTime& since) const {
    std::vector<Geometry> shapes;
    const TablePtr table = m_state->Open("_log");
    const int utc = *table->GetFields().Find("UTC");
    const CursorPtr cursor = table->Search();
    for (Row row; cursor->Next(row);) {
        if (!row.shape.IsEmpty() && row[utc].ToDate().value_or(DateTime{}) > since)
            shapes.push_back(row.shape);
    }
    for (const Geometry& shape : m_state->removedShapes)
        shapes.push_back(shape);
    return shapes;
}

// Held until Finish, which drops the entries again if the run changed nothing.
void MosaicDataset::Log(StringView tool, StringView parameters, StringView text) {
    m_state->log.push_back({String(tool), String(parameters), String(text), {}});
}

// Gives the place to write a file that is meant for the path. The file appears under its real name
// when Finish publishes the stage, after the tables are committed.
String MosaicDataset::StageFile(const String& path) {
    const auto [folder, below] = m_state->StageOf(path);
    // The first part of the path below the stage folder: the file itself, or the topmost folder
    // that is still to be made.
    const String top = below.begin()->string();
    if (std::ranges::find(folder->incoming, top) == folder->incoming.end())
        folder->incoming.push_back(top);
    if (below == fs::path(top))
        return folder->stage->Incoming(top);
    // With a stage in "/d" and "a.gpkg.overviews/m/t1.tif" below it, the top is "a.gpkg.overviews"
    // and "m/t1.tif" is put under its incoming place.
    const fs::path incoming = folder->stage->Incoming(top) / below.lexically_relative(top);
    // The caller is about to write the file, so its folder has to be there.
    fs::create_directories(incoming.parent_path());
    return incoming;
}

void MosaicDataset::RemoveFileAtFinish(const String& path) {
    if (!fs::exists(path))
        return;
    // As the file exists, so does its folder, and the stage is in that very folder. The bare name
    // is therefore enough.
    m_state->StageOf(path).first->obsolete.push_back(fs::path(path).filename());
}

// Makes the set of side tables match the given suffixes at Finish, and returns those that stay
// although they were not asked for. Not wanted and empty: dropped. Not wanted but with rows: kept.
// Wanted but missing: made.
StringArray MosaicDataset::SetSideTables(const StringArray& suffixes) {
    State& state = *m_state;
    StringArray kept;
    MosaicDefinition definition = state.definition;
    definition.sideTables.clear();
    // Each call works out both lists afresh, so the last call decides.
    state.sideTablesToMake.clear();
    state.sideTablesToDrop.clear();
    for (StringView suffix : c_mosaicSideTableSuffixes) {
        const bool wanted = std::ranges::any_of(suffixes, [&](const String& s) { return EqualsNoCase(s, suffix); });
        const bool there = state.location.workspace->Find(SideName(state.name, suffix)).has_value();
        if (wanted && !there)
            state.sideTablesToMake.emplace_back(suffix);
        if (!wanted && there) {
            // A side table that holds rows stays: they may be all that is known of them.
            if (state.Open(suffix)->Count() > 0)
                kept.emplace_back(suffix);
            else
                state.sideTablesToDrop.emplace_back(suffix);
        }
        // The definition names the tables that will be there after Finish, in the fixed order of
        // the suffixes.
        if (wanted || (there && std::ranges::find(kept, suffix) != kept.end()))
            definition.sideTables.emplace_back(suffix);
    }
    SetDefinition(std::move(definition));
    return kept;
}

// Answers as things will be after Finish: a table that waits to be made counts, one that waits to
// be dropped does not.
bool MosaicDataset::HasSideTable(StringView suffix) const {
    const State& state = *m_state;
    if (state.sideRows.contains(String(suffix)) ||
        std::ranges::find(state.sideTablesToMake, suffix) != state.sideTablesToMake.end())
        return true;
    return std::ranges::find(state.sideTablesToDrop, suffix) == state.sideTablesToDrop.end() &&
           state.location.workspace->Find(SideName(state.name, suffix)).has_value();
}

std::vector<MosaicSideRow> MosaicDataset::SideRows(StringView suffix) const {
    const State& state = *m_state;
    // Rows that were set in this run hide those of the table.
    if (const auto pending = state.sideRows.find(String(suffix)); pending != state.sideRows.end())
        return pending->second;
    std::vector<MosaicSideRow> rows;
    // A table that waits to be made passes the first test but is not in the workspace yet, so it
    // has no rows to read.
    if (!HasSideTable(suffix) || !state.location.workspace->Find(SideName(state.name, suffix)))
        return rows;
    const TablePtr table = state.Open(suffix);
    const Fields& fields = table->GetFields();
    const CursorPtr cursor = table->Search();
    for (Row row; cursor->Next(row);) {
        MosaicSideRow& side = rows.emplace_back();
        // By name rather than by position, so that the rows can go into a table whose fields are
        // in another order.
        for (int i = 0; i < fields.Count(); ++i)
            if (fields[i].IsAttribute())
                side.values[fields[i].name] = row[i];
        side.shape = row.shape;
    }
    return rows;
}

// Replaces all rows of a side table at Finish, and has the table made first if there is none. An
// unknown suffix is refused, since SchemaOf would give it the layout of the definition.
void MosaicDataset::SetSideRows(StringView suffix, std::vector<MosaicSideRow> rows) {
    State& state = *m_state;
    if (std::ranges::find(c_mosaicSideTableSuffixes, suffix) == std::end(c_mosaicSideTableSuffixes))
        throw Error(Format("{} is no side table of a mosaic dataset.", suffix), E_INVALIDARG);
    if (!HasSideTable(suffix)) {
        state.sideTablesToMake.emplace_back(suffix);
        MosaicDefinition definition = state.definition;
        definition.sideTables.emplace_back(suffix);
        SetDefinition(std::move(definition));
    }
    state.sideRows[String(suffix)] = std::move(rows);
}

void MosaicDataset::EnableEditorTracking() {
    m_state->trackEditors = true;
}

namespace {

/// Whether the item shows other cells than it did, or shows them elsewhere, or takes another place among the items
/// by a field that the mosaic methods sort by.
bool ShowsOtherwise(const MosaicItem& now, const MosaicItem& before) {
    // Fields that do not alter the picture are left out on purpose of this test: a new cache path,
    // time stamp or MinPS makes no tile stale. A field of the item that comes to affect what is
    // shown must be added here.
    return now.category != before.category || !(now.shape == before.shape) || now.raster != before.raster ||
           now.noData != before.noData || now.validRange != before.validRange || now.srcTime != before.srcTime ||
           now.srcSize != before.srcSize || now.lowPS != before.lowPS || now.zOrder != before.zOrder ||
           now.name != before.name || now.tag != before.tag || now.groupName != before.groupName ||
           now.productName != before.productName || now.extra != before.extra;
}

/// Whether the definitions show the items alike everywhere: by the same method, order and operator, clipped and
/// resampled alike, with the same NoData.
bool ShownAlike(const MosaicDefinition& now, const MosaicDefinition& before) {
    // The serving properties that shape the picture. Others may change without a tile becoming
    // stale.
    static constexpr StringView c_shaping[] = {"AllowedMosaicMethods", "SortField",           "SortValue",
                                               "SortAscending",        "MosaicOperator",      "ViewpointSpacingX",
                                               "ViewpointSpacingY",    "MaxMosaicImageCount", "CellSizeTolerance",
                                               "ClipToFootprint",      "ClipToBoundary",      "DefaultResamplingMethod",
                                               "ApplyColorCorrection"};
    const auto value = [](const MosaicDefinition& definition, StringView key) {
        // A property that is absent differs from one that is set, whatever its value.
        const auto found = definition.serving.find(String(key));
        return found == definition.serving.end() ? std::nullopt : std::optional(found->second);
    };
    return now.noData == before.noData && now.bandCount == before.bandCount && now.pixelType == before.pixelType &&
           std::ranges::all_of(c_shaping, [&](StringView key) { return value(now, key) == value(before, key); });
}

}  // namespace

// Finds where this run changed the picture and marks the overview tiles there as stale. A change
// of how items are shown concerns all tiles; a change of items or seamlines concerns just the
// tiles over their areas.
void MosaicDataset::MarkStaleOverviews() {
    State& state = *m_state;
    bool everywhere = !ShownAlike(state.definition, state.stored.shown);
    // The boundary affects the picture just where the mosaic is clipped to it.
    if (state.boundaryChanged && ServingBool(state.definition, "ClipToBoundary").value_or(false))
        everywhere = true;
    if (state.sideRows.contains("_colorcorrection") &&
        ServingBool(state.definition, "ApplyColorCorrection").value_or(false))
        everywhere = true;
    // Nothing to mark where the run changed nothing that the tiles show, or where there are no tiles.
    if (!everywhere && !state.itemsRead && !state.seamlinesChanged)
        return;
    // Reads the catalog if that has not happened yet, and so applies a waiting path edit too.
    if (std::ranges::none_of(Items(), [](const MosaicItem& item) { return item.category == c_overviewItem; }))
        return;
    std::vector<Geometry> areas;
    // Overview tiles that this run added or changed and that are not stale. They were made from
    // the new state and must not be marked again.
    std::set<ObjectId> rendered;
    if (state.itemsRead) {
        const std::vector<MosaicItem>& before = state.stored.items;
        const auto primary = [](const MosaicItem& item) { return item.category == c_primaryItem; };
        for (const MosaicItem& item : state.items) {
            // The items as they were read are in order of id, so the earlier form of an item is
            // found by halves.
            const auto old = std::ranges::lower_bound(before, item.oid, {}, &MosaicItem::oid);
            const bool existed = old != before.end() && old->oid == item.oid;
            if (item.category == c_overviewItem && !item.stale && (!existed || state.changed.contains(item.oid)))
                rendered.insert(item.oid);
            if (!existed) {
                if (primary(item))
                    areas.push_back(item.shape);
            } else if ((primary(item) || primary(*old)) && ShowsOtherwise(item, *old)) {
                // Both places count: an item that moves uncovers the ground it leaves and covers
                // the ground it takes.
                areas.push_back(item.shape);
                areas.push_back(old->shape);
            }
        }
        // Primary items that are gone uncover what lay beneath them.
        for (const MosaicItem& old : before) {
            const auto now = std::ranges::lower_bound(state.items, old.oid, {}, &MosaicItem::oid);
            if (primary(old) && (now == state.items.end() || now->oid != old.oid))
                areas.push_back(old.shape);
        }
    }
    if (state.seamlinesChanged) {
        const std::vector<MosaicSeamline>& now = state.seamlines;
        const std::vector<MosaicSeamline>& before = state.stored.seamlines;
        // Compared place by place, so a shift in the list marks more than the one that changed.
        // With a and b before and b now, the first place gives both shapes and the second gives b
        // again, which costs a little work but misses nothing.
        for (size_t i = 0; i < std::max(now.size(), before.size()); ++i) {
            if (i < now.size() && i < before.size() && now[i] == before[i])
                continue;
            if (i < now.size())
                areas.push_back(now[i].shape);
            if (i < before.size())
                areas.push_back(before[i].shape);
        }
    }
    if (!everywhere) {
        // An empty shape covers no tile.
        std::erase_if(areas, [](const Geometry& area) { return area.IsEmpty(); });
        MarkOverviewsStale(*this, areas, rendered);
        return;
    }
    // Tiles that are stale already need no further write.
    std::vector<ObjectId> tiles;
    for (const MosaicItem& item : Items()) {
        if (item.category == c_overviewItem && !item.stale && !rendered.contains(item.oid))
            tiles.push_back(item.oid);
    }
    for (const ObjectId oid : tiles) {
        Item(oid).stale = true;
        Touch(oid);
    }
}

// Writes the changes in a fixed order: it sees what really differs, prepares the files, makes new
// side tables, fills all edits, commits them together, publishes the files, drops old side tables
// and takes the result as the new base for comparison.
void MosaicDataset::Finish() {
    State& state = *m_state;
    // What was set as it was stays as it is; a run that changed nothing else leaves no log entry either.
    state.definitionChanged = state.definitionChanged && DefinitionRows(state.definition) != state.stored.definition;
    state.boundaryChanged = state.boundaryChanged && !(state.boundary == state.stored.boundary);
    state.levelsChanged = state.levelsChanged && state.levels != state.stored.levels;
    state.seamlinesChanged = state.seamlinesChanged && state.seamlines != state.stored.seamlines;
    // After the flags are settled, since it reads them, and before the catalog is written, since
    // it may touch items.
    MarkStaleOverviews();
    // An item read in a coordinate system that it was given keeps it in a field that only catalogs of such items have.
    if (std::ranges::any_of(state.items, [&](const MosaicItem& item) {
            // Looks just at items that will be written; rows that stay as they are need no new
            // field.
            return (state.added.contains(item.oid) || state.changed.contains(item.oid)) && GivenSystemOf(item);
        }))
        AddCatalogField({.name = String(c_itemSystemField), .type = FieldType::Text});
    // True where there is nothing to write but perhaps a waiting path edit. Any new kind of change
    // must be added to this list, or a run that makes just that change would lose its log entry.
    const bool onlyPaths = state.changed.empty() && state.added.empty() && state.removed.empty() &&
                           state.removedShapes.empty() && state.newFields.empty() && !state.trackEditors &&
                           state.files.empty() && state.sideTablesToMake.empty() && state.sideTablesToDrop.empty() &&
                           state.sideRows.empty() && !state.definitionChanged && !state.boundaryChanged &&
                           !state.levelsChanged && !state.seamlinesChanged && !state.findingsChanged;
    if (onlyPaths && !state.pathEdit)
        state.log.clear();
    // The files wait, prepared, for the tables: the run counts its publication among them, so that the files of a run
    // killed after their commit are published next time, and those of one killed before it are dropped.
    if (!state.files.empty()) {
        // The number goes into the definition and so into the same commit as the other tables,
        // while the record that stays with the files holds the same number.
        ++state.definition.publication;
        state.definitionChanged = true;
        const String record = Format(
            "{} {}", c_filesRecord,
            Json{{"path", fs::absolute(state.path).string()}, {"publication", state.definition.publication}}.dump());
        // Prepared before any table is committed. A kill after the commit then finds the files
        // complete and able to be published.
        for (auto& [folder, staged] : state.files)
            staged.stage->Prepare(staged.obsolete, "", record);
    }
    // New side tables are there before the definition names them; what a failure leaves of them goes again.
    std::vector<String> made;
    // Deletes the side tables of this run when the function is left by an exception before done is
    // set.
    struct Unmake {
        std::vector<String>& made;
        Workspace& workspace;
        bool done = false;
        ~Unmake() {
            // A name may stand for a table that was not made in the end. Errors are swallowed, as
            // this runs while another exception is on its way.
            for (const String& name : done ? std::vector<String>{} : made) {
                try {
                    workspace.Delete(name);
                } catch (const Error&) {
                }
            }
        }
    } unmake{made, *state.location.workspace};
    // Closed before the tables that a failure leaves are deleted, which they would hold open.
    std::vector<AutoEditSession> edits;
    std::vector<TableWriter> writers;
    for (const String& suffix : state.sideTablesToMake) {
        // Counted as made before it is, so that what a failing commit leaves of it goes too.
        made.push_back(SideName(state.name, suffix));
        // Committed on its own, ahead of the other tables, so that the edits below can open it.
        TableWriter table(state.path + suffix, SchemaOf(suffix, state.definition.reference, {}));
        table.Finish();
        table.Commit();
    }
    if (!state.changed.empty() || !state.added.empty() || !state.removed.empty() || state.trackEditors ||
        !state.newFields.empty() || state.pathEdit) {
        // The reference holds until the next emplace_back on the list, which is why each block
        // takes its own and does not use an earlier one.
        AutoEditSession& edit = edits.emplace_back(state.Open(""));
        for (const Field& field : state.newFields) {
            if (!edit.GetTable().GetFields().Find(field.name))
                edit.AddField(field);
        }
        if (state.trackEditors)
            TrackEditors(edit);
        // Made after the fields are added, so that it knows their positions.
        const CatalogLayout layout = LayoutOf(edit.GetTable());
        for (const ObjectId oid : state.removed)
            edit.Delete(oid);
        // Those that editor tracking keeps are its own to write.
        std::vector<int> all;
        // All attributes but those of editor tracking, for items that are written whole.
        for (int i = 0; i < edit.GetTable().GetFields().Count(); ++i) {
            const Field& field = edit.GetTable().GetFields()[i];
            if (field.IsAttribute() && !edit.GetTable().Schema().tracking.Tracks(field.name))
                all.push_back(i);
        }
        // Still set just where the items were not read in this run. The paths are then changed row
        // by row, without building an item for each.
        if (const auto pathEdit = std::exchange(state.pathEdit, {})) {
            // In one pass over the rows, which are not read before.
            const int raster = layout.Of("Raster"), cache = layout.Of("CachePath");
            std::vector<int> fields;
            for (const int position : {raster, cache}) {
                if (position >= 0)
                    fields.push_back(position);
            }
            // One item for all rows, since the edit sees only its id and paths: their texts keep their room.
            MosaicItem item;
            // Assigning into the same text reuses its memory from row to row. A missing field
            // gives empty text.
            const auto read = [](const Row& row, int position, String& path) {
                if (position < 0)
                    path.clear();
                else if (row[position].GetKind() == Variant::Kind::Text)
                    path.assign(row[position].Text());
                else
                    path = row[position].ToText();
            };
            // A row for which the edit returns false is left as it is and is not counted.
            const int64_t edited = edit.UpdateEach({}, fields, fields, [&](Row& row) {
                item.oid = row.oid;
                read(row, raster, item.raster);
                read(row, cache, item.cachePath);
                if (!pathEdit(item))
                    return false;
                if (raster >= 0)
                    row[raster].SetText(item.raster);
                if (cache >= 0)
                    row[cache].SetText(item.cachePath);
                return true;
            });
            state.pathsEdited += edited;
            // The edit matched no path and nothing else changed, so the run has nothing to log.
            if (edited == 0 && onlyPaths)
                state.log.clear();
        }
        // From the id that the run assumed to the one that the table gave, just where they differ.
        std::map<ObjectId, ObjectId> given;
        // Items that were never read have not changed.
        for (const MosaicItem& item : state.items) {
            const bool isNew = state.added.contains(item.oid);
            if (!isNew && !state.changed.contains(item.oid))
                continue;
            Row row{.oid = item.oid, .values = std::vector<Variant>(edit.GetTable().GetFields().size())};
            FillRow(row, item, layout, edit.GetTable().GetFields());
            if (isNew) {
                const ObjectId oid = edit.Insert(std::move(row));
                if (oid != item.oid)
                    given[item.oid] = oid;
            } else if (const auto partial = state.changedFields.find(item.oid); partial != state.changedFields.end()) {
                std::vector<int> fields;
                for (const String& name : partial->second) {
                    // The shape is no attribute and is passed by the last argument of Update
                    // instead.
                    if (const int position = layout.Of(name); position >= 0 && !EqualsNoCase(name, "Shape"))
                        fields.push_back(position);
                }
                edit.Update(row, fields, partial->second.contains("Shape"));
            } else {
                edit.Update(row, all, true);
            }
        }
        // Ids are given in adding order, from the next free one, as the run assumed.
        if (!given.empty() && state.seamlinesChanged) {
            // If the run assumed 42 and the table gave 57, seamlines of item 42 now name 57. This
            // must come before the seamlines are written further down.
            for (MosaicSeamline& seamline : state.seamlines) {
                if (given.contains(seamline.itemOid))
                    seamline.itemOid = given[seamline.itemOid];
            }
        }
    }
    for (const auto& [suffix, rows] : state.sideRows) {
        AutoEditSession& edit = edits.emplace_back(state.Open(suffix));
        // A table of an older layout takes the fields it lacks.
        for (const Field& field : SchemaOf(suffix, state.definition.reference, {}).fields)
            if (field.IsAttribute() && !edit.GetTable().GetFields().Find(field.name))
                edit.AddField(field);
        // Taken after the fields are added, so that the rows get the full width.
        const Fields& fields = edit.GetTable().GetFields();
        edit.DeleteAll();
        for (const MosaicSideRow& side : rows) {
            Row row{.values = std::vector<Variant>(fields.size()), .shape = side.shape};
            // Values without a field of that name in the table are left out.
            for (const auto& [name, value] : side.values)
                if (const std::optional<int> at = fields.Find(name))
                    row[*at] = value;
            edit.Insert(std::move(row));
        }
    }
    if (state.boundaryChanged) {
        AutoEditSession& edit = edits.emplace_back(state.Open("_boundary"));
        // The table is emptied and filled anew. An empty boundary leaves it without a row, which
        // Open reads back as empty.
        edit.DeleteAll();
        if (!state.boundary.IsEmpty())
            edit.Insert({.values = std::vector<Variant>(edit.GetTable().GetFields().size()), .shape = state.boundary});
    }
    if (state.levelsChanged) {
        AutoEditSession& edit = edits.emplace_back(state.Open("_levels"));
        edit.DeleteAll();
        // The first value is the place of the id, left null for the table to give; the others
        // follow the order of SchemaOf.
        for (const MosaicLevel& level : state.levels)
            edit.Insert({.values = {Variant(), level.cellSize, level.minPS, level.maxPS, level.flags,
                                    level.hasSeamlines ? 1 : 0}});
    }
    if (state.seamlinesChanged) {
        AutoEditSession& edit = edits.emplace_back(state.Open("_seamlines"));
        for (const Field& field : {c_blendTypeField, c_blendUnitsField}) {
            if (!edit.GetTable().GetFields().Find(field.name))
                edit.AddField(field);
        }
        const Fields& fields = edit.GetTable().GetFields();
        // An older table keeps widths in whole cells.
        const bool whole = fields[*fields.Find("BlendWidth")].type != FieldType::Double;
        edit.DeleteAll();
        for (const MosaicSeamline& seamline : state.seamlines) {
            Row row{.values = std::vector<Variant>(fields.size()), .shape = seamline.shape};
            row[*fields.Find("ItemOID")] = seamline.itemOid;
            // In a table of whole cells, a width of 2.6 is kept as 3.
            row[*fields.Find("BlendWidth")] = whole ? std::round(seamline.blendWidth) : seamline.blendWidth;
            row[*fields.Find(c_blendTypeField.name)] = seamline.blendType;
            // The same codes that Open reads: 2 for ground units, 1 for cells.
            row[*fields.Find(c_blendUnitsField.name)] = seamline.blendInGroundUnits ? 2 : 1;
            row[*fields.Find("LowPS")] = seamline.lowPS;
            row[*fields.Find("MinPS")] = seamline.minPS;
            row[*fields.Find("MaxPS")] = seamline.maxPS;
            edit.Insert(std::move(row));
        }
    }
    if (state.findingsChanged) {
        AutoEditSession& edit = edits.emplace_back(state.Open("_analysis"));
        edit.DeleteAll();
        for (const MosaicFinding& finding : state.findings)
            edit.Insert({.values = {Variant(), finding.resultId, finding.resultType, finding.severity,
                                    finding.messageText, finding.itemCount}});
    }
    if (!state.log.empty() || !state.removedShapes.empty()) {
        // Removed items must reach the log even if no tool wrote an entry, since RemovedSince
        // reads them from there. Such an entry has no tool name.
        if (state.log.empty())
            state.log.push_back({"", "{}", "", {}});
        // One shape for the whole run, put into its last entry.
        state.log.back().removed =
            state.removedShapes.empty() ? Geometry() : Union(std::span<const Geometry>(state.removedShapes));
        AutoEditSession& edit = edits.emplace_back(state.Open("_log"));
        const Fields& fields = edit.GetTable().GetFields();
        // One moment for all entries of the run, in the form that the field keeps. Position 2 is
        // where SchemaOf puts UTC.
        const DateTime now = fields[fields.Find("UTC").value_or(2)].Kept(DateTime::NowToTheMillisecond());
        for (const State::LogEntry& entry : state.log)
            edit.Insert({.values = {Variant(), Variant(), now, entry.tool, entry.parameters, entry.text},
                         .shape = entry.removed});
    }
    // Added last to the list of edits, so it is also committed last.
    if (state.definitionChanged) {
        AutoEditSession& edit = edits.emplace_back(state.Open(c_definitionSuffix));
        edit.DeleteAll();
        for (const auto& [key, value] : DefinitionRows(state.definition))
            edit.Insert({.values = {Variant(), key, value}});
    }
    // All edits are finished before the first commits, so an error in one of them comes before any
    // of these tables is changed.
    for (AutoEditSession& edit : edits)
        edit.Finish();
    JoinedCommits joined(state.location.workspace.get());
    for (AutoEditSession& edit : edits)
        edit.Commit();
    joined.Publish();
    try {
        // Only now, with the tables committed, do the files take their places.
        for (auto& [folder, staged] : state.files)
            staged.stage->CommitPrepared();
    } catch (...) {
        // The tables are committed: what is not yet published is when the folder is next locked.
        for (auto& [folder, staged] : state.files)
            staged.stage->LeaveToDecider();
        state.files.clear();
        throw;
    }
    state.files.clear();
    state.newFields.clear();
    unmake.done = true;
    // After the commit, when the definition no longer names them.
    for (const String& suffix : state.sideTablesToDrop)
        state.location.workspace->Delete(SideName(state.name, suffix));
    state.sideTablesToMake.clear();
    state.sideTablesToDrop.clear();
    state.sideRows.clear();
    state.trackEditors = false;
    state.changedFields.clear();
    state.changed.clear();
    state.added.clear();
    state.removed.clear();
    state.log.clear();
    state.removedShapes.clear();
    state.boundaryChanged = state.levelsChanged = state.seamlinesChanged = state.findingsChanged =
        state.definitionChanged = false;
    // The state just written is the new base, so the same object can be changed and finished
    // again. Items are taken over just if they were read; otherwise Items() fills them in later.
    state.stored = {.definition = DefinitionRows(state.definition),
                    .boundary = state.boundary,
                    .levels = state.levels,
                    .seamlines = state.seamlines,
                    .shown = state.definition,
                    .items = state.itemsRead ? state.items : std::vector<MosaicItem>{}};
}

// Corrects the raster and cache paths of items after their folders have moved. Each pair gives the
// old and the new folder.
void RelocateMosaicFiles(StringView path, const std::vector<std::pair<String, String>>& folders) {
    MosaicDataset mosaic = MosaicDataset::Open(path);
    const auto moved = [&](String& file) {
        for (const auto& [from, to] : folders) {
            if (!file.empty() && IsWithin(file, from)) {
                // Swaps the front of the path: with "/d/old" to "/d/new", "/d/old/t1.tif" becomes
                // "/d/new/t1.tif". The first pair that fits is used.
                file = String(to).append(file, from.size());
                return true;
            }
        }
        return false;
    };
    std::vector<ObjectId> changed;
    for (const MosaicItem& item : mosaic.Items()) {
        MosaicItem& own = mosaic.Item(item.oid);
        // Both calls are made in any case, since an item may have its raster in one folder and its
        // cache in another.
        const bool raster = moved(own.raster), cache = moved(own.cachePath);
        if (raster || cache)
            changed.push_back(item.oid);
    }
    if (changed.empty())
        return;
    for (const ObjectId oid : changed) {
        // Touch would set a new time, but the item shows what it did before; just its files lie
        // elsewhere. The old stamp is put back for that reason.
        const DateTime stamp = mosaic.Item(oid).itemTS;
        mosaic.Touch(oid);
        mosaic.Item(oid).itemTS = stamp;
    }
    mosaic.Finish();
}

// Puts one mosaic dataset in the place and under the name of another in the same workspace, with
// its default folders. The one that was there is deleted.
void ReplaceMosaicDataset(StringView from, StringView to) {
    const DatasetLocation source = Locate(from), target = Locate(to);
    if (source.kind != &DatasetKind::MosaicDataset || target.kind != &DatasetKind::MosaicDataset ||
        source.workspace != target.workspace)
        throw Error(Format("{} cannot take the place of {}.", ShownPath(String(from)), ShownPath(String(to))),
                    E_INVALIDARG);
    Workspace& workspace = *source.workspace;
    // The catalog first and the definition last, so that the tables are a mosaic dataset only once they are all there.
    const auto tablesOf = [&](const String& name) {
        StringArray tables = {name};
        for (StringView suffix : c_mosaicSideTableSuffixes) {
            if (workspace.Find(SideName(name, suffix)))
                tables.push_back(SideName(name, suffix));
        }
        // These end with the definition, which gives the order that the renaming needs.
        for (StringView suffix : c_mosaicTableSuffixes)
            tables.push_back(SideName(name, suffix));
        return tables;
    };
    // Both lists are made before anything is deleted or renamed.
    const StringArray going = tablesOf(target.name), coming = tablesOf(source.name);
    const String name = GPCatalogPath(target.name).GetFile();
    {
        JoinedCommits joined(&workspace);
        // From the back, so that the definition goes first and what is left in between does not
        // pass for a mosaic dataset.
        for (auto table = going.rbegin(); table != going.rend(); ++table)
            workspace.Delete(*table);
        // Keeps the suffix and changes the name: from "tmp" to "roads", "tmp_levels" becomes
        // "roads_levels".
        for (const String& table : coming)
            workspace.Rename(table, name + table.substr(source.name.size()));
        joined.Publish();
    }
    std::vector<std::pair<String, String>> moved;
    for (const auto& folder : {&DefaultOverviewFolder, &DefaultCacheFolder, &ThumbnailFolder}) {
        const String old = folder(from), place = folder(to);
        // The target's folder goes in any case, even if the new dataset has none. A folder that is
        // not empty would also stand in the way of the rename.
        fs::remove_all(place);
        if (fs::exists(old)) {
            fs::create_directories(fs::path(place).parent_path());
            fs::rename(old, place);
            moved.emplace_back(old, place);
        }
    }
    // Items of the moved dataset still name files in the old folders.
    if (!moved.empty())
        RelocateMosaicFiles(to, moved);
}

// Deletes the tables and the folders of the dataset. A flag of false keeps the overview or the
// cache folder.
void DeleteMosaicDataset(StringView path, bool overviews, bool cache) {
    // The catalogue removes the folders with the tables; those that stay are set aside meanwhile.
    std::vector<std::pair<String, String>> kept;
    for (const auto& [folder, goes] :
         {std::pair(DefaultOverviewFolder(path), overviews), std::pair(DefaultCacheFolder(path), cache)}) {
        if (!goes && fs::exists(folder)) {
            // Under another name the folder is not found by the deletion.
            const String aside = folder + ".kept";
            fs::rename(folder, aside);
            kept.emplace_back(aside, folder);
        }
    }
    // Runs after success and after failure alike, so that a folder to be kept does not stay under
    // its temporary name.
    const auto restore = [&] {
        for (const auto& [aside, folder] : kept)
            fs::rename(aside, folder);
    };
    try {
        DeleteDataset(path);
    } catch (...) {
        restore();
        throw;
    }
    restore();
    // The folder that holds the folders of the geodatabase's mosaic datasets goes with its last one.
    for (const String& folder : {DefaultOverviewFolder(path), DefaultCacheFolder(path), ThumbnailFolder(path)}) {
        const fs::path holder = fs::path(folder).parent_path();
        std::error_code notEmpty;
        // For "/d/a.gpkg.cache/m" the holder is "/d/a.gpkg.cache". In a .gdb the holder is the
        // .gdb itself, whose extension fails this test. A folder that still has something in it is
        // not removed, and the error is ignored.
        if (holder.extension() == ".overviews" || holder.extension() == ".cache" || holder.extension() == ".thumbnails")
            fs::remove(holder, notEmpty);
    }
}

// Gives the mean of a cell's width and height, measured at the middle of the raster in the units
// of the reference. Where that cannot be worked out, it falls back to the size in the raster's own
// units.
double CellSizeIn(const RasterDataset& raster, const SpatialReference& reference, const StringArray& transformations) {
    const RasterGrid& grid = raster.Grid();
    const SpatialReference own = raster.GetSpatialReference();
    // A raster without a system may still be placed on the ground by other means, which are tried
    // first.
    if (own.IsUnknown())
        if (const std::optional<double> placed = RpcCellSizeOf(raster, reference))
            return *placed;
    // Nothing to project: a cell of 10 by 20 gives 15.
    if (reference.IsUnknown() || own.IsUnknown() || own.SameCoordinateSystem(reference))
        return (grid.cellWidth + grid.cellHeight) / 2;
    const Projector projector(own, reference, {.transformations = transformations});
    // The middle of the raster. Rows run downwards, so half the height is taken off the top.
    const double x = grid.left + grid.cellWidth * static_cast<double>(grid.columns) / 2,
                 y = grid.top - grid.cellHeight * static_cast<double>(grid.rows) / 2;
    const auto centre = projector.Project(WKSPoint{x, y});
    if (!centre)
        return (grid.cellWidth + grid.cellHeight) / 2;
    // The nearer image of the cells on either side: the other may lie across the edge of the map, as the cell east
    // of the middle of a world from 0 to 360 degrees lies at the other end of a map centred on 0.
    const auto step = [&](WKSPoint a, WKSPoint b) {
        // Stays empty if neither neighbour can be projected.
        std::optional<double> nearest;
        for (const WKSPoint neighbour : {a, b}) {
            if (const auto image = projector.Project(neighbour)) {
                // The straight distance, because a cell's side may run at a slant in the other
                // system.
                const double length = std::hypot(image->x - centre->x, image->y - centre->y);
                nearest = std::min(nearest.value_or(length), length);
            }
        }
        return nearest;
    };
    const std::optional<double> width = step({x + grid.cellWidth, y}, {x - grid.cellWidth, y});
    const std::optional<double> height = step({x, y - grid.cellHeight}, {x, y + grid.cellHeight});
    // Both directions are needed; with one missing, the mean would mix two kinds of units.
    if (!width || !height)
        return (grid.cellWidth + grid.cellHeight) / 2;
    return (*width + *height) / 2;
}

}  // namespace kessaline
