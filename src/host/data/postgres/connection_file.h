#pragma once

#include <compare>

#include "platform/string.h"

namespace kessaline {

/// What a `.brv` file says; docs/formats.md describes it. What it leaves empty, libpq fills in by its own rules. The
/// password is never among it.
struct ConnectionProperties {
    String host, port, database, user;

    /// Throws when the file cannot be read, is not for PostgreSQL, or holds a password.
    static ConnectionProperties Read(const String& path);

    auto operator<=>(const ConnectionProperties&) const = default;
};

}  // namespace kessaline
