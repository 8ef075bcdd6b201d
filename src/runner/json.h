#pragma once

#include <nlohmann/json.hpp>

#include "runner/output.h"

namespace kessaline {

using Json = nlohmann::ordered_json;

/// Prints one line. Bytes that are not UTF-8, as in an old file name, are replaced.
inline void PrintJson(const Json& json) {
    PrintLine(json.dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace kessaline
