#pragma once

#include "host/geometry/geometry.h"
#include "platform/parallel.h"

namespace kessaline {

/// An end of a path that touches nothing.
struct LooseEnd {
    size_t line = 0, path = 0;
    bool atStart = false;
    /// An end that may not move still offers its prolongation to the others.
    bool movable = true;
};

struct ExtensionRules {
    double maxLength = 0;
    /// Whether an end may also stop at the prolongation of another loose end.
    bool toExtensions = false;
    /// How near a line must come to count as met.
    double tolerance = 0;
};

/// Prolongs each loose end, straight or along its arc, to the first line that it meets within the length. The ends
/// take their turns in the given order, and each sees what the earlier ones added. An extension is one more segment,
/// along which Z and M go on changing as they did. Returns the lines that changed, in ascending order.
std::vector<size_t> ExtendLines(std::span<Geometry> lines, std::span<const LooseEnd> ends, const ExtensionRules& rules,
                                const Poll& poll);

}  // namespace kessaline
