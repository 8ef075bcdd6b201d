/*
 * Holds the messages of the dataset tools, each a number with an English text. A tool calls a
 * template with its arguments, which fill the {} places from left to right, and throws, reports or
 * warns with the result. The template argument is the number of those places, so a change to a
 * text that adds or drops one must change it too. The entries ascend by number.
 */
#pragma once

#include "platform/messages.h"
#include "server/messages.h"

namespace kessaline::msg {

inline constexpr MessageTemplate<1> DeletedNullShape{107, "Deleted feature {}, because it has no shape."};
inline constexpr MessageTemplate<2> SeveralDataTypes{
    116, "{} names more than one thing. The data type decides which is meant: {}."};
inline constexpr MessageTemplate<1> NoZValues{245, "{} has no Z values."};
inline constexpr MessageTemplate<2> CopyFailed{260, "{} was not copied to {}."};
// CheckInputs in the merge passes the first input, then the one that differs from it.
inline constexpr MessageTemplate<2> FeaturesAndTablesMixed{
    298, "Of {} and {} only one has shapes. Merge either feature classes or tables."};
inline constexpr MessageTemplate<1> FormatCannotBeChecked{
    314, "The shapes of {} cannot be checked in this format. Copy them to a .gpkg, a .gdb or a .shp first."};
inline constexpr MessageTemplate<1> CannotDeleteFromGeodatabase{317, "{} was not deleted from its geodatabase."};
inline constexpr MessageTemplate<2> DatasetKindsMixed{
    338, "{} and {} are different kinds of dataset. Give only tables, or only feature classes."};
inline constexpr MessageTemplate<3> ProblemFound{442, "Found \"{}\" at feature {} of {}."};
// Takes the feature's id, then the cause. A feature with several problems gets one such message
// for each of them.
inline constexpr MessageTemplate<2> RepairedShape{461, "Repaired feature {}, because of {}."};
// The second argument has to be a sentence with its own full stop, because the text goes straight
// on with "Use NO_TEST".
inline constexpr MessageTemplate<2> SchemaDiffersFromFirst{
    465, "The fields of {} do not match those of the first input: {} Use NO_TEST to append it anyway."};
// Takes the input, the target and then the difference, again as a whole sentence.
inline constexpr MessageTemplate<3> SchemaDiffersFromTarget{
    466, "The fields of {} do not match those of the target {}: {} Use NO_TEST to append it anyway."};
// The inputs' shape type comes first and the target's second; swapped, the message would still
// read well but say the opposite.
inline constexpr MessageTemplate<2> ShapeTypeDiffersFromTarget{
    469, "The inputs hold {} shapes, but the target holds {} shapes."};
inline constexpr MessageTemplate<1> CannotDelete{601, "{} was not deleted."};
inline constexpr MessageTemplate<0> CopyChangesFormat{
    979, "Copy does not convert between .shp or .dbf files and a geodatabase. Use CopyFeatures or CopyRows."};
// The repair tool also borrows this number, with another text, for a list that could not be saved.
inline constexpr MessageTemplate<1> RepairsListedIn{986, "The full list of repairs is in {}."};
inline constexpr MessageTemplate<0> TableNamedTable{1006, "A table cannot be named \"Table\". Choose another name."};
inline constexpr MessageTemplate<1> CannotTruncateVersioned{1259,
                                                            "{} is versioned and cannot be truncated. Use DeleteRows."};
inline constexpr MessageTemplate<1> CannotTruncate{1260, "{} cannot be truncated, because it cannot be written."};
inline constexpr MessageTemplate<1> RowsNotDeletable{1323, "Rows cannot be deleted from the database table {}."};
inline constexpr MessageTemplate<2> InControllerDataset{
    1395, "{} belongs to {}, which follows each edit of its rows, so its rows cannot all go at once. Use DeleteRows."};
inline constexpr MessageTemplate<1> NoRightToDelete{1919, "You have no right to delete {}."};
// Records come before groups, and both are plain numbers, so a swap would go unnoticed. With 5
// members in 2 groups it reads "Found 5 identical record(s) in 2 group(s)."
inline constexpr MessageTemplate<2> IdenticalFound{86085, "Found {} identical record(s) in {} group(s)."};
inline constexpr MessageTemplate<1> RowCount{86097, "Row count = {}"};
inline constexpr MessageTemplate<0> NoIdenticalFound{86202, "Found no identical records."};
// Same order as in IdenticalFound: records, then groups.
inline constexpr MessageTemplate<2> IdenticalDeleted{86242, "Deleted {} identical record(s) from {} group(s)."};
inline constexpr MessageTemplate<0> NoIdenticalDeleted{86243, "Found no identical records to delete."};

}  // namespace kessaline::msg
