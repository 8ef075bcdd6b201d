#pragma once

#include "host/data/versioning/messages.h"
#include "platform/messages.h"
#include "server/messages.h"

/// The messages of the version tools.
namespace kessaline::msg {

inline constexpr MessageTemplate<1> FieldAlreadyFiltered{1613, "The field {} has a conflict filter already."};
inline constexpr MessageTemplate<1> FieldNotFiltered{1614, "The field {} has no conflict filter to remove."};

}  // namespace kessaline::msg
