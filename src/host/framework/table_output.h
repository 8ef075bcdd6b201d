#pragma once

#include "host/data/edit_session.h"
#include "host/data/table_writer.h"
#include "host/framework/output_schema.h"
#include "host/geometry/resolution_grid.h"

namespace kessaline {

class Execution;

/// Fits copied values to the fields of a table, and keeps count of those that have to give way to a default. It may
/// fit values on several threads at once.
class ValueFitter {
public:
    /// `table` names the table in messages; `widens` says that its format widens a column of numbers for a value,
    /// as a .dbf does.
    ValueFitter(Fields fields, String table, bool widens = false);

    /// The value as the field holds it, or the field's empty value when it does not fit. A text longer than its text
    /// field throws: its field left empty would lose it, and cut it would lose part of it. So does a number that the
    /// field cannot hold, naming `row` where it is given, unless the format widens the field for it.
    Variant Fit(int position, Variant value, std::optional<ObjectId> row = {}) const;
    /// Warns of each field that has refused values, and of each that cannot be null and was given nulls.
    void Report(Execution& run, StringView table) const;
    /// The text field at `position` was asked for longer than its format makes one.
    void NoteShortened(int position) { m_shortened.at(position) = true; }

private:
    Fields m_fields;
    String m_table;
    bool m_widens = false;
    std::vector<bool> m_shortened;
    std::unique_ptr<std::atomic<int64_t>[]> m_refused, m_nulls, m_rounded;
};

/// Whether the run holds an output or an edit among those that wait for their commits; a moved one no longer does.
struct AwaitsCommit {
    bool value = false;
    AwaitsCommit() = default;
    AwaitsCommit(AwaitsCommit&& other) noexcept : value(std::exchange(other.value, false)) {}
    AwaitsCommit& operator=(AwaitsCommit&&) = delete;
};

/// A table or feature class that a run is writing, with the row that is being filled. It appears whole, at `Commit`,
/// or not at all. Fields are bound by position, so it does not matter what the format makes of their names.
class TableOutput {
public:
    /// Use `Execution::CreateFeatureClass` and `Execution::CreateTable`.
    TableOutput(Execution& run, StringView path, const OutputSpec& spec, bool withShapes);

    const String& Path() const { return m_path; }
    const TableSchema& Schema() const { return m_writer.Schema(); }
    const SpatialReference& GetSpatialReference() const { return Schema().geometry.spatialReference; }
    std::span<const FieldMapObject> FieldMap() const { return m_layout.map; }
    /// The position in the output of one of the extra fields, by its place among them or by its name; -1 when
    /// the format cannot hold it.
    int ExtraPosition(int extra) const { return m_layout.map[m_layout.extras[extra]].outputIndex; }
    int ExtraPosition(const Field& extra) const;

    /// Copies the mapped values of a row of one of the inputs, and notes its id as that of the row that the output's
    /// row copies. A value that its field refuses leaves the field's default, and a warning at the commit. Values
    /// marked for it are multiplied by `ratio()`, called at most once.
    void CopyAttributes(const Row& source, int input = 0, Side side = Side::None,
                        const std::function<double()>& ratio = {}) {
        CopyAttributesIn(m_row, source, input, side, ratio);
    }
    /// Stores a value as `CopyAttributes` does.
    void SetOrDefault(int position, Variant value);
    /// Stores a value that must fit; `Insert` fails if it does not. Null is the field's empty value.
    void Set(int position, Variant value);
    void Set(const Field& extra, Variant value) { Set(ExtraPosition(extra), std::move(value)); }

    /// Writes the row and starts the next, in which every field is empty and every input's id is -1. The shape gets
    /// the output's Z and M awareness, and the default Z where it has none.
    ObjectId Insert(Geometry shape = {});

    /// Has each row keep the id of the input row whose attributes it copies, as the keys of the relationship classes
    /// `classes` hold those ids, where the store takes the ids that it is given. Where it does not, `Commit` says how
    /// many rows have other ids, in the one warning of what the output does not keep. Call it before the first insert.
    void KeepInputIds(StringArray classes);

