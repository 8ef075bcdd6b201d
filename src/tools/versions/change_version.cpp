/*
 * Moves a layer or table view of the session to the same table in another version, or at a moment
 * of its history. Validate enables the parameter that suits the chosen type and fills in its
 * choices or a starting date. Execute finds the layer by name, opens the table through the
 * versioning interface of its workspace, and puts the new table into the layer as its last step.
 */
#include "host/data/layer.h"
#include "host/data/versioning/messages.h"
#include "host/framework/messages.h"
#include "server/tool_component.h"
#include "tools/versions/version_parameters.h"

namespace kessaline {

class GPChangeVersion final : public ToolComponent<GPChangeVersion> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPChangeVersion",
        .classId = "C5910276-E7DC-4257-A3BE-B6B4043B2814"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Change Version",
        .summary = "Points a layer or table view at the same table in another version of its database, or as "
                   "DEFAULT held it at a moment of its history, keeping its name, definition and selection.",
    };

private:
    enum Index { Input, Type, Version, Date, Output };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_features", {5897, "Input Feature Layer or Table View"},
                   DataType::Composite({DataType::FeatureLayer, DataType::TableView}));
        list.Input("version_type", {4201, "Version Type"}, DataType::Text)
            .Default("TRANSACTIONAL")
            .Within(Domain::Lenient(StringArray{"TRANSACTIONAL", "HISTORICAL"}, "TRANSACTIONAL"));
        list.Input("version_name", {4202, "Version Name"}, DataType::Text).Optional();
        list.Input("date", {4204, "Date and Time"}, DataType::Date).Optional();
        list.Derived("out_feature_layer", {4205, "Output Feature Layer"}, DataType::FeatureLayer).SameAs(Input);
    }

    // Validate and Execute both ask this one test, so they agree that a type other than
    // HISTORICAL, in upper or lower case, is transactional.
    static bool IsHistorical(StringView type) { return EqualsNoCase(type, "HISTORICAL"); }

    void Validate(Validation& validation) override {
        // The input is looked up by name among the layers of the session, so a path to a dataset
        // finds nothing there and is refused.
        if (validation.Has(Input) && !LayerStore::Session().Find(validation.Text(Input)))
            validation.SetBadParameter(
                Input, msg::ValueRefused("Give a layer or a table view: a dataset named by its path has no "
                                         "version to change."));
        const bool historical = IsHistorical(validation.Text(Type));
        // Just one of the two parameters is open at a time, since a version name means nothing for
        // a moment and a date nothing for a version.
        validation.EnableParameter(Version, !historical);
        validation.EnableParameter(Date, historical);
        // Once for each change of the type, the moment that the layer is read at, or now.
        if (historical && validation.IsAltered(Type) && !validation.IsValidated(Type) && !validation.Has(Date)) {
            try {
                // The layer can be missing here, because a refused input does not end the
                // validation; the null test below covers that as well as a workspace without
                // versions.
                const LayerPtr layer = LayerStore::Session().Find(validation.Text(Input));
                if (Versions* versions = layer ? layer->table->GetWorkspace()->Offers<Versions>() : nullptr)
                    validation.Set(Date, versions->Moment().value_or(DateTime::Now()).Text());
            } catch (const Error&) {
                // The run says what is wrong with the layer's database.
            }
        }
        // Any other type is read as transactional, but the versions are offered for this one.
        if (EqualsNoCase(validation.Text(Type), "TRANSACTIONAL") && validation.UpdateValues() &&
            validation.Has(Input)) {
            try {
                const LayerPtr layer = LayerStore::Session().Find(validation.Text(Input));
                // A workspace that offers no versions simply leaves the list unfilled; the run is
                // what reports it.
                if (Versions* versions = layer ? layer->table->GetWorkspace()->Offers<Versions>() : nullptr)
                    OfferVersionsOf(validation, *versions, Version);
            } catch (const Error&) {
                // The run says what is wrong with the layer's database.
            }
        }
    }

    void Execute(Execution& run) override {
        run.CheckTrackCancel();
        const LayerPtr layer = LayerStore::Session().Find(run.Text(Input));
        if (!layer)
            throw Error(msg::ValueRefused(Format("There is no layer or table view {}.", run.Text(Input))), E_FAIL);
        const WorkspacePtr workspace = layer->table->GetWorkspace();
        Versions* versions = workspace ? workspace->Offers<Versions>() : nullptr;
        // The message names the workspace, or the table when there is no workspace. Past this
        // point the workspace is known to exist, which the next step relies on.
        if (!versions)
            throw Error(msg::NoVersioningCatalogue(workspace ? workspace->Path() : layer->table->Path()), E_FAIL);
        // Cuts the workspace path and one separator off the table path: with the workspace
        // "C:\a.sde", the table "C:\a.sde\own.roads" leaves "own.roads". The name can then be
        // opened in another state of the same database.
        const String name = layer->table->Path().substr(workspace->Path().size() + 1);
        TablePtr table;
        if (IsHistorical(run.Text(Type))) {
            const std::optional<DateTime> moment = run.Get<DateTime>(Date);
            if (!moment)
                throw Error(msg::ValueRefused("Give the date and time to show the layer at."), E_INVALIDARG);
            table = versions->OpenAtMoment(*moment)->OpenTable(name);
        } else {
            // The text is resolved to a known version first, and its qualified name is used to
            // open it, so an unknown name ends with a clear message.
            const std::optional<VersionInfo> version = versions->FindVersion(run.Text(Version));
            if (!version)
                throw Error(msg::VersionNotFound(run.Text(Version)), E_FAIL);
            table = versions->OpenInVersion(version->QualifiedName())->OpenTable(name);
        }
        run.CheckMayCommit();
        // Comes after the steps that can fail, so a failed run leaves the layer on its old table.
        // Replacing just the table is what keeps the layer's name, definition and selection.
        layer->table = table;
    }
};

template struct ClassRecordOf<GPChangeVersion>;

}  // namespace kessaline
