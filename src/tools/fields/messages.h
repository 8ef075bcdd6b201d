/*
 * Defines the numbered messages of the field tools. The template argument of each MessageTemplate
 * equals the number of {} places in its text, and the arguments fill them from left to right, so a
 * change to a text must keep their number and order in step with the callers. The entries stand in
 * ascending order of their numbers. FieldGoneMeanwhile is a function instead, because it extends a
 * message that is defined elsewhere.
 */
#pragma once

#include "server/messages.h"

namespace kessaline::msg {

// The argument is the table, not the field that was to be changed.
inline constexpr MessageTemplate<1> CannotChangeJoinedTable{
    50, "The fields of {} cannot be changed while it has a join. Remove the join first."};
inline constexpr MessageTemplate<1> CannotDeleteJoinedField{
    58, "Fields cannot be deleted from {} while it has a join. Remove the join first."};
/// Completed by the rule of how a whole number is written.
inline constexpr MessageTemplate<1> InvalidFieldLength{141, "\"{}\" is not a valid field length."};
// The argument is the text as it was given, which need not be a number at all; hence the quotes.
inline constexpr MessageTemplate<1> InvalidFieldPrecision{144, "\"{}\" is not a valid field precision."};
inline constexpr MessageTemplate<1> InvalidFieldScale{145, "\"{}\" is not a valid field scale."};
/// The argument says how many rows were not converted.
inline constexpr MessageTemplate<1> TimesNotConverted{192, "{}"};
// Handed to RequireField as a template, not as a finished message, so it must keep exactly one
// place, for the field's name. The same holds for InvalidValueField.
inline constexpr MessageTemplate<1> InvalidPivotField{215, "The pivot field {} is not in the input."};
inline constexpr MessageTemplate<1> InvalidValueField{216, "The value field {} is not in the input."};
// Raised only when not one of the listed fields exists. The pivot tool drops single missing names
// without a message.
inline constexpr MessageTemplate<0> NoPivotInputFields{217, "None of the input fields is in the input table."};
inline constexpr MessageTemplate<1> InvalidCaseField{218, "The case field {} is not in the input."};
// The rejected name comes first, then the one that replaces it.
inline constexpr MessageTemplate<2> FieldNameCorrected{304,
                                                       "The field name {} is not valid here, and was changed to {}."};
inline constexpr MessageTemplate<1> FieldNameStartsWithDigit{310, "The field name {} must not start with a digit."};
// Takes the name, then the limit. The limit counts bytes and not letters: a name of nine letters,
// two of them with accents, takes 11 bytes and breaks a limit of 10.
inline constexpr MessageTemplate<2> FieldNameTooLong{
    313, "The field name {} is too long: here a name can have at most {} bytes, and a letter with an accent takes "
         "two."};
inline constexpr MessageTemplate<1> InvalidFrequencyField{319, "The frequency field {} is not in the input."};
inline constexpr MessageTemplate<1> NotPoints{347, "{} holds neither points nor multipoints."};
// Its one argument is the table, as nothing has gone wrong with a particular field.
inline constexpr MessageTemplate<1> NoRowsToCalculate{405, "{} has no rows, so nothing was calculated."};
inline constexpr MessageTemplate<0> NoFrequencyFields{408, "Give at least one frequency field."};
inline constexpr MessageTemplate<1> SummaryFieldIsText{490, "The summary field {} holds texts, which have no sum."};
inline constexpr MessageTemplate<1> InvalidSummaryField{491, "The summary field {} is not in the input."};
inline constexpr MessageTemplate<0> SecondRasterField{654, "A table can have only one raster field."};
// The field comes first, then its table.
inline constexpr MessageTemplate<2> JoinFieldNotIndexed{970, "The join field {} of {} has no index."};
inline constexpr MessageTemplate<0> RasterFieldInRaster{988, "A raster field cannot be added to a raster."};
// The argument is the account of what stopped the compilation, and ends the message.
inline constexpr MessageTemplate<1> InvalidPythonCode{989, "The code block does not compile: {}"};
inline constexpr MessageTemplate<1> AlreadyJoined{990, "The table {} is joined to the input already."};
// The kind of file comes first, then the type of the field.
inline constexpr MessageTemplate<2> FieldTypeNotInFolder{
    1140, "A {} file cannot hold a field of type {}. Copy the table to a geodatabase first."};
/// Of a field that another run deleted or renamed while this one waited for its table.
inline Message FieldGoneMeanwhile(StringView name, StringView table) {
    // Starts from the general message for a missing field and adds the cause, so the reader can
    // tell this case from a misspelled name.
    return FieldNotFound(name, table).With("Another run deleted or renamed it while this one waited for the table.");
}
inline constexpr MessageTemplate<1> CannotDeleteRequiredField{1334, "The field {} is required and cannot be deleted."};
inline constexpr MessageTemplate<0> VbNotAvailable{
    1386, "This installation has no VB. Choose the expression type PYTHON_9.3."};
// From here to CannotChangeNullability each message refuses the change of one property, and takes
// the field's name.
inline constexpr MessageTemplate<1> CannotRenameField{1600, "The field {} cannot be renamed."};
inline constexpr MessageTemplate<1> CannotChangeAlias{1601, "The alias of the field {} cannot be changed."};
inline constexpr MessageTemplate<1> CannotChangeFieldType{1623, "The type of the field {} cannot be changed."};
inline constexpr MessageTemplate<1> CannotChangeFieldLength{1624, "The length of the field {} cannot be changed."};
inline constexpr MessageTemplate<1> CannotChangeNullability{1625,
                                                            "Whether the field {} allows nulls cannot be changed."};
// Concerns two parameters that exclude each other, so it names no field.
inline constexpr MessageTemplate<0> AliasGivenAndCleared{1656, "Either give a new alias or clear the alias, not both."};
// Unlike CannotChangeFieldType, this takes the table's name, because its rows are what stands in
// the way.
inline constexpr MessageTemplate<1> TypeChangeNeedsEmptyTable{
    1658, "The type of a field can be changed only while {} has no rows. Add a new field and calculate it instead."};
// Neither this nor the next message names the field, so they suit only places where it is clear
// which one is meant.
inline constexpr MessageTemplate<0> RequiredFieldKeepsName{1660, "A required field keeps its name."};
inline constexpr MessageTemplate<0> RequiredFieldKeepsType{1661, "A required field keeps its type."};
/// The argument is the format's own account.
inline constexpr MessageTemplate<1> TypeChangeRefused{1662, "{}"};
// Reports a result and not a problem.
inline constexpr MessageTemplate<1> CalculatedValue{86094, "Value = {}"};

}  // namespace kessaline::msg
