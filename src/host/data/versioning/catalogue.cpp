#include "host/data/versioning/catalogue.h"

#include "host/data/postgres/connection.h"

namespace kessaline {
namespace {

/// A state is one committed edit session. The states of a lineage are a path from state 0, and a version sees the
/// rows of the states of its lineage up to its own.
constexpr const char* c_catalogue = R"(
CREATE SCHEMA IF NOT EXISTS brv;
CREATE SEQUENCE IF NOT EXISTS brv.version_ids;
CREATE SEQUENCE IF NOT EXISTS brv.state_ids;
CREATE SEQUENCE IF NOT EXISTS brv.registration_ids;
CREATE TABLE IF NOT EXISTS brv.versions (
    id integer PRIMARY KEY DEFAULT nextval('brv.version_ids'),
    owner text NOT NULL,
    name text NOT NULL CHECK (name <> '' AND position('.' in name) = 0),
    parent_id integer REFERENCES brv.versions (id),
    state_id bigint NOT NULL,
    access smallint NOT NULL DEFAULT 0 CHECK (access IN (0, 1, 2)),
    description text NOT NULL DEFAULT '',
    created timestamp NOT NULL DEFAULT (now() AT TIME ZONE 'UTC'),
    reconciled_target integer,
    reconciled_state bigint);
CREATE UNIQUE INDEX IF NOT EXISTS versions_name ON brv.versions (lower(owner), lower(name));
CREATE TABLE IF NOT EXISTS brv.states (
    id bigint PRIMARY KEY,
    parent_id bigint,
    lineage_name bigint NOT NULL,
    version_id integer);
CREATE TABLE IF NOT EXISTS brv.state_lineages (
    lineage_name bigint NOT NULL,
    state_id bigint NOT NULL,
    PRIMARY KEY (lineage_name, state_id));
CREATE TABLE IF NOT EXISTS brv.versioned_tables (
    regid integer PRIMARY KEY DEFAULT nextval('brv.registration_ids'),
    owner text NOT NULL,
    name text NOT NULL,
    edits_to_base boolean NOT NULL DEFAULT false,
    archive_table text,
    filters text[] NOT NULL DEFAULT '{}',
    UNIQUE (owner, name));
CREATE TABLE IF NOT EXISTS brv.conflicts (
    version_id integer NOT NULL,
    target_id integer NOT NULL,
    regid integer NOT NULL,
    objectid bigint NOT NULL,
    kind text NOT NULL CHECK (kind IN ('update-update', 'update-delete', 'delete-update', 'insert-insert')),
    fields text[] NOT NULL DEFAULT '{}',
    favoured text NOT NULL CHECK (favoured IN ('edit', 'target')),
    state_id bigint NOT NULL,
    found timestamp NOT NULL DEFAULT (now() AT TIME ZONE 'UTC'));
CREATE INDEX IF NOT EXISTS conflicts_version ON brv.conflicts (version_id);
ALTER TABLE brv.conflicts ADD COLUMN IF NOT EXISTS global_id text;
CREATE TABLE IF NOT EXISTS brv.historical_markers (
    name text NOT NULL,
    moment timestamp NOT NULL);
CREATE UNIQUE INDEX IF NOT EXISTS historical_markers_name ON brv.historical_markers (lower(name));
CREATE SEQUENCE IF NOT EXISTS brv.replica_ids;
CREATE TABLE IF NOT EXISTS brv.replicas (
    id integer PRIMARY KEY DEFAULT nextval('brv.replica_ids'),
    guid text NOT NULL UNIQUE,
    name text NOT NULL,
    owner text NOT NULL,
    role smallint NOT NULL CHECK (role IN (0, 1)),
    kind smallint NOT NULL CHECK (kind IN (1, 2, 3)),
    model smallint NOT NULL DEFAULT 2 CHECK (model IN (1, 2)),
    check_out boolean NOT NULL DEFAULT false,
    version_id integer,
    partner text NOT NULL DEFAULT '',
    geometry text,
    sent bigint NOT NULL DEFAULT 0,
    received bigint NOT NULL DEFAULT 0,
    acked bigint NOT NULL DEFAULT 0,
    sender boolean NOT NULL DEFAULT false,
    created timestamp NOT NULL DEFAULT (now() AT TIME ZONE 'UTC'));
ALTER TABLE brv.replicas ADD COLUMN IF NOT EXISTS archiving boolean NOT NULL DEFAULT false;
CREATE UNIQUE INDEX IF NOT EXISTS replicas_name ON brv.replicas (lower(owner), lower(name));
ALTER TABLE brv.replicas ADD COLUMN IF NOT EXISTS partner_database text;
CREATE TABLE IF NOT EXISTS brv.replica_datasets (
    replica_id integer NOT NULL REFERENCES brv.replicas (id) ON DELETE CASCADE,
    position integer NOT NULL,
    dataset text NOT NULL,
    fields text[] NOT NULL,
    where_clause text NOT NULL DEFAULT '',
    schema_only boolean NOT NULL DEFAULT false,
    PRIMARY KEY (replica_id, position));
ALTER TABLE brv.replica_datasets ADD COLUMN IF NOT EXISTS all_rows boolean NOT NULL DEFAULT false;
ALTER TABLE brv.replica_datasets ADD COLUMN IF NOT EXISTS related text NOT NULL DEFAULT '[]';
ALTER TABLE brv.replica_datasets ADD COLUMN IF NOT EXISTS selection text;
ALTER TABLE brv.replica_datasets ADD COLUMN IF NOT EXISTS id_keys text NOT NULL DEFAULT '[]';
CREATE TABLE IF NOT EXISTS brv.replica_generations (
    replica_id integer NOT NULL REFERENCES brv.replicas (id) ON DELETE CASCADE,
    generation bigint NOT NULL,
    direction text NOT NULL CHECK (direction IN ('sent', 'received', 'acknowledged')),
    moment timestamp NOT NULL DEFAULT (now() AT TIME ZONE 'UTC'),
    PRIMARY KEY (replica_id, generation, direction));
ALTER TABLE brv.replica_generations ADD COLUMN IF NOT EXISTS state_id bigint;
CREATE TABLE IF NOT EXISTS brv.replica_rows (
    replica_id integer NOT NULL,
    dataset integer NOT NULL,
    global_id text NOT NULL,
    acked text,
    sent text,
    sent_in bigint NOT NULL DEFAULT 0,
    PRIMARY KEY (replica_id, dataset, global_id));
ALTER TABLE brv.replica_rows ADD COLUMN IF NOT EXISTS sent_in bigint NOT NULL DEFAULT 0;
ALTER TABLE brv.replica_rows DROP CONSTRAINT IF EXISTS replica_rows_replica_id_fkey;
CREATE TABLE IF NOT EXISTS brv.replica_conflicts (
    replica_id integer NOT NULL REFERENCES brv.replicas (id) ON DELETE CASCADE,
    dataset integer NOT NULL,
    objectid bigint NOT NULL,
    global_id text NOT NULL,
    kind text NOT NULL CHECK (kind IN ('update-update', 'update-delete', 'delete-update')),
    fields text[] NOT NULL DEFAULT '{}',
    found timestamp NOT NULL DEFAULT (now() AT TIME ZONE 'UTC'));
INSERT INTO brv.states (id, parent_id, lineage_name, version_id) VALUES (0, NULL, 0, 1) ON CONFLICT DO NOTHING;
INSERT INTO brv.state_lineages VALUES (0, 0) ON CONFLICT DO NOTHING;
INSERT INTO brv.versions (id, owner, name, parent_id, state_id, access, description)
    VALUES (1, 'brv', 'DEFAULT', NULL, 0, 1, 'The version that all others descend from.') ON CONFLICT DO NOTHING;
SELECT setval('brv.version_ids', greatest(1, (SELECT max(id) FROM brv.versions)));
GRANT USAGE ON SCHEMA brv TO PUBLIC;
GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA brv TO PUBLIC;
GRANT USAGE, SELECT, UPDATE ON ALL SEQUENCES IN SCHEMA brv TO PUBLIC;
)";

/// The version that versioned views show in a session: the one that brv.set_current_version chose, else DEFAULT.
constexpr const char* c_functions[] = {
    R"(CREATE OR REPLACE FUNCTION brv.current_version_id() RETURNS integer LANGUAGE sql STABLE AS
       $$ SELECT coalesce(nullif(current_setting('brv.version', true), '')::integer, 1) $$)",
    R"(CREATE OR REPLACE FUNCTION brv.set_current_version(version_name text) RETURNS void LANGUAGE plpgsql AS $$
       DECLARE
           chosen integer;
       BEGIN
           SELECT id INTO chosen FROM brv.versions
               WHERE (lower(owner || '.' || name) = lower(version_name)
                      OR (position('.' in version_name) = 0 AND lower(owner) IN (lower(current_user), 'brv')
                          AND lower(name) = lower(version_name)))
                 AND (access <> 0 OR lower(owner) = lower(current_user) OR current_user = 'brv')
               ORDER BY lower(owner) = lower(current_user) DESC LIMIT 1;
           IF chosen IS NULL THEN
               RAISE EXCEPTION 'There is no version % that this user may see.', version_name;
           END IF;
           PERFORM set_config('brv.version', chosen::text, false);
       END $$)",
    "GRANT EXECUTE ON FUNCTION brv.current_version_id(), brv.set_current_version(text) TO PUBLIC",
};

}  // namespace

