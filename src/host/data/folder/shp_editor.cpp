/*
 * Edits a shapefile or a lone .dbf through content that it shares with the open table, so the
 * table reads the changed state before anything is published. Attributes move to a staged copy at
 * the first write, and changed shapes are appended to a scratch file, with editedAt telling which
 * rows have one. Finish turns this into staged files and Commit publishes them, so Finish has to
 * come first. An editor destroyed without a Commit makes the table read its stored files again.
 */
#include "host/data/edit_session.h"
#include "host/data/feature_dataset.h"
#include "host/data/files/text_encoding.h"
#include "host/data/folder/shp_indexes.h"
#include "host/data/folder/shp_table.h"

namespace kessaline {

/// The stored files are never written. Attributes are changed in a copy of the `.dbf`, new shapes go to a scratch
/// file, and the commit publishes just the files that differ.
class ShpTable::Editor final : public TableEditor {
public:
    explicit Editor(ShpTable& table)
        : m_table(table),
          m_files(table.Files()),
          m_lock(table.LockForEdit()),
          m_stage(m_files.Folder()),
          m_content(table.m_content),
          m_indexes(table.Indexes()),
          m_wasUtf8(m_content->attributes.SettleEncoding()) {
        // This points into the editor, so both Commit and End clear it before the editor is gone.
        m_table.m_editedIndexes = &m_indexes;
        // An edit within a run takes effect with the run's other outputs, where they go together.
        m_stage.JoinOpenChanges();
    }

    ~Editor() override {
        if (!m_committed)
            End();
    }

    ObjectId Insert(const Row& row) override {
        // The id of the new row is the record count before the append, so it has to be read first;
        // the shape is filed under that number before the attribute row exists.
        const int64_t record = m_content->attributes.RecordCount();
        if (m_content->shapes)
            WriteShape(record, row.shape);
        // The leading values of a row have no column in the .dbf. If FirstAttribute is 2,
        // values[2] goes to column 0.
        const std::span<const Variant> values = std::span(row.values).subspan(m_content->FirstAttribute());
        m_droppedTimes.Count(m_content->attributes, values);
        WritableAttributes().Append(values);
        return record;
    }

    void Update(const Row& row, std::span<const int> fields, bool withShape) override {
        RequireRow(row.oid);
        for (const int field : fields) {
            m_droppedTimes.Count(m_content->attributes, ColumnOf(field), row[field]);
            WritableAttributes().Set(row.oid, ColumnOf(field), row[field]);
        }
        if (withShape && m_content->shapes)
            WriteShape(row.oid, row.shape);
    }

    void Delete(ObjectId oid) override {
        RequireRow(oid);
        WritableAttributes().MarkDeleted(oid);
        // No shape has been rewritten here, but shapes and rows belong together by position, so
        // the .shp has to be packed without the row as well.
        m_deleted = m_shapesChanged = true;
    }

    void DeleteAll() override {
        // Marking leaves the record count and the ids as they are; the marked rows drop out when
        // the files are staged.
        for (int64_t record = 0; record < m_content->attributes.RecordCount(); ++record)
            WritableAttributes().MarkDeleted(record);
        m_deleted = m_shapesChanged = true;
    }

    void AddField(const Field& field) override {
        std::vector<DbfFile::CopiedColumn> columns = m_content->attributes.SameColumns();
        columns.push_back({ColumnFor(field)});
        ChangeColumns(columns);
        // The new column is the last one, at columns.size() - 1. It is filled after the copy has
        // been made, and not at all when the empty value of the field is null.
        const Variant value = field.EmptyValue();
        for (int64_t record = 0; !value.IsNull() && record < m_content->attributes.RecordCount(); ++record)
            m_content->attributes.Set(record, static_cast<int>(columns.size()) - 1, value);
    }

    void AlterField(int field, const Field& definition) override {
        CheckAlteredField(definition, m_table);
        // Taken as a copy, because ChangeColumns reads the schema anew and the old name is still
        // needed for the indexes after that.
        const Field old = m_table.GetFields()[field];
        std::vector<DbfFile::CopiedColumn> columns = m_content->attributes.SameColumns();
        DbfColumn& column = columns[ColumnOf(field)].column;
        // A mere renaming keeps the stored column and changes its name alone; a new type, length,
        // precision or scale takes a column made from the definition.
        if (std::tie(old.type, old.length, old.precision, old.scale) !=
            std::tie(definition.type, definition.length, definition.precision, definition.scale))
            column = ColumnFor(definition);
        column.name = definition.name;
        ChangeColumns(columns);
        for (TableIndex& index : m_indexes) {
            if (index.name == old.name)
                index = {.name = definition.name, .fields = {definition.name}};
        }
    }

    void DeleteField(int field) override {
        std::vector<DbfFile::CopiedColumn> columns = m_content->attributes.SameColumns();
        if (columns.size() == 1)
            throw Error(kessaline::Format("{} must keep at least one attribute field.", m_table.Path()));
        columns.erase(columns.begin() + ColumnOf(field));
        // This has to come before ChangeColumns: once the schema has been read anew, the same
        // position holds the next field, and the wrong index would go.
        std::erase_if(m_indexes,
                      [&](const TableIndex& index) { return index.name == m_table.GetFields()[field].name; });
        ChangeColumns(columns);
    }

