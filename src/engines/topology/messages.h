/*
 * Holds the message texts that the topology engine gives out, each a compile-time constant with
 * its own number. The count in angle brackets equals the number of {} places in the text, from
 * none for NothingToValidate to two for ClassAlreadyTaken, and the values have to be given in the
 * order in which the places stand.
 */
#pragma once

#include "server/messages.h"

/// The messages of topologies: what their engine refuses, and what it reports.
namespace kessaline::msg {

inline constexpr MessageTemplate<0> NothingToValidate{
    1743, "There is nothing to validate in that extent: no part of it has changed since the last validation."};
// The first place takes the tolerance that was asked for and the second the XY tolerance it is
// measured against; swapped, the sentence would state the opposite.
inline constexpr MessageTemplate<2> ClusterToleranceTooSmall{
    1744, "The cluster tolerance {} is below the XY tolerance {} of the feature dataset, or not positive. Give at "
          "least that."};
inline constexpr MessageTemplate<2> ClassOutsideFeatureDataset{
    1745, "{} does not lie in the feature dataset {} of the topology. Only its feature classes can take part."};
inline constexpr MessageTemplate<1> ClassNotSimple{
    1746, "{} holds no simple points, lines or polygons, and so cannot take part in a topology."};
inline constexpr MessageTemplate<2> ClassAlreadyTaken{
    1747, "{} takes part in {} already. A feature class takes part in one topology or network only."};
inline constexpr MessageTemplate<1> RankBelowOne{1748, "The rank {} is below 1. Give 1 for the most accurate data."};
inline constexpr MessageTemplate<1> RuleClassNotMember{
    1749, "The rule names {}, which takes no part in the topology. Add it to the topology first."};
inline constexpr MessageTemplate<1> NotATopology{1753, "{} is no topology. Give the path of one in a feature dataset."};

}  // namespace kessaline::msg
