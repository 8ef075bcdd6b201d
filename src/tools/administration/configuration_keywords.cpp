/*
 * Moves configuration keywords between a geodatabase and a text file, in either direction. One
 * class template holds the parameters, the validation and the execution of both tools; each tool
 * derives from it and supplies a `c_transfer` that sets the direction and the wording. Both
 * directions prepare their data in full before the commit check, and write only after it.
 */
#include <filesystem>

#include "host/data/database.h"
#include "host/data/keyword_file.h"
#include "platform/directories.h"
#include "server/tool_component.h"
#include "tools/administration/database_tools.h"
#include "tools/administration/messages.h"

namespace kessaline {
namespace {

/// What the two tools differ in.
struct KeywordTransfer {
    // Sets the direction: true writes the file from the database, false reads the file into the
    // database.
    bool exports;
    Label file;
    Label done;
    StringView administratorMessage;
};

}  // namespace

/// Export and import of the configuration keywords of a geodatabase, which only its administrator may move.
template <class Tool>
class KeywordTransferTool : public ToolComponent<Tool> {
private:
    enum Index { Connection, File, Output };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("input_database", {5693, "Input Database Connection"}, DataType::Workspace)
            .Within(Domain::WorkspaceTypes({WorkspaceType::Remote}));
        // Either branch adds exactly one parameter at this place, so `File` is the right index for
        // both tools.
        if (Tool::c_transfer.exports)
            list.Output("out_file", Tool::c_transfer.file, DataType::File);
        else
            list.Input("in_file", Tool::c_transfer.file, DataType::File);
        list.Derived("out_workspace", Tool::c_transfer.done, DataType::Workspace).SameAs(Connection);
    }

    void Validate(Validation& validation) override {
        // Only an import needs the file to exist; an export is about to create it. A directory of
        // that name is refused too.
        if (validation.InternalValidate() && !Tool::c_transfer.exports && validation.Has(File) &&
            !std::filesystem::is_regular_file(validation.Path(File)))
            validation.SetBadParameter(File, msg::DatasetNotFound(validation.Path(File)));
    }

    void Execute(Execution& run) override {
        run.CheckTrackCancel();
        const AdministeredDatabase database(run, Connection);
        // Tested before the geodatabase, so a user who is not the administrator gets this message
        // even where there is no geodatabase.
        if (!database->IsAdministrator())
            throw Error(msg::InvalidInput(String(Tool::c_transfer.administratorMessage)), E_FAIL);
        if (!database->IsGeodatabase())
            throw Error(msg::NoGeodatabaseInstance(), E_FAIL);
        const String& path = run.Path(File);
        if (Tool::c_transfer.exports) {
            run.CheckOutput(path);
            // The whole text is made before the file is touched, so an export that fails in the
            // database leaves an existing file as it was.
            const String text = KeywordFileText(database->ExportKeywords());
            run.CheckMayCommit();
            ReplaceFile(path, text);
        } else {
            // Reading comes first: a file that cannot be read or parsed raises its error before
            // anything is imported.
            const std::vector<ConfigurationKeyword> keywords = ReadKeywordFile(path);
            run.CheckMayCommit();
            database->ImportKeywords(keywords);
        }
    }
};

class GPExportGeodatabaseConfigurationKeywords final
    : public KeywordTransferTool<GPExportGeodatabaseConfigurationKeywords> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPExportGeodatabaseConfigurationKeywords",
        .classId = "E3B6B066-8049-428A-9CAE-23B46C1B530A"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Export Geodatabase Configuration Keywords",
        .summary = "Writes the configuration keywords of a geodatabase to a text file: a [KEYWORD] line for each, "
                   "then its TABLESPACE and STORAGE.",
    };
    // Has to be public, as the base template reads it as `Tool::c_transfer`. The base may do so
    // only inside its method bodies, since the tool is still an incomplete type while its base is
    // instantiated.
    static constexpr KeywordTransfer c_transfer{
        .exports = true,
        .file = {0, "Output File"},
        .done = {0, "Geodatabase configuration keywords exported"},
        .administratorMessage = "Error exporting configuration keywords. Must be connected as geodatabase "
                                "administrator to export geodatabase configuration keywords.",
    };
};

class GPImportGeodatabaseConfigurationKeywords final
    : public KeywordTransferTool<GPImportGeodatabaseConfigurationKeywords> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPImportGeodatabaseConfigurationKeywords",
        .classId = "82BC33E0-AB12-11E3-A5E2-0800200C9A66"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Import Geodatabase Configuration Keywords",
        .summary = "Reads configuration keywords from a text file into a geodatabase, each replacing the parameter "
                   "of its keyword; a file with one value that is not a tablespace name or known storage parameter "
                   "changes nothing.",
    };
    static constexpr KeywordTransfer c_transfer{
        .exports = false,
        .file = {0, "Input File"},
        .done = {0, "Geodatabase configuration keywords imported"},
        .administratorMessage = "Error importing configuration keywords. Must be connected as geodatabase "
                                "administrator to import geodatabase configuration keywords.",
    };
};

// Each tool is instantiated by itself, because `c_info` belongs to the tools and the shared
// template has none.
template struct ClassRecordOf<GPExportGeodatabaseConfigurationKeywords>;
template struct ClassRecordOf<GPImportGeodatabaseConfigurationKeywords>;

}  // namespace kessaline
