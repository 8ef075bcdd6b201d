#pragma once

#include <functional>

#include "host/data/schema.h"

namespace kessaline {

class Table;
class WriteHook;

enum class Cardinality { OneToOne = 1, OneToMany = 2, ManyToMany = 3 };
/// Which way edits are told from one end to the other.
enum class Notification { None = 1, Forward = 2, Backward = 3, Both = 4 };

/// The object-ID field of the table of a relationship class, which no foreign key may take.
inline constexpr StringView c_relationshipTableOid = "OBJECTID";

/// How the rows of two tables of a workspace belong together. Without a table of its own, a destination row belongs
/// to the origin row whose primary key its origin foreign key holds. A class that is many to many or attributed has a
/// table of its own, named after it, whose rows pair an origin key (origin foreign key) with a destination key
/// (destination foreign key), and hold the attribute fields.
///
/// Guarantees, which every edit keeps, through a `WriteHook` of the classes of the edited table:
/// - Deleting an origin row of a composite class deletes the destination rows that belong to it, and their own
///   related rows in turn, in the same edit.
/// - Deleting a row of either end of a class with a table deletes the rows of that table that name it.
struct RelationshipClass {
    String name;
    /// The feature dataset that holds it, if any, and its own table if it has one.
    String group;
    /// Tables by their names in the workspace.
    String origin, destination;
    /// In a database, the schema that holds its tables, whose names it gives without it; empty elsewhere.
    String schema;
    String forwardLabel, backwardLabel;
    Cardinality cardinality = Cardinality::OneToOne;
    Notification notification = Notification::None;
    bool composite = false;
    bool attributed = false;
    String originPrimaryKey, originForeignKey, destinationPrimaryKey, destinationForeignKey;
    /// Of a table of its own, beside the two keys.
    Fields attributeFields;
    /// Whether it joins a table to its attachments.
    bool isAttachment = false;
    /// Why its stored definition cannot be read, where it cannot: then only its name, its group and the ends that
    /// could be read are known (`Unreadable`), and it is refused wherever more of it is needed.
    String unreadable;

    bool HasTable() const { return attributed || cardinality == Cardinality::ManyToMany; }
    /// One of its tables, `origin`, `destination` or its own, as the workspace finds it for every user: with the schema
    /// in a database.
    String Qualified(StringView table) const;
    /// Its table, with its id field first and then the two keys, typed as the primary keys that they hold.
    TableSchema TableSchemaFor(const Field& originKey, const Field& destinationKey) const;

    String ToJson() const;
    /// Throws on a text that is not one, saying what is wrong in it; `name` is the class's, which the text does not
    /// hold, for that message.
    static RelationshipClass FromJson(StringView text, StringView name = {});
    /// What can be known of a class whose definition `FromJson` refuses with `cause`: its name and the ends that the
    /// text still names. An end that it names no more is taken, where `isTable` finds it in the store, from the
    /// label that names it by default, or from the class's name where that is its default, "origin_destination".
    static RelationshipClass Unreadable(StringView text, StringView name, StringView cause,
                                        const std::function<bool(const String&)>& isTable = {});

    bool operator==(const RelationshipClass&) const = default;
};

/// "ONE_TO_ONE", "ONE_TO_MANY", "MANY_TO_MANY"; other texts are one to one.
Cardinality ParseRelationshipCardinality(StringView text);
/// "FORWARD", "BACKWARD", "BOTH", "NONE"; other texts are none.
Notification ParseRelationshipNotification(StringView text);

}  // namespace kessaline
