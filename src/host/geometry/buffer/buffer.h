#pragma once

#include "host/geometry/geometry.h"
#include "host/geometry/side.h"

namespace kessaline {

enum class BufferCap { Round, Flat, Square };
enum class BufferJoin { Round, Miter, Bevel };

struct BufferStyle {
    /// Of a line: only what a segment sweeps on this side, as seen along it. Its joins are then round, and so are its
    /// ends unless they are flat.
    Side side = Side::None;
    /// Of a polygon: only the band between its outline and the buffer's, which is inside it for a negative distance.
    bool outsideOnly = false;
    /// The form of points, and of the ends of paths that are not closed.
    BufferCap cap = BufferCap::Round;
    BufferJoin join = BufferJoin::Round;
    /// A miter is cut off this many distances from its corner. Up to 1 it is a bevel.
    double miterLimit = 10;
    /// The default keeps the area of a circle within 0.1%.
    int verticesPerCircle = 96;
};

/// How many vertices keep a polygon within `deviation` of a circle; from 8 to 10,000.
int VerticesPerCircle(double radius, double deviation);

/// What lies within a distance of a shape, as a valid polygon without Z, M or curves; empty when nothing is left.
/// A negative distance shrinks a polygon and 0 keeps it. An invalid polygon counts as what an odd number of its rings
/// surround, and a multipatch as its footprint. Any thread may call it.
Geometry BufferShape(const Geometry& shape, double distance, const BufferStyle& style = {});

/// An area as faces that meet at most at points, as the planar graph reads a polygon whose rings cross or touch.
struct AreaFaces {
    /// What it covers: valid, each part meeting the others at most at points.
    Geometry covered;
    /// What its outline encloses, the gaps included: valid and without holes.
    Geometry enclosed;
    /// What `enclosed` holds that `covered` leaves out: valid, a part for each gap.
    Geometry gaps;
};

/// `BufferShape` of `area.covered`, on all threads and hearing `PollCall`, without joining the buffers of its parts
/// where the joins are round: outwards, it is the buffer of what the outline encloses less what lies deeper than the
/// distance in each gap, and inwards the inward buffers of its parts, which meet nowhere.
Geometry BufferShape(const AreaFaces& area, double distance, const BufferStyle& style = {});

}  // namespace kessaline
