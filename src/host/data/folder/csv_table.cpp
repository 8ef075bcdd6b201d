/*
 * Reads, edits and creates tables kept as .csv files. A row's id is not stored: it is the row's
 * position in the file, counted from 1. Load settles the fields, then a scan reads the file row by
 * row or, while an editor is at work, walks the rows that the editor holds in memory and shares
 * through m_edited. A commit writes those rows to a new file that replaces the old one, after
 * which the table is read again. New tables are staged apart from this, their rows written
 * straight to an incoming file.
 */
#include "host/data/folder/csv_table.h"

#include "host/data/edit_session.h"
#include "host/data/files/id_walk.h"
#include "host/data/folder/csv_types.h"
#include "host/data/workspace_factory.h"

namespace kessaline {
namespace {

// Field 0 of the table is the id, which the file does not hold, so field f is cell f - 1 of a
// line: field 3 is the third value, cells[2].
constexpr int c_firstAttribute = 1;

StringArray NamesOf(std::span<const Field> fields) {
    StringArray names;
    names.reserve(fields.size());
    for (const Field& field : fields)
        names.push_back(field.name);
    return names;
}

/// The columns of the file that the table has read.
size_t ColumnsOf(const CsvTable& table) {
    // Without the check, a table that has no fields yet would give 0 - 1, which wraps round to a
    // huge count.
    return table.GetFields().empty() ? 0 : table.GetFields().size() - c_firstAttribute;
}

class CsvCursor final : public Cursor {
public:
    CsvCursor(const CsvTable& table, std::shared_ptr<const File> file, std::shared_ptr<CsvTable::EditedRows> edited,
              const ScanRequest& request)
        : m_path(table.Path()),
          m_table(std::static_pointer_cast<const CsvTable>(table.shared_from_this())),
          m_types(TypesOf(table.GetFields())),
          m_wanted(request.wantedFields),
          m_reader(std::move(file), ColumnsOf(table)),
          m_edited(std::move(edited)),
          m_ids(1, m_edited ? std::ssize(*m_edited) + 1 : std::numeric_limits<ObjectId>::max(), request.ids) {}

    bool Next(Row& row) override {
        while (const std::optional<ObjectId> id = m_ids.Next()) {
            const CsvCells* cells = CellsOf(*id);
            if (!cells)
                break;
            // Rows from the file have a cell for each column; no cells at all marks a row that the
            // edit deleted.
            if (!cells->empty()) {
                Fill(*id, *cells, row);
                return true;
            }
        }
        return false;
    }

private:
    const CsvCells* CellsOf(ObjectId id) {
        if (m_edited)
            return &(*m_edited)[id - 1];
        // The reader only goes forward, so ids must ascend. For the ids 3 and 5 it reads three
        // rows, then two more, and row 4 is read but never returned.
        for (; m_lastRead < id; ++m_lastRead) {
            if (!m_reader.Next(m_cells))
                return nullptr;
        }
        return &m_cells;
    }

    void Fill(ObjectId id, const CsvCells& cells, Row& row) const {
        row.oid = id;
        row.shape.Reset();
        row.values.resize(m_types.size());
        row[0] = id;
        for (size_t field = c_firstAttribute; field < m_types.size(); ++field) {
            const Variant& cell = cells[field - c_firstAttribute];
            // An unwanted field is set to null, since the caller may pass the same Row again with
            // old values in it. It is not parsed either, so a bad cell there stops nobody who
            // leaves the field out.
            if (!m_wanted[field])
                row[field] = Variant();
            else if (!ParseCsvCell(cell, m_types[field], row[field]))
                throw Error(Format("\"{}\" in row {} of {} does not have the type that the .csvt file gives the field "
                                   "{}. Its other fields can be read: leave {} out, as a field map without it does, "
                                   "or correct that file or delete it.",
                                   cell.Text(), id, m_path, m_table->GetFields().at(field).name,
                                   m_table->GetFields().at(field).name));
        }
    }

