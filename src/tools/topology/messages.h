/*
 * Keeps the numbers and wording of the messages that the topology and geometric network tools
 * share. Most are constant templates, called like functions with as many arguments as the
 * template's number says, which fill the braces in order. Messages that borrow a number, or are
 * put together by another function, are functions that return a finished Message.
 */
#pragma once

#include "engines/network/messages.h"

/// The messages of the topology and geometric network tools.
namespace kessaline::msg {

// This is a reference to a message defined elsewhere, not a copy, so number and text change
// together with CannotOpenGiven.
inline constexpr const auto& CannotOpenTopology = CannotOpenGiven;
inline constexpr MessageTemplate<1> TopologyNameInvalid{
    173, "The name \"{}\" is not allowed for a topology here. Use letters, digits and underscores."};
inline constexpr MessageTemplate<1> CannotCreateTopology{205, "Cannot create the topology {}."};
/// The same failure, of a geometric network.
inline Message CannotCreateNetwork(StringView path) {
    // The number is taken from CannotCreateTopology, so both failures are reported as 205 and
    // differ in their text alone.
    return {CannotCreateTopology.id, Format("Cannot create the geometric network {}.", path)};
}
inline constexpr MessageTemplate<0> CreatingTopology{86024, "Creating the topology..."};
inline constexpr MessageTemplate<0> RemovingClassFromTopology{86047, "Removing the feature class from the topology..."};
inline constexpr MessageTemplate<0> SettingClusterTolerance{86050, "Setting the cluster tolerance..."};

// The argument is the name of the class, and the one text covers a wrong geometry type, a class
// outside the dataset and a class already in a network.
inline constexpr MessageTemplate<1> ClassNotOffered{
    20, "{} is no point or line feature class of the feature dataset that is free to join a network."};
inline constexpr MessageTemplate<1> NetworkNameInvalid{1185,
                                                       "The name \"{}\" is not allowed for a geometric network here."};
// The first text is for one feature and the second for other counts. Both must take the count
// first and the table second, since the same arguments fill either.
inline constexpr MessageTemplate<2> NetworkBuildErrors{
    1210, "{} feature could not take part in the network. The table {} says which, and why.",
    "{} features could not take part in the network. The table {} says which, and why."};
// One message serves two cases, no flag at all and a single flag where two are needed, so its text
// has to name both.
inline constexpr MessageTemplate<0> NoFlagsOnNetwork{
    1191, "No flag lies on the network, or fewer than two do for a path or for common ancestors. Place the flags on "
          "its junctions or edges."};
// The argument is a whole sentence that gives the reason, so it needs its own capital and full
// stop.
inline constexpr MessageTemplate<1> WeightRangeInvalid{1189, "The weight range cannot be read. {}"};
inline constexpr MessageTemplate<0> AllClassesDisabled{
    1190, "Every feature class of the network is disabled, so there is nothing to trace."};
/// Of a path that no edge leads along from one flag to the next.
inline Message NoPathBetweenFlags() {
    // This message carries the number 0, unlike the numbered templates around it.
    return {0, "No path joins the flags: they lie in parts of the network that no edge joins, or barriers, disabled "
               "features or filters keep them apart."};
}
// Find Disconnected Features uses this twice: as the parameter's error in validation and as the
// error thrown in execution.
inline constexpr MessageTemplate<1> NotInNetwork{1590, "{} takes part in no geometric network."};
inline constexpr MessageTemplate<1> NoDisconnectedFeatures{1591, "{} has no features that are connected to nothing."};
inline constexpr MessageTemplate<0> ConnectivityIssuesFound{
    1603, "The network has connectivity issues. The log says where; repair them, or check exhaustively within an "
          "extent."};
// The rebuild tool sets this as a warning on a network that has no error, so it informs without
// stopping the run.
inline constexpr MessageTemplate<0> RebuildTakesTheNetwork{
    1604, "Rebuilding joins every feature of the network anew. Nobody else may use the network meanwhile."};
inline Message LogPathIsFolder(StringView path) {
    // The reason is passed as a fragment, in lower case and without a full stop, to be built into
    // the sentence of UnusableInput.
    return UnusableInput(path, "it is a folder. Give the path of a file for the log");
}
// The whole text comes from the caller, so unlike the other templates this one says nothing by
// itself.
inline constexpr MessageTemplate<1> ConnectivityMessage{999999, "{}"};
inline constexpr MessageTemplate<1> ConnectivityRuleNotFound{
    1771, "The network has no rule {}. Give the text of one of its rules, as offered."};
// The field comes first and the weight second. In the next template the field is second, after the
// class that lacks it, so the arguments of the two must not be swapped.
inline constexpr MessageTemplate<2> FieldUnfitForWeightType{
    1187, "The field {} holds numbers of a type that the weight {} cannot take: an integer or bitgate weight needs "
          "whole numbers, a single weight whole or single numbers."};
inline constexpr MessageTemplate<2> FieldCannotHoldWeight{
    1188, "{} has no field {} that can hold a weight. Choose one of its fields of numbers other than Enabled."};
inline constexpr MessageTemplate<0> WeightWithoutType{
    5846, "The weight name was supplied but the type and bitgate size were not. Valid options for type are: BITGATE | "
          "INTEGER | SINGLE | DOUBLE."};
// The argument is the list of fields to choose from, not the name of the class. The next message
// takes a list of weight names in the same way.
inline constexpr MessageTemplate<1> AssociationWithoutField{
    5847, "The feature class name was supplied but the field was not. Valid options for field are: {}"};
inline constexpr MessageTemplate<1> AssociationWithoutWeight{
    5848, "The feature class name was supplied but the weight name was not. Valid options for weight name are: {}"};
// The argument names what is versioned and opens the sentence, so it should read well as its
// subject.
inline constexpr MessageTemplate<1> NetworkVersioned{
    1774, "{} is registered as versioned, and cannot be rebuilt. Unregister its feature classes as versioned first."};
inline constexpr MessageTemplate<1> FeatureDatasetNotFound{
    140, "The feature dataset {} that holds the network cannot be opened."};
inline constexpr MessageTemplate<0> NetworkBeingEdited{
    1258, "The geometric network cannot be traced while its database is being edited. Stop editing first."};
// The lower bound comes first and the upper bound second.
inline constexpr MessageTemplate<2> CardinalityOutOfRange{
    854, "A simple edge has two ends, so the count of its junctions must lie between {} and {}."};

}  // namespace kessaline::msg
