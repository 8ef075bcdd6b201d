#pragma once

#include "host/geometry/tin_surface.h"
#include "server/unknown.h"

namespace kessaline {

/// How other programs define and apply a piecewise transformation.
class IPiecewiseTransform : public IUnknown {
public:
    static constexpr Guid c_iid = "DE3E4A2C-A2D3-4EB3-A0ED-5B3DCBD3AC90"_guid;

    virtual HRESULT DefineFromCoordinates(bool naturalNeighbour, int32_t count, const WKSPoint* from,
                                          const WKSPoint* to, std::span<const WKSPoint> identityPoints,
                                          const WKSEnvelope* extent) = 0;
    /// Direction 0 moves the points forwards; any other leaves them. `input` and `output` may be the same.
    virtual HRESULT TransformPoints(int direction, int32_t count, const WKSPoint* input, WKSPoint* output) = 0;
};

/// A rubbersheet: each link moves the space about it, identity points and a frame stay where they are.
///
/// Its guarantees, each tested under its name:
/// - Links move exactly: a link's from point moves to its to point, unless an identity point lies at the same place.
/// - Identity beats link: an identity point, and the frame, do not move.
/// - The frame: the corners of the extent scaled by 5 about its centre bear no displacement; movement fades towards
///   it, and nothing on or beyond it moves.
/// - Surfaces: the x and y displacements are interpolated linearly within triangles of the links, identity points
///   and frame, or by natural neighbours.
class PiecewiseTransform final : public Component<PiecewiseTransform, IPiecewiseTransform> {
public:
    static constexpr ClassInfo c_info{"PiecewiseTransform", "9823B3A2-A201-4E71-AF33-CC749A3CFE5C"_guid};
    static constexpr double c_frameScale = 5;

    /// Throws without links. The extent grows to hold the links; one without width or height takes the other's.
    void Define(bool naturalNeighbour, std::span<const WKSPoint> from, std::span<const WKSPoint> to,
                std::span<const WKSPoint> identityPoints, const WKSEnvelope& extent);
    bool IsDefined() const { return m_surface.has_value(); }
    /// The point moved; any thread.
    WKSPoint Move(WKSPoint point) const;

    HRESULT DefineFromCoordinates(bool naturalNeighbour, int32_t count, const WKSPoint* from, const WKSPoint* to,
                                  std::span<const WKSPoint> identityPoints, const WKSEnvelope* extent) override;
    HRESULT TransformPoints(int direction, int32_t count, const WKSPoint* input, WKSPoint* output) override;

private:
    std::optional<TinSurface> m_surface;
    bool m_naturalNeighbour = false;
};

}  // namespace kessaline
