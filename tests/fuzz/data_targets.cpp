// The readers of shapes and files, which other programs may have written.

#include <fstream>

#include "fuzz/targets.h"
#include "host/data/catalog.h"
#include "host/data/gpkg/shape_blob.h"
#include "host/data/postgres/connection_file.h"
#include "host/data/raster/raster_tables.h"
#include "host/data/rules/attribute_domain.h"
#include "host/data/rules/subtypes.h"
#include "host/data/table_writer.h"
#include "host/data/versioning/replica_messages.h"
#include "host/geometry/centroid.h"
#include "host/geometry/densify.h"
#include "host/geometry/shape_check.h"
#include "host/geometry/wkt.h"
#include "platform/directories.h"

namespace kessaline::fuzz {
namespace {

constexpr StringView c_shapes[] = {
    "POINT M (1 2 3)",
    "MULTIPOINT ZM (1 2 3 4, (5 6 7 8), EMPTY)",
    "MULTILINESTRING Z ((0 0 1, 1 1 2), (3 3 3, 4 4 4, 5 3 4))",
    "MULTICURVE ((5 5, 6 6), COMPOUNDCURVE ((-1 0, 0 0), CIRCULARSTRING (0 0, 1 1, 2 0, 3 -1, 4 0)))",
    "MULTIPOLYGON (((0 0, 0 9, 9 9, 0 0), (1 4, 2 4, 2 5, 1 4)), ((20 0, 20 1, 21 1, 20 0)))",
    "CURVEPOLYGON (CIRCULARSTRING (0 0, 9 0, 0 0), (1 0, 2 0, 2 1, 1 0))",
    "POLYHEDRALSURFACE Z (((0 0 0, 0 0 1, 1 0 1, 0 0 0)), ((0 0 0, 1 0 0, 1 1 0, 0 0 0)))",
};

/// The seeds that `make` gives for each of the shapes.
std::function<std::vector<Input>()> ForEachShape(Input (*make)(const Geometry&)) {
    return [make] {
        std::vector<Input> seeds;
        for (const StringView wkt : c_shapes)
            seeds.push_back(make(FromWkt(wkt)));
        return seeds;
    };
}

/// Does to a shape what tools do without checking it first.
void Use(Geometry shape) {
    shape.Envelope();
    shape.Length();
    shape.Area();
    shape.Parts();
    ToWkt(shape);
    if (shape.IsEmpty())
        return;
    Centroid(shape);
    if (shape.Type() == GeometryType::Polygon)
        LabelPoint(shape);
    Blob bytes;
    AppendWkb(shape, bytes);
    Require(!Linearize(shape).HasCurves(), "every curve can be straightened");
    // Segments that all cross each other rightly take a time that grows with the square of their number.
    if (shape.VertexCount() < 100 && CheckShape(shape, {}))
        RepairShape(shape, {});
}

void RunWkt(const Input& input) {
    Use(FromWkt(input[0]));
}

Input AsWkt(const Geometry& shape) {
    return {ToWkt(shape)};
}

void RunWkb(const Input& input) {
    for (const bool asStored : {false, true}) {
        Geometry shape;
        ReadWkb(Blob(input[0].begin(), input[0].end()), shape, asStored);
        Use(shape);
    }
}

Input AsWkb(const Geometry& shape) {
    Blob bytes;
    AppendWkb(shape, bytes);
    return {String(bytes.begin(), bytes.end())};
}

void RunShapeBlob(const Input& input) {
    const Blob bytes(input[0].begin(), input[0].end());
    const gpkg::ShapeBlob blob(bytes);
    blob.Envelope();
    const auto type = static_cast<WkbType>(blob.TypeCode() % 1000);
    Geometry shape;
    blob.Decode({type == WkbType::MultiPolygon ? GeometryType::Multipatch : ShapeTypeOf(type), true}, false, shape);
    Use(shape);
}

Input AsShapeBlob(const Geometry& shape) {
    Blob bytes;
    gpkg::EncodeShape(shape, WkbType::Any, 4326, bytes);
    return {String(bytes.begin(), bytes.end())};
}

using Files = std::span<const char* const>;
constexpr const char* c_shpFiles[] = {"t.shp", "t.shx"};
constexpr const char* c_dbfFiles[] = {"t.dbf", "t.cpg"};
constexpr const char* c_csvFiles[] = {"t.csv", "t.csvt"};
constexpr const char* c_brvFiles[] = {"t.brv"};
constexpr const char* c_statisticsFiles[] = {"t.xml"};

void Store(Files files, const Input& input) {
    for (size_t i = 0; i < files.size(); ++i)
        std::ofstream(files[i], std::ios::binary) << input[i];
}

/// The files of a table with three rows.
Input Written(Files files, const TableSchema& schema, const Row& row) {
    TableWriter writer(files[0], schema);
    for (int i = 0; i < 3; ++i)
        writer.Insert(row);
    writer.Commit();
    Input contents;
    std::ranges::transform(files, std::back_inserter(contents), ReadFile);
    return contents;
}

/// Reads the table in every way, and copies its rows.
template <const auto& FileNames>
void RunTable(const Input& input) {
    Store(FileNames, input);
    const TablePtr table = OpenTable(FileNames[0]);
    table->Extent();
    table->Count({.ids = IdSet({1, 1000}), .extent = WKSEnvelope{0, 0, 2, 2}, .shapesAsStored = true});
    TableWriter copy("in_memory/copy", table->Schema());
    const CursorPtr cursor = table->Search();
    for (Row row; cursor->Next(row);) {
        Row copied = copy.NewRow();
        for (int field = 0; field < table->GetFields().Count(); ++field) {
            if (const auto position = copy.PositionOf(field))
                copied[*position] = row[field];
        }
        copied.shape = row.shape;
        copy.Insert(copied);
        Use(row.shape);
    }
    Require(table->Count() == copy.RowCount(), "a table has as many rows as it says");
}

Input AsShp(const Geometry& shape) {
    const Geometry straight = Linearize(shape, 1);
    return Written(c_shpFiles, {{}, {shape.Type(), shape.HasZ(), shape.HasM()}}, {.shape = straight});
}

std::vector<Input> DbfTables() {
    using enum FieldType;
    const Fields fields = {{"name", Text, 6},      {"small", SmallInteger}, {"big", BigInteger},
                           {"x", Double, 0, 8, 2}, {"single", Single},      {"seen", Date}};
    const Input table = Written(c_dbfFiles, {fields}, {.values = {{}, "Ærø", -7, 1LL << 40, 2.5, 0.1, DateTime{}}});
    return {table, {table[0], "ANSI 932"}, {table[0], "88591"}, {table[0], ""}};
}

std::vector<Input> CsvTables() {
    return {{"\uFEFFOID;\"a;b\";;a;A\r\n1;\"x\"\"\ny\";5\" nail;Z\xFCrich\r\n\r\n2;\"\";;;", ""},
            {"n,x,seen\n1,2.5,2024-03-01\n3000000000,1e3,2024/03/02 10:00\n", ""},
            {"a\tb\tc\td\n007\t|\t1.5\t2024-03-01\n", "Integer(Int16),\"String(5)\",Real(Float32),Date\n"}};
}

void RunConnectionFile(const Input& input) {
    Store(c_brvFiles, input);
    ConnectionProperties::Read(c_brvFiles[0]);
}

std::vector<Input> ConnectionFiles() {
    return {{"# gis\r\nSERVER=host,5432\r\nINSTANCE=brv:postgresql:5433\r\nDATABASE=gis\r\nUSER=me\r\n"},
            {"instance = host\nAUTHENTICATION_MODE=OSA\nVERSION=\n"}};
}

template <const auto& FileNames>
void RunColormap(const Input& input) {
    Store(FileNames, input);
    for (const ColormapEntry& entry : ReadColormapFile(FileNames[0]))
        Require(entry.red >= 0 && entry.red <= 255 && entry.green >= 0 && entry.green <= 255 && entry.blue >= 0 &&
                    entry.blue <= 255,
                "a colour's parts lie from 0 to 255");
}

constexpr const char* c_clrFiles[] = {"t.clr"};
constexpr const char* c_actFiles[] = {"t.act"};

std::vector<Input> ClrFiles() {
    return {{"# legend\n0 0 0 0\n1 255 0 0\r\n 2\t0 255 0\n255 10 20 30\n"}};
}

std::vector<Input> ActFiles() {
    String palette;
    for (int colour = 0; colour < 256; ++colour)
        palette += {static_cast<char>(colour), static_cast<char>(255 - colour), static_cast<char>(colour / 2)};
    return {{palette}, {palette + String("\x00\x10\xff\xff", 4)}};
}

void RunStatisticsFile(const Input& input) {
    Store(c_statisticsFiles, input);
    ReadStatisticsFile(c_statisticsFiles[0]);
}

std::vector<Input> StatisticsFiles() {
    return {{"<RasterStatistics><Band><min>0</min><max>255</max><mean>12.5</mean><stddev>3</stddev></Band>"
             "<Band><min>-1e3</min><max>1e3</max><mean>0</mean><stddev>0</stddev></Band></RasterStatistics>"}};
}

/// The definitions that geodatabases keep beside their tables: of topologies and networks, domains and subtypes.
void RunDefinition(const Input& input) {
    const CompositeDefinition composite = CompositeDefinition::Parse(input[0]);
    Require(CompositeDefinition::Parse(composite.Text()).Text() == composite.Text(), "a definition reads back");
}

void RunDomain(const Input& input) {
    const AttributeDomain domain = AttributeDomain::FromJson(input[0]);
    Require(AttributeDomain::FromJson(domain.ToJson()).ToJson() == domain.ToJson(), "a domain reads back");
}

void RunSubtypes(const Input& input) {
    const Subtypes subtypes = Subtypes::FromJson(input[0]);
    Require(Subtypes::FromJson(subtypes.ToJson()).ToJson() == subtypes.ToJson(), "subtypes read back");
}

std::vector<Input> Definitions() {
    return {{CompositeDefinition{.kind = &DatasetKind::Topology,
                                 .group = "land",
                                 .tables = {"checks_DirtyAreas", "checks_PolyErrors"},
                                 .members = {"lots", "roads"},
                                 .body = R"({"tolerance": 0.01, "rules": [{"code": 3, "origin": 1}]})"}
                 .Text()}};
}

std::vector<Input> Domains() {
    const AttributeDomain kinds{.name = "Kinds",
                                .description = "What it is",
                                .fieldType = FieldType::SmallInteger,
                                .codes = {{1, "one"}, {2, "two 'x'"}}};
    const AttributeDomain depths{
        .name = "Depths", .type = DomainType::Range, .fieldType = FieldType::Double, .minValue = 0.0, .maxValue = 10.5};
    return {{kinds.ToJson()}, {depths.ToJson()}};
}

std::vector<Input> SubtypeLists() {
    return {{R"({"field": "kind", "defaultCode": 1, "subtypes": [{"code": 1, "name": "main", "fields":
              {"speed": {"domain": "Speeds", "default": 50}}}, {"code": 2, "name": "side", "fields": {}}]})"},
            // A number beyond 64 bits, which is read as a real that no int holds, makes the subtypes unreadable.
            {R"({"field": "kind", "subtypes": [{"code": 92233720368547758072, "name": "side"}]})"}};
}

