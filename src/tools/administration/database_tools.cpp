/*
 * Reads the platform and user from a connection file without connecting, and opens the database
 * for tools that administer it. The first kind of question yields an empty text on failure, while
 * the constructor throws.
 */
#include "tools/administration/database_tools.h"

#include "host/data/catalog.h"
#include "host/framework/password.h"
#include "tools/administration/messages.h"

namespace kessaline {
namespace {

std::optional<ConnectionFile> FileOf(const ParameterValues& values, int connection) {
    const String& path = values.Path(connection);
    if (path.empty() || GPCatalogPath(path).Format() != DataFormat::Database)
        return std::nullopt;
    // A file that cannot be read counts as none, so Validate methods can ask for the platform
    // without handling errors.
    try {
        return ConnectionFile::Read(GPCatalogPath(path).WorkspacePath());
    } catch (const Error&) {
        return std::nullopt;
    }
}

}  // namespace

String ConnectionPlatform(const ParameterValues& values, int connection) {
    const std::optional<ConnectionFile> file = FileOf(values, connection);
    return file ? file->Platform() : String();
}

String ConnectionUser(const ParameterValues& values, int connection) {
    const std::optional<ConnectionFile> file = FileOf(values, connection);
    return file ? file->user : String();
}

// The workspace is opened first because the administration is asked of it. It comes back null for
// a workspace that is no database, which the body turns into an error.
AdministeredDatabase::AdministeredDatabase(const ParameterValues& values, int connection)
    : m_workspace(OpenWorkspace(values.Path(connection))),
      m_administration(m_workspace->Offers<DatabaseAdministration>()) {
    if (!m_administration)
        throw Error(msg::ConnectionRefused(Format("{} is no connection to a database. Give a .brv connection file.",
                                                  values.Path(connection))),
                    E_INVALIDARG);
}

bool IsAdministratorName(StringView user) {
    return EqualsNoCase(Trim(user), "brv");
}

}  // namespace kessaline
