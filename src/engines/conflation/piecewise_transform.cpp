/*
 * Stores the x and y shifts of links as values on a triangulated surface and moves a point by the
 * shift read off at its place. Define must succeed before Move can be used; it builds the surface
 * that Move and TransformPoints read. The two HRESULT methods wrap Define and Move for callers
 * that take error codes.
 */
#include "engines/conflation/piecewise_transform.h"

#include "engines/conflation/messages.h"
#include "host/geometry/planar_fit.h"
#include "platform/error.h"
#include "server/class_factory.h"

namespace kessaline {
namespace {

/// The extent, holding the links, scaled about its centre.
WKSEnvelope FrameOf(WKSEnvelope extent, std::span<const WKSPoint> from, std::span<const WKSPoint> to) {
    for (const auto points : {from, to}) {
        for (const WKSPoint& point : points)
            extent.Include(point);
    }
    // A side of zero length borrows the other, and at least 1: an extent 10 wide and 0 high gives
    // half sides of 25 and 25, a single point 2.5 and 2.5. Without this the frame would have no
    // area.
    const double size = std::max({extent.Width(), extent.Height(), 1.0});
    const double halfWidth = (extent.Width() > 0 ? extent.Width() : size) * PiecewiseTransform::c_frameScale / 2;
    const double halfHeight = (extent.Height() > 0 ? extent.Height() : size) * PiecewiseTransform::c_frameScale / 2;
    const WKSPoint centre{(extent.xMin + extent.xMax) / 2, (extent.yMin + extent.yMax) / 2};
    return {centre.x - halfWidth, centre.y - halfHeight, centre.x + halfWidth, centre.y + halfHeight};
}

}  // namespace

void PiecewiseTransform::Define(bool naturalNeighbour, std::span<const WKSPoint> from, std::span<const WKSPoint> to,
                                std::span<const WKSPoint> identityPoints, const WKSEnvelope& extent) {
    // An empty or uneven set is refused before anything is built; the loop below reads `to` by the
    // index of `from`.
    if (from.empty() || from.size() != to.size())
        throw Error(msg::LinksRefused("Rubbersheet", LinksRefusal(PlanarFitKind::Shift, from.size(), to.size())));
    const WKSEnvelope frame = FrameOf(extent, from, to);
    // Built apart from the member and moved in only at the end, so a throw on the way leaves an
    // earlier definition in force.
    TinSurface surface(frame);
    for (size_t i = 0; i < from.size(); ++i)
        surface.AddSite(from[i], {to[i].x - from[i].x, to[i].y - from[i].y});
    // Zero shifts at the four corners make the movement fade out towards the frame.
    for (const WKSPoint& corner : {WKSPoint{frame.xMin, frame.yMin}, WKSPoint{frame.xMax, frame.yMin},
                                   WKSPoint{frame.xMax, frame.yMax}, WKSPoint{frame.xMin, frame.yMax}})
        surface.AddSite(corner, {0, 0});
    for (const WKSPoint& point : identityPoints) {
        if (IsFinite(point))
            surface.AddSite(point, {0, 0});
    }
    m_surface.emplace(std::move(surface));
    m_naturalNeighbour = naturalNeighbour;
}

WKSPoint PiecewiseTransform::Move(WKSPoint point) const {
    if (!m_surface)
        throw Error(msg::MethodNotDefined("Rubbersheet"));
    // A NaN shift counts as no shift, for x and y separately, so the point keeps that coordinate
    // instead of becoming NaN itself.
    const TinSurface::Values shift = m_naturalNeighbour ? m_surface->NaturalNeighbour(point) : m_surface->Linear(point);
    return {point.x + (std::isnan(shift[0]) ? 0 : shift[0]), point.y + (std::isnan(shift[1]) ? 0 : shift[1])};
}

HRESULT PiecewiseTransform::DefineFromCoordinates(bool naturalNeighbour, int32_t count, const WKSPoint* from,
                                                  const WKSPoint* to, std::span<const WKSPoint> identityPoints,
                                                  const WKSEnvelope* extent) {
    // The count is tested before the pointers, so a call with no links gives E_FAIL even when its
    // pointers are null.
    if (count < 1)
        return E_FAIL;
    if (!from || !to || !extent)
        return E_POINTER;
    try {
        const auto links = static_cast<size_t>(count);
        Define(naturalNeighbour, {from, links}, {to, links}, identityPoints, *extent);
        return S_OK;
    } catch (...) {
        // Exceptions must not leave through this interface; whatever Define throws becomes E_FAIL
        // and its message is lost.
        return E_FAIL;
    }
}

HRESULT PiecewiseTransform::TransformPoints(int direction, int32_t count, const WKSPoint* input, WKSPoint* output) {
    if (!m_surface)
        return E_FAIL;
    // Success here leaves `output` unwritten: the input points are not copied into it.
    if (direction != 0 || count <= 0)
        return S_OK;
    if (!input || !output)
        return E_POINTER;
    // An output point depends only on the input point of the same index, which is why both may be
    // one array.
    for (int32_t i = 0; i < count; ++i)
        output[i] = Move(input[i]);
    return S_OK;
}

template struct ClassRecordOf<PiecewiseTransform>;

}  // namespace kessaline
