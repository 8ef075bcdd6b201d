/*
 * Gives each piece of a feature its attributes, scaled by its part of the whole.
 */
#include "tools/construction/pieces.h"

namespace kessaline {
namespace {

double SizeOf(const Geometry& shape) {
    switch (Dimension(shape.Type())) {
        case 2: return std::abs(shape.Area());
        case 1: return shape.Length();
        default: return static_cast<double>(shape.VertexCount());
    }
}

}  // namespace

void InsertPieces(const Feature& feature, std::span<Geometry> pieces, FeatureOutput& output) {
    double total = 0;
    for (const Geometry& piece : pieces)
        total += SizeOf(piece);
    for (Geometry& piece : pieces) {
        // Pieces of length 2 and 6 get 0.25 and 0.75. If every size is 0, four pieces get 0.25
        // each instead of a division by zero.
        output.CopyAttributes(feature, 0, Side::None,
                              [&] { return total > 0 ? SizeOf(piece) / total : 1.0 / pieces.size(); });
        output.Insert(std::move(piece));
    }
}

}  // namespace kessaline