    void AddIndex(const TableIndex& index) override {
        const std::optional<TableIndex> held = AsShpIndex(index, m_table.GetFields());
        if (!held || index.unique)
            throw Error(kessaline::Format("An index of {} covers one field of numbers or texts, and cannot be unique.",
                                          m_table.Path()));
        // Adding an index under a name that is already held replaces the old entry.
        std::erase_if(m_indexes, [&](const TableIndex& other) { return other.name == held->name; });
        m_indexes.push_back(*held);
        m_indexesChanged = true;
    }

    void DeleteIndex(StringView name) override {
        if (std::erase_if(m_indexes, [&](const TableIndex& index) { return EqualsNoCase(index.name, name); }) == 0)
            throw Error(kessaline::Format("{} has no index {}.", m_table.Path(), name));
        m_indexesChanged = true;
    }

    void SetSpatialReference(const SpatialReference& reference) override {
        m_content->spatialReference = reference;
        m_referenceChanged = true;
        // The table gives out the new reference from here on, before the edit is committed.
        m_table.ReadSchema();
    }

    // Packing the shapes gathers their extent anew, so it is enough to have them staged again.
    void RecalculateExtent() override { m_shapesChanged = true; }

    void Finish() override {
        // An index rebuilt in memory is written out with the edit.
        if (m_content->shapes && (m_shapesChanged || !m_content->shapes->IndexRepair().empty()))
            StageShapes();
        if (m_attributesChanged)
            StageAttributes();
        m_droppedTimes.Post(m_content->attributes, m_files.Main());
        if (m_referenceChanged)
            StageReference();
        // Comes last because the indexes are built with the stage at hand, and the shapes and
        // attributes that they describe are complete there only after the steps above.
        StageIndexes();
    }

    // The lock moves into the callback, so it is held beyond the life of the editor until the
    // files are in place and the table has been read again. It sits in a shared pointer so that
    // the callback can be copied.
    void Commit() override {
        m_stage.Publish(m_obsolete, m_files.Name());
        m_committed = true;
        m_table.m_editedIndexes = nullptr;
        // Where the files wait in a change of the folder, the table is read again once they are in place, and no
        // other edit comes between.
        FolderChange::Afterwards(m_files.Folder(), [lock = std::make_shared<DatasetLock>(std::move(m_lock)),
                                                    table = m_table.weak_from_this()] {
            // The table is held weakly, so a waiting change does not keep it open; if it is gone
            // by then, there is nothing to reload.
            if (const std::shared_ptr<Table> held = table.lock())
                static_cast<ShpTable&>(*held).ReloadQuietly();
        });
    }

private:
    std::filesystem::path Incoming(StringView ending) const {
        return m_stage.Incoming(m_files.Sidecar(ending).filename().string());
    }

    // With FirstAttribute 2, field 5 is column 3. The fields before FirstAttribute have no column
    // and must not be passed.
    int ColumnOf(int field) const { return field - m_content->FirstAttribute(); }

    DbfColumn ColumnFor(const Field& field) const {
        if (const std::optional<DbfColumn> column = DbfColumn::For(field))
            return *column;
        throw Error(
            kessaline::Format("{} cannot hold a field of the type {}.", m_table.Path(), GetFieldType(field.type)));
    }

    // A row deleted earlier in this edit still has its number within the range, so the mark has to
    // be tested too.
    void RequireRow(ObjectId oid) const {
        if (oid < 0 || oid >= m_content->attributes.RecordCount() || m_content->attributes.IsDeleted(oid))
            throw Error(kessaline::Format("{} has no row with the id {}.", m_table.Path(), oid));
    }

    void CopyAttributes(std::span<const DbfFile::CopiedColumn> columns) {
        m_content->attributes = m_content->attributes.CopyTo(Incoming(".dbf"), columns);
        m_attributesChanged = true;
    }

    // The first call makes the staged copy and later ones write to it. An edit that leaves the
    // attributes alone does not come here, and its .dbf is not written again.
    DbfFile& WritableAttributes() {
        if (!m_attributesChanged)
            CopyAttributes(m_content->attributes.SameColumns());
        return m_content->attributes;
    }

    void ChangeColumns(std::span<const DbfFile::CopiedColumn> columns) {
        CopyAttributes(columns);
        m_table.ReadSchema();
    }

    void WriteShape(int64_t record, const Geometry& shape) {
        std::optional<ShpFile>& edited = m_content->editedShapes;
        if (!edited)
            edited = ShpFile::Create(m_stage.Scratch("shp"), m_stage.Scratch("shx"), m_content->shapes->Definition());
        // Writing the same row twice appends two shapes, and editedAt then points to the later
        // one; the earlier stays unused in the scratch file.
        edited->Append(shape);
        // The entry -1 marks a row whose shape is still the stored one. If row 5 is the first to
        // be written, the list grows to six entries, five of them -1.
        if (record >= std::ssize(m_content->editedAt))
            m_content->editedAt.resize(record + 1, -1);
        m_content->editedAt[record] = static_cast<int32_t>(edited->RecordCount() - 1);
        m_shapesChanged = true;
    }

