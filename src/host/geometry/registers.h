#pragma once

#include "platform/string.h"

namespace kessaline {

/// The registers whose codes name coordinate systems in PROJ's database, as it spells them, EPSG first.
StringArray SystemRegisters();

}  // namespace kessaline
