#pragma once

#include "engines/topology/rule_texts.h"
#include "platform/parallel.h"

/// What each rule finds wrong with shapes that have been integrated at the cluster tolerance, so that what coincides
/// within it coincides exactly.
namespace kessaline::topology {

struct MemberShape {
    int64_t oid = 0;
    Geometry shape;
};

/// A place where a rule is broken. A feature that it names has a class id above 0 and an id above 0.
struct TopologyError {
    int ruleType = 0;
    int originClass = 0;
    int64_t originOid = 0;
    int destinationClass = 0;
    int64_t destinationOid = 0;
    bool isException = false;
    Geometry shape;
};

/// The errors of one rule, origin shapes first. Of a rule between two features of one class, the one with the lower id
/// is the origin. `destination` is empty for a rule of one class.
std::vector<TopologyError> CheckRule(const TopologyRule& rule, std::span<const MemberShape> origin,
                                     std::span<const MemberShape> destination, double tolerance, const Poll& poll);

}  // namespace kessaline::topology
