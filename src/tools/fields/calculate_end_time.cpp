/*
 * Sets the end time of each row to the start time of the row that follows it in its group. The
 * rows are read with their group and start fields only, pass through CaseBlindRows and are sorted
 * by group and then by start, so that one pass over neighbours finds every end. All end times are
 * gathered in memory before the first is written, so writing cannot disturb what is still being
 * read. Without ID fields the whole table is one group.
 */
#include "host/data/table_sort.h"
#include "server/tool_component.h"
#include "tools/fields/table_fields.h"

namespace kessaline {
namespace {

/// Folds the case of the ids, so that the rows of "A" and of "a" are sorted by time as one group.
class CaseBlindRows final : public Cursor {
public:
    CaseBlindRows(Rows rows, std::vector<int> ids) : m_rows(std::move(rows)), m_ids(std::move(ids)) {}

    bool Next(Row& row) override {
        if (!m_rows.Next(row))
            return false;
        // Values that are not text, nulls among them, pass through as they are.
        for (int id : m_ids) {
            if (row[id].IsText())
                row[id] = FoldCase(row[id].Text());
        }
        return true;
    }

private:
    Rows m_rows;
    std::vector<int> m_ids;
};

}  // namespace

class GPCalculateEndTime final : public ToolComponent<GPCalculateEndTime> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPCalculateEndTime",
        .classId = "9A6973CC-826F-40CA-9D7F-8B2F84421B0F"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Calculate End Time",
        .summary = "Gives each row the start time of the next row of its group as its end time; the last gets its own.",
    };

private:
    enum Index { InTable, StartField, EndField, IdFields, OutTable };

    void ParameterInfo(ParameterListBuilder& list) const override {
        const auto types = PlainFieldTypes();
        list.Input("in_table", {2665, "Input Table"}, DataType::TableView);
        list.Input("start_field", {5457, "Start Time Field"}, DataType::Field).DependsOn(InTable).FieldTypes(types);
        list.Input("end_field", {5458, "End Time Field"}, DataType::Field).DependsOn(InTable).FieldTypes(types);
        list.Input("fields", {5456, "ID Fields"}, DataType::MultiValue(DataType::Field))
            .Optional()
            .DependsOn(InTable)
            .FieldTypes(types);
        list.Derived("out_table", {2753, "Output Table"}, DataType::TableView).SameAs(InTable);
    }

    void Execute(Execution& run) override {
        const TableSource input = run.DecodeTableView(InTable);
        const int start = input.FieldIndex(run.Text(StartField)), end = BaseFieldIndex(input, run.Text(EndField));
        std::vector<int> fields = FieldIndexesOrWarn(run, input, run.Texts(IdFields));
        // Made before the start field is appended, because rows belong together by their ids
        // alone; the sort below uses the longer list, which ends with the start.
        const std::vector<SortKey> groupKeys = AscendingKeys(fields);
        std::vector<int> folded = fields;
        std::erase(folded, start);  // its values are written, so they must stay as they are
        fields.push_back(start);

        TableEdit edit = run.Edit(StoredTable(input));
        Rows sorted = SortedBy(run, CaseBlindRows(run.Read(input.Only(fields)), folded), fields);
        std::vector<std::pair<ObjectId, Variant>> endTimes;
        Row current, next;
        // `more` tells whether `next` was filled, and the swap then makes it the current row.
        // Starts of A 1, A 4, A 9 and B 2 give the ends 4, 9, 9 and 2. An empty table does not
        // enter the loop.
        for (bool more = sorted.Next(current); more; std::swap(current, next)) {
            more = sorted.Next(next);
            const bool groupGoesOn = more && CompareRows(current, next, groupKeys) == 0;
            endTimes.emplace_back(current.oid, (groupGoesOn ? next : current)[start]);
        }

        // Writing is several times faster in the order in which the rows are stored.
        std::ranges::sort(endTimes);
        for (auto& [row, time] : endTimes) {
            run.Tick();
            edit.SetValue(row, end, std::move(time));
        }
        edit.Commit();
    }
};

template struct ClassRecordOf<GPCalculateEndTime>;

}  // namespace kessaline
