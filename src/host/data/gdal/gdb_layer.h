#pragma once

#include <set>

#include "host/data/gdal/gdb_catalog.h"
#include "host/data/gdal/gdb_files.h"
#include "host/data/gdal/ogr_values.h"

namespace kessaline {

/// The configuration keywords that GDAL can write: the size that the files may reach, and texts in UTF-16.
inline constexpr StringView c_gdbConfigKeywords[] = {"DEFAULTS", "MAX_FILE_SIZE_4GB", "MAX_FILE_SIZE_256TB",
                                                     "TEXT_UTF16"};

/// Creates an empty layer without attribute fields, in the feature dataset `group` if that is not empty.
/// Fields of GUIDs are the format's own, but those in `indexed` are texts: GDAL indexes no GUIDs.
OGRLayer& CreateGdbLayer(GDALDataset& dataset, const String& group, const String& name, const TableSchema& schema,
                         const StringArray& indexed = {});

/// The spatial reference of a feature class or a feature dataset.
SpatialReference GdbReferenceOf(const GdbItem& item, const TableNotes& notes);

/// One table of a `.gdb`: a stored table, read from the dataset that the thread that opened it shares, or the private
/// copy that is being written, with a GDAL dataset of its own.
class GdbLayer {
public:
    /// `shownPath` stands for the table in messages. Throws when its files are damaged or short. Reading, it shares
    /// the dataset of the thread (`ServedGdbTable`).
    GdbLayer(std::filesystem::path gdb, StringView name, OgrAccess access, String shownPath);
    /// Makes a `.gdb` with just this table. `schema` has attribute fields and a Global ID field only.
    GdbLayer(std::filesystem::path gdb, const String& group, const String& name, const TableSchema& schema,
             String shownPath, const StringArray& indexed = {});
    GdbLayer(const GdbLayer&) = delete;
    GdbLayer& operator=(const GdbLayer&) = delete;

    const std::filesystem::path& Folder() const { return m_gdb; }
    const GdbItem& Item() const { return m_item; }
    /// The id field, the shape field, then the layer's own.
    const TableSchema& Schema() const { return m_schema; }
    TableNotes Notes() const;
    /// The definition to store: that of the files, with the rules of `Schema`; where those that it states cannot be
    /// read (see `Damaged`), with them as they are.
    String Definition() const;
    /// Where what the table's definition or our notes on it say cannot be read, so that it is read without it: the
    /// sentence with which a change of the definition is refused, so that the text is not written over.
    const String& Damaged() const { return m_damaged; }
    std::vector<TableIndex> Indexes() const { return m_indexes; }
    WKSEnvelope Extent() const;
    int64_t RowCount() const;
    /// One more than the highest id there has been.
    ObjectId EndId() const { return m_endId; }

    /// False when there is no such row.
    bool Read(ObjectId oid, const ScanRequest& request, Row& row);
    IdSet IdsNear(const WKSEnvelope& extent);

    /// With `keepId`, under the row's own id.
    ObjectId Insert(const Row& row, bool keepId = false);
    /// New features that hold the rows, filled on all threads. Safe beside a thread that inserts.
    std::vector<std::unique_ptr<OGRFeature>> Fill(std::span<const Row> rows) const;
    /// Writes the features that `Fill` made, each under a new id, in their order.
    void InsertAll(std::span<const std::unique_ptr<OGRFeature>> features);
    void Update(const Row& row, std::span<const int> fields, bool withShape);
    /// Of a layer that edits a copy of a table, the rows file of the table that was copied, which stays as it was
    /// while the edit lasts: the times of the rows not yet written are read there where the library reads them wrong.
    void EditedFrom(const std::filesystem::path& rowsFile);
    /// `Update` of the fields `writes` of every row, or of the rows `ids`, as `compute` makes them from the fields
    /// `reads` (see `TableEditor::UpdateEach`), each row read once for both. `written` sees each row that changes,
    /// with its values, before it is written. Returns how many changed.
    int64_t UpdateEach(const IdSet* ids, std::span<const int> reads, std::span<const int> writes,
                       const std::function<bool(Row&)>& compute, std::span<const std::pair<int, Variant>> same,
                       const std::function<void(const Row&)>& written);
    /// False when there is no such row.
    bool Delete(ObjectId oid);

