/*
 * Moves the storage of chosen datasets of one database to what a configuration keyword names.
 * Validation and execution both turn the input into catalog paths and both require these to share
 * one connection file. Execution opens that workspace once, expands each path to the tables behind
 * it and passes them on one at a time, so a feature dataset becomes several separate moves.
 */
#include "host/data/catalog.h"
#include "host/data/database.h"
#include "server/parameter_checks.h"
#include "server/tool_component.h"
#include "tools/administration/messages.h"

namespace kessaline {
namespace {

/// The connection file of a dataset of a database; empty for one of any other workspace.
String ConnectionOf(const String& path) {
    const GPCatalogPath catalogPath(path);
    return catalogPath.Format() == DataFormat::Database ? catalogPath.WorkspacePath() : String();
}

/// The tables whose storage a dataset's storage is: itself, or the members of a feature dataset.
StringArray TablesOf(Workspace& workspace, const GPCatalogPath& path) {
    const String name = path.NameInWorkspace();
    StringArray tables;
    if (const std::optional<DatasetEntry> entry = workspace.Find(name);
        entry && entry->kind == &DatasetKind::FeatureDataset) {
        // The slash in the prefix keeps neighbours apart: "roads" takes in "roads/lanes" but not
        // "roads_old/lanes". Composite members are left out. With no members the result is empty,
        // and the caller then moves nothing for this path.
        for (const DatasetEntry& member : workspace.List()) {
            if (member.name.starts_with(entry->name + '/') && !member.kind->IsComposite())
                tables.push_back(member.name.substr(member.name.find('/') + 1));
        }
        return tables;
    }
    // From "transport/roads" this keeps "roads". Without a slash find gives npos, npos + 1 wraps
    // to 0, and the whole name stays.
    tables.push_back(name.substr(name.find('/') + 1));
    return tables;
}

}  // namespace

class GPMigrateStorage final : public ToolComponent<GPMigrateStorage> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPMigrateStorage",
        .classId = "12D0D421-9477-40BD-AF3A-7C23E513386D"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Migrate Storage",
        .summary = "Moves tables, feature classes and the members of feature datasets of one database connection to "
                   "the tablespace and storage parameters of a configuration keyword, one after the other.",
    };

private:
    enum Index { Datasets, Keyword, Output };

    void ParameterInfo(ParameterListBuilder& list) const override {
        const DataType member =
            DataType::Composite({DataType::Table, DataType::RasterDataset, DataType::FeatureDataset});
        list.Input("in_datasets", {0, "Input Datasets"}, DataType::MultiValue(member));
        list.Input("config_keyword", {0, "Configuration Keyword"}, DataType::Text)
            .DefaultEnvironment(GPEnvConstants::c_configKeyword);
        list.Derived("out_datasetss", {0, "Output Datasets"}, DataType::MultiValue(member)).SameAs(Datasets);
    }

    void Validate(Validation& validation) override {
        PopulateConfigKeywordDomain(validation, Keyword, Datasets);
        if (!validation.InternalValidate())
            return;
        String first;
        for (const String& path : DatasetPaths(validation)) {
            const String connection = ConnectionOf(path);
            if (connection.empty())
                return validation.SetBadParameter(Datasets,
                                                  msg::NoBrvWorkspace(Format("{} is not a BRV workspace", path)));
            if (first.empty())
                first = connection;
            else if (!EqualsNoCase(first, connection))
                return validation.SetBadParameter(
                    Datasets, msg::NoBrvWorkspace(Format("{} and {} are not the same workspace", first, connection)));
        }
    }

    /// Datasets moved before a failure stay moved, each in its own transaction.
    void Execute(Execution& run) override {
        const StringArray paths = DatasetPaths(run);
        // Tested before front(), which is undefined on an empty array.
        if (paths.empty())
            throw Error("Empty inputs", E_FAIL);
        const String connection = ConnectionOf(paths.front());
        for (const String& path : paths) {
            // The test for empty is needed beside the comparison: paths that all lie outside a
            // database have equal, empty connections and would pass it.
            if (ConnectionOf(path) != connection || connection.empty())
                throw Error("Inputs must all be from the same workspace", E_FAIL);
        }
        const WorkspacePtr workspace = OpenWorkspace(connection);
        auto* const database = workspace->Offers<DatabaseAdministration>();
        run.CheckTrackCancel();
        // Asked once, before the first table moves, since each SetStorage after this changes the
        // database.
        run.CheckMayCommit();
        for (const String& path : paths) {
            try {
                for (const String& table : TablesOf(*workspace, GPCatalogPath(path)))
                    database->SetStorage(table, run.Text(Keyword));
            } catch (const Error& error) {
                // Names the dataset in the message, since the table that failed may be just one
                // member of it; the status code is passed on unchanged. The throw also ends the
                // loop, so later datasets are not touched.
                throw Error(msg::CannotMigrate(path).With(error.what()), error.Status());
            }
        }
    }

    static StringArray DatasetPaths(const ParameterValues& values) {
        StringArray paths;
        for (const Value& member : values[Datasets].Members()) {
            // Values that have no data element are skipped, so the result can be shorter than the
            // input, or empty.
            if (const DataElement* element = member.Element())
                paths.push_back(element->path);
        }
        return paths;
    }
};

template struct ClassRecordOf<GPMigrateStorage>;

}  // namespace kessaline
