#pragma once

#include "host/compare/compare_results.h"
#include "host/compare/landxml.h"

namespace kessaline::compare {

/// Compares two TINs. The properties are "Node Count", "Triangle Count", "Extent" and "Z Range"; all of them adds
/// the coordinate system, each node (by its place in the file) within `tolerance`, and each triangle's nodes. With
/// `continueCompare` off it records one difference at most.
void CompareTinProperties(const Tin& base, const Tin& test, CompareResults& results);
void CompareTins(const Tin& base, const Tin& test, bool continueCompare, double tolerance, CompareResults& results);

}  // namespace kessaline::compare