    void StageShapes() {
        ShpFile packed = ShpFile::Create(Incoming(".shp"), Incoming(".shx"), m_content->shapes->Definition());
        Geometry shape;
        for (int64_t record = 0; record < m_content->attributes.RecordCount(); ++record) {
            // Rows dropped here have to be the ones that StageAttributes drops, so that shape and
            // row keep the same number: of rows 0, 1 and 2 with 1 deleted, the old 2 becomes 1 in
            // both files.
            if (m_deleted && m_content->attributes.IsDeleted(record))
                continue;
            // Locate tells which file holds the current shape of the row, and under which number
            // there.
            const auto [file, number] = m_content->Locate(record);
            file.Read(number, shape);
            packed.Append(shape);
        }
        packed.Finish();
    }

    void StageAttributes() {
        DbfFile& attributes = m_content->attributes;
        if (m_deleted)
            attributes.CopyTo(Incoming(".dbf"), attributes.SameColumns(), true).Finish();
        else
            attributes.Finish();
        // A table that was in UTF-8 when the edit began keeps its .cpg and needs no notice.
        if (attributes.IsUtf8() && !m_wasUtf8) {
            WriteNewFile(Incoming(".cpg"), "UTF-8");
            SayRecoded();
        }
    }

    /// Other programs that read the code page from the .dbf alone, not from its .cpg, read the texts otherwise then.
    void SayRecoded() const {
        // This reads the stored .cpg, which still names the old code page, not the staged one that
        // says UTF-8.
        const String codePage(Trim(WithoutByteOrderMark(m_files.ReadSidecar(".cpg"))));
        ReadNotices::PostToRun(
            {0, kessaline::Format(
                    "{} was written in {}, which cannot hold every letter that the edit gave it, so its "
                    ".dbf is written again in UTF-8, every row of it, and its .cpg says UTF-8. Give texts that "
                    "{} holds to keep it.",
                    ShownPath(m_table.Path()),
                    codePage.empty() ? String("the code page of its .dbf")
                                     : kessaline::Format("the code page {}", codePage),
                    codePage.empty() ? String("that code page") : kessaline::Format("code page {}", codePage))});
    }

    void StageReference() {
        // Both files are given up even when a new .prj follows, since an old .qpj would go on
        // stating the former system. An unknown reference leaves the dataset with neither.
        for (const StringView ending : {".prj", ".qpj"})
            m_obsolete.push_back(m_files.Sidecar(ending).filename());
        if (const SpatialReference& reference = m_content->spatialReference; !reference.IsUnknown())
            WritePrjFile(Incoming(".prj"), reference, m_files.Main());
    }

    /// An index that no longer fits the data would give other programs wrong answers.
    void StageIndexes() {
        // Adding or deleting an index sets both flags, so the index files of both kinds are
        // removed and the ones still listed are built anew.
        const bool spatial = m_shapesChanged || m_indexesChanged, attribute = m_attributesChanged || m_indexesChanged;
        if (spatial)
            std::ranges::copy(m_files.SpatialIndexFiles(), std::back_inserter(m_obsolete));
        if (attribute)
            std::ranges::copy(m_files.AttributeIndexFiles(), std::back_inserter(m_obsolete));
        std::vector<TableIndex> stale;
        // An index whose field can no longer carry one, for instance after a change of type, is
        // left out here, and its old files are among the obsolete ones.
        std::ranges::copy_if(m_indexes, std::back_inserter(stale), [&](const TableIndex& index) {
            return (index.spatial ? spatial : attribute) && AsShpIndex(index, m_table.GetFields());
        });
        BuildShpIndexes(m_stage, m_files, stale);
    }

    void End() {
        m_table.m_editedIndexes = nullptr;
        m_table.ReloadQuietly();
    }

    ShpTable& m_table;
    const DatasetFiles& m_files;
    // Members are initialized in the order of their declaration. LockForEdit reads the table anew,
    // so the lock has to stand before m_content and m_indexes, or they would be taken from the
    // state before that.
    DatasetLock m_lock;
    FileStage m_stage;
    std::shared_ptr<ShpContent> m_content;
    std::vector<TableIndex> m_indexes;
    StringArray m_obsolete;
    DbfDroppedTimes m_droppedTimes;
    bool m_wasUtf8;
    bool m_attributesChanged = false, m_shapesChanged = false, m_deleted = false;
    bool m_indexesChanged = false, m_referenceChanged = false, m_committed = false;
};

std::unique_ptr<TableEditor> ShpTable::BeginEdit() {
    // After a failed reload the error is thrown here, before m_content is looked at.
    RequireLoaded();
    if (m_content->attributes.IsAbsent())
        throw Error(
            kessaline::Format("{} cannot be edited without its {}. Copy it (Copy Features) to a dataset that has its "
                              "attributes, and edit that.",
                              Files().Main().string(), Files().Sidecar(".dbf").filename().string()),
            E_ACCESSDENIED);
    return std::make_unique<Editor>(*this);
}

}  // namespace kessaline
