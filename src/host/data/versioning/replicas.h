#pragma once

#include "host/data/workspace.h"

/// Replicas: the rows of versioned tables of a PostgreSQL geodatabase, copied into a child that is edited away from
/// the database (a `.gpkg`, a `.gdb` or another PostgreSQL geodatabase), and the messages that carry the edits of
/// either side to the other.
///
/// Guarantees, each tested under its name:
/// - *Any program's edits are found.* Each side keeps, by GlobalID, its rows as it last sent them and as the other
///   side last acknowledged them (the merge base), so a message is the difference between what the side holds now and
///   that base, whoever made the edits.
/// - *Applying is idempotent and ordered.* Inserts, updates and deletes are matched by GlobalID, so a message that is
///   applied twice changes nothing the second time; a message that would skip a generation is refused, as is one of
///   another replica (659).
/// - *Conflicts are decided once.* A row that the receiver changed since the base and that the message changes too is
///   a conflict (by attribute: only where one field got two values); it takes the favoured side, and the other side
///   learns of the outcome with the next message. MANUAL favours the receiver and notes each conflict with the
///   receiver's replica records (`ReplicaStore::NoteConflicts`), in the same transaction, to be reviewed.
/// - *Messages never steer the database.* Names of datasets and fields in a message are matched to the replica's own
///   and refused otherwise; they never become SQL. XML is read without document types or entities, and archive
///   entries that climb out of their folder are refused.
/// - *A child applies a message whole.* The edits of a `.gpkg` child and the change of its merge base commit in one
///   transaction; those of a `.gdb` child in one publication of its folder, with a new copy of its records.
/// - *A new replica lands on both sides, or leaves both as they were.* The parent commits its records (and a
///   check-out's version) in one transaction, the child last: a `.gpkg` in one transaction of its file, a `.gdb` or a
///   new `.gpkg` in one step from a stage beside it, and a database's new tables, which commit one by one, go again
///   when a later step fails; the parent's records are then taken back. A run killed between the two commits leaves
///   the parent a replica that its child does not hold, which the next of its name to that child replaces.
/// - *A synchronization stopped halfway is finished by the next.* Each side commits on its own; a side that took all
///   that the other sent is first acknowledged as having it, so nothing travels or is applied twice.
/// - *Related rows follow the rows that bring them.* On the parent, a dataset with relations holds the rows related
///   to those that the replica holds of their origins, as the replica's version shows them (or the state that a
///   message starts or ends at), not as the base tables hold them; what each message sends keeps to them.
/// - *Keys follow the rows that they name.* The child gets the relationship classes between the datasets that it
///   holds, attachments among them; a key that holds object IDs holds each side's own ids of the rows that it names,
///   however the two sides number their rows, while keys of GlobalIDs and of other values pass as they are.
/// - *Relationships travel as rows.* A class with a table of its own (many to many, or attributed) between two of the
///   replica's datasets comes along with its table, whose rows are known by GlobalIDs of their own, as those of any
///   dataset are: so each pair, and each of several rows that pair the same two rows, is inserted, changed and
///   deleted on its own, with its attributes, and the merge base finds any program's edits of it. Such a table must
///   have a GlobalID field and be registered as versioned, as every dataset of a replica; the parent reads it in the
///   replica's version. It holds the rows that pair two rows that the replica holds (`ReplicaRelation::pairs`); its
///   keys of object IDs travel as the GlobalIDs of the rows that they name.
/// - *No secret is kept.* A replica records its partner by the path of its workspace, never by a connection's texts.
namespace kessaline {

/// The numbers are those of `brv.replicas.kind`.
enum class ReplicaKind { OneWay = 1, ChildToParent = 2, TwoWay = 3 };

/// Which of its changes a side puts into a message.
enum class ChangesMode {
    Unacknowledged = 1,
    New = 2,
    Both = 3,
    Neither = 4,
    /// What the most recent message sent of the unacknowledged changes.
    MostRecent = 5
};

enum class ConflictPolicy { Manual = 1, FavourImported = 2, FavourDatabase = 3 };

/// How rows of a replica's dataset come along with the rows that the replica holds of another, its origin: those whose
/// field `key` holds a value that the field `originKey` of such a row holds. Through a table that the replica does
/// not hold, the values pass from its field `throughOriginKey` to its field `throughKey` in each of its rows.
///
/// The table of a relationship class holds instead, through its two relations of `pairs`, the rows that pair a row
/// held of the one end with a row held of the other, and no others: the relationships between the rows that the
/// replica holds, whatever the table's own filter says.
struct ReplicaRelation {
    String origin;
    String originKey, key;
    String through, throughOriginKey, throughKey;
    bool pairs = false;

    bool operator==(const ReplicaRelation&) const = default;
};

/// A field of a replica's dataset that holds the object IDs of rows of another of its datasets, `origin`: a key of a
/// relationship class. Each side numbers its rows itself, so in messages and merge bases the field holds the GlobalID
/// of the row that it names, and each side keeps its own object ID of that row; null where the side holds no such row.
struct ReplicaIdKey {
    String field, origin;

