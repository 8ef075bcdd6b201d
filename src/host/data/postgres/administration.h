#pragma once

#include "host/data/database.h"
#include "host/data/postgres/postgres_table.h"

namespace kessaline {

/// `DatabaseAdministration` for the workspace of a connection file.
class PostgresAdministration : public DatabaseAdministration {
public:
    explicit PostgresAdministration(const ServerWorkspace& server) : m_server(server) {}

    String ConnectedUser() override;
    String ConnectedDatabase() override;
    bool IsGeodatabase() override;
    bool IsAdministrator() override;
    void EnableGeodatabase() override;
    void CreateUser(StringView name, const std::optional<String>& password, StringView role) override;
    void CreateRole(StringView role, bool grant, const StringArray& users) override;
    void ChangePrivileges(StringView table, StringView user, PrivilegeChange view, PrivilegeChange edit) override;
    void CreateView(StringView name, StringView definition) override;
    void Analyze(StringView table) override;
    void Reindex(StringView table) override;
    void CreateExtension(StringView name) override;
    bool HasExtension(StringView name) override;
    void SetSettings(std::span<const GeodatabaseSetting> settings) override;

private:
    RelationName Existing(Connection& connection, StringView table) const;

    const ServerWorkspace& m_server;
};

/// Makes the geodatabase within the connection's transaction, whose user is brv or a superuser.
void InstallGeodatabase(Connection& connection);

}  // namespace kessaline
