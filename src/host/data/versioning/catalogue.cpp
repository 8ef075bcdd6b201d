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
REVOKE INSERT, UPDATE, DELETE, TRUNCATE, REFERENCES, TRIGGER ON ALL TABLES IN SCHEMA brv FROM PUBLIC;
GRANT SELECT ON ALL TABLES IN SCHEMA brv TO PUBLIC;
GRANT INSERT, UPDATE, DELETE ON brv.versions, brv.versioned_tables, brv.conflicts, brv.replicas,
    brv.replica_datasets, brv.replica_generations, brv.replica_rows, brv.replica_conflicts TO PUBLIC;
REVOKE UPDATE ON ALL SEQUENCES IN SCHEMA brv FROM PUBLIC;
GRANT USAGE, SELECT ON ALL SEQUENCES IN SCHEMA brv TO PUBLIC;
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
    // The shapes of the rows that versions add. Other programs list every table with a column of the type
    // geometry as a layer, and those rows are ours: a domain over the type keeps them out of the list.
    R"(DO $$BEGIN
           IF to_regtype('geometry') IS NOT NULL AND to_regtype('brv.delta_shape') IS NULL THEN
               CREATE DOMAIN brv.delta_shape AS geometry;
           END IF;
       END $$)",
};

/// The rules of the catalogue, which hold for every writer, a tool or not. Users write the rows of their own versions,
/// registrations and replicas, move the versions they may edit, and use the replicas whose datasets they may use, the
/// way the engine does: the triggers refuse the rest. Only brv writes states and lineages; users make and drop them
/// through `brv.new_state` and `brv.drop_state`, which keep the tree whole. The administrator is whoever has the
/// rights of the catalogue's owner, brv. Every function names its schema and fixes its search path, so that no object
/// of the user's stands in.
constexpr const char* c_rules[] = {
    R"(CREATE OR REPLACE FUNCTION brv.administers() RETURNS boolean LANGUAGE sql STABLE
       SET search_path = pg_catalog, pg_temp AS
       $$ SELECT pg_has_role(current_user, (SELECT relowner FROM pg_class WHERE oid = 'brv.versions'::regclass),
                             'MEMBER') $$)",
    R"(CREATE OR REPLACE FUNCTION brv.may_change_version(version integer) RETURNS boolean LANGUAGE sql STABLE
       SET search_path = pg_catalog, pg_temp AS
       $$ SELECT brv.administers() OR EXISTS (SELECT FROM brv.versions v WHERE v.id = version
                                              AND lower(v.owner) = lower(current_user)) $$)",
    R"(CREATE OR REPLACE FUNCTION brv.may_edit_version(version integer) RETURNS boolean LANGUAGE sql STABLE
       SET search_path = pg_catalog, pg_temp AS
       $$ SELECT brv.administers() OR EXISTS (SELECT FROM brv.versions v WHERE v.id = version
                                              AND (v.access = 1 OR lower(v.owner) = lower(current_user))) $$)",
    // A table that is gone belongs to the owner of its schema; a schema that is gone, to no one in particular.
    R"(CREATE OR REPLACE FUNCTION brv.owns_table(schema_name text, table_name text) RETURNS boolean LANGUAGE sql
       STABLE SET search_path = pg_catalog, pg_temp AS
       $$ SELECT coalesce((SELECT pg_has_role(c.relowner, 'USAGE') FROM pg_class c JOIN pg_namespace n
                           ON n.oid = c.relnamespace WHERE n.nspname = schema_name AND c.relname = table_name),
                          (SELECT pg_has_role(nspowner, 'USAGE') FROM pg_namespace WHERE nspname = schema_name),
                          true) $$)",
    // The table that a replica's dataset names: with its schema, or alone for one in the schema of the replica's
    // owner, and after the feature dataset that holds it, if any. Names match in any case, their own case first.
    R"(CREATE OR REPLACE FUNCTION brv.replica_table(owner_name text, dataset text) RETURNS oid LANGUAGE sql STABLE
       SET search_path = pg_catalog, pg_temp AS
       $$ SELECT c.oid FROM (SELECT regexp_replace(dataset, '^.*/', '') AS named) AS d
              CROSS JOIN LATERAL (SELECT CASE WHEN strpos(d.named, '.') > 0 THEN split_part(d.named, '.', 1)
                                              ELSE owner_name END AS schema_name,
                                         CASE WHEN strpos(d.named, '.') > 0
                                              THEN substr(d.named, strpos(d.named, '.') + 1)
                                              ELSE d.named END AS table_name) AS t
              JOIN pg_namespace n ON lower(n.nspname) = lower(t.schema_name)
              JOIN pg_class c ON c.relnamespace = n.oid AND lower(c.relname) = lower(t.table_name)
          ORDER BY n.nspname = t.schema_name DESC, c.relname = t.table_name DESC LIMIT 1 $$)",
    // Reading a table takes its schema and SELECT; editing it, its schema and INSERT, UPDATE and DELETE, which a
    // grant of editing gives together.
    R"(CREATE OR REPLACE FUNCTION brv.may_use_table(table_oid oid, edit boolean) RETURNS boolean LANGUAGE sql STABLE
       SET search_path = pg_catalog, pg_temp AS
       $$ SELECT coalesce((SELECT has_schema_privilege(c.relnamespace, 'USAGE')
                                  AND CASE WHEN edit THEN has_table_privilege(c.oid, 'INSERT')
                                           AND has_table_privilege(c.oid, 'UPDATE')
                                           AND has_table_privilege(c.oid, 'DELETE')
                                      ELSE has_table_privilege(c.oid, 'SELECT') END
                           FROM pg_class c WHERE c.oid = table_oid), false) $$)",
    // The owner and the administrator use a replica; so does whoever may edit (or, for what a synchronization notes,
    // read) every table that it keeps in step in this database. A replica without datasets is its owner's alone.
    R"(CREATE OR REPLACE FUNCTION brv.may_use_replica(replica integer, edit boolean) RETURNS boolean LANGUAGE sql
       STABLE SET search_path = pg_catalog, pg_temp AS
       $$ SELECT brv.administers() OR EXISTS (
              SELECT FROM brv.replicas r WHERE r.id = replica AND (lower(r.owner) = lower(current_user)
                  OR (EXISTS (SELECT FROM brv.replica_datasets d WHERE d.replica_id = r.id)
                      AND NOT EXISTS (SELECT FROM brv.replica_datasets d WHERE d.replica_id = r.id
                                      AND NOT brv.may_use_table(brv.replica_table(r.owner, d.dataset), edit))))) $$)",
    // The first versioned table, as "schema.table", whose rows differ between what two states see and that the role
    // `mover` may not edit; none when it may edit all that differ. Editing a table in versions takes its schema and
    // INSERT on the tables that keep its rows in versions. Whether the rows differ is asked with the rights of the
    // catalogue's owner, which every table's privileges give the reading of those tables: what the mover may read
    // has no bearing on it. A table that they do not let it read is taken to differ. A session asks only of a role
    // that it may act as.
    "DROP FUNCTION IF EXISTS brv.unwritable_change(bigint, bigint)",
    R"(CREATE OR REPLACE FUNCTION brv.unwritable_change(from_state bigint, to_state bigint, mover name) RETURNS text
       LANGUAGE plpgsql STABLE SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
       DECLARE
           changed bigint[];
           registered record;
           adds oid;
           deletes oid;
           differs boolean;
       BEGIN
           IF NOT pg_has_role(session_user, mover, 'MEMBER') THEN
               RAISE EXCEPTION 'The session of % may not ask what % may edit.', session_user, mover
                   USING ERRCODE = '42501';
           END IF;
           WITH seen AS (SELECT s.id AS state, l.state_id FROM brv.state_lineages l JOIN brv.states s
                         ON l.lineage_name = s.lineage_name AND l.state_id <= s.id WHERE s.id IN (from_state, to_state))
           SELECT array_agg(state_id) INTO changed FROM (
               (SELECT state_id FROM seen WHERE state = to_state EXCEPT SELECT state_id FROM seen WHERE state = from_state)
               UNION
               (SELECT state_id FROM seen WHERE state = from_state EXCEPT SELECT state_id FROM seen WHERE state = to_state)
           ) AS d;
           IF changed IS NULL THEN
               RETURN NULL;
           END IF;
           FOR registered IN SELECT v.regid, v.owner, v.name, n.oid AS schema_oid FROM brv.versioned_tables v
                   JOIN pg_namespace n ON n.nspname = v.owner ORDER BY v.owner, v.name LOOP
               SELECT c.oid INTO adds FROM pg_class c
                   WHERE c.relnamespace = registered.schema_oid AND c.relname = 'a' || registered.regid;
               SELECT c.oid INTO deletes FROM pg_class c
                   WHERE c.relnamespace = registered.schema_oid AND c.relname = 'd' || registered.regid;
               CONTINUE WHEN adds IS NULL OR deletes IS NULL;
               CONTINUE WHEN has_schema_privilege(mover, registered.schema_oid, 'USAGE')
                   AND has_table_privilege(mover, adds, 'INSERT') AND has_table_privilege(mover, deletes, 'INSERT');
               IF NOT (has_schema_privilege(registered.schema_oid, 'USAGE') AND has_table_privilege(adds, 'SELECT')
                       AND has_table_privilege(deletes, 'SELECT')) THEN
                   RETURN registered.owner || '.' || registered.name;
               END IF;
               EXECUTE format('SELECT EXISTS (SELECT FROM %s WHERE state_id = ANY($1)) '
                              'OR EXISTS (SELECT FROM %s WHERE deleted_at = ANY($1))', adds::regclass, deletes::regclass)
                   INTO differs USING changed;
               IF differs THEN
                   RETURN registered.owner || '.' || registered.name;
               END IF;
           END LOOP;
           RETURN NULL;
       END $$)",
    // Whoever may edit a version may move it to any state there is, as long as what that changes in it lies in
    // tables that they may edit: a user who may only read a table neither posts edits of it nor takes them back.
    // Only its owner names it, describes it and says who may use it. DEFAULT keeps its name and stays.
    R"(CREATE OR REPLACE FUNCTION brv.guard_version() RETURNS trigger LANGUAGE plpgsql
       SET search_path = pg_catalog, pg_temp AS $$
       DECLARE
           is_admin boolean := brv.administers();
           is_owner boolean;
           unwritable text;
       BEGIN
           IF TG_OP = 'DELETE' THEN
               IF OLD.id = 1 THEN
                   RAISE EXCEPTION 'The version DEFAULT cannot be deleted.' USING ERRCODE = '42501';
               END IF;
               IF NOT is_admin AND lower(OLD.owner) <> lower(current_user) THEN
                   RAISE EXCEPTION 'Only the owner of the version %.%, or the geodatabase administrator, may delete it.',
                       OLD.owner, OLD.name USING ERRCODE = '42501';
               END IF;
               RETURN OLD;
           END IF;
           IF TG_OP = 'INSERT' THEN
               IF is_admin THEN
                   RETURN NEW;
               END IF;
               IF lower(NEW.owner) <> lower(current_user) THEN
                   RAISE EXCEPTION 'The user % makes versions of its own only, not of %.', current_user, NEW.owner
                       USING ERRCODE = '42501';
               END IF;
               IF NOT EXISTS (SELECT FROM brv.versions p WHERE p.id = NEW.parent_id
                              AND (p.access <> 0 OR lower(p.owner) = lower(current_user))) THEN
                   RAISE EXCEPTION 'The parent of the new version %.% is no version that its owner may see.',
                       NEW.owner, NEW.name USING ERRCODE = '42501';
               END IF;
               IF NOT EXISTS (SELECT FROM brv.states WHERE id = NEW.state_id) THEN
                   RAISE EXCEPTION 'There is no state %.', NEW.state_id USING ERRCODE = '23503';
               END IF;
               RETURN NEW;
           END IF;
           IF OLD.id = 1 AND (NEW.id, NEW.owner, NEW.name, NEW.parent_id)
                             IS DISTINCT FROM (OLD.id, OLD.owner, OLD.name, OLD.parent_id) THEN
               RAISE EXCEPTION 'The version DEFAULT keeps its name and its owner.' USING ERRCODE = '42501';
           END IF;
           IF is_admin THEN
               RETURN NEW;
           END IF;
           is_owner := lower(OLD.owner) = lower(current_user);
           IF (NEW.id, NEW.owner, NEW.parent_id, NEW.created)
              IS DISTINCT FROM (OLD.id, OLD.owner, OLD.parent_id, OLD.created) THEN
               RAISE EXCEPTION 'The number, owner, parent and creation of the version %.% stay as they are.',
                   OLD.owner, OLD.name USING ERRCODE = '42501';
           END IF;
           IF NOT is_owner AND (NEW.name, NEW.description, NEW.access)
                               IS DISTINCT FROM (OLD.name, OLD.description, OLD.access) THEN
               RAISE EXCEPTION 'Only the owner of the version %.%, or the geodatabase administrator, may rename it or '
                   'change its description or access.', OLD.owner, OLD.name USING ERRCODE = '42501';
           END IF;
           IF (NEW.state_id, NEW.reconciled_target, NEW.reconciled_state)
              IS NOT DISTINCT FROM (OLD.state_id, OLD.reconciled_target, OLD.reconciled_state) THEN
               RETURN NEW;
           END IF;
           IF is_owner OR OLD.access = 1 THEN
               IF NEW.state_id <> OLD.state_id AND NOT EXISTS (SELECT FROM brv.states WHERE id = NEW.state_id) THEN
                   RAISE EXCEPTION 'There is no state %.', NEW.state_id USING ERRCODE = '23503';
               END IF;
               IF NOT is_owner AND NEW.state_id <> OLD.state_id THEN
                   unwritable := brv.unwritable_change(OLD.state_id, NEW.state_id, current_user);
                   IF unwritable IS NOT NULL THEN
                       RAISE EXCEPTION 'The user % may not edit %, whose rows moving the version %.% to the state % '
                           'would change.', current_user, unwritable, OLD.owner, OLD.name, NEW.state_id
                           USING ERRCODE = '42501';
                   END IF;
               END IF;
               RETURN NEW;
           END IF;
           -- Deleting a version forgets that others were reconciled with it.
           IF NEW.state_id = OLD.state_id AND NEW.reconciled_target IS NULL AND NEW.reconciled_state IS NULL
              AND brv.may_change_version(OLD.reconciled_target) THEN
               RETURN NEW;
           END IF;
           RAISE EXCEPTION 'Only the owner of the version %.%, or the geodatabase administrator, may edit in it: it is %.',
               OLD.owner, OLD.name, CASE OLD.access WHEN 0 THEN 'private' ELSE 'protected' END
               USING ERRCODE = '42501';
       END $$)",
    R"(CREATE OR REPLACE FUNCTION brv.guard_registration() RETURNS trigger LANGUAGE plpgsql
       SET search_path = pg_catalog, pg_temp AS $$
       BEGIN
           IF brv.administers() THEN
               RETURN coalesce(NEW, OLD);
           END IF;
           IF TG_OP <> 'INSERT' THEN
               IF NOT brv.owns_table(OLD.owner, OLD.name) THEN
                   RAISE EXCEPTION 'Only the owner of the table %.% changes its registration as versioned.',
                       OLD.owner, OLD.name USING ERRCODE = '42501';
               END IF;
           END IF;
           IF TG_OP = 'DELETE' THEN
               RETURN OLD;
           END IF;
           IF to_regclass(format('%I.%I', NEW.owner, NEW.name)) IS NULL OR NOT brv.owns_table(NEW.owner, NEW.name) THEN
               RAISE EXCEPTION 'Only the owner of the table %.% registers it as versioned.', NEW.owner, NEW.name
                   USING ERRCODE = '42501';
           END IF;
           RETURN NEW;
       END $$)",
    R"(CREATE OR REPLACE FUNCTION brv.refuse_replica(replica_name text, owner_name text, edit boolean, doing text)
       RETURNS void LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp AS $$
       BEGIN
           RAISE EXCEPTION 'Only the owner of the replica % (%), the geodatabase administrator, or who may % all its '
               'datasets may %.', replica_name, owner_name, CASE WHEN edit THEN 'edit' ELSE 'read' END, doing
               USING ERRCODE = '42501';
       END $$)",
    // A user makes replicas of the user's own. What a replica is (its name, kind, model, version, area, datasets)
    // is changed, and the replica deleted, by whoever may edit all its datasets; what synchronizing it notes (the
    // generations, the sender, where the partner is) by whoever may read them all, as a user who may only read sends
    // changes to a side that receives them. Number, GlobalID, owner, role and creation stay.
    R"(CREATE OR REPLACE FUNCTION brv.guard_replica() RETURNS trigger LANGUAGE plpgsql
       SET search_path = pg_catalog, pg_temp AS $$
       BEGIN
           IF brv.administers() THEN
               RETURN coalesce(NEW, OLD);
           END IF;
           IF TG_OP = 'INSERT' THEN
               -- Saving a replica that is there starts as an insert; the update that it turns into is judged itself.
               IF lower(NEW.owner) <> lower(current_user)
                  AND NOT EXISTS (SELECT FROM brv.replicas WHERE guid = NEW.guid) THEN
                   RAISE EXCEPTION 'The user % makes replicas of its own only, not of %.', current_user, NEW.owner
                       USING ERRCODE = '42501';
               END IF;
               RETURN NEW;
           END IF;
           IF TG_OP = 'DELETE' THEN
               IF NOT brv.may_use_replica(OLD.id, true) THEN
                   PERFORM brv.refuse_replica(OLD.name, OLD.owner, true, 'delete it');
               END IF;
               RETURN OLD;
           END IF;
           IF (NEW.id, NEW.guid, NEW.owner, NEW.role, NEW.created)
              IS DISTINCT FROM (OLD.id, OLD.guid, OLD.owner, OLD.role, OLD.created) THEN
               RAISE EXCEPTION 'The number, GlobalID, owner, role and creation of the replica % stay as they are.',
                   OLD.name USING ERRCODE = '42501';
           END IF;
           IF (NEW.name, NEW.kind, NEW.model, NEW.check_out, NEW.version_id, NEW.geometry, NEW.archiving)
              IS DISTINCT FROM (OLD.name, OLD.kind, OLD.model, OLD.check_out, OLD.version_id, OLD.geometry,
                                OLD.archiving) THEN
               IF NOT brv.may_use_replica(OLD.id, true) THEN
                   PERFORM brv.refuse_replica(OLD.name, OLD.owner, true, 'change it');
               END IF;
           ELSIF NEW IS DISTINCT FROM OLD AND NOT brv.may_use_replica(OLD.id, false) THEN
               PERFORM brv.refuse_replica(OLD.name, OLD.owner, false, 'synchronize it');
           END IF;
           RETURN NEW;
       END $$)",
    // Once a statement, over all its rows, as merge bases are written by the hundred thousand: a replica's datasets
    // are what it is, the rest what synchronizing it notes. Records are written only of a replica that is there, and
    // those of one that is gone may go. A dataset taken away must have been one that the user may edit.
    R"(CREATE OR REPLACE FUNCTION brv.guard_replica_records() RETURNS trigger LANGUAGE plpgsql
       SET search_path = pg_catalog, pg_temp AS $$
       DECLARE
           edit boolean := TG_TABLE_NAME = 'replica_datasets';
           missing integer;
           refused brv.replicas;
       BEGIN
           IF brv.administers() THEN
               RETURN NULL;
           END IF;
           IF TG_OP <> 'DELETE' THEN
               SELECT w.replica_id INTO missing FROM (SELECT DISTINCT replica_id FROM new_rows) w
                   WHERE NOT EXISTS (SELECT FROM brv.replicas r WHERE r.id = w.replica_id) LIMIT 1;
               IF missing IS NOT NULL THEN
                   RAISE EXCEPTION 'There is no replica number %.', missing USING ERRCODE = '23503';
               END IF;
               SELECT r.* INTO refused FROM (SELECT DISTINCT replica_id FROM new_rows) w
                   JOIN brv.replicas r ON r.id = w.replica_id WHERE NOT brv.may_use_replica(r.id, edit) LIMIT 1;
           END IF;
           IF refused.id IS NULL AND TG_OP <> 'INSERT' THEN
               SELECT r.* INTO refused FROM (SELECT DISTINCT replica_id FROM old_rows) w
                   JOIN brv.replicas r ON r.id = w.replica_id WHERE NOT brv.may_use_replica(r.id, edit) LIMIT 1;
               IF refused.id IS NULL AND edit THEN
                   SELECT r.* INTO refused FROM old_rows o JOIN brv.replicas r ON r.id = o.replica_id
                       WHERE lower(r.owner) <> lower(current_user)
                         AND NOT brv.may_use_table(brv.replica_table(r.owner, o.dataset), true) LIMIT 1;
               END IF;
           END IF;
           IF refused.id IS NOT NULL THEN
               PERFORM brv.refuse_replica(refused.name, refused.owner, edit,
                                          'change its records in brv.' || TG_TABLE_NAME);
           END IF;
           RETURN NULL;
       END $$)",
    // A conflict is noted by whoever may edit in the version that it is of, and goes with either version.
    R"(CREATE OR REPLACE FUNCTION brv.guard_conflicts() RETURNS trigger LANGUAGE plpgsql
       SET search_path = pg_catalog, pg_temp AS $$
       DECLARE
           refused integer;
       BEGIN
           IF brv.administers() THEN
               RETURN NULL;
           END IF;
           IF TG_OP = 'DELETE' THEN
               SELECT c.version_id INTO refused FROM (SELECT DISTINCT version_id, target_id FROM old_rows) c
                   WHERE EXISTS (SELECT FROM brv.versions WHERE id = c.version_id)
                     AND NOT brv.may_edit_version(c.version_id) AND NOT brv.may_change_version(c.target_id) LIMIT 1;
           ELSE
               SELECT c.version_id INTO refused FROM (SELECT DISTINCT version_id FROM new_rows) c
                   WHERE NOT brv.may_edit_version(c.version_id) LIMIT 1;
               IF refused IS NULL AND TG_OP = 'UPDATE' THEN
                   SELECT c.version_id INTO refused FROM (SELECT DISTINCT version_id FROM old_rows) c
                       WHERE NOT brv.may_edit_version(c.version_id) LIMIT 1;
               END IF;
           END IF;
           IF refused IS NOT NULL THEN
               RAISE EXCEPTION 'Only who may edit in the version number % notes or changes its conflicts.', refused
                   USING ERRCODE = '42501';
           END IF;
           RETURN NULL;
       END $$)",
    // A new child of a state, as the engine makes it: the first child shares its parent's lineage, a later one
    // starts a lineage of its own from a copy of the parent's. The lock stands for a first child being made.
    R"(CREATE OR REPLACE FUNCTION brv.new_state(parent bigint, version integer) RETURNS bigint LANGUAGE plpgsql
       SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
       DECLARE
           made bigint;
           lineage bigint;
       BEGIN
           SELECT lineage_name INTO lineage FROM brv.states WHERE id = parent;
           IF lineage IS NULL THEN
               RAISE EXCEPTION 'There is no state %.', parent USING ERRCODE = '23503';
           END IF;
           IF NOT EXISTS (SELECT FROM brv.versions WHERE id = version) THEN
               RAISE EXCEPTION 'There is no version number %.', version USING ERRCODE = '23503';
           END IF;
           made := nextval('brv.state_ids');
           IF NOT pg_try_advisory_xact_lock(-1 - parent) OR EXISTS (SELECT FROM brv.states WHERE parent_id = parent) THEN
               INSERT INTO brv.state_lineages SELECT made, state_id FROM brv.state_lineages
                   WHERE lineage_name = lineage AND state_id <= parent;
               lineage := made;
           END IF;
           INSERT INTO brv.states (id, parent_id, lineage_name, version_id) VALUES (made, parent, lineage, version);
           INSERT INTO brv.state_lineages VALUES (lineage, made);
           RETURN made;
       END $$)",
    // Only a state that nothing reaches, as Compress would drop it: no child, version or replica holds it.
    R"(CREATE OR REPLACE FUNCTION brv.drop_state(unused bigint) RETURNS void LANGUAGE plpgsql
       SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $$
       BEGIN
           IF unused = 0 OR EXISTS (SELECT FROM brv.states WHERE parent_id = unused)
              OR EXISTS (SELECT FROM brv.versions WHERE state_id = unused OR reconciled_state = unused)
              OR EXISTS (SELECT FROM brv.replica_generations WHERE state_id = unused) THEN
               RAISE EXCEPTION 'The state % is in use and stays.', unused USING ERRCODE = '42501';
           END IF;
           DELETE FROM brv.state_lineages WHERE state_id = unused OR lineage_name = unused;
           DELETE FROM brv.states WHERE id = unused;
       END $$)",
    "REVOKE ALL ON FUNCTION brv.new_state(bigint, integer), brv.drop_state(bigint) FROM PUBLIC",
    "GRANT EXECUTE ON FUNCTION brv.new_state(bigint, integer), brv.drop_state(bigint) TO PUBLIC",
    "DROP TRIGGER IF EXISTS guard ON brv.versions",
    "CREATE TRIGGER guard BEFORE INSERT OR UPDATE OR DELETE ON brv.versions FOR EACH ROW EXECUTE FUNCTION "
    "brv.guard_version()",
    "DROP TRIGGER IF EXISTS guard ON brv.versioned_tables",
    "CREATE TRIGGER guard BEFORE INSERT OR UPDATE OR DELETE ON brv.versioned_tables FOR EACH ROW EXECUTE FUNCTION "
    "brv.guard_registration()",
    "DROP TRIGGER IF EXISTS guard ON brv.replicas",
    "CREATE TRIGGER guard BEFORE INSERT OR UPDATE OR DELETE ON brv.replicas FOR EACH ROW EXECUTE FUNCTION "
    "brv.guard_replica()",
};

