#include <map>

#include "host/geometry/hull.h"
#include "host/geometry/tolerance.h"
#include "host/geometry/usable_positions.h"
#include "server/field_helpers.h"
#include "server/messages.h"
#include "server/parameter_checks.h"
#include "server/tool_component.h"
#include "tools/construction/bounding_geometry.h"
#include "tools/construction/messages.h"

namespace kessaline {
namespace {

enum class MbgGroupOption { All, List, None };

constexpr Keyword<MbgGroupOption> c_groupOptions[] = {
    {"NONE", MbgGroupOption::None}, {"ALL", MbgGroupOption::All}, {"LIST", MbgGroupOption::List}};

constexpr Keyword<MbgGeometryType> c_geometryTypes[] = {
    {"RECTANGLE_BY_AREA", MbgGeometryType::RectangleByArea},
    {"RECTANGLE_BY_WIDTH", MbgGeometryType::RectangleByWidth},
    {"CONVEX_HULL", MbgGeometryType::ConvexHull},
    {"CIRCLE", MbgGeometryType::Circle},
    {"ENVELOPE", MbgGeometryType::Envelope},
};

/// An output field, and the characteristic of the bounding shape that it holds.
struct MbgField {
    Field field;
    // A pointer to a member, not a value: Execute applies it to each BoundingGeometry in turn, so
    // one list of fields serves all output rows.
    double BoundingGeometry::*value;

    MbgField(StringView name, double BoundingGeometry::*member, int precision = 9, int scale = 3)
        : field{.name = String(name), .type = FieldType::Double, .precision = precision, .scale = scale},
          value(member) {}
};

// A circle has 1 field, an envelope 2, a rectangle 3 and a convex hull 7. The order here is also
// the order in which SpecOf adds them to the output.
std::vector<MbgField> MbgFieldsOf(MbgGeometryType type) {
    if (type == MbgGeometryType::Circle)
        return {{"MBG_Diameter", &BoundingGeometry::diameter}};
    std::vector<MbgField> fields{{"MBG_Width", &BoundingGeometry::width}, {"MBG_Length", &BoundingGeometry::length}};
    if (type == MbgGeometryType::ConvexHull) {
        fields.emplace_back("MBG_APodX1", &BoundingGeometry::x1);
        fields.emplace_back("MBG_APodY1", &BoundingGeometry::y1);
        fields.emplace_back("MBG_APodX2", &BoundingGeometry::x2);
        fields.emplace_back("MBG_APodY2", &BoundingGeometry::y2);
    }
    // An envelope is always upright, so its orientation would say nothing. Circles have already
    // returned above.
    if (type != MbgGeometryType::Envelope)
        fields.emplace_back("MBG_Orientation", &BoundingGeometry::orientation, 7, 1);
    return fields;
}

// Returning nothing accepts the field. The comparison ignores case, so "shape_area" is refused as
// well.
std::optional<Message> RefuseShapeMeasure(const Value& field) {
    if (EqualsNoCase(field.Text(), "SHAPE_Length") || EqualsNoCase(field.Text(), "SHAPE_Area"))
        return msg::ValueRefused(Format("The field {} measures the shape, and cannot be a group field.", field.Text()));
    return std::nullopt;
}

/// The features of a group as one: the values of the first, and a multipoint with the same hull as them all.
struct Group {
    Feature feature;
    // The number of collected points above which Add reduces them to their hull.
    size_t pointLimit = 10000;

