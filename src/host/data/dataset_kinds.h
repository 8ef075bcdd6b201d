#pragma once

#include <map>

#include "host/data/dataset_location.h"

namespace kessaline {

/// What the catalogue does with the datasets of one kind. A subsystem that brings a new kind has its workspaces list
/// it, and adds a row to the table in dataset_kinds.cpp. `from` exists; `to` is elsewhere and may exist.
struct DatasetOperations {
    const DatasetKind* kind = nullptr;
    /// Fills in more than path, kind and format; null when there is no more.
    void (*describe)(const DatasetLocation& at, DataElement& element) = nullptr;
    /// Null for a kind that holds no other datasets.
    StringArray (*children)(const DatasetLocation& at) = nullptr;
    void (*copy)(const DatasetLocation& from, const DatasetLocation& to, const Poll& poll) = nullptr;
    /// Here nothing else is at `to`.
    void (*rename)(const DatasetLocation& from, const DatasetLocation& to) = nullptr;
    void (*remove)(const DatasetLocation& at) = nullptr;
};

/// Throws for a kind that has no row.
const DatasetOperations& OperationsOf(const DatasetKind& kind);

/// The topologies and networks of the workspace that `at` lies in, each by its name there ("group/name").
std::vector<std::pair<String, CompositeDefinition>> CompositesIn(const DatasetLocation& at);
/// Names each table and class that `definition` names, in its lists and in its body, as `names` maps it (old name to
/// new, of any case); a name qualified by its owner, "owner.mains", by the new name of "mains" where the map has none
/// of its own, the owner kept. A body names a table or class by a text under the key "className", wherever that stands.
/// Every copy and rename of a topology or network, or of what it is made of, names them so.
void RenameInDefinition(CompositeDefinition& definition, const std::map<String, String, LessNoCase>& names);
/// What stands on a table or feature class of a workspace, so that removing all of its rows at once or replacing it
/// would leave that broken. Every tool that truncates, replaces or deletes a dataset asks these first.
/// The topology or network that it belongs to, by its path: as a class that that is made of, or, with `ownTables`,
/// as one of its own tables. None for any other kind of dataset.
std::optional<String> CompositeClaiming(const DatasetLocation& at, bool ownTables = true);
/// Throws where `CompositeClaiming` finds one, saying to remove it from that first.
void RequireUnclaimed(const DatasetLocation& at, bool ownTables = true);
/// The tables, by their paths, whose rows go with the rows of this one through its relationship classes and theirs
/// in turn (the destinations of its composite classes, its attachments, the tables of its classes), each with the rows
/// that it holds; those that hold none are left out.
std::vector<std::pair<String, int64_t>> RowsThatFollow(const DatasetLocation& at);
/// Those rows as a text: "300 rows of a.gpkg/visits, 10 rows of a.gpkg/counties__ATTACH".
String RowsThatFollowText(const std::vector<std::pair<String, int64_t>>& rows);
/// What goes with a table or feature class that is deleted or replaced, as the run says it once the dataset is `done`
/// ("deleted", "replaced"): its relationship classes by their names, and the rows of the tables that go with them
/// (their own tables and its attachments). Empty where it has no class.
String GoneWithText(const DatasetLocation& at, StringView done);
/// A name without what qualifies it: "roads" of "roads", "owner.roads" and "city.owner.roads"; "NAME" of the joined
/// field "parcels.NAME". Only a database qualifies its tables and classes with a dot, so elsewhere the dot belongs to
/// the name and the caller decides whether to ask.
String UnqualifiedName(StringView name);
/// A workspace's name of a dataset without the feature dataset that holds it: "roads" of "transport/roads" and of
/// "roads"; of a path, its last name.
String NameWithoutGroup(StringView name);
/// Whether `names`, as a composite dataset lists its tables, hold the table of that name in the workspace. In a
/// database a table is "owner.name", which a composite may name without the owner.
bool NamesTable(const StringArray& names, StringView table);

}  // namespace kessaline