    bool operator==(const ReplicaIdKey&) const = default;
};

struct ReplicaDataset {
    /// The table's name in this side's workspace: in a database with its owner, "owner.name", so that every user who
    /// may edit it finds it; in a `.gpkg` or `.gdb` child without. Messages name it without its owner.
    String name;
    /// The stored names of the fields that travel, the shape among them as "SHAPE".
    StringArray fields;
    String whereClause;
    /// Takes no rows of its own.
    bool schemaOnly = false;
    /// Takes every row, whatever the replica's area.
    bool allRows = false;
    /// On the parent: the rows of a layer's selection, the only ones of its own that it takes.
    std::optional<IdSet> selection;
    /// The rows related to those that the replica holds of other datasets come along too.
    std::vector<ReplicaRelation> related;
    /// Its fields that hold object IDs of rows of the replica's other datasets.
    std::vector<ReplicaIdKey> idKeys;

    bool HoldsRows() const { return !schemaOnly || !related.empty(); }
};

/// How a database that is a replica's partner is known without a connection file: never by a password.
struct PartnerDatabase {
    String server, instance, database, user;

    bool operator==(const PartnerDatabase&) const = default;
};

struct ReplicaInfo {
    String name, guid, owner;
    /// 0 where the data came from, 1 in the child.
    int role = 0;
    ReplicaKind kind = ReplicaKind::TwoWay;
    /// 1 simple, 2 full.
    int model = 2;
    bool checkOut = false;
    /// On the parent: the version that the replica reads and writes, as "owner.name".
    String version;
    /// The path of the other side's workspace.
    String partner;
    /// Of a partner that is a database, for finding it by another connection file when that path is gone.
    std::optional<PartnerDatabase> partnerDatabase;
    /// Well-known text of the area that the replica holds, or empty.
    String geometry;
    /// The generations: the last this side sent, received and had acknowledged.
    int64_t sent = 0, received = 0, acked = 0;
    /// Whether this side sends data changes now.
    bool sender = false;
    /// A one-way replica whose parent finds its changes in the history of its datasets, each generation a moment of
    /// it, rather than in the states of its versions.
    bool archiving = false;
    std::vector<ReplicaDataset> datasets;

