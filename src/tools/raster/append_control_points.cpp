/*
 * Appends rows to a control point table, made from another such table or from plain surveyed
 * points. Execute first finds the highest point number in the target, then builds each new row
 * from a blank one: observation and type, point number, tag, height and accuracies, in that order,
 * as the accuracies depend on the type settled before. The input is read in the target's spatial
 * reference, which the DEM lookup is given too. The commit comes only after all rows are inserted.
 */
#include "engines/photogrammetry/ortho_tables.h"
#include "host/geometry/projection.h"
#include "server/tool_component.h"
#include "tools/raster/dem_heights.h"
#include "tools/raster/messages.h"
#include "tools/raster/raster_parameters.h"

namespace kessaline {

class GPAppendControlPoints final : public ToolComponent<GPAppendControlPoints> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPAppendControlPoints",
        .classId = "66B296FA-4F26-4705-8BAE-42A972025082"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Append Control Points",
        .summary = "Adds the points of one control point table, or surveyed points, to the control points of a block "
                   "adjustment, with heights from a field or a DEM and the accuracies of the new ground control.",
    };

private:
    enum Index { Target, Input, ZField, TagField, Dem, Output, XyAccuracy, ZAccuracy };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_master_control_points", {31068, "Target Control Points"}, DataType::FeatureLayer);
        list.Input("in_input_control_points", {31066, "Input Control Points"}, DataType::FeatureLayer);
        list.Input("in_z_field", {359, "Z Value Field Name"}, DataType::Field)
            .Optional()
            .DependsOn(Input)
            .FieldTypes({FieldType::SmallInteger, FieldType::Integer, FieldType::Single, FieldType::Double});
        list.Input("in_tag_field", {362, "Tag Field Name"}, DataType::Field)
            .Optional()
            .DependsOn(Input)
            .FieldTypes(
                {FieldType::SmallInteger, FieldType::Integer, FieldType::Single, FieldType::Double, FieldType::Text});
        list.Input("in_dem", {360, "Input DEM"}, RasterInputType()).Optional();
        list.Derived("out_master_control_points", {31069, "Output Control Point Table"}, DataType::FeatureLayer)
            .SameAs(Target);
        list.Input("in_xy_accuracy", {494, "XY Accuracy"}, DataType::Double)
            .Optional()
            .Within(Domain::Range(1e-9, HUGE_VAL));
        list.Input("in_z_accuracy", {495, "Z Accuracy"}, DataType::Double)
            .Optional()
            .Within(Domain::Range(1e-9, HUGE_VAL));
    }

    void Validate(Validation& validation) override { validation.InternalValidate(); }

    void Execute(Execution& run) override {
        // The whole target is taken, whatever is selected, because a selection could hide the
        // highest PointID and new points would then reuse numbers. The input is taken as the layer
        // gives it.
        const FeatureSource target = run.DecodeFeatureLayer(Target).Everywhere();
        const FeatureSource input = run.DecodeFeatureLayer(Input);
        const Fields& fields = target.table->GetFields();
        const Fields& inputFields = input.GetFields();
        // The names checked here are those that the code below looks up and dereferences without a
        // test; a further name passed to copy has to be added to this list.
        for (StringView name : {"PointID", "ImageID", "Type", "XImage", "YImage"})
            if (!fields.Find(name))
                throw Error(msg::NotAControlPointTable(run.Text(Target), name), E_INVALIDARG);
        const std::optional<int> zField = run.Has(ZField) ? inputFields.Find(run.Text(ZField)) : std::nullopt;
        const std::optional<int> tagField = run.Has(TagField) ? inputFields.Find(run.Text(TagField)) : std::nullopt;
        const std::optional<int> tagTarget = fields.Find("Tag");
        if (tagField && !tagTarget)
            run.Warn(msg::NoTagField(run.Text(Target)));
        // An accuracy not given is -2; both are written once either is given, and only where both fields exist.
        constexpr double c_noAccuracy = -2.0;
        const double xyAccuracy = run.Double(XyAccuracy).value_or(c_noAccuracy);
        const double zAccuracy = run.Double(ZAccuracy).value_or(c_noAccuracy);
        const std::optional<int> v1 = fields.Find("V1"), v2 = fields.Find("V2");
        const bool accuracies = v1 && v2 && (xyAccuracy > 0 || zAccuracy > 0);

        // New points are numbered on from the target's, each point of the input keeping its observations together.
        int64_t lastPoint = 0;
        const int pointField = *fields.Find("PointID");
        for (const Row& row : run.Read(target))
            lastPoint = std::max(lastPoint, row[pointField].ToInteger().value_or(0));
        // Maps a point id of the input to its new number. With a highest target number of 120,
        // input ids 7, 7 and 9 become 121, 121 and 122.
        std::map<int64_t, int64_t> renumbered;

        Row empty;
        // One value for each field, also for those that are not attributes, so that a field's
        // index is also its place in the row.
        for (const Field& field : fields)
            empty.values.push_back(field.IsAttribute() ? field.EmptyValue() : Variant());
        const SpatialReference reference = target.GetSpatialReference();
        std::optional<DemHeights> dem;
        if (run.Has(Dem))
            dem.emplace(OpenRasterParameter(run, Dem), reference);
        TableEdit edit = run.Edit(target);
        for (const Row& source : run.Read(input, reference)) {
            Row row = empty;
            auto copy = [&](StringView name) {
                const auto from = inputFields.Find(name);
                if (from && !source[*from].IsNull())
                    row[*fields.Find(name)] = source[*from];
                return from.has_value() && !source[*from].IsNull();
            };
            // The chain stops at the first value that is missing. A row without a full image
            // observation becomes a ground control point below, whatever its Type says; one with
            // an observation keeps its Type if it has one.
            const bool observed = copy("ImageID") && copy("XImage") && copy("YImage");
            const int typeField = *fields.Find("Type");
            if (!copy("Type") || !observed)
                row[typeField] = static_cast<int64_t>(ControlPointType::GroundControlPoint);
            const auto inputPoint = inputFields.Find("PointID");
            // A row without a PointID goes by its object id, so in an input without that field
            // each row becomes a point of its own.
            const int64_t own = inputPoint ? source[*inputPoint].ToInteger().value_or(source.oid) : source.oid;
            const auto [at, added] = renumbered.try_emplace(own, lastPoint + 1);
            if (added)
                ++lastPoint;
            row[pointField] = at->second;
            if (tagField && tagTarget)
                row[*tagTarget] = source[*tagField];

            Geometry shape = source.shape;
            std::optional<double> z;
            // The field takes precedence over the DEM for all rows: a null in it does not fall
            // back to the DEM, and the shape stays as it came.
            if (zField)
                z = source[*zField].ToDouble();
            else if (dem && !shape.IsEmpty())
                z = dem->At(shape.XY()[0]);
            if (z && !shape.IsEmpty()) {
                // Z has to be switched on before there is a Z value to write; M is passed on as it
                // was.
                shape.SetAwareness(true, shape.HasM());
                shape.Z()[0] = *z;
            }
            if (accuracies &&
                row[typeField].ToInteger() == static_cast<int64_t>(ControlPointType::GroundControlPoint)) {
                row[*v1] = xyAccuracy;
                row[*v2] = zAccuracy;
            }
            row.shape = std::move(shape);
            edit.Insert(std::move(row));
        }
        edit.Commit();
        run.Set(Output, run.Text(Target));
    }
};

template struct ClassRecordOf<GPAppendControlPoints>;

}  // namespace kessaline