    void AddField(const Field& field);
    /// False, and nothing changes, when the new definition needs another layout of the rows.
    bool AlterField(int field, const Field& definition);
    void DeleteField(int field);
    /// Whether the format can have an index like this: on one field of a plain type, and not unique.
    bool CanHold(const TableIndex& index) const;
    void AddIndex(const TableIndex& index);
    void DeleteIndex(StringView name);
    void SetSpatialReference(const SpatialReference& reference);
    void SetSubtypes(const Subtypes& subtypes) { m_schema.subtypes = subtypes; }
    void SetEditorTracking(const EditorTracking& tracking) { m_schema.tracking = tracking; }
    void SetFeatureType(FeatureType type, const String& annotation) {
        m_schema.featureType = type;
        m_schema.annotation = annotation;
    }
    void RecalculateExtent();
    /// Frees the space of deleted and rewritten rows.
    void Compact();

    /// Writes everything out and checks that it arrived. Afterwards the table can only be read.
    void Finish();

private:
    struct DateCell {
        ObjectId oid = 0;
        int ogrIndex = 0;
        DateTime date;
    };

    /// `shared` for the stored table, which is read through the dataset of the thread.
    void Open(OgrAccess access, bool shared = false);
    /// While reading from a shared dataset, which other threads may read too.
    std::unique_lock<std::recursive_mutex> Reading() const {
        return m_served ? m_served.Shared().Reading() : std::unique_lock<std::recursive_mutex>();
    }
    void ReadSchema(const TableNotes& notes);
    void ReadIndexes();
    void KeepingIndexFiles(const std::function<void()>& rewrite);
    OGRFeatureUniquePtr Fetch(ObjectId oid);
    /// The date of a field as the stored table's file holds it; none while the table is being edited.
    std::optional<DateTime> StoredDate(ObjectId oid, StringView field);
    /// The positions of the fields of times in `definition`.
    std::span<const int> DateFields(const OGRFeatureDefn& definition);
    bool IsRewritten(ObjectId oid) const;
    /// Of a row about to be written, where its times are read from the table that the edit began from.
    void NoteRewritten(ObjectId oid, const OGRFeature& feature);
    std::vector<DateCell> DatesBefore1970();
    /// Fills a new feature of the layer with the row's values and shape; safe on several threads at once.
    void Fill(const Row& row, OGRFeature& feature, std::vector<uint8_t>& wkb) const;
    /// Writes the filled feature under `oid`, or a new id for `OGRNullFID`.
    ObjectId Create(OGRFeature& feature, ObjectId oid);
    void SetShape(const Geometry& shape, ObjectId oid, OGRFeature& feature, std::vector<uint8_t>& wkb) const;
    void CheckWithinGrid(const Geometry& stored, ObjectId oid) const;
    Geometry SplitNearlyClosedArcs(const Geometry& shape) const;
    Geometry TurnableRings(const Geometry& shape) const;
    WKSPoint OnGrid(WKSPoint point) const;
    void CleanCoordinates(Geometry& shape) const;
    int OgrIndexOf(int field) const { return field - (m_schema.HasShapes() ? 2 : 1); }
    std::filesystem::path RowsFile() const { return m_gdb / m_item.File(".gdbtable"); }
    GdalWatch Watch(StringView action) const { return {action, m_shownPath}; }

    /// The whole numbers in which one axis is stored.
    struct Grid {
        double origin = 0, scale = 0;
    };

    String m_damaged;
    bool m_rulesDamaged = false;
    std::filesystem::path m_gdb;
    String m_shownPath;
    /// Of a private copy.
    GDALDatasetUniquePtr m_dataset;
    /// Of the stored table.
    ServedGdbTable m_served;
    OGRLayer* m_layer = nullptr;
    OgrFeatureWriter m_writer;
    GdbItem m_item;
    TableSchema m_schema;
    std::vector<TableIndex> m_indexes;
    /// Of the spatial index, from our notes.
    SpatialGrid m_spatialGrid{};
    Grid m_x, m_y, m_z, m_m;
    ObjectId m_endId = 1;
    OgrRowConverter m_converter{m_schema};
    /// The fields of the layer that have been said to read the epoch, which may be the second before it.
    std::set<int> m_saidAtEpoch;
    /// Read once the first date is needed that the driver reads wrongly; empty inside where the file cannot be read.
    std::optional<std::optional<GdbStoredDates>> m_storedDates;
    /// Of a layer that edits a copy of a table: the rows file of the table copied, and the rows written since.
    std::filesystem::path m_editedFrom;
    std::vector<bool> m_rewritten;
    /// The positions of the times among the fields of the layer's definition, found again when it changes.
    std::vector<int> m_dateFields;
    const OGRFeatureDefn* m_dateFieldsOf = nullptr;
    int m_dateFieldCount = -1;
};

}  // namespace kessaline