    bool IsParent() const { return role == 0; }
    /// The code that a check-out reports itself by.
    int KindCode() const { return checkOut ? 4 : static_cast<int>(kind); }
};

/// Which rows a dataset that relationship classes join to a new replica's datasets takes of its own.
enum class Expansion {
    /// No dataset is added.
    None,
    /// A feature class the rows in the replica's area, a table none.
    Defaults,
    SchemaOnly,
    AllRows,
    /// Those in the replica's area.
    Filtered
};

/// One input of a new replica: a table of the parent, and the rows of it that are wanted.
struct ReplicaSource {
    TablePtr table;
    QueryFilter filter;
    bool schemaOnly = false;
    /// Every row, whatever the replica's area and the filter.
    bool allRows = false;
};

struct NewReplica {
    String name;
    ReplicaKind kind = ReplicaKind::TwoWay;
    bool checkOut = false;
    int model = 2;
    /// Which side sends the first data changes.
    bool childSendsFirst = true;
    /// Copies no rows.
    bool schemaOnly = false;
    /// Of a one-way replica: the parent finds what changed since a generation in the history that archiving keeps of
    /// DEFAULT, each generation a moment of it. The datasets must keep their history (1539), and the rows are read
    /// from DEFAULT. Other replicas track their changes through versions whatever it says.
    bool archiving = false;
    /// Keeps the tables of the datasets' names that the child has already, their fields, indexes and rules, emptied
    /// and filled with the replica's rows; the others are made.
    bool reuseSchema = false;
    std::optional<Geometry> geometry;
    /// Replaces a replica of the same name to the same child, and the version of a check-out that it was.
    bool replace = false;
    /// Adds the tables that relationship classes join to the sources, to theirs in turn, the classes' own tables and
    /// attachments: each once, after the sources, in the order found. One that a replica cannot hold (not versioned,
    /// without a GlobalID field, or, with `archiving`, without a history) is left out, and `warn` is told why; with
    /// `archiving`, so are the related rows that a class whose table has no history would bring.
    Expansion expansion = Expansion::None;
    /// Each dataset takes, besides the rows of its own, those related to the rows that the replica holds of the
    /// datasets at the origins of its relationship classes, found from origin to destination, many to many through
    /// the class's table. Every message keeps to them: a row that becomes related travels as an insert, one that stops
    /// being related as a delete.
    bool relatedData = false;
    std::function<void(const String&)> warn;
};

struct ImportOutcome {
    String replica;
    bool acknowledgement = false;
    /// The message's generations, of which this side had received all: nothing of it was imported.
    int64_t first = 0, last = 0;
    bool alreadyReceived = false;
    int64_t applied = 0, conflicts = 0;
    /// The conflicts that a manual receiver left as it holds them, each as "points: object ID 3 (amount)".
    StringArray left;
};

/// The path of the replica's other side: its own, while it exists, else that of the first connection file in the
/// user's connections folder (`$XDG_CONFIG_HOME/kessaline/connections/`, by name) that names the partner's server,
/// instance, database and user. None when neither is there.
std::optional<String> FindPartner(const ReplicaInfo& replica);

/// The replicas of a PostgreSQL geodatabase, parent or child, or of a `.gpkg` or `.gdb` child; none elsewhere.
std::vector<ReplicaInfo> ListReplicas(Workspace& workspace);
std::optional<ReplicaInfo> FindReplica(Workspace& workspace, StringView name);

/// How far a long replica operation has come: what it is doing, and how many of how many steps are done (the total
/// 0 when it is not known). It is told often. While `mayStop`, it may throw to stop the operation, which then keeps
/// nothing; afterwards the operation is past the point from which it can stop.
using ReplicaProgress = std::function<void(StringView activity, int64_t done, int64_t total, bool mayStop)>;

/// Makes the child at `childPath` (a `.gpkg` or `.gdb`, created when missing, or the `.brv` connection of another
/// PostgreSQL geodatabase, whose tables go into the schema of its user) and the replica on both sides. The sources
/// must be tables of one database, each with a GlobalID field. For a check-out, a version "<user>.<name>" is made
/// under the sources' version, and the replica reads and writes in it. A replica of the name that the child does not
/// hold, which a stopped run left, gives way, with the tables that it names there. Returns the parent's record.
ReplicaInfo CreateReplica(const std::vector<ReplicaSource>& sources, StringView childPath, const NewReplica& options,
                          const ReplicaProgress& progress = {});

/// Writes the side's changes into a new data-change message at `path` (".xml"). False when there were none to send
/// beyond what was sent already, though the message is written all the same. With `writtenAt`, a message of XML that
/// holds a text that XML cannot goes into a .gdb of the same name instead, as a message in passing may, and
/// `writtenAt` takes the path that was written.
bool ExportDataChanges(Workspace& workspace, StringView replica, StringView path, ChangesMode mode,
                       bool switchToReceiver, String* writtenAt = nullptr);
void ExportAcknowledgement(Workspace& workspace, StringView replica, StringView path);
/// The datasets of the replica, their fields and shapes, as this side holds them.
void ExportReplicaSchema(Workspace& workspace, StringView replica, StringView path);
/// Writes what differs between the replica's schema here and the one in the file at `schemaPath`.
void CompareReplicaSchema(Workspace& workspace, StringView schemaPath, StringView changesPath);
/// Adds the fields that a schema-changes file lists as missing here.
void ImportReplicaSchema(Workspace& workspace, StringView changesPath);

/// Applies a data-change message or an acknowledgement to the side of its replica that the workspace holds.
ImportOutcome ImportMessage(Workspace& workspace, StringView path, ConflictPolicy policy, bool byAttribute);
/// The replica that a message file belongs to, and whether it holds data changes.
std::pair<String, bool> ReadMessageHeader(StringView path);

/// Sends the changes of one side to the other directly: `direction` 1 from the first to the second, 2 back, 3 both.
/// Where both changed a row, the first keeps its values (FavourImported: takes the second's) and, both ways, the
/// second takes them: by object the whole row, by attribute those of the fields that both changed. In one direction
/// under Manual the receiver keeps its own and notes the conflict, as an import does. A direction in which neither
/// side sends is refused. Returns the number of conflicts; `left` takes those that a manual receiver left, as
/// `ImportOutcome::left` does.
int64_t Synchronize(Workspace& first, Workspace& second, StringView replica, int direction, ConflictPolicy policy,
                    bool byAttribute, StringArray* left = nullptr);

/// Applies the edits of a check-out child to the parent's version of it and ends the check-out; with `reconcile`,
/// the version is reconciled with its parent version and posted. `deltaPath` is a data-change message of the
/// child's, in place of reading the child itself. The edits, the reconcile and post and the parent's end of the
/// check-out commit in one transaction; a run that stops before it leaves the parent as it was, and one that stops
/// after it leaves the child's and the parent's records to go, which the next check-in of the child removes.
/// Returns the number of conflicts that the reconcile found, each resolved in favour of the check-out's edits.
int64_t CheckIn(Workspace& parent, Workspace* child, StringView deltaPath, bool reconcile);
/// The check-out replica that a child holds and the parent knows by a version, if any.
std::optional<ReplicaInfo> FindCheckOut(Workspace& child, Workspace& parent);
/// Whether `CheckIn` has work to do: the child holds a check-out of the parent, or a check-in that stopped after the
/// child's record went left the parent's.
bool HasCheckOut(Workspace& child, Workspace& parent);

/// A polygon feature class of the replicas' areas: name, kind, role and partner.
void CreateReplicaFootprints(Workspace& workspace, StringView outputPath);

}  // namespace kessaline