    void Add(const Geometry& shape) {
        Geometry& points = feature.shape;
        // Lines and polygons add only their hull, since their inner vertices cannot change the
        // hull of the group.
        points.Append(Dimension(shape.Type()) == 0 ? shape : ConvexHull(shape));
        if (points.VertexCount() <= pointLimit)
            return;
        // The hull must be taken before the reset, which clears the points that it is made of.
        const Geometry hull = ConvexHull(points);
        points.Reset(points.Type(), points.HasZ(), points.HasM());
        points.Append(hull);
        // Leaves room for as many points again as the hull has, so that a large hull is not
        // rebuilt on every call. A hull of 8000 vertices raises the limit to 16000; one of 50
        // leaves it at 10000.
        pointLimit = std::max(pointLimit, 2 * points.VertexCount());
    }
};

/// In ascending order of the fields' values.
std::map<std::vector<Variant>, Group> ReadGroups(Execution& run, const FeatureSource& input,
                                                 const std::vector<int>& fields) {
    // Carries the input's height and measure flags into each group, and Reset in Add keeps them.
    const Geometry noPoints(GeometryType::Multipoint, input.GetGeometryDef().hasZ, input.GetGeometryDef().hasM);
    std::map<std::vector<Variant>, Group> groups;
    // Reused for every feature; the map stores its own copy. Without fields the key is empty, so
    // all features fall into one group.
    std::vector<Variant> key(fields.size());
    for (const Feature& feature : run.Read(input.Only(fields, true))) {
        RequireUsableVertices(feature.shape, [&] { return Format("feature {} of {}", feature.oid, input.text); });
        std::ranges::transform(fields, key.begin(), [&](int field) { return feature[field]; });
        const auto [group, isNew] = groups.try_emplace(key);
        // A new group must get its multipoint before the first Add, which appends to it. Later
        // features of the group add only their shape, so the values stay those of the first one
        // read.
        if (isNew)
            group->second.feature = {feature.oid, feature.values, noPoints};
        group->second.Add(feature.shape);
    }
    return groups;
}

}  // namespace

class GPConvexHull final : public ToolComponent<GPConvexHull> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPConvexHull",
        .classId = "41C06EFE-769C-4F2F-B542-FC75510F8CAA"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Minimum Bounding Geometry",
        .summary = "Writes the least rectangle, circle, envelope or convex hull around each feature or each group of "
                   "features.",
    };

