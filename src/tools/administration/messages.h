#pragma once

#include "host/data/versioning/messages.h"
#include "platform/messages.h"
#include "server/messages.h"

/// The messages of the administration tools.
namespace kessaline::msg {

/// The argument says why.
inline constexpr MessageTemplate<1> CannotConnect{565, "Cannot connect to the database. {}"};
inline constexpr MessageTemplate<1> PasswordNotKept{
    566, "The password is not kept in {}, which others could read. For the connection to open, put it in ~/.pgpass "
         "or give it in PGPASSWORD."};
inline constexpr MessageTemplate<1> NotAdministrator{
    684, "Only the geodatabase administrator brv, or a superuser, may change the system tables of {}. Connect as "
         "one of them."};
inline constexpr MessageTemplate<1> FolderInGeodatabase{
    792, "{} lies in a geodatabase, which cannot hold a workspace. Give a folder of the file system."};
inline constexpr MessageTemplate<1> NoPersonalGeodatabaseWriter{
    1324, "Cannot create the personal geodatabase {}: no writer for .mdb files is installed. Create a .gdb or .gpkg."};

inline constexpr MessageTemplate<1> NoSpatialIndex{184, "{} has no spatial index to remove."};
inline constexpr MessageTemplate<0> GridTooSmall{
    1153, "A grid level must be at least three times the size of the one below it, or 0."};
inline constexpr MessageTemplate<1> GridLevel1{86082, "Spatial grid 1: {}"};
inline constexpr MessageTemplate<1> GridLevel2{86083, "Spatial grid 2: {}"};
inline constexpr MessageTemplate<1> GridLevel3{86084, "Spatial grid 3: {}"};
inline constexpr MessageTemplate<1> SystemDatabase{
    1401, "The connection leads to the system database {}, which cannot hold a geodatabase. Name another database."};

inline constexpr MessageTemplate<0> NoGeodatabase{
    31094, "Geodatabase instance do not exists. This tool works only with an existing geodatabase instance."};

}  // namespace kessaline::msg