    /// Those of the fields as the cursor began, whatever an edit makes of them; the table's own fields are a million
    /// where its file has a million columns.
    static std::vector<FieldType> TypesOf(const Fields& fields) {
        std::vector<FieldType> types;
        types.reserve(fields.size());
        for (const Field& field : fields)
            types.push_back(field.type);
        return types;
    }

    String m_path;
    // Keeps the table alive as long as the cursor; its fields are asked only for the names in an
    // error.
    std::shared_ptr<const CsvTable> m_table;
    std::vector<FieldType> m_types;
    std::vector<bool> m_wanted;
    CsvReader m_reader;
    // Must stay declared before m_ids, whose initializer reads it. Null means that rows come from
    // the file.
    std::shared_ptr<CsvTable::EditedRows> m_edited;
    IdWalk m_ids;
    CsvCells m_cells;
    ObjectId m_lastRead = 0;
};

class StagedCsvTable final : public StagedFolderTable {
public:
    /// `schema` has the id field first, and the fields of the file after it.
    StagedCsvTable(DatasetFiles files, TableSchema schema)
        : StagedFolderTable(std::move(files)), m_writer(Incoming(".csv"), NamesOf(Attributes(schema))) {
        // Both the names and the types are taken from `schema`, so it is moved away only after
        // this.
        WriteNewFile(Incoming(".csvt"), CsvtText(Attributes(schema)));
        m_schema = std::move(schema);
    }

    void Write(std::span<Row> rows) override {
        for (const Row& row : rows)
            m_writer.Write(std::span(row.values).subspan(c_firstAttribute));
    }

private:
    static std::span<const Field> Attributes(const TableSchema& schema) {
        return std::span(schema.fields).subspan(c_firstAttribute);
    }
    void FinishFiles() override { m_writer.Finish(); }

    CsvWriter m_writer;
};

}  // namespace

/// Holds all rows in memory, and writes a new file at the commit.
class CsvTable::Editor final : public TableEditor {
public:
    // The lock is taken before the file is read, so that the rows held here are those that the
    // commit replaces.
    explicit Editor(CsvTable& table) : m_table(table), m_lock(table.LockForEdit()) {
        CsvReader reader(table.m_file, ColumnsOf(table));
        m_dialect = reader.Dialect();
        for (CsvCells cells; reader.Next(cells);)
            m_rows->push_back(cells);
        // Shared only once every row is read: if a row throws, the table never shows a part of
        // them.
        table.m_edited = m_rows;
    }

    ~Editor() override {
        // The table still shows this edit's rows, as after an edit given up without a commit, so
        // it goes back to its file. Where Load has already reset m_edited, there is nothing to do.
        if (m_table.m_edited == m_rows)
            m_table.ReloadQuietly();
    }

    ObjectId Insert(const Row& row) override {
        m_rows->emplace_back(row.values.begin() + c_firstAttribute, row.values.end());
        // The position of the new row is its id. Deleted rows keep their places, so with three
        // rows, one of them deleted, the next id is 4.
        return std::ssize(*m_rows);
    }

    void Update(const Row& row, std::span<const int> fields, bool) override {
        CsvCells& cells = CellsOf(row.oid);
        for (const int field : fields)
            cells[field - c_firstAttribute] = row[field];
    }

    // Emptied, not erased: erasing would shift the ids of all later rows while the edit goes on.
    void Delete(ObjectId oid) override { CellsOf(oid) = CsvCells(); }
    void DeleteAll() override { std::ranges::fill(*m_rows, CsvCells()); }

    void AddField(const Field& field) override {
        ChangedFields().push_back(Held(field));
        // Deleted rows must be passed over here, for a single cell added to one would make it a
        // live row again.
        for (CsvCells& cells : LiveRows())
            cells.push_back(field.EmptyValue());
        FieldsChanged();
    }

