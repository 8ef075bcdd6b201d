#pragma once

#include "examples/example.h"
#include "host/framework/tool_call.h"
#include "support/isolation.h"
#include "support/postgres.h"

namespace kessaline {

/// A session in a folder of its own, in which the town has just been loaded. Temporary files go there too. There can
/// be one at a time.
class Town {
public:
    /// `workspace` takes the place of town.gpkg: "town.gdb", "db.brv", "in_memory" or the name of a folder. Of the
    /// town it gets the tables that `script` names there.
    Town(StringView workspace, StringView script);
    ~Town();

    /// Null unless the script names db.brv.
    const TestDatabase* Database() const { return m_database ? &*m_database : nullptr; }
    /// A second user's own database, as site.brv and, for its superuser, siteadmin.brv; null unless the script names
    /// site.brv.
    const TestDatabase* Site() const { return m_site ? &*m_site : nullptr; }

private:
    std::filesystem::path m_usualTemporaryFolder = std::filesystem::temp_directory_path();
    Sandbox m_sandbox;
    std::optional<TestDatabase> m_database, m_site;
    /// Saves connecting for every call.
    WorkspacePtr m_connection;
};

/// A script about town.gpkg, rewritten for a `Town` in another workspace.
String MovedTo(StringView workspace, StringView script);

/// The call of a command as it is written, with its own options alone.
ToolCall WrittenCall(const Command& command);
/// The call of a command, with overwriting allowed.
ToolCall OverwritingCall(const Command& command);
/// Runs a command to its end; throws with its first error.
void RunCommand(const Command& command);

/// A step that no run reaches.
inline constexpr int64_t c_never = std::numeric_limits<int64_t>::max();

/// The steps from 1 to `count` at which to try a mishap: `spread` of them at even distances, and the last three, where
/// the commits are. With KESSALINE_EVERY_STEP in the environment, all of them.
std::set<int64_t> StepsToTry(int64_t count, int spread);

}  // namespace kessaline
