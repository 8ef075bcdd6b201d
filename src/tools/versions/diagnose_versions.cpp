/*
 * Finds, and in two of the four tools repairs, damage in the bookkeeping of versions, and leaves
 * the result in a log file. One base class holds the whole procedure, and each tool is a thin
 * class that hands it a constant Diagnosis: two flags that pick the work and the parameters, with
 * the labels and the refusal text. Execution goes through its refusals first (administrator,
 * geodatabase, target version), then runs the diagnosis, shows its lines as messages and last
 * writes them to the file.
 */
#include "host/data/catalog.h"
#include "host/data/database.h"
#include "platform/directories.h"
#include "server/tool_component.h"
#include "tools/versions/messages.h"
#include "tools/versions/version_parameters.h"

namespace kessaline {
namespace {

/// What sets the four diagnosis and repair tools apart.
struct Diagnosis {
    // repairs is handed to the database call as it is; ofTables picks which call is made and
    // whether the target and table parameters exist.
    bool repairs, ofTables;
    // target is read only when ofTables is set, so the metadata tools leave it empty.
    Label connection, log, target, output;
    /// Why a user who does not administer the geodatabase is refused.
    StringView administratorsOnly;
};

constexpr StringView c_noGeodatabase =
    "Geodatabase instance do not exists. This tool works only with an existing geodatabase instance.";

}  // namespace

/// Writes what it finds wrong in the versions' bookkeeping, a line each, to a log; the repairing tools mend it too.
class GPDiagnosisBase : public GPFunctionBase {
protected:
    explicit GPDiagnosisBase(const Diagnosis& diagnosis) : m_diagnosis(diagnosis) {}

private:
    // Target and Tables hold only when ofTables is set. Without it the output workspace takes
    // index 2, the value of Target; with it the output is at 4. So the output has no name here,
    // and a use of Target or Tables must test ofTables first.
    enum Index { Connection, Log, Target, Tables };

    void ParameterInfo(ParameterListBuilder& list) const override {
        ConnectionParameter(list, "input_database", m_diagnosis.connection);
        list.Output("out_log", m_diagnosis.log, DataType::File);
        if (m_diagnosis.ofTables) {
            list.Input("target_version", m_diagnosis.target, DataType::Text).Optional();
            list.Input("input_tables", {31119, "Input Tables"}, DataType::MultiValue(DataType::Text)).Optional();
        }
        list.Derived("out_workspace", m_diagnosis.output, DataType::Workspace).SameAs(Connection);
    }

    void Validate(Validation& validation) override {
        // The flag comes first: in the metadata tools index 2 is the output, which must not be
        // given a list of versions.
        if (m_diagnosis.ofTables && validation.UpdateValues())
            OfferVersions(validation, Connection, Target);
    }

    /// Only the administrator of the geodatabase may look into its bookkeeping: that is asked before anything else.
    void Execute(Execution& run) override {
        const WorkspacePtr workspace = OpenWorkspace(run.Path(Connection));
        auto* const administration = workspace->Offers<DatabaseAdministration>();
        // A workspace that offers no administration at all is refused with the same text as a user
        // who is no administrator.
        if (!administration || !administration->IsAdministrator())
            throw Error(msg::InvalidInput(m_diagnosis.administratorsOnly), E_ACCESSDENIED);
        Versions* const database = workspace->Offers<Versions>();
        if (!database || !database->KeepsVersions())
            throw Error(msg::InvalidInput(c_noGeodatabase), E_FAIL);
        // The target is optional: left out, it skips the lookup; named but not found, it ends the
        // run before the diagnosis starts.
        if (m_diagnosis.ofTables && run.Has(Target) && !database->FindVersion(run.Text(Target)))
            throw Error(msg::VersionNotFound(run.Text(Target)), E_FAIL);
        // The diagnosing tools pass here too, as they replace the log file even though they ask
        // for no repair.
        run.CheckMayCommit();
        const StringArray log = m_diagnosis.ofTables
                                    ? database->DiagnoseVersionTables(run.Texts(Tables), m_diagnosis.repairs)
                                    : database->DiagnoseVersions(m_diagnosis.repairs);
        // Shown before the file is written, so the findings reach the user even if the log cannot
        // be created.
        for (const String& line : log)
            run.Inform(line);
        // Two findings give two lines, each ended by a line break; none gives the one sentence, so
        // the log is not left empty.
        const String text = log.empty() ? String("No problems were found.\n") : Join(log, "\n") + '\n';
        OnFailure(msg::CannotCreateOutput(run.Path(Log)), [&] { ReplaceFile(run.Path(Log), text); });
    }