    void AlterField(int field, const Field& definition) override {
        CheckAlteredField(definition, m_table);
        const int column = field - c_firstAttribute;
        const Field held = Held(definition);
        const Field& was = FileFields()[column];
        // A new name alone leaves the cells untouched, so even a cell that does not parse as its
        // type cannot stop a renaming. A text field whose length goes from 10 to 20 does have its
        // cells converted.
        const bool onlyRenamed = held.type == was.type && held.length == was.length;
        for (CsvCells& cells : LiveRows()) {
            Variant value;
            if (onlyRenamed)
                break;
            // A cell may still be the raw text of the file, so it is parsed as the old type before
            // it is converted to the new one.
            if (!ParseCsvCell(cells[column], was.type, value) || !held.Convert(value))
                throw Error(kessaline::Format("The value \"{}\" does not fit the field {}.", cells[column].ToText(),
                                              held.name));
            cells[column] = std::move(value);
        }
        ChangedFields()[column] = held;
        FieldsChanged();
    }

    void DeleteField(int field) override {
        // Also keeps the mark of deleted rows unambiguous: if the last column went, every live row
        // would become empty and count as deleted.
        if (FileFields().size() == 1)
            throw Error(kessaline::Format("{} must keep at least one attribute field.", m_table.Path()));
        ChangedFields().erase(std::as_const(ChangedFields()).begin() + field - c_firstAttribute);
        for (CsvCells& cells : LiveRows())
            cells.erase(cells.begin() + field - c_firstAttribute);
        FieldsChanged();
    }

    void AddIndex(const TableIndex&) override { throw Lacks("indexes"); }
    void DeleteIndex(StringView) override { throw Lacks("indexes"); }
    void SetSpatialReference(const SpatialReference&) override { throw Lacks("shapes"); }
    void RecalculateExtent() override { throw Lacks("shapes"); }

    void Commit() override {
        const DatasetFiles& files = m_table.Files();
        FileStage stage(files.Folder());
        // An edit within a run takes effect with the run's other outputs, where they go together.
        stage.JoinOpenChanges();
        CsvWriter writer(stage.Incoming(files.Name()), NamesOf(FileFields()), m_dialect);
        // Deleted rows are left out, so ids close up once the table is read again: of rows 1, 2
        // and 3 without 2, the old row 3 becomes row 2.
        for (const CsvCells& cells : LiveRows())
            writer.Write(cells);
        // Flushes the file, which must be complete before Publish puts it in place.
        writer.Finish();
        // If no field changed, the types come from where they did before. Otherwise they must be
        // written down, as nothing in the .csv itself states them.
        if (m_fields)
            WriteNewFile(stage.Incoming(files.Sidecar(".csvt").filename().string()), CsvtText(*m_fields));
        stage.Publish({}, files.Name());
        // Where the file waits in a change of the folder, the table is read again once it is in place, and no other
        // edit comes between.
        FolderChange::Afterwards(files.Folder(), [lock = std::make_shared<DatasetLock>(std::move(m_lock)),
                                                  table = m_table.weak_from_this()] {
            // The table may be gone by then, hence the weak pointer. The callback holds nothing of
            // the editor but its lock, since the editor may be gone too.
            if (const std::shared_ptr<Table> held = table.lock())
                static_cast<CsvTable&>(*held).ReloadQuietly();
        });
    }

private:
    using IsLive = bool (*)(const CsvCells&);

    // Made anew for each walk, because a filter view remembers its first match, which a later
    // delete may empty. A loop over it may change cells but must not empty a row.
    std::ranges::filter_view<std::ranges::ref_view<EditedRows>, IsLive> LiveRows() {
        return {*m_rows, [](const CsvCells& cells) { return !cells.empty(); }};
    }

    CsvCells& CellsOf(ObjectId oid) {
        // With three rows, the ids 0 and 4 are refused, as is that of a deleted row.
        if (oid < 1 || oid > std::ssize(*m_rows) || (*m_rows)[oid - 1].empty())
            throw Error(kessaline::Format("{} has no row with the id {}.", m_table.Path(), oid));
        return (*m_rows)[oid - 1];
    }

