#include "host/data/catalog.h"
#include "host/data/json/feature_set.h"
#include "server/parameter_domains.h"
#include "server/row_loader.h"
#include "server/tool_component.h"
#include "tools/interchange/messages.h"

namespace kessaline {

/// The names of the feature classes of a file of several, as a TopoJSON file of several objects is; none of another.
StringArray ObjectsOf(const String& path) {
    StringArray names;
    try {
        for (const String& child : ListChildren(path))
            names.push_back(child.substr(child.rfind('/') + 1));
    } catch (const Error& error) {
        if (error.IsCancellation())
            throw;
    }
    return names;
}

class GPJSONToFeatures final : public ToolComponent<GPJSONToFeatures> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPJSONToFeatures",
        .classId = "3F18310E-8340-4FFA-9447-D9B2C138C98E"_guid,
        .toolbox = Toolbox::Conversion,
        .title = "JSON To Features",
        .summary = "Makes a feature class of the features of a JSON file, a feature set or GeoJSON.",
    };

private:
    enum Index { InJsonFile, OutFeatures };

    void ParameterInfo(ParameterListBuilder& list) const override {
        // GeoJSON is JSON whatever its file is called.
        list.Input("in_json_file", {325, "Input JSON"}, DataType::Composite({DataType::FeatureClass, DataType::File}))
            .Within(FileTypes({"json", "geojson"}));
        list.Output("out_features", {326, "Output feature class"}, DataType::FeatureClass);
    }

    void UpdateParameters(Validation& validation) override {
        if (!validation.Has(OutFeatures))
            validation.GenerateDefaultOutputPath(OutFeatures, InJsonFile);
    }

    void Execute(Execution& run) override {
        const String& path = run.Path(InJsonFile);
        FeatureSource input = OnFailure(msg::NotFeatureJson(Format("'{}'.", path)), [&] {
            const DataElement* element = run.Element(InJsonFile);
            if (!element || !element->schema.HasShapes()) {
                if (std::filesystem::is_regular_file(path))
                    CheckJsonFile(path);
                if (const StringArray objects = ObjectsOf(path); objects.size() > 1)
                    throw Error(Format("It holds {} objects, {}, each a feature class of its own: name the one to "
                                       "read, as {}/{}.",
                                       objects.size(), Join(objects, ", "), path, objects.front()));
                if (element)
                    throw Error(String("None of its features has a shape, so it is read as a table: Copy Rows or "
                                       "Table To Table copies it."));
                throw Error(String("It holds no features that can be read."));
            }
            return run.DecodeFeatureLayer(InJsonFile);
        });
        // A feature set lists its id field among its fields, which the file's reader then shows as an attribute
        // too; the copy has an id of its own under that name. A property of GeoJSON of that name is a value of the
        // user's, which is kept as every tool that makes fields keeps it, under a name of its own.
        const String idName = NamingRulesOf(GPCatalogPath(run.Path(OutFeatures)).Format()).oidFieldName;
        const bool geoJson = std::filesystem::is_regular_file(path) && IsGeoJsonFile(path);
        for (const Field& field : input.GetFields()) {
            if (!geoJson && field.IsAttribute() && IsIntegerType(field.type) && EqualsNoCase(field.name, idName))
                input.fieldInfo.entries.push_back({.field = field.name, .visible = false});
        }
        OnFailure(msg::CannotCreateFeatureClass(Format("'{}'.", run.Path(OutFeatures))),
                  [&] { GPCopyDeleteFeatures(run, input, OutFeatures, CopyMode::Features, {.keepGlobalIds = true}); });
    }
};

template struct ClassRecordOf<GPJSONToFeatures>;

}  // namespace kessaline