    // A reference, not a copy: the Diagnosis must outlive the tool, which the static constexpr
    // members below ensure.
    const Diagnosis& m_diagnosis;
};

// Both flags are false, so Execute calls DiagnoseVersions(false) and the tool has three
// parameters.
class GPDiagnoseVersionMetadata final : public ToolComponent<GPDiagnoseVersionMetadata, GPDiagnosisBase> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPDiagnoseVersionMetadata",
        .classId = "3ADE6690-D648-11E3-9C1A-0800200C9A66"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Diagnose Version Metadata",
        .summary = "Logs what is wrong in the versions' states and lineages: missing states, lineages that lack an "
                   "ancestor, a missing DEFAULT. Only the geodatabase's administrator may run it.",
    };
    static constexpr Diagnosis c_diagnosis{false,
                                           false,
                                           {31102, "Input Database Connection"},
                                           {31103, "Diagnose version metadata logfile output"},
                                           {},
                                           {31104, "Diagnosed the geodatabase Version metadata tables."},
                                           "This Diagnose Version Metadata tool works only with admin user."};

    GPDiagnoseVersionMetadata() : ToolComponent(c_diagnosis) {}
};

// With ofTables alone set, Execute calls DiagnoseVersionTables with the chosen tables and false,
// and the tool has five parameters.
class GPDiagnoseVersionTables final : public ToolComponent<GPDiagnoseVersionTables, GPDiagnosisBase> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPDiagnoseVersionTables",
        .classId = "2E4FC040-EB01-11E3-AC10-0800200C9A66"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Diagnose Version Tables",
        .summary = "Logs the rows of versioned tables that belong to states that are missing. Only the geodatabase's "
                   "administrator may run it.",
    };
    static constexpr Diagnosis c_diagnosis{false,
                                           true,
                                           {31110, "Input Database Connection"},
                                           {31111, "Diagnose Version Tables log"},
                                           {31112, "Target version"},
                                           {31114, "Diagnosed the geodatabase Version Tables."},
                                           "This Diagnose Version Tables tool works only with admin user."};

    GPDiagnoseVersionTables() : ToolComponent(c_diagnosis) {}
};

// repairs alone is set, so Execute calls DiagnoseVersions(true).
class GPRepairVersionMetadata final : public ToolComponent<GPRepairVersionMetadata, GPDiagnosisBase> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPRepairVersionMetadata",
        .classId = "A013E280-E640-11E3-AC10-0800200C9A66"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Repair Version Metadata",
        .summary = "Mends what Diagnose Version Metadata finds: rebuilds the lineages, points a version whose state "
                   "is gone at its parent's state and makes DEFAULT anew; it logs each step. Only the geodatabase's "
                   "administrator may run it.",
    };
    static constexpr Diagnosis c_diagnosis{true,
                                           false,
                                           {31106, "Input Database Connection"},
                                           {31107, "Repair version metadata logfile output"},
                                           {},
                                           {31108, "Repaired the geodatabase Version metadata tables."},
                                           "This Repair Version Metadata tool works only with admin user."};

    GPRepairVersionMetadata() : ToolComponent(c_diagnosis) {}
};

// Both flags are set, so Execute calls DiagnoseVersionTables with the chosen tables and true.
class GPRepairVersionTables final : public ToolComponent<GPRepairVersionTables, GPDiagnosisBase> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPRepairVersionTables",
        .classId = "3D6C76E0-EB01-11E3-AC10-0800200C9A66"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Repair Version Tables",
        .summary = "Drops the rows of versioned tables that belong to states that are missing, and logs them. Only the "
                   "geodatabase's administrator may run it.",
    };
    static constexpr Diagnosis c_diagnosis{true,
                                           true,
                                           {31116, "Input Database Connection"},
                                           {31117, "Repair Version Tables log"},
                                           {31118, "Target Version"},
                                           {31120, "Repaired the geodatabase Version Tables."},
                                           "This Repair Version Tables tool works only with admin user."};

    GPRepairVersionTables() : ToolComponent(c_diagnosis) {}
};

// One line for each tool; the base has none, as it has no ToolInfo of its own.
template struct ClassRecordOf<GPDiagnoseVersionMetadata>;
template struct ClassRecordOf<GPDiagnoseVersionTables>;
template struct ClassRecordOf<GPRepairVersionMetadata>;
template struct ClassRecordOf<GPRepairVersionTables>;

}  // namespace kessaline