    /// The same for rows that are filled on other threads, which the one that writes would otherwise wait for: a new
    /// row is empty as `Insert` leaves the next, and `SetIn` and `SetOrDefaultIn` store as `Set` and `SetOrDefault`
    /// do. These three may be called on any thread.
    Row NewRow() const { return m_emptyRow; }
    void SetIn(Row& row, int position, Variant value) const;
    void SetOrDefaultIn(Row& row, int position, Variant value) const;
    /// Copies into `row` as `CopyAttributes` does into the next.
    void CopyAttributesIn(Row& row, const Row& source, int input = 0, Side side = Side::None,
                          const std::function<double()>& ratio = {}) const;
    ObjectId InsertRow(Row row);
    /// A filled row whose values are fitted to the table, on any thread, so that `InsertRow` has less to do. Its
    /// shape may still be set.
    struct PreparedRow {
        Row row;
        /// Where its values are fitted: what they take up.
        std::optional<size_t> valueBytes;
    };
    PreparedRow Prepare(Row row) const;
    ObjectId InsertRow(PreparedRow prepared);
    /// Before any row is inserted: copies the rows of a source (also a join) into the output, through the layout's
    /// plain copies of its fields and `extras`, the fields of the source that give each extra field by its position
    /// in the output, in one step of the store where it holds both, every field is given, the filter is at most a set
    /// of ids and every value fits its field as it is stored; then how many. Shapes go so, not of a join, into an
    /// output of their kind and reference, without a grid to round them to, as a cursor reads them and the output
    /// writes them. None, with nothing written, where any of that fails, and the rows are then to be inserted one by
    /// one. Where `order` is given, the rows go in its order (`StoredRows::order`).
    std::optional<int64_t> InsertCopies(const TableSource& source, std::span<const std::pair<int, int>> extras = {},
                                        std::span<const SortKey> order = {});
    /// Writes what has been inserted into the staged output, as `TableWriter::Flush`.
    void Flush() { m_writer.Flush(); }
    int64_t RowCount() const { return m_writer.RowCount(); }

    /// The part of `Commit` that can fail or be cancelled. Finish all of a run's outputs before committing the first.
    void Finish();
    /// Refused once the run has reported an error or, before `Finish`, has been cancelled. The outputs of one
    /// workspace that were finished before the first of them commits take effect together (`Execution::AwaitCommit`).
    void Commit();

    TableOutput(TableOutput&&) = default;
    TableOutput& operator=(TableOutput&&) = delete;
    ~TableOutput();

private:
    /// Compares the inventory of the written table with the layout that was asked of it, and warns of what differs
    /// in one warning.
    void SayWhatIsNotKept() const;

    /// The rows that have other ids than those that they copy, which relationship classes key on.
    struct Renumbered {
        StringArray classes;
        int64_t count = 0;
        /// The first few, as old and new ids.
        std::vector<std::pair<ObjectId, ObjectId>> first;
    };

    Execution& m_run;
    String m_path;
    OutputLayout m_layout;
    TableWriter m_writer;
    bool m_warnIfEmpty;
    bool m_finished = false;
    AwaitsCommit m_awaitsCommit;
    double m_defaultZ;
    /// Where the setting XYResolution is given, the grid to which every store's shapes are rounded.
    std::optional<ResolutionGrid> m_grid;
    Row m_emptyRow, m_row;
    ValueFitter m_fitter;
    std::optional<Renumbered> m_renumbered;
};

using FeatureOutput = TableOutput;

/// Tells that shapes of no known place go into a destination that has a coordinate system, where nothing can
/// project them.
void WarnIfUnprojected(Execution& run, const TableSource& input, StringView destination);

/// An edit in place that belongs to a run.
class TableEdit : public AutoEditSession {
public:
    TableEdit(Execution& run, TablePtr table);
    TableEdit(TableEdit&&) = default;
    /// One that was finished and goes uncommitted, without its run failing, no longer holds back the others.
    ~TableEdit();

    /// Refused once the run has been cancelled or has reported an error. Finish all the edits of a run before
    /// committing the first, so that the run cannot stop between their commits: a finished edit waits for its commit
    /// as an output does, and the edits and outputs of the run that wait take effect together.
    void Finish();
    void Commit();

private:
    Execution& m_run;
    bool m_finished = false;
    AwaitsCommit m_awaitsCommit;
};

/// Finishes the outputs and edits of a run, then commits them, so that the run cannot stop between two commits. Null
/// ones are passed over.
void CommitTogether(std::initializer_list<TableOutput*> outputs, std::initializer_list<TableEdit*> edits = {});

/// Gives a shape the Z and M awareness of a feature class, and `defaultZ` where it has no height.
void TransferAwareness(Geometry& shape, const GeometryDef& target, double defaultZ);

/// The share that a piece has of a shape: by area, by length, or by the number of points.
double GetRatio(const Geometry& whole, const Geometry& piece);
/// A number's share; whole numbers are rounded, and other values stay as they are.
Variant UpdateValueByRatio(const Variant& value, double ratio);

/// Copies a feature's attributes for one piece of its shape, sharing out the values that are marked for it.
void ApplySplitPolicies(const Feature& feature, const Geometry& piece, TableOutput& output);

}  // namespace kessaline
