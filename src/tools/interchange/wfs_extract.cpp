/*
 * Copies one feature type of a WFS server into a feature class, with GDAL presenting the server as
 * a workspace. Validate lists the server's feature types as choices, proposes an output name that
 * suits the format of the location, and joins location and name into the derived output path.
 * Execute opens the service again, finds the chosen type under its full or its local name, and
 * copies its features to that derived output.
 */
#include "host/data/catalog.h"
#include "host/data/field_checker.h"
#include "host/data/gdal_formats.h"
#include "server/messages.h"
#include "server/row_loader.h"
#include "server/tool_component.h"
#include "tools/interchange/messages.h"

namespace kessaline {
namespace {

/// The service as a read-only workspace of its feature types, through GDAL's WFS driver.
WorkspacePtr OpenService(const String& server) {
    // The prefix "WFS:" is what makes GDAL choose its WFS driver for the address that follows.
    return Gdal().OpenVectorFile(Format("WFS:{}", server));
}

/// The text after the first ":" of a feature type, which is how the service names it without its namespace.
String LocalName(const String& featureType) {
    // For example, "ns:roads" gives "roads", and "roads" comes back whole. Only the first colon
    // counts, so "a:b:c" gives "b:c".
    const size_t colon = featureType.find(':');
    return colon == String::npos ? featureType : featureType.substr(colon + 1);
}

/// The name that the location's workspace has no dataset of: the name itself, else with _1, _2 ... after it.
String FreeClassName(const String& location, const String& name) {
    // A location that cannot be opened has no names to collide with, so the name is returned as it
    // is and no error leaves this function.
    WorkspacePtr workspace;
    try {
        workspace = OpenWorkspace(location);
    } catch (const Error&) {
        return name;
    }
    String candidate = name;
    // The number is put after the original name each time, not after the last candidate: with
    // "roads" and "roads_1" taken, the loop tries "roads_1", then "roads_2", and stops there,
    // never at "roads_1_2".
    for (int n = 1; workspace->Find(candidate); ++n)
        candidate = Format("{}_{}", name, n);
    return candidate;
}

}  // namespace

class GPWFSExtract final : public ToolComponent<GPWFSExtract> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPWFSExtract",
        .classId = "6AC3A91D-9908-43A7-909E-CCAD81CD77F4"_guid,
        .toolbox = Toolbox::Conversion,
        .title = "WFS Extract",
        .summary = "Copies one feature type of a Web Feature Service into a new feature class.",
    };

private:
    enum Index { Server, FeatureType, OutPath, OutName, OutFeatureClass };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("input_WFS_server", {2378, "WFS Server"}, DataType::Text);
        list.Input("WFS_feature_type", {2375, "Select Feature Type to Extract"}, DataType::Text);
        list.Input("out_path", {2385, "Output Location"},
                   DataType::Composite({DataType::Workspace, DataType::FeatureDataset}));
        list.Input("out_name", {2387, "Feature Class Name"}, DataType::Text);
        list.Derived("out_feature_class", {2742, "Output Feature Class"}, DataType::FeatureClass);
    }

    void Validate(Validation& validation) override {
        // Listing a service means asking a remote server, so it is done only when values may be
        // updated and the server is both given and altered.
        if (validation.UpdateValues() && validation.IsAltered(Server) && validation.Has(Server)) {
            // The names are gathered in full before any parameter is touched, so a service that
            // fails halfway leaves the old choices in place. The failure is put on the server
            // parameter, and the return skips the naming of the output and InternalValidate.
            StringArray names;
            try {
                for (const DatasetEntry& entry : OpenService(validation.Text(Server))->List())
                    names.push_back(entry.name);
            } catch (const Error& error) {
                validation.SetBadParameter(Server, msg::WfsNotRead(validation.Text(Server)).With(error.what()));
                return;
            }
            validation.SetDomain(FeatureType, Domain::Exact(names));
            // The first feature type is only a proposal for an empty parameter; a value already
            // there is kept, even if the new server does not list it.
            if (!validation.Has(FeatureType) && !names.empty())
                validation.Set(FeatureType, names.front());
        }
        if ((validation.IsAltered(FeatureType) || validation.IsAltered(OutPath)) && validation.Has(FeatureType) &&
            validation.Has(OutPath)) {
            // A name that the user gave stays; the feature type's is proposed as one that the location has free.
            const String& location = validation.Path(OutPath);
            // What makes a name valid depends on the format of the location, which is why the
            // condition above needs the location as well as the feature type.
            const FieldChecker checker(GPCatalogPath(location).Format());
            validation.Set(OutName,
                           validation.Has(OutName)
                               ? checker.ValidTableName(validation.Text(OutName))
                               : FreeClassName(location, checker.ValidTableName(validation.Text(FeatureType))));
        }
        // Execute writes to this derived path, so it is built again whenever both parts are
        // present: "data.gdb" and "roads" give "data.gdb/roads".
        if (validation.Has(OutPath) && validation.Has(OutName))
            validation.Set(OutFeatureClass, Format("{}/{}", validation.Path(OutPath), validation.Text(OutName)));
        validation.InternalValidate();
    }

    void Execute(Execution& run) override {
        const String featureType = run.Text(FeatureType);
        const WorkspacePtr service = OpenService(run.Text(Server));
        TablePtr table;
        // The full name goes first, so that a type the service lists with its namespace is matched
        // exactly; the local name is tried only if that finds nothing. Without a colon both names
        // are the same, and the second look is harmless.
        for (const String& name : {featureType, LocalName(featureType)}) {
            if (!table && service->Find(name))
                table = service->OpenTable(name);
        }
        if (!table)
            throw Error(msg::NotInDomain(featureType, run.Text(Server)));
        // A feature type can be a plain table, and a feature class needs shapes, so it is turned
        // down before the copy starts.
        if (table->ShapeType() == GeometryType::Null)
            throw Error(msg::InvalidShapeType(Format(
                "The feature type {} has no shapes, so it makes no feature class. Choose another.", featureType)));
        run.Inform(msg::ExtractingFeatureType(featureType));
        // The service's features within the processing extent.
        GPCopyDeleteFeatures(run, run.UpdateQueryFilterByAOI(TableSource(table)), OutFeatureClass, CopyMode::Features,
                             {});
        run.Inform(msg::FeatureTypeExtracted(featureType));
    }
};

template struct ClassRecordOf<GPWFSExtract>;

}  // namespace kessaline
