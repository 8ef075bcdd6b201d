/*
 * Holds each kind of workspace to the same behaviour, from plain round trips to edits, domains,
 * relationship classes and attachments. The fixture prepares a workspace for the kind under test,
 * and the flags of that kind choose between expectations or skip a test. A typical test builds a
 * table, changes it in an AutoEditSession and reads it back by its path. An edit, a writer or a
 * joined change that goes out of scope without its Commit or Publish must leave nothing behind, so
 * the nested blocks decide when a rollback happens. InjectedFault makes a chosen read or write
 * fail while it is in scope.
 */
#include <sys/wait.h>
#include <unistd.h>

#include "host/data/edit_session.h"
#include "host/data/fault_injection.h"
#include "host/data/joined_commits.h"
#include "host/data/read_ahead_cursor.h"
#include "host/data/rules/attachments.h"
#include "host/data/workspace_kinds.h"
#include "host/geometry/projection.h"
#include "platform/guid.h"
#include "platform/messages.h"
#include "support/busy_threads.h"

namespace kessaline {
namespace {

using testing::HasSubstr;

/// What every kind of workspace must do alike.
class EveryWorkspace : public testing::TestWithParam<WorkspaceKind> {
protected:
    void SetUp() override {
        m_workspace = GetParam().prepare();
        if (m_workspace.empty())
            GTEST_SKIP();
    }
    // GoogleTest calls this after a failed or skipped body too, and before the members are
    // destroyed, so no open workspace outlives m_sandbox.
    void TearDown() override { CloseAllWorkspaces(); }

    String Features(StringView name) const { return Format("{}/{}{}", m_workspace, name, GetParam().featureExtension); }
    String Attributes(StringView name) const { return Format("{}/{}{}", m_workspace, name, GetParam().tableExtension); }

    // The row is as wide as the table and its values are placed by field name, since a store may
    // have fields of its own among them. What is not set here stays null, and the table must have
    // the fields name and n.
    static Row Named(const Table& table, StringView name, StringView wkt) {
        Row row{.values = std::vector<Variant>(table.GetFields().size()), .shape = FromWkt(wkt)};
        row[table.FieldIndex("name")] = name;
        row[table.FieldIndex("n")] = 0;
        return row;
    }

