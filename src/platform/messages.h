/*
 * Defines entries of the message catalogue as inline constants, so that the files that include
 * them share one object for each. Calling an entry fills the places of its pattern from left to
 * right and gives a Message with the entry's number and the finished text. The compiler rejects a
 * pattern whose count of { differs from the arity, and a call with too few or too many arguments,
 * but two arguments in the wrong order can pass unnoticed. The numbers stand in no order here, so
 * look through the whole list before taking a new one.
 */
#pragma once

#include "platform/message.h"

/// The messages that the host's own layers raise, as well as the tools.
namespace kessaline::msg {

inline constexpr MessageTemplate<1> AlreadyExists{12, "{} already exists."};
inline constexpr MessageTemplate<1> CannotOpenWorkspace{
    171, "Cannot open the workspace {}. Check that the folder or database exists."};
inline constexpr MessageTemplate<1> CannotCreateOutput{210, "Cannot create the output {}."};
inline constexpr MessageTemplate<1> CannotInsert{224, "Cannot write rows to {}."};
inline constexpr MessageTemplate<1> CannotOpen{229, "Cannot open {}."};
inline constexpr MessageTemplate<1> OutputExists{
    258, "The output {} already exists. Choose another name, or allow overwriting (--overwrite)."};
inline constexpr MessageTemplate<1> InvalidExpression{358, "The where clause is not valid: {}"};
// With no places to fill, its Text() gives these words without allocating, where calling the entry
// would format a new String just when memory is short.
inline constexpr MessageTemplate<0> OutOfMemory{
    426, "There is not enough memory for this run. Close other programs, or work on a smaller part of the data."};
/// Of any file or store that a write could not make larger.
inline constexpr MessageTemplate<1> DiskFull{
    88020, "{} cannot grow: its disk is full, or it is as large as a file there may be. Free some space, or write to "
           "another disk, and run again."};
inline constexpr MessageTemplate<1> CannotLockSchema{
    464, "Cannot get an exclusive lock on {}. Wait until the program that is using it has finished."};
inline constexpr MessageTemplate<1> SchemaLocked{
    511, "Cannot get a schema lock on {}: another session is using it, or one of its tables is being edited. Try "
         "again when that has finished."};
inline constexpr MessageTemplate<1> BeingEdited{496, "{} is in an edit session. End that session first."};
inline constexpr MessageTemplate<1> NotEditable{
    499, "{} cannot be edited. Copy it to a format and a place that can be written."};
inline constexpr MessageTemplate<1> ExpressionFailed{539, "The expression failed: {}"};
inline constexpr MessageTemplate<1> InvalidFieldName{544, "\"{}\" is not a valid field name."};
// The field goes first, then what was searched: ("Area", "roads") gives "There is no field Area in
// roads."
inline constexpr MessageTemplate<2> FieldNotFound{728, "There is no field {} in {}."};
inline constexpr MessageTemplate<1> DatasetNotFound{732, "The dataset {} does not exist or is in no supported format."};
inline constexpr MessageTemplate<3> ShapeTooLarge{
    88001, "The shape of one feature takes {} bytes, more than the {} bytes that a value of a {} can hold. Make it "
           "several features: where the tool dissolves, a dissolve field splits the shape."};
inline constexpr MessageTemplate<2> NotInDomain{800, "\"{}\" is not one of {}."};
inline constexpr MessageTemplate<1> NotOffered{379, "\"{}\" is not among the values that this parameter offers."};
// Takes the value, then the lower and the upper bound: (12, 1, 10) gives "12 is out of range. Give
// a value from 1 to 10."
inline constexpr MessageTemplate<3> OutOfRange{864, "{} is out of range. Give a value from {} to {}."};
inline constexpr MessageTemplate<1> DomainExists{111,
                                                 "The workspace already has a domain named {}. Choose another name."};
inline constexpr MessageTemplate<1> DomainNotFound{112, "The workspace has no domain named {}."};
inline constexpr MessageTemplate<2> DomainValueNotOfType{378, "The value {} cannot be read as a {}."};
inline constexpr MessageTemplate<1> DuplicateCode{980, "The code {} is there twice."};
// The argument ends the text, so it has to be a whole sentence with its own full stop.
inline constexpr MessageTemplate<1> InvalidInput{152, "The input is not valid for this tool. {}"};
inline constexpr MessageTemplate<1> NotAStoredTable{187, "{} is not a stored table or feature class."};
inline constexpr MessageTemplate<1> AlreadyRegistered{
    1050, "{} is registered with the geodatabase already, or lies in no geodatabase that could register it."};
// The second place follows "fault" without a space: its argument is either empty or brings its own
// leading space, as " in x" gives "internal fault in x."
inline constexpr MessageTemplate<2> InternalFault{
    88002, "{} failed on an internal fault{}. Please report it with the command that was run; with KESSALINE_DEBUG=1 "
           "set, the run prints the fault's own text too."};
// The second place is joined to "failed" in the same way; the path comes third and the cause, in
// brackets, last.
inline constexpr MessageTemplate<4> PathUnusable{
    88003, "{} failed{}: {} cannot be used ({}). Check the path, and that it may be read and written."};
// The argument is a bare verb: "alter" gives "may alter it."
inline constexpr MessageTemplate<1> OnlyOwnerMay{1400, "Only the owner of the table may {} it."};

}  // namespace kessaline::msg
