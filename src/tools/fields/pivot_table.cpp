/*
 * Turns rows into columns in two passes over the input. The first, in PivotColumns, collects the
 * distinct pivot values, because the output table cannot be created before its columns are known.
 * The second, in WriteRows, reads the rows sorted and gathers neighbours with equal input fields
 * into one output row. The same PivotColumns object must serve the creation of the table and the
 * writing, as its column numbers are the places of the extra fields.
 */
#include "host/data/table_sort.h"
#include "server/tool_component.h"
#include "tools/fields/messages.h"
#include "tools/fields/table_fields.h"

namespace kessaline {
namespace {

/// The columns that the values of the pivot field become, in the order of their names, whose case does not matter.
class PivotColumns {
public:
    PivotColumns(Execution& run, const TableSource& input, int pivot)
        : m_prefix(OutputFieldFor(input, pivot, run.GetEnvironment()).name) {
        // Checked after each row, so the reading stops at the 32,768th different column and does
        // not go through the rest of a large table.
        constexpr size_t mostColumns = 32'767;
        for (const Row& row : run.Read(input.Only({pivot}))) {
            if (const auto name = NameOf(row[pivot]))
                m_columns.try_emplace(*name);
            if (m_columns.size() > mostColumns)
                throw Error(Format("The pivot field {} has more than {} values, too many for the columns of a table.",
                                   m_prefix, mostColumns));
        }
        // Numbers are given only when the map is complete, since a later name may sort before an
        // earlier one. If "b" is met before "A", A still becomes 0 and b becomes 1.
        for (int next = 0; auto& [name, column] : m_columns)
            column = next++;
    }

    // Each column takes the type and size of the value field, since it holds values of that field.
    // The order is that of the column numbers.
    Fields FieldsLike(const Field& value) const {
        Fields fields;
        for (const auto& [name, column] : m_columns)
            fields.push_back({name, value.type, value.length, value.precision, value.scale, name});
        return fields;
    }

    /// None for null and the empty text.
    std::optional<int> Find(const Variant& pivotValue) const {
        // Relies on the first pass having met this value: for a name that is not in the map, at()
        // throws std::out_of_range.
        const auto name = NameOf(pivotValue);
        return name ? std::optional(m_columns.at(*name)) : std::nullopt;
    }

private:
    std::optional<String> NameOf(const Variant& pivotValue) const {
        const String text = pivotValue.ToText();
        if (text.empty())
            return std::nullopt;
        // A text that is no number is the column's name by itself; all else gets the pivot field's
        // name in front, so that no column name is a bare number. With the pivot field Year, the
        // number 2020 gives Year2020, the text "12" gives Year12, and the text "North" stays
        // North.
        return pivotValue.IsText() && !pivotValue.ToDouble() ? text : m_prefix + text;
    }

    String m_prefix;
    // Texts that differ only in case share a column, under the spelling that was met first.
    std::map<String, int, LessNoCase> m_columns;
};

}  // namespace

class GPPivotTable final : public ToolComponent<GPPivotTable> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPPivotTable",
        .classId = "97588F57-565B-4B79-B56E-4A7E4FDB8DCC"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Pivot Table",
        .summary = "Writes a table in which each value of the pivot field has become a column.",
    };

private:
    enum Index { InTable, InputFields, PivotField, ValueField, OutTable };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_table", {2665, "Input Table"}, DataType::TableView);
        list.Input("fields", {0, "Input Field(s)"}, DataType::MultiValue(DataType::Field)).DependsOn(InTable);
        list.Input("pivot_field", {0, "Pivot Field"}, DataType::Field).DependsOn(InTable).Within(FieldsWithValues());
        list.Input("value_field", {5454, "Value Field"}, DataType::Field).DependsOn(InTable).Within(FieldsWithValues());
        list.Output("out_table", {2753, "Output Table"}, DataType::Table);
    }

    void Validate(Validation& validation) override {
        validation.GenerateDefaultOutputPath(OutTable, InTable);
        // The described output has the listed fields but not the pivot columns, whose names come
        // from rows that are read only when the tool runs.
        if (validation.InternalValidate())
            validation.PopulateOutputDataElement(
                OutTable, InTable,
                {.attributes = AttributeMode::Listed, .listedFields = validation.Texts(InputFields)});
    }

    void Execute(Execution& run) override {
        const TableSource input = run.DecodeTableView(InTable);
        StringArray names = run.Texts(InputFields);
        // Names that the input lacks are dropped, and the tool goes on as long as one is left.
        std::erase_if(names, [&](const String& name) { return !input.FindField(name); });
        if (names.empty())
            throw Error(msg::NoPivotInputFields());
        const int pivot = RequireField(input, run.Text(PivotField), msg::InvalidPivotField);
        const int value = RequireField(input, run.Text(ValueField), msg::InvalidValueField);

        const PivotColumns columns(run, input, pivot);
        TableOutput output =
            run.CreateTable(OutTable, {.like = {input},
                                       .attributes = AttributeMode::Listed,
                                       .listedFields = names,
                                       .extraFields = columns.FieldsLike(CopyOfField(input.GetFields()[value])),
                                       .extraFieldsReplace = false,
                                       .warnIfEmpty = false});
        WriteRows(run, input, input.FieldIndexes(names), pivot, value, columns, output);
        output.Commit();
    }

    /// A new row starts when an input field changes, and when a pivot value repeats, so that no value is lost.
    static void WriteRows(Execution& run, const TableSource& input, std::vector<int> fields, int pivot, int value,
                          const PivotColumns& columns, TableOutput& output) {
        // Made before the pivot and value fields are appended, so that a change in those two does
        // not count as a new group.
        const std::vector<SortKey> groupKeys = AscendingKeys(fields);
        // The longer list is also the sort order: rows of a group become neighbours, and within it
        // equal pivot values do.
        fields.insert(fields.end(), {pivot, value});

        std::optional<Row> previous;
        std::set<int> filled;
        for (const Row& row : SortedBy(run, run.Read(input.Only(fields)), fields)) {
            const auto column = columns.Find(row[pivot]);
            // The rows (A, x, 1), (A, y, 2), (A, y, 3), (B, x, 4) give A with x=1 and y=2, then A
            // with y=3, then B with x=4. Comparing pivot values also splits repeated nulls, which
            // have no column. The filled set catches values that differ but share a column, such
            // as "North" and "north".
            if (!previous || CompareRows(*previous, row, groupKeys) != 0 || row[pivot] == (*previous)[pivot] ||
                (column && filled.contains(*column))) {
                // The row gathered so far is written only when the next one starts.
                if (previous)
                    output.Insert();
                output.CopyAttributes(row);
                filled.clear();
            }
            if (column) {
                output.Set(output.ExtraPosition(*column), row[value]);
                filled.insert(*column);
            }
            previous = row;
        }
        // The last row has no successor to write it out. An empty input writes nothing.
        if (previous)
            output.Insert();
    }
};

template struct ClassRecordOf<GPPivotTable>;

}  // namespace kessaline
