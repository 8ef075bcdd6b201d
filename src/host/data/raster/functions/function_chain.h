#pragma once

// Edits of the chain of functions of a function raster: templates inserted above a function, put in its place, and
// functions removed.
//
// The function of a name is found depth first: a function before its arguments, arguments in their order, the first
// match winning. A template receives the part of the chain that it goes over at its insertion point: its variable
// "@row.raster" (in any case) where it has one, else its first open variable; a template without one replaces what
// it goes over with its own inputs. A function's input is its first argument that holds a function or names a
// raster (Raster, Raster2, Rasters, Panchromatic, Multispectral, or the primary input of an adapter).
//
// Guarantees, each tested under its name:
// - InsertGoesAbove: after an insertion above a function, the template's insertion point holds that function with
//   everything beneath it, and the template stands where the function stood.
// - RemoveEndsWhenNothingChanges: removing a name takes away every function of that name, the first found first, each
//   replaced by its input; a function without an input cannot be removed, and the edit stops there, saying so, rather
//   than trying again.

#include "host/data/raster/functions/function_template.h"

namespace kessaline {

enum class ChainEdit { Insert, Replace, Remove };

/// INSERT, REPLACE and REMOVE, in any case.
std::optional<ChainEdit> ChainEditOfKeyword(StringView keyword);

/// What an edit did.
struct ChainEditResult {
    /// Functions put in or taken out.
    int changes = 0;
    /// Of the name that was sought: none where no function has it.
    bool found = false;
    /// The name of a function that could not be removed, for it has no input.
    String stuck;
};

/// Edits the chain in place. `location` names the function where the edit takes place; empty names the top one. A
/// template is needed for INSERT and REPLACE.
ChainEditResult EditChain(FunctionTemplate& chain, ChainEdit edit, StringView location,
                          const FunctionTemplate* functions);

}  // namespace kessaline