void InstallVersioningCatalogue(Connection& connection) {
    for (const String& statement : Split(c_catalogue, ';')) {
        if (!Trim(statement).empty())
            connection.Run(statement);
    }
    for (const char* statement : c_functions)
        connection.Run(statement);
}

bool RecordsReplicaStates(Connection& connection) {
    return connection
               .Run("SELECT 1 FROM information_schema.columns WHERE table_schema = 'brv' AND table_name = "
                    "'replica_generations' AND column_name = 'state_id'")
               .RowCount() > 0;
}

bool NotesConflictsByGlobalId(Connection& connection) {
    if (connection
            .Run("SELECT EXISTS (SELECT FROM information_schema.columns WHERE table_schema = 'brv' AND table_name = "
                 "'conflicts' AND column_name = 'global_id')")
            .Boolean(0, 0))
        return true;
    if (!connection.Run("SELECT pg_has_role(relowner, 'USAGE') FROM pg_class WHERE oid = 'brv.conflicts'::regclass")
             .Boolean(0, 0))
        return false;
    connection.Run("ALTER TABLE brv.conflicts ADD COLUMN IF NOT EXISTS global_id text");
    return true;
}

bool HasVersioningCatalogue(Connection& connection) {
    const SqlResult usable =
        connection.Run("SELECT has_schema_privilege(n.oid, 'USAGE') FROM pg_class c JOIN pg_namespace n ON n.oid = "
                       "c.relnamespace WHERE n.nspname = 'brv' AND c.relname = 'versions'");
    return usable.RowCount() > 0 && usable.Boolean(0, 0);
}

}  // namespace kessaline
