/*
 * Copies the rows of a table or feature class into a new dataset in the order of a list of keys.
 * UpdateParameters completes the keys and opens the choice of spatial method only when a shape is
 * among them. Execute first offers the whole job to the store through InsertCopies. If a key is a
 * shape, or that call returns false, FeatureSort appends computed sort values to the rows,
 * SortRows orders them by those values, and a loop projects and inserts them one by one. Either
 * way the output counts only once Commit is reached.
 */
#include "host/framework/value_text.h"
#include "host/geometry/geodesy/transformation.h"
#include "server/tool_component.h"
#include "tools/datasets/sort_keys.h"

namespace kessaline {

class GPSortFeatures final : public ToolComponent<GPSortFeatures> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPSortFeatures",
        .classId = "EC85F413-65B3-4BD7-9D33-63F7D3F0B1AD"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Sort",
        .summary = "Writes the rows of a table or feature class in the order of some of its fields. The shape field "
                   "sorts them by where they lie.",
    };

private:
    // The values are positions in the parameter list, so they must keep the order of the
    // declarations in ParameterInfo.
    enum Index { InDataset, OutDataset, SortField, SpatialSortMethod };
    enum Column { FieldName, SortMethod };

    static constexpr Keyword<SpatialMethod> c_methods[] = {
        {"UL", SpatialMethod::UpperLeft},  {"UR", SpatialMethod::UpperRight}, {"LL", SpatialMethod::LowerLeft},
        {"LR", SpatialMethod::LowerRight}, {"PEANO", SpatialMethod::Peano},
    };
    // 40 times 2 to the power 20, which is 41,943,040. It is handed to SortRows as the limit for
    // its work.
    static constexpr size_t c_memoryLimit = size_t{40} << 20;

    void ParameterInfo(ParameterListBuilder& list) const override {
        using enum FieldType;
        list.Input("in_dataset", {5104, "Input Dataset"}, DataType::TableView);
        list.Output("out_dataset", {5108, "Output Dataset"},
                    DataType::Composite({DataType::FeatureClass, DataType::Table}))
            .DependsOn(InDataset);
        list.Input("sort_field", {2195, "Field(s)"},
                   DataType::ValueTable(
                       {{{2171, "Sort Field"}, DataType::Field}, {{2209, "Sort Method"}, DataType::Text}}))
            .Within(Domain::Columns({Domain::FieldTypes({Geometry, SmallInteger, Integer, Single, Double, Text, Date}),
                                     Domain::Keywords("ASCENDING,DESCENDING")}))
            .DependsOn(InDataset);
        list.Input("spatial_sort_method", {5382, "Spatial Sort Method"}, DataType::Text)
            .Keywords(c_methods)
            .Optional("UR");
    }

    // Rebuilds the value table row by row, so that a key given without a method reads ASCENDING
    // afterwards. A row "NAME" alone becomes "NAME" with "ASCENDING".
    void UpdateParameters(Validation& validation) override {
        std::vector<StringArray> rows;
        bool isSpatial = false;
        for (const Value& row : validation[SortField].Members()) {
            rows.push_back({row[FieldName].Text(), row[SortMethod].IsEmpty() ? "ASCENDING" : row[SortMethod].Text()});
            const Field* field = row[FieldName].As<Field>();
            // The name "shape" counts in any case of letters, which also covers a row whose field
            // has not been resolved to a Field.
            isSpatial |= (field && field->type == FieldType::Geometry) || EqualsNoCase(row[FieldName].Text(), "shape");
        }
        if (!rows.empty())
            validation.Set(SortField, JoinRows(rows));
        validation.EnableParameter(SpatialSortMethod, isSpatial);
    }

    void Validate(Validation& validation) override {
        // The default path is filled in before the check, so that the check already sees an
        // output.
        validation.GenerateDefaultOutputPath(OutDataset, InDataset);
        if (validation.InternalValidate())
            validation.PopulateOutputDataElement(OutDataset, InDataset);
    }

    void Execute(Execution& run) override {
        const TableSource input = run.UpdateQueryFilterByAOI(run.DecodeTableView(InDataset));
        std::vector<SortKey> fields;
        // Only the exact word DESCENDING reverses a key; an empty method sorts ascending here too.
        for (const Value& row : run[SortField].Members())
            fields.push_back({input.FieldIndex(row[FieldName].Text()), row[SortMethod].Text() == "DESCENDING"});
        TableOutput output = input.table->Schema().HasShapes() ? run.CreateFeatureClass(OutDataset, {.like = {input}})
                                                               : run.CreateTable(OutDataset, {.like = {input}});

        // Rows ordered by their attributes alone, which the store can copy as they are stored, go in one step of its
        // own, in the same order.
        const auto byPlace = [&](const SortKey& key) {
            return input.GetFields()[key.field].type == FieldType::Geometry;
        };
        // InsertCopies may decline by returning false, and the rows then take the longer way
        // below. The keys must still be in place for this call, which is why they are moved away
        // only after it.
        if (std::ranges::none_of(fields, byPlace) && output.InsertCopies(input, {}, fields)) {
            output.Commit();
            return;
        }

        // Takes over the keys. The sort positions therefore come from rows.Keys(), which also
        // knows where the computed values stand.
        FeatureSort rows(run, input, std::move(fields), run.Choice(SpatialSortMethod, c_methods));
        const CursorPtr sorted = SortRows(rows, rows.Keys(), {[&] { run.Tick(); }, c_memoryLimit});

        // The order is that of the input's own coordinates, so shapes are projected only now.
        const Projector projector =
            run.ProjectorBetween(input.GetSpatialReference(), output.GetSpatialReference(), {&input.table, 1});
        Progressor progress = run.Progress("Generating sorted output...");
        for (Row row; sorted->Next(row); progress.Step()) {
            projector.Project(row.shape, row.oid);
            output.CopyAttributes(row);
            // The shape is moved out of the row, so this has to be the last use of it in a pass.
            output.Insert(std::move(row.shape));
        }
        output.Commit();
    }
};

template struct ClassRecordOf<GPSortFeatures>;

}  // namespace kessaline
