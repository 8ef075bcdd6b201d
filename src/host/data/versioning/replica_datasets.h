#pragma once

#include <functional>

#include "host/data/versioning/replicas.h"

/// What a new replica holds: the datasets that its sources and the relationship classes between them bring, and the
/// order in which their rows are written.
namespace kessaline::replication {

/// A relationship class of a replica's parent, with the names that the tables it joins have in the replica's list of
/// datasets, and its own table's name (empty where it has none).
struct JoinedClass {
    RelationshipClass relation;
    String origin, destination, table;
};

/// The classes of the parent whose tables are there.
std::vector<JoinedClass> ClassesOfParent(Workspace& parent);

/// How the classes bring the rows of the datasets along with those of others, from origin to destination; through a
/// class's table, which takes the rows of its own of those at its origin where the replica holds it.
void RelateDatasets(std::vector<ReplicaDataset>& datasets, const std::vector<JoinedClass>& classes);

/// Whether the parent of the new replica finds its changes in the history of its datasets.
bool UsesArchive(const NewReplica& options);

/// The sources with the tables that the expansion adds to them, each taking the rows that it asks for, and the tables
/// of the classes between them, which hold the rows that pair theirs.
std::vector<ReplicaSource> Expanded(const std::vector<ReplicaSource>& sources, Workspace& parent,
                                    const NewReplica& options);

size_t IndexOfDataset(const std::vector<ReplicaDataset>& datasets, const String& name);

std::optional<size_t> FindDataset(const std::vector<ReplicaDataset>& datasets, const String& name);

/// The table of each class with one between two of the datasets holds the rows that pair their rows.
void PairDatasets(std::vector<ReplicaDataset>& datasets, const std::vector<JoinedClass>& classes);

/// The keys of the classes between the datasets that hold object IDs of the rows that they name.
void NoteIdKeys(std::vector<ReplicaDataset>& datasets, const std::vector<JoinedClass>& classes,
                const std::vector<TablePtr>& tables);

/// The numbers 0 to `count`, each after those that `precedes` puts before it, as far as they do not precede each
/// other; where they do, in their own order.
std::vector<size_t> PrecedenceOrder(size_t count, const std::function<bool(size_t first, size_t then)>& precedes);

/// The datasets in the order in which the child's rows are written: those whose object IDs keys hold before the
/// keys, as far as they do not hold each other's.
std::vector<size_t> WriteOrder(const std::vector<ReplicaDataset>& datasets);

/// Gives the child the classes of the parent between the tables that it holds, attachments among them, under their
/// own names; a key that held the parent's object IDs holds the child's. A class with a table of its own comes where
/// the child holds that table.
void AddChildClasses(Workspace& child, const std::vector<ReplicaDataset>& datasets,
                     const std::vector<JoinedClass>& classes, const std::vector<TablePtr>& tables);

}  // namespace kessaline::replication
