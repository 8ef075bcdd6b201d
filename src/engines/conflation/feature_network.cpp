/*
 * Reads the lines of one input into memory under ids of their own, indexes their ends, and scores
 * which of those ends best continues a line that stops nearby. ReadFeatureVertices fills
 * m_memberVertices, and m_memberIndex points into it, so the two have to change together. One
 * feature can become several lines; FeatureOf and PartsOf translate between line ids and feature
 * ids. The end searches find nothing until the node index is initialised, which LoadEdgematchSide
 * does, while Build goes on from the same reading to the graph and its chains. FindEdgematchTarget
 * lets CollectEndCandidates thin out the ends around a point and then ranks what is left.
 */
#include "engines/conflation/feature_network.h"

#include <unordered_set>

#include "engines/conflation/messages.h"
#include "host/geometry/densify.h"
#include "server/messages.h"

namespace kessaline::conflation {
namespace {

/// Empties a container and gives back its memory.
template <class Held>
void Free(Held& held) {
    Held empty;
    // The swap hands the old storage to a local that dies on return; clear() alone would let a
    // vector keep its capacity.
    std::swap(held, empty);
}

}  // namespace

// Compares two directions in degrees so that nearly opposite ones count as nearly alike: 350 and
// 10 differ by 340, which becomes 160 and then 20. A difference of 151 folds to 29, but 150 stays
// 150, since only values less than 30 short of 180 are turned over.
double FoldDirectionDifference(double a, double b) {
    double e = std::abs(a - b);
    if (e > 180)
        e -= 180;
    if (180 - e < 30)
        e = 180 - e;
    return e;
}

// Keeps the sign of the difference except across north, where the result is positive: 350 and 10
// give 20, as do 10 and 350, while 30 and 100 give -70. A caller that wants the size alone takes
// the absolute value.
double FoldDirectionDifference300(double a, double b) {
    const double d = a - b;
    return std::abs(d) > 300 ? 360 - std::abs(d) : d;
}

void FeatureNetwork::ReadFeatureVertices(Execution& run, const FeatureSource& features,
                                         const SpatialReference& reference, std::vector<int> fields, bool eachPart) {
    m_memberVertices.clear();
    m_memberIndex.clear();
    m_memberFeature.clear();
    m_featureParts.clear();
    m_readIds.clear();
    // Taken now because `fields` is moved away by the read below.
    const bool withValues = !fields.empty();
    // The parts after a feature's first, held until every feature's id is known, and then numbered after them all.
    std::vector<std::pair<ObjectId, std::vector<WKSPoint>>> laterParts;
    // The index keeps the address of the vector inside the map. Map nodes do not move when others
    // are inserted, so the pointers last until their own entry goes.
    const auto hold = [&](ObjectId member, std::span<const WKSPoint> points) {
        std::vector<WKSPoint>& vertices = m_memberVertices[member];
        vertices.assign(points.begin(), points.end());
        m_memberIndex[member] = &vertices;
    };
    for (const Feature& feature : run.Read(features.Only(std::move(fields), true).Usable(), reference)) {
        // Recorded before the empty shapes are skipped, so that a number given to a later part
        // cannot be the id of a feature without a line.
        m_readIds.push_back(feature.oid);
        if (feature.shape.IsEmpty())
            continue;
        if (withValues)
            m_attributes[feature.oid] = feature.values;
        if (feature.shape.Type() != GeometryType::Polyline && feature.shape.Type() != GeometryType::Polygon)
            continue;
        const bool curved = feature.shape.HasCurves();
        const Geometry shape = curved ? Linearize(feature.shape) : feature.shape;
        // The first part with two or more points keeps the feature's id, and the others wait.
        // Without `eachPart`, the vertices of a multipart shape run together as one line.
        if (eachPart && shape.PathCount() > 1) {
            bool first = true;
            for (size_t path = 0; path < shape.PathCount(); ++path) {
                const std::span<const WKSPoint> points = shape.PathXY(path);
                if (points.size() < 2)
                    continue;
                if (first)
                    hold(feature.oid, points);
                else
                    laterParts.emplace_back(feature.oid, std::vector<WKSPoint>(points.begin(), points.end()));
                first = false;
            }
            continue;
        }
        if (shape.VertexCount() < 2)
            continue;
        hold(feature.oid, shape.XY());
        // Remembers curves that linearize to no more than their two ends, by the id of the
        // feature's line.
        if (curved && shape.VertexCount() == 2)
            m_ringFeatures.insert(feature.oid);
    }
    // The shift must be settled before the later parts get numbers, which start after the highest
    // shifted id. With ids 0, 3 and 7 the shift is 1, the first parts become 1, 4 and 8, and the
    // later parts start at 9.
    const ObjectId shift = NumberLinesFromOne();
    ObjectId next = m_readIds.empty() ? 1 : std::max<ObjectId>(*std::ranges::max_element(m_readIds) + shift, 0) + 1;
    for (auto& [oid, points] : laterParts) {
        hold(next, points);
        std::vector<ObjectId>& parts = m_featureParts[oid];
        // Without a shift the first part has no entry yet and is listed here ahead of the others.
        // After a shift NumberLinesFromOne has already listed it under its new number.
        if (parts.empty() && m_memberIndex.contains(oid) && FeatureOf(oid) == oid)
            parts.push_back(oid);
        parts.push_back(next);
        m_memberFeature[next++] = oid;
    }
}

// Returns what was added to the ids, 0 when they were positive already. The lowest id read
// decides, even if that feature has no line: ids from 0 shift by 1, ids from -4 by 5.
ObjectId FeatureNetwork::NumberLinesFromOne() {
    const ObjectId lowest = m_readIds.empty() ? 1 : *std::ranges::min_element(m_readIds);
    if (lowest > 0)
        return 0;
    // A line's id takes a sign for the way it is walked, so that none may be 0, as a shapefile's first feature is:
    // the first parts are numbered from 1 instead, in the order of their features, and each knows its feature.
    const ObjectId shift = 1 - lowest;
    std::map<ObjectId, std::vector<WKSPoint>> shifted;
    while (!m_memberVertices.empty()) {
        auto node = m_memberVertices.extract(m_memberVertices.begin());
        const ObjectId feature = node.key();
        node.key() = feature + shift;
        m_memberFeature[node.key()] = feature;
        m_featureParts[feature] = {node.key()};
        shifted.insert(std::move(node));
    }
    m_memberVertices = std::move(shifted);
    // The vectors kept their addresses, but the index still has the old keys, so it is filled
    // again.
    m_memberIndex.clear();
    for (const auto& [member, vertices] : m_memberVertices)
        m_memberIndex[member] = &vertices;
    // Only first parts are in this set so far, and they all moved by the same shift.
    std::set<ObjectId> rings;
    for (const ObjectId ring : m_ringFeatures)
        rings.insert(ring + shift);
    m_ringFeatures = std::move(rings);
    return shift;
}

// Fills `attributeValues` by feature id, not by line id, with empty text for a null or absent
// value. False means that no field is set and nothing was read.
bool FeatureNetwork::ReadAttributeValues(Execution& run, const FeatureSource& features) {
    if (attributeField < 0)
        return false;
    for (const Row& row : run.Read(features.Only({attributeField}))) {
        const auto field = static_cast<size_t>(attributeField);
        attributeValues[row.oid] =
            field >= row.values.size() || row.values[field].IsNull() ? String() : row.values[field].ToText();
    }
    return true;
}

// Can be called once per input on one index, since each segment carries its `side`. The first call
// creates the index, and an unknown spatial reference is taken from the features then at hand.
void FeatureNetwork::AddSegmentsToIndex(Execution& run, int side, const FeatureSource& features,
                                        std::unique_ptr<SegmentIndex>& index) {
    if (spatialReference.IsUnknown())
        spatialReference = features.GetSpatialReference();
    if (!index) {
        const WKSEnvelope extent = features.table->Extent();
        index = std::make_unique<SegmentIndex>();
        // Grown by the tolerance, so that segments along the extent's upper sides fall into its last cells.
        index->Init(extent.IsEmpty() ? extent
                                     : Extent{extent, features.GetSpatialReference()}
                                           .In(spatialReference)
                                           .Expanded(spatialReference.XYTolerance()));
    }
    const auto add = [&](ObjectId line, std::span<const WKSPoint> points) {
        // Starting at 1 gives one segment fewer than there are points: four points make three, and
        // a single point makes none. The box is built by inclusion because a segment may run in
        // any direction.
        for (size_t i = 1; i < points.size(); ++i) {
            WKSEnvelope box;
            box.Include(points[i - 1]);
            box.Include(points[i]);
            index->Add({side, line, points[i - 1], points[i]}, box);
        }
    };
    // Once the lines are read, a segment names the line that it lies on, which for a later part is not the feature.
    if (!m_memberVertices.empty()) {
        // The features are not read again here; the segments come from the lines in memory.
        for (const auto& [line, points] : Members())
            add(line, points);
        return;
    }
    for (const Feature& feature : run.Read(features.OnlyShapes().Usable(), spatialReference)) {
        const GeometryType type = feature.shape.Type();
        if (feature.shape.IsEmpty() || (type != GeometryType::Polyline && type != GeometryType::Polygon))
            continue;
        const Geometry shape = feature.shape.HasCurves() ? Linearize(feature.shape) : feature.shape;
        // Path by path, so that no segment bridges the gap between two parts.
        for (size_t path = 0; path < shape.PathCount(); ++path)
            add(feature.oid, shape.PathXY(path));
    }
}

// The growth matches that of the boxes around line ends, so an end on the very edge still fits.
// `m_inputExtent` and `xyTolerance` must be set first; the extent of the lines serves only when
// the input's own is empty.
WKSEnvelope FeatureNetwork::IndexExtent(WKSEnvelope lines) const {
    return (m_inputExtent.IsEmpty() ? lines : m_inputExtent).Expanded(xyTolerance);
}

// Gives back the memory of the graph and chains, and of the lines too unless `keepLines`. The
// tables behind FeatureOf, PartsOf and Attributes stay in both cases.
void FeatureNetwork::ReleaseChains(bool keepLines) {
    if (keepLines) {
        // Has to come before the chain records are freed below.
        for (const auto& [oid, held] : m_memberVertices)
            KeepOwnPoints(oid);
    }
    Free(m_featureRecords);
    Free(m_chainRecords);
    Free(m_chains);
    Free(m_chainIndex);
    Free(m_chainOfMember);
    Free(m_matchedChain);
    Free(m_walkedChains);
    Free(m_mergedArcs);
    Free(m_nodeMap);
    Free(m_splitNodes);
    Free(m_splitNodeIndex);
    Free(m_pairedChains);
    Free(m_mergedArcOf);
    Free(m_graphNodes);
    Free(m_nodeIndex);
    Free(attributeValues);
    if (!keepLines) {
        // The index holds pointers into these vertices, so neither may outlive the other.
        Free(m_memberVertices);
        Free(m_memberIndex);
        Free(m_ringFeatures);
    }
}

// Returns false whatever it counts, so that LoadEdgematchSide and Build can end with it when they
// stop after reading.
bool FeatureNetwork::ReportParticipation(Execution& run, int side) const {
    if (m_memberVertices.empty())
        run.Warn(msg::NoFeaturesFound());
    // A feature read as several lines takes part once, and so does one whose line was numbered anew, as a
    // shapefile's are.
    std::unordered_set<ObjectId> features;
    // Counts features, not lines: a feature read in three parts adds one.
    for (const auto& [member, vertices] : m_memberVertices)
        features.insert(FeatureOf(member));
    const auto count = static_cast<int64_t>(features.size());
    run.Inform(side == c_source ? msg::ParticipatingSourceCount(count) : msg::ParticipatingTargetCount(count));
    return false;
}

// True means that the ends are indexed. False is no failure: the input had no lines, or
// `buildIndex` was not asked for, and any lines read are still held.
bool FeatureNetwork::LoadEdgematchSide(Execution& run, int side, const FeatureSource& features,
                                       const SpatialReference& reference, std::vector<int> fields, bool buildIndex) {
    run.Inform(side == c_source ? msg::AnalyzingSourceData() : msg::AnalyzingTargetData());
    m_inputExtent = Extent{features.table->Extent(), features.GetSpatialReference()}.In(reference);
    spatialReference = reference;
    xyTolerance = reference.XYTolerance();
    ReadFeatureVertices(run, features, reference, std::move(fields), true);
    if (m_memberVertices.empty() || !buildIndex)
        return ReportParticipation(run, side);
    m_nodeIndex.Clear();
    // The index must know its extent before anything is added, hence two passes over the lines.
    WKSEnvelope extent;
    for (const auto& [oid, held] : m_memberVertices) {
        const std::vector<WKSPoint>& vertices = PointsOf(oid);
        extent.Include(vertices.front());
        extent.Include(vertices.back());
    }
    m_nodeIndex.Init(IndexExtent(extent));
    for (const auto& [oid, held] : m_memberVertices) {
        const std::vector<WKSPoint>& vertices = PointsOf(oid);
        run.Tick();
        // Each line gives two nodes, 1 for its start and 2 for its end, so a closed line has two
        // at one point. Lines are held only with two or more points, so both exist.
        m_nodeIndex.Add(
            {oid, vertices.front(), 1},
            WKSEnvelope{vertices.front().x, vertices.front().y, vertices.front().x, vertices.front().y}.Expanded(
                xyTolerance));
        m_nodeIndex.Add(
            {oid, vertices.back(), 2},
            WKSEnvelope{vertices.back().x, vertices.back().y, vertices.back().x, vertices.back().y}.Expanded(
                xyTolerance));
    }
    return true;
}

// Without `build`, or without lines, it stops after reading and returns false, leaving the lines
// and attributes usable but no graph.
bool FeatureNetwork::Build(Execution& run, int side, const FeatureSource& features, const SpatialReference& reference,
                           std::vector<int> fields, bool build) {
    run.Inform(side == c_source ? msg::AnalyzingSourceData() : msg::AnalyzingTargetData());
    m_inputExtent = Extent{features.table->Extent(), features.GetSpatialReference()}.In(reference);
    spatialReference = reference;
    xyTolerance = reference.XYTolerance();
    ReadFeatureVertices(run, features, reference, std::move(fields), true);
    if (m_memberVertices.empty() || !build)
        return ReportParticipation(run, side);
    BuildFeatureRecords(&run);
    BuildNodeGraph(&run);
    JoinArcsAtNodes(&run);
    attributeValues.clear();
    if (attributeField > 0)
        ReadAttributeValues(run, features);
    WalkChains(&run);
    CollectSplitCandidates(&run);
    BuildSplitNodes(&run);
    WalkRemainingFeatures(&run);
    ReportParticipation(run, side);
    return true;
}

std::vector<WKSPoint> FeatureNetwork::GetMemberPoints(int64_t signedId) const {
    const auto found = m_memberIndex.find(std::abs(signedId));
    if (found == m_memberIndex.end())
        return {};
    std::vector<WKSPoint> points = *found->second;
    if (signedId < 0)
        std::ranges::reverse(points);
    return points;
}

// A line without an entry bears its feature's own id.
ObjectId FeatureNetwork::FeatureOf(ObjectId member) const {
    const auto found = m_memberFeature.find(member);
    return found == m_memberFeature.end() ? member : found->second;
}

// For a feature without an entry the span covers the argument itself, so the caller's variable
// must live as long as the span is used.
std::span<const ObjectId> FeatureNetwork::PartsOf(const ObjectId& feature) const {
    const auto found = m_featureParts.find(feature);
    return found == m_featureParts.end() ? std::span<const ObjectId>(&feature, 1) : found->second;
}

// Null when the values were not asked for, or the feature's shape was empty. The values are kept
// by feature, so the parts of one feature share them.
const std::vector<Variant>* FeatureNetwork::Attributes(ObjectId member) const {
    const auto found = m_attributes.find(FeatureOf(member));
    return found == m_attributes.end() ? nullptr : &found->second;
}

std::vector<const EdgeNode*> FeatureNetwork::FindEdgeNodesAt(WKSPoint point, double tolerance) {
    if (!m_nodeIndex.IsInitialised())
        return {};
    std::vector<EdgeNode*> hits =
        m_nodeIndex.Query(WKSEnvelope{point.x, point.y, point.x, point.y}.Expanded(tolerance));
    // From the last: one end per feature, the one found last, and only ends exactly at the point.
    std::vector<const EdgeNode*> kept;
    std::set<ObjectId> seen;
    for (auto hit = hits.rbegin(); hit != hits.rend(); ++hit) {
        if (seen.contains((*hit)->oid) || (*hit)->point != point)
            continue;
        seen.insert((*hit)->oid);
        kept.push_back(*hit);
    }
    std::ranges::reverse(kept);
    return kept;
}

// Compares the direction in which `a` arrives at `p` with the one in which the candidate's line
// leaves it, and accepts less than 15 degrees. Arriving from (0,0) at (10,0) and leaving for
// (20,1) is a turn of about 5.7, so it passes. `d` is left untouched when either line has no next
// vertex from `p`.
bool FeatureNetwork::ContinuesStraightAt(std::span<const WKSPoint> a, WKSPoint p, const EdgeNode& candidate,
                                         double& d) const {
    const std::optional<WKSPoint> q = NextVertexFrom(a, p);
    if (!q)
        return false;
    const double arriving = Direction(*q, p);
    std::vector<WKSPoint> b = GetMemberPoints(candidate.oid);
    if (b.empty())
        return false;
    // Two lines that share their first or last point run against each other; turning one lays them
    // head to tail.
    if (b.front() == a.front() || b.back() == a.back())
        std::ranges::reverse(b);
    const std::optional<WKSPoint> r = NextVertexFrom(b, p);
    if (!r)
        return false;
    d = std::abs(FoldDirectionDifference300(arriving, Direction(p, *r)));
    return d < 15;
}

// Asks whether line `m` has another end among the candidates, away from `p`, within the search
// distance of `s2` and beside the segment. For a segment from (0,0) to (10,0), an end at (4,1)
// lies beside it, while one at (12,1) lies past its end and does not count.
bool FeatureNetwork::OtherEndNearSegment(WKSPoint s1, WKSPoint s2, ObjectId m, WKSPoint p,
                                         std::span<const EdgeNode* const> candidates) const {
    const WKSPoint segment[] = {s1, s2};
    return std::ranges::any_of(candidates, [&](const EdgeNode* n) {
        if (!n || n->oid != m || n->point == p || Distance(n->point, s2) >= searchDistance)
            return false;
        const double ratio = ProjectOnLine(segment, n->point, LineExtension::Straight).ratio;
        return ratio > 0 && ratio < 1;
    });
}

// Gives the position in `candidates` of an end at `p` that carries on line `c`, or -1. It is an
// index, so it holds only until the list changes.
int FeatureNetwork::FindContinuingEnd(WKSPoint s1, WKSPoint s2, ObjectId c, std::span<const WKSPoint> a, WKSPoint p,
                                      std::span<const EdgeNode* const> candidates) const {
    if (candidates.size() <= 1)
        return -1;
    double best = std::numeric_limits<double>::max();
    int result = -1;
    for (size_t i = 0; i < candidates.size(); ++i) {
        const EdgeNode& n = *candidates[i];
        if (n.oid == std::abs(c) || n.point != p)
            continue;
        // Starts at `best` because ContinuesStraightAt may return without setting it, and the
        // branch below then reads it.
        double d = best;
        if (ContinuesStraightAt(a, p, n, d)) {
            if (d < best) {
                best = d;
                result = static_cast<int>(i);
            }
        } else if (OtherEndNearSegment(s1, s2, std::abs(c), p, candidates)) {
            best = d;
            result = static_cast<int>(i);
        }
    }
    return result;
}

// `e` is the line end that looks for a partner and `n` the vertex next to it. The query is a
// square, so with a distance of 10 an end in a corner can be 14.1 away; FindEdgematchTarget later
// leaves out those beyond the search distance.
std::vector<const EdgeNode*> FeatureNetwork::CollectEndCandidates(WKSPoint e, WKSPoint n, double distance) {
    if (!m_nodeIndex.IsInitialised())
        return {};
    std::vector<const EdgeNode*> list;
    for (const EdgeNode* hit : m_nodeIndex.Query({e.x - distance, e.y - distance, e.x + distance, e.y + distance}))
        list.push_back(hit);

    // The two ends of a line that passes through: dropped when one of their features has its other end here too.
    for (size_t k = list.size(); k-- > 0;) {
        // One step can remove two entries, which may leave `k` past the end: of four entries,
        // removing 3 and 2 leaves two, and the next `k` is 2.
        if (k >= list.size())
            continue;
        const EdgeNode& c = *list[k];
        const int p = FindContinuingEnd(e, n, c.oid, GetMemberPoints(c.oid), c.point, list);
        if (p < 0 || list[p]->point != c.point)
            continue;
        const ObjectId other = list[p]->oid;
        bool found = false;
        for (size_t q = list.size(); q-- > 0 && !found;)
            found = (list[q]->oid == c.oid && q != k) || (list[q]->oid == other && q != static_cast<size_t>(p));
        if (found) {
            // The larger position goes first, so that the smaller one is still right.
            list.erase(list.begin() + static_cast<ptrdiff_t>(std::max<size_t>(k, p)));
            list.erase(list.begin() + static_cast<ptrdiff_t>(std::min<size_t>(k, p)));
        }
    }

    // Each feature keeps its end nearer to `e`; ends of lines that close on themselves go.
    std::map<ObjectId, double> nearest;
    for (size_t k = list.size(); k-- > 0;) {
        const EdgeNode& c = *list[k];
        const std::vector<WKSPoint> vertices = GetMemberPoints(c.oid);
        WKSPoint far = c.point;
        if (vertices.size() >= 2)
            far = c.point == vertices.front()  ? vertices.back()
                  : c.point == vertices.back() ? vertices.front()
                                               : c.point;
        // `far` equals the point for a closed line, and also when the other end cannot be told.
        if (far == c.point) {
            list.erase(list.begin() + static_cast<ptrdiff_t>(k));
            continue;
        }
        const double d = Distance(e, c.point);
        const auto recorded = nearest.find(c.oid);
        if (recorded == nearest.end()) {
            nearest[c.oid] = d;
        } else if (d < recorded->second) {
            // The walk runs backwards, so the end recorded earlier lies after `k`, and removing it
            // does not move the entry at `k`. At equal distances the end met first, later in the
            // list, stays.
            for (size_t q = list.size(); q-- > k + 1;) {
                if (list[q]->oid == c.oid) {
                    list.erase(list.begin() + static_cast<ptrdiff_t>(q));
                    break;
                }
            }
            recorded->second = d;
        } else {
            list.erase(list.begin() + static_cast<ptrdiff_t>(k));
        }
    }
    return list;
}

namespace {

/// The position of a key in an ordered map.
template <class Map>
int PositionOf(const Map& map, double key) {
    // Counts from 0 in ascending order. A key that is not in the map gives 0 too, the same as the
    // smallest.
    const auto found = map.find(key);
    return found == map.end() ? 0 : static_cast<int>(std::distance(map.begin(), found));
}

}  // namespace

// `n` is the vertex before the end `e`, so `s` points out of the asking line. No value means that
// there were no candidates at all; if there were some but none was chosen, a default EndMatch
// comes back, so having a value does not prove a match.
std::optional<EndMatch> FeatureNetwork::FindEdgematchTarget(const std::vector<Variant>* askingAttributes,
                                                            const FieldPairs& pairs, WKSPoint e, WKSPoint n) {
    const double s = Direction(n, e);
    const std::vector<const EdgeNode*> list = CollectEndCandidates(e, n, searchDistance);
    if (list.empty())
        return std::nullopt;
    auto count = static_cast<int>(list.size());

    // The ids in `byLength` and `byDirection` are not read; only the order of the keys matters.
    // Candidates with an equal length or angle share one place.
    std::map<double, ObjectId> byLength, byDistance, byDirection;
    for (const EdgeNode* c : list) {
        const std::vector<WKSPoint> vertices = GetMemberPoints(c->oid);
        if (!vertices.empty())
            byLength[FeatureRecord(vertices).length] = c->oid;
    }
    for (const EdgeNode* c : list) {
        double d = Distance(e, c->point);
        // Equal distances would overwrite each other, so the later one moves up. For 2, 4 and 2
        // the last becomes 3, halfway to the next; with nothing above it, it would be 2.001. The
        // moved value then stands for the distance in the ranks and in the match returned.
        if (const auto found = byDistance.find(d); found != byDistance.end()) {
            const auto next = std::next(found);
            d = next == byDistance.end() ? d + 0.001 : (d + next->first) / 2;
        }
        byDistance[d] = c->oid;
    }
    for (const EdgeNode* c : list) {
        if (const auto next = NextVertexFrom(GetMemberPoints(c->oid), c->point))
            byDirection[FoldDirectionDifference(s, Direction(c->point, *next))] = c->oid;
    }

    EndMatch best;
    bool chosen = false;
    int rank = -3;
    double previous = 0;
    for (const auto& [d, oid] : byDistance) {
        if (d > searchDistance)
            continue;
        // The first candidate gets 0. Each further one adds 1 when it is less than 30 percent
        // farther than the one before, otherwise 3: distances of 10, 12 and 20 give ranks 0, 1 and
        // 4. After a distance of 0 there is nothing to divide by, so 3 is added.
        rank += previous <= 0 ? 3 : (d - previous) / std::min(d, previous) < 0.3 ? 1 : 3;
        previous = d;
        const auto candidate = std::ranges::find_if(list, [&](const EdgeNode* c) { return c->oid == oid; });
        if (candidate == list.end())
            continue;
        const EdgeNode& c = **candidate;
        const int penalty = FieldValuesEqual(askingAttributes, Attributes(c.oid), pairs) ? -5 : 1;
        int lengthRank = 0, directionRank = 0, ambiguity = 1;
        if (d > 0) {
            const std::vector<WKSPoint> vertices = GetMemberPoints(c.oid);
            // The longest line ranks 0, and in the direction rank below so does the straightest.
            lengthRank = static_cast<int>(byLength.size()) - 1 - PositionOf(byLength, FeatureRecord(vertices).length);
            const std::optional<WKSPoint> next = NextVertexFrom(vertices, c.point);
            if (!next)
                continue;
            directionRank = PositionOf(byDirection, FoldDirectionDifference(s, Direction(c.point, *next)));
            ambiguity = count;
        } else {
            // An end exactly at `e` comes first in the map, so the farther ones are no longer
            // marked down for the number of candidates either.
            count = 1;
        }
        // A small sum is a good match. A lone candidate without agreeing fields has 0 + 0 + 1 + 0
        // + 1 = 2 and a confidence of 0.5; with agreeing fields the sum is -4, and zero or less
        // counts as 1.
        const int sum = directionRank + lengthRank + penalty + rank + ambiguity;
        const double confidence = sum > 0 ? 1.0 / sum : 1.0;
        // Strictly greater, so on equal confidence the nearer end, which was seen first, stays.
        if (confidence > best.confidence) {
            best = {c.oid, c.point, c.end, d, confidence};
            chosen = true;
        }
    }
    return chosen ? std::optional(best) : EndMatch{};
}

}  // namespace kessaline::conflation
