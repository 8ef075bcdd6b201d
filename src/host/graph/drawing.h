#pragma once

#include <filesystem>

#include "host/graph/graph.h"

namespace kessaline::graph {

/// Draws the graph with the plotting library's cairo devices, `device` "png", "svg" or "pdf", into an image of that
/// size in pixels (points for a PDF). Throws (210) when the file is not made whole.
void Draw(const Graph& graph, const std::filesystem::path& path, StringView device, int width, int height);

/// What `Draw` asks of PLplot. It is implemented in plplot/, which is built as a library of its own and loaded when the
/// first graph is drawn: PLplot and its devices need other libraries that most runs do not.
class GraphPlotter {
public:
    virtual void Draw(const Graph& graph, const std::filesystem::path& path, StringView device, int width,
                      int height) = 0;

protected:
    ~GraphPlotter() = default;
};

}  // namespace kessaline::graph

/// The one entry point of that library.
extern "C" kessaline::graph::GraphPlotter* KessalineGraphPlotter();
