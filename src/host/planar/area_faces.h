#pragma once

#include "host/geometry/buffer/buffer.h"
#include "host/planar/planar_graph.h"

namespace kessaline {

/// A polygon as the overlays read it, what an odd number of its rings surround however they cross, touch, repeat or
/// run, in faces that meet at most at points. Hears the poll of `context`, as the graph is built, where reading it
/// through GEOS hears none.
AreaFaces TE_Area_Faces(const Geometry& polygon, const TE_Context& context);

/// `RingParity` by the graph: what `TE_Area_Faces` finds covered, hearing the call's cancel (`PollCall`), where GEOS's
/// reading hears none and takes many times as long on rings that cross often. The reading of every process that loads
/// this layer (`ReadRingsBy`), so that `RepairShape` and `AreaAsRead` use it in every layer. Any thread may call it.
Geometry TE_Ring_Parity(const Geometry& polygon);

/// `BufferShape`, but a polygon whose rings cross or touch is read by the graph (`TE_Area_Faces`), which hears the
/// call's cancel (`PollCall`) and takes a fraction of the time where they cross often. Any thread may call it.
Geometry TE_Buffer_Shape(const Geometry& shape, double distance, const BufferStyle& style = {});

/// The faces of a polygon whose rings cross or touch, by `TE_Area_Faces` hearing the call's cancel (`PollCall`); none
/// for any other shape, which GEOS reads as it is. Any thread may call it.
std::optional<AreaFaces> TE_Faces_Where_Rings_Cross(const Geometry& shape);

}  // namespace kessaline
