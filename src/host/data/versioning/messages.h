#pragma once

#include "host/data/messages.h"
#include "platform/message.h"
#include "platform/messages.h"

/// What the version engine and the version tools report.
namespace kessaline::msg {

inline constexpr MessageTemplate<1> ReconcileFailed{84, "The version {} could not be reconciled."};
inline constexpr MessageTemplate<1> ObjectNotVersioned{131, "{} is not registered as versioned."};
/// Of a deletion in a versioned table whose relationship classes would delete rows of a table that is not.
inline Message RelatedNotVersioned(StringView table, StringView related) {
    return {ObjectNotVersioned.id,
            Format("Rows of {} cannot be deleted: {} is not registered as versioned, and its rows that name them would "
                   "be deleted at once for every version. Nothing was deleted. Register {} as versioned (Register As "
                   "Versioned).",
                   table, related, related)};
}
inline constexpr MessageTemplate<1> AlreadyVersioned{130, "{} is already registered as versioned."};
/// What stands in the way of a connection or a version, in its own words.
inline constexpr MessageTemplate<1> ConnectionRefused{198, "{}"};
inline Message NoVersioningCatalogue(StringView workspace) {
    return NotGeodatabaseOfKind(workspace, "it holds no versions. Make it a geodatabase first (Create Enterprise "
                                           "Geodatabase or Enable Enterprise Geodatabase)");
}
inline constexpr MessageTemplate<0> EditsInVersionsKept{
    101, "The table holds edits in versions. Post them and compress, or unregister without keeping them, which keeps "
         "only those of DEFAULT."};
inline constexpr MessageTemplate<1> VersionHeldBy{386, "The version is locked by {}."};
inline constexpr MessageTemplate<1> NotReconciled{
    533, "{} has changed since the version was last reconciled with it. Reconcile again, then post."};
/// Of a post that would change, in its target, a table that the user may not edit; under the number of a post that
/// cannot be made.
inline Message PostNeedsEditing(StringView edit, StringView target, StringView table) {
    return {NotReconciled.id,
            Format("The version {} cannot be posted to {}: the user of this connection may not edit {}, whose rows the "
                   "post would change there. Nothing was posted. The table's owner can grant the right to change it "
                   "(Change Privileges), or a user who has it can post.",
                   edit, target, table)};
}
inline constexpr MessageTemplate<1> VersionNameTaken{
    534, "A version named {} already exists under this owner. Choose another name."};
inline constexpr MessageTemplate<1> VersionNotFound{1095, "There is no version {} that this user may see."};
inline constexpr MessageTemplate<1> BadVersionName{
    1148, "Cannot create or rename the version {}: the name is empty, holds a full stop or a quote, or is longer "
          "than 62 characters."};
/// Of the reasons that 1148 gives, the one that a name can have among the versions.
inline Message VersionNameInUse(StringView version) {
    return {BadVersionName.id,
            Format("Cannot create or rename the version {}: a version of that name is there already. Choose "
                   "another name.",
                   version)};
}
inline constexpr MessageTemplate<1> VersionNotOurs{
    1149, "The version {} belongs to another user, who has not opened it to others in this way."};
inline constexpr MessageTemplate<1> VersionHasChildren{
    1150, "The version {} has child versions, which would lose their parent. Delete them first (Delete Version)."};
/// The output's own number, since a view is made by name.
inline Message ViewNameTaken(StringView view) {
    return {OutputExists.id,
            Format("Another table or view is named {}. Choose another name for the versioned view.", view)};
}
inline constexpr MessageTemplate<1> NotArchiving{1539, "{} keeps no history, so there is none to stop."};
/// A one-way replica that tracks its changes by archiving reads them from the history of its datasets.
inline Message NotArchivedForReplica(StringView table) {
    return {NotArchiving.id,
            Format("{} keeps no history, which a one-way replica that uses archiving reads its changes from. Enable "
                   "Archiving on it first, or track the changes through versions.",
                   table)};
}
inline constexpr MessageTemplate<1> TableBeingEdited{
    1602, "{} is being edited. Try again when the sessions that edit it have ended."};

inline constexpr MessageTemplate<2> NoCheckOut{
    62, "{} holds no check-out of {}: none of its replicas is named like a version there."};
inline constexpr MessageTemplate<1> ForeignMessage{
    659, "The message belongs to the replica {}, which this geodatabase does not hold."};

/// Of a message that another side of the replica sent, or that is for another side: the replica, what the message
/// says of its sender and target, the geodatabase and its side.
inline constexpr MessageTemplate<4> MessageNotForThisSide{
    88013, "The message of the replica {} {}, but {} holds the replica's {}, which takes only the messages that its "
           "partner sends it. Import it on the other side."};
/// The message's generations, the replica, and a sentence of those that are missing.
inline constexpr MessageTemplate<4> GenerationsMissing{
    88014, "The message holds the generations {} to {} of the replica {}, but {} Import the missing messages first, "
           "or have the sender export its unacknowledged changes again (Re-Export Unacknowledged Messages)."};
inline constexpr MessageTemplate<3> GenerationsReceivedAlready{
    88015, "The message holds the generations {} to {} of the replica {}, which this side has received already, so "
           "nothing of it was imported."};
inline constexpr MessageTemplate<3> AcknowledgesUnsent{
    88016, "The acknowledgement is of the generation {} of the replica {}, but this side has sent only up to {}. "
           "Nothing of it was taken."};

/// Of a re-export into XML of rows whose values the generation sent cannot be written so: the object IDs, as many as
/// `count`, the dataset and the generation.
inline Message RowsSentAsTheyAreNow(StringView oids, size_t count, StringView dataset, int64_t generation) {
    return {0, Format("{} {} of {} {} sent again as {} now: what generation {} sent of {} held characters that XML "
                      "cannot hold, so that a message of XML cannot carry it. The next message sends whatever changes "
                      "after this one.",
                      count == 1 ? "The row of object ID" : "The rows of object IDs", oids, dataset,
                      count == 1 ? "is" : "are", count == 1 ? "it is" : "they are", generation,
                      count == 1 ? "it" : "them")};
}

/// Of a re-export when the other side has acknowledged all that this side sent, under the number of a replication
/// operation that failed: nothing is written.
inline Message NothingUnacknowledged(StringView replica, int64_t acknowledged) {
    return NotCarriedOut(
        acknowledged == 0
            ? Format("The replica {} has sent no data changes yet, so none can be exported again. Export "
                     "Data Change Message sends its changes.",
                     replica)
            : Format("The replica {} has no unacknowledged data changes to export again: the other side has "
                     "acknowledged every generation that this side sent, up to {}. Nothing was written.",
                     replica, acknowledged));
}

inline constexpr MessageTemplate<1> KeepsHistory{
    1594, "{} keeps its history, so the keys of its relationship class cannot change. Disable archiving first."};
/// Of a table and a count of replicas with its noun ("1 replica"); `HoldingReplica` follows of each.
inline constexpr MessageTemplate<2> ReplicasHoldObjectIds{
    1692, "{} is held by {}, whose rows keep its object IDs; its relationship class cannot be migrated."};
inline constexpr MessageTemplate<1> HoldingReplica{1693, "The replica {} holds it."};

/// Of what cannot be written, then why.
inline constexpr MessageTemplate<2> CannotBeWritten{792, "{} cannot be written: {}."};
/// Of a replica message that cannot be put where it was asked for; the cause follows.
inline Message MessageNotWritten(StringView path) {
    return CannotBeWritten(Format("The replica message {}", path), "its file cannot be made or filled.");
}

/// The second argument lists the endings that the parameter takes, such as ".json" or ".xml or .gdb".
inline constexpr MessageTemplate<2> WrongFileType{
    1156, "{} is not a file of a type that this parameter takes. Give a file whose name ends in {}."};
inline Message MessageNotWritable(StringView path) {
    return WrongFileType(path, ".xml or .gdb (a .mdb cannot be written here)");
}

inline Message VersionInUse(StringView version) {
    return ConnectionRefused(Format(
        "The version {} is being edited, reconciled or posted by another session. Try again when it has finished.",
        version));
}

}  // namespace kessaline::msg
