/*
 * Serves a `.shp` with its `.dbf`, or a `.dbf` alone, as a table, and writes new ones through a
 * stage. `ShpTable::Load` opens the files into one shared `ShpContent`, which cursors and envelope
 * lookups hold on to. A record number, from 0, is at once the object id, the row of the `.dbf` and
 * the key by which `Locate` finds the shape, so rows and shapes must stay in step. Problems met on
 * the way are posted as notices, while shapes and rows that differ in number stop the load.
 */
#include "host/data/folder/shp_table.h"

#include "host/data/feature_dataset.h"
#include "host/data/files/id_walk.h"
#include "host/data/folder/shp_indexes.h"
#include "host/data/read_notices.h"
#include "host/data/workspace_factory.h"
#include "host/geometry/rings.h"

namespace kessaline {
namespace {

/// The width at which a text of no stated length starts; the column grows as the values need.
constexpr int c_usualTextWidth = 80;

/// The system of the `.prj`, read when it is first asked about, so that a run that asks nothing of it loads no
/// library of coordinate systems. Where it cannot be understood, the shapes have none, and the run that asks is told.
SpatialReference ReadPrj(const DatasetFiles& files, const std::shared_ptr<ShpContent::SystemFault>& fault) {
    const String text = files.ReadSidecar(".prj");
    // This runs when the system is first used, after `ReadPrj` has returned, so it holds its own
    // copies of the texts. The opener's notices are held weakly, so the pending system does not
    // keep them alive.
    const auto unreadable = [text, fault, prj = ShownPath(files.Sidecar(".prj").string()),
                             shapes = ShownPath(files.Main().string()),
                             opener = std::weak_ptr<ReadNotices>(ReadNotices::Current())] {
        // The data must stay readable, if only to be given a system that can be understood.
        const bool cut = std::ranges::count(text, '[') > std::ranges::count(text, ']') ||
                         std::ranges::count(text, '(') > std::ranges::count(text, ')');
        const Message said{0, Format("{} {}, so the shapes of {} are read without a coordinate system. Give them "
                                     "theirs with Define Projection.",
                                     prj,
                                     cut ? "ends before its brackets close, so it has been cut short"
                                         : "holds no coordinate system that can be understood",
                                     shapes)};
        {
            // `PostIndexRepair` reads this text under the same mutex, possibly while another
            // thread is storing it here.
            const std::scoped_lock lock(fault->mutex);
            fault->text = said.text;
        }
        // The run that asks is told first. Only where that fails does the message go to the
        // notices that were current on opening, if they still exist.
        if (const std::shared_ptr<ReadNotices> notices = opener.lock(); !ReadNotices::PostToRun(said) && notices)
            notices->Post(said);
    };
    return SpatialReference::ParseFirstWhenUsed({String(Trim(WithoutByteOrderMark(text)))}, unreadable);
}

/// The format lets rings come in any order, and not every writer closes and turns them as it should.
void NormalizeRings(Geometry& polygon) {
    // An empty path counts as not closed, so it forces the copy below, which leaves it out.
    const auto isClosed = [&](size_t path) {
        const std::span<const WKSPoint> ring = polygon.PathXY(path);
        return !ring.empty() && ring.front() == ring.back();
    };
    // The polygon is copied only if a ring needs it; rings that are closed already go straight to
    // the sorting by turn.
    if (!std::ranges::all_of(std::views::iota(size_t{0}, polygon.PathCount()), isClosed)) {
        Geometry closed = polygon.EmptyLike(GeometryType::Polygon);
        for (size_t path = 0; path < polygon.PathCount(); ++path) {
            if (polygon.Path(path).Size() > 0)
                closed.AddPath(polygon, path);
            closed.CloseRing();
        }
        polygon = std::move(closed);
    }
    OrganizeRingsByTurn(polygon);
}

// Walks the requested records in order and fills the caller's row. It shares the content, so the
// files stay open for as long as the cursor lives.
class ShpCursor final : public Cursor {
public:
    // Extent and shapes are asked for only where the table has shapes. On a `.dbf` alone an extent
    // therefore filters nothing, and `IsNearExtent` has no shape to look up.
    ShpCursor(std::shared_ptr<ShpContent> content, const ScanRequest& request)
        : m_content(std::move(content)),
          m_records(0, m_content->attributes.RecordCount(), request.ids),
          m_extent(m_content->shapes ? request.extent : std::nullopt),
          m_withShapes(m_content->shapes && request.withShapes),
          m_shapesAsStored(request.shapesAsStored),
          m_wanted(request.wantedFields),
          m_notices(ReadNotices::Current()) {}

