#pragma once

#include "host/framework/table_source.h"
#include "platform/error.h"
#include "server/messages.h"

namespace kessaline {

/// Throws when an input has no id field.
inline void RequireObjectIds(const TableSource& input) {
    if (!input.GetFields().Find(FieldType::Oid))
        throw Error(msg::NoObjectIds(input.text));
}

}  // namespace kessaline
