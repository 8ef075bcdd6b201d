/*
 * Reads what a value holds through the type of its content: a whole number widens to a real one, a
 * list answers for its first member, and a single value passes for a list of one.
 */
#include "host/framework/value.h"

#include "host/geometry/geodesy/transformation.h"

namespace kessaline {

std::optional<double> Value::Number() const {
    if (const auto* whole = As<int64_t>())
        return static_cast<double>(*whole);
    return Get<double>();
}

std::span<const Value> Value::Members() const {
    if (const auto* list = As<ValueList>())
        return *list;
    // The span points at this value itself, so it must not outlive it.
    return {this, IsEmpty() ? 0u : 1u};
}

const DataElement* Value::Element() const {
    if (const auto* list = As<ValueList>())
        return list->empty() ? nullptr : list->front().Element();
    const auto* dataset = As<DatasetValue>();
    return dataset && dataset->element ? &*dataset->element : nullptr;
}

String DatasetValue::AsGiven(StringView text) const {
    if (requestedText.empty() || !path.starts_with(requestedPath))
        return String(text);
    // With text "roads", requested path "C:/w/roads" and path "C:/w/roads.shp" this gives
    // "roads.shp".
    return requestedText + path.substr(requestedPath.size());
}

WKSEnvelope Extent::In(const SpatialReference& target, std::span<const String> transformations) const {
    return envelope.IsEmpty() ? envelope : ProjectorWith(transformations, reference, target).Project(envelope);
}

}  // namespace kessaline
