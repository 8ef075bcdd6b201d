#pragma once

#include <gmock/gmock.h>

#include "host/planar/planar_graph.h"
#include "support/printers.h"

namespace kessaline {

inline const TE_Context c_millimeter{.tolerance = 0.001};

/// The shapes of each class; a shape's id is its position, from 1.
using Classes = std::vector<std::vector<Geometry>>;

inline Geometry Box(double xMin, double yMin, double xMax, double yMax) {
    return Geometry::Rectangle({xMin, yMin, xMax, yMax});
}

inline TE_Graph GraphOf(const Classes& classes, const TE_Context& context = c_millimeter, std::vector<int> ranks = {}) {
    ranks.resize(classes.size(), 1);
    TE_Graph graph(context);
    for (int number = 0; number < std::ssize(classes); ++number) {
        for (int i = 0; i < std::ssize(classes[number]); ++i)
            graph.Add(classes[number][i], {number, i + 1}, ranks[number]);
    }
    return graph;
}

/// All results of an operation, which is called with the arguments and a receiver.
template <class Operation, class... Arguments>
std::vector<TE_Feature> ResultsOf(Operation&& operation, const Arguments&... arguments) {
    std::vector<TE_Feature> results;
    operation(arguments..., [&](TE_Feature& result) { results.push_back(std::move(result)); });
    return results;
}

/// "a1 b2<": feature 1 of the first class, and feature 2 of the second lying on the left.
inline String LineageText(const TE_Feature& result) {
    StringArray names;
    for (const Source& source : result.sources) {
        names.push_back(Format("{}{}{}", String(1, char('a' + source.classNumber)), source.id,
                               source.side == Side::Left    ? "<"
                               : source.side == Side::Right ? ">"
                                                            : ""));
    }
    return Join(names, " ");
}

/// Each result as "lineage: area" or, if it is no polygon, "lineage: shape".
inline StringArray Summary(const std::vector<TE_Feature>& results) {
    StringArray lines;
    for (const TE_Feature& result : results) {
        const bool isArea = result.shape.Type() == GeometryType::Polygon;
        lines.push_back(Format("{}: {}", LineageText(result),
                               isArea ? Format("{:.6g}", result.shape.Area()) : ToWkt(result.shape, 6)));
    }
    return lines;
}

}  // namespace kessaline