    Sandbox m_sandbox;
    String m_workspace;
};

TEST_P(EveryWorkspace, ShapesSurviveARoundTrip) {
    if (!GetParam().holdsShapes)
        GTEST_SKIP();
    // Measures without heights, several parts, and rings with holes: a store that mixes up the
    // third and fourth ordinates, or loses where a part or ring begins, gives back another text.
    StringArray wkts = {
        "POINT ZM (1 2 3 4)",
        "POINT M (1 2 4)",
        "MULTIPOINT Z (1 2 3, 4 5 6)",
        "MULTILINESTRING ZM ((0 0 1 2, 1 1 3 4), (5 5 5 5, 6 7 8 9))",
        "MULTIPOLYGON (((0 0, 0 9, 9 9, 9 0, 0 0), (1 1, 2 1, 2 2, 1 1)), ((20 0, 20 1, 21 1, 20 0)))",
        "POLYGON Z ((0 0 0, 0 9 1, 9 9 2, 9 0 3, 0 0 0), (1 1 7, 2 1 1, 2 2 9, 1 1 7))",
    };
    if (GetParam().holdsArcs) {
        wkts.push_back("COMPOUNDCURVE ((-5 0, 0 0), CIRCULARSTRING (0 0, 1 1, 2 0), (2 0, 3 0))");
        wkts.push_back("CURVEPOLYGON (COMPOUNDCURVE (CIRCULARSTRING (0 0, 1 1, 2 0), (2 0, 0 0)))");
    }
    for (const String& wkt : wkts) {
        // Each pass writes over the table of the one before. The second row has no shape, and must
        // come back as a row with an empty shape instead of being dropped.
        const std::vector<Row> rows = ReadRows(*MakeFeatures(Features("shapes"), {wkt, "NULL"}));
        ASSERT_EQ(rows.size(), 2) << wkt;
        EXPECT_EQ(ToWkt(rows[0].shape, 3), ToWkt(FromWkt(wkt), 3));
        EXPECT_TRUE(rows[1].shape.IsEmpty()) << wkt;
    }
}

TEST_P(EveryWorkspace, ValuesSurviveARoundTrip) {
    // 0.25 and -1234.5625 are exact in binary, so equality holds after the trip. The text mixes
    // characters of one, two and three bytes with quotes, and the date lies before 1970 and
    // carries as much of the time of day as the kind can hold.
    std::vector<std::pair<Field, Variant>> cases = {
        {{"small", FieldType::SmallInteger}, -1234},
        {{"large", FieldType::Integer}, 123456789},
        {{"single", FieldType::Single}, 0.25},
        {{"amount", FieldType::Double}, -1234.5625},
        {{"label", FieldType::Text, 30}, "Žluťoučký 東京 'x'"},
        {{"day", FieldType::Date},
         *DateTime::Parse(!GetParam().holdsTimeOfDay     ? "1850-02-28"
                          : GetParam().holdsMilliseconds ? "1850-02-28 13:05:09.125"
                                                         : "1850-02-28 13:05:09")},
    };
    if (GetParam().holdsBlobs) {
        // The first byte is zero, so a store that treats the bytes as a text ending at zero would
        // lose them all.
        cases.push_back({{"bytes", FieldType::Blob}, Blob{0, 255, 7}});
        cases.push_back({{"guid", FieldType::Guid}, "{9CD757B3-EBC1-4BB9-BFD1-D13384D8A7EE}"});
    }
    TableSchema schema;
    for (const auto& [field, value] : cases)
        schema.fields.push_back(field);

    TableWriter writer(Attributes("vals"), schema);
    Row filled = writer.NewRow(), nulls{.values = std::vector<Variant>(filled.values.size())};
    // PositionOf turns an index in the given schema into a place in the row, which differs as soon
    // as the store puts a field of its own, such as the object id, before the others.
    for (size_t i = 0; i < cases.size(); ++i)
        filled[*writer.PositionOf(i)] = cases[i].second;
    writer.Insert(filled);
    writer.Insert(nulls);
    writer.Commit();

    // Asked for in capitals although written in small letters: names are found whatever their
    // case.
    const TablePtr table = OpenTable(Attributes("VALS"));
    const std::vector<Row> rows = ReadRows(*table);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[1][*table->GetFields().Find(FieldType::Oid)], rows[1].oid);
    for (const auto& [field, value] : cases) {
        const int at = table->FieldIndex(field.name);
        EXPECT_EQ(table->GetFields()[at].type, field.type) << field.name;
        EXPECT_EQ(rows[0][at], value) << field.name;
        EXPECT_TRUE(rows[1][at].IsNull() || !GetParam().holdsNulls) << field.name;
    }
}

TEST_P(EveryWorkspace, RowsReadAheadAreTheRowsReadOneByOne) {
    // Enough rows for the batches of the reading thread to be read into again, alternating values with nulls and shapes
    // with none, while the caller changes every row that it is given.
    StringArray wkts;
    // Row i has no shape where i divides by 3. Together with the values below, which are given to
    // odd rows alone, the four combinations come round every six rows: row 1 has both, row 2 a
    // shape alone, row 3 values alone and row 6 neither.
    for (int i = 1; i <= 1500; ++i)
        wkts.push_back(i % 3 == 0 ? "NULL" : Format("LINESTRING ({} 0, {} 1, {} 2)", i, i, i));
    TableSchema schema = FeatureSchema(FromWkt(wkts[0]));
    if (!GetParam().holdsShapes)
        schema.geometry = {};
    TableWriter writer(GetParam().holdsShapes ? Features("ahead") : Attributes("ahead"), schema);
    for (const String& wkt : wkts) {
        Row row = writer.NewRow();
        // RowCount is the number of rows before this one, so row 1 sees 0 and is given r1 and 1,
        // while row 2 sees 1 and stays as NewRow made it.
        if (writer.RowCount() % 2 == 0) {
            row[*writer.PositionOf(0)] = Format("r{}", writer.RowCount() + 1);
            row[*writer.PositionOf(1)] = writer.RowCount() + 1;
        }
        row.shape = FromWkt(wkt);
        writer.Insert(std::move(row));
    }
    writer.Commit();
    const TablePtr table = OpenTable(writer.Path());

    const std::vector<Row> plain = ReadRows(*table);
    std::vector<Row> ahead;
    ReadAheadCursor cursor(table->Search());
    for (Row row; cursor.Next(row);) {
        // The copy is taken before the row is spoiled. The cursor is handed the spoiled row at its
        // next turn, so a null or an empty shape that it forgets to set again would show in the
        // comparison below.
        ahead.push_back(row);
        for (Variant& value : row.values)
            value = "changed by the caller";
        row.shape = FromWkt("POINT (-1 -1)");
    }
    ASSERT_EQ(ahead.size(), plain.size());
    for (size_t i = 0; i < plain.size(); ++i) {
        ASSERT_EQ(ahead[i].oid, plain[i].oid);
        ASSERT_EQ(ahead[i].values, plain[i].values) << "row " << plain[i].oid;
        ASSERT_TRUE(ahead[i].shape == plain[i].shape) << "row " << plain[i].oid;
    }
}

TEST_P(EveryWorkspace, RowsAreFoundByTheGuidsThatTheyHold) {
    if (!GetParam().holdsBlobs)
        GTEST_SKIP() << "no field of GUIDs";
    const StringArray keys = {"{9CD757B3-EBC1-4BB9-BFD1-D13384D8A7E1}", "{9CD757B3-EBC1-4BB9-BFD1-D13384D8A7E2}", "",
                              "{9CD757B3-EBC1-4BB9-BFD1-D13384D8A7E3}", "{9CD757B3-EBC1-4BB9-BFD1-D13384D8A7E2}"};
    TableSchema schema;
    schema.fields.push_back({"key", FieldType::Guid});
    schema.fields.push_back({"n", FieldType::Integer});
    TableWriter writer(Attributes("keyed"), schema);
    for (size_t i = 0; i < keys.size(); ++i) {
        Row row = writer.NewRow();
        // The empty key stands for a row with null, which the search must not find.
        row[*writer.PositionOf(0)] = keys[i].empty() ? Variant() : Variant(keys[i]);
        row[*writer.PositionOf(1)] = static_cast<int64_t>(i);
        writer.Insert(std::move(row));
    }
    writer.Commit();

    const TablePtr table = OpenTable(Attributes("keyed"));
    const int field = table->FieldIndex("key");
    const auto numbers = [&](const IdSet& ids) { return Column(*table, "n", {.ids = ids}); };
    // The first is held by rows 1 and 4 and the second, written in small letters without braces,
    // by row 3. The third is held by none and must not disturb the others.
    const std::vector<Guid> wanted = {*Guid::Parse(keys[1]), *Guid::Parse("9cd757b3-ebc1-4bb9-bfd1-d13384d8a7e3"),
                                      *Guid::Parse("{9CD757B3-EBC1-4BB9-BFD1-D13384D8A7E9}")};
    EXPECT_EQ(numbers(table->IdsOfGuids(field, wanted)), "1 3 4");
    EXPECT_EQ(table->IdsOfGuids(field, {}), IdSet());
    {
        // A read that fails has to reach the caller; a shorter set of ids would look like a true
        // answer.
        const InjectedFault fault(DataOperation::Read, 1);
        EXPECT_ANY_THROW(table->IdsOfGuids(field, wanted));
    }
}

TEST_P(EveryWorkspace, KeepsDefinitions) {
    if (!GetParam().holdsDefinitions)
        GTEST_SKIP();
    TableSchema schema = FeatureSchema(FromWkt("POINT (0 0)"), SpatialReference::FromEpsg(32633));
    schema.geometry.spatialReference.XY() = {0.01, 0.5};
    // In the schema from FeatureSchema the field at 0 is name, with a length of 20, and the one at
    // 1 is n.
    schema.fields[0].alias = "Street's name";
    schema.fields[1].nullable = false;
    schema.fields[1].defaultValue = 7;
    TableWriter(Features("defined"), schema, {{.name = "by_name", .fields = {"name"}}}).Commit();

    const DataElement element = Describe(Features("defined")).value();
    const Fields& fields = element.schema.fields;
    EXPECT_TRUE(element.Is(DatasetKind::FeatureClass));
    EXPECT_EQ(element.schema.geometry.spatialReference.EpsgCode(), 32633);
    EXPECT_EQ(element.schema.geometry.spatialReference.XYTolerance(), 0.5);
    EXPECT_EQ(fields[*fields.Find("name")].alias, "Street's name");
    EXPECT_EQ(fields[*fields.Find("name")].length, 20);
    EXPECT_FALSE(fields[*fields.Find("n")].nullable);
    EXPECT_EQ(fields[*fields.Find("n")].defaultValue, 7);
    EXPECT_THAT(element.indexes, testing::Contains(testing::Field(&TableIndex::name, "by_name")));
}

TEST_P(EveryWorkspace, RefusesWhatDoesNotFit) {
    // A row prepared on another thread is refused alike, under the id that it would have had.
    for (const bool prepared : {false, true}) {
        const String path = Features(prepared ? "prepared" : "strict");
        TableWriter writer(path, FeatureSchema(FromWkt("POINT (0 0)")));
        // Prepare gives the size of the values where the writer can take a row prepared
        // beforehand, and InsertPrepared needs that number. Without it the row goes through
        // Insert, so the same refusals are checked on both ways.
        const auto insert = [&](int field, Variant value, StringView wkt) {
            Row row = writer.NewRow();
            row[*writer.PositionOf(field)] = std::move(value);
            row.shape = FromWkt(wkt);
            if (const std::optional<size_t> valueBytes = prepared ? writer.Prepare(row) : std::nullopt)
                writer.InsertPrepared(std::move(row), *valueBytes);
            else
                writer.Insert(std::move(row));
        };
        EXPECT_THAT(FailureOf([&] { insert(0, String(21, 'x'), "NULL"); }).text, HasSubstr("longer than 20"));
        // Whatever is stored as text is UTF-8: Latin-1's "Ash\xe9" is refused, in any field that holds texts.
        EXPECT_THAT(FailureOf([&] { insert(0, "Ash\xe9", "NULL"); }).text, HasSubstr("\"Ash\\xE9\" is not UTF-8"));
        // Taken once and expected in two messages: a refused row does not use up its id, or the
        // second refusal would name the next one.
        const String next = Format("row {} of", writer.NextId());
        EXPECT_THAT(FailureOf([&] { insert(1, 1e10, "NULL"); }).text, HasSubstr("field n of " + next));
        if (GetParam().holdsShapes) {
            EXPECT_THAT(FailureOf([&] { insert(1, 1, "LINESTRING (0 0, 1 1)"); }).text,
                        testing::AllOf(HasSubstr(next), HasSubstr("Polyline")));
        }
        // The text 42 is turned into a number, and a point with a height is taken by a table of
        // plain points. After the refusals above the writer still works, and the commit holds
        // these two rows alone.
        insert(1, "42", "POINT Z (1 2 3)");
        insert(1, 43, "POINT (4 5)");
        writer.Commit();
        EXPECT_EQ(Column(*OpenTable(path), "n"), "42 43") << prepared;
    }
    // The place to write into does not exist, which is found when the writer is made and not at
    // its commit.
    EXPECT_EQ(FailureOf([&] { TableWriter(Features("no/such"), {}); }).id, msg::CannotCreateOutput.id);
}

TEST_P(EveryWorkspace, FlushedRowsWaitForTheCommitAndAFailedFlushLosesTheTable) {
    const auto insert = [](TableWriter& writer, int count) {
        for (int i = 0; i < count; ++i) {
            Row row = writer.NewRow();
            row[*writer.PositionOf(1)] = i;
            row.shape = FromWkt(Format("POINT ({} 1)", i));
            writer.Insert(std::move(row));
        }
    };
    {
        // More rows than a batch, so that they may be written on a thread of their own.
        TableWriter writer(Features("flushed"), FeatureSchema(FromWkt("POINT (0 0)")));
        insert(writer, 1500);
        writer.Flush();
        // Flush hands the rows on, yet the table cannot be found under its name before the commit.
        EXPECT_FALSE(DatasetExists(Features("flushed")));
        insert(writer, 10);
        writer.Flush();
        writer.Flush();
        writer.Commit();
        EXPECT_EQ(OpenTable(Features("flushed"))->Count(), 1510);
    }
    TableWriter writer(Features("lost"), FeatureSchema(FromWkt("POINT (0 0)")));
    insert(writer, 2);
    {
        // The fault is gone after this block, but the writer remembers that rows were lost. Flush
        // keeps failing with the same message and Commit refuses, since the table could no longer
        // be complete.
        const InjectedFault fault(DataOperation::Write, 1);
        EXPECT_EQ(FailureOf([&] { writer.Flush(); }).id, msg::CannotInsert.id);
    }
    EXPECT_EQ(FailureOf([&] { writer.Flush(); }).id, msg::CannotInsert.id);
    EXPECT_ANY_THROW(writer.Commit());
    EXPECT_FALSE(DatasetExists(Features("lost")));
}

TEST_P(EveryWorkspace, ATableIsWrittenWhileEveryOtherThreadIsBusy) {
    // The thread that writes the rows hands them to others to let go of. With the one other thread busy until the
    // commit has ended, and the writing thread gone by then, they are still let go of, and the commit ends.
    {
        // Declared before the writer and so destroyed after it: the writer's destruction has to
        // get by without the other threads as well.
        const EveryOtherThreadBusy busy;
        TableWriter writer(Features("busy"), FeatureSchema(FromWkt("POINT (0 0)")));
        for (int i = 0; i < 5000; ++i) {
            Row row = writer.NewRow();
            row.shape = FromWkt(Format("POINT ({} 1)", i));
            writer.Insert(std::move(row));
        }
        writer.Commit();
    }
    EXPECT_EQ(OpenTable(Features("busy"))->Count(), 5000);
}

TEST_P(EveryWorkspace, FiltersCombine) {
    const SpatialReference degrees = SpatialReference::FromEpsg(4326), meters = SpatialReference::FromEpsg(3857);
    const TablePtr table = MakeFeatures(Features("points"), Diagonal(60), degrees);
    // The rows are r1 to r60 with n from 1 to 60 and points at (n, n). Stores may begin their ids
    // at different numbers, so ids are counted from the first row's: first + 7 is the row with n =
    // 8.
    const ObjectId first = ReadRows(*table)[0].oid;
    EXPECT_EQ(table->Count(), 60);
    // Filter, limit and expected count. The count stops at the limit, so 0 gives 0 and 7 gives 7,
    // while a limit above the number of rows gives that number: n > 55 admits 56 to 60, which is 5
    // of at most 100.
    for (const auto& [filter, atMost, counted] : {std::tuple{QueryFilter{}, 0, 0},
                                                  {QueryFilter{}, 7, 7},
                                                  {{}, 60, 60},
                                                  {{}, 600, 60},
                                                  {{.whereClause = "n > 55"}, 100, 5},
                                                  {{.whereClause = "n > 55"}, 3, 3}})
        EXPECT_EQ(table->CountUpTo(filter, atMost), counted) << filter.whereClause << " " << atMost;
    // The underscore needs one character, so r5 itself is left out and r50 to r59 remain, of which
    // n < 53 keeps three. The field is found as NAME too.
    EXPECT_EQ(Column(*table, "n", {.whereClause = "NAME LIKE 'r5_' AND n < 53"}), "50 51 52");
    // An id that no row has is passed over, and rows come in the order of their ids, not in the
    // order asked for.
    EXPECT_EQ(Column(*table, "n", {.ids = IdSet({first + 7, first + 2, first + 900})}), "3 8");
    // An empty set of ids admits no row, unlike a filter that gives no ids at all.
    EXPECT_EQ(table->Count({.ids = IdSet()}), 0);
    EXPECT_EQ(table->SelectIds({.whereClause = "n = 2"}), IdSet({first + 1}));
    // A clause of more terms than SQLite nests, which means the same in every store.
    StringArray terms(1500, "n = 1000");
    terms.push_back("n = 59");
    EXPECT_EQ(Column(*table, "n", {.whereClause = Join(terms, " OR ")}), "59");
    EXPECT_EQ(Column(*table, "n", {.whereClause = "n > 58 AND " + Join(StringArray(1500, "n <> 3"), " AND ")}),
              "59 60");
    if (!GetParam().holdsShapes)
        return;

    EXPECT_EQ(ToWkt(Geometry::Rectangle(table->Extent()), 3), ToWkt(Geometry::Rectangle({1, 1, 60, 60})));
    EXPECT_EQ(Column(*table, "n", {.extent = WKSEnvelope{3.5, 0, 6.5, 99}}), "4 5 6");
    // The ids admit n of 1, 4 and 5, the extent 4 to 6 and the clause all but 5, so 4 is the one
    // row that passes the three.
    EXPECT_EQ(Column(*table, "n", {"n <> 5", IdSet({first, first + 3, first + 4}), WKSEnvelope{3.5, 0, 6.5, 99}}), "4");

    const WKSPoint image = Projector(degrees, meters).Project(WKSPoint{10, 10}).value();
    // The extent of a filter is given in its output reference. The box reaches 10 metres around
    // the projected point (10, 10), and the next points are a degree away, so one row is found.
    const std::vector<Row> projected = ReadRows(
        *table, {.extent = WKSEnvelope{image.x, image.y, image.x, image.y}.Expanded(10), .outputReference = meters});
    ASSERT_EQ(projected.size(), 1);
    EXPECT_LT(Distance(projected[0].shape.XY()[0], image), 0.01);
}

TEST_P(EveryWorkspace, AnOutputAppearsWholeOrNotAtAll) {
    const TableSchema schema = FeatureSchema(FromWkt("POINT (0 0)"));
    const bool workspaceExisted = DatasetExists(m_workspace);
    // Finished but never committed: the writer goes at the end of the statement, and with it
    // whatever it had prepared, including a workspace made for it.
    TableWriter(Features("out"), schema).Finish();
    EXPECT_EQ(DatasetExists(m_workspace), workspaceExisted);

    MakeFeatures(Features("out"), Diagonal(2));
    {
        // The old table must be what readers get while the new one lies finished, and again after
        // the writer has gone.
        TableWriter abandoned(Features("out"), schema);
        for (int i = 0; i < 3000; ++i)
            abandoned.Insert(abandoned.NewRow());
        abandoned.Finish();
        EXPECT_EQ(Column(*OpenTable(Features("out")), "n"), "1 2");
    }
    EXPECT_EQ(Column(*OpenTable(Features("out")), "n"), "1 2");
    EXPECT_EQ(MakeFeatures(Features("out"), Diagonal(3000))->Count({.whereClause = "n > 0"}), 3000);
    EXPECT_EQ(ListChildren(m_workspace).size(), 1);
}

TEST_P(EveryWorkspace, WritersFinishTogetherOrNoneAppears) {
    const TableSchema schema = FeatureSchema(FromWkt("POINT (0 0)"));
    const char* const names[] = {"a", "b", "c"};
    const auto fill = [&](std::vector<TableWriter>& writers) {
        for (const char* name : names) {
            // The reference holds until the next emplace_back, which may move the writers, so each
            // is filled before the next is made.
            TableWriter& writer = writers.emplace_back(Features(name), schema);
            for (int i = 0; i < 1500; ++i)
                writer.Insert(writer.NewRow());
        }
    };
    {
        std::vector<TableWriter> writers;
        fill(writers);
        // Set after the rows are inserted, so the second write counted from here fails. Some rows
        // may have been written by then, and still none of the three tables may appear.
        const InjectedFault fault(DataOperation::Write, 2);
        EXPECT_EQ(FailureOf([&] { TableWriter::FinishAll(writers); }).id, msg::CannotInsert.id);
    }
    for (const char* name : names)
        EXPECT_FALSE(DatasetExists(Features(name)));
    std::vector<TableWriter> writers;
    fill(writers);
    TableWriter::FinishAll(writers);
    for (TableWriter& writer : writers)
        writer.Commit();
    for (const char* name : names)
        EXPECT_EQ(OpenTable(Features(name))->Count(), 1500);
}

TEST_P(EveryWorkspace, ReplacesATableWhileAnotherIsRead) {
    const TablePtr input = MakeFeatures(Features("input"), Diagonal(3));
    // held stays open over the replacement. It is expected to show the new table, 2 rows in place
    // of 1, while the cursor on input goes on to its second row undisturbed.
    const TablePtr held = MakeFeatures(Features("out"), Diagonal(1));
    const CursorPtr rows = input->Search();
    Row row;
    ASSERT_TRUE(rows->Next(row));
    EXPECT_EQ(MakeFeatures(Features("out"), {"LINESTRING (0 0, 1 1)", "NULL"})->ShapeType(),
              GetParam().holdsShapes ? GeometryType::Polyline : GeometryType::Null);
    ASSERT_TRUE(rows->Next(row));
    EXPECT_EQ(row[input->FieldIndex("n")], 2);
    EXPECT_EQ(held->Count(), 2);
    // While input is held, opening it under another case gives the same object, not a second one
    // over the same data.
    EXPECT_EQ(OpenTable(Features("INPUT")), input);
}

TEST_P(EveryWorkspace, EditsCommitTogetherOrRollBack) {
    MakeFeatures(Features("edited"), Diagonal(3));
    for (const bool commits : {false, true}) {
        {
            const TablePtr table = OpenTable(Features("edited"));
            AutoEditSession edit(table);
            EXPECT_EQ(FailureOf([&] { AutoEditSession{table}; }).id, msg::CannotLockSchema.id);
            // The cursor is open while its table is edited. The row inserted on the way has n = 0,
            // so it would be marked as new! if the cursor came upon it; the check below expects it
            // unmarked.
            const CursorPtr rows = table->Search();
            for (Row row; rows->Next(row);) {
                if (row[table->FieldIndex("n")] == 1) {
                    edit.Delete(row.oid);
                    edit.Insert(Named(*table, "new", "POINT (9 9)"));
                } else {
                    edit.SetValue(row.oid, table->FieldIndex("name"), row[table->FieldIndex("name")].Text() + "!");
                    if (GetParam().holdsShapes)
                        edit.SetShape(row.oid, Geometry::Point(row.shape.XY()[0] * 100));
                }
            }
            EXPECT_EQ(Column(*table, "name"), "r2! r3! new");
            if (commits)
                edit.Commit();
        }
        const TablePtr table = OpenTable(Features("edited"));
        EXPECT_EQ(Column(*table, "name"), commits ? "r2! r3! new" : "r1 r2 r3");
        EXPECT_EQ(table->Count(), 3);
        if (GetParam().holdsShapes) {
            // After the commit r2 lies at (200, 200), r3 at (300, 300) and the new row at (9, 9),
            // so the box holds two of them. An index left at the old places would find nothing
            // there.
            EXPECT_EQ(Column(*table, "name", {.extent = WKSEnvelope{5, 5, 250, 250}}), commits ? "r2! new" : "");
            EXPECT_GE(table->Extent().xMax, commits ? 299.9 : 2.9);
        }
        EXPECT_TRUE(!commits || !GetParam().keepsIds || ReadRows(*table)[0].oid == 2);
    }
}

TEST_P(EveryWorkspace, RowsChangedEachInOneGoKeepTheGuaranteesOfAnEdit) {
    MakeFeatures(Features("moved"), Diagonal(4));
    const TablePtr table = OpenTable(Features("moved"));
    const int name = table->FieldIndex("name"), n = table->FieldIndex("n");
    const std::vector<int> reads{name, n}, writes{name};
    // Rows of even n get a mark; the others stay as they are.
    const auto mark = [&](Row& row) {
        // Returning false leaves the row out of both the change and the count. A null n counts as
        // odd here and is left alone.
        if (row[n].ToInteger().value_or(1) % 2 != 0)
            return false;
        row[name] = row[name].Text() + "!";
        return true;
    };
    {
        AutoEditSession edit(table);
        EXPECT_EQ(edit.UpdateEach({}, reads, writes, mark), 2);
        EXPECT_EQ(Column(*table, "name"), "r1 r2! r3 r4!") << "the edit reads its own changes";
    }
    EXPECT_EQ(Column(*table, "name"), "r1 r2 r3 r4") << "rolled back";
    // Values that every changed row takes alike, over the whole table and over the rows of a filter.
    {
        AutoEditSession edit(table);
        // The last argument gives n the value 7 in each row that mark accepts, which are those
        // with n of 2 and 4; mark still sees the n from before the change.
        EXPECT_EQ(edit.UpdateEach({}, reads, writes, mark, {{n, 7}}), 2);
        EXPECT_EQ(Column(*table, "name") + " " + Column(*table, "n"), "r1 r2! r3 r4! 1 7 3 7");
        EXPECT_EQ(edit.UpdateEach({.whereClause = "n = 1"}, {}, {}, [](Row&) { return true; }, {{n, 5}}), 1);
        EXPECT_EQ(Column(*table, "n"), "5 7 3 7");
        // name is both among writes and among the constants, which leaves no single value to
        // store.
        EXPECT_THAT(FailureOf([&] {
                        edit.UpdateEach({}, reads, writes, mark, {{name, "x"}});
                    }).text,
                    HasSubstr("given two values"));
    }
    // A failure at any row stops it with its own message and changes nothing.
    {
        AutoEditSession edit(table);
        EXPECT_THAT(FailureOf([&] {
                        // Row 2 has been marked by the time row 3 throws. Its mark must not last,
                        // and the caller must get this very text and not a general one.
                        edit.UpdateEach({}, reads, writes, [&](Row& row) {
                            if (row[n] == 3)
                                throw Error("Row 3 cannot be marked.");
                            return mark(row);
                        });
                    }).text,
                    HasSubstr("Row 3 cannot be marked"));
    }
    EXPECT_EQ(Column(*table, "name"), "r1 r2 r3 r4");
    // The rules of edits see each row that changes, and only those of the filter change.
    struct Counting final : WriteHook {
        void BeforeWrite(RowChange change, Row&, std::vector<int>&) override { updates += change == RowChange::Update; }
        void AfterWrite(RowChange, const Row&) override {}
        int updates = 0;
    };
    const auto counting = std::make_shared<Counting>();
    table->AddWriteHook(counting);
    {
        AutoEditSession edit(table);
        // The filter admits rows 3 and 4 and mark turns down row 3, so the hook is told of one
        // update: a row that is not changed does not count as one.
        EXPECT_EQ(edit.UpdateEach({.whereClause = "n > 2"}, reads, writes, mark), 1);
        edit.Commit();
    }
    EXPECT_EQ(counting->updates, 1);
    EXPECT_EQ(Column(*table, "name"), "r1 r2 r3 r4!");
}

TEST_P(EveryWorkspace, RowsChangedEachInOneGoAreThoseOfTheFilterAlone) {
    MakeFeatures(Features("chosen"), Diagonal(5));
    const TablePtr table = OpenTable(Features("chosen"));
    const int name = table->FieldIndex("name"), n = table->FieldIndex("n");
    const std::vector<int> reads{n}, writes{name};
    std::vector<ObjectId> ids;
    for (const Row& row : ReadRows(*table))
        ids.push_back(row.oid);
    // Each row that the filter admits is computed once, in the order of the ids, and reads what the clause needs.
    StringArray seen;
    const auto mark = [&](Row& row) {
        // Keeping n in the order of the calls shows a row that is visited twice or out of turn,
        // and the number in the name ties each call to the row it wrote.
        seen.push_back(row[n].ToText());
        row[name] = Format("m{}", seen.size());
        return true;
    };
    AutoEditSession edit(table);
    EXPECT_EQ(edit.UpdateEach({.ids = IdSet({ids[1], ids[3], ids[4]})}, reads, writes, mark), 3);
    EXPECT_EQ(Join(seen, " "), "2 4 5");
    EXPECT_EQ(Column(*table, "name"), "r1 m1 r3 m2 m3");
    seen.clear();
    // The clause and the ids both have to admit a row: the ids give n of 1, 3 and 5 and the clause
    // 1, 4 and 5, so 1 and 5 are left. Row 4 keeps the m2 of the call before, while row 5 gets its
    // m2 now.
    EXPECT_EQ(edit.UpdateEach({.whereClause = "n >= 4 OR n = 1", .ids = IdSet({ids[0], ids[2], ids[4]})}, reads, writes,
                              mark),
              2);
    EXPECT_EQ(Join(seen, " "), "1 5");
    EXPECT_EQ(Column(*table, "name"), "m1 m1 r3 m2 m2");
    EXPECT_EQ(edit.UpdateEach({.ids = IdSet()}, reads, writes, mark), 0);
    edit.Commit();
}

TEST_P(EveryWorkspace, RowsDeletedInOneGoKeepTheGuaranteesOfAnEdit) {
    MakeFeatures(Features("thinned"), Diagonal(5));
    const TablePtr table = OpenTable(Features("thinned"));
    std::vector<ObjectId> ids;
    for (const Row& row : ReadRows(*table))
        ids.push_back(row.oid);
    {
        AutoEditSession edit(table);
        edit.DeleteEach(IdSet({ids[3], ids[1], ids[4]}));
        EXPECT_EQ(Column(*table, "name"), "r1 r3") << "the edit reads its own changes";
    }
    EXPECT_EQ(Column(*table, "name"), "r1 r2 r3 r4 r5") << "rolled back";
    // A row that is not there is named, and deletes none of the others. A database's own deletion lets it pass.
    if (GetParam().name != "Postgres") {
        AutoEditSession edit(table);
        EXPECT_THAT(FailureOf([&] {
                        // The first id is one below the lowest, so no row has it, while ids[2] is
                        // real. That row must still be there when the same session reads the table
                        // again.
                        edit.DeleteEach(IdSet({ids[0] - 1, ids[2]}));
                    }).text,
                    AllOf(HasSubstr("has no row"), HasSubstr(Format(" {}.", ids[0] - 1))));
        EXPECT_EQ(Column(*table, "name"), "r1 r2 r3 r4 r5");
    }
    struct Counting final : WriteHook {
        void BeforeWrite(RowChange change, Row&, std::vector<int>&) override { deletes += change == RowChange::Delete; }
        void AfterWrite(RowChange, const Row&) override {}
        int deletes = 0;
    };
    {
        AutoEditSession edit(table);
        edit.DeleteEach(IdSet({ids[0], ids[2]}));
        edit.Commit();
    }
    EXPECT_EQ(Column(*table, "name"), "r2 r4 r5");
    EXPECT_EQ(table->Count(), 3);
    if (GetParam().holdsShapes) {
        // The box lies around (1, 1), where r1 was, so an entry left in a spatial index would
        // bring it back.
        EXPECT_EQ(Column(*table, "name", {.extent = WKSEnvelope{0.5, 0.5, 1.5, 1.5}}), "") << "the index forgets them";
    }
    // The rules of edits see each row deleted. A format that keeps no ids has given the rows new ones.
    ids.clear();
    for (const Row& row : ReadRows(*table))
        ids.push_back(row.oid);
    const auto counting = std::make_shared<Counting>();
    table->AddWriteHook(counting);
    {
        AutoEditSession edit(table);
        edit.DeleteEach(IdSet({ids[0], ids[1]}));
        edit.Commit();
    }
    EXPECT_EQ(counting->deletes, 2);
    EXPECT_EQ(Column(*table, "name"), "r5");
}

// Files in a folder: an edit waits in the change of its folder that is open, as a run's outputs do, and takes effect
// with it, or goes where it is dropped.
TEST_P(EveryWorkspace, AnEditOfFilesTakesEffectWithTheChangeOfTheirFolder) {
    if (GetParam().name != "Folder" && GetParam().name != "Csv")
        GTEST_SKIP();
    const TablePtr table = MakeFeatures(Features("joined"), Diagonal(2));
    // The file of the rows, as other programs read it.
    const String file = Format("{}/joined.{}", m_workspace, GetParam().name == "Csv" ? "csv" : "dbf");
    for (const bool published : {false, true}) {
        {
            // Opened before the edit and closed after it. The edit's Commit then takes part in
            // this change instead of writing to the folder, and without Publish even a committed
            // edit is lost.
            JoinedCommits change(table->GetWorkspace().get());
            AutoEditSession edit(table);
            edit.SetValue(ReadRows(*table)[0].oid, table->FieldIndex("name"), "joined");
            const String before = ReadFile(file);
            edit.Commit();
            EXPECT_EQ(ReadFile(file), before) << "not yet in place";
            if (published)
                change.Publish();
        }
        // The table held all along and the one asked for by its path must agree, whether the
        // change was published or dropped.
        EXPECT_EQ(Column(*table, "name"), published ? "joined r2" : "r1 r2");
        EXPECT_EQ(Column(*OpenTable(Features("joined")), "name"), published ? "joined r2" : "r1 r2");
    }
}

TEST_P(EveryWorkspace, ARefusedDeletionChangesNothingAndTheEditGoesOn) {
    MakeFeatures(Features("edited"), Diagonal(3));
    const TablePtr table = OpenTable(Features("edited"));
    const ObjectId first = ReadRows(*table)[0].oid;
    {
        AutoEditSession edit(table);
        // A refusal is a plain false and not an exception, and the session stays usable: the value
        // set and the commit below still take effect.
        EXPECT_TRUE(edit.TryDelete(first));
        EXPECT_FALSE(edit.TryDelete(first)) << "no longer there";
        EXPECT_FALSE(edit.TryDelete(first + 1000));
        edit.SetValue(ReadRows(*table)[0].oid, table->FieldIndex("name"), "kept");
        edit.Commit();
    }
    EXPECT_EQ(Column(*OpenTable(Features("edited")), "name"), "kept r3");
}

TEST_P(EveryWorkspace, AHookWhoseWorkCannotTakeEffectRefusesTheEdit) {
    MakeFeatures(Features("hooked"), Diagonal(2));
    struct Refusing final : WriteHook {
        void BeforeWrite(RowChange, Row&, std::vector<int>&) override {}
        void AfterWrite(RowChange, const Row&) override {}
        void Commit() override {
            // Refuses the first time and lets later commits through, since the exchange clears the
            // flag.
            if (std::exchange(refuses, false))
                throw Error("The disk is full.");
        }
        bool refuses = true;
    };
    const TablePtr table = OpenTable(Features("hooked"));
    table->AddWriteHook(std::make_shared<Refusing>());
    {
        AutoEditSession edit(table);
        edit.Delete(ReadRows(*table)[0].oid);
        // The deletion has been made in the session when the hook refuses, so it must be undone,
        // and the hook's own text has to reach the caller.
        EXPECT_THAT(FailureOf([&] { edit.Commit(); }).text, HasSubstr("disk is full"));
    }
    EXPECT_EQ(table->Count(), 2);
}

TEST_P(EveryWorkspace, SchemaChangesCommitTogetherOrRollBack) {
    MakeFeatures(Features("altered"), Diagonal(2));
    for (const bool commits : {false, true}) {
        {
            const TablePtr table = OpenTable(Features("altered"));
            AutoEditSession edit(table);
            // AddField gives the position of the new field, which can be used in the same session
            // before anything is committed.
            const int added = edit.AddField({"extra", FieldType::Double});
            for (ObjectId oid : table->SelectIds())
                edit.SetValue(oid, added, 1.5);
            edit.DeleteField(table->FieldIndex("n"));
            // r1 has two characters, so a length of 1 would cut stored values. The refusal leaves
            // the field and the session as they were, and the next call changes the same field.
            EXPECT_THAT(FailureOf([&] {
                            edit.AlterField(table->FieldIndex("name"), {"name", FieldType::Text, 1});
                        }).text,
                        HasSubstr("longer than 1"));
            edit.AlterField(table->FieldIndex("name"), {"title", FieldType::Text, 40});
            // This sets the reference without projecting: the points at (1, 1) and (2, 2) are
            // found in the same small box afterwards.
            if (GetParam().holdsShapes)
                edit.SetSpatialReference(SpatialReference::FromEpsg(32633));
            EXPECT_EQ(FailureOf([&] { edit.AddField({"EXTRA"}); }).id, msg::AlreadyExists.id);
            if (commits)
                edit.Commit();
        }
        const TablePtr table = OpenTable(Features("altered"));
        EXPECT_EQ(Column(*table, commits ? "title" : "name", {.extent = WKSEnvelope{0, 0, 9, 9}}), "r1 r2");
        EXPECT_EQ(Column(*table, commits ? "extra" : "n"), commits ? "1.5 1.5" : "1 2");
        EXPECT_EQ(table->GetFields().Contains("n"), !commits);
        EXPECT_EQ(table->GetFields().Contains("extra"), commits);
        EXPECT_EQ(table->GetSpatialReference().IsUnknown(), !commits || !GetParam().holdsShapes);
    }
}

TEST_P(EveryWorkspace, SessionsAndWritersEndIndependently) {
    for (const bool firstCommits : {false, true}) {
        const TablePtr a = MakeFeatures(Features("a"), Diagonal(1)), b = MakeFeatures(Features("b"), Diagonal(1));
        {
            // Two sessions in one workspace, with a table written between their edits. Each has
            // its own fate: one commits, the other rolls back at the end of the block, and the
            // report stays in either case.
            AutoEditSession first(a), second(b);
            first.Insert(Named(*a, "a1", "NULL"));
            second.Insert(Named(*b, "b1", "NULL"));
            MakeFeatures(Features("report"), Diagonal(2 + firstCommits));
            first.Insert(Named(*a, "a2", "NULL"));
            second.Insert(Named(*b, "b2", "NULL"));
            (firstCommits ? first : second).Commit();
        }
        EXPECT_EQ(Column(*a, "name"), firstCommits ? "r1 a1 a2" : "r1");
        EXPECT_EQ(Column(*b, "name"), firstCommits ? "r1" : "r1 b1 b2");
        EXPECT_EQ(OpenTable(Features("report"))->Count(), 2 + firstCommits);
    }
}

TEST_P(EveryWorkspace, ProcessesWriteTogetherIntoAWorkspaceThatDoesNotExistYet) {
    if (!GetParam().isShared)
        GTEST_SKIP();
    constexpr int c_writers = 6;
    int start[2];
    // The pipe is a starting gate. A read on it blocks as long as any process holds the write end,
    // and returns 0 once the last copy is closed.
    ASSERT_EQ(pipe(start), 0);
    std::vector<pid_t> writers;
    for (int i = 1; i <= c_writers; ++i) {
        if (const pid_t child = fork(); child != 0) {
            // The parent goes on to the next fork here; what follows in the loop runs in the
            // child.
            writers.push_back(child);
            continue;
        }
        // fork copied the write end too. A child that kept it open would hold up its own read for
        // ever.
        close(start[1]);
        // They all begin when the parent closes its end.
        char ignored;
        [[maybe_unused]] const ssize_t wait = read(start[0], &ignored, 1);
        try {
            MakeFeatures(Features(Format("w{}", i)), Diagonal(i));
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s\n", error.what());
            _exit(1);
        }
        // _exit leaves without running the exit handlers and destructors of the test program that
        // the child inherited, and its status is what the parent checks.
        _exit(0);
    }
    close(start[0]);
    close(start[1]);
    for (const pid_t writer : writers) {
        int status = 0;
        // Reaping each child and asking for an exit status of 0 makes a crash in one count as a
        // failure, since a death by signal does not pass WIFEXITED.
        waitpid(writer, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(ListChildren(m_workspace).size(), c_writers);
    EXPECT_EQ(OpenTable(Features(Format("w{}", c_writers)))->Count(), c_writers);
}

TEST_P(EveryWorkspace, CopiesRenamesAndDeletes) {
    MakeFeatures(Features("roads"), Diagonal(2), SpatialReference::FromEpsg(4326));
    // The rows go through another kind of workspace and back, so names, values and the spatial
    // reference have to survive two copies.
    CopyDataset(Features("roads"), "in_memory/between");
    CopyDataset("in_memory/between", Features("copied"));
    DeleteDataset("in_memory/between");
    EXPECT_EQ(FailureOf([&] { RenameDataset(Features("copied"), Features("ROADS")); }).id, msg::AlreadyExists.id);
    // Source and target are one dataset here, and replacing the target would destroy what is being
    // copied.
    EXPECT_THAT(FailureOf([&] { CopyDataset(Features("roads"), Features("Roads")); }).text, HasSubstr("Cannot copy"));
    RenameDataset(Features("copied"), Features("streets"));
    DeleteDataset(Features("roads"));

    // One child is left, and its path compares equal under another case once CanonicalPath has
    // been over it.
    EXPECT_THAT(ListChildren(m_workspace), testing::ElementsAre(CanonicalPath(Features("STREETS"))));
    const TablePtr streets = OpenTable(Features("streets"));
    EXPECT_EQ(Column(*streets, "name", {.whereClause = "n > 1"}), "r2");
    EXPECT_EQ(streets->GetSpatialReference().EpsgCode(), GetParam().holdsShapes ? std::optional(4326) : std::nullopt);
    EXPECT_EQ(FailureOf([&] { OpenTable(Features("roads")); }).id, msg::DatasetNotFound.id);
}

TEST_P(EveryWorkspace, AFailedCopyLeavesWhatItWouldReplace) {
    MakeFeatures(Features("source"), Diagonal(3));
    for (const DataOperation operation : {DataOperation::Read, DataOperation::Write}) {
        // Made anew for each operation, because the pass before may have ended with a copy that
        // succeeded and replaced it.
        MakeFeatures(Features("to"), Diagonal(1));
        for (int nth = 1; nth <= 4; ++nth) {
            const InjectedFault fault(operation, nth);
            bool failed = false;
            try {
                CopyDataset(Features("source"), Features("to"));
            } catch (const Error&) {
                failed = true;
            }
            // A fault that fired must surface as an error, and an error must come from the fault.
            // This catches both a swallowed failure and one with another cause.
            EXPECT_EQ(failed, fault.HasFired()) << nth;
            // A copy of fewer steps, such as one of files, has been made to fail at each of them.
            if (!failed)
                break;
            EXPECT_EQ(Column(*OpenTable(Features("to")), "name"), "r1");
        }
    }
}

/// A coded-value domain of small integers and a range of doubles.
std::vector<AttributeDomain> TwoDomains() {
    return {{.name = "Kinds",
             .description = "What it is",
             .fieldType = FieldType::SmallInteger,
             .splitPolicy = SplitPolicy::Duplicate,
             .codes = {{1, "one"}, {2, "two 'x'"}}},
            {.name = "Depths",
             .type = DomainType::Range,
             .fieldType = FieldType::Double,
             .mergePolicy = MergePolicy::AreaWeighted,
             .minValue = 0.0,
             .maxValue = 10.5}};
}

TEST_P(EveryWorkspace, DomainsSurviveARoundTripAndHoldEveryEdit) {
    // A workspace may come into being with its first table, so one is made before it is opened.
    MakeFeatures(Features("seed"), Diagonal(1));
    WorkspacePtr workspace = OpenWorkspace(m_workspace);
    auto* domains = workspace->Offers<AttributeDomains>();
    if (!domains)
        GTEST_SKIP();
    for (const AttributeDomain& domain : TwoDomains())
        domains->AddDomain(domain);
    EXPECT_EQ(FailureOf([&] { domains->AddDomain({.name = "KINDS"}); }).id, msg::DomainExists.id);
    if (GetParam().isShared) {
        // domains belongs to the workspace, so it is fetched again once the workspace has been
        // reopened. What is read from then on comes from storage and not from the objects used so
        // far.
        workspace = nullptr;
        CloseAllWorkspaces();
        workspace = OpenWorkspace(m_workspace);
        domains = workspace->Offers<AttributeDomains>();
    }
    std::vector<AttributeDomain> stored = domains->Domains();
    std::ranges::sort(stored, LessNoCase{}, &AttributeDomain::name);
    std::vector<AttributeDomain> expected = TwoDomains();
    // Sorted by name, Depths comes before Kinds, which is the reverse of the order in TwoDomains.
    std::ranges::reverse(expected);
    ASSERT_EQ(stored.size(), 2);
    for (size_t i = 0; i < 2; ++i) {
        // The store fills in the owner, which cannot be foretold; it is checked for being there
        // and then cleared so that the rest can be compared whole.
        EXPECT_FALSE(stored[i].owner.empty());
        stored[i].owner.clear();
        EXPECT_EQ(stored[i], expected[i]) << stored[i].ToJson();
    }

    TableSchema schema = FeatureSchema(FromWkt("POINT (1 1)"));
    schema.fields.push_back({.name = "kind", .type = FieldType::SmallInteger, .domain = "kinds"});
    schema.fields.push_back({.name = "depth", .type = FieldType::Double, .domain = "Depths"});
    // A new table is written with the rows of its sources as they are stored, which a domain that was given their
    // field later does not check; its edits are held to its domains.
    const auto write = [&](TableWriter& writer, Variant kind, Variant depth, bool prepared = false) {
        Row row = writer.NewRow();
        // Places 2 and 3 are the two fields pushed after name and n. The result tells whether the
        // row took the prepared way.
        row[*writer.PositionOf(2)] = std::move(kind);
        row[*writer.PositionOf(3)] = std::move(depth);
        row.shape = FromWkt("POINT (1 1)");
        if (const std::optional<size_t> valueBytes = prepared ? writer.Prepare(row) : std::nullopt) {
            writer.InsertPrepared(std::move(row), *valueBytes);
            return true;
        }
        writer.Insert(std::move(row));
        return false;
    };
    {
        TableWriter copied(Features("copied"), schema);
        for (const bool prepared : {false, true}) {
            // 3 is no code of Kinds and -0.5 lies below the range, and both are taken, on either
            // way in.
            EXPECT_EQ(write(copied, 3, 1.0, prepared), prepared);
            EXPECT_EQ(write(copied, 2, -0.5, prepared), prepared);
        }
        copied.Commit();
        const TablePtr table = OpenTable(Features("copied"));
        EXPECT_EQ(Column(*table, "kind"), "3 2 3 2");
        EXPECT_EQ(Column(*table, "depth"), "1 -0.5 1 -0.5");
    }
    DeleteDataset(Features("copied"));
    TableWriter writer(Features("wells"), schema);
    EXPECT_TRUE(write(writer, 1, 10.5, true));
    write(writer, Variant(), Variant());
    writer.Commit();

    const TablePtr table = OpenTable(Features("wells"));
    EXPECT_EQ(table->GetFields()[table->FieldIndex("kind")].domain, "kinds");
    const int kind = table->FieldIndex("kind"), depth = table->FieldIndex("depth");
    {
        AutoEditSession edit(table);
        // The same value that the writer took is refused in an edit. The message names the value,
        // the field, the row and the domain.
        EXPECT_THAT(FailureOf([&] { edit.SetValue(1, kind, 3); }).text,
                    testing::AllOf(HasSubstr("3"), HasSubstr("kind"), HasSubstr("row 1"), HasSubstr("Kinds")));
        EXPECT_EQ(FailureOf([&] { edit.SetValue(2, depth, 11); }).id, msg::OutOfRange.id);
        edit.SetValue(2, kind, 2);
        edit.Commit();
    }
    EXPECT_EQ(Column(*table, "kind"), "1 2");

    // The table stays open while its domain gains a code; the next edit must go by the new list.
    AttributeDomain kinds = *domains->FindDomain("KINDS");
    kinds.codes.push_back({3, "three"});
    domains->AlterDomain(kinds);
    {
        AutoEditSession edit(table);
        edit.SetValue(1, kind, 3);
        edit.Commit();
    }
    EXPECT_EQ(Column(*table, "kind"), "3 2");
    EXPECT_THAT(FailureOf([&] { domains->DeleteDomain("kinds"); }).text, HasSubstr("wells"));

    // Codes are told apart by their texts, whether or not they are texts.
    for (const auto& [type, twice] :
         {std::pair{FieldType::Text, std::vector<CodedValue>{{"a", "A"}, {"b", "B"}, {"a", "C"}}},
          {FieldType::Integer, {{1, "one"}, {2, "two"}, {1, "uno"}}}}) {
        EXPECT_EQ(FailureOf([&] { domains->AddDomain({.name = "Twice", .fieldType = type, .codes = twice}); }).id,
                  msg::DuplicateCode.id);
    }
    EXPECT_FALSE(domains->FindDomain("Twice"));
    // Changes the local copy, which now has four codes. Each alteration below meets a failing
    // write, so the stored domain must keep three.
    kinds.codes.push_back({4, "four"});
    domains->AddDomain({.name = "Spare", .fieldType = FieldType::Text, .codes = {{"a", "A"}}});
    // A store may take more than one write for either step, so the first and then the second write
    // is made to fail.
    for (int nth = 1; nth <= 2; ++nth) {
        {
            const InjectedFault fault(DataOperation::Write, nth);
            FailureOf([&] { domains->AlterDomain(kinds); });
        }
        const InjectedFault fault(DataOperation::Write, nth);
        FailureOf([&] { domains->DeleteDomain("spare"); });
    }
    EXPECT_EQ(domains->FindDomain("Kinds")->codes.size(), 3);
    EXPECT_EQ(domains->FindDomain("Spare")->codes.at(0).code, "a");
    domains->DeleteDomain("spare");
    EXPECT_FALSE(domains->FindDomain("Spare"));
}

TEST_P(EveryWorkspace, SubtypesSurviveARoundTripAndRuleTheirRows) {
    MakeFeatures(Features("seed"), Diagonal(1));
    WorkspacePtr workspace = OpenWorkspace(m_workspace);
    auto* domains = workspace->Offers<AttributeDomains>();
    if (!domains)
        GTEST_SKIP();
    for (const AttributeDomain& domain : TwoDomains())
        domains->AddDomain(domain);
    TableSchema schema = FeatureSchema(FromWkt("POINT (1 1)"));
    schema.fields.push_back({.name = "kind", .type = FieldType::SmallInteger});
    schema.fields.push_back({.name = "depth", .type = FieldType::Double});
    TableWriter(Features("wells"), schema).Commit();
    const TablePtr table = OpenTable(Features("wells"));
    // The field is named in capitals, and the default code is 2. deep puts depth under a domain
    // and shallow does not, which the edits below play against each other.
    const Subtypes subtypes{
        .field = "KIND",
        .defaultCode = 2,
        .subtypes = {{.code = 2, .name = "deep", .fields = {{"depth", {.domain = "Depths", .defaultValue = 5.0}}}},
                     {.code = 1, .name = "shallow"}}};
    {
        AutoEditSession edit(table);
        // A store that offers domains may still refuse subtypes, which shows when they are set;
        // the test then ends as skipped.
        try {
            edit.SetSubtypes(subtypes);
        } catch (const Error& error) {
            GTEST_SKIP() << error.what();
        }
        edit.Commit();
    }
    if (GetParam().isShared)
        CloseAllWorkspaces();
    const TablePtr reopened = OpenTable(Features("wells"));
    const Subtypes& stored = reopened->Schema().subtypes;
    EXPECT_EQ(stored.field, "kind");
    EXPECT_EQ(stored.defaultCode, 2);
    ASSERT_EQ(stored.subtypes.size(), 2);
    // Given second and stored first: subtypes come back in the order of their codes.
    EXPECT_EQ(stored.subtypes[0].name, "shallow");
    EXPECT_EQ(stored.subtypes[1].fields.at("DEPTH").domain, "Depths");

    const int kind = reopened->FieldIndex("kind"), depth = reopened->FieldIndex("depth");
    {
        AutoEditSession edit(reopened);
        // Nothing is given, so kind takes the default code 2 and the row counts as deep, with
        // depth held to at most 10.5.
        const ObjectId deep = edit.Insert({});
        Row shallow{.values = std::vector<Variant>(reopened->GetFields().size())};
        shallow[kind] = 1;
        shallow[depth] = 99.0;
        edit.Insert(std::move(shallow));
        EXPECT_EQ(FailureOf([&] { edit.SetValue(deep, depth, 20.0); }).id, msg::OutOfRange.id);
        // Kind and depth change in one update, and the new depth is judged by the new kind. The
        // same 20 was refused just above while the row was deep.
        Row moved{.oid = deep, .values = std::vector<Variant>(reopened->GetFields().size())};
        moved[kind] = 1;
        moved[depth] = 20.0;
        edit.Update(moved, std::vector{kind, depth});
        edit.Commit();
    }
    EXPECT_EQ(Column(*reopened, "kind"), "1 1");
    EXPECT_EQ(Column(*reopened, "depth"), "20 99");
}

TEST_P(EveryWorkspace, GlobalIdsAreGivenToEveryRowAndCannotBeEdited) {
    MakeFeatures(Features("sites"), Diagonal(3));
    if (OpenWorkspace(m_workspace)->Type() == WorkspaceType::Folder)
        GTEST_SKIP() << "a folder has no Global IDs";
    const Field globalId{.name = "GlobalID", .type = FieldType::GlobalId};
    {
        AutoEditSession edit(OpenTable(Features("sites")));
        edit.AddField(globalId);
        // The fault strikes at the insertion, after the field was added. The session then ends
        // without a commit and has to take the new field back with it.
        const InjectedFault fault(DataOperation::Write, 1);
        EXPECT_ANY_THROW(edit.Insert({}));
    }
    ASSERT_FALSE(OpenTable(Features("sites"))->GetFields().Contains("GlobalID")) << "rolled back";
    {
        AutoEditSession edit(OpenTable(Features("sites")));
        const int field = edit.AddField(globalId);
        EXPECT_THAT(FailureOf([&] { edit.AddField({.name = "Other", .type = FieldType::GlobalId}); }).text,
                    HasSubstr("has a Global ID field already"));
        EXPECT_THAT(FailureOf([&] { edit.SetValue(1, field, Guid::Create().Text()); }).text,
                    HasSubstr("cannot be edited"));
        Row given{.values = std::vector<Variant>(edit.GetTable().GetFields().size())};
        // A value that the caller gives for this field is replaced by a new one, as the last check
        // of this test shows.
        given[field] = "{00000000-0000-0000-0000-000000000001}";
        edit.Insert(std::move(given));
        edit.Commit();
    }
    if (GetParam().isShared)
        CloseAllWorkspaces();
    const TablePtr table = OpenTable(Features("sites"));
    const Field& stored = table->GetFields()[table->FieldIndex("globalid")];
    EXPECT_EQ(stored.type, FieldType::GlobalId);
    EXPECT_FALSE(stored.editable);
    // A set drops repeats, so 4 means that the three old rows and the inserted one each got an id
    // of their own.
    std::set<String> ids;
    for (const String& id : Split(Column(*table, "GlobalID"), ' ')) {
        EXPECT_TRUE(Guid::Parse(id)) << id;
        EXPECT_EQ(id, ToUpper(id));
        ids.insert(id);
    }
    EXPECT_EQ(ids.size(), 4) << "each row its own, and none copied";
    EXPECT_FALSE(ids.contains("{00000000-0000-0000-0000-000000000001}"));
}

TEST_P(EveryWorkspace, TrackedEditorsSurviveARoundTripAndAreKeptByEveryWrite) {
    MakeFeatures(Features("sites"), Diagonal(2));
    const TablePtr table = OpenTable(Features("sites"));
    // In order: who made the row, when, who changed it last and when. An empty name leaves that
    // part out.
    EditorTracking tracking{.fields = {"made_by", "made", "changed_by", "changed"}};
    {
        AutoEditSession edit(table);
        edit.AddField({.name = "made_by", .type = FieldType::Text, .length = 255});
        edit.AddField({.name = "made", .type = FieldType::Date});
        edit.AddField({.name = "changed_by", .type = FieldType::Text, .length = 255});
        edit.AddField({.name = "changed", .type = FieldType::Date});
        EXPECT_THAT(FailureOf([&] {
                        edit.SetEditorTracking({.fields = {"made", "", "", ""}});
                    }).text,
                    HasSubstr("of the type TEXT"));
        EXPECT_THAT(FailureOf([&] {
                        edit.SetEditorTracking({.fields = {"made_by", "", "MADE_BY", ""}});
                    }).text,
                    HasSubstr("two things"));
        try {
            edit.SetEditorTracking(tracking);
        } catch (const Error& error) {
            GTEST_SKIP() << error.what();
        }
        edit.Commit();
    }
    if (GetParam().isShared)
        CloseAllWorkspaces();
    const TablePtr reopened = OpenTable(Features("sites"));
    EXPECT_EQ(reopened->Schema().tracking, tracking);
    const int name = reopened->FieldIndex("name"), changedBy = reopened->FieldIndex("changed_by");
    {
        AutoEditSession edit(reopened);
        // Both rows have to be stamped without the caller naming a tracked field: the new one as
        // made and changed, the renamed one as changed alone.
        edit.Insert({});
        edit.SetValue(1, name, "renamed");
        EXPECT_THAT(FailureOf([&] { edit.SetValue(1, changedBy, "somebody"); }).text, HasSubstr("cannot be edited"));
        // Tracking rests on this field, so the field cannot be taken away beneath it.
        EXPECT_THAT(FailureOf([&] { edit.DeleteField(changedBy); }).text, HasSubstr("editor tracking"));
        edit.Commit();
    }
    const std::vector<Row> rows = ReadRows(*reopened);
    ASSERT_EQ(rows.size(), 3);
    const auto at = [&](const Row& row, StringView field) { return row[reopened->FieldIndex(field)]; };
    EXPECT_TRUE(at(rows[0], "made_by").IsNull()) << "made before tracking";
    EXPECT_FALSE(at(rows[0], "changed_by").IsNull());
    EXPECT_EQ(at(rows[0], "changed").GetKind(), Variant::Kind::Date);
    EXPECT_TRUE(at(rows[1], "changed_by").IsNull()) << "not edited";
    EXPECT_EQ(at(rows[2], "made_by"), at(rows[2], "changed_by"));
    // A database may know the user under another name than the login of this process, so the name
    // itself is compared for the other formats alone.
    if (reopened->Format() != DataFormat::Database) {
        EXPECT_EQ(at(rows[2], "made_by"), CurrentLogin());
    }
    EXPECT_FALSE(at(rows[2], "made").IsNull());

    {
        AutoEditSession edit(reopened);
        // Other settings are made and then lost with the failed session, so the ones read back
        // must be the first.
        edit.SetEditorTracking({.fields = {"made_by", "made", "", ""}, .datesInUtc = false});
        const InjectedFault fault(DataOperation::Write, 1);
        EXPECT_ANY_THROW(edit.Insert({}));
    }
    if (GetParam().isShared)
        CloseAllWorkspaces();
    EXPECT_EQ(OpenTable(Features("sites"))->Schema().tracking, tracking) << "rolled back";
}

TEST_P(EveryWorkspace, RelationshipClassesSurviveARoundTripAndKeepTheirRowsInStep) {
    MakeFeatures(Features("parcels"), Diagonal(3));
    MakeFeatures(Features("buildings"), Diagonal(3));
    WorkspacePtr workspace = OpenWorkspace(m_workspace);
    auto* classes = workspace->Offers<RelationshipClasses>();
    if (!classes)
        GTEST_SKIP();
    const RelationshipClass owned{.name = "parcel_buildings",
                                  .origin = "parcels",
                                  .destination = "buildings",
                                  .forwardLabel = "buildings",
                                  .backwardLabel = "parcel",
                                  .cardinality = Cardinality::OneToMany,
                                  .composite = true,
                                  .originPrimaryKey = "n",
                                  .originForeignKey = "N"};
    classes->AddClass(owned);
    EXPECT_EQ(FailureOf([&] { classes->AddClass(owned); }).id, msg::AlreadyExists.id);
    // The key of the origin is a number and name is a text, so the foreign key could not take it.
    EXPECT_THAT(FailureOf([&] {
                    classes->AddClass({.name = "bad",
                                       .origin = "parcels",
                                       .destination = "buildings",
                                       .originPrimaryKey = "n",
                                       .originForeignKey = "name"});
                }).text,
                HasSubstr("cannot hold"));
    // Many-to-many needs a table of pairs: parcel_n and building_n are fields of that table, not
    // of the two feature classes, and share is a value of the pair itself.
    RelationshipClass shared = owned;
    shared.name = "neighbours";
    shared.cardinality = Cardinality::ManyToMany;
    shared.composite = false;
    shared.destinationPrimaryKey = "n";
    shared.originForeignKey = "parcel_n";
    shared.destinationForeignKey = "building_n";
    shared.attributeFields = {{.name = "share", .type = FieldType::Double}};
    classes->AddClass(shared);
    if (GetParam().isShared) {
        workspace = nullptr;
        CloseAllWorkspaces();
        workspace = OpenWorkspace(m_workspace);
        classes = workspace->Offers<RelationshipClasses>();
    }
    ASSERT_EQ(classes->Classes().size(), 2);
    RelationshipClass stored = *classes->FindClass("PARCEL_BUILDINGS");
    // The key was given as N and is stored in the field's own spelling. It is set back so that the
    // whole class can be compared at once.
    EXPECT_EQ(stored.originForeignKey, "n");
    stored.originForeignKey = "N";
    // A database notes the schema of the tables.
    stored.schema.clear();
    EXPECT_EQ(stored, owned);
    EXPECT_EQ(workspace->Find("neighbours")->kind, &DatasetKind::RelationshipClass);
    const TablePtr pairs = workspace->OpenTable("neighbours");
    for (const char* field : {"parcel_n", "building_n", "share"})
        EXPECT_TRUE(pairs->GetFields().Contains(field)) << field;
    {
        AutoEditSession edit(pairs);
        // Parcel 2 is paired with each building, so deleting it has to take away three pairs as
        // well as the building with n = 2.
        for (int building : {1, 2, 3}) {
            Row row{.values = std::vector<Variant>(pairs->GetFields().size())};
            row[pairs->FieldIndex("parcel_n")] = 2;
            row[pairs->FieldIndex("building_n")] = building;
            edit.Insert(std::move(row));
        }
        edit.Commit();
    }

    const TablePtr parcels = OpenTable(Features("parcels"));
    const auto deleteSecond = [&] {
        AutoEditSession edit(parcels);
        for (const Row& row : ReadRows(*parcels)) {
            if (row[parcels->FieldIndex("n")] == 2)
                edit.Delete(row.oid);
        }
        edit.Commit();
    };
    // Fails the first, second and third write in turn, so that the deletion breaks off at
    // different points of its chain of parcel, building and pairs. After these attempts the rows
    // have to be as they were.
    for (int nth = 1; nth <= 3; ++nth) {
        const InjectedFault fault(DataOperation::Write, nth);
        FailureOf(deleteSecond);
    }
    EXPECT_EQ(Column(*OpenTable(Features("buildings")), "n"), "1 2 3") << "rolled back";
    EXPECT_EQ(ReadRows(*pairs).size(), 3);
    deleteSecond();
    EXPECT_EQ(Column(*OpenTable(Features("buildings")), "n"), "1 3") << "composite";
    EXPECT_EQ(ReadRows(*workspace->OpenTable("neighbours")).size(), 0) << "the pairs of a deleted row go";

    // parcels is the origin of both classes, and the table of pairs has to go along with its
    // class.
    DeleteDataset(Features("parcels"));
    EXPECT_TRUE(classes->Classes().empty()) << "a table takes its classes with it";
    EXPECT_FALSE(workspace->Find("neighbours"));
}

TEST_P(EveryWorkspace, AttachmentsSurviveARoundTripAndGoWithTheirRows) {
    MakeFeatures(Features("sites"), Diagonal(3));
    WorkspacePtr workspace = OpenWorkspace(m_workspace);
    TablePtr sites = OpenTable(Features("sites"));
    if (!Attachments::CanHold(*sites))
        GTEST_SKIP();
    EXPECT_FALSE(Attachments::Of(*sites));
    Attachments::Enable(*sites);
    EXPECT_THAT(FailureOf([&] { Attachments::Enable(*sites); }).text, HasSubstr("already"));
    std::vector<ObjectId> ids;
    for (const Row& row : ReadRows(*sites))
        ids.push_back(row.oid);
    {
        Attachments attachments = *Attachments::Of(*sites);
        EXPECT_FALSE(Attachments::CanHold(*attachments.Files())) << "attachments have none of their own";
        // Adding files edits the table of files, so the session is opened on that table and not on
        // sites.
        AutoEditSession edit(attachments.Files());
        attachments.Add(edit, ids[0], "a.txt", "text/plain", Blob{'a', 'b', 'c'});
        attachments.Add(edit, ids[0], "b.png", "image/png", Blob(5000, 7));
        attachments.Add(edit, ids[1], "c.txt", "text/plain", Blob{'c'});
        // sites has no row 999. The refusal leaves the session as it was, and the three files
        // before it are committed.
        EXPECT_THAT(FailureOf([&] { attachments.Add(edit, 999, "d.txt", "text/plain", Blob{'d'}); }).text,
                    HasSubstr("no row 999"));
        edit.Commit();
    }
    if (GetParam().isShared) {
        // The table and the workspace held here are let go before everything is closed, so that
        // what follows is read from storage.
        sites = nullptr;
        workspace = nullptr;
        CloseAllWorkspaces();
        workspace = OpenWorkspace(m_workspace);
        sites = OpenTable(Features("sites"));
    }
    EXPECT_EQ(workspace->Find("sites__ATTACHREL")->kind, &DatasetKind::RelationshipClass);
    const std::vector<Attachments::Info> stored = Attachments::Of(*sites)->List();
    ASSERT_EQ(stored.size(), 3);
    EXPECT_EQ(stored[1].row, ids[0]);
    EXPECT_EQ(stored[1].name, "b.png");
    EXPECT_EQ(stored[1].contentType, "image/png");
    EXPECT_EQ(stored[1].size, 5000);
    EXPECT_EQ(Attachments::Of(*sites)->List(std::set{ids[1]}).size(), 1);
    const TablePtr files = Attachments::Of(*sites)->Files();
    // List tells name, type and size; the bytes themselves are read from the field DATA of the
    // file table.
    EXPECT_EQ(ReadRows(*files)[1][files->FieldIndex("DATA")].Bytes(), Blob(5000, 7));

    const auto deleteFirst = [&] {
        AutoEditSession edit(sites);
        edit.Delete(ids[0]);
        edit.Commit();
    };
    // Deleting a row takes its two files along. With the first, second and third write failing in
    // turn, the row and its files have to stay together.
    for (int nth = 1; nth <= 3; ++nth) {
        const InjectedFault fault(DataOperation::Write, nth);
        FailureOf(deleteFirst);
    }
    EXPECT_EQ(Attachments::Of(*sites)->List().size(), 3) << "rolled back";
    deleteFirst();
    const std::vector<Attachments::Info> left = Attachments::Of(*sites)->List();
    ASSERT_EQ(left.size(), 1);
    EXPECT_EQ(left[0].name, "c.txt");

    Attachments::Disable(*sites);
    EXPECT_FALSE(Attachments::Of(*sites));
    EXPECT_FALSE(workspace->Find("sites__ATTACH"));
    EXPECT_FALSE(workspace->Find("sites__ATTACHREL"));
    Attachments::Enable(*sites);
    sites = nullptr;
    DeleteDataset(Features("sites"));
    EXPECT_FALSE(workspace->Find("sites__ATTACH")) << "attachments go with their table";
    EXPECT_TRUE(workspace->Offers<RelationshipClasses>()->Classes().empty());
}

TEST_P(EveryWorkspace, ATableThatReplacesAnotherLeavesItsClassesAndAttachmentsBehind) {
    MakeFeatures(Features("sites"), Diagonal(3));
    MakeFeatures(Features("parcels"), Diagonal(3));
    WorkspacePtr workspace = OpenWorkspace(m_workspace);
    TablePtr sites = OpenTable(Features("sites"));
    auto* classes = workspace->Offers<RelationshipClasses>();
    if (!classes || !Attachments::CanHold(*sites))
        GTEST_SKIP();
    // Makes a relationship class of its own for the files, so with the three added below there are
    // four. Three of the four touch sites; parcels_alone does not.
    Attachments::Enable(*sites);
    {
        Attachments attachments = *Attachments::Of(*sites);
        AutoEditSession edit(attachments.Files());
        attachments.Add(edit, ReadRows(*sites)[0].oid, "a.txt", "text/plain", Blob{'a'});
        edit.Commit();
    }
    classes->AddClass({.name = "parcel_sites",
                       .origin = "parcels",
                       .destination = "sites",
                       .originPrimaryKey = "n",
                       .originForeignKey = "n"});
    classes->AddClass({.name = "site_pairs",
                       .origin = "sites",
                       .destination = "parcels",
                       .cardinality = Cardinality::ManyToMany,
                       .originPrimaryKey = "n",
                       .originForeignKey = "site_n",
                       .destinationPrimaryKey = "n",
                       .destinationForeignKey = "parcel_n"});
    RelationshipClass kept{.name = "parcels_alone",
                           .origin = "parcels",
                           .destination = "parcels",
                           .originPrimaryKey = "n",
                           .originForeignKey = "n"};
    classes->AddClass(kept);
    sites = nullptr;

    const auto replace = [&] {
        TableWriter writer(Features("sites"), FeatureSchema(FromWkt("POINT (0 0)")));
        writer.Insert(writer.NewRow());
        writer.Commit();
    };
    // Runs until a replacement meets no fault. As nth grows by one, each write of the replacement
    // fails once, and after each failure the old table, its classes and its file have to be whole.
    for (int nth = 1;; ++nth) {
        bool failed = false;
        try {
            // Declared inside the try, so that the fault is lifted before the checks below read
            // and before the next pass.
            const InjectedFault fault(DataOperation::Write, nth);
            replace();
        } catch (const Error&) {
            failed = true;
        }
        if (!failed)
            break;
        ASSERT_EQ(ReadRows(*OpenTable(Features("sites"))).size(), 3) << nth;
        EXPECT_EQ(classes->Classes().size(), 4) << "a failed replacement keeps them, " << nth;
        EXPECT_EQ(Attachments::Of(*OpenTable(Features("sites")))->List().size(), 1) << nth;
    }
    if (GetParam().isShared) {
        workspace = nullptr;
        CloseAllWorkspaces();
        workspace = OpenWorkspace(m_workspace);
        classes = workspace->Offers<RelationshipClasses>();
    }
    ASSERT_EQ(ReadRows(*OpenTable(Features("sites"))).size(), 1);
    ASSERT_EQ(classes->Classes().size(), 1);
    EXPECT_EQ(classes->Classes()[0].name, kept.name);
    for (const char* gone : {"sites__ATTACH", "sites__ATTACHREL", "site_pairs", "parcel_sites"})
        EXPECT_FALSE(workspace->Find(gone)) << gone;
    sites = OpenTable(Features("sites"));
    EXPECT_FALSE(Attachments::Of(*sites));
    Attachments::Enable(*sites);
    // New rows may be given ids that old ones had, so files left from before would seem to be
    // theirs.
    EXPECT_TRUE(Attachments::Of(*sites)->List().empty()) << "no old files hang on the new rows";
}

TEST_P(EveryWorkspace, RelationshipClassesKeepTheirFeatureDataset) {
    TableSchema plain = FeatureSchema(FromWkt("POINT (0 0)"));
    // depots has no shapes and lies at the root, while the class named kept, which starts from it,
    // lies in the feature dataset.
    plain.geometry = {};
    {
        TableWriter depots(Features("depots"), plain);
        for (int n : {1, 2}) {
            Row row = depots.NewRow();
            row[depots.Schema().fields.Find("n").value()] = n;
            depots.Insert(std::move(row));
        }
        depots.Commit();
    }
    WorkspacePtr workspace = OpenWorkspace(m_workspace);
    auto* classes = workspace->Offers<RelationshipClasses>();
    auto* groups = workspace->Offers<FeatureDatasets>();
    if (!classes || !groups)
        GTEST_SKIP();
    groups->CreateFeatureDataset("transport", {});
    MakeFeatures(m_workspace + "/transport/roads", Diagonal(3));
    MakeFeatures(m_workspace + "/transport/stops", {"POINT (1 1)", "POINT (1 1)", "POINT (3 3)"});
    classes->AddClass({.name = "served",
                       .group = "transport",
                       .origin = "roads",
                       .destination = "stops",
                       .cardinality = Cardinality::OneToMany,
                       .originPrimaryKey = "OBJECTID",
                       .originForeignKey = "n"});
    // So does its own table.
    classes->AddClass({.name = "kept",
                       .group = "transport",
                       .origin = "depots",
                       .destination = "roads",
                       .cardinality = Cardinality::ManyToMany,
                       .originPrimaryKey = "n",
                       .originForeignKey = "depot_n",
                       .destinationPrimaryKey = "n",
                       .destinationForeignKey = "road_n"});
    Attachments::Enable(*workspace->OpenTable("stops"));
    const auto reopened = [&] {
        if (GetParam().isShared) {
            // Both pointers are cleared before the workspaces are closed. groups is not fetched
            // again, so it is for use before the first call.
            classes = nullptr;
            workspace = nullptr;
            CloseAllWorkspaces();
            workspace = OpenWorkspace(m_workspace);
            classes = workspace->Offers<RelationshipClasses>();
        }
        return workspace;
    };
    const auto entry = [&](StringView name) {
        const std::optional<DatasetEntry> found = workspace->Find(name);
        return found ? found->name : String("none");
    };
    // The feature dataset that lists a dataset.
    const auto placeOf = [&](StringView name) {
        const String found = entry(name);
        return found.find('/') == String::npos ? String("root") : found.substr(0, found.find('/'));
    };
    reopened();
    EXPECT_EQ(classes->FindClass("served")->group, "transport");
    EXPECT_EQ(classes->FindClass("kept")->group, "transport");
    EXPECT_EQ(entry("served"), "transport/served");
    EXPECT_EQ(entry("transport/served"), "transport/served");
    // The attachments of a member lie in its feature dataset, and so does the table of a class there.
    for (const char* member : {"kept", "stops__ATTACH", "stops__ATTACHREL"})
        EXPECT_EQ(placeOf(member), "transport") << member;
    EXPECT_EQ(workspace->Find("kept")->kind, &DatasetKind::RelationshipClass);
    EXPECT_EQ(classes->FindClass("stops__ATTACHREL")->group, "transport");
    EXPECT_THAT(ListChildren(m_workspace + "/transport"),
                testing::Contains(CanonicalPath(m_workspace) + "/transport/served"));

    // Renaming the feature dataset moves what it lists: the classes, their tables and the
    // attachments follow without being named.
    RenameDataset(m_workspace + "/transport", m_workspace + "/traffic");
    reopened();
    EXPECT_EQ(entry("served"), "traffic/served");
    EXPECT_EQ(classes->FindClass("kept")->group, "traffic");
    for (const char* member : {"kept", "stops__ATTACH", "stops__ATTACHREL"})
        EXPECT_EQ(placeOf(member), "traffic") << member;
    ASSERT_TRUE(Attachments::Of(*workspace->OpenTable("stops")));

    // The members go together, each once, and so do the classes between them.
    CopyDataset(m_workspace + "/traffic", m_workspace + "/lines");
    reopened();
    // Names are unique across the workspace and not per feature dataset, so the copies in lines
    // take a number: served_1 beside served.
    const RelationshipClass copied = *classes->FindClass("served_1");
    EXPECT_EQ(copied.group, "lines");
    // The copied class has to join the copies. If its ends still named the old tables, these would
    // lie in traffic.
    EXPECT_EQ(placeOf(copied.origin), "lines");
    EXPECT_EQ(placeOf(copied.destination), "lines");
    EXPECT_EQ(classes->FindClass("kept_1")->group, "lines");
    EXPECT_EQ(placeOf("kept_1"), "lines");
    EXPECT_EQ(placeOf("depots_1"), "root") << "a related table goes to the root";
    // The attachments of a copied class take the name of its copy, in its feature dataset.
    EXPECT_EQ(placeOf("stops_1__ATTACH"), "lines");
    EXPECT_EQ(classes->FindClass("stops_1__ATTACHREL")->origin, "stops_1");
    EXPECT_EQ(classes->FindClass("stops_1__ATTACHREL")->group, "lines");
    // Attachments are named after the table they belong to, not after the feature dataset that was
    // copied.
    EXPECT_FALSE(workspace->Find("lines__ATTACH"));
    // A second copy of roads or stops would take the number 2, so its absence shows that each was
    // copied once, although two classes lead to roads.
    EXPECT_FALSE(workspace->Find("roads_2"));
    EXPECT_FALSE(workspace->Find("stops_2"));

    // A feature class copied into a feature dataset takes its related feature classes and its classes there.
    CopyDataset(m_workspace + "/traffic/stops", m_workspace + "/lines/halts");
    reopened();
    EXPECT_EQ(placeOf("roads_2"), "lines");
    EXPECT_EQ(entry("served_2"), "lines/served_2");
    EXPECT_EQ(classes->FindClass("kept_2")->group, "lines") << "the classes of the related tables come too";
    EXPECT_EQ(placeOf("halts__ATTACH"), "lines");
    Attachments::Disable(*workspace->OpenTable("lines/halts"));
    reopened();
    EXPECT_FALSE(workspace->Find("halts__ATTACH"));
    EXPECT_FALSE(workspace->Find("halts__ATTACHREL"));

    DeleteDataset(m_workspace + "/traffic");
    reopened();
    for (const char* gone : {"served", "kept", "roads", "stops", "stops__ATTACH", "stops__ATTACHREL"})
        EXPECT_FALSE(workspace->Find(gone)) << gone;
    // depots was tied to a deleted table by a class but lies outside the feature dataset, and so
    // it stays, as does the copied class in lines.
    EXPECT_TRUE(workspace->Find("depots"));
    EXPECT_TRUE(classes->FindClass("served_1"));
}

// Runs the suite once for each kind that WorkspaceKinds gives, so a kind added there is held to
// every test here. The prefix is left empty.
INSTANTIATE_TEST_SUITE_P(, EveryWorkspace, testing::ValuesIn(WorkspaceKinds()), testing::PrintToStringParamName());

}  // namespace
}  // namespace kessaline
