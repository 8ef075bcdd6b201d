/*
 * Declares constant message templates, each with its own number and with as many {} places as its
 * template argument says. Network code calls a template with its values in the order of the places
 * and throws the result as an Error, so a reworded text must keep the count and the order.
 */
#pragma once

#include "engines/topology/messages.h"

/// The messages of geometric networks: what their engine refuses.
namespace kessaline::msg {

inline constexpr MessageTemplate<1> RuleUnfitting{
    1764, "The rule cannot join {}: an edge-edge rule joins two edge classes through junction classes, an "
          "edge-junction rule an edge class and a junction class."};
inline constexpr MessageTemplate<1> ConnectivityRuleExists{1765, "The network has the rule {} already."};
inline constexpr MessageTemplate<2> SubtypeNotInClass{1766, "{} has no subtype {}."};
inline constexpr MessageTemplate<1> OwnJunctionClass{
    1767, "{} holds the junctions that the network made itself, and goes only with the network."};
inline constexpr MessageTemplate<1> WeightDefinedTwice{1768, "The weight {} is defined twice. Give each name once."};
inline constexpr MessageTemplate<1> BitgateSizeOutOfRange{
    1769, "The bitgate size {} is outside 0 to 31. A bitgate weight needs one bit for each state."};
// The second place takes the reason that ReadBody gives; the text adds the full stop.
inline constexpr MessageTemplate<2> NetworkDefinitionUnreadable{
    1775, "The definition of the geometric network {} cannot be read: {}."};
inline constexpr MessageTemplate<0> NoNetworkClasses{1770,
                                                     "A geometric network needs at least one feature class of lines."};

}  // namespace kessaline::msg
