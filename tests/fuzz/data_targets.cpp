// The readers of shapes and files, which other programs may have written.

#include <fstream>

#include "engines/network/network.h"
#include "fuzz/targets.h"
#include "host/data/cad/dxf.h"
#include "host/data/catalog.h"
#include "host/data/coverage/coverage.h"
#include "host/data/gdal_formats.h"
#include "host/data/gpkg/shape_blob.h"
#include "host/data/keyword_file.h"
#include "host/data/postgres/connection_file.h"
#include "host/data/raster/grid_store.h"
#include "host/data/raster/link_file.h"
#include "host/data/raster/raster.h"
#include "host/data/raster/raster_tables.h"
#include "host/data/rules/attribute_domain.h"
#include "host/data/rules/subtypes.h"
#include "host/data/table_writer.h"
#include "host/data/versioning/message_package.h"
#include "host/data/versioning/replica_messages.h"
#include "host/geometry/centroid.h"
#include "host/geometry/densify.h"
#include "host/geometry/shape_check.h"
#include "host/geometry/wkt.h"
#include "platform/directories.h"
#include "platform/error.h"
#include "support/binary_dxf.h"
#include "support/gdal_peer.h"

namespace kessaline::fuzz {
namespace {

// Feeds fuzzed input to the readers of shapes, tables, rasters, drawings and definition files. A
// target pairs a Run function, which stores or decodes one Input and uses the result, with a
// function that makes well-formed seeds; the table at the end joins them under a name. For targets
// that work on files, the strings of an Input follow the order of a constant list of file names,
// which seeds and Store must share. Files go to fixed relative names, so a later run overwrites
// them. Require states what must hold for accepted input, often that writing and reading again
// changes nothing.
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
    // The closure copies a plain function pointer, so no shape is parsed when the target table is
    // built, only when the seeds are asked for.
    return [make] {
        std::vector<Input> seeds;
        for (const StringView wkt : c_shapes)
            seeds.push_back(make(FromWkt(wkt)));
        return seeds;
    };
}

/// Does to a shape what tools do without checking it first.
void Use(Geometry shape) {
    // The results are dropped, as the calls matter for coming to their end on whatever a reader
    // accepted. They stand before the test for emptiness, so empty shapes go through them too.
    shape.Envelope();
    shape.Length();
    shape.Area();
    shape.Parts();
    ToWkt(shape);
    if (shape.IsEmpty())
        return;
    // An empty shape has left by now, so these steps may count on there being something to
    // measure. The label point is asked of polygons alone.
    Centroid(shape);
    if (shape.Type() == GeometryType::Polygon)
        LabelPoint(shape);
    Blob bytes;
    AppendWkb(shape, bytes);
    // Linearize returns a new shape, so the check and repair below still work on the original with
    // its curves.
    Require(!Linearize(shape).HasCurves(), "every curve can be straightened");
    // Segments that all cross each other rightly take a time that grows with the square of their number.
    if (shape.VertexCount() < 100 && CheckShape(shape, {}))
        RepairShape(shape, {});
}

void RunWkt(const Input& input) {
    Use(FromWkt(input[0]));
}

// The seed is the text that ToWkt writes, not the one in c_shapes, so it has the writer's
// spelling.
Input AsWkt(const Geometry& shape) {
    return {ToWkt(shape)};
}

void RunWkb(const Input& input) {
    // The same bytes are read under both settings of the flag, each time into a fresh Geometry. An
    // error in the first reading ends the run before the second.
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
    // ISO type codes add 1000 for Z, 2000 for M and 3000 for both, and the remainder drops that:
    // 3006, a MultiPolygon ZM, becomes 6.
    const auto type = static_cast<WkbType>(blob.TypeCode() % 1000);
    Geometry shape;
    // A multipolygon is asked for as a multipatch, which is not its plain counterpart; other codes
    // go through ShapeTypeOf. The type comes from the input, so both calls must cope with codes
    // that mean nothing.
    blob.Decode({type == WkbType::MultiPolygon ? GeometryType::Multipatch : ShapeTypeOf(type), true}, false, shape);
    Use(shape);
}

Input AsShapeBlob(const Geometry& shape) {
    Blob bytes;
    gpkg::EncodeShape(shape, WkbType::Any, 4326, bytes);
    return {String(bytes.begin(), bytes.end())};
}

using Files = std::span<const char* const>;
// In these five lists the first name is the one handed to the reader or writer, and any other is a
// companion beside it. The order also decides which string of an Input goes into which file.
constexpr const char* c_shpFiles[] = {"t.shp", "t.shx"};
constexpr const char* c_dbfFiles[] = {"t.dbf", "t.cpg"};
constexpr const char* c_csvFiles[] = {"t.csv", "t.csvt"};
constexpr const char* c_brvFiles[] = {"t.brv"};
constexpr const char* c_statisticsFiles[] = {"t.xml"};

// The input must hold at least as many strings as there are names. An empty string still makes a
// file, of no bytes: the first CSV seed thus leaves an empty t.csvt. Binary mode keeps line ends
// as they are, and each stream closes at the end of its statement, so the bytes are on file before
// a reader opens it.
void Store(Files files, const Input& input) {
    for (size_t i = 0; i < files.size(); ++i)
        std::ofstream(files[i], std::ios::binary) << input[i];
}

/// The files of a table with three rows.
Input Written(Files files, const TableSchema& schema, const Row& row) {
    TableWriter writer(files[0], schema);
    for (int i = 0; i < 3; ++i)
        writer.Insert(row);
    // The files are read back below while the writer still exists, so the rows must have been
    // committed before that.
    writer.Commit();
    Input contents;
    // The strings come out in the order of the names, which is the order in which Store puts them
    // back.
    std::ranges::transform(files, std::back_inserter(contents), ReadFile);
    return contents;
}

/// Reads the table in every way, and copies its rows.
template <const auto& FileNames>
void RunTable(const Input& input) {
    // The list of names is a template argument, so each instance is a plain function that takes
    // just the input, as the target table needs, and one body serves several formats.
    Store(FileNames, input);
    const TablePtr table = OpenTable(FileNames[0]);
    table->Extent();
    table->Count({.ids = IdSet({1, 1000}), .extent = WKSEnvelope{0, 0, 2, 2}, .shapesAsStored = true});
    // The copy lives in memory and takes its schema from the table read, so a schema that a
    // damaged file yields must also be one that a writer accepts.
    TableWriter copy("in_memory/copy", table->Schema());
    const CursorPtr cursor = table->Search();
    for (Row row; cursor->Next(row);) {
        Row copied = copy.NewRow();
        // A field's number in the table need not be its position in a row of the copy. Fields for
        // which the writer gives no position are skipped; writing to them by number could put a
        // value in the wrong place.
        for (int field = 0; field < table->GetFields().Count(); ++field) {
            if (const auto position = copy.PositionOf(field))
                copied[*position] = row[field];
        }
        copied.shape = row.shape;
        copy.Insert(copied);
        Use(row.shape);
    }
    // One row is inserted for each that the cursor gives, so RowCount is the number really read.
    // It is held against the number the table states, which for a damaged file may come from a
    // header that promises more.
    Require(table->Count() == copy.RowCount(), "a table has as many rows as it says");
}

Input AsShp(const Geometry& shape) {
    // Shapefiles have no arcs, so curves are straightened first. The schema below still takes its
    // type and its Z and M from the original shape, which straightening should leave alone.
    const Geometry straight = Linearize(shape, 1);
    return Written(c_shpFiles, {{}, {shape.Type(), shape.HasZ(), shape.HasM()}}, {.shape = straight});
}

std::vector<Input> DbfTables() {
    using enum FieldType;
    // The row below has seven values for these six fields: the first is left empty, and the rest
    // follow in the order of the fields. 1LL << 40 is 1099511627776, more than 32 bits hold, so
    // the wide integer is really needed.
    const Fields fields = {{"name", Text, 6},      {"small", SmallInteger}, {"big", BigInteger},
                           {"x", Double, 0, 8, 2}, {"single", Single},      {"seen", Date}};
    const Input table = Written(c_dbfFiles, {fields}, {.values = {{}, "Ærø", -7, 1LL << 40, 2.5, 0.1, DateTime{}}});
    // The same table bytes come with four texts for the code page: the one just written, two
    // others and an empty one. The name with letters beyond ASCII then has to be decoded in
    // different ways.
    return {table, {table[0], "ANSI 932"}, {table[0], "88591"}, {table[0], ""}};
}

std::vector<Input> CsvTables() {
    // The first seed gathers awkward cases: a byte order mark, a separator and a line break within
    // quotes, doubled quotes, names that differ only in case, an empty name, a lone quote, a byte
    // that is not valid UTF-8 and a blank line. The second has 3000000000, too great for a signed
    // 32-bit integer, and dates in two spellings. The third uses tabs and has a file of column
    // types.
    return {{"\uFEFFOID;\"a;b\";;a;A\r\n1;\"x\"\"\ny\";5\" nail;Z\xFCrich\r\n\r\n2;\"\";;;", ""},
            {"n,x,seen\n1,2.5,2024-03-01\n3000000000,1e3,2024/03/02 10:00\n", ""},
            {"a\tb\tc\td\n007\t|\t1.5\t2024-03-01\n", "Integer(Int16),\"String(5)\",Real(Float32),Date\n"}};
}

/// What is read and written again reads back the same.
void RunConnectionFile(const Input& input) {
    Store(c_brvFiles, input);
    const ConnectionFile file = ConnectionFile::Read(c_brvFiles[0]);
    ReplaceFile("again.brv", file.Text());
    // The two texts compared are both made by Text(), so the input's own spacing, comments and
    // line ends need not survive, only what was understood of them.
    Require(ConnectionFile::Read("again.brv").Text() == file.Text(), "a connection file written again reads the same");
    // This second reader of the same file comes last, so that an error from it does not keep the
    // check above from being made.
    ConnectionProperties::Read(c_brvFiles[0]);
}

std::vector<Input> ConnectionFiles() {
    // The seeds vary the case of the keys, the spaces around the equals sign, the line ends, the
    // way of signing in and the choice of version, by name, by historical name or by moment.
    return {{"# gis\r\nSERVER=host,5432\r\nINSTANCE=brv:postgresql:5433\r\nDATABASE=gis\r\nUSER=me\r\n"},
            {"instance = host\nAUTHENTICATION_MODE=OSA\nVERSION=\n"},
            {"Server=db.example.org\nInstance=brv:postgresql:db.example.org,5432\nDATABASE=city\n"
             "AUTHENTICATION_MODE=DBMS\nUSER=editor\nVERSION=editor.survey\n"},
            {"SERVER=db\nDATABASE=city\nHISTORICAL_NAME=before works\n"},
            {"SERVER=db\nDATABASE=city\nHISTORICAL_TIMESTAMP=2026-12-01 08:00:00\n"}};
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
    // Each of the 256 colours takes three bytes, 768 in all; colour 10, for example, is 10, 245,
    // 5. Values over 127 are cast to char and so keep their bits.
    for (int colour = 0; colour < 256; ++colour)
        palette += {static_cast<char>(colour), static_cast<char>(255 - colour), static_cast<char>(colour / 2)};
    // The length is given because the first of the four added bytes is zero, at which a string
    // made from a plain literal would end. The second seed is thus 772 bytes long.
    return {{palette}, {palette + String("\x00\x10\xff\xff", 4)}};
}

// The second file is the run's own output: Store fills it from the input, which is why the seeds
// carry an empty string for it, and WriteLinkFile then replaces it.
constexpr const char* c_linkFiles[] = {"links.txt", "again.txt"};

// NaN is not equal to itself, so a plain comparison would report a link that came back unchanged.
// Zero and minus zero count as the same.
bool SameNumber(double a, double b) {
    return a == b || (std::isnan(a) && std::isnan(b));
}

/// Whatever a link file holds, the links read from it are written and read back as they are.
void RunLinkFile(const Input& input) {
    Store(c_linkFiles, input);
    const RasterLinks links = ReadLinkFile(c_linkFiles[0]);
    Require(links.from.size() == links.to.size(), "every link has both ends");
    WriteLinkFile(c_linkFiles[1], links);
    const RasterLinks again = ReadLinkFile(c_linkFiles[1]);
    // The sizes are compared first, since the loop below goes by the size of the first reading and
    // uses the same index in the second.
    Require(again.Size() == links.Size(), "links written read back, all of them");
    for (size_t i = 0; i < links.Size(); ++i) {
        Require(SameNumber(again.from[i].x, links.from[i].x) && SameNumber(again.from[i].y, links.from[i].y) &&
                    SameNumber(again.to[i].x, links.to[i].x) && SameNumber(again.to[i].y, links.to[i].y),
                "a link written reads back the same");
    }
}

std::vector<Input> LinkFiles() {
    // The first seed has four numbers to a line, parted by spaces or commas, with signs and an
    // exponent, and links whose ends coincide. The second has five, led by a running number.
    return {{"Link table\n1 2 3 4\n5.5,6e3,-7,+8\n0 0 0 0\n9 9 9 9\n", ""},
            {"1\t100.5\t200\t101\t201\r\n2\t300\t400\t301\t401\n", ""}};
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
    // The text of the first reading is compared with that of a second, not with the input, whose
    // spacing or order may differ. The domains, subtypes and networks below are checked in the
    // same way.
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

void RunNetworkBody(const Input& input) {
    // The names of the members come from outside the body, so both readings must get the same
    // list. The first seed has three classes to go with the three names.
    const StringArray members = {"mains", "valves", "water_Junctions"};
    const String text = network::GeometricNetwork::FromBody(input[0], members).BodyText();
    Require(network::GeometricNetwork::FromBody(text, members).BodyText() == text, "a network's definition reads back");
}

std::vector<Input> NetworkBodies() {
    return {{R"({"snapTolerance": 0.01, "nextClassId": 4, "classes": [{"classId": 1, "type": 8}, {"classId": 2,
              "type": 7, "sourcesSinks": true}, {"classId": 3, "type": 7}], "weights": [{"id": 1, "name": "cost",
              "type": 4}, {"id": 2, "name": "gates", "type": 1, "bitgateSize": 3}], "associations": [{"weightId": 1,
              "className": "mains", "field": "cost"}], "rules": [{"type": 2, "fromClass": 1, "toClass": 1,
              "junctions": [[2, 0], [3, 0]], "defaultJunction": 0}, {"type": 3, "fromClass": 1, "fromSubtype": 0,
              "toClass": 2, "toSubtype": 0, "edgeMinimum": 1, "edgeMaximum": 2, "isDefault": true}]})"},
            {R"({"classes": [{"classId": 1, "type": 10}]})"}};
}