    Error Lacks(StringView what) const {
        return Error(kessaline::Format("{} cannot have {}. Copy it to a .gpkg first.", m_table.Path(), what));
    }

    // The field in the form that a .csv can hold, which is what the edit keeps; throws for a type
    // that has none.
    Field Held(const Field& field) const {
        if (const std::optional<Field> held = AsCsvField(field))
            return *held;
        throw Lacks(kessaline::Format("a field of the type {}", GetFieldType(field.type)));
    }

    /// Those of the file as the edit has them: the table's, until the edit changes them, for a file may have a
    /// million columns.
    std::span<const Field> FileFields() const {
        return m_fields ? std::span<const Field>(*m_fields) : std::span(m_table.GetFields()).subspan(c_firstAttribute);
    }
    // The first call copies the table's fields without the id, and from then on Commit writes a
    // .csvt. Code that only reads fields must therefore use FileFields.
    Fields& ChangedFields() {
        if (!m_fields)
            m_fields.emplace(m_table.GetFields().begin() + c_firstAttribute, m_table.GetFields().end());
        return *m_fields;
    }
    // Call only after ChangedFields, which fills m_fields. The id field is not among those passed
    // on.
    void FieldsChanged() { m_table.SetSchema({*m_fields}); }

    CsvTable& m_table;
    DatasetLock m_lock;
    CsvDialect m_dialect;
    /// Once the edit has changed them.
    std::optional<Fields> m_fields;
    std::shared_ptr<EditedRows> m_rows = std::make_shared<EditedRows>();
};

void CsvTable::Load() {
    // The types alone, for a file may have a million columns, whose names its first line gives.
    static FileSurveyCache<std::shared_ptr<const std::vector<FieldType>>> inferred;
    // Ends the sharing of an editor's rows, so that scans read the file again.
    m_edited.reset();
    m_file = std::make_shared<File>(Files().Main(), File::Mode::Read);
    CsvReader reader(m_file);
    std::optional<Fields> stated = ParseCsvt(Files().ReadSidecar(".csvt"), reader.Names());
    if (stated) {
        SetSchema({std::move(*stated)});
        return;
    }
    // Inferring reads on through the rows, so its result is kept under the file's stamp for all
    // tables.
    const auto types = inferred.Get(
        m_file->Stamp(), [&] { return std::make_shared<const std::vector<FieldType>>(InferCsvTypes(reader)); });
    Fields fields;
    fields.reserve(types->size() + c_mostSystemFields);
    for (const FieldType type : *types)
        fields.push_back({reader.Names()[fields.size()], type});
    SetSchema({std::move(fields)});
}

CursorPtr CsvTable::Scan(const ScanRequest& request) const {
    RequireLoaded();
    SayRenamedOnReading();
    // The cursor shares the file and the rows, so a reload of the table does not take them from
    // under it.
    return std::make_unique<CsvCursor>(*this, m_file, m_edited, request);
}

std::unique_ptr<TableEditor> CsvTable::BeginEdit() {
    return std::make_unique<Editor>(*this);
}

std::unique_ptr<StagedFolderTable> StageCsvTable(DatasetFiles files, const TableSchema& schema) {
    // The id field first, for a table of a million columns is not copied once more to put it there.
    TableSchema staged = WithSystemFields({}, DataFormat::Text);
    staged.fields.reserve(c_firstAttribute + schema.fields.size());
    for (const Field& field : schema.fields) {
        // A field that a .csv cannot hold is dropped here, where an edit would throw. Rows must
        // therefore follow the staged schema, not the one passed in.
        if (std::optional<Field> held = AsCsvField(field))
            staged.fields.push_back(std::move(*held));
    }
    // Only the id is left, and the file needs at least one column to name.
    if (staged.fields.Count() == c_firstAttribute)
        staged.fields.push_back(PlaceholderField());
    return std::make_unique<StagedCsvTable>(std::move(files), std::move(staged));
}

}  // namespace kessaline
