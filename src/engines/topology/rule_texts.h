#pragma once

#include "host/geometry/geometry.h"

/// The rule types of a topology and the texts that name them.
namespace kessaline::topology {

/// A rule type: its code, the shapes of its classes, and its texts.
struct RuleKind {
    int code = 0;
    /// The name that a user gives, such as "Must Not Overlap (Area)"; empty for a code that none gives.
    StringView userName;
    /// "Must Not Overlap (%s)", with one token per class; empty for a code without one.
    StringView descriptionTemplate;
    /// The display name and its number in the string table.
    int nameId = 5832;
    StringView name = "Unknown Rule";
    GeometryType origin = GeometryType::Null, destination = GeometryType::Null;

    bool IsTwoClass() const { return destination != GeometryType::Null; }
};

/// Every code that has a text; any other is unknown.
std::span<const RuleKind> RuleKinds();
/// Of an unknown code: "Unknown Rule", no template, no shapes.
const RuleKind& RuleKindOf(int code);
/// By the user's name, ignoring case; -1 for a name outside the table.
int RuleTypeFromName(StringView name);
/// The user's names, in the order in which they are offered.
StringArray RuleUserNames();

/// A rule between classes, or subtypes of them, as a topology holds it.
struct TopologyRule {
    int type = 0;
    int originClass = 0;
    int originSubtype = 0;
    bool allOriginSubtypes = true;
    int destinationClass = 0;
    int destinationSubtype = 0;
    bool allDestinationSubtypes = true;

    bool operator==(const TopologyRule&) const = default;
};

/// "12", or "12:3" for one subtype.
String FormatRuleClassToken(int classId, int subtype, bool allSubtypes);
/// The rule's template filled with its class tokens, such as "Must Be Covered By (12:3-15)". It tells the rules of one
/// topology apart.
String DescribeTopologyRule(const TopologyRule& rule);

}  // namespace kessaline::topology
