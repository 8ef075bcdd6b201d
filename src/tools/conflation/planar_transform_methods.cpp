/*
 * Fits one planar transformation to displacement links and moves shapes by it, in three variants
 * that differ in the kind of fit. A shared template holds the fit and does the work, while each
 * variant adds a marker interface and a class record. Define must succeed before a shape can be
 * transformed, and the residuals, the RMSE and the arc test read the same stored fit. The factory
 * function picks a variant from a keyword.
 */
#include "host/geometry/planar_fit.h"
#include "server/class_factory.h"
#include "tools/conflation/messages.h"
#include "tools/conflation/transform_method.h"

namespace kessaline {

/// Tell which method an object is; they have no operations.
class IAffineTransformMethod : public IUnknown {
public:
    static constexpr Guid c_iid = "D8EF83A4-2C41-442B-ABAB-33D7E7C98FA2"_guid;
};
class IConformalTransformMethod : public IUnknown {
public:
    static constexpr Guid c_iid = "69E27D3F-2FCA-425D-8126-C67A750E330D"_guid;
};
class IProjectiveTransformMethod : public IUnknown {
public:
    static constexpr Guid c_iid = "9AEDA131-DC09-45C2-B79A-7747185AA96A"_guid;
};

/// A method that fits one planar transformation to all links by least squares.
template <class Derived, class Marker, PlanarFitKind c_kind>
class PlanarTransformMethod : public TransformMethodComponent<Derived, Marker, ITransformMethodRMSError> {
public:
    StringView Name() const final { return PlanarFitName(c_kind); }
    int MinimumLinkCount() const final { return LeastLinkCount(c_kind); }

    // The identity points and the extent stay unnamed because the fit takes the links alone.
    void Define(std::span<const WKSPoint> from, std::span<const WKSPoint> to, std::span<const WKSPoint>,
                const WKSEnvelope&) final {
        // Dropping the old fit first means that a refused or throwing fit leaves the method
        // undefined, so it cannot answer with the results of earlier links.
        m_fit.reset();
        m_fit = PlanarTransformation::Fit(c_kind, from, to);
        if (!m_fit)
            throw Error(msg::LinksRefused(Name(), LinksRefusal(c_kind, from.size(), to.size())));
    }
    bool IsDefined() const final { return m_fit.has_value(); }
    bool KeepsArcs() const final {
        // A projective fit with a nonzero parameter 6 or 7 is ruled out at once; with both zero it
        // takes the same test as the other kinds.
        if (!m_fit ||
            (c_kind == PlanarFitKind::Projective && (m_fit->Parameters()[6] != 0 || m_fit->Parameters()[7] != 0)))
            return false;
        // The images of two unit steps, which a similarity keeps square to one another and of one length.
        const WKSPoint origin = m_fit->Apply({0, 0}), east = m_fit->Apply({1, 0}), north = m_fit->Apply({0, 1});
        // A quarter turn with scale 2 gives a = (0, 2) and b = (-2, 0): their product is 0 and
        // both squared lengths are 4, so arcs are kept. Stretching x alone by 2 gives a = (2, 0)
        // and b = (0, 1): the squared lengths 4 and 1 differ, so they are not.
        const double ax = east.x - origin.x, ay = east.y - origin.y, bx = north.x - origin.x, by = north.y - origin.y;
        const double scale = ax * ax + ay * ay;
        // The tolerance is multiplied by the squared length of a, so the test is equally strict
        // for large and small scales.
        constexpr double c_rounding = 1e-9;
        return std::abs(ax * bx + ay * by) <= c_rounding * scale &&
               std::abs(bx * bx + by * by - scale) <= c_rounding * scale;
    }

    std::optional<Geometry> Transformed(const Geometry& shape) const final {
        this->RequireDefinition();
        Geometry moved = shape;
        m_fit->Apply(moved);
        // One coordinate that is not finite, in a vertex or in the point a curve passes through,
        // means that the whole shape has no image.
        if (!std::ranges::all_of(moved.XY(), IsFinite) ||
            !std::ranges::all_of(moved.Curves(), [](const Curve& curve) { return IsFinite(curve.through); }))
            return std::nullopt;
        return moved;
    }

    std::optional<double> Residual(size_t link) const final {
        return m_fit && link < m_fit->Residuals().size() ? std::optional(m_fit->Residuals()[link]) : std::nullopt;
    }
    std::optional<double> Rmse() const final { return m_fit ? std::optional(m_fit->Rmse()) : std::nullopt; }

    HRESULT GetLinkResidual(int32_t link, double* residual) final {
        // A missing fit is reported before a null pointer, and a failing call leaves the caller's
        // value unwritten.
        if (!m_fit)
            return E_FAIL;
        if (!residual)
            return E_POINTER;
        // A negative link is turned away before the cast to an unsigned index; one past the last
        // residual is caught in Residual.
        const auto value = link >= 0 ? Residual(static_cast<size_t>(link)) : std::nullopt;
        if (!value)
            return E_INVALIDARG;
        *residual = *value;
        return S_OK;
    }
    HRESULT GetRMSError(double* rmse) final {
        if (!m_fit)
            return E_FAIL;
        if (!rmse)
            return E_POINTER;
        *rmse = m_fit->Rmse();
        return S_OK;
    }

private:
    // Empty until Define succeeds, and emptied again at the start of each Define.
    std::optional<PlanarTransformation> m_fit;
};

class AffineTransformMethod final
    : public PlanarTransformMethod<AffineTransformMethod, IAffineTransformMethod, PlanarFitKind::Affine> {
public:
    static constexpr ClassInfo c_info{"AffineTransformMethod", "8265D385-0449-4BD8-BC7E-7CA5DCA308C8"_guid};
};

/// The similarity transformation: rotation, one scale and a shift.
class ConformalTransformMethod final
    : public PlanarTransformMethod<ConformalTransformMethod, IConformalTransformMethod, PlanarFitKind::Similarity> {
public:
    static constexpr ClassInfo c_info{"ConformalTransformMethod", "4F2F829E-A5E0-4A18-A197-0B99F0527912"_guid};
};

class ProjectiveTransformMethod final
    : public PlanarTransformMethod<ProjectiveTransformMethod, IProjectiveTransformMethod, PlanarFitKind::Projective> {
public:
    static constexpr ClassInfo c_info{"ProjectiveTransformMethod", "5A2C88CB-016A-4092-9EE5-DA4F8530A12E"_guid};
};

TransformMethodObject CreatePlanarTransformMethod(StringView keyword) {
    // SIMILARITY, as any other keyword, gives the affine method: the similarity one is made only by its class.
    if (EqualsNoCase(keyword, "PROJECTIVE"))
        return MakeTransformMethod<ProjectiveTransformMethod>();
    return MakeTransformMethod<AffineTransformMethod>();
}

template struct ClassRecordOf<AffineTransformMethod>;
template struct ClassRecordOf<ConformalTransformMethod>;
template struct ClassRecordOf<ProjectiveTransformMethod>;

}  // namespace kessaline
