#pragma once

#include <span>

#include "host/data/row.h"
#include "platform/string.h"

namespace kessaline {

/// Object ids as a message lists them, in the order given: "1, 4, 9".
inline String IdsText(std::span<const ObjectId> ids) {
    StringArray texts;
    for (const ObjectId oid : ids)
        texts.push_back(std::to_string(oid));
    return Join(texts, ", ");
}

}  // namespace kessaline