/// The tables whose rows a statement writes in bulk, with the function that checks them all at its end.
constexpr std::pair<const char*, const char*> c_guardedInBulk[] = {
    {"conflicts", "guard_conflicts"},
    {"replica_datasets", "guard_replica_records"},
    {"replica_generations", "guard_replica_records"},
    {"replica_rows", "guard_replica_records"},
    {"replica_conflicts", "guard_replica_records"},
};

/// A trigger of a statement sees the rows of one kind of change only.
constexpr std::pair<const char*, const char*> c_bulkChanges[] = {
    {"INSERT", "NEW TABLE AS new_rows"},
    {"UPDATE", "OLD TABLE AS old_rows NEW TABLE AS new_rows"},
    {"DELETE", "OLD TABLE AS old_rows"},
};

}  // namespace

void InstallVersioningCatalogue(Connection& connection) {
    for (const String& statement : Split(c_catalogue, ';')) {
        if (!Trim(statement).empty())
            connection.Run(statement);
    }
    for (const char* statement : c_functions)
        connection.Run(statement);
    for (const char* statement : c_rules)
        connection.Run(statement);
    for (const auto& [table, guard] : c_guardedInBulk) {
        for (const auto& [change, rows] : c_bulkChanges) {
            const String trigger = Format("guard_{}", ToLower(change));
            connection.Run(Format("DROP TRIGGER IF EXISTS {} ON brv.{}", trigger, table));
            connection.Run(Format("CREATE TRIGGER {} AFTER {} ON brv.{} REFERENCING {} FOR EACH STATEMENT EXECUTE "
                                  "FUNCTION brv.{}()",
                                  trigger, change, table, rows, guard));
        }
    }
}

bool KeepsStatesItself(Connection& connection) {
    return !connection.Run("SELECT to_regprocedure('brv.new_state(bigint, integer)')").IsNull(0, 0);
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
