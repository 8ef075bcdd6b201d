#include "tools/conflation/transform_method.h"

#include "server/messages.h"
#include "tools/conflation/messages.h"

namespace kessaline {

void TransformMethod::TransformFeatures(Execution& run, TableEdit& edit, const FeatureSource& features) {
    RequireDefinition();
    struct Moved {
        bool failed = false;
        std::optional<Geometry> shape;
    };
    const String className = features.table->Name();
    std::optional<ObjectId> firstFailure;
    run.Transform(
        features.OnlyShapes(),
        [&](const Feature& feature) {
            if (!IsGeometryValid(feature.shape))
                return Moved{};
            std::optional<Geometry> moved = Transformed(feature.shape);
            return moved ? Moved{false, *moved == feature.shape ? std::nullopt : std::move(moved)} : Moved{true, {}};
        },
        [&](const Feature& feature, Moved& moved) {
            if (moved.failed) {
                firstFailure = firstFailure.value_or(feature.oid);
                if (!LogFailure(className, feature.oid, "The shape has no image under the transformation."))
                    throw Error(msg::CannotProcessFeature(*firstFailure));
            } else if (moved.shape && !firstFailure) {
                edit.SetShape(feature.oid, std::move(*moved.shape));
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
