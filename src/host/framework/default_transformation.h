#pragma once

#include "host/data/table.h"
#include "host/framework/environment.h"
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

/// Those of the transformations named for the session (the setting geographicTransformations) that lead from one
/// system's datum to the other's; none where none does, or one of them is not known.
StringArray SessionDatumShifts(const Environment& environment, const SpatialReference& from,
                               const SpatialReference& to);

/// What is known of the size of the shift between two datums that no usable transformation leads between, where the
/// best needs a grid that is not installed: its name, the grid and the accuracy that it states, after a semicolon.
/// Empty where nothing is known.
String MissingShiftSize(const SpatialReference& from, const SpatialReference& to, const WKSEnvelope& extent = {},
                        bool vertical = false);

/// The warning that `chosen` is taken for data over `extent` where the best transformation needs a grid file that is
/// not installed, naming both with their accuracy; none where the best is taken, or none is chosen.
std::optional<Message> MissingGridWarning(const SpatialReference& from, const SpatialReference& to,
                                          std::span<const String> chosen, const WKSEnvelope& extent = {},
                                          bool vertical = false);

}  // namespace kessaline
