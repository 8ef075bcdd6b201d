#pragma once

#include <algorithm>
#include <span>

#include "host/data/row.h"

namespace kessaline {

/// The rows that a message names by their ids: the first ten, "2, 3, 4", and ", ..." after them where there are more.
inline String FirstIdsText(std::span<const ObjectId> ids) {
    constexpr size_t mostNamed = 10;
    StringArray named;
    for (const ObjectId id : ids.first(std::min(ids.size(), mostNamed)))
        named.push_back(std::to_string(id));
    if (ids.size() > mostNamed)
        named.push_back("...");
    return Join(named, ", ");
}

}  // namespace kessaline
