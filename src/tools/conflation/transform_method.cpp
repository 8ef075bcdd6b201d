#include "tools/conflation/transform_method.h"

#include <cmath>
#include <numbers>

#include "server/messages.h"
#include "tools/conflation/messages.h"

namespace kessaline {

bool TransformMethod::TransformElementWith(AnnotationElement& element) const {
    const double radians = element.angle * std::numbers::pi / 180;
    const WKSPoint along{element.anchor.x + std::cos(radians), element.anchor.y + std::sin(radians)};
    const std::optional<Geometry> anchor = Transformed(Geometry::Point(element.anchor));
    const std::optional<Geometry> ahead = Transformed(Geometry::Point(along));
    if (!anchor || !ahead || anchor->IsEmpty() || ahead->IsEmpty())
        return false;
    const WKSPoint from = anchor->Envelope().Center(), to = ahead->Envelope().Center();
    element.anchor = from;
    element.angle = std::atan2(to.y - from.y, to.x - from.x) * 180 / std::numbers::pi;
    return true;
}

void TransformMethod::TransformFeatures(Execution& run, TableEdit& edit, const FeatureSource& features) {
    RequireDefinition();
    struct Moved {
        bool failed = false;
        std::optional<Geometry> shape;
        std::optional<AnnotationElement> element;
    };
    const String className = features.table->Name();
    const bool annotation = IsAnnotation(features.table->Schema());
    const std::optional<int> elementField = annotation ? features.GetFields().Find("Element") : std::nullopt;
    const std::optional<int> angleField = annotation ? features.GetFields().Find("Angle") : std::nullopt;
    std::optional<ObjectId> firstFailure;
    run.Transform(
        elementField ? features.Only({*elementField}, true) : features.OnlyShapes(),
        [&](const Feature& feature) {
            std::optional<AnnotationElement> element = elementField ? ElementIn(feature[*elementField]) : std::nullopt;
            if (element && !TransformElementWith(*element))
                return Moved{true, {}, {}};
            if (!IsGeometryValid(feature.shape))
                return Moved{false, {}, std::move(element)};
            std::optional<Geometry> moved = Transformed(feature.shape);
            if (!moved)
                return Moved{true, {}, {}};
            return Moved{false, *moved == feature.shape ? std::nullopt : std::move(moved), std::move(element)};
        },
        [&](const Feature& feature, Moved& moved) {
            if (moved.failed) {
                firstFailure = firstFailure.value_or(feature.oid);
                if (!LogFailure(className, feature.oid, "The shape has no image under the transformation."))
                    throw Error(msg::CannotProcessFeature(*firstFailure));
                return;
            }
            if (firstFailure)
                return;
            if (moved.shape)
                edit.SetShape(feature.oid, std::move(*moved.shape));
            if (moved.element) {
                edit.SetValue(feature.oid, *elementField, ElementValue(*moved.element));
                if (angleField)
                    edit.SetValue(feature.oid, *angleField, moved.element->angle);
            }
        });
    if (firstFailure)
        throw Error(msg::CannotProcessFeature(*firstFailure));
}

bool TransformMethod::LogFailure(StringView className, ObjectId id, StringView description) {
    m_errors += Format("{};{};{};", className, id, description.empty() ? StringView(" ") : description);
    return ++m_failures <= c_failureLimit;
}

void TransformMethod::ClearErrors() {
    m_errors.clear();
    m_failures = 0;
}

void TransformMethod::RequireDefinition() const {
    if (!IsDefined())
        throw Error(msg::MethodNotDefined(Name()));
}

}  // namespace kessaline
