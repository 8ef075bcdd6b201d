/*
 * Applies a defined transformation method to features, for methods that differ only in how they
 * map a single geometry. A first callback computes the image of a feature, with its annotation
 * element if it has one, and a second writes the results into the edit or records a failure. One
 * failed feature stops further writing and ends in an exception, so the calling tool does not
 * reach its commit. Folded rings and straightened arcs are collected on the way and end in
 * warnings only.
 */
#include "tools/conflation/transform_method.h"

#include <atomic>
#include <cmath>
#include <numbers>

#include "host/data/ids_text.h"
#include "host/geometry/densify.h"
#include "host/geometry/shape_check.h"
#include "server/messages.h"
#include "tools/conflation/messages.h"

namespace kessaline {

// The angle is found by moving two points, the anchor and one a unit ahead of it along the text.
// With the anchor at (10, 20), an angle of 90 and a shift of 5 in x, they land on (15, 20) and
// (15, 21), and the angle stays 90. The element is left untouched when either point has no image.
bool TransformMethod::TransformElementWith(AnnotationElement& element) const {
    const double radians = element.angle * std::numbers::pi / 180;
    const WKSPoint along{element.anchor.x + std::cos(radians), element.anchor.y + std::sin(radians)};
    const std::optional<Geometry> anchor = Transformed(Geometry::Point(element.anchor));
    const std::optional<Geometry> ahead = Transformed(Geometry::Point(along));
    if (!anchor || !ahead || anchor->IsEmpty() || ahead->IsEmpty())
        return false;
    const WKSPoint from = anchor->Envelope().Center(), to = ahead->Envelope().Center();
    element.anchor = from;
    // The new angle lies between -180 and 180 degrees, so 270 comes back as -90 even when nothing
    // is turned.
    element.angle = std::atan2(to.y - from.y, to.x - from.x) * 180 / std::numbers::pi;
    return true;
}

void TransformMethod::TransformFeatures(Execution& run, TableEdit& edit, const FeatureSource& features) {
    RequireDefinition();
    // The result that the first callback hands to the second. Without failure, an empty shape or
    // element means that there is nothing to write for it.
    struct Moved {
        bool failed = false;
        std::optional<Geometry> shape;
        std::optional<AnnotationElement> element;
        /// Whether the rings of a polygon came to cross or touch one another or themselves.
        bool folded = false;
    };
    const String className = features.table->Name();
    const bool annotation = IsAnnotation(features.table->Schema());
    // Both fields stay unset for data that is not annotation, which then has its shapes moved
    // alone.
    const std::optional<int> elementField = annotation ? features.GetFields().Find("Element") : std::nullopt;
    const std::optional<int> angleField = annotation ? features.GetFields().Find("Angle") : std::nullopt;
    std::optional<ObjectId> firstFailure;
    const bool keepsArcs = KeepsArcs();
    std::vector<ObjectId> folded;
    const double tolerance = features.GetSpatialReference().XYTolerance();
    // Atomic because the first callback may run for several features at once; the plain variables
    // above are changed by the second callback alone.
    std::atomic<int64_t> straightened = 0;
    run.Transform(
        (elementField ? features.Only({*elementField}, true) : features.OnlyShapes()).Usable(),
        [&](const Feature& feature) {
            std::optional<AnnotationElement> element = elementField ? ElementIn(feature[*elementField]) : std::nullopt;
            if (element && !TransformElementWith(*element))
                return Moved{true, {}, {}};
            // An invalid shape is left as it is and is not a failure; its annotation element, if
            // moved, is still written.
            if (!IsGeometryValid(feature.shape))
                return Moved{false, {}, std::move(element)};
            std::optional<Geometry> moved;
            // Moving an arc's defining points would not give the image of the arc, so it is first
            // cut into segments within the XY tolerance and those are moved.
            if (!keepsArcs && feature.shape.HasCurves()) {
                ++straightened;
                moved = Transformed(Linearize(feature.shape, tolerance));
            } else {
                moved = Transformed(feature.shape);
            }
            if (!moved)
                return Moved{true, {}, {}};
            // Rings that already crossed before the move are not blamed on the transformation.
            // This must be worked out before the shape is moved from in the return below.
            const bool folded =
                moved->Type() == GeometryType::Polygon && !RingsAreSimple(*moved) && RingsAreSimple(feature.shape);
            // A shape equal to the original is dropped, which saves a needless write to the edit.
            return Moved{false, *moved == feature.shape ? std::nullopt : std::move(moved), std::move(element), folded};
        },
        [&](const Feature& feature, Moved& moved) {
            if (moved.failed) {
                // The first failing id is kept for the final error, while later failures are still
                // logged until the limit is passed.
                firstFailure = firstFailure.value_or(feature.oid);
                if (!LogFailure(className, feature.oid, "The shape has no image under the transformation."))
                    throw Error(msg::CannotProcessFeature(*firstFailure));
                return;
            }
            // After a failure the edit will not be committed, so the remaining results are read
            // but no longer written.
            if (firstFailure)
                return;
            // Unlike a failure, folding does not hold the shape back: it is written and its id is
            // listed in the warning.
            if (moved.folded)
                folded.push_back(feature.oid);
            if (moved.shape)
                edit.SetShape(feature.oid, std::move(*moved.shape));
            if (moved.element) {
                edit.SetValue(feature.oid, *elementField, ElementValue(*moved.element));
                // The angle is stored twice, in the element and in its own field, and both must
                // agree.
                if (angleField)
                    edit.SetValue(feature.oid, *angleField, moved.element->angle);
            }
        });
    if (firstFailure)
        throw Error(msg::CannotProcessFeature(*firstFailure));
    if (!folded.empty()) {
        run.Warn(Format("The {} transformation folds the rings of {} feature(s) of {} so that they cross or touch one "
                        "another or themselves: object ids {}. Mend them with Repair Geometry, or place links that do "
                        "not fold them{}.",
                        ToLower(Name()), folded.size(), className, IdsText(folded),
                        IsPiecewise() ? ", or adjust them by NATURAL_NEIGHBOR" : ""));
    }
    if (straightened > 0)
        run.Warn(Format("The {} transformation takes no arc into an arc, so the arcs of {} feature(s) of {} are moved "
                        "as the straight segments within their XY tolerance of {} of them, which they now are.",
                        ToLower(Name()), straightened.load(), className, NumberText(tolerance)));
}

// The entry is added even when the limit is passed; the result then turns false and tells the
// caller to stop. An empty description becomes a space, so the last part of an entry is not blank.
bool TransformMethod::LogFailure(StringView className, ObjectId id, StringView description) {
    m_errors += Format("{};{};{};", className, id, description.empty() ? StringView(" ") : description);
    return ++m_failures <= c_failureLimit;
}

// Text and count are reset together. TransformFeatures does not call this, so failures add up over
// several runs of one method until it is called.
void TransformMethod::ClearErrors() {
    m_errors.clear();
    m_failures = 0;
}

void TransformMethod::RequireDefinition() const {
    if (!IsDefined())
        throw Error(msg::MethodNotDefined(Name()));
}

}  // namespace kessaline
