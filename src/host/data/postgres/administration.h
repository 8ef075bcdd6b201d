#pragma once

#include "host/data/database.h"
#include "host/data/postgres/postgres_table.h"

namespace kessaline {

/// `DatabaseAdministration` for the workspace of a connection file.
class PostgresAdministration : public DatabaseAdministration {
public:
    explicit PostgresAdministration(ServerWorkspace& server) : m_server(server) {}

    String ConnectedUser() override;
    String ConnectedDatabase() override;
    bool IsGeodatabase() override;
    bool IsAdministrator() override;
    void EnableGeodatabase() override;
    void CreateUser(StringView name, const std::optional<String>& password, StringView role) override;
    void CreateRole(StringView role, bool grant, const StringArray& users) override;
    void ChangePrivileges(const StringArray& tables, StringView user, PrivilegeChange view,
                          PrivilegeChange edit) override;
    void CreateView(StringView name, StringView definition) override;
    StringArray Views() override;
    void Analyze(StringView table) override;
    VersionTables VersionTablesOf(StringView table) override;
    void Reindex(StringView table) override;
    void CreateExtension(StringView name) override;
    void CreateSpatialType(const std::optional<String>& brvPassword) override;
    bool HasExtension(StringView name) override;
    void SetSettings(std::span<const GeodatabaseSetting> settings) override;
    CompressionRun CompressGeodatabase() override;
    std::vector<ConfigurationKeyword> ExportKeywords() override;
    void ImportKeywords(std::span<const ConfigurationKeyword> keywords) override;
    void SetStorage(StringView table, StringView keyword) override;
    void Register(StringView table, const GeodatabaseRegistration& registration) override;
    GeodatabaseRelease Release() override;
    StringArray Upgrade(bool upgrade) override;

protected:
    /// Tells the workspace that a table's notes or columns have changed.
    virtual void Changed(const RelationName& table) = 0;

private:
    RelationName Existing(Connection& connection, StringView table) const;
    void ChangePrivilegesOf(Connection& connection, StringView table, StringView user, PrivilegeChange view,
                            PrivilegeChange edit);

    ServerWorkspace& m_server;
};

/// How a configuration keyword of the geodatabase stores a table; what it leaves unset stays as it is.
struct KeywordStorage {
    /// Empty for the database's default.
    std::optional<String> tablespace;
    /// As WITH takes them: "fillfactor = 80, autovacuum_enabled = false".
    std::optional<String> parameters;

    /// None in a database without a geodatabase; throws 800 for a keyword that the geodatabase lacks.
    static std::optional<KeywordStorage> Read(Connection& connection, StringView keyword);
    /// The tablespace as SQL names it.
    String TablespaceSql() const;
};

/// The release of the geodatabase that `InstallGeodatabase` makes and `Upgrade` brings older ones to.
inline constexpr GeodatabaseRelease c_currentRelease{3, 2, 0, 320000, true};

/// Makes the geodatabase within the connection's transaction, whose user is brv or a superuser.
void InstallGeodatabase(Connection& connection);

}  // namespace kessaline
