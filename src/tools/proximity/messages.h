/*
 * Keeps the wording of the proximity tools' errors, warnings and progress notes in one place, each
 * with its numeric code. The number in the angle brackets is the count of {} places in the text,
 * and a tool calls the constant with that many values to get a message.
 */
#pragma once

#include "platform/message.h"

namespace kessaline::msg {

inline constexpr MessageTemplate<0> NoBufferDistance{25,
                                                     "Give a buffer distance, or the name of a field that holds it."};
inline constexpr MessageTemplate<0> ZeroBufferDistance{26, "The buffer distance is 0. Give a distance to buffer by."};
inline constexpr MessageTemplate<1> NegativeBufferDistance{
    109, "The buffer distance {} is negative, and only polygons can be shrunk."};
inline constexpr MessageTemplate<1> InputIsNotPoints{341, "The input {} must hold points or multipoints."};
inline constexpr MessageTemplate<1> NearFeaturesAreNotPoints{395,
                                                             "The near features {} must be points or multipoints."};
// Takes the object ID, as do the two other messages about a single feature below, so that the user
// can find the row.
inline constexpr MessageTemplate<1> CannotBuffer{599, "The feature with the object ID {} cannot be buffered."};
inline constexpr MessageTemplate<1> FeatureHasNoDistance{
    634, "The feature with the object ID {} gets no buffer, because its distance is empty."};
inline constexpr MessageTemplate<1> FeatureNotBuffered{636, "The feature with the object ID {} gets no buffer."};
inline constexpr MessageTemplate<0> DissolvedBufferIsEmpty{
    957, "Nothing is left of a dissolved buffer, so it has not been written."};
inline constexpr MessageTemplate<1> NearInputIsJoined{
    1779, "Fields cannot be added to {} while it has a join. Remove the join, or use Near Table."};

inline constexpr MessageTemplate<1> FoundNeighbors{86072, "Found {} neighbor(s)."};
// The count comes first and the radius second: 12 and "5 Meters" give "Found 12 neighbor(s) within
// 5 Meters."
inline constexpr MessageTemplate<2> FoundNeighborsWithin{86073, "Found {} neighbor(s) within {}."};
inline constexpr MessageTemplate<0> IndexingNearFeatures{86238, "Indexing the near features..."};
inline constexpr MessageTemplate<0> SearchingNeighbors{86239, "Searching for neighbors..."};
inline constexpr MessageTemplate<0> OpeningNearFeatures{86240, "Opening the near features..."};

}  // namespace kessaline::msg
