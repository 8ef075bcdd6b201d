/*
 * Holds the texts that the version, archiving and replication tools show, most as constants that
 * pair a message number with a text. The template argument is the number of {} places in the text,
 * which the caller's values fill. Where the wording hangs on a count or the number belongs to
 * another message, a function builds the Message instead. The definitions are inline, so the
 * header can go into many source files.
 */
#pragma once

#include "host/data/versioning/messages.h"
#include "platform/messages.h"
#include "server/messages.h"

/// The messages of the version tools.
namespace kessaline::msg {

inline constexpr MessageTemplate<1> CannotArchive{
    1537, "{} cannot keep a history: only the tables of a PostgreSQL geodatabase can."};
inline constexpr MessageTemplate<1> AlreadyArchiving{1538, "{} keeps its history already."};
inline constexpr MessageTemplate<1> CannotBeRegistered{
    133, "{} cannot be registered as versioned: only the tables of a PostgreSQL geodatabase can."};
// This and the next three refuse a single member of a feature dataset. The place takes the
// member's name, and the text sends the user to the whole dataset; they differ by action:
// register, unregister, enable or disable archiving.
inline constexpr MessageTemplate<1> RegisterFeatureDataset{
    1332, "{} is in a feature dataset, whose members are registered as versioned together: register the feature "
          "dataset."};
inline constexpr MessageTemplate<1> UnregisterFeatureDataset{
    1333, "{} is in a feature dataset, whose members are versioned together: unregister the feature dataset."};
inline constexpr MessageTemplate<1> EnableOnFeatureDataset{
    1540, "{} is in a feature dataset, which keeps the history of its members: enable archiving on the feature "
          "dataset."};
inline constexpr MessageTemplate<1> DisableOnFeatureDataset{
    1541, "{} is in a feature dataset, which keeps the history of its members: disable archiving on the feature "
          "dataset."};
inline constexpr MessageTemplate<1> CannotBeVersioned{
    1542, "{} cannot be versioned, so it cannot keep a history: only the datasets of a PostgreSQL geodatabase can."};
/// Post Version's refusal of a version that has not met any since it was made.
inline Message NeverReconciled(StringView version) {
    // Borrows the number of NotReconciled and changes only the text, so whoever goes by the number
    // sees the same refusal.
    return {NotReconciled.id, Format("{} has not been reconciled with any version. Reconcile it with the version to "
                                     "post to, then post.",
                                     version)};
}
/// Of a batch reconcile that left versions unreconciled, unposted or undeleted; the others keep what was done.
inline Message VersionsNotFinished(const StringArray& unfinished, size_t total) {
    // unfinished must name at least one version, as front() on an empty array is undefined; total
    // counts the whole batch. This case comes first because a batch of one would also meet the
    // next test and read as "None of the 1 versions".
    if (total == 1)
        return {ReconcileFailed.id,
                Format("The version {} was not finished; the warnings say why.", unfinished.front())};
    // Three failures of three give "None of the 3 versions was finished: a, b, c", with the hint
    // at the warnings after it.
    if (unfinished.size() == total)
        return {ReconcileFailed.id, Format("None of the {} versions was finished: {}; the warnings say why.", total,
                                           Join(unfinished, ", "))};
    // Two failures of five give "2 of the 5 versions were not finished: a, b". Only this case adds
    // that the others were.
    return {ReconcileFailed.id, Format("{} of the {} versions were not finished: {}; the warnings say why. The others "
                                       "were.",
                                       unfinished.size(), total, Join(unfinished, ", "))};
}
inline Message ReplicationFailed(StringView cause) {
    // The cause follows a full stop, so it should be a sentence of its own. The message itself is
    // built by NotCarriedOut, so no number is given here.
    return NotCarriedOut(Format("The replication operation failed. {}", cause));
}
inline constexpr MessageTemplate<1> DataChangesNotExported{286, "The data changes cannot be exported. {}"};
// This and the next three share a beginning and differ in the operation refused, so each has its
// own number.
inline constexpr MessageTemplate<1> NoReplicasToAcknowledge{
    282, "{} holds no geodatabase, so it has no replicas to acknowledge messages of."};
inline constexpr MessageTemplate<1> NoReplicasToSendChanges{
    284, "{} holds no geodatabase, so it has no replicas to export data changes of."};
inline constexpr MessageTemplate<1> NoReplicasToSynchronize{
    655, "{} holds no geodatabase, so it has no replicas to synchronize."};
inline constexpr MessageTemplate<1> NoReplicasToDescribe{
    657, "{} holds no geodatabase, so it has no replicas to export the schema of."};
inline constexpr MessageTemplate<0> NoGeometryFeatures{420, "None of the replica geometry features has a shape."};
// Most of these progress messages come in pairs, the start on an even number and the end on the
// odd one after it, as 86008 and 86009. ImportingSchema, 86038, is paired with ReplicaChangesDone,
// 86039.
inline constexpr MessageTemplate<0> ReplicaSchemaComparing{86008, "Comparing the replica schema..."};
inline constexpr MessageTemplate<0> ReplicaSchemaCompared{86009, "The replica schema was compared."};
inline constexpr MessageTemplate<0> CreatingReplica{86018, "Creating the replica..."};
inline constexpr MessageTemplate<0> ReplicaCreated{86019, "The replica was created."};
inline constexpr MessageTemplate<0> CreatingServerReplica{86022, "Creating the replica from the server..."};
inline constexpr MessageTemplate<0> ServerReplicaCreated{86023, "The replica was created from the server."};
inline constexpr MessageTemplate<0> CreatingFootprints{86020, "Creating the replica footprints..."};
inline constexpr MessageTemplate<0> FootprintsCreated{86021, "The replica footprints were created."};
inline constexpr MessageTemplate<0> AcknowledgementExported{86028, "The acknowledgement message was exported."};
inline constexpr MessageTemplate<0> DataChangesExported{86029, "The data change message was exported."};
inline constexpr MessageTemplate<0> ExportingSchema{86030, "Exporting the replica schema..."};
inline constexpr MessageTemplate<0> SchemaExported{86031, "The replica schema was exported."};
inline constexpr MessageTemplate<0> ImportingMessage{86036, "Importing the message..."};
inline constexpr MessageTemplate<0> MessageImported{86037, "The message was imported."};
inline constexpr MessageTemplate<0> ImportingSchema{86038, "Importing the replica schema changes..."};
/// Import Replica Schema and Re-Export Unacknowledged Messages both end with it.
inline constexpr MessageTemplate<0> ReplicaChangesDone{86039, "The replica's changes were written."};
inline Message ReExportNotValidated() {
    return GeneralFailure("An error was encountered while validate REExportUnAcknowledgementMessages.");
}
inline constexpr MessageTemplate<2> Unreadable{328, "{} cannot be read: {}"};
inline constexpr MessageTemplate<0> Synchronized{86060, "The replica was synchronized."};
inline constexpr MessageTemplate<1> DeltaCheckedIn{86080, "The delta database {} was checked in."};
/// Of a count of conflicts, as `Counted` gives it, and what became of them.
inline constexpr MessageTemplate<2> ConflictsFound{495, "{} found and {}."};
inline constexpr MessageTemplate<0> NotVersioned{154, "The dataset is not registered as versioned."};
inline constexpr MessageTemplate<0> SeveralDatabases{155, "The datasets come from more than one geodatabase."};
inline constexpr MessageTemplate<0> FolderNotGeodatabase{
    656, "A folder cannot hold replica footprints. Choose a geodatabase."};
inline constexpr MessageTemplate<1> NotLocalGeodatabase{
    1157, "{} cannot be a check-out: name a .gpkg or a .gdb. A .mdb cannot be written here."};

// The messages from here on are used by the field conflict filter tools. This one takes the title
// of the parameter, such as Input Table, since there is no table to name yet.
inline constexpr MessageTemplate<1> InputMissing{606, "{} is missing or is not a table of a geodatabase."};
inline constexpr MessageTemplate<1> NoWorkspaceOf{87, "The workspace of {} cannot be opened."};
inline constexpr MessageTemplate<1> CatalogueTooOld{
    1248, "The geodatabase must be of release {} or later, with the catalogue that keeps its versions."};
inline constexpr MessageTemplate<1> EveryFieldFiltered{
    1611, "Every field of {} that can carry a conflict filter has one already."};
inline constexpr MessageTemplate<1> NoFieldFiltered{1612, "No field of {} has a conflict filter."};
// The kinds listed here restate c_filterableTypes of those tools; a type added there must be added
// here.
inline constexpr MessageTemplate<1> NoFilterableField{
    1617, "No field of {} can carry a conflict filter: only whole and real numbers, texts, dates and GUIDs that the "
          "geodatabase does not use itself can."};
// This and the next are warnings about single fields, given after the filters were written; they
// do not stop the run.
inline constexpr MessageTemplate<1> FieldAlreadyFiltered{1613, "The field {} has a conflict filter already."};
inline constexpr MessageTemplate<1> FieldNotFiltered{1614, "The field {} has no conflict filter to remove."};

}  // namespace kessaline::msg
