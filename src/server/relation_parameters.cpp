/*
 * Turns the keyword and distance parameters of a location tool into a relation and the query that
 * searches by it. The relation comes first, as it decides how the distance is read: in meters for
 * a geodesic relation, through the run's own conversion for others that use one, and not at all
 * for the rest.
 */
#include "server/relation_parameters.h"

#include "server/messages.h"

namespace kessaline {
namespace {

/// A bare number has the unit of projected data, and is meters for geographic data.
double GetMetersFromLinearDistance(LinearDistance distance, const SpatialReference& reference) {
    if (distance.unit != LinearUnit::Unknown)
        return distance.value * MetersPerUnit(distance.unit);
    // A bare 5 on data projected in feet of 0.3048 meters gives 1.524; on geographic data it stays
    // 5.
    return distance.value * (reference.IsProjected() ? reference.MetersPerUnit() : 1);
}

}  // namespace

SpatialRelation ParseRelation(StringView keyword, bool withClosest) {
    const StringArray keywords = RelationKeywords(withClosest);
    if (!FindNoCase(keywords, keyword)) {
        const auto match = ClosestMatch(keyword, keywords);
        throw Error(msg::InvalidRelationship(keyword).With(match ? Format("Did you mean {}?", *match)
                                                                 : Format("Give one of {}.", Join(keywords, ", "))),
                    E_INVALIDARG);
    }
    // Relies on the check above: a keyword outside the list has already thrown.
    return *SelectionMethod(keyword);
}

RelationQuery ReadRelationQuery(Execution& run, SpatialRelation relation, int index, const SpatialReference& reference,
                                StringView source) {
    if (IsGeodesic(relation) && !reference.IsOnTheEarth())
        throw Error(msg::TargetNotGeoreferenced(source), E_INVALIDARG);
    const auto distance = run.Get<LinearDistance>(index);
    if (!distance)
        return {relation, reference, IsClosest(relation) ? std::numeric_limits<double>::max() : 0};
    if (!EnableSearchDistance(relation)) {
        // A distance of 0 asks for nothing, so it is dropped without a warning.
        if (distance->value != 0)
            run.Warn(msg::SearchDistanceIgnored(run.Text(index)));
        return {relation, reference};
    }
    if (distance->value < 0)
        throw Error(msg::NegativeValue(run.Parameters()[index].label.text), E_INVALIDARG);
    return {relation, reference,
            IsGeodesic(relation) ? GetMetersFromLinearDistance(*distance, reference) : *run.Distance(index, reference)};
}

}  // namespace kessaline
