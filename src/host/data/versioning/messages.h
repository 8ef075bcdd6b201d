#pragma once

#include "platform/message.h"
#include "platform/messages.h"

/// What the version engine and the version tools report.
namespace kessaline::msg {

inline constexpr MessageTemplate<1> ReconcileFailed{84, "The version {} could not be reconciled."};
inline constexpr MessageTemplate<1> ObjectNotVersioned{131, "{} is not registered as versioned."};
inline constexpr MessageTemplate<1> AlreadyVersioned{130, "{} is already registered as versioned."};
/// What stands in the way of a connection or a version, in its own words.
inline constexpr MessageTemplate<1> ConnectionRefused{198, "{}"};
inline constexpr MessageTemplate<1> NoVersioningCatalogue{
    301, "{} holds no versions. Make it a geodatabase first (Create Enterprise Geodatabase or Enable Enterprise "
         "Geodatabase)."};
inline constexpr MessageTemplate<1> VersionHeldBy{386, "The version is locked by {}."};
inline constexpr MessageTemplate<1> NotReconciled{
    533, "{} has changed since the version was last reconciled with it. Reconcile again, then post."};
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

/// The host's number for a message that cannot be put where it was asked for.
inline Message MessageNotWritten(StringView path) {
    return {792, Format("The replica message {} cannot be written.", path)};
}

inline constexpr MessageTemplate<2> WrongFileType{1156, "{} is not a file of a type that this parameter takes: {}."};
inline Message MessageNotWritable(StringView path) {
    return WrongFileType(path, ".xml or .gdb (a .mdb cannot be written here)");
}

inline Message VersionInUse(StringView version) {
    return ConnectionRefused(Format(
        "The version {} is being edited, reconciled or posted by another session. Try again when it has finished.",
        version));
}

}  // namespace kessaline::msg
