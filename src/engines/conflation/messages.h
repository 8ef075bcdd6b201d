/*
 * Pairs fixed message numbers with their texts; the template argument says how many values fill
 * the {} marks, and calling a constant, as PiecewiseTransform::Move does, gives the message to
 * post or throw.
 */
#pragma once

#include "host/geometry/messages.h"
#include "platform/message.h"

/// The messages of the conflation engines, which the adjustment and conflation tools post too.
namespace kessaline::msg {

// The one value is the name of the transformation: PiecewiseTransform::Move passes "Rubbersheet".
inline constexpr MessageTemplate<1> MethodNotDefined{
    1599, "The {} transformation has not been defined from links yet, so it cannot move anything."};
inline constexpr MessageTemplate<0> AnalyzingSourceData{31019, "Analyzing source data..."};
inline constexpr MessageTemplate<0> AnalyzingTargetData{31020, "Analyzing target data..."};
inline constexpr MessageTemplate<0> MatchingFeatures{31021, "Matching features..."};
inline constexpr MessageTemplate<0> TransferringAttributes{31022, "Transferring attributes..."};
// Used twice by DeriveRubbersheetLinks: posted as a message, and its `text` then labels the
// progress bar.
inline constexpr MessageTemplate<0> WritingLinks{31023, "Writing links to output..."};
inline constexpr MessageTemplate<0> WritingOutput{31027, "Writing output..."};
inline constexpr MessageTemplate<0> MatchingStructures{31024, "Matching structures..."};
inline constexpr MessageTemplate<1> ParticipatingSourceCount{31028, "Participating source feature count: {}"};
inline constexpr MessageTemplate<1> ParticipatingTargetCount{31029, "Participating target feature count: {}"};
inline constexpr MessageTemplate<0> OutputEdgematchedFeatures{31030, "Output edge-matched features..."};

}  // namespace kessaline::msg
