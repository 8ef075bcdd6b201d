#pragma once

#include "platform/message.h"

namespace kessaline::msg {

inline constexpr MessageTemplate<0> CannotAppendRasters{65, "Rasters cannot be appended."};
inline constexpr MessageTemplate<2> FeaturesAndTablesMixed{
    298, "Of {} and {} only one has shapes. Merge either feature classes or tables."};
inline constexpr MessageTemplate<2> DatasetKindsMixed{
    338, "{} and {} are different kinds of dataset. Give only tables, or only feature classes."};
inline constexpr MessageTemplate<2> NameHasInvalidCharacters{
    354, "The name \"{}\" is not allowed in this location. \"{}\" would be."};
inline constexpr MessageTemplate<1> NameStartsWrongly{
    361, "The name \"{}\" starts with a character that this location does not allow there. Start it with a letter."};
inline constexpr MessageTemplate<1> MeasuresDropped{387,
                                                    "The M values of {} are dropped, because the target has none."};
inline constexpr MessageTemplate<1> HeightsDropped{388, "The Z values of {} are dropped, because the target has none."};
inline constexpr MessageTemplate<1> DuplicateInput{400, "The input {} is listed twice."};
inline constexpr MessageTemplate<2> SchemaDiffersFromFirst{
    465, "The fields of {} do not match those of the first input: {} Use NO_TEST to append it anyway."};
inline constexpr MessageTemplate<3> SchemaDiffersFromTarget{
    466, "The fields of {} do not match those of the target {}: {} Use NO_TEST to append it anyway."};
inline constexpr MessageTemplate<2> ShapeTypeDiffersFromTarget{
    469, "The inputs hold {} shapes, but the target holds {} shapes."};
inline constexpr MessageTemplate<1> RowCount{86097, "Row count = {}"};

}  // namespace kessaline::msg
