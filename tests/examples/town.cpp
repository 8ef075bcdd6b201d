#include "examples/town.h"

#include <cstdlib>
#include <regex>

#include "host/framework/tool_results.h"
#include "host/graph/graph.h"
#include "runner/session.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

constexpr StringView c_town = "town.gpkg", c_localServer = "localhost,5432";

/// Loads the town once for the whole program.
String LoadedTown() {
    static const TemporaryDirectory folder;
    if (!fs::exists(folder / c_town)) {
        const Sandbox sandbox;
        fs::copy(KESSALINE_EXAMPLES "/town", "town");
        std::ranges::for_each(CommandsOf(ReadFile(KESSALINE_EXAMPLES "/load.kes")), RunCommand);
        fs::copy(c_town, folder / c_town);
    }
    return folder / c_town;
}

bool IsFolder(StringView workspace) {
    return workspace != "in_memory" && workspace.find('.') == StringView::npos;
}

void CopyNamedTables(StringView workspace, StringView script) {
    if (IsFolder(workspace))
        fs::create_directory(workspace);
    for (const String& table : ListChildren(LoadedTown())) {
        const String copy = Format("{}/{}", workspace, GPCatalogPath(table).GetFile());
        if (script.find(copy) != StringView::npos)
            RunCommand({OpenTable(table)->Schema().HasShapes() ? "CopyFeatures" : "CopyRows", {table, copy}});
    }
}

}  // namespace

Town::Town(StringView workspace, StringView script) {
    // admin.brv leads to the account's own database as the superuser, for the tools that administer one. The
    // server has the login role brv, as a server does where a geodatabase has been made before.
    if (script.find("admin.brv") != StringView::npos) {
        TestDatabase::AdminSql("DO $$ BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'brv') THEN CREATE "
                               "ROLE brv LOGIN; END IF; END $$");
        m_database.emplace(TestDatabase::OwnDatabase());
        ReplaceFile("admin.brv", Format("SERVER={},5432\nDATABASE={}\nUSER=admin\n", TestDatabase::ServerFolder(),
                                        m_database->Database()));
        m_connection = OpenWorkspace("db.brv");
    } else if (script.find("CreateFeatureDataset db.brv") != StringView::npos ||
               script.find("ImportXMLWorkspaceDocument db.brv") != StringView::npos) {
        // The catalogue of feature datasets, domains and relationship classes is one to a database.
        m_database.emplace(TestDatabase::OwnDatabase());
        m_connection = OpenWorkspace("db.brv");
    } else if (script.find("db.brv") != StringView::npos) {
        m_database.emplace();
        m_connection = OpenWorkspace("db.brv");
    }
    if (script.find("site.brv") != StringView::npos) {
        m_site.emplace(TestDatabase::OwnDatabase("site.brv"));
        ReplaceFile("siteadmin.brv", Format("SERVER={},5432\nDATABASE={}\nUSER=admin\n", TestDatabase::ServerFolder(),
                                            m_site->Database()));
    }
    // The passwords that a script takes from the environment are there.
    static const std::regex variable(R"(env:(\w+))");
    for (std::regex_iterator<StringView::const_iterator> found(script.begin(), script.end(), variable), end;
         found != end; ++found)
        setenv((*found)[1].str().c_str(), "example-password", 0);
    if (workspace == c_town)
        fs::copy(LoadedTown(), c_town);
    // The town's files that are not loaded, such as the colours of a legend.
    if (script.find("town/") != StringView::npos)
        fs::copy(KESSALINE_EXAMPLES "/town", "town", fs::copy_options::recursive);
    else
        CopyNamedTables(workspace, script);
    fs::create_directory("temporary");
    setenv("TMPDIR", (m_sandbox / "temporary").c_str(), 1);
}

Town::~Town() {
    setenv("TMPDIR", m_usualTemporaryFolder.c_str(), 1);
    LayerStore::Session().Clear();
    graph::GraphStore::Session().Clear();
    CloseAllWorkspaces();
    // The data layer keeps idle connections for reuse, and the server allows only so many.
    for (const std::optional<TestDatabase>* database : {&m_database, &m_site}) {
        if (*database)
            (*database)->Sql("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                             "WHERE usename = current_user AND pid <> pg_backend_pid()");
    }
}

String MovedTo(StringView workspace, StringView script) {
    String moved(script);
    for (const String& path : IsFolder(workspace) ? ListChildren(LoadedTown()) : StringArray()) {
        const TablePtr table = OpenTable(path);
        moved = std::regex_replace(moved, std::regex(Format("{}/{}\\b", c_town, table->Name())),
                                   table->Schema().HasShapes() ? "$&.shp" : "$&.dbf");
    }
    // The server on this machine is the test's.
    if (moved.find(c_localServer) != String::npos)
        moved = ReplaceAll(moved, c_localServer, TestDatabase::ServerFolder() + ",5432");
    return ReplaceAll(moved, c_town, workspace);
}

ToolCall WrittenCall(const Command& command) {
    return CallOf(command, Environment());
}

ToolCall OverwritingCall(const Command& command) {
    Environment environment;
    environment.overwriteOutputs = true;
    return CallOf(command, environment);
}

void RunCommand(const Command& command) {
    ToolCall call = OverwritingCall(command);
    GPMessages messages;
    const bool ok = call.Validate(messages) && Succeeded(call.Execute(nullptr, messages));
    // As the runner does, for the packaging of results.
    RecordResult(call, ok, messages.All(), command.options.result);
    if (!ok)
        throw Error(Format("{}: {}", command.name, messages.FirstError()->text));
}

std::set<int64_t> StepsToTry(int64_t count, int spread) {
    const int64_t stride = std::getenv("KESSALINE_EVERY_STEP") ? 1 : count / spread + 1;
    std::set<int64_t> steps;
    for (int64_t step = 1; step <= count; ++step) {
        if ((step - 1) % stride == 0 || step > count - 3)
            steps.insert(step);
    }
    return steps;
}

}  // namespace kessaline
