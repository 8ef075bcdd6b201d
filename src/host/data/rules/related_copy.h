#pragma once

#include "host/data/dataset_location.h"
#include "platform/parallel.h"

/// Copying a table, or a relationship class, together with what is related to it.
///
/// Guarantees, which the copy of a dataset (`CopyDataset`) gives:
/// - TablesTravelWithTheirClasses: into a workspace that holds relationship classes, a table goes with the tables at
///   the other ends of its classes, and with theirs in turn, and a class with the two tables that it joins; the
///   classes join the copies. Attachments are such a class. The copies of related tables keep their names, made free
///   in the target by a number ("parcels_1"); a name with "__ATTACH" takes the name of the copy asked for before it
///   ("blocks__ATTACH"), or for the attachments of a related table that of its copy ("owners__ATTACH").
/// - ReplacedWithTheirRelated: a copy over a table replaces, besides its attachments and classes, the tables that its
///   classes relate it to, and theirs in turn, where a related copy has their name; those keep their names. A
///   related table that the copy does not bring again stays, without its classes to what was replaced.
/// - PlacedWithTheCopy: when the copy lies in a feature dataset, so do the classes, and the related feature classes
///   of its coordinate system; other tables go to the root.
/// - KeysFollowTheRows: copied rows get new object IDs and Global IDs, and a key that held an old one holds the new
///   one, also where two tables hold each other's object IDs or one holds its own; a key that named no row names
///   none.
/// - DomainsFirst: the domains that the fields name and the target lacks are added before the tables are written,
///   so that the copies' fields name them.
/// - WholeOrNothing: the tables, their domains and their classes all appear, or none: in one change of the target
///   where it joins commits, which a kill leaves unmade; elsewhere, and in a .gdb where the copy replaces tables
///   that classes join, what appeared is removed again when the copy fails.
namespace kessaline {

/// Copies the table at `from` to `to`, with the tables and classes related to it where the target can hold them.
void CopyTableWithRelated(const DatasetLocation& from, const DatasetLocation& to, const Poll& poll);
/// The same for the members of the feature dataset `from`, by their names in its workspace, to the paths `targets`
/// in one feature dataset: each member is copied once, and so is each class between them or in `from`. `output` is
/// the name of the feature dataset that they make.
void CopyMembersWithRelated(const DatasetLocation& from, const StringArray& members, const StringArray& targets,
                            StringView output, const Poll& poll);
/// Copies the relationship class at `from`, with the two tables that it joins, as the class `to`.
void CopyRelationshipClassWithTables(const DatasetLocation& from, const DatasetLocation& to, const Poll& poll);

/// The names of the relationship classes whose keys hold the object IDs of the rows of `table`, so that a copy of it
/// alone that numbers its rows anew pairs with nothing; none where its workspace holds no classes.
StringArray ClassesKeyedOnIds(const Table& table);

}  // namespace kessaline
