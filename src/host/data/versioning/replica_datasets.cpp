/*
 * Works out which tables a new replica takes along through the relationship classes of its parent,
 * how their rows hang together, and in which order they are written. ClassesOfParent turns the
 * classes into JoinedClass entries, whose names match datasets without regard to case; Expanded
 * uses them to add tables to the sources. RelateDatasets, PairDatasets and NoteIdKeys then write
 * links and keys into the datasets themselves, and WriteOrder reads those keys, so it needs
 * NoteIdKeys to have run. AddChildClasses recreates the classes over tables that the child must
 * already hold.
 */
#include "host/data/versioning/replica_datasets.h"

#include "host/data/dataset_kinds.h"
#include "host/data/versioning/replica_rows.h"
#include "host/data/versioning/versions.h"
#include "platform/error.h"

namespace kessaline::replication {
namespace {

// Cuts the workspace's path and one separator off the table's path, so the table must lie under
// that workspace: with a parent at "/data/main", "/data/main/Roads/Signs" becomes "Roads/Signs".
String ListedName(const Workspace& parent, const Table& table) {
    return table.Path().substr(parent.Path().size() + 1);
}

/// The tables that the classes join to those listed, and to those in turn, each once, in the order found.
StringArray JoinedTables(const std::vector<JoinedClass>& classes, StringArray listed) {
    const auto isListed = [&](const String& name) {
        return std::ranges::any_of(listed, [&](const String& each) { return EqualsNoCase(each, name); });
    };
    // Marks where the caller's own names end, so that only the names found are returned.
    const size_t given = listed.size();
    // The list is its own work queue: names appended below are visited in turn, which is why the
    // size is read afresh and an index is used, as push_back can invalidate iterators. With A
    // listed, a class A to B over table T and a class B to C, A brings B and T, B then brings C,
    // and {B, T, C} is returned. Since no name is added twice, classes that form a ring still come
    // to an end.
    for (size_t next = 0; next < listed.size(); ++next) {
        for (const JoinedClass& each : classes) {
            const String at = listed[next];
            if (!EqualsNoCase(each.origin, at) && !EqualsNoCase(each.destination, at) &&
                (each.table.empty() || !EqualsNoCase(each.table, at)))
                continue;
            for (const String* other : {&each.origin, &each.destination, &each.table}) {
                if (!other->empty() && !isListed(*other))
                    listed.push_back(*other);
            }
        }
    }
    return {listed.begin() + static_cast<ptrdiff_t>(given), listed.end()};
}

/// Why a replica cannot hold the table, if it cannot.
std::optional<String> WhyNotReplicated(const Table& table) {
    if (!table.IsVersioned())
        return String("it is not registered as versioned");
    if (!table.GetFields().Find(FieldType::GlobalId))
        return String("it has no GlobalID field, which replicas know rows by");
    return std::nullopt;
}

// False for an empty or unknown field name, so a class without that key counts as not keyed by
// object ID.
bool IsObjectId(const Table& table, const String& field) {
    const std::optional<int> at = field.empty() ? std::nullopt : table.GetFields().Find(field);
    return at && table.GetFields()[*at].type == FieldType::Oid;
}

}  // namespace

// A workspace that offers no relationship classes gives an empty list, and the functions that take
// the list then do nothing.
std::vector<JoinedClass> ClassesOfParent(Workspace& parent) {
    std::vector<JoinedClass> joined;
    auto* classes = parent.Offers<RelationshipClasses>();
    if (!classes)
        return joined;
    const auto listedName = [&](StringView name) -> String {
        try {
            return ListedName(parent, *parent.OpenTable(name));
        } catch (const Error&) {
            // An empty name stands for a table that could not be opened, so one broken class does
            // not stop the others from being read.
            return {};
        }
    };
    for (RelationshipClass& relation : classes->Classes()) {
        JoinedClass each{.origin = listedName(relation.origin), .destination = listedName(relation.destination)};
        if (each.origin.empty() || each.destination.empty())
            continue;
        // Where this table cannot be opened the class stays in the list with an empty name,
        // although HasTable() is still true. Later code therefore has to test both: HasTable() for
        // the sort of class, the name for whether its table can be reached.
        if (relation.HasTable())
            each.table = listedName(relation.name);
        // Moved only now, as the names above are read from it.
        each.relation = std::move(relation);
        joined.push_back(std::move(each));
    }
    return joined;
}

// Adds to each destination a link back to its origin. Links are appended without a check for
// repeats, so a second call over the same datasets would double them.
void RelateDatasets(std::vector<ReplicaDataset>& datasets, const std::vector<JoinedClass>& classes) {
    // The pointers stay valid through the loop because only the `related` lists grow, never
    // `datasets`.
    const auto find = [&](const String& name) -> ReplicaDataset* {
        for (ReplicaDataset& dataset : datasets) {
            if (EqualsNoCase(dataset.name, name))
                return &dataset;
        }
        return nullptr;
    };
    for (const JoinedClass& each : classes) {
        const RelationshipClass& relation = each.relation;
        ReplicaDataset* origin = find(each.origin);
        ReplicaDataset* destination = find(each.destination);
        if (!origin || !destination)
            continue;
        if (!relation.HasTable()) {
            // Without a table the destination's rows carry the origin's key themselves, so two
            // fields are enough to join them.
            destination->related.push_back(
                {.origin = origin->name, .originKey = relation.originPrimaryKey, .key = relation.originForeignKey});
            continue;
        }
        if (each.table.empty())
            continue;
        // Read through the class's table: where the replica holds it too, it holds the pairs of what comes.
        destination->related.push_back({.origin = origin->name,
                                        .originKey = relation.originPrimaryKey,
                                        .key = relation.destinationPrimaryKey,
                                        .through = each.table,
                                        .throughOriginKey = relation.originForeignKey,
                                        .throughKey = relation.destinationForeignKey});
    }
}

// All three conditions must hold: a check-out, or a replica of another kind than one-way, does not
// use archiving even if the option is set.
bool UsesArchive(const NewReplica& options) {
    return options.archiving && options.kind == ReplicaKind::OneWay && !options.checkOut;
}

// Works in two passes that share `listed`: first the tables that the expansion reaches, then the
// tables of classes with both ends present. The given sources come first and unchanged, and what
// cannot be replicated is reported through `options.warn`, if set, rather than failing the call.
std::vector<ReplicaSource> Expanded(const std::vector<ReplicaSource>& sources, Workspace& parent,
                                    const NewReplica& options) {
    std::vector<ReplicaSource> expanded = sources;
    const std::vector<JoinedClass> classes = ClassesOfParent(parent);
    StringArray listed;
    for (const ReplicaSource& source : sources)
        listed.push_back(ListedName(parent, *source.table));
    const auto leaveOut = [&](const String& name, StringView why) {
        if (options.warn)
            options.warn(Format("{} is related to the replica's datasets but is left out: {}.", name, why));
    };
    // A replica that uses archiving finds the changes of each of its tables in its history.
    const auto whyNot = [&](const String& name, const Table& table) -> std::optional<String> {
        // Asked first, so that a table failing both tests is reported for this reason and not for
        // its lack of history.
        if (std::optional<String> why = WhyNotReplicated(table))
            return why;
        if (UsesArchive(options) && !parent.Offers<Versions>()->IsArchiving(name))
            return String("it keeps no history, which a one-way replica that uses archiving reads its changes from");
        return std::nullopt;
    };
    // The table of a class comes below, where the replica holds both its ends.
    const auto isClassTable = [&](const String& name) {
        return std::ranges::any_of(classes, [&](const JoinedClass& each) { return EqualsNoCase(each.table, name); });
    };
    // JoinedTables takes a copy of `listed`, so adding to it in the body does not disturb the
    // loop. The walk has already passed through tables that are left out here: if B is refused, a
    // table C reached only through B is still considered.
    for (const String& name : options.expansion == Expansion::None ? StringArray{} : JoinedTables(classes, listed)) {
        if (isClassTable(name))
            continue;
        const TablePtr table = parent.OpenTable(name);
        if (const std::optional<String> why = whyNot(name, *table)) {
            leaveOut(name, *why);
            continue;
        }
        listed.push_back(name);
        ReplicaSource& added = expanded.emplace_back(ReplicaSource{.table = table});
        switch (options.expansion) {
            // Tables with shapes keep the default choice of rows, while plain tables come with
            // their schema only.
            case Expansion::Defaults: added.schemaOnly = !table->Schema().HasShapes(); break;
            case Expansion::SchemaOnly: added.schemaOnly = true; break;
            case Expansion::AllRows: added.allRows = true; break;
            // Neither flag is set, so the source keeps its defaults.
            case Expansion::Filtered:
            case Expansion::None: break;
        }
    }
    // Looks at `listed` as it stands at each call, so it also sees the tables that the loop above
    // added; that is why the classes' own tables come second.
    const auto isListed = [&](const String& name) {
        return std::ranges::any_of(listed, [&](const String& each) { return EqualsNoCase(each, name); });
    };
    for (const JoinedClass& each : classes) {
        // A class table that the caller named as a source is listed already and keeps the options
        // it was given. The same test adds a table shared by two classes just once.
        if (each.table.empty() || isListed(each.table) || !isListed(each.origin) || !isListed(each.destination))
            continue;
        const TablePtr table = parent.OpenTable(each.table);
        if (const std::optional<String> why = whyNot(each.table, *table)) {
            if (options.warn)
                options.warn(Format("The relationship class {} between the replica's datasets is left out, as its "
                                    "table cannot come along: {}. {}",
                                    each.relation.name, *why,
                                    WhyNotReplicated(*table)
                                        ? "Add Global IDs and Register As Versioned take the class for its table."
                                        : "Enable Archiving takes the class for its table."));
            continue;
        }
        listed.push_back(each.table);
        expanded.push_back({.table = table, .schemaOnly = true});
    }
    return expanded;
}

// For names that must be there: a miss throws, where FindDataset returns nothing for the caller to
// handle.
size_t IndexOfDataset(const std::vector<ReplicaDataset>& datasets, const String& name) {
    for (size_t i = 0; i < datasets.size(); ++i) {
        if (EqualsNoCase(datasets[i].name, name))
            return i;
    }
    throw Error(Format("A replica has no dataset {}.", name), E_UNEXPECTED);
}

std::optional<size_t> FindDataset(const std::vector<ReplicaDataset>& datasets, const String& name) {
    for (size_t i = 0; i < datasets.size(); ++i) {
        if (EqualsNoCase(datasets[i].name, name))
            return i;
    }
    return std::nullopt;
}

// Gives the class table's dataset two links marked `pairs`, one for each end, and only if all
// three datasets are present. For a class that joins a table to itself both links name the same
// origin and differ in their keys.
void PairDatasets(std::vector<ReplicaDataset>& datasets, const std::vector<JoinedClass>& classes) {
    for (const JoinedClass& each : classes) {
        const RelationshipClass& relation = each.relation;
        const std::optional<size_t> origin = FindDataset(datasets, each.origin);
        const std::optional<size_t> destination = FindDataset(datasets, each.destination);
        const std::optional<size_t> table = each.table.empty() ? std::nullopt : FindDataset(datasets, each.table);
        if (!origin || !destination || !table)
            continue;
        ReplicaDataset& pairs = datasets[*table];
        pairs.related.push_back({.origin = datasets[*origin].name,
                                 .originKey = relation.originPrimaryKey,
                                 .key = relation.originForeignKey,
                                 .pairs = true});
        pairs.related.push_back({.origin = datasets[*destination].name,
                                 .originKey = relation.destinationPrimaryKey,
                                 .key = relation.destinationForeignKey,
                                 .pairs = true});
    }
}

// `tables` must run parallel to `datasets`, as one index is used for both. A key is noted at the
// dataset whose rows hold it: the destination for a class without a table, otherwise the class's
// table, for either end on its own.
void NoteIdKeys(std::vector<ReplicaDataset>& datasets, const std::vector<JoinedClass>& classes,
                const std::vector<TablePtr>& tables) {
    const auto note = [&](size_t holder, const String& field, size_t origin) {
        ReplicaIdKey key{.field = field, .origin = datasets[origin].name};
        std::vector<ReplicaIdKey>& keys = datasets[holder].idKeys;
        // Skips a field that the dataset does not hold, and a key already noted, as when two
        // classes share the same origin and foreign key.
        if (FindNoCase(datasets[holder].fields, field) && std::ranges::find(keys, key) == keys.end())
            keys.push_back(std::move(key));
    };
    for (const JoinedClass& each : classes) {
        const RelationshipClass& relation = each.relation;
        const std::optional<size_t> origin = FindDataset(datasets, each.origin);
        const std::optional<size_t> destination = FindDataset(datasets, each.destination);
        if (!origin || !destination)
            continue;
        if (!relation.HasTable()) {
            if (IsObjectId(*tables[*origin], relation.originPrimaryKey))
                note(*destination, relation.originForeignKey, *origin);
            continue;
        }
        const std::optional<size_t> table = each.table.empty() ? std::nullopt : FindDataset(datasets, each.table);
        if (!table)
            continue;
        if (IsObjectId(*tables[*origin], relation.originPrimaryKey))
            note(*table, relation.originForeignKey, *origin);
        if (IsObjectId(*tables[*destination], relation.destinationPrimaryKey))
            note(*table, relation.destinationForeignKey, *destination);
    }
}

// Each round takes the lowest number that no unplaced one precedes. With a count of 3 and only 2
// preceding 0, the first round passes over 0 and takes 1, the next takes 2, and 0 comes last: {1,
// 2, 0}.
std::vector<size_t> PrecedenceOrder(size_t count, const std::function<bool(size_t first, size_t then)>& precedes) {
    std::vector<size_t> order;
    std::vector<bool> placed(count);
    while (order.size() < count) {
        std::optional<size_t> next;
        for (size_t i = 0; i < count && !next; ++i) {
            bool waits = placed[i];
            // `j != i` keeps a number that precedes itself, such as a table with a key to its own
            // rows, from waiting for itself.
            for (size_t j = 0; j < count && !waits; ++j)
                waits = !placed[j] && j != i && precedes(j, i);
            if (!waits)
                next = i;
        }
        // Reached without a `next` only when all that remain wait for one another or behind such a
        // ring; the lowest unplaced then goes, so that every round places one. The loop needs no
        // bound, since fewer than `count` are placed here.
        for (size_t i = 0; !next; ++i) {
            if (!placed[i])
                next = i;
        }
        placed[*next] = true;
        order.push_back(*next);
    }
    return order;
}

// A dataset comes before those whose `idKeys` name it. Without noted keys the result is simply the
// order of the list.
std::vector<size_t> WriteOrder(const std::vector<ReplicaDataset>& datasets) {
    return PrecedenceOrder(datasets.size(), [&](size_t origin, size_t holder) {
        return std::ranges::any_of(datasets[holder].idKeys, [&](const ReplicaIdKey& key) {
            return EqualsNoCase(key.origin, datasets[origin].name);
        });
    });
}

// `tables` runs parallel to `datasets` and holds the parent's tables, by which a key is recognised
// as an object ID; the names written into the new class are read from the child's tables.
void AddChildClasses(Workspace& child, const std::vector<ReplicaDataset>& datasets,
                     const std::vector<JoinedClass>& classes, const std::vector<TablePtr>& tables) {
    auto* childClasses = child.Offers<RelationshipClasses>();
    if (!childClasses)
        return;
    for (const JoinedClass& each : classes) {
        const RelationshipClass& relation = each.relation;
        const std::optional<size_t> origin = FindDataset(datasets, each.origin);
        const std::optional<size_t> destination = FindDataset(datasets, each.destination);
        const std::optional<size_t> table = each.table.empty() ? std::nullopt : FindDataset(datasets, each.table);
        // The last test covers both a class table that could not be opened in the parent and one
        // that the replica does not hold.
        if (!origin || !destination || (relation.HasTable() && !table))
            continue;
        const TablePtr childOrigin = child.OpenTable(UnqualifiedName(datasets[*origin].name));
        const TablePtr childDestination = child.OpenTable(UnqualifiedName(datasets[*destination].name));
        // Takes the field's name as the child's table has it, or the given name where no such
        // field is found.
        const auto fieldName = [](const Table& table, const String& name) {
            const std::optional<int> at = table.GetFields().Find(name);
            return at ? table.GetFields()[*at].name : name;
        };
        // A primary key that was the parent's object ID is the child's.
        const auto primaryKey = [&](size_t end, const Table& childTable, const String& name) {
            return IsObjectId(*tables[end], name) ? *childTable.GetFields().NameOf(FieldType::Oid)
                                                  : fieldName(childTable, name);
        };
        RelationshipClass made = relation;
        // Keeps what follows the last slash: "Roads/Links" gives "Links". Without a slash rfind
        // returns npos, and adding 1 wraps to 0, so the whole name is kept.
        made.name = UnqualifiedName(relation.name.substr(relation.name.rfind('/') + 1));
        made.group.clear();
        made.origin = childOrigin->Name();
        made.destination = childDestination->Name();
        made.originPrimaryKey = primaryKey(*origin, *childOrigin, relation.originPrimaryKey);
        if (!relation.HasTable()) {
            made.originForeignKey = fieldName(*childDestination, relation.originForeignKey);
            // The name must be final by now, as the child is searched for a class that already
            // bears it.
            childClasses->AddClass(made, childClasses->FindClass(made.name).has_value());
            continue;
        }
        // The class takes the table that the child holds already, with the rows that it was given.
        const TablePtr pairs = child.OpenTable(UnqualifiedName(datasets[*table].name));
        // Replaces the name set above: a class with a table is named after the child's table.
        made.name = UnqualifiedName(pairs->Name());
        made.destinationPrimaryKey = primaryKey(*destination, *childDestination, relation.destinationPrimaryKey);
        made.originForeignKey = fieldName(*pairs, relation.originForeignKey);
        made.destinationForeignKey = fieldName(*pairs, relation.destinationForeignKey);
        childClasses->AddClassOverTable(made);
    }
}

}  // namespace kessaline::replication
