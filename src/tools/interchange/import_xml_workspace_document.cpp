/*
 * Loads an XML workspace document into an existing geodatabase and lists what it brought in.
 * Before the run, the document is compared with the target so that the user is warned of names
 * already taken. Replaces decides both the wording of that warning and what the import does with
 * such names, so the two agree as long as both go through it. The import itself is one call, which
 * gets the run's commit check and its warnings as callbacks and returns the items to list.
 */
#include "host/data/workspace.h"
#include "host/data/workspace_document.h"
#include "server/parameter_checks.h"
#include "server/parameter_domains.h"
#include "server/tool_component.h"
#include "tools/interchange/messages.h"
#include "tools/interchange/workspace_document_listing.h"

namespace kessaline {

class GPImportXMLWorkspaceDocument final : public ToolComponent<GPImportXMLWorkspaceDocument> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPImportXMLWorkspaceDocument",
        .classId = "113CC334-6FB8-440A-BE0F-1FBC3D2B6098"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Import XML Workspace Document",
        .summary = "Loads an XML workspace document, plain or in a .zip, into a geodatabase, with its rows or as "
                   "schema only.",
    };

private:
    // The positions of the parameters, in the order in which ParameterInfo adds them; the derived
    // output comes last.
    enum Index { TargetGeodatabase, InFile, ImportType, ConfigKeyword, OutGeodatabase };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("target_geodatabase", {5486, "Target Geodatabase"}, DataType::Workspace)
            .Within(Domain::WorkspaceTypes({WorkspaceType::Local, WorkspaceType::Remote}));
        list.Input("in_file", {5487, "Import File"}, DataType::File).Within(FileTypes({"xml", "zip", "z"}));
        list.Input("import_type", {5488, "Import Options"}, DataType::Text)
            .Keywords("DATA,SCHEMA_ONLY")
            .Optional("DATA");
        list.Input("config_keyword", {2002, "Configuration Keyword"}, DataType::Text)
            .Optional()
            .DefaultEnvironment("configKeyword");
        // The output is the target itself, changed in place, so that a later tool can be chained
        // to it.
        list.Derived("out_geodatabase", {5489, "Output Geodatabase"}, DataType::Workspace).SameAs(TargetGeodatabase);
    }

    /// Datasets of the document's names are replaced where outputs may be overwritten, but never in a geodatabase on
    /// a server, whose datasets others share: there the document's items take free names.
    static bool Replaces(const Environment& environment, const String& target) {
        // The workspace type is looked up just when overwriting is on. With it on, a local
        // geodatabase gives true and a remote one false; with it off, both give false.
        return environment.overwriteOutputs && WorkspaceTypeOf(GPCatalogPath(target).Format()) != WorkspaceType::Remote;
    }

    void UpdateParameters(Validation& validation) override {
        // The keywords offered depend on the chosen geodatabase, so they are set again at each
        // update.
        PopulateConfigKeywordDomain(validation, ConfigKeyword, TargetGeodatabase);
    }

    void UpdateMessages(Validation& validation) override {
        // The comparison below needs both paths, so it waits until neither parameter has an error
        // and a file is given.
        if (validation.HasError(TargetGeodatabase) || !validation.Has(InFile) || validation.HasError(InFile))
            return;
        try {
            // This works on the document itself during validation, so one that cannot be prepared
            // is reported before the run starts.
            const StringArray taken =
                WorkspaceDocumentConflicts(validation.Path(InFile), validation.Path(TargetGeodatabase));
            // Taken names are a warning and not an error, because the import can go on in both
            // cases, by replacing the datasets or by taking free names.
            if (!taken.empty()) {
                const String& target = validation.Path(TargetGeodatabase);
                validation.SetWarningParameter(InFile, Replaces(validation.GetEnvironment(), target)
                                                           ? msg::DocumentReplaces(target)
                                                           : msg::DocumentNamesTaken(target));
            }
        } catch (const Error& error) {
            // A failure of the comparison is laid to the import file, whichever of the two paths
            // caused it.
            validation.SetBadParameter(InFile, msg::DocumentNotPrepared(error.what()));
        }
    }

    void Execute(Execution& run) override {
        const String& target = run.Path(TargetGeodatabase);
        // A failure inside the call is reported under a message that names the import file, and
        // the lines after it, which announce success, are then not reached.
        const std::vector<WorkspaceDocumentItem> items = OnFailure(msg::DocumentNotImported(run.Path(InFile)), [&] {
            // The type is compared without regard to case, and anything but "DATA" brings the
            // schema alone. The commit check is handed over as `beforeCommit` because the commit
            // happens inside the import; a check after the call would come too late to stop it.
            // The callbacks hold `run` by reference, so they must not be kept beyond the call.
            return ImportWorkspaceDocument(run.Path(InFile), target,
                                           {.withData = EqualsNoCase(run.Text(ImportType), "DATA"),
                                            .configKeyword = run.Text(ConfigKeyword),
                                            .replace = Replaces(run.GetEnvironment(), target),
                                            .beforeCommit = [&] { run.CheckMayCommit(); },
                                            .warn = [&](const Message& message) { run.Warn(message); }},
                                           run.Poller());
        });
        run.Inform(msg::ImportedWorkspaceDocument(GPCatalogPath(target).GetFile()));
        // Lists the items that the import returned, not the document's own names, since an item
        // may have been given a free name instead.
        ListWorkspaceDocumentContents(run, items);
    }
};

template struct ClassRecordOf<GPImportXMLWorkspaceDocument>;

}  // namespace kessaline
