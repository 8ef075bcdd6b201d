/*
 * Finds the nearest near features through an index that is built once and then queried from many
 * threads. The constructor settles the reference to work in, the units, the radius and the list of
 * near classes; FillIndex reads those classes into the index; ForEach projects each row, queries
 * the index and turns distances and points back into the input's terms. A near class is known
 * throughout by its position in m_nearClasses, which the index stores and NameOfClass looks up.
 */
#include "tools/proximity/near_search.h"

#include "host/geometry/messages.h"
#include "host/geometry/usable_positions.h"
#include "server/messages.h"
#include "tools/proximity/messages.h"

namespace kessaline {
namespace {

// In meters, the unit in which the geodesic index is queried.
constexpr double c_geodesicTolerance = 0.001;

// A geodesic search works in the geographic system beneath the input's projection, a planar one in
// the input's own system. Without a place on the earth there is nothing to measure geodesics on,
// so that is refused.
SpatialReference WorkingReference(const FeatureSource& input, bool geodesic) {
    const SpatialReference& reference = input.GetSpatialReference();
    if (geodesic && !reference.IsOnTheEarth())
        throw Error(msg::InputHasNoCoordinateSystem(input.text));
    return geodesic ? reference.GeographicBase() : reference;
}

}  // namespace

void NearParameters::DeclareInputs(ParameterListBuilder& list) {
    list.Input("in_features", {2632, "Input Features"}, DataType::FeatureLayer);
    list.Input("near_features", {2732, "Near Features"}, DataType::MultiValue(DataType::FeatureLayer));
}

void NearParameters::DeclareSearch(ParameterListBuilder& list) {
    list.Input("search_radius", {2869, "Search Radius"}, DataType::LinearUnit).Optional().DependsOn(InFeatures);
    list.Switch("location", {2716, "Location"}, "LOCATION", "NO_LOCATION", false);
    list.Switch("angle", {2111, "Angle"}, "ANGLE", "NO_ANGLE", false);
}

void NearParameters::DeclareMethod(ParameterListBuilder& list) {
    list.Input("method", {6000, "Method"}, DataType::Text).Optional("PLANAR").Keywords("PLANAR,GEODESIC");
}

// The projectors and the index are built from m_workingReference, so it must stay declared ahead
// of them in the class.
NearSearch::NearSearch(Execution& run, const FeatureSource& input, const Options& options)
    : m_run(run),
      m_options(options),
      m_input(input),
      m_workingReference(WorkingReference(input, options.geodesic)),
      m_toWorking(input.GetSpatialReference(), m_workingReference),
      m_fromWorking(m_workingReference, input.GetSpatialReference()),
      m_index(options.geodesic ? KNN_index_geodesic(m_workingReference) : KNN_index_planar()) {
    const SpatialReference& reference = input.GetSpatialReference();
    // For an input in feet of 0.3048 meters the factor is about 3.28, so 30.48 meters from the
    // index become 100 feet. Geographic input keeps the factor 1, and with it meters.
    if (options.geodesic && reference.IsProjected())
        m_distanceFactor = 1 / reference.MetersPerUnit();
    if (const auto radius = options.radius) {
        // Brings the radius to the index's unit. In that geodesic search in feet, a bare 100 is
        // divided by 3.28 to give 30.48 meters, while 2 kilometers become 2000 whatever the
        // input's unit. Without a radius it stays infinite.
        m_radius = !options.geodesic                     ? reference.ToUnits(*radius)
                   : radius->unit == LinearUnit::Unknown ? radius->value / m_distanceFactor
                                                         : radius->value * MetersPerUnit(radius->unit);
        if (!options.geodesic && reference.TakesAsDegrees(radius->unit))
            run.Warn(msg::DistanceTakenInDegrees(input.text, "search radius", radius->Text(), m_radius,
                                                 "the method GEODESIC measures it on the ground"));
    }
    if (options.isTolerant)
        m_tolerance = options.geodesic ? c_geodesicTolerance : run.XYToleranceOf(reference);

    Inform(msg::OpeningNearFeatures());
    for (const Value& member : run[NearParameters::NearFeatures].Members()) {
        FeatureSource near = run.DecodeFeatureLayer(member).Everywhere();
        near.text = member.Text();
        if (options.geodesic && !near.GetSpatialReference().IsOnTheEarth())
            throw Error(msg::TargetNotGeoreferenced(near.text));
        // The size before the push is the position this class is about to get. The queries pass
        // these positions along with the feature's own ID, by which a feature can be told from its
        // neighbors when the input is also a near class.
        if (near.table == input.table)
            m_ownClasses.push_back(static_cast<int>(m_nearClasses.size()));
        m_nearClasses.push_back(std::move(near));
    }
}

void NearSearch::Inform(const Message& message) const {
    if (m_options.informs)
        m_run.Inform(message);
}

/// Only a radius in the near class's own plane is sure to cut off no neighbour, and only a far larger near class is
/// worth a further pass over the input.
FeatureSource NearSearch::WithinReach(const FeatureSource& near) {
    if (!m_options.radius || m_options.geodesic || !near.GetSpatialReference().SameCoordinateSystem(m_workingReference))
        return near;
    // Counts the selected rows if there is a selection, else the table. With 1000 input features,
    // a near class of 1999 is read whole and one of 2000 is narrowed.
    const int64_t inputCount = m_input.filter.ids ? std::ssize(*m_input.filter.ids) : m_input.table->Count();
    if (near.table->Count() < 2 * inputCount)
        return near;
    // The envelope is gathered on the first need and serves all later near classes, so the input
    // is read for it only once.
    if (!m_searchArea) {
        m_searchArea.emplace();
        for (const Feature& feature : m_run.Read(m_input.OnlyShapes()))
            m_searchArea->Include(feature.shape.Envelope());
    }
    // A negative radius must not shrink the area, and two tolerances leave room for the one that a
    // query adds to the radius. A radius of 100 with a tolerance of 0.001 reaches 100.002.
    const double reach = std::max(m_radius, 0.0) + 2 * m_workingReference.XYTolerance();
    return m_searchArea->IsEmpty() ? near : near.Within({m_searchArea->Expanded(reach), near.GetSpatialReference()});
}

void NearSearch::FillIndex() {
    Inform(msg::IndexingNearFeatures());
    // The counter must advance for each class, also for one that yields no features, or the names
    // would shift against the index.
    for (int classIndex = 0; const FeatureSource& near : m_nearClasses) {
        for (Feature& feature : m_run.Read(WithinReach(near).OnlyShapes(), m_workingReference)) {
            RequireUsableVertices(feature.shape, [&] { return Format("feature {} of {}", feature.oid, near.text); });
            m_index->add_feature(feature.oid, classIndex, std::move(feature.shape));
        }
        ++classIndex;
    }
    // All classes have to be in before the index is finished, and that must be done before the
    // first query.
    m_index->finish_adding_features(m_run.Poller());
    Inform(msg::SearchingNeighbors());
}

// Runs on several threads at once, so it changes nothing but the feature it is given, whose shape
// is projected in place. The vertices are checked before that, in the source's own coordinates.
std::vector<Neighbor> NearSearch::NeighborsOf(Feature& feature, const FeatureSource& source) const {
    RequireUsableVertices(feature.shape, [&] { return Format("feature {} of {}", feature.oid, source.text); });
    m_toWorking.Project(feature.shape);
    std::vector<Neighbor> neighbors = m_index->search_neighbourhood(
        feature.shape, {m_options.count, m_radius + m_tolerance, feature.oid, m_ownClasses});
    for (Neighbor& neighbor : neighbors) {
        neighbor.distance *= m_distanceFactor;
        // A point that cannot be projected back becomes NaN while its neighbor stays in the list
        // with its ID and distance, so callers have to test the coordinates.
        for (WKSPoint* point : {&neighbor.from, &neighbor.to})
            *point = m_fromWorking.Project(*point).value_or(WKSPoint{c_nan, c_nan});
    }
    return neighbors;
}

void NearSearch::ForEach(const FeatureSource& source, const std::function<void(Row&, std::span<Neighbor>)>& take,
                         const std::function<bool(ObjectId)>& isSearched) const {
    m_run.Transform(
        source.OnlyShapes(),
        [&](Row& row) {
            // A row that is turned down yields an empty list instead of being skipped, so `take`
            // still sees it. Near relies on this to overwrite old answers.
            return !isSearched || isSearched(row.oid) ? NeighborsOf(row, source) : std::vector<Neighbor>();
        },
        take);
}

void NearSearch::ReportFound(int64_t count) const {
    m_run.Inform(m_options.radius ? msg::FoundNeighborsWithin(count, m_options.radius->Text())
                                  : msg::FoundNeighbors(count));
}

}  // namespace kessaline
