/*
 * Defines numbered messages for the layer tools as templates, whose argument is the number of {}
 * places that the caller fills in the text. They stand in ascending order of their numbers.
 */
#pragma once

#include "platform/message.h"
#include "server/messages.h"

namespace kessaline::msg {

inline constexpr MessageTemplate<1> CannotJoinTables{
    55, "The tables in {} cannot be joined by a query. Copy them into a .gpkg or a .gdb, or use Add Join."};
inline constexpr MessageTemplate<1> CannotMakeEvents{212, "Cannot make points of the rows of {}."};
inline constexpr MessageTemplate<1> CannotOpenTableView{223, "Cannot read the rows of {}."};
inline constexpr MessageTemplate<0> InvalidXField{274, "The X field is not valid."};
inline constexpr MessageTemplate<0> InvalidYField{275, "The Y field is not valid."};
inline constexpr MessageTemplate<0> SeveralShapeFields{
    311, "The result would have more than one shape field. List the fields that you want, with only one of these."};
inline constexpr MessageTemplate<1> NoWorkspace{383, "{} lies in no workspace."};
// The dataset comes first and its container second: "roads" and "city.gdb" give "roads is the name
// of a dataset in city.gdb. Choose another name."
inline constexpr MessageTemplate<2> NameIsDataset{498, "{} is the name of a dataset in {}. Choose another name."};
inline constexpr MessageTemplate<2> WorkspacesDiffer{501, "{} and {} must be in the same workspace."};
/// The second argument says what follows from that.
inline constexpr MessageTemplate<2> LayerExists{1005, "There is already a layer or table view named {}. {}"};
inline constexpr MessageTemplate<0> InvalidZField{1058, "The Z field is not valid."};

}  // namespace kessaline::msg
