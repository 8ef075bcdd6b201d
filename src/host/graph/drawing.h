#pragma once

#include <filesystem>

#include "host/graph/graph.h"

namespace kessaline::graph {

/// Draws the graph with the plotting library's cairo devices, `device` "png", "svg" or "pdf", into an image of that
/// size in pixels (points for a PDF). Throws (210) when the file is not made whole.
void Draw(const Graph& graph, const std::filesystem::path& path, StringView device, int width, int height);

}  // namespace kessaline::graph
