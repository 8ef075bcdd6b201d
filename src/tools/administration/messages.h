/*
 * Gathers the numbered messages of the administration tools, so that the same condition is
 * reported in the same words wherever it arises. The count in MessageTemplate equals the number of
 * {} in the text, filled from left to right, and has to change along with it. Being inline, the
 * constants can be included in several source files. Three messages are functions because they
 * take no template of their own here: they build on another message or on a fixed one.
 */
#pragma once

#include "host/data/versioning/messages.h"
#include "platform/messages.h"
#include "server/messages.h"

/// The messages of the administration tools.
namespace kessaline::msg {

/// The argument says why.
inline constexpr MessageTemplate<1> CannotConnect{565, "Cannot connect to the database. {}"};
// The argument is the file that would have held the password.
inline constexpr MessageTemplate<1> PasswordNotKept{
    566, "The password is not kept in {}, which others could read. For the connection to open, put it in ~/.pgpass "
         "or give it in PGPASSWORD."};
inline constexpr MessageTemplate<1> NotAdministrator{
    684, "Only the geodatabase administrator brv, or a superuser, may change the system tables of {}. Connect as "
         "one of them."};
// Fills the two arguments of a general message: the first names what cannot be written, the second
// gives the reason together with the remedy.
inline Message FolderInGeodatabase(StringView folder) {
    return CannotBeWritten(Format("A workspace in {}", folder),
                           "that place lies in a geodatabase, which cannot hold one. Give a folder of the file system");
}
inline constexpr MessageTemplate<1> NoPersonalGeodatabaseWriter{
    1324, "Cannot create the personal geodatabase {}: no writer for .mdb files is installed. Create a .gdb or .gpkg."};

inline constexpr MessageTemplate<1> NoSpatialIndex{184, "{} has no spatial index to remove."};
/// The arguments are the dataset and the grantee.
inline constexpr MessageTemplate<2> HoldsNoPrivileges{
    63, "{} holds no privileges to change for {}: a relationship class without a table of its own has none. Change "
        "those of its origin and destination tables."};
// Above a level of 100, for example, the next must be at least 300, or 0.
inline constexpr MessageTemplate<0> GridTooSmall{
    1153, "A grid level must be at least three times the size of the one below it, or 0."};
// Each of the three levels has a number of its own, so the level is part of the text and the only
// argument is its size.
inline constexpr MessageTemplate<1> GridLevel1{86082, "Spatial grid 1: {}"};
inline constexpr MessageTemplate<1> GridLevel2{86083, "Spatial grid 2: {}"};
inline constexpr MessageTemplate<1> GridLevel3{86084, "Spatial grid 3: {}"};
inline constexpr MessageTemplate<1> SystemDatabase{
    1401, "The connection leads to the system database {}, which cannot hold a geodatabase. Name another database."};

inline constexpr MessageTemplate<1> NothingToCompress{
    99, "{} holds no geodatabase, so it has no versions to compress. Give a connection to a geodatabase."};
// The text is nothing but its argument, so the caller has to supply the whole sentence.
inline constexpr MessageTemplate<1> NoBrvWorkspace{706, "{}"};
inline constexpr MessageTemplate<1> CannotMigrate{955, "Cannot move the storage of {}."};
// This one is for geodatabases; mosaic datasets have their own message and number below.
inline constexpr MessageTemplate<1> AlreadyCurrent{
    1046, "The geodatabase {} is at the current release already; there is nothing to upgrade."};
inline constexpr MessageTemplate<1> MosaicAlreadyCurrent{
    86310, "The mosaic dataset {} is of the current release already; there is nothing to upgrade."};
inline constexpr MessageTemplate<0> NoUpgradeAction{
    1047, "Neither the pre-requisite check nor the upgrade is asked for. Ask for one of them, or both."};
inline constexpr MessageTemplate<1> NoReleaseToRead{
    1056, "The release of {} cannot be read, so it cannot be upgraded. Give a geodatabase."};
inline constexpr MessageTemplate<1> NotUpgradable{
    1267, "{} is not of a kind that this tool upgrades: it upgrades mosaic datasets."};
inline constexpr MessageTemplate<1> CannotReadSpatialReference{542, "The spatial reference of {} cannot be read."};
inline constexpr MessageTemplate<1> InFeatureDataset{
    660, "{} lies in a feature dataset, whose spatial reference it shares. Upgrade the feature dataset instead."};
// Says that there is nothing to upgrade, unlike the two above it, which name an unreadable
// reference or a dataset that must be upgraded through its container.
inline constexpr MessageTemplate<1> AlreadyHighPrecision{
    661, "The spatial reference of {} is high precision already: every dataset here keeps its coordinates exactly, "
         "or with high precision."};
inline constexpr MessageTemplate<1> CannotOpenRuntimeGeodatabase{
    1730, "Cannot open the runtime geodatabase {}: no reader for .geodatabase files is installed."};
/// Of the name given, its extension, the name made and the kind of workspace.
inline constexpr MessageTemplate<4> NameGetsWorkspaceExtension{
    1731, "The name {} ends in .{}, which is no extension of a {}: it is made as {}. Give the name without it, or make "
          "the other kind of workspace with the tool that makes it."};
/// Of a run that was asked to do nothing.
inline Message NoEffect() {
    // Carries the number 0, unlike the numbered templates around it.
    return Message{0, "Function had no effect."};
}
// For tools that report the condition under its own number; the function below wraps the same
// words in InvalidInput. A change to the wording has to be made in both.
inline constexpr MessageTemplate<0> NoGeodatabase{
    31094, "Geodatabase instance do not exists. This tool works only with an existing geodatabase instance."};
/// The same words, as the tools that flag their input with 152 give them.
inline Message NoGeodatabaseInstance() {
    return InvalidInput(
        "Geodatabase instance do not exists. This tool works only with an existing geodatabase instance.");
}

}  // namespace kessaline::msg
