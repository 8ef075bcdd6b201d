/*
 * Checks that installing the versioning catalogue follows the caller's transaction and can be
 * repeated without harm. Each test borrows a connection, opens a transaction itself, installs, and
 * then rolls back or commits. What was kept is read back through the test database in plain SQL.
 */
#include "host/data/versioning/catalogue.h"

#include "host/data/postgres/connection.h"
#include "support/isolation.h"
#include "support/postgres.h"

namespace kessaline {
namespace {

class VersioningCatalogue : public testing::Test {
protected:
    ConnectionPtr Connect() const { return Connection::Borrow(ConnectionProperties::Read("db.brv"), "db.brv"); }

    Sandbox m_sandbox;
    TestDatabase m_database = TestDatabase::OwnDatabase();
};

TEST_F(VersioningCatalogue, IsMadeInsideTheCallersTransaction) {
    {
        const ConnectionPtr connection = Connect();
        connection->Run("BEGIN");
        InstallVersioningCatalogue(*connection);
        EXPECT_TRUE(HasVersioningCatalogue(*connection));
        // The check below must ask the database anew, as the rollback takes the catalogue away: an
        // answer remembered from before it would be wrong.
        connection->Run("ROLLBACK");
        EXPECT_FALSE(HasVersioningCatalogue(*connection));
    }
    const ConnectionPtr connection = Connect();
    connection->Run("BEGIN");
    InstallVersioningCatalogue(*connection);
    connection->Commit();
    EXPECT_EQ(m_database.Sql("SELECT string_agg(tablename, ' ' ORDER BY tablename) FROM pg_tables "
                             "WHERE schemaname = 'brv'"),
              "conflicts historical_markers replica_conflicts replica_datasets replica_generations replica_rows "
              "replicas state_lineages states versioned_tables versions");
}

TEST_F(VersioningCatalogue, HoldsThePublicDefaultVersionAtStateZeroOnce) {
    // The second run meets a catalogue that is already committed, and must neither fail nor add
    // another DEFAULT, state or lineage.
    for (int run = 0; run < 2; ++run) {
        const ConnectionPtr connection = Connect();
        connection->Run("BEGIN");
        InstallVersioningCatalogue(*connection);
        connection->Commit();
    }
    EXPECT_EQ(m_database.Sql("SELECT owner, name, parent_id IS NULL, state_id, access FROM brv.versions"),
              "brv|DEFAULT|t|0|1");
    // Two results come back, parted by a line break: state 0 with the lineage name 0, then the
    // single lineage row.
    EXPECT_EQ(m_database.Sql("SELECT id, lineage_name FROM brv.states; SELECT * FROM brv.state_lineages"), "0|0\n0|0");
    // Names are unique whatever their case, and the next version takes the next id.
    EXPECT_EQ(m_database.Sql("INSERT INTO brv.versions (owner, name, parent_id, state_id) "
                             "VALUES ('editor', 'north', 1, 0) RETURNING id"),
              "2");
    EXPECT_THROW(Connect()->Run("INSERT INTO brv.versions (owner, name, parent_id, state_id) "
                                "VALUES ('EDITOR', 'North', 1, 0)"),
                 Error);
}

}  // namespace
}  // namespace kessaline
