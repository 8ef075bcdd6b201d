#pragma once

#include "host/geometry/segment.h"

namespace kessaline {

/// A point that two segments have in common, as a share of each.
struct Contact {
    double first = 0, second = 0;
};

/// Where two segments, straight or curved, cross, and where an end of the second lies within `tolerance` of the
/// first. Segments that run together are thus in contact only at such ends.
std::vector<Contact> Contacts(const Segment& first, const Segment& second, double tolerance);

}  // namespace kessaline
