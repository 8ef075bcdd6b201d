/*
 * Turns short field texts and grids of values into datasets, runs tools on them and reads the
 * results back as plain values that a test can compare. A tool run by name or as a prepared call
 * ends in the same function, which validates, executes only if that passes, and gathers messages
 * and parameters into a result; the stricter runner adds a test expectation to it. Datasets are
 * written by one helper and read through cursors on what FindDataset resolves in the fixture's
 * environment. Layers and open workspaces belong to the process rather than to the fixture, so its
 * destructor clears them.
 */
#include "support/tool_test.h"

#include <cstdlib>

#include "host/framework/dataset_types.h"
#include "platform/directories.h"
#include "support/postgres.h"

namespace kessaline {
namespace {

// Shared by the rounding of real numbers and the text of shapes, so that both compare at one
// precision.
constexpr int c_decimals = 6;

// For "name TEXT 20, population LONG" this gives a field of length 20 and one of length 0. A
// declaration needs at least a name and a type; without the type, `at(1)` throws.
Fields ParseFields(StringView text) {
    Fields fields;
    for (const String& declaration : Split(text, ',')) {
        const StringArray words = Split(Trim(declaration), ' ');
        fields.push_back({.name = words.at(0),
                          .type = MapFieldType(words.at(1)).value(),
                          .length = words.size() > 2 ? std::stoi(words[2]) : 0});
    }
    return fields;
}

void Write(StringView path, const TableSchema& schema, const Grid& rows) {
    TableWriter writer(path, schema);
    for (const Values& values : rows) {
        Row row = writer.NewRow();
        auto value = values.begin();
        // The shape uses up the first value, so field 0 takes the second one; without shapes,
        // field 0 takes the first.
        if (schema.HasShapes())
            row.shape = FromWkt(value++->Text());
        for (int field = 0; value != values.end(); ++field, ++value) {
            // A null leaves the field as NewRow made it. `field` counts the fields in the order of
            // the schema, and PositionOf turns that into the place in the row.
            if (!value->IsNull())
                row[writer.PositionOf(field).value()] = *value;
        }
        writer.Insert(std::move(row));
    }
    writer.Commit();
}

// 2.34567891 is scaled to 2345678.91, rounded to 2345679 and divided back to 2.345679. Reals of
// 1e9 and beyond, and values of other kinds, come back unchanged.
Variant Rounded(const Variant& value) {
    const double scale = std::pow(10, c_decimals);
    return value.GetKind() == Variant::Kind::Real && std::abs(value.Real()) < 1e9
               ? Variant(std::round(value.Real() * scale) / scale)
               : value;
}

// The names with "@" are tried before the fields, so they need no field in the source.
Variant Cell(const TableSource& source, const Row& row, StringView column) {
    if (column == "@oid")
        return row.oid;
    if (column == "@wkt")
        return ToWkt(row.shape, c_decimals);
    return Rounded(column == "@area"     ? row.shape.Area()
                   : column == "@length" ? row.shape.Length()
                                         : row[source.FieldIndex(column)]);
}

// The pointer leads into `messages` and is good only as long as that vector stays unchanged; it is
// null when there is no error.
const GPMessage* FirstError(const std::vector<GPMessage>& messages) {
    const auto found = std::ranges::find(messages, MessageType::Error, &GPMessage::type);
    return found == messages.end() ? nullptr : &*found;
}

}  // namespace

int ToolResult::ErrorId() const {
    return FirstError(messages) ? FirstError(messages)->id : -1;
}

String ToolResult::ErrorText() const {
    return FirstError(messages) ? FirstError(messages)->text : String();
}

bool ToolResult::Warned(int id) const {
    return std::ranges::any_of(
        messages, [id](const GPMessage& message) { return message.type == MessageType::Warning && message.id == id; });
}

// An unknown name gives an index equal to the size, for which `at` throws.
const Parameter& ToolResult::operator[](StringView parameter) const {
    return parameters.at(std::ranges::find(parameters, parameter, &Parameter::name) - parameters.begin());
}

String ToolResult::Log() const {
    String log;
    for (const GPMessage& message : messages)
        log += Format("{} {}: {}\n", message.id, message.parameter, message.text);
    return log;
}

// Layers hold pointers to their tables, so they go before the workspaces are closed. Members are
// destroyed after this body, so the sandbox still exists while all this happens.
ToolTest::~ToolTest() {
    environment = {};
    LayerStore::Session().Clear();
    CloseAllWorkspaces();
}

void ToolTest::MakeFeatures(StringView path, StringView fields, const Grid& features, StringView reference) {
    TableSchema schema{ParseFields(fields)};
    for (const Values& feature : features) {
        // A "NULL" shape leaves the schema without shapes, so the next feature is asked. At least
        // one feature needs a real shape, or Write would take the leading text for the value of
        // field 0.
        if (const Geometry shape = FromWkt(feature.at(0).Text()); !schema.HasShapes())
            schema.geometry = {shape.Type(), shape.HasZ(), shape.HasM(), SpatialReference::Parse(reference)};
    }
    Write(path, schema, features);
}

void ToolTest::MakeTable(StringView path, StringView fields, const Grid& rows) {
    Write(path, {ParseFields(fields)}, rows);
}

// The session owns the layer; the reference holds until the layer is removed or the fixture's
// destructor clears the store.
Layer& ToolTest::MakeLayer(StringView name, StringView path, StringView definitionQuery) {
    const TablePtr table = OpenTable(path);
    return *LayerStore::Session().Add(
        {.name = String(name),
         .kind = table->Schema().HasShapes() ? LayerKind::FeatureLayer : LayerKind::TableView,
         .table = table,
         .definitionQuery = String(definitionQuery)});
}

void ToolTest::StopAtEachStage(StringView tool, const StringArray& values, const std::function<void()>& check) {
    /// Asks to stop at its nth question.
    struct Stopping final : ITrackCancel {
        int asked = 0, stopAt = 0;
        bool Continue() override { return ++asked < stopAt; }
    };
    // Doubling keeps the runs few: a call that asks 20 times is stopped at questions 1, 2, 4, 8
    // and 16 and goes through at 32. The values must be ones that can succeed, also after stopped
    // runs, since only success or a fatal failure ends the loop.
    for (int stopAt = 1;; stopAt *= 2) {
        SCOPED_TRACE(Format("{} stopped at question {}", tool, stopAt));
        Stopping stopping;
        stopping.stopAt = stopAt;
        if (Try(tool, values, &stopping).ok)
            return;
        check();
        // A fatal assertion in `check` returns from `check` alone, so the loop has to look for it.
        if (testing::Test::HasFatalFailure())
            return;
    }
}

ToolResult ToolTest::Try(StringView tool, const StringArray& values, ITrackCancel* tracker) {
    return Try(ToolCall(tool, environment), values, tracker);
}

ToolResult ToolTest::Try(ToolCall call, const StringArray& values, ITrackCancel* tracker) {
    // The first value with "--" divides the list: those before it go by position, and all from
    // there on must be named.
    const auto named = std::ranges::find_if(values, [](const String& value) { return value.starts_with("--"); });
    call.SetInOrder({values.begin(), named});
    // "--version=spring" has its first "=" at 9, which gives the name "version" (7 characters from
    // 2) and the value "spring". A further "=" stays in the value.
    for (const String& value : std::span(named, values.end()))
        call.Set(value.substr(2, value.find('=') - 2), value.substr(value.find('=') + 1));
    GPMessages messages;
    // The tracker can also stop the validation, which is told apart here from values that are
    // refused.
    const HRESULT status = call.Validate(messages, tracker) ? call.Execute(tracker, messages)
                           : call.Cancelled()               ? E_ABORT
                                                            : E_INVALIDARG;
    return {Succeeded(status), status, messages.All(), call.Parameters()};
}

ToolResult ToolTest::Run(StringView tool, const StringArray& values) {
    ToolResult result = Try(tool, values);
    // This expectation does not end the test, so the caller gets the result of a failed run too.
    EXPECT_TRUE(result.ok) << tool << " " << Join(values, " | ") << "\n" << result.Log();
    return result;
}

void ToolTest::EnableGeodatabase(const TestDatabase& database) {
    // Roles belong to the whole server, not to one database, so an earlier test may have made this
    // one; CREATE ROLE has no IF NOT EXISTS.
    TestDatabase::AdminSql("DO $$ BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'brv') THEN CREATE ROLE "
                           "brv LOGIN; END IF; END $$");
    ReplaceFile("admin.brv",
                Format("SERVER={},5432\nDATABASE={}\nUSER=admin\n", TestDatabase::ServerFolder(), database.Database()));
    Run("EnableEnterpriseGeodatabase", {"admin.brv"});
}

// Needs "db.brv" in the current folder. The version "edit" of user "u" gives "edit.brv", the same
// text followed by VERSION=u.edit.
String ToolTest::InVersion(const TestDatabase& database, StringView version) {
    const String file = Format("{}.brv", version);
    ReplaceFile(file, ReadFile("db.brv") + Format("VERSION={}.{}\n", database.User(), version));
    return file;
}

// Rows come in the order of the search, unsorted.
Grid ToolTest::ReadGrid(StringView path, StringView columns) const {
    const TableSource source(FindDataset(path, environment));
    const CursorPtr cursor = source.Search();
    Grid grid;
    for (Row row; cursor->Next(row);) {
        grid.emplace_back();
        for (const String& column : Split(columns, ','))
            grid.back().push_back(Cell(source, row, Trim(column)));
    }
    return grid;
}

Values ToolTest::ReadColumn(StringView path, StringView column) const {
    Values values;
    for (const Values& row : ReadGrid(path, column))
        values.push_back(row.at(0));
    return values;
}

std::vector<Geometry> ToolTest::ReadShapes(StringView path) const {
    const CursorPtr cursor = TableSource(FindDataset(path, environment)).Search();
    std::vector<Geometry> shapes;
    for (Row row; cursor->Next(row);)
        shapes.push_back(row.shape);
    return shapes;
}

String ToolTest::FieldNames(StringView path) const {
    const DatasetValue dataset = FindDataset(path, environment);
    StringArray names;
    for (const Field& field : dataset.element.value().schema.fields) {
        if (field.IsAttribute())
            names.push_back(field.name);
    }
    return Join(names, ",");
}

String ToolTest::StoredTable(StringView file, StringView table) {
    // `repr` writes blobs out byte by byte, so equal texts mean equal contents. A table without a
    // shape column gives empty lists for shapes and index. The slice `r[1:]` drops the column's
    // number.
    ReplaceFile("stored_table.py",
                "import sqlite3, sys\nc = sqlite3.connect(sys.argv[1])\nt = sys.argv[2]\n"
                "q = lambda sql, *a: c.execute(sql, a).fetchall()\n"
                "shapes = q('SELECT column_name, geometry_type_name, srs_id, z, m FROM gpkg_geometry_columns "
                "WHERE table_name = ?', t)\n"
                "index = [q(f'SELECT * FROM \"rtree_{t}_{s[0]}\" ORDER BY id') for s in shapes]\n"
                "triggers = q(\"SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND tbl_name = ?\", t)\n"
                "print(repr((q(f'SELECT * FROM \"{t}\" ORDER BY rowid'), [r[1:] for r in q(f'PRAGMA "
                "table_info(\"{t}\")')], q('SELECT data_type, srs_id, min_x, min_y, max_x, max_y FROM "
                "gpkg_contents WHERE table_name = ?', t), shapes, index, triggers)))\n");
    // The shell gets both names in single quotes, so neither may contain one.
    const String command = Format("python3 stored_table.py '{}' '{}' > stored_table.txt", file, table);
    if (std::system(command.c_str()) != 0)
        return "unread";
    return ReadFile("stored_table.txt");
}

}  // namespace kessaline