std::vector<Input> Domains() {
    // One domain lists codes and the other has a range, so the seeds hold both forms. The quotes
    // in the second code's name have to pass through JSON unharmed.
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
            // The greatest code that 32 bits hold, from which a digit more leads to a number that no int holds.
            {R"({"field": "kind", "subtypes": [{"code": 2147483647, "name": "side"}]})"}};
}

constexpr const char* c_messageFiles[] = {"t.xml"};

void RunReplicaMessage(const Input& input) {
    Store(c_messageFiles, input);
    const ReplicaMessage message = ReadReplicaMessage(c_messageFiles[0]);
    WriteReplicaMessage(message, "again.xml");
    const ReplicaMessage again = ReadReplicaMessage("again.xml");
    // Compared are the kind, the replica, the first and last numbers, and how many datasets and
    // schema entries there are.
    Require(again.kind == message.kind && again.replica == message.replica && again.first == message.first &&
                again.last == message.last && again.datasets.size() == message.datasets.size() &&
                again.schema.size() == message.schema.size(),
            "a message reads back as it was written");
}

constexpr const char* c_packageFiles[] = {"t.zip"};

/// A package is refused, or unpacked wholly within its folder, without links.
void RunMessagePackage(const Input& input) {
    Store(c_packageFiles, input);
    // What an earlier input unpacked must go, or its files would be taken for this package's in
    // the checks at the end.
    std::filesystem::remove_all("unpacked");
    std::filesystem::create_directory("unpacked");
    // Counts the entries directly in the working folder, apart from the package and its target. A
    // package entry such as ../x that got out of the folder would raise the count by one.
    const auto outside = [] {
        size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator("."))
            count += entry.path().filename() != "t.zip" && entry.path().filename() != "unpacked";
        return count;
    };
    const size_t before = outside();
    String message;
    try {
        message = UnpackMessage(c_packageFiles[0], "unpacked");
    } catch (const Error&) {
        // A package may be refused after part of it has been unpacked, so the check is needed on
        // this path as well. The bare throw passes the same error on, and the input still counts
        // as refused.
        Require(outside() == before, "a refused package writes nothing beside its folder");
        throw;
    }
    Require(outside() == before, "a package writes nothing beside its folder");
    Require(message.starts_with("unpacked/") && std::filesystem::exists(message), "the message lies in the folder");
    // The iterator does not by default follow links to folders, and is_symlink looks at the entry
    // itself, so a link is found whatever it points to.
    for (const auto& entry : std::filesystem::recursive_directory_iterator("unpacked"))
        Require(!entry.is_symlink(), "a package unpacks no link");
}

