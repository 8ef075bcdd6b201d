#pragma once

namespace kessaline {

/// Where something lies for one who follows a line.
enum class Side { None = 0, Left = 1, Right = 2 };

}  // namespace kessaline