    // Bad dates are gathered over the whole scan and posted once for each column, when the cursor
    // goes away, to the notices that were current when it was made.
    ~ShpCursor() override {
        // Programs fill the cells of unknown dates with all sorts of things, which are read as null, but a cell that
        // looks like a date and is none is said, as another reader may give it as the date it looks like.
        for (const auto& [column, bad] : m_badDates) {
            if (m_notices)
                m_notices->Post(
                    Message{0, Format("{} of the field {} of {} {} no date, as \"{}\", and {} read as null.",
                                      Counted(bad.first, "cell", "cells"), m_content->attributes.Columns()[column].name,
                                      ShownPath(m_content->attributes.Path().string()),
                                      bad.first == 1 ? "holds" : "hold", bad.second, bad.first == 1 ? "is" : "are")});
        }
    }

    bool Next(Row& row) override {
        while (const std::optional<ObjectId> record = m_records.Next()) {
            // The box is tested before the values are read, so a row outside the extent costs no
            // decoding. Skipped rows leave gaps in the ids, as the others keep their record
            // numbers.
            if (IsNearExtent(*record) && !m_content->attributes.IsDeleted(*record)) {
                ReadValues(*record, row);
                ReadShape(*record, row.shape);
                return true;
            }
        }
        return false;
    }

private:
    bool IsNearExtent(int64_t record) const {
        if (!m_extent)
            return true;
        // Only the stated boxes are compared, so a row can pass although its shape itself misses
        // the extent.
        const auto [file, number] = m_content->Locate(record);
        return file.ReadEnvelope(number).Intersects(*m_extent);
    }

    void ReadValues(int64_t record, Row& row) const {
        DbfFile& attributes = m_content->attributes;
        const int first = m_content->FirstAttribute();
        const StringView bytes = attributes.Record(record);
        row.oid = record;
        // The system fields come before the columns of the `.dbf`: if `FirstAttribute` gives 2,
        // field 5 is column 3.
        row.values.resize(first + attributes.Columns().size());
        row[0] = record;
        for (int field = 1; field < std::ssize(row.values); ++field) {
            if (field >= first && m_wanted[field]) {
                // The caller may pass the same row again, so fields that are not wanted are set to
                // null below; otherwise they would show values of the row before.
                attributes.Decode(bytes, field - first, row[field]);
                if (row[field].IsNull() && attributes.Columns()[field - first].code == 'D')
                    NoteBadDate(bytes, field - first);
            } else if (!row[field].IsNull())
                row[field] = Variant();
        }
    }

    void ReadShape(int64_t record, Geometry& shape) const {
        // The reset keeps the shape of an earlier row from staying in a reused one.
        if (!m_withShapes)
            return shape.Reset();
        const auto [file, number] = m_content->Locate(record);
        file.Read(number, shape);
        if (shape.Type() == GeometryType::Polygon && !m_shapesAsStored)
            NormalizeRings(shape);
    }

    /// A cell of a date column that is neither blank nor zeros, as other writers mark unknown dates, yet no date.
    void NoteBadDate(StringView record, int column) const {
        const DbfColumn& layout = m_content->attributes.Columns()[column];
        const StringView cell = Trim(record.substr(layout.offset, layout.width));
        // `00000000` and blanks pass silently, and so does `N/A`, which does not look like a date.
        // `20231345` is counted, since it has only the characters of a date but names a thirteenth
        // month.
        if (cell.empty() || cell.find_first_not_of("0") == StringView::npos ||
            cell.find_first_not_of("0123456789 -/.") != StringView::npos)
            return;
        auto& [count, example] = m_badDates[column];
        // Only the first bad cell of a column is kept as the example; later ones just raise the
        // count.
        if (count++ == 0)
            example = String(cell);
    }