std::vector<Input> MessagePackages() {
    // One package holds a folder with a file in a folder below it, the other a single file, so
    // both ways of packing are among the seeds.
    std::filesystem::create_directories("seed.gdb/a");
    std::ofstream("seed.gdb/a00000001.gdbtable") << "table";
    std::ofstream("seed.gdb/a/b") << "nested";
    std::ofstream("seed.xml") << "<message/>";
    std::vector<Input> seeds;
    for (StringView source : {"seed.gdb", "seed.xml"}) {
        // Both sources are packed under the same name, so the file has to be read before the next
        // turn replaces it.
        PackMessage(source, "seed.zip");
        seeds.push_back({ReadFile("seed.zip")});
    }
    return seeds;
}

std::vector<Input> ReplicaMessages() {
    // The changes cover an insert with a null value, an update of one field and a delete without
    // values. The second message has a schema instead of rows.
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

constexpr const char* c_keywordFiles[] = {"t.txt"};

/// What is read and written again reads back the same, and checking refuses or keeps each parameter whole.
void RunKeywordFile(const Input& input) {
    Store(c_keywordFiles, input);
    const std::vector<ConfigurationKeyword> keywords = ReadKeywordFile(c_keywordFiles[0]);
    ReplaceFile("again.txt", KeywordFileText(keywords));
    const std::vector<ConfigurationKeyword> again = ReadKeywordFile("again.txt");
    // The lists must agree in length and order as well as in their parts, so a keyword lost, added
    // or moved fails too.
    Require(std::ranges::equal(keywords, again,
                               [](const auto& a, const auto& b) {
                                   return a.keyword == b.keyword && a.parameter == b.parameter && a.value == b.value;
                               }),
            "a keyword file that is written again reads back the same");
    for (const ConfigurationKeyword& keyword : keywords) {
        // The try stands within the loop, so that a refused parameter does not keep the later ones
        // from being checked. A refusal is a proper answer here and is dropped.
        try {
            const ConfigurationKeyword checked = keyword.Checked();
            // StorageSql gets the value as Checked returned it, never the raw one from the file.
            if (checked.parameter == "STORAGE")
                ConfigurationKeyword::StorageSql(checked.value);
        } catch (const Error&) {
        }
    }
}

std::vector<Input> KeywordFiles() {
    // DEFAULTS comes twice and sets TABLESPACE twice, the second time to nothing. The value of
    // STORAGE has equals signs and commas of its own, so the line may be split only at its first
    // equals sign.
    return {{"# kept\n[DEFAULTS]\nTABLESPACE = gis_data\nSTORAGE = fillfactor = 80, autovacuum_enabled = false\n\n"
             "[LARGE] # big tables\r\nSTORAGE=fillfactor=100\n[DEFAULTS]\nTABLESPACE =\n"}};
}

/// The kinds of cells a raster that becomes a GRID may hold.
constexpr GDALDataType c_gridSourceTypes[] = {GDT_Byte,   GDT_Int16,   GDT_UInt16, GDT_Int32,
                                              GDT_UInt32, GDT_Float32, GDT_Float64};

/// A raster of up to 40 by 40 cells: the first bytes give its size, the kind of its cells and whether a value means
/// NoData; the rest, repeated, are its cells as they lie in memory.
void RunGridWriter(const Input& input) {
    const String& bytes = input[0];
    // Four bytes make the head, and at least one must follow for the cells, or the remainder by
    // cells.size() below would divide by zero.
    if (bytes.size() < 5)
        return;
    // Through the unsigned type, bytes over 127 stay positive; a negative remainder would give a
    // wrong size or an index before the array.
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
    const int columns = 1 + byte(0) % 40, rows = 1 + byte(1) % 40;
    const GDALDataType type = c_gridSourceTypes[byte(2) % std::size(c_gridSourceTypes)];
    const int size = GDALGetDataTypeSizeBytes(type);
    const String cells = bytes.substr(4);
    // Takes the cell's bytes from the input and starts again from the front when they run out.
    // With 4 columns of 8-byte reals and 24 bytes of cells, column 3 of row 0 begins at 24 % 24 =
    // 0 and so repeats column 0. The buffer of 8 bytes fits the widest type in the list.
    const auto cell = [&](int column, int row) {
        char raw[8] = {};
        for (int i = 0; i < size; ++i)
            raw[i] = cells[(static_cast<size_t>(row * columns + column) * size + i) % cells.size()];
        double value = 0;
        GDALCopyWords(raw, type, 0, &value, GDT_Float64, 0, 1);
        return value;
    };
    // The value for NoData is that of the first cell, so at least one cell has it. The same byte
    // also decides on statistics further down: 1 gives NoData alone, 2 statistics alone and 3
    // both.
    const std::optional<double> noData = byte(3) % 2 ? std::optional(cell(0, 0)) : std::nullopt;
    WriteWithGdal("in.tif", "GTiff", columns, rows, 1, type, {500000, 10, 0, 4000000, 0, -10}, noData,
                  [&](int, int column, int row) { return cell(column, row); });
    // The cells are judged by what GDAL reads from the TIFF and from the GRID, so the writer is
    // not checked by a reader of its own.
    const PeerRaster source = ReadWithGdal("in.tif");
    SaveRaster(Raster(RasterDataset::Open("in.tif")), "grid", {.statistics = byte(3) % 4 >= 2}, {});
    const PeerRaster grid = ReadWithGdal("grid");
    Require(grid.driver == "AIG" && grid.columns == columns && grid.rows == rows, "a GRID has the size of its source");
    Require(std::equal(grid.transform, grid.transform + 6, source.transform), "a GRID lies where its source lies");
    const bool real = type == GDT_Float32 || type == GDT_Float64;
    // A GRID has one fixed value for NoData among its reals and another among its integers,
    // whatever value the source uses.
    const double formatNoData = real ? c_gridFloatNoData : c_gridIntegerNoData;
    for (size_t i = 0; i < source.cells[0].size(); ++i) {
        const double was = source.cells[0][i], is = grid.cells[0][i];
        // A cell is empty if it equals the source's NoData, where NaN has to be matched apart
        // because it equals nothing, or if it is NaN in a source with or without NoData.
        const bool empty =
            (source.noData && (was == *source.noData || (std::isnan(was) && std::isnan(*source.noData)))) ||
            std::isnan(was);
        // SaveRaster has to throw for a real value that would turn into NoData, so coming this far
        // with one is a failure.
        Require(was != formatNoData || empty, "a value that a GRID takes for NoData is refused");
        if (std::isnan(was) && std::isnan(is))
            continue;  // A cell that is not a number may stay one.
        // Reals are compared after rounding to 32 bits, which is how the GRID holds them, while
        // integers must come back exactly. In the seed with 1e97 that value is the NoData, so its
        // cells must be empty, and 1.5 and -2.25 come back as they are.
        if (empty)
            Require(grid.noData && (is == *grid.noData), "a cell with no data has none in the GRID");
        else
            Require(is == (real ? static_cast<double>(static_cast<float>(was)) : was),
                    "a cell keeps its value in the GRID");
    }
}

std::vector<Input> GridRasters() {
    // The head gives 7 + 1 = 8 columns, 5 + 1 = 6 rows, type 1, which is Int16, and a NoData. On a
    // little-endian machine the second byte of each pair is the high one: for i = 1 the cell is 3
    // - 2 * 256 = -509.
    String ramp = {'\x07', '\x05', '\x01', '\x01'};
    for (int i = 0; i < 70; ++i)
        ramp += {static_cast<char>(i * 3), static_cast<char>(i % 7 - 3)};
    // Reals with a NoData that 32 bits cannot hold, and with cells that are not numbers.
    String wide = {'\x03', '\x02', '\x06', '\x01'};
    for (const double value : {1e97, 1.5, -2.25})
        wide += String(reinterpret_cast<const char*>(&value), sizeof value);
    // The lengths are given because both literals contain zero bytes. The eight bytes make two
    // Float32 cells, which alternate along each row of four.
    return {{ramp}, {wide}, {String("\x03\x02\x05\x00", 4) + String("\x00\x00\xc0\x7f\x00\x00\x80\x3f", 8)}};
}

void RunDxf(const Input& input) {
    const cad::Drawing drawing = cad::ReadDxf(input[0], "t.dxf");
    // Entities are counted over all blocks, the model space included, so one that moves from block
    // to block does not change the sum.
    size_t entities = 0;
    for (const cad::Block& block : drawing.blocks)
        entities += block.entities.size();
    for (const StringView version : {"AC1014", "AC1027"}) {
        String written;
        try {
            // An error in writing ends the run quietly, as a drawing may be readable and yet not
            // writable. Errors from reading, here or of the drawing just written, are not caught.
            written = cad::WriteDxf(drawing, version);
        } catch (const Error&) {
            // A name that drawings forbid.
            return;
        }
        const cad::Drawing again = cad::ReadDxf(written, "again.dxf");
        size_t count = 0;
        for (const cad::Block& block : again.blocks)
            count += block.entities.size();
        Require(count == entities && again.objects.size() == drawing.objects.size(),
                "a drawing that is written again reads back with all its entities and objects");
    }
}

std::vector<Input> Drawings() {
    cad::Drawing drawing;
    drawing.AddLayer("Roads").color = 3;
    drawing.AddBlock("Tree");
    drawing.Add(*drawing.FindBlock("Tree"), {.data = cad::Circle{{0, 0, 0}, 1}});
    // Puts an entity into the model space on the layer Roads, gives it extended data with a text,
    // a point and an integer, and returns its handle, which the group below needs.
    const auto add = [&](cad::EntityData data) {
        cad::Entity& entity =
            drawing.Add(drawing.ModelSpace(), {.common = {.layer = "Roads"}, .data = std::move(data)});
        entity.common.xdata = {{"ACAD", {{1000, String("x")}, {1010, cad::Point3{1, 2, 3}}, {1070, int64_t{4}}}}};
        return entity.common.handle;
    };
    add(cad::Line{{0, 0, 0}, {1, 1, 0}});
    add(cad::LwPolyline{.closed = true, .vertices = {{0, 0, 0, 0, 1}, {4, 0}, {4, 4}}});
    cad::Hatch hatch;
    // One loop is a list of vertices, the other is made of edges: a full circle and a spline whose
    // six knots suit three control points of degree 2.
    hatch.loops = {{.flags = 3, .vertices = {{0, 0}, {2, 0}, {2, 2}}},
                   {.flags = 16,
                    .edges = {{.kind = cad::HatchEdge::Kind::Arc, .radius = 1, .endAngle = 360},
                              {.kind = cad::HatchEdge::Kind::Spline,
                               .spline = {.knots = {0, 0, 0, 1, 1, 1}, .controlPoints = {{}, {1, 1, 0}, {2, 0, 0}}}}}}};
    add(hatch);
    cad::Text text;
    text.value = "Z\xC3\xBCrich \xE6\x9D\xB1";
    add(text);
    cad::Insert insert{.block = "Tree", .position = {5, 5, 0}};
    insert.attributes.push_back({});
    insert.attributes[0].attribute.tag = "NAME";
    const cad::Handle tree = add(insert);
    cad::Polyline2d polyline;
    polyline.vertices = {{.position = {0, 0, 0}, .bulge = 0.5}, {.position = {1, 0, 0}}};
    add(polyline);
    add(cad::MLine{.vertices = {{.parameters = {{0}, {0}}, .fills = {{}, {}}}}});
    drawing.AddObject(drawing.namedObjects, "KAVO_PRJ", cad::Xrecord{{{1, String("GEOGCS")}, {40, 1.5}}});
    drawing.AddGroup("G", {.entities = {tree}});
    // All four seeds come from the same drawing, in two versions and as text and binary.
    const String current = cad::WriteDxf(drawing, "AC1027"), older = cad::WriteDxf(drawing, "AC1014");
    // Binary files too, with group codes of two bytes and of one.
    return {{current}, {older}, {BinaryDxf(current, true)}, {BinaryDxf(older, false)}};
}

constexpr const char* c_dgnFiles[] = {"t.dgn"};

void RunDgn(const Input& input) {
    Store(c_dgnFiles, input);
    const cad::DgnDesign design = Gdal().ReadDgn(c_dgnFiles[0]);
    for (const cad::DgnElement& element : design.elements)
        Require(element.level >= 0 && element.level <= 63, "levels of a design file lie in 0 to 63");
}

std::vector<Input> DesignFiles() {
    cad::DgnDesign design;
    design.elements = {
        {.type = cad::c_dgnLineString, .level = 5, .color = 3, .vertices = {{0, 0, 0}, {1, 1, 0}, {2, 0, 0}}},
        {.type = cad::c_dgnShape, .vertices = {{0, 0, 0}, {0, 4, 0}, {4, 4, 0}, {0, 0, 0}}, .fill = 2},
        {.type = cad::c_dgnArc, .origin = {5, 5, 0}, .primaryAxis = 2, .secondaryAxis = 2, .sweepAngle = 90},
        {.type = cad::c_dgnText, .origin = {1, 2, 0}, .text = "label"}};
    Gdal().WriteDgn(design, Gdal().DgnSeed(false), "seed.dgn");
    return {{ReadFile("seed.dgn")}};
}

/// A coverage's files and its info folder's, as the writer names them for the first coverage of a folder.
constexpr const char* c_coverageFiles[] = {
    "t/arc.adf",        "t/arx.adf",        "t/pal.adf",        "t/pax.adf",        "t/cnt.adf",
    "t/cnx.adf",        "t/lab.adf",        "t/tol.adf",        "t/par.adf",        "t/tic.adf",
    "t/bnd.adf",        "t/prj.adf",        "t/words.txt",      "t/words.txx",      "info/arc.dir",
    "info/arc0000.nit", "info/arc0000.dat", "info/arc0001.nit", "info/arc0001.dat", "info/arc0002.nit",
    "info/arc0002.dat", "info/arc0003.nit", "info/arc0003.dat", "info/arc0004.nit", "info/arc0004.dat",
    "info/arc0005.nit", "info/arc0005.dat", "info/arc0006.nit", "info/arc0007.nit"};

/// Reads every class of a coverage, or of a .e00 file, as tools do.
void ReadEveryClass(const String& path) {
    // Serves both the folder of a coverage and a single .e00 file; the path alone tells
    // OpenWorkspace which it is.
    const WorkspacePtr workspace = OpenWorkspace(path);
    Require(workspace->Format() == DataFormat::Coverage, "a coverage opens as one");
    for (const DatasetEntry& entry : workspace->List()) {
        const TablePtr table = workspace->OpenTable(entry.name);
        table->GetSpatialReference();
        const CursorPtr cursor = table->Search();
        int64_t rows = 0;
        for (Row row; cursor->Next(row); ++rows)
            Use(row.shape);
        // The rows the cursor really gave are held against the stated number, which in a damaged
        // file may be wrong.
        Require(rows == table->Count(), "a class has as many rows as it says");
    }
}

void RunCoverage(const Input& input) {
    std::filesystem::create_directories("t");
    std::filesystem::create_directories("info");
    Store(c_coverageFiles, input);
    // The path is the same in each run, so a workspace left open for an earlier input must be
    // closed before this one is read.
    CloseAllWorkspaces();
    ReadEveryClass("t");
}

std::vector<Input> Coverages() {
    namespace cov = coverage;
    cov::Contents contents{.precision = cov::Precision::Double};
    // One arc runs clockwise around the unit square from node 1 back to it, so the inside, polygon
    // 2, lies on its right and the outside, polygon 1, on its left. The polygons below must agree:
    // the outer one has area -1 and takes the arc backwards, as -1, and the inner one has area 1
    // and takes it forwards.
    contents.arcs = {{.userId = 1,
                      .fromNode = 1,
                      .toNode = 1,
                      .leftPolygon = 1,
                      .rightPolygon = 2,
                      .points = {{0, 0}, {0, 1}, {1, 1}, {1, 0}, {0, 0}}}};
    contents.polygons = {{.area = -1, .perimeter = 4, .extent = {0, 0, 1, 1}, .arcs = {{-1, 1, 2}}},
                         {.userId = 1,
                          .area = 1,
                          .perimeter = 4,
                          .extent = {0, 0, 1, 1},
                          .arcs = {{1, 1, 1}},
                          .labels = {1},
                          .centroid = {0.5, 0.5}}};
    contents.labels = {{.userId = 1, .polygon = 2, .at = {0.5, 0.5}}};
    contents.tics = {{1, {0, 0}}, {2, {1, 1}}};
    contents.bounds = {0, 0, 1, 1};
    contents.polygonAttributes.items = {{.name = "NAME", .type = cov::ItemType::Character, .width = 3},
                                        {.name = "SEEN", .type = cov::ItemType::Date, .width = 8}};
    // The rows go with the polygons in order, so the first, for the outside, is empty. The text
    // fills its width of 3 exactly.
    contents.polygonAttributes.rows = {{}, {Variant("abc"), Variant(*DateTime::Parse("2024-03-01"))}};
    contents.nodes = {{.userId = 4, .arc = 1}};
    contents.routes = {{.name = "trail",
                        .routes = {7},
                        .sections = {{.route = 1, .arc = 1, .toMeasure = 4, .toPosition = 100}},
                        .attributes = {.items = {{.name = "KIND", .type = cov::ItemType::Character, .width = 2}},
                                       .rows = {{Variant("ab")}}}}};
    contents.texts = {{.name = "words",
                       .texts = {{.userId = 1, .height = 2, .text = "Mill", .line = {{0, 0}, {1, 1}}, .vertical = 1}}}};
    contents.projection = SpatialReference::FromEpsg(32633).Wkt(SpatialReference::WktDialect::PrjFile);
    cov::WriteCoverage("seed", contents);
    Input files;
    // The coverage was written as seed but is listed as t, so t/arc.adf is read from seed/arc.adf,
    // while the info files keep their path. A file that the writer did not make becomes an empty
    // string, as leaving it out would shift the later ones onto wrong names.
    for (StringView file : c_coverageFiles) {
        const std::filesystem::path path =
            file.starts_with("t/") ? std::filesystem::path("seed") / file.substr(2) : std::filesystem::path(file);
        std::error_code missing;
        files.push_back(std::filesystem::exists(path, missing) ? ReadFile(path) : String());
    }
    return {files};
}

constexpr const char* c_e00Files[] = {"t.e00"};

void RunE00(const Input& input) {
    Store(c_e00Files, input);
    CloseAllWorkspaces();
    ReadEveryClass(c_e00Files[0]);
}

std::vector<Input> InterchangeFiles() {
    // The last number in the head of an arc is its count of points. With two points to a line, the
    // arc of 3 takes two lines, and the head that begins with -1 ends the section.
    return {{"EXP  0 /T/T.E00\n"
             "ARC  2\n"
             "         1         1         1         2         0         0         2\n"
             " 0.0000000E+00 0.0000000E+00 1.0000000E+00 1.0000000E+00\n"
             "         2         2         2         3         0         0         3\n"
             " 1.0000000E+00 1.0000000E+00 2.0000000E+00 1.0000000E+00\n"
             " 2.0000000E+00 2.0000000E+00\n"
             "        -1         0         0         0         0         0         0\n"
             "EOS\n"}};
}

namespace {

std::span<const Target> DataTargets() {
    // The array is static because the span returned only points to it, and it is built at the
    // first call. The names tell the targets apart, so they must differ.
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
        {"links", RunLinkFile, LinkFiles},
        {"definition", RunDefinition, Definitions},
        {"network", RunNetworkBody, NetworkBodies},
        {"domain", RunDomain, Domains},
        {"subtypes", RunSubtypes, SubtypeLists},
        {"replica", RunReplicaMessage, ReplicaMessages},
        {"package", RunMessagePackage, MessagePackages},
        {"keywords", RunKeywordFile, KeywordFiles},
        {"grid", RunGridWriter, GridRasters},
        {"dxf", RunDxf, Drawings},
        {"dgn", RunDgn, DesignFiles},
        {"coverage", RunCoverage, Coverages},
        {"e00", RunE00, InterchangeFiles},
    };
    return targets;
}

// The table is given the function itself, not the span that it returns.
const TargetTable c_table{DataTargets};

}  // namespace

}  // namespace kessaline::fuzz
