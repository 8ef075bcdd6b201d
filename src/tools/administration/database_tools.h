#pragma once

#include "host/data/database.h"
#include "host/framework/execution.h"
#include "host/framework/password.h"
#include "host/framework/validation.h"

/// What the tools share that administer a database through a connection file.
namespace kessaline {

/// The system that the connection file of a parameter names, as its INSTANCE says: "postgresql", "oracle",
/// "sqlserver" and so on; empty when the parameter names no readable connection file.
String ConnectionPlatform(const ParameterValues& values, int connection);
/// The user that the connection file names; empty when it names none.
String ConnectionUser(const ParameterValues& values, int connection);

/// The database of a connection file, with its administration.
class AdministeredDatabase {
public:
    /// Throws unless the parameter names a connection file to a database that answers.
    AdministeredDatabase(const ParameterValues& values, int connection);

    DatabaseAdministration* operator->() const { return m_administration; }

private:
    WorkspacePtr m_workspace;
    DatabaseAdministration* m_administration;
};

/// Whether the user name is that of the geodatabase administrator, which these tools do not make.
bool IsAdministratorName(StringView user);

}  // namespace kessaline