    // Must stay the first member: members are initialised in the order of declaration, and those
    // after it read the content.
    std::shared_ptr<ShpContent> m_content;
    IdWalk m_records;
    std::optional<WKSEnvelope> m_extent;
    bool m_withShapes, m_shapesAsStored;
    std::vector<bool> m_wanted;
    std::shared_ptr<ReadNotices> m_notices;
    // Mutable because `ReadValues` and `NoteBadDate` are const yet record what they find. The key
    // is the column, the value the count and the first example.
    mutable std::map<int, std::pair<int64_t, String>> m_badDates;
};

// Creates the files in the stage at once, takes rows through `Write` and completes everything in
// `FinishFiles`. Its schema describes what the files can hold, which may be less than what was
// asked for.
class StagedShpTable final : public StagedFolderTable {
public:
    StagedShpTable(DatasetFiles files, const TableSchema& schema, std::span<const TableIndex> indexes)
        : StagedFolderTable(std::move(files)) {
        TableSchema made{.geometry = schema.geometry};
        std::vector<DbfColumn> columns;
        for (const Field& field : schema.fields)
            AddColumn(field, columns, made.fields);
        // With no field that fits a column, a placeholder takes the place, so the `.dbf` has at
        // least one. Its default value is set apart, on the schema's field alone.
        if (columns.empty()) {
            AddColumn(PlaceholderField(), columns, made.fields);
            made.fields.back().defaultValue = PlaceholderField().defaultValue;
        }
        m_attributes = DbfFile::Create(Incoming(".dbf"), std::move(columns));
        WriteNewFile(Incoming(".cpg"), "UTF-8");

        if (schema.HasShapes()) {
            m_shapes = ShpFile::Create(Incoming(".shp"), Incoming(".shx"), schema.geometry);
            made.geometry = m_shapes->Definition();
            // The definition of the `.shp` carries no spatial reference, so the system is taken
            // from the requested schema and written to the `.prj`.
            if (const SpatialReference& reference = schema.geometry.spatialReference; !reference.IsUnknown())
                WritePrjFile(Incoming(".prj"), reference, m_files.Main());
        }
        m_schema = WithSystemFields(made, DataFormat::Shp);
        for (const TableIndex& index : indexes) {
            // Checked against the finished schema, so an index on a field that got no column is
            // dropped here.
            if (const std::optional<TableIndex> held = AsShpIndex(index, m_schema.fields))
                m_indexes.push_back(*held);
        }
    }

    // Matches the record numbers, which the cursor gives out as ids.
    ObjectId FirstId() const override { return 0; }

    void Write(std::span<Row> rows) override {
        for (const Row& row : rows) {
            // The system fields lead the row, so the attributes are its last values: with 3
            // columns, a row of 5 values gives the last 3.
            const std::span<const Variant> values = std::span(row.values).last(m_attributes.Columns().size());
            m_droppedTimes.Count(m_attributes, values);
            m_attributes.Append(values);
            // Each row adds one record to both files, even where the shape is empty. Skipping one
            // would shift the later shapes against their attributes and leave counts that `Load`
            // rejects.
            if (m_shapes)
                m_shapes->Append(row.shape);
        }
    }

private:
    static void AddColumn(const Field& field, std::vector<DbfColumn>& columns, Fields& fields) {
        std::optional<DbfColumn> column = DbfColumn::For(field);
        // A field that the `.dbf` has no column for is left out of both lists, which keeps
        // `columns` and `fields` parallel.
        if (!column)
            return;
        // The field is taken before the width is set, so the starting width of 80 does not become
        // a stated length in the schema.
        fields.push_back(column->AsField());
        if (field.type == FieldType::Text && field.length == 0)
            column->width = c_usualTextWidth;
        columns.push_back(*column);
    }

