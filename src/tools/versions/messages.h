#pragma once

#include "host/data/versioning/messages.h"
#include "platform/messages.h"
#include "server/messages.h"

/// The messages of the version tools.
namespace kessaline::msg {

inline constexpr MessageTemplate<1> CannotArchive{
    1537, "{} cannot keep a history: only the tables of a PostgreSQL geodatabase can."};
inline constexpr MessageTemplate<1> AlreadyArchiving{1538, "{} keeps its history already."};
inline constexpr MessageTemplate<1> NotArchiving{1539, "{} keeps no history, so there is none to stop."};
inline constexpr MessageTemplate<1> FieldAlreadyFiltered{1613, "The field {} has a conflict filter already."};
inline constexpr MessageTemplate<1> FieldNotFiltered{1614, "The field {} has no conflict filter to remove."};

}  // namespace kessaline::msg
