/*
 * Holds the members of a network, links them at shared end nodes and walks them into chains.
 * SetMembers fills the member table, BuildFeatureRecords moves the points into classified records,
 * and BuildNodeGraph registers both ends of each member, after which WalkChains can grow chains
 * from circular members. Chains are lists of signed member ids, where a negative id means that the
 * member is traversed backwards. The member-to-chain map doubles as the mark of used members, so
 * the walk and the continuation tests depend on it being updated at each step. Node lookups use
 * the xy tolerance, while most tests on which ends meet compare points exactly.
 */
#include "engines/conflation/feature_network.h"
#include "engines/conflation/network_steps.h"
#include "engines/conflation/shape_class.h"

namespace kessaline::conflation {
namespace {}  // namespace

// Tries the four ways in which two lines can share an end and compares the direction into the
// shared point with the direction out of it. When no end is shared, difference is left untouched;
// otherwise it is written even if the angle is too large.
bool EndsContinueWithin15(std::span<const WKSPoint> a, std::span<const WKSPoint> b, double* difference) {
    if (a.size() < 2 || b.size() < 2)
        return false;
    WKSPoint before, shared, after;
    if (a.back() == b.front())
        before = a[a.size() - 2], shared = a.back(), after = b[1];
    else if (a.back() == b.back())
        before = a[a.size() - 2], shared = a.back(), after = b[b.size() - 2];
    else if (a.front() == b.front())
        before = a[1], shared = a.front(), after = b[1];
    else if (a.front() == b.back())
        before = a[1], shared = a.front(), after = b[b.size() - 2];
    else
        return false;
    // Both directions follow the path from a through the shared point into b, so a straight
    // passage gives a difference near zero whichever way the lines are stored.
    const double d = FoldDirectionDifference300(Direction(before, shared), Direction(shared, after));
    if (difference)
        *difference = d;
    return std::abs(d) < 15;
}

void FeatureNetwork::SetMembers(std::map<ObjectId, std::vector<WKSPoint>> members) {
    m_memberVertices.clear();
    m_memberIndex.clear();
    m_inputExtent = {};
    for (auto& [oid, vertices] : members) {
        // Lines with fewer than two vertices are dropped, so later code can take the front and
        // back of a member without checking. The index points into the map's own vector, which
        // stays in place while its entry exists.
        if (vertices.size() >= 2)
            m_memberIndex[oid] = &m_memberVertices.emplace(oid, std::move(vertices)).first->second;
    }
}

void FeatureNetwork::BuildFeatureRecords(Execution* run) {
    for (auto& [oid, held] : m_memberVertices) {
        Tick(run);
        // The points are copied into the record before the held vector is emptied below, since
        // PointsOf may still refer to that vector.
        auto record = std::make_unique<FeatureRecord>(PointsOf(oid));
        record->ComputeTurns();
        record->ComputeFractions();
        ClassifyFeatureShape(*record, m_ringFeatures.contains(oid), searchDistance);
        // The line takes the record's orientation, and the record keeps the only copy of its points.
        std::vector<WKSPoint>().swap(held);
        // The record is allocated on the heap, so this address stays valid when the owning pointer
        // moves into the map on the next line.
        m_memberIndex[oid] = &record->vertices;
        m_featureRecords[oid] = std::move(record);
    }
}

// Gives the member its own copy of its points again, so that its record can be overwritten without
// changing its line. An id that is not a member throws, and a second call does nothing.
void FeatureNetwork::KeepOwnPoints(ObjectId oid) {
    std::vector<WKSPoint>& held = m_memberVertices.at(oid);
    // A reference to the index entry itself, so the assignment below redirects later lookups and
    // not just a local pointer.
    const std::vector<WKSPoint>*& points = m_memberIndex.at(oid);
    if (points != &held) {
        held = *points;
        points = &held;
    }
}

// The spans view the stored points without copying, so they must not be used after those points
// are replaced or moved to another owner.
std::vector<std::pair<ObjectId, std::span<const WKSPoint>>> FeatureNetwork::Members() const {
    std::vector<std::pair<ObjectId, std::span<const WKSPoint>>> members;
    members.reserve(m_memberVertices.size());
    for (const auto& [oid, held] : m_memberVertices)
        members.emplace_back(oid, PointsOf(oid));
    return members;
}

void FeatureNetwork::BuildNodeGraph(Execution* run) {
    m_graphNodes.Clear();
    WKSEnvelope extent;
    // The index needs its extent before anything is added, hence a first pass over the ends alone.
    for (const auto& [oid, held] : m_memberVertices) {
        const std::vector<WKSPoint>& vertices = PointsOf(oid);
        extent.Include(vertices.front());
        extent.Include(vertices.back());
    }
    m_graphNodes.Init(IndexExtent(extent));
    for (const auto& [oid, held] : m_memberVertices) {
        const std::vector<WKSPoint>& vertices = PointsOf(oid);
        Tick(run);
        // The start of a line is stored under its positive id and the end under the negative one:
        // member 7 puts 7 at its first node and -7 at its last. A closed line puts both at the
        // same node.
        int64_t id = oid;
        for (const WKSPoint end : {vertices.front(), vertices.back()}) {
            const std::vector<GraphNode*> found = m_graphNodes.Query(Around(end, xyTolerance));
            if (found.empty())
                m_graphNodes.Add({end, {id}}, Around(end, xyTolerance));
            else
                found.front()->ids.push_back(id);
            id = -id;
        }
    }
    m_graphNodes.Pack();
}

std::vector<int64_t> FeatureNetwork::GetNodeIncidentIds(WKSPoint point, double tolerance) {
    if (!m_graphNodes.IsInitialised())
        return {};
    const std::vector<GraphNode*> found = m_graphNodes.Query(Around(point, tolerance));
    // If several nodes lie within tolerance, the ids of the first one found are returned, not a
    // union. The result is a copy.
    return found.empty() ? std::vector<int64_t>{} : found.front()->ids;
}

FeatureRecord* FeatureNetwork::GetFeatureRecord(int64_t signedId) {
    const auto found = m_featureRecords.find(std::abs(signedId));
    return found == m_featureRecords.end() ? nullptr : found->second.get();
}

// Returns a copy, so callers can edit the list or change the chain while they hold it. An unknown
// chain gives no value, which differs from an empty list.
std::optional<std::vector<int64_t>> FeatureNetwork::GetChainMembers(int64_t chainId) const {
    const auto found = m_chainIndex.find(chainId);
    return found == m_chainIndex.end() ? std::nullopt : std::optional(*found->second);
}

// Expects a positive member id, because the map is keyed without sign. A member in no chain gives
// -1, while GetMatchedChain uses 0 for none.
int64_t FeatureNetwork::GetChainOfMember(ObjectId member) const {
    const auto found = m_chainOfMember.find(member);
    return found == m_chainOfMember.end() ? -1 : found->second;
}

int64_t FeatureNetwork::GetMatchedChain(int64_t chainId) const {
    const auto found = m_matchedChain.find(chainId);
    return found == m_matchedChain.end() ? 0 : found->second;
}

std::vector<WKSPoint> FeatureNetwork::GetMemberEnds(int64_t signedId) const {
    const auto found = m_memberIndex.find(std::abs(signedId));
    if (found == m_memberIndex.end() || found->second->empty())
        return {};
    const std::vector<WKSPoint>& points = *found->second;
    // The ends come in the order of travel, so a negative id swaps them.
    return signedId < 0 ? std::vector<WKSPoint>{points.back(), points.front()}
                        : std::vector<WKSPoint>{points.front(), points.back()};
}

// Builds one line from members in the order of travel. Consecutive members are expected to meet,
// since the first point of each later one is dropped without being compared.
std::vector<WKSPoint> FeatureNetwork::JoinMemberPoints(std::span<const int64_t> members) const {
    if (members.size() == 1)
        return GetMemberPoints(members.front());
    size_t size = 0;
    for (const int64_t member : members) {
        // The total counts shared nodes twice, so it is an upper bound that avoids reallocation.
        if (const auto found = m_memberIndex.find(std::abs(member)); found != m_memberIndex.end())
            size += found->second->size();
    }
    std::vector<WKSPoint> joined;
    joined.reserve(size);
    for (const int64_t member : members) {
        const std::vector<WKSPoint> points = GetMemberPoints(member);
        if (points.empty())
            continue;
        // Lines of 3 and 4 points join to 6, because the node between them is kept once.
        joined.insert(joined.end(), points.begin() + (joined.empty() ? 0 : 1), points.end());
    }
    return joined;
}

std::vector<WKSPoint> FeatureNetwork::GetChainPoints(int64_t chainId) const {
    const auto members = GetChainMembers(chainId);
    return members ? JoinMemberPoints(*members) : std::vector<WKSPoint>{};
}

// Lists the start of the chain and then the end of each member, so three members give four nodes.
// Inner vertices are left out.
std::vector<WKSPoint> FeatureNetwork::GetChainNodePoints(int64_t chainId) const {
    std::vector<WKSPoint> nodes;
    for (const int64_t member : GetChainMembers(chainId).value_or(std::vector<int64_t>{})) {
        const std::vector<WKSPoint> points = GetMemberPoints(member);
        if (points.empty())
            continue;
        if (nodes.empty())
            nodes.push_back(points.front());
        nodes.push_back(points.back());
    }
    return nodes;
}

// Reports whether the member is circular or sits at one end of a chain whose opposite end member
// is. The points are filled whatever the answer: the whole chain's when the member belongs to one,
// its own otherwise.
bool FeatureNetwork::GetSeedPoints(ObjectId member, std::vector<WKSPoint>& points) const {
    const ObjectId m = std::abs(member);
    const auto circular = [&](ObjectId id) {
        const auto found = m_featureRecords.find(std::abs(id));
        return found != m_featureRecords.end() && found->second->shapeClass == c_circular;
    };
    bool result = circular(m);
    const int64_t chain = GetChainOfMember(m);
    if (!result && chain != 0) {
        // A member without a chain arrives here with -1, which finds no member list and so leaves
        // the result as it is.
        if (const auto members = GetChainMembers(chain); members && members->size() > 1) {
            if (std::abs(members->front()) == m)
                result = circular(members->back());
            else if (std::abs(members->back()) == m)
                result = circular(members->front());
        }
    }
    points = chain > 0 ? GetChainPoints(chain) : GetMemberPoints(m);
    return result;
}

// Finds the first or last segment that is longer than the tolerance, so that near-duplicate
// vertices do not give a meaningless direction.
std::optional<std::pair<WKSPoint, WKSPoint>> FeatureNetwork::GetEndSegment(int end,
                                                                           std::span<const WKSPoint> points) const {
    if (points.size() < 2)
        return std::nullopt;
    if (end == 1) {
        for (size_t i = 1; i < points.size(); ++i) {
            if (Distance(points[i], points.front()) > xyTolerance)
                return std::pair{points.front(), points[i]};
        }
        // With each vertex within tolerance of the start, the first and last points are the best
        // that can be given.
        return std::pair{points.front(), points.back()};
    }
    // Thins the line from its start and takes the last two points kept. With a tolerance of 0.1
    // and points at 0, 5, 9.95 and 10, the segment runs from 5 to 9.95, so its end need not be the
    // last vertex.
    std::vector<WKSPoint> significant{points.front()};
    for (size_t i = 1; i < points.size(); ++i) {
        if (Distance(points[i], significant.back()) > xyTolerance)
            significant.push_back(points[i]);
    }
    // A line that collapses to one point yields a segment of zero length, which callers must
    // expect.
    if (significant.size() == 1)
        return std::pair{significant.front(), significant.front()};
    return std::pair{significant[significant.size() - 2], significant.back()};
}

// Stores a member list under chainId, and writes a new id back when the given one is not positive
// and not in use.
bool FeatureNetwork::SetChain(int64_t& chainId, std::vector<int64_t> members) {
    if (members.empty())
        return false;
    if (!m_chains.contains(chainId) && chainId <= 0)
        chainId = static_cast<int64_t>(m_chains.size()) + 1;
    // A chain of one member has no order of travel to keep, so it is stored with a positive id.
    if (members.size() == 1 && members.front() < 0)
        members.front() = -members.front();
    for (const int64_t member : members)
        m_chainOfMember[std::abs(member)] = chainId;
    std::vector<int64_t>& stored = m_chains[chainId];
    stored = std::move(members);
    // The index points at the vector inside the map, so later changes must assign to that vector
    // and not replace the map entry.
    m_chainIndex[chainId] = &stored;
    return true;
}

int64_t FeatureNetwork::AddChain(std::vector<int64_t> members) {
    // Once chains have been removed the count can fall below the largest id. With ids 1, 2 and 5
    // the count is 3, and the new id is 6.
    const int64_t largest = m_chains.empty() ? 0 : m_chains.rbegin()->first;
    int64_t id = std::max(static_cast<int64_t>(m_chains.size()), largest) + 1;
    SetChain(id, std::move(members));
    return id;
}

// Returns the cached record or builds one on first use. A cached record is not checked against the
// current members, so code that changes a chain has to rewrite it, as UpdateChain and WalkChains
// do.
FeatureRecord* FeatureNetwork::GetChainRecord(int64_t chainId) {
    const int64_t key = std::abs(chainId);
    if (const auto found = m_chainRecords.find(key); found != m_chainRecords.end())
        return found->second.get();
    const auto members = GetChainMembers(key);
    const std::vector<WKSPoint> points = GetChainPoints(key);
    if (!members || points.empty())
        return nullptr;
    auto record = std::make_unique<FeatureRecord>();
    if (FeatureRecord* feature = members->size() == 1 ? GetFeatureRecord(members->front()) : nullptr) {
        *record = *feature;
    } else {
        *record = FeatureRecord(points);
        record->ComputeTurns();
        record->ComputeFractions();
        ClassifyFeatureShape(*record, false, searchDistance);
    }
    return (m_chainRecords[key] = std::move(record)).get();
}

// Replaces the members of an existing chain and refreshes its record, or removes the chain when
// the list is empty. Removal frees the record, so pointers from GetChainRecord end there.
bool FeatureNetwork::UpdateChain(int64_t chainId, std::vector<int64_t> members) {
    const auto chain = m_chains.find(chainId);
    if (chain == m_chains.end())
        return false;
    if (members.empty()) {
        for (const int64_t member : chain->second) {
            const auto entry = m_chainOfMember.find(std::abs(member));
            // Entries are erased only if they still name this chain. In a merge the surviving
            // chain has already claimed these members, and erasing them blindly would mark them as
            // free.
            if (entry != m_chainOfMember.end() && entry->second == chainId)
                m_chainOfMember.erase(entry);
        }
        m_chainRecords.erase(chainId);
        m_chainIndex.erase(chainId);
        m_chains.erase(chain);
        return true;
    }
    for (const int64_t member : members)
        m_chainOfMember[std::abs(member)] = chainId;
    chain->second = std::move(members);
    FeatureRecord* record = GetChainRecord(chainId);
    // No record means that the members yield no points. The new list is already stored at this
    // stage.
    if (!record)
        return false;
    *record = FeatureRecord(GetChainPoints(chainId));
    // The record is rewritten in place, so pointers to it stay valid and see the new shape.
    record->ComputeTurns();
    record->ComputeFractions();
    ClassifyFeatureShape(*record, false, searchDistance);
    return true;
}

std::optional<std::pair<WKSPoint, WKSPoint>> FeatureNetwork::GetChainEndPoints(int64_t chainId) const {
    const std::vector<WKSPoint> nodes = GetChainNodePoints(chainId);
    if (nodes.empty())
        return std::nullopt;
    return std::pair{nodes.front(), nodes.back()};
}

// Compares the ends exactly in all four pairings, and two chains whose ends are merely within
// tolerance do not count.
bool FeatureNetwork::ChainsShareEnd(int64_t a, int64_t b) const {
    const auto first = GetChainEndPoints(a), second = GetChainEndPoints(b);
    return first && second &&
           (first->first == second->first || first->first == second->second || first->second == second->first ||
            first->second == second->second);
}

// Returns how many line ends meet at p, and names a partner only when there are exactly two. A
// closed line whose own two ends make up the node gives 2 with the partner still -1.
int FeatureNetwork::GetFirstNodeDegree(ObjectId member, WKSPoint p, int64_t& partner) {
    partner = -1;
    const std::vector<int64_t> incident = GetNodeIncidentIds(p, xyTolerance);
    if (incident.size() == 2) {
        for (const int64_t e : incident) {
            if (std::abs(e) != std::abs(member))
                partner = std::abs(e);
        }
    }
    return static_cast<int>(incident.size());
}

// Looks past the last node of the chain only, and answers with the partner's member id, not its
// chain id. The partner's chain must share an end with this one.
int64_t FeatureNetwork::FindChainAcrossPassNode(int64_t chainId) {
    const auto members = GetChainMembers(chainId);
    const std::vector<WKSPoint> points = GetChainPoints(chainId);
    if (!members || members->empty() || points.empty())
        return -1;
    int64_t partner = -1;
    if (GetFirstNodeDegree(std::abs(members->back()), points.back(), partner) != 2 || partner < 0)
        return -1;
    return ChainsShareEnd(chainId, GetChainOfMember(partner)) ? partner : -1;
}

// Tests whether a free member carries on from a at p with a bend below 15. Callers should read d
// only after a true result, because some refusals leave it unset.
bool FeatureNetwork::ContinuesStraight(std::span<const WKSPoint> a, WKSPoint p, ObjectId member, double& d) const {
    if (GetChainOfMember(std::abs(member)) > 0)
        return false;
    std::vector<WKSPoint> b = GetMemberPoints(member);
    const std::optional<WKSPoint> q = NextVertexFrom(a, p);
    if (b.empty() || !q)
        return false;
    // One direction runs into p and the other out of it, so a straight passage gives nearly equal
    // values.
    const double arriving = Direction(*q, p);
    if (b.front() == a.front() || b.back() == a.back())
        std::ranges::reverse(b);
    const std::optional<WKSPoint> r = NextVertexFrom(b, p);
    if (!r)
        return false;
    const double leaving = Direction(p, *r);
    const double difference = std::abs(FoldDirectionDifference300(arriving, leaving));
    // A close fit at the node can be accidental when a line bends further away, so the end-to-end
    // directions must agree too. Ends that meet at 4 with overall directions 40 apart are refused.
    if (difference < 10 && (a.size() > 2 || b.size() > 2)) {
        const double wideA = a.size() > 2 ? Direction(p == a.front() ? a.back() : a.front(), p) : arriving;
        const double wideB = b.size() > 2 ? Direction(p, p == b.front() ? b.back() : b.front()) : leaving;
        if (std::abs(FoldDirectionDifference300(wideA, wideB)) > 30)
            return false;
    }
    d = difference;
    return difference < 15;
}

// A looser form of ContinuesStraight: the overall directions may differ by up to 90, and chain
// membership is not looked at.
bool FeatureNetwork::ContinuesStraightWide(std::span<const WKSPoint> a, WKSPoint p, std::span<const WKSPoint> b,
                                           double& d) const {
    if (b.size() < 2)
        return false;
    const std::optional<WKSPoint> q = NextVertexFrom(a, p), r = NextVertexFrom(b, p);
    if (!q || !r)
        return false;
    const double difference = std::abs(FoldDirectionDifference300(Direction(*q, p), Direction(p, *r)));
    if (difference < 15) {
        // Both overall directions are taken in the order of travel, a towards p and b away from
        // it.
        const double wideA = p == a.back() ? Direction(a.front(), a.back()) : Direction(a.back(), a.front());
        const double wideB = p == b.front() ? Direction(b.front(), b.back()) : Direction(b.back(), b.front());
        if (std::abs(FoldDirectionDifference300(wideA, wideB)) > 90)
            return false;
    }
    d = difference;
    return difference < 15;
}

// Picks the free member that continues a most directly at q, or -1. The incident list includes the
// current line itself, so fewer than two entries leave nothing to choose.
int64_t FeatureNetwork::ChooseContinuationAtNode(int64_t c, std::span<const WKSPoint> a, WKSPoint q,
                                                 std::span<const int64_t> incident) const {
    if (incident.size() < 2)
        return -1;
    const auto recordOf = [&](ObjectId id) -> const FeatureRecord* {
        const auto found = m_featureRecords.find(id);
        return found == m_featureRecords.end() ? nullptr : found->second.get();
    };
    double best = std::numeric_limits<double>::max();
    int64_t result = -1;
    for (const int64_t e : incident) {
        const ObjectId m = std::abs(e);
        const FeatureRecord* record = recordOf(m);
        if (m == std::abs(c) || GetChainOfMember(m) > 0 || !record)
            continue;
        const int shapeClass = record->shapeClass;
        if (shapeClass == c_singleCorner || shapeClass == c_oneSidedBend || shapeClass == c_jog ||
            shapeClass == c_sCurve || shapeClass == c_staircase)
            continue;
        // Circular and unclassified lines stay eligible while they turn by no more than 30 in
        // total, so a gentle arc can still continue a straight line.
        if ((shapeClass == c_circular || shapeClass == c_unclassified) && std::abs(TotalTurning(*record)) > 30)
            continue;
        double d = best;
        if (ContinuesStraight(a, q, m, d) && d < best) {
            best = d;
            result = m;
        }
    }
    // With two entries there is just one other line end at the node, so no rival is possible.
    if (result < 0 || incident.size() <= 2)
        return result;
    // The chosen line may carry on another free line better than the current one.
    const std::vector<WKSPoint> w = GetMemberPoints(result);
    const std::optional<WKSPoint> r = NextVertexFrom(w, q);
    if (!r)
        return result;
    const double chosen = Direction(q, *r);
    for (const int64_t e : incident) {
        const ObjectId m = std::abs(e);
        const FeatureRecord* record = recordOf(m);
        if (m == result || m == std::abs(c) || GetChainOfMember(m) > 0 || !record || record->shapeClass == c_circular)
            continue;
        std::vector<WKSPoint> v = GetMemberPoints(m);
        if (v.empty())
            continue;
        if ((v.front() == q && w.front() == q) || (v.back() == q && w.back() == q))
            std::ranges::reverse(v);
        const std::optional<WKSPoint> rival = NextVertexFrom(v, q);
        // The choice must be the best for both sides. If the current line meets the chosen one at
        // 8 and another free line meets it at 3, the node is ambiguous and the walk gets nothing.
        if (rival && std::abs(FoldDirectionDifference300(chosen, Direction(*rival, q))) < best)
            return -1;
    }
    return result;
}

bool FeatureNetwork::ConnectorContinuesCircle(ObjectId c, int end, ObjectId m) {
    const FeatureRecord *circle = GetFeatureRecord(c), *connector = GetFeatureRecord(m);
    if (!circle || !connector)
        return false;
    const std::vector<WKSPoint> a = GetMemberPoints(c), b = GetMemberPoints(m);
    if (!EndsContinueWithin15(a, b) || connector->shapeClass != c_straight || !(circle->value > connector->value))
        return false;
    // q is the connector's far end, the one that does not touch the circular line.
    const WKSPoint q = b.front() == a.front() || b.front() == a.back() ? b.back() : b.front();
    const int64_t beyond = ContinueBeyondConnector(m, q, GetNodeIncidentIds(q, xyTolerance));
    // A straight connector that leads to no further continuation is accepted.
    if (beyond < 0)
        return true;
    const FeatureRecord* next = GetFeatureRecord(beyond);
    if (GetChainOfMember(beyond) <= 0 || !next || next->shapeClass != c_circular)
        return false;
    const std::vector<WKSPoint> ends = GetMemberEnds(beyond);
    if (end == 1)
        return q != ends.front();
    if (end == 2)
        return q != ends.back();
    return true;
}

// Runs the usual choice with the connector as the current line, so the connector excludes itself.
int64_t FeatureNetwork::ContinueBeyondConnector(ObjectId m, WKSPoint q, std::span<const int64_t> incident) const {
    if (incident.empty())
        return -1;
    const std::vector<WKSPoint> b = GetMemberPoints(m);
    return b.empty() ? -1 : ChooseContinuationAtNode(m, b, q, incident);
}

// Chooses the next member for a circular line. The current line must be circular itself, so the
// walk goes no further in a direction once it has taken a straight connector.
int64_t FeatureNetwork::ChooseCircularContinuation(int64_t c, std::span<const WKSPoint> a, int end,
                                                   std::span<const int64_t> incident) {
    const FeatureRecord* current = GetFeatureRecord(c);
    if (incident.empty() || !current || current->shapeClass != c_circular)
        return -1;
    double best = std::numeric_limits<double>::max();
    int64_t result = -1;
    for (const int64_t e : incident) {
        const ObjectId m = std::abs(e);
        if (m == std::abs(c) || GetChainOfMember(m) > 0)
            continue;
        const FeatureRecord* record = GetFeatureRecord(m);
        if (!record || record->shapeClass != c_circular) {
            // An accepted connector is returned at once, so the order of the incident ids decides
            // between it and circular candidates listed later.
            if (ConnectorContinuesCircle(std::abs(c), end, m))
                return m;
            continue;
        }
        std::vector<WKSPoint> w;
        const bool seed = GetSeedPoints(m, w);
        if ((!seed && w.size() > 3) || w.empty() || a.back() == w.back() || a.front() == w.front())
            continue;
        const double distance = Distance(record->keyPoint, current->keyPoint);
        // The nearest centre wins, provided it lies closer than the smaller radius: with radii 50
        // and 40, centres 30 apart qualify and 45 apart do not.
        if (distance < best && distance < std::min(record->value, current->value)) {
            best = distance;
            result = m;
        }
    }
    return result;
}

// Grows a chain from m, first forward from the end of the seed and then backward from its start.
// The callback gets the current member, its points in the order of travel, the open end and the
// direction, and a negative answer ends that direction.
int64_t FeatureNetwork::WalkChainFrom(ObjectId m, const std::vector<WKSPoint>& seed, const Continuation& next) {
    const WKSPoint start = seed.front();
    std::vector<int64_t> members{m};
    int64_t chainId = -1;
    // Stored before the first step and again after each one, so the member map shows which lines
    // are used and the continuation test cannot pick them twice.
    SetChain(chainId, members);
    int64_t c = m;
    std::vector<WKSPoint> p = seed;
    WKSPoint open = seed.back();
    bool forward = true, ring = false;
    while (!ring) {
        const int64_t n = next(c, p, open, forward);
        if (n < 0) {
            if (!forward)
                break;
            // The forward side is exhausted, so restart from the original member and its original
            // points at the other end.
            forward = false;
            c = m;
            open = start;
            p = seed;
            continue;
        }
        c = n;
        std::vector<WKSPoint> q = GetMemberPoints(n);
        // A forward step expects the new line to start at the open end and a backward step expects
        // it to end there. Otherwise it is turned and recorded with a negative id: member 9 met at
        // its end after member 4 gives 4, -9.
        const bool along = forward ? q.front() == open : q.back() == open;
        if (!along)
            std::ranges::reverse(q);
        if (forward) {
            members.push_back(along ? n : -n);
            open = q.back();
            // Coming back to the start closes a ring, and the backward walk is skipped because
            // nothing is left open.
            ring = Distance(open, start) < xyTolerance;
        } else {
            members.insert(members.begin(), along ? n : -n);
            open = q.front();
        }
        // The callback must see the line as turned, since it compares starts and ends to judge the
        // direction.
        p = std::move(q);
        SetChain(chainId, members);
    }
    return chainId;
}

void FeatureNetwork::WalkChains(Execution* run) {
    const std::vector<ObjectId> ids = [&] {
        std::vector<ObjectId> all;
        for (const auto& [oid, vertices] : m_memberVertices)
            all.push_back(oid);
        return all;
    }();
    for (const ObjectId m : ids) {
        Tick(run);
        const FeatureRecord* record = GetFeatureRecord(m);
        // Members taken by an earlier walk are passed over, so each one seeds at most one chain. A
        // member without a record may still start one.
        if (m_chainOfMember.contains(m) || (record && record->shapeClass != c_circular))
            continue;
        std::vector<WKSPoint> seed;
        GetSeedPoints(m, seed);
        if (seed.empty())
            continue;
        const int64_t chainId =
            WalkChainFrom(m, seed, [&](int64_t c, std::span<const WKSPoint> p, WKSPoint open, bool forward) {
                const std::vector<int64_t> incident = GetNodeIncidentIds(open, xyTolerance);
                // A single entry is the line's own end, so the node is a dead end. The value 2
                // stands for the forward end and 1 for the backward one.
                return incident.size() <= 1 ? -1 : ChooseCircularContinuation(c, p, forward ? 2 : 1, incident);
            });
        m_walkedChains.insert(chainId);
        if (std::vector<WKSPoint> points = GetChainPoints(chainId); !points.empty()) {
            // The record may be a copy of a single member's, so it is rebuilt from the joined line
            // and classified with the curved flag set, which GetChainRecord does not do.
            FeatureRecord* chainRecord = GetChainRecord(chainId);
            *chainRecord = FeatureRecord(std::move(points));
            chainRecord->ComputeTurns();
            chainRecord->ComputeFractions();
            ClassifyFeatureShape(*chainRecord, true, searchDistance);
        }
    }
}

}  // namespace kessaline::conflation
