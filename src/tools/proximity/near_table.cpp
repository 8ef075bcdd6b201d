/*
 * Writes a new table with one row for each pair of an input feature and a neighbor found for it.
 * Columns builds from the parameters a single list that puts each field beside the function that
 * gets its value; Spec makes the table's fields from that list, and Execute fills the rows by
 * walking it again, so the two cannot fall out of step. An input feature without neighbors leaves
 * no row.
 */
#include "server/tool_component.h"
#include "tools/proximity/near_search.h"

namespace kessaline {
namespace {

/// One row of the table.
struct Pair {
    ObjectId inputId;
    // Refers to the neighbor in the list being handled, so a Pair must not outlive its turn of the
    // loop in Execute.
    const Neighbor& near;
    int rank;
    const String& nearClass;
};

struct Column {
    Field field;
    // A plain function pointer, so the lambdas given to it cannot capture anything and must take
    // all they need from the Pair.
    Variant (*valueOf)(const Pair&);
};

// A point off the input's map comes as NaN and is stored as null, where the Near tool writes -1.
Variant Coordinate(double value) {
    return std::isnan(value) ? Variant() : Variant(value);
}

}  // namespace

class GPNearTable final : public ToolComponent<GPNearTable>, NearParameters {
public:
    static constexpr ToolInfo c_info{
        .className = "GPNearTable",
        .classId = "A8F56933-104D-40B7-9400-3131C844E0ED"_guid,
        .toolbox = Toolbox::Analysis,
        .title = "Near Table",
        .summary = "Writes a table of the near features that are nearest to each input feature, with their distances.",
    };

private:
    // The output table stands right after the inputs here, which moves the search parameters one
    // place on from where Near has them.
    enum OwnIndex { OutTable = NearFeatures + 1, SearchRadius, Location, Angle, Closest, ClosestCount, Method };

    void ParameterInfo(ParameterListBuilder& list) const override {
        DeclareInputs(list);
        list.Output("out_table", {2753, "Output Table"}, DataType::Table);
        DeclareSearch(list);
        list.Switch("closest", {2633, "Find only closest feature"}, "CLOSEST", "ALL", true);
        list.Input("closest_count", {2210, "Maximum number of closest matches"}, DataType::Long).Optional("0");
        DeclareMethod(list);
    }

    void Validate(Validation& validation) override {
        validation.GenerateDefaultOutputPath(OutTable, InFeatures);
        validation.EnableParameter(ClosestCount, !validation.Boolean(Closest));
        if (validation.InternalValidate())
            validation.PopulateOutputDataElement(OutTable, {}, Spec(Columns(validation)));
    }

    void Execute(Execution& run) override {
        const FeatureSource input = run.DecodeFeatureLayer(InFeatures);
        // An empty count means 1, and 0 or less means all neighbors. So the declared default of 0
        // lists everything once Closest is off, and 5 gives at most five per feature.
        const int count = run.Boolean(Closest) ? 1 : run.Long(ClosestCount).value_or(1);
        NearSearch search(run, input,
                          {.count = count > 0 ? static_cast<size_t>(count) : NeighborQuery::c_all,
                           .radius = run.Get<LinearDistance>(SearchRadius),
                           .geodesic = run.Text(Method) == "GEODESIC"});
        const std::vector<Column> columns = Columns(run);
        TableOutput output = run.CreateTable(OutTable, Spec(columns));
        search.FillIndex();

        // Called on the run's thread for one feature after another, so the single output row
        // buffer needs no lock.
        search.ForEach(input, [&](const Row& feature, std::span<Neighbor> neighbors) {
            int rank = 0;
            double previous = -1;
            for (const Neighbor& near : neighbors) {
                // The rank grows only when the distance differs from the one before, so 3, 3, 7
                // rank 1, 1, 2. Starting from -1 makes the first neighbor count, as no distance is
                // negative. It relies on the neighbors coming in order of distance.
                rank += std::exchange(previous, near.distance) != near.distance;
                const Pair pair{feature.oid, near, rank, search.NameOfClass(near.classIndex)};
                // The position in `columns` is also the position among the extra fields, because
                // Spec added them in this order.
                for (int extra = 0; const Column& column : columns)
                    output.SetOrDefault(output.ExtraPosition(extra++), column.valueOf(pair));
                output.Insert();
            }
        });
        // Each neighbor has made one row, so the row count is the number of neighbors found. It is
        // read while the output is still open.
        const int64_t rows = output.RowCount();
        output.Commit();
        search.ReportFound(rows);
    }

    // Used by Validate and Execute alike, so the table described beforehand has the fields of the
    // one written. The order of the calls is the order of the fields.
    static std::vector<Column> Columns(const ParameterValues& values) {
        std::vector<Column> columns;
        const auto add = [&](const Field& field, Variant (*valueOf)(const Pair&)) {
            columns.push_back({field, valueOf});
        };
        add({"IN_FID", FieldType::Integer}, [](const Pair& pair) { return Variant(pair.inputId); });
        add(c_nearFid, [](const Pair& pair) { return Variant(pair.near.id); });
        add(c_nearDist, [](const Pair& pair) { return Variant(pair.near.distance); });
        // With only the closest neighbor asked for, every rank would be 1, so the field is left
        // out.
        if (!values.Boolean(Closest))
            add({"NEAR_RANK", FieldType::Integer}, [](const Pair& pair) { return Variant(pair.rank); });
        if (values.Boolean(Location)) {
            add({"FROM_X", FieldType::Double}, [](const Pair& pair) { return Coordinate(pair.near.from.x); });
            add({"FROM_Y", FieldType::Double}, [](const Pair& pair) { return Coordinate(pair.near.from.y); });
            add(c_nearX, [](const Pair& pair) { return Coordinate(pair.near.to.x); });
            add(c_nearY, [](const Pair& pair) { return Coordinate(pair.near.to.y); });
        }
        if (values.Boolean(Angle))
            add(c_nearAngle, [](const Pair& pair) { return Variant(pair.near.angle); });
        // A single near class needs no name in the rows; the field appears from two on.
        if (HasSeveralNearClasses(values))
            add(c_nearFc, [](const Pair& pair) { return Variant(pair.nearClass); });
        return columns;
    }

    static OutputSpec Spec(std::span<const Column> columns) {
        OutputSpec spec;
        for (const Column& column : columns)
            spec.extraFields.push_back(column.field);
        return spec;
    }
};

template struct ClassRecordOf<GPNearTable>;

}  // namespace kessaline
