/*
 * Defines the numbered texts with which the packaging tools report errors and warnings, each
 * filled in by its caller with as many values as the template argument says. The values go into
 * the {} marks in order, so a reworded text must keep the number and the order of its marks.
 */
#pragma once

#include "host/data/package/messages.h"
#include "platform/messages.h"

/// The messages of the packaging tools.
namespace kessaline::msg {

// The 100 is written out in the text, so it must change together with c_longPath, which decides
// when the message is posted.
inline constexpr MessageTemplate<1> LongExtractionPath{
    1257, "The path {} is longer than 100 characters, which some programs that open packages cannot reach. Extract "
          "into a folder of a shorter path."};
inline constexpr MessageTemplate<1> MapHasNoDescription{
    1117, "The map document {} has no description. Describe it, so that those who receive its package know what it "
          "shows."};
inline constexpr MessageTemplate<1> NoTilingScheme{
    1120, "No tiling scheme can be read from {}. Give a tiling-scheme file or a tile cache's conf.xml."};
inline constexpr MessageTemplate<1> CannotMakeOutputFolder{
    695, "The output folder {} can be neither made nor found. Make its parent folder first, or choose a folder."};
inline constexpr MessageTemplate<1> ToolboxHasNoDescription{
    1118, "The toolbox {} has no description. Describe it, so that those who receive its package know what it does."};
inline constexpr MessageTemplate<2> CannotSignIn{
    1560, "Cannot sign in to the portal as {}: {}. Check the user's name, the API token and the portal's address."};
// Takes the package, its size in bytes and then the limit.
inline constexpr MessageTemplate<3> PackageTooLarge{
    1147, "The package {} holds {} bytes, more than the {} that the portal takes. Package less, or raise the "
          "portal's MaxUploadBytes where the account allows it."};
inline constexpr MessageTemplate<2> PackageNotProcessed{
    1740, "The portal did not take the package {}: {}. It is not shared; upload it again."};
inline constexpr MessageTemplate<1> BasemapOfAService{
    111000004, "{}: a basemap layer whose source is a service cannot be taken offline. Draw it from data."};

}  // namespace kessaline::msg
