/*
 * Holds the numbered errors of the packaging tools as compile-time templates, whose argument is
 * the number of places that the caller fills.
 */
#pragma once

#include "host/data/package/messages.h"
#include "server/messages.h"

/// What the packaging tools share in their reports.
namespace kessaline::msg {

inline constexpr MessageTemplate<1> LayerHasNoDescription{
    1115, "The layer {} has no description. Describe it, so that those who receive its package know what it shows."};
inline constexpr MessageTemplate<1> AnalysisNotRun{
    1122, "The map document cannot be analysed before it is packaged: {}. Repair what its layers read, and package "
          "it again."};
inline constexpr MessageTemplate<1> NoSuchResult{
    1121, "{} names no result: give a results file (.rlt) or the name of a tool that has run in this session."};
// The first place takes the path that the user gave, the second the reason, worded as a clause
// without a full stop, since the template sets a colon before it and a full stop after it.
inline constexpr MessageTemplate<2> NoOfflineReplica{
    1123, "{} cannot be synchronized: {}. Take the map offline from versioned tables of one geodatabase, with "
          "GlobalIDs, so that its data is a check-out."};
inline constexpr MessageTemplate<1> ResultToolNotValid{
    1249, "The tool {} no longer takes the values of its result. Run it again, and package the new result."};

}  // namespace kessaline::msg
