/*
 * Writes the coordinates of points into number fields of their own table and adds those fields
 * where they are absent. One list of names and axes drives it: MissingFields goes through it to
 * decide what to add, both when the output is described and when the tool runs, and Execute goes
 * through it again to pair field positions with axes. The fields must be added before those
 * positions are looked up. A row then gets, for each axis, the middle of the range that its
 * vertices span.
 */
#include "server/messages.h"
#include "server/tool_component.h"
#include "tools/fields/messages.h"
#include "tools/fields/table_fields.h"

namespace kessaline {
namespace {

constexpr std::pair<StringView, double Vertex::*> c_coordinates[] = {
    {"POINT_X", &Vertex::x}, {"POINT_Y", &Vertex::y}, {"POINT_Z", &Vertex::z}, {"POINT_M", &Vertex::m}};

Fields MissingFields(const Fields& fields, const GeometryDef& geometry) {
    Fields missing;
    for (const auto& [name, axis] : c_coordinates) {
        // x and y pass for any input, z needs hasZ and m needs hasM. For shapes with z but no m, a
        // table that holds only POINT_X lacks POINT_Y and POINT_Z.
        const bool isStored = (axis != &Vertex::z || geometry.hasZ) && (axis != &Vertex::m || geometry.hasM);
        if (isStored && !fields.Contains(name))
            missing.push_back({String(name), FieldType::Double});
    }
    return missing;
}

/// NaN when no vertex has the coordinate.
double MiddleOfRange(const Geometry& shape, double Vertex::*axis) {
    // Starting from NaN works because fmin and fmax return the other operand when one is NaN, so
    // vertices without the coordinate are passed over. A multipoint with x of 2, 3 and 10 gives 6,
    // the middle of 2 and 10, not the mean 5; a single point gives its own value.
    double least = c_nan, greatest = c_nan;
    for (size_t i = 0; i < shape.VertexCount(); ++i) {
        least = std::fmin(least, shape.VertexAt(i).*axis);
        greatest = std::fmax(greatest, shape.VertexAt(i).*axis);
    }
    return std::midpoint(least, greatest);
}

}  // namespace

class GPAddXY final : public ToolComponent<GPAddXY> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPAddXY",
        .classId = "A31A7ACB-F4F2-4AC1-82D7-D5E1A6E7CE05"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Add XY Coordinates",
        .summary = "Writes the coordinates of points into the fields POINT_X and POINT_Y, and into POINT_Z and POINT_M "
                   "where they have them.",
    };

private:
    enum Index { InFeatures, OutFeatures };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_features", {2632, "Input Features"}, DataType::FeatureLayer)
            .ShapeTypes({GeometryType::Point, GeometryType::Multipoint});
        list.Derived("out_features", {2745, "Output Features"}, DataType::FeatureLayer).SameAs(InFeatures);
    }

    void Validate(Validation& validation) override {
        if (!validation.InternalValidate())
            return;
        const TableSchema& schema = validation.Element(InFeatures)->schema;
        for (const Field& field : MissingFields(schema.fields, schema.geometry))
            validation.Describe(OutFeatures).EnsureField(field);
    }

    void Execute(Execution& run) override {
        FeatureSource input = run.DecodeFeatureLayer(InFeatures).OnlyShapes();
        if (Dimension(input.ShapeType()) != 0)
            throw Error(msg::NotPoints(input.text));
        if (const auto reference = run.GetEnvironment().OutputCoordinateSystem()) {
            if (input.GetSpatialReference().IsUnknown())
                run.Warn(msg::InputHasNoCoordinateSystem(input.text).With("Its coordinates are written as they are."));
            else
                input = input.ProjectedTo(*reference);
        }

        const TablePtr table = StoredTable(input);
        TableEdit edit = run.Edit(table);
        for (const Field& field : MissingFields(table->GetFields(), input.GetGeometryDef()))
            edit.AddField(field);
        std::vector<int> fields;
        std::vector<double Vertex::*> axes;
        for (const auto& [name, axis] : c_coordinates) {
            // Finds fields that were there before as well as those just added, so an older POINT_Z
            // is written even where the shapes have no z.
            if (const auto field = table->GetFields().Find(name)) {
                fields.push_back(*field);
                axes.push_back(axis);
            }
        }

        for (Feature& feature : run.Read(input)) {
            // Such a row is skipped whole, and its coordinate fields keep what they hold.
            if (!IsGeometryValid(feature.shape))
                continue;
            for (size_t i = 0; i < fields.size(); ++i) {
                const double middle = MiddleOfRange(feature.shape, axes[i]);
                // NaN is not stored: a coordinate that no vertex has becomes the empty value of
                // its field.
                feature[fields[i]] = std::isnan(middle) ? table->GetFields()[fields[i]].EmptyValue() : middle;
            }
            // Only the coordinate fields are named as changed, since the shape at hand may be
            // projected and no longer in the coordinate system of the table.
            edit.Update(feature, fields);
        }
        edit.Commit();
    }
};

template struct ClassRecordOf<GPAddXY>;

}  // namespace kessaline
