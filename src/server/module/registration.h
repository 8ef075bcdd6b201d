#pragma once

#include "server/module/object_map.h"

namespace kessaline {

/// Records the rows in the user's settings, under `Settings::Root::Classes`: for each class its key, its two program
/// identifiers and its categories, in place of any earlier registration. SELFREG_E_CLASS when they cannot be written.
HRESULT RegisterServer(std::span<const ObjectMapRow> rows, StringView modulePath);

/// Removes those records. A class whose records are incomplete ends the work with SELFREG_E_CLASS; the rows before it
/// stay removed.
HRESULT UnregisterServer(std::span<const ObjectMapRow> rows);

}  // namespace kessaline
