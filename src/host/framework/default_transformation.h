#pragma once

#include "host/data/table.h"
#include "host/geometry/geodesy/transformation.h"
#include "platform/message.h"

namespace kessaline {

/// The datum transformations from one system into another: those of `named` (the setting geographicTransformations)
/// that lead there, else the one that Project chooses for the data of `tables`, or for data over `extent`, both in
/// `from`: the best for them, which a projector leaves for the next best beyond its grid, point by point. Empty where
/// none leads there, or none is needed.
StringArray ChooseDatumShifts(std::span<const String> named, const SpatialReference& from, const SpatialReference& to,
                              std::span<const TablePtr> tables = {}, WKSEnvelope extent = {});

/// The warning that no transformation leads from one system to the other: where one of them names a datum that is not
/// known, it says so, rather than naming two systems that seem alike.
Message NoTransformationWarning(const SpatialReference& from, const SpatialReference& to, bool vertical = false);

}  // namespace kessaline
