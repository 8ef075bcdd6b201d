/*
 * Passes drawings on to a plotter from a library that is loaded at the first call and kept in a
 * static reference for later ones.
 */
#include "host/graph/drawing.h"

#include "platform/module_path.h"

namespace kessaline::graph {

void Draw(const Graph& graph, const std::filesystem::path& path, StringView device, int width, int height) {
    static GraphPlotter& plotter = *reinterpret_cast<decltype(&KessalineGraphPlotter)>(
        LoadModuleEntry("libkessaline_graph_plotter.so", "KessalineGraphPlotter", "graphs"))();
    plotter.Draw(graph, path, device, width, height);
}

}  // namespace kessaline::graph
