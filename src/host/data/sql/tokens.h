#pragma once

#include "host/data/where_clause.h"

namespace kessaline {

/// Throws `msg::InvalidExpression`.
[[noreturn]] void RejectClause(const String& reason);

/// Whether there is a token at `at`, and it is this keyword or symbol.
bool TokenIs(std::span<const SqlToken> tokens, size_t at, StringView text);
/// Whether the token at `at` names a field, and is no keyword, function or unit of time.
bool IsFieldName(std::span<const SqlToken> tokens, size_t at);

}  // namespace kessaline
