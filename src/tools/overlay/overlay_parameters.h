#pragma once

#include "engines/overlay/overlay_runner.h"
#include "host/framework/validation.h"

/// The parameters and checks that the overlay tools have in common.
namespace kessaline {

/// "in_features" as a table of feature layers, within `features`, and their ranks.
void AddRankedInputs(ParameterListBuilder& list, const Domain& features = {});
void AddJoinAttributes(ParameterListBuilder& list);
/// "cluster_tolerance", which goes with the first parameter.
void AddClusterTolerance(ParameterListBuilder& list, StringView defaultText = {});

/// The inputs in a table of features and ranks; a missing rank, or 0, is 1.
std::vector<InputObject> DecodeRankedInputs(const ParameterValues& values, int index);

/// The request of a tool whose first two parameters are its input and its overlay input.
OverlayRequest TwoInputRequest(const ParameterValues& values, OverlayOperation operation,
                               AttributeMode attributes = AttributeMode::FirstInput);

/// The validation of such a tool, whose third parameter is its output.
void ValidateTwoInputOverlay(Validation& validation, OverlayOperation operation,
                             AttributeMode attributes = AttributeMode::FirstInput);

/// Flags the second parameter when both of the first two have shapes, but of different types.
void RequireSameShapeType(Validation& validation);

}  // namespace kessaline
