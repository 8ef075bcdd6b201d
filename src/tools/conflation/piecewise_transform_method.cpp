/*
 * Wraps a PiecewiseTransform as the transform method named "Rubbersheet". The interpolation flag
 * is set first, Define then builds the transform from the links, the identity points and the
 * extent, and Transformed moves shapes through it. A change of the flag leaves an existing
 * transform as it is.
 */
#include "tools/conflation/piecewise_transform_method.h"

#include "engines/conflation/piecewise_transform.h"
#include "server/class_factory.h"

namespace kessaline {

// As with other COM interfaces, callers depend on the order and signatures of these methods, so a
// change to them calls for a new id.
class IPiecewiseTransformMethod : public IUnknown {
public:
    static constexpr Guid c_iid = "9AE7C996-6888-4773-A7CA-0922F1BCCDDB"_guid;

    virtual HRESULT get_NaturalNeighbor(bool* naturalNeighbour) = 0;
    /// Takes effect at the next definition.
    virtual HRESULT put_NaturalNeighbor(bool naturalNeighbour) = 0;
};

/// The rubbersheet method: a `PiecewiseTransform` defined from the links, the identity points and the extent.
class PiecewiseTransformMethod final
    : public TransformMethodComponent<PiecewiseTransformMethod, IPiecewiseTransformMethod> {
public:
    static constexpr ClassInfo c_info{"PiecewiseTransformMethod", "36EE0764-8DF2-45D8-A91F-44474E50F6D1"_guid};

    StringView Name() const override { return "Rubbersheet"; }
    int MinimumLinkCount() const override { return 1; }
    bool IsPiecewise() const override { return true; }

    void Define(std::span<const WKSPoint> from, std::span<const WKSPoint> to, std::span<const WKSPoint> identityPoints,
                const WKSEnvelope& extent) override {
        // The old transform is dropped first and the new one is kept only once its definition has
        // succeeded. If Define throws, the method counts as undefined and cannot go on using the
        // earlier links.
        m_transform = nullptr;
        Ref<PiecewiseTransform> transform = MakeRef<PiecewiseTransform>();
        transform->Define(m_naturalNeighbour, from, to, identityPoints, extent);
        m_transform = std::move(transform);
    }
    bool IsDefined() const override { return static_cast<bool>(m_transform); }

    std::optional<Geometry> Transformed(const Geometry& shape) const override {
        // Must come before the first use of m_transform, which is null until Define has succeeded.
        RequireDefinition();
        // Points are overwritten in this copy, and the caller's shape stays unchanged.
        Geometry moved = shape;
        for (WKSPoint& point : moved.XY())
            point = m_transform->Move(point);
        // A curve is also fixed by the point it passes through. If only the vertices moved, the
        // curve would still bend through its old place.
        for (Curve& curve : moved.Curves())
            curve.through = m_transform->Move(curve.through);
        return moved;
    }

    HRESULT get_NaturalNeighbor(bool* naturalNeighbour) override {
        if (!naturalNeighbour)
            return E_POINTER;
        *naturalNeighbour = m_naturalNeighbour;
        return S_OK;
    }
    HRESULT put_NaturalNeighbor(bool naturalNeighbour) override {
        m_naturalNeighbour = naturalNeighbour;
        return S_OK;
    }

private:
    Ref<PiecewiseTransform> m_transform;
    bool m_naturalNeighbour = false;
};

TransformMethodObject CreatePiecewiseTransformMethod(bool naturalNeighbour) {
    TransformMethodObject object = MakeTransformMethod<PiecewiseTransformMethod>();
    // The cast holds because the object was made from this very class one line above. The flag is
    // set before the caller can define the method, so the first definition already uses it.
    static_cast<PiecewiseTransformMethod*>(object.method)->put_NaturalNeighbor(naturalNeighbour);
    return object;
}

template struct ClassRecordOf<PiecewiseTransformMethod>;

}  // namespace kessaline
