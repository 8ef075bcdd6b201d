#pragma once

#include "host/data/workspace.h"

namespace kessaline {

/// The type and sizes that a field shows once a format has stored it. A .dbf file knows only columns of a width,
/// and a .csv file no sizes at all.
Field AsStoredIn(DataFormat format, const Field& field);

}  // namespace kessaline
