#pragma once

#include "platform/messages.h"

/// What the graph layer says of graphs that cannot be made, read or drawn.
namespace kessaline::msg {

/// The argument says what of the input is wrong: a table, a field, a cell or a file.
inline constexpr MessageTemplate<1> GraphInputInvalid{1020, "The graph cannot be made: {}"};
inline Message NotAnImageExtension(StringView path, StringView extensions) {
    return NotInDomain(path, Format("the files that a graph is saved as: .grf, {}", extensions));
}

}  // namespace kessaline::msg
