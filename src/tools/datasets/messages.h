#pragma once

#include "platform/message.h"

namespace kessaline::msg {

inline constexpr MessageTemplate<1> RowCount{86097, "Row count = {}"};

}  // namespace kessaline::msg
