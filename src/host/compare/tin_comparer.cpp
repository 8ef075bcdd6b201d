/*
 * Compares two TINs by their summary properties, then their coordinate systems, nodes and
 * triangles, and reports through the same kind of sink as the table comparison. Nodes and
 * triangles pair by position, so the same surface stored in another order gives findings. As
 * there, a false result means that the sink wants no more, and the steps that follow are skipped.
 */
#include "host/compare/tin_comparer.h"

#include <cmath>

#include "host/compare/table_comparer.h"
#include "host/geometry/extent_text.h"

namespace kessaline::compare {

namespace {

String NodeText(const Tin::Node& node) {
    return Format("{} {} {}", NumberText(node.x), NumberText(node.y), NumberText(node.z));
}

bool PropertiesInto(const Tin& base, const Tin& test, FindingSink& sink) {
    const auto differ = [&](StringView property, const String& b, const String& t) {
        return b == t || sink.Differ(property, "Values are different", b, t);
    };
    const auto [baseLow, baseHigh] = base.ZRange();
    const auto [testLow, testHigh] = test.ZRange();
    // The chain stops where the sink does, so its order is the order of the findings.
    return differ("Node Count", Format("{}", base.nodes.size()), Format("{}", test.nodes.size())) &&
           differ("Triangle Count", Format("{}", base.triangles.size()), Format("{}", test.triangles.size())) &&
           differ("Extent", ExtentText(base.Extent()), ExtentText(test.Extent())) &&
           differ("Z Range", Format("{} {}", NumberText(baseLow), NumberText(baseHigh)),
                  Format("{} {}", NumberText(testLow), NumberText(testHigh)));
}

}  // namespace

void CompareTinProperties(const Tin& base, const Tin& test, CompareResults& results) {
    FindingSink sink(results, true);
    PropertiesInto(base, test, sink);
}

void CompareTins(const Tin& base, const Tin& test, bool continueCompare, double tolerance, CompareResults& results) {
    FindingSink sink(results, continueCompare);
    // The two false flags leave Z and M settings out of the coordinate system comparison.
    if (!PropertiesInto(base, test, sink) ||
        !CompareSpatialReferences(base.spatialReference, test.spatialReference, false, false, sink))
        return;
    const auto near = [&](double a, double b) { return std::abs(a - b) <= tolerance; };
    // Runs to the shorter list; surplus nodes show in the node count alone. Findings number the
    // nodes from 1.
    for (size_t i = 0; i < std::min(base.nodes.size(), test.nodes.size()); ++i) {
        const Tin::Node &b = base.nodes[i], &t = test.nodes[i];
        if ((!near(b.x, t.x) || !near(b.y, t.y) || !near(b.z, t.z)) &&
            !sink.Differ(Format("Node {}", i + 1), "Values are different", NodeText(b), NodeText(t)))
            return;
    }
    // Corners are positions in the node list, but the finding prints the ids of those nodes.
    const auto cornerText = [](const Tin& tin, const std::array<size_t, 3>& triangle) {
        return Format("{} {} {}", tin.nodes[triangle[0]].id, tin.nodes[triangle[1]].id, tin.nodes[triangle[2]].id);
    };
    for (size_t i = 0; i < std::min(base.triangles.size(), test.triangles.size()); ++i) {
        // Compared as ordered corners: 1 2 3 and 2 3 1 differ.
        if (base.triangles[i] != test.triangles[i] &&
            !sink.Differ(Format("Triangle {}", i + 1), "Values are different", cornerText(base, base.triangles[i]),
                         cornerText(test, test.triangles[i])))
            return;
    }
}

}  // namespace kessaline::compare