    void FinishFiles() override {
        m_droppedTimes.Post(m_attributes, m_files.Main());
        m_attributes.Finish();
        if (m_shapes)
            m_shapes->Finish();
        // Comes last because it opens the staged `.shp` and `.dbf` again, which must have their
        // headers and all rows by then.
        BuildShpIndexes(m_stage, m_files, m_indexes);
    }

    DbfFile m_attributes;
    std::optional<ShpFile> m_shapes;
    std::vector<TableIndex> m_indexes;
    DbfDroppedTimes m_droppedTimes;
};

}  // namespace

void DbfDroppedTimes::Post(const DbfFile& file, const std::filesystem::path& table) {
    m_times.Post([&](int column) { return file.Columns()[column].name; }, table.string(), "a .gpkg, .gdb or .csv");
    for (const auto& [column, rows] : m_notFinite)
        if (m_notices)
            m_notices->Post({0, Format("The field {} of {} is given infinity, -infinity or NaN in {} row(s), which a "
                                       ".dbf has no number for: they are written as null. Write to a .gpkg to keep "
                                       "them.",
                                       file.Columns()[column].name, ShownPath(table.string()), rows)});
    // Emptied so that a second call does not repeat the notices.
    m_notFinite.clear();
}

// `editedAt` maps a record to its place in `editedShapes`, with a negative number for an unedited
// one, and may be shorter than the table. With -1 and 4 in it, record 1 is shape 4 of the edited
// file, while records 0 and 7 are read from the original. An entry of 0 or more requires
// `editedShapes` to be set. The reference is valid only as long as the content.
std::pair<ShpFile&, int64_t> ShpContent::Locate(int64_t record) {
    if (record < std::ssize(editedAt) && editedAt[record] >= 0)
        return {*editedShapes, editedAt[record]};
    return {*shapes, record};
}

void ShpTable::Load() {
    const DatasetFiles& files = Files();
    // Filled apart and put in place only after the checks, so a load that throws leaves the
    // earlier content as it was.
    auto content = std::make_shared<ShpContent>();
    if (files.GetKind() == DatasetFiles::Kind::Shp) {
        content->shapes = ShpFile::Open(files.Main(), files.Sidecar(".shx"));
        // The fault is shared with the callback inside the spatial reference, which may fill it
        // long after loading.
        content->spatialReference = ReadPrj(files, content->systemFault);
    }
    if (content->shapes && !std::filesystem::exists(files.Sidecar(".dbf"))) {
        // Other programs read the shapes of such a file with their ids alone.
        content->attributes = DbfFile::Absent(content->shapes->RecordCount());
        ReadNotices::PostToRun(
            {0, kessaline::Format("{} has no {} beside it, so its shapes are read without "
                                  "attributes, with their ids alone.",
                                  files.Main().string(), files.Sidecar(".dbf").filename().string())});
    } else {
        content->attributes = DbfFile::Open(files.Sidecar(".dbf"), WithoutByteOrderMark(files.ReadSidecar(".cpg")));
        if (const String& named = content->attributes.UnknownCodePage(); !named.empty())
            ReadNotices::PostToRun(
                {0, kessaline::Format("{} names the encoding \"{}\", which is none known here, so the texts of {} are "
                                      "read as {}. Write the name of the encoding that they are in into the .cpg, "
                                      "such as UTF-8, 1252 or SHIFT_JIS.",
                                      files.Sidecar(".cpg").string(), named, files.Sidecar(".dbf").string(),
                                      content->attributes.EncodingDescription())});
        // An attribute table without content is replaced by blank rows, one for each shape, so
        // that the counts agree below.
        if (content->shapes && content->attributes.IsEmpty())
            content->attributes = DbfFile::Blank(content->shapes->RecordCount());
    }
    // Counts afresh at each call, since a rebuilt index can change the number of shapes.
    const auto differ = [&] { return content->shapes->RecordCount() != content->attributes.RecordCount(); };
    // A stale `.shx` is the likely cause, so the shapes are counted from the `.shp` before giving
    // up. If the `.shx` lists 9 shapes and the `.dbf` has 10 rows, a rebuild that finds 10 lets
    // the table load. An index that was rebuilt on opening is not built again.
    if (content->shapes && differ() && content->shapes->IndexRepair().empty())
        content->shapes->RebuildIndex(kessaline::Format("it lists {} shapes, where {} has {} rows",
                                                        content->shapes->RecordCount(), files.Sidecar(".dbf").string(),
                                                        content->attributes.RecordCount()));
    if (content->shapes && differ())
        throw Error(kessaline::Format("It has {} shapes but {} rows of attributes, so one of its files is damaged.",
                                      content->shapes->RecordCount(), content->attributes.RecordCount()));
    m_content = std::move(content);
    // Reads from `m_content`, so it must follow the assignment.
    ReadSchema();
}

void ShpTable::ReadSchema() {
    TableSchema schema;
    if (m_content->shapes) {
        schema.geometry = m_content->shapes->Definition();
        schema.geometry.spatialReference = m_content->spatialReference;
    }
    schema.fields.reserve(m_content->attributes.Columns().size() + c_mostSystemFields);
    for (const DbfColumn& column : m_content->attributes.Columns())
        schema.fields.push_back(column.AsField());
    SetSchema(std::move(schema));
}

std::vector<TableIndex> ShpTable::Indexes() const {
    // Once there is an edited list it stands in for the index files, even when it is empty.
    return m_editedIndexes ? *m_editedIndexes : ReadShpIndexes(Files(), GetFields());
}

WKSEnvelope ShpTable::Extent() const {
    RequireLoaded();
    WKSEnvelope extent = m_content->shapes ? m_content->shapes->Extent() : WKSEnvelope{};
    // The original file's extent is kept whole, including shapes that have since been replaced, so
    // the result can be larger than the current shapes need.
    if (m_content->editedShapes)
        extent.Include(m_content->editedShapes->Extent());
    return extent;
}

void ShpTable::PostIndexRepair() const {
    if (const std::shared_ptr<ReadNotices> notices = ReadNotices::Current();
        notices && m_content->shapes && !m_content->shapes->IndexRepair().empty())
        notices->Post(Message{0, m_content->shapes->IndexRepair()});
    // Said again to each run that reads the shapes, once a run has found it.
    String fault;
    {
        // The text is copied under the lock and posted after it is released, so no notice is
        // handled while the mutex is held.
        const std::scoped_lock lock(m_content->systemFault->mutex);
        fault = m_content->systemFault->text;
    }
    if (!fault.empty())
        ReadNotices::PostToRun({0, fault});
}

RecordedEnvelopes::Lookup ShpTable::OpenRecordedEnvelopes() const {
    RequireLoaded();
    PostIndexRepair();
    // The lookup holds the content itself rather than the table, so it stays valid if the table
    // loads again or goes away.
    return [content = m_content](ObjectId oid) {
        const auto [file, number] = content->Locate(oid);
        return std::optional(file.ReadEnvelope(number));
    };
}

CursorPtr ShpTable::Scan(const ScanRequest& request) const {
    RequireLoaded();
    PostIndexRepair();
    SayRenamedOnReading();
    return std::make_unique<ShpCursor>(m_content, request);
}

std::optional<int64_t> ShpTable::StoredRowCount() const {
    RequireLoaded();
    PostIndexRepair();
    // Rows marked as deleted are left out, as in a scan, so this can be lower than the record
    // count and cannot serve as the next id.
    return m_content->attributes.CountUndeleted();
}

std::unique_ptr<StagedFolderTable> StageShpTable(DatasetFiles files, const TableSchema& schema,
                                                 std::span<const TableIndex> indexes) {
    return std::make_unique<StagedShpTable>(std::move(files), schema, indexes);
}

}  // namespace kessaline
