/*
 * Saves a datum transformation under a name: a source datum, a target datum and a method parsed
 * from text. The name decides the path of the stored file, and both Validate and Execute work from
 * that path to tell whether the name is usable and already taken. Validate fills in the stored
 * values of an existing transformation and warns; Execute refuses to replace it unless overwriting
 * is on.
 */
#include "host/geometry/geodesy/custom_transformation.h"
#include "server/messages.h"
#include "server/tool_component.h"
#include "tools/coordinates/coordinate_systems.h"
#include "tools/coordinates/messages.h"

namespace kessaline {

class GPCreateCustomGeoTransformation final : public ToolComponent<GPCreateCustomGeoTransformation> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPCreateCustomGeoTransformation",
        .classId = "AE30B269-4F71-43EE-A25D-A56AF2B13187"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Create Custom Geographic Transformation",
        .summary = "Stores a datum transformation of your own under a name, by which Project and the "
                   "geographicTransformations setting can use it.",
    };

private:
    enum Index { Name, InSystem, OutSystem, Method };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("geot_name", {5007, "Geographic Transformation Name"}, DataType::Text);
        list.Input("in_coor_system", {5001, "Input Geographic Coordinate System"}, DataType::CoordinateSystem);
        list.Output("out_coor_system", {5002, "Output Geographic Coordinate System"}, DataType::CoordinateSystem)
            .DefaultEnvironment(GPEnvConstants::c_outputCoordinateSystem);
        list.Input("custom_geot", {3730, "Custom Geographic Transformation"}, DataType::Text).DependsOn(Name);
    }

    void Validate(Validation& validation) override {
        const String name = validation.Text(Name);
        const auto path = CustomTransformation::PathOf(name);
        const bool exists = path && std::filesystem::exists(*path);
        // Stored values are proposed only while the name is not yet validated, which keeps them
        // from being loaded again at each later validation. They have to be in place before
        // InternalValidate looks at the parameters.
        if (exists && !validation.IsValidated(Name))
            LoadExistingTransformation(validation, name);
        validation.InternalValidate();
        // An existing name is only a warning here, since whether it may be replaced is settled in
        // Execute. An empty name gets no message from this code.
        if (exists)
            validation.SetWarningParameter(
                Name, msg::RegistrationNote("There is already a custom transformation called", name));
        else if (!path && !name.empty())
            validation.SetBadParameter(Name, msg::InvalidTransformationName(name));
    }

    static void LoadExistingTransformation(Validation& validation, const String& name) {
        try {
            if (const auto stored = CustomTransformation::Load(name)) {
                validation.SetDefault(InSystem, stored->from.Text());
                validation.SetDefault(OutSystem, stored->to.Text());
                validation.SetDefault(Method, stored->method.Text());
            }
        } catch (const Error&) {
            // A damaged file proposes nothing, and can still be replaced.
        }
    }

    void Execute(Execution& run) override {
        // Blanks around the name are dropped first, so that the path and the stored name come from
        // the same text.
        const String name(Trim(run.Text(Name)));
        const auto path = CustomTransformation::PathOf(name);
        if (!path)
            throw Error(msg::InvalidTransformationName(name), E_INVALIDARG);
        if (std::filesystem::exists(*path) && !run.GetEnvironment().overwriteOutputs)
            throw Error(msg::OutputExists(path->string()), E_ALREADY_EXISTS);
        // The braces evaluate from left to right before Save is called, so a bad system or method
        // that throws leaves any stored file as it was.
        CustomTransformation{name, DatumOf(run, InSystem), DatumOf(run, OutSystem),
                             TransformationMethod::Parse(run.Text(Method))}
            .Save();
    }

    // Reduces a system to its geographic base, because a transformation links datums and not
    // projections: a UTM zone on NAD 1983 yields geographic NAD 1983. Systems that are not on the
    // Earth are refused.
    static SpatialReference DatumOf(const Execution& run, int index) {
        const SpatialReference reference = SystemOf(run, index);
        if (!reference.IsOnTheEarth())
            throw Error(msg::InvalidSpatialReference(reference.Name()), E_INVALIDARG);
        return reference.GeographicBase();
    }
};

template struct ClassRecordOf<GPCreateCustomGeoTransformation>;

}  // namespace kessaline
