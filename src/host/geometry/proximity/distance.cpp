/*
 * Measures between two shapes in the plane or on an ellipsoid, the choice resting on whether
 * `m_earth` is set. `Prepare` builds an outline for that space and hides its type in the `Shape`.
 * `Measure` makes the same choice to recover the type, and the public queries differ in the limits
 * they pass it.
 */
#include "host/geometry/proximity/distance.h"

#include "host/geometry/proximity/detail/globe.h"
#include "host/geometry/proximity/detail/outline.h"
#include "host/geometry/proximity/detail/plane.h"

namespace kessaline {

using proximity::Globe, proximity::Outline, proximity::Plane;

struct Ruler::Earth {
    Globe globe;
};

Ruler Ruler::Geodesic(const SpatialReference& reference) {
    Ruler ruler;
    ruler.m_earth = std::make_shared<Earth>(Globe(reference));
    return ruler;
}

Ruler::Shape Ruler::Prepare(const Geometry& shape) const {
    Shape prepared;
    if (m_earth)
        prepared.m_outline = std::make_shared<Outline<Globe>>(m_earth->globe, shape);
    else
        prepared.m_outline = std::make_shared<Outline<Plane>>(Plane(), shape);
    return prepared;
}

std::optional<Separation> Ruler::Measure(const Shape& a, const Shape& b, double limit, double enough) const {
    const auto measureIn = [&]<class Space>(const Space& space) {
        const auto outlineOf = [](const Shape& shape) {
            // The pointer is untyped, so this cast holds only if the shape was prepared in the
            // same kind of space.
            return static_cast<const Outline<Space>*>(shape.m_outline.get());
        };
        return outlineOf(a)->To(space, *outlineOf(b), limit, enough);
    };
    // A default-constructed `Shape` has no outline to dereference.
    if (!a.m_outline || !b.m_outline)
        return std::nullopt;
    return m_earth ? measureIn(m_earth->globe) : measureIn(Plane());
}

std::optional<Separation> Ruler::Between(const Shape& a, const Shape& b, double limit) const {
    const auto nearest = Measure(a, b, limit, 0);
    if (!nearest)
        return std::nullopt;
    // The angle is worked out once here, for the final pair alone.
    return m_earth ? m_earth->globe.Complete(*nearest) : Plane().Complete(*nearest);
}

bool Ruler::AreWithin(const Shape& a, const Shape& b, double distance) const {
    // With a distance of 5, a pair 3 apart may settle it though another is 1 apart, so only its
    // presence is used.
    return Measure(a, b, distance, distance).has_value();
}

}  // namespace kessaline