private:
    enum Index { InFeatures, OutFeatureClass, BoundingType, GroupOption, GroupFields, WithMeasures };

    void ParameterInfo(ParameterListBuilder& list) const override {
        using enum FieldType;
        list.Input("in_features", {2632, "Input Features"}, DataType::FeatureLayer);
        list.Output("out_feature_class", {2742, "Output Feature Class"}, DataType::FeatureClass);
        list.Input("geometry_type", {2574, "Geometry Type"}, DataType::Text)
            .Optional("RECTANGLE_BY_AREA")
            .Keywords(c_geometryTypes);
        list.Input("group_option", {133, "Group Option"}, DataType::Text).Optional("NONE").Keywords(c_groupOptions);
        list.Input("group_field", {120, "Group Field(s)"}, DataType::MultiValue(DataType::Field))
            .Optional()
            .DependsOn(InFeatures)
            .FieldTypes({SmallInteger, Integer, Single, Double, Text, Date})
            .Within(Domain(RefuseShapeMeasure));
        list.Switch("mbg_fields_option", {105, "Add geometry characteristics as attributes to output"}, "MBG_FIELDS",
                    "NO_MBG_FIELDS", false);
    }

    void Validate(Validation& validation) override {
        validation.GenerateDefaultOutputPath(OutFeatureClass, InFeatures);
        // A single point cannot be bounded by itself, and CheckGrouping refuses NONE for points,
        // so the default must differ for them.
        if (validation.ShapeType(InFeatures) == GeometryType::Point)
            validation.SetDefault(GroupOption, "ALL");
        const bool isList = validation.Choice(GroupOption, c_groupOptions) == MbgGroupOption::List;
        validation.EnableParameter(GroupFields, isList);
        // Drops field names left over from an earlier choice of LIST.
        if (!isList && validation.UpdateValues())
            ClearParameterValue(validation, GroupFields);

        validation.InternalValidate();
        // The refusal goes to the parameter that the user has to change, unless that one already
        // has an error.
        if (const auto refusal = CheckGrouping(validation);
            refusal && !validation.HasError(isList ? GroupFields : GroupOption))
            validation.SetBadParameter(isList ? GroupFields : GroupOption, *refusal);
        if (!validation.HasError())
            validation.PopulateOutputDataElement(OutFeatureClass, InFeatures, SpecOf(validation));
    }

    void Execute(Execution& run) override {
        // The same check as in Validate, here as an error that ends the run before any output is
        // created.
        if (const auto refusal = CheckGrouping(run))
            throw Error(*refusal);
        const FeatureSource input = run.DecodeFeatureLayer(InFeatures);
        OutputSpec spec = SpecOf(run);
        // Only Execute sets this; Validate passes the input to PopulateOutputDataElement instead.
        spec.like = {input};
        FeatureOutput output = run.CreateFeatureClass(OutFeatureClass, spec);

        const bool byFeature = run.Choice(GroupOption, c_groupOptions) == MbgGroupOption::None;
        const std::vector<MbgField> measures = SelectMbgFields(run);
        const MbgGeometryType type = run.Choice(BoundingType, c_geometryTypes);
        // The shapes are bounded after projection, so the tolerance must belong to the output's
        // reference.
        const double tolerance = run.XYToleranceOf(output.GetSpatialReference());
        const auto bound = [&](const Feature& feature) {
            RequireUsableVertices(feature.shape, [&] { return Format("feature {} of {}", feature.oid, input.text); });
            return BuildBoundingGeometry(feature.shape, type, tolerance);
        };
        const auto write = [&](const Feature& feature, BoundingGeometry& bounds) {
            // Only an empty single feature brings a warning. A shape that has vertices but no
            // polygon is skipped silently, and so is a group without a result.
            if (bounds.polygon.IsEmpty()) {
                if (byFeature && feature.shape.IsEmpty())
                    run.Warn(msg::FeatureHasNoShape(feature.oid));
                return;
            }
            output.CopyAttributes(feature);
            // SpecOf adds this field only for the option NONE, so the two conditions must stay in
            // step.
            if (byFeature)
                output.Set(c_origFid, feature.oid);
            // Must run before the insert, which moves the polygon out of the bounds.
            for (const MbgField& measure : measures)
                output.Set(measure.field, bounds.*measure.value);
            output.Insert(std::move(bounds.polygon));
        };

        const FeatureSource projected = input.ProjectedTo(output.GetSpatialReference());
        if (byFeature) {
            run.Transform(projected, bound, write);
        } else {
            // The map is read in key order, so the groups are written in ascending order of their
            // field values.
            for (const auto& [key, group] : ReadGroups(run, projected, input.FieldIndexes(spec.listedFields))) {
                // A named variable, because write takes its bounds by a reference that it can
                // change.
                BoundingGeometry bounds = bound(group.feature);
                write(group.feature, bounds);
            }
        }
        output.Commit();
    }

    // Returns the first reason against the grouping, or nothing if it can be used. LIST is tested
    // for the presence of fields, not for their validity.
    static std::optional<Message> CheckGrouping(const ParameterValues& values) {
        const MbgGroupOption option = values.Choice(GroupOption, c_groupOptions);
        if (option == MbgGroupOption::None && values.ShapeType(InFeatures) == GeometryType::Point)
            return msg::PointsNeedGroups();
        if (option == MbgGroupOption::List && !values.Has(GroupFields))
            return msg::GroupFieldsMissing();
        return std::nullopt;
    }

    static std::vector<MbgField> SelectMbgFields(const ParameterValues& values) {
        return values.Boolean(WithMeasures) ? MbgFieldsOf(values.Choice(BoundingType, c_geometryTypes))
                                            : std::vector<MbgField>();
    }

    static OutputSpec SpecOf(const ParameterValues& values) {
        const MbgGroupOption option = values.Choice(GroupOption, c_groupOptions);
        // With NONE the rows keep the input's attributes and gain the original ID. With ALL or
        // LIST they carry listed fields only, since a group has no single source feature.
        OutputSpec spec{.shapeType = GeometryType::Polygon, .extraFieldsReplace = option == MbgGroupOption::None};
        if (option == MbgGroupOption::None)
            spec.extraFields.push_back(c_origFid);
        else
            spec.attributes = AttributeMode::Listed;
        // For ALL the list stays empty, which is what makes ReadGroups form a single group.
        if (option == MbgGroupOption::List)
            spec.listedFields = values.Texts(GroupFields);
        for (const MbgField& measure : SelectMbgFields(values))
            spec.extraFields.push_back(measure.field);
        // Only a hull is made of the input's vertices. The other shapes are drawn in the plane: where the output has
        // heights and measures, as the input or the environment decides, they take the default height and unknown
        // measures.
        return spec;
    }
};

template struct ClassRecordOf<GPConvexHull>;

}  // namespace kessaline