constexpr const char* c_messageFiles[] = {"t.xml"};

void RunReplicaMessage(const Input& input) {
    Store(c_messageFiles, input);
    const ReplicaMessage message = ReadReplicaMessage(c_messageFiles[0]);
    WriteReplicaMessage(message, "again.xml");
    const ReplicaMessage again = ReadReplicaMessage("again.xml");
    Require(again.kind == message.kind && again.replica == message.replica && again.first == message.first &&
                again.last == message.last && again.datasets.size() == message.datasets.size() &&
                again.schema.size() == message.schema.size(),
            "a message reads back as it was written");
}

std::vector<Input> ReplicaMessages() {
    const ReplicaMessage changes{
        .kind = "DataChanges",
        .replica = "survey",
        .guid = "{4F6A2C1E-0000-4000-8000-000000000001}",
        .first = 1,
        .last = 2,
        .datasets = {{"parcels",
                      {{ChangeKind::Insert,
                        "{0C1D5B8A-1111-4000-8000-00000000000A}",
                        {{"price", "1000"}, {"land_use", std::nullopt}}},
                       {ChangeKind::Update, "{0C1D5B8A-1111-4000-8000-00000000000B}", {{"price", "5"}}},
                       {ChangeKind::Delete, "{0C1D5B8A-1111-4000-8000-00000000000C}", {}}}}}};
    const ReplicaMessage schema{.kind = "Schema",
                                .replica = "survey",
                                .guid = changes.guid,
                                .schema = {{"parcels", "Polygon", {{"price", "LONG", 0}, {"land_use", "TEXT", 20}}}}};
    std::vector<Input> seeds;
    for (const ReplicaMessage& message : {changes, schema}) {
        WriteReplicaMessage(message, "seed.xml");
        seeds.push_back({ReadFile("seed.xml")});
    }
    return seeds;
}

}  // namespace

std::span<const Target> DataTargets() {
    static const Target targets[] = {
        {"wkt", RunWkt, ForEachShape(AsWkt)},
        {"wkb", RunWkb, ForEachShape(AsWkb)},
        {"gpkg", RunShapeBlob, ForEachShape(AsShapeBlob)},
        {"shp", RunTable<c_shpFiles>, ForEachShape(AsShp)},
        {"dbf", RunTable<c_dbfFiles>, DbfTables},
        {"csv", RunTable<c_csvFiles>, CsvTables},
        {"brv", RunConnectionFile, ConnectionFiles},
        {"clr", RunColormap<c_clrFiles>, ClrFiles},
        {"act", RunColormap<c_actFiles>, ActFiles},
        {"statistics", RunStatisticsFile, StatisticsFiles},
        {"definition", RunDefinition, Definitions},
        {"domain", RunDomain, Domains},
        {"subtypes", RunSubtypes, SubtypeLists},
        {"replica", RunReplicaMessage, ReplicaMessages},
    };
    return targets;
}

}  // namespace kessaline::fuzz
