#pragma once

#include "platform/string.h"

namespace kessaline {

class Connection;

/// The schema that holds the versions of a database, and the one version that every database has.
inline constexpr StringView c_versionSchema = "brv";
inline constexpr StringView c_defaultVersionOwner = "brv", c_defaultVersionName = "DEFAULT";

/// How others than the owner may use a version; the numbers are those stored in `brv.versions.access`.
enum class VersionAccess { Private = 0, Public = 1, Protected = 2 };

/// Makes what the versions of a database are kept in, within the caller's transaction: the schema brv if it is
/// missing, its tables (versions, states, state_lineages, versioned_tables, conflicts, historical_markers, and
/// replicas, replica_datasets, replica_generations and replica_rows), and the public version brv.DEFAULT at state 0.
/// Running it again changes nothing but what an older catalogue lacks, its rules among them.
///
/// The catalogue keeps its rules itself, for every writer: everyone reads it; a user writes only the rows of the
/// versions and registrations that are the user's, moves only the versions that the user may edit, and
/// makes and drops states only through `brv.new_state` and `brv.drop_state`. DEFAULT keeps its name and stays. A user
/// makes replicas of the user's own; one who may edit every dataset of a replica changes what it is and deletes it,
/// one who may read them all notes its synchronizations. Whoever has the rights of the catalogue's owner (brv)
/// administers it and may write all of it.
void InstallVersioningCatalogue(Connection& connection);

/// Whether the database has versions that the user may use.
bool HasVersioningCatalogue(Connection& connection);
/// Whether users make and drop states through the catalogue's functions; a catalogue made before it had them lets
/// them write its states and lineages.
bool KeepsStatesItself(Connection& connection);
/// Whether the catalogue notes the state that a replica's parent sent at each generation; one made before it did
/// keeps every merge base row by row.
bool RecordsReplicaStates(Connection& connection);
/// Whether brv.conflicts names the rows of conflicts by GlobalID too. A catalogue made before it did gets the column,
/// within the caller's transaction, where the user may change the catalogue (its owner); for other users it goes on
/// noting conflicts by object ID alone.
bool NotesConflictsByGlobalId(Connection& connection);

}  // namespace kessaline
