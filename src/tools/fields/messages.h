#pragma once

#include "platform/message.h"

namespace kessaline::msg {

inline constexpr MessageTemplate<2> FieldExistsIn{13, "A field {} already exists in {}."};
inline constexpr MessageTemplate<1> CannotChangeJoinedTable{
    50, "The fields of {} cannot be changed while it has a join. Remove the join first."};
inline constexpr MessageTemplate<1> InvalidFieldLength{141, "\"{}\" is not a valid field length. Give a whole number."};
inline constexpr MessageTemplate<1> InvalidFieldPrecision{
    144, "\"{}\" is not a valid field precision. Give a whole number."};
inline constexpr MessageTemplate<1> InvalidFieldScale{145, "\"{}\" is not a valid field scale. Give a whole number."};
inline constexpr MessageTemplate<2> FieldNameCorrected{304,
                                                       "The field name {} is not valid here, and was changed to {}."};
inline constexpr MessageTemplate<1> FieldNameStartsWithDigit{310, "The field name {} must not start with a digit."};
inline constexpr MessageTemplate<2> FieldNameTooLong{
    313, "The field name {} is too long: here a name can have at most {} characters."};
inline constexpr MessageTemplate<1> InvalidFieldName{544, "\"{}\" is not a valid field name."};
inline constexpr MessageTemplate<0> SecondRasterField{654, "A table can have only one raster field."};
inline constexpr MessageTemplate<0> RasterFieldInRaster{988, "A raster field cannot be added to a raster."};
inline constexpr MessageTemplate<1> FieldTypeNotInFolder{
    1140, "A .shp or .dbf file cannot hold a field of type {}. Copy the table to a geodatabase first."};
inline constexpr MessageTemplate<2> AddingField{86078, "Adding {} to {}..."};

}  // namespace kessaline::msg
