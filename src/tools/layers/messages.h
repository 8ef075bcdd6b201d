#pragma once

#include "platform/message.h"

namespace kessaline::msg {

inline constexpr MessageTemplate<1> InvalidInputData{368, "{} is not valid input."};
/// The second argument says what follows from that.
inline constexpr MessageTemplate<2> LayerExists{1005, "There is already a layer or table view named {}. {}"};

}  // namespace kessaline::msg
