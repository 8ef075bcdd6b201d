#pragma once

#include <set>
#include <unordered_map>

#include "engines/conflation/feature_record.h"
#include "host/framework/execution.h"
#include "host/geometry/overlap_detector.h"

namespace kessaline::conflation {

/// A line end: which feature, where, and which end of it (1 its first vertex, 2 its last).
struct EdgeNode {
    ObjectId oid = -1;
    WKSPoint point;
    int end = 0;
};

/// The end of another input's line that an end was matched with, and how sure the match is.
struct EndMatch {
    ObjectId oid = -1;
    WKSPoint point;
    int end = 0;
    double distance = std::numeric_limits<double>::max();
    /// Above 0, at most 1.
    double confidence = 0;
};

/// A node where one line divides into lines that run on side by side: the chains of up to two such pairs that
/// leave it, each pair in turning order (the first turns to the right of the second), with the direction of each
/// branch at the node.
struct SplitNode {
    /// 1 the pair runs together, 3 it diverges slightly, 4 it stays apart only near the node, 6 two pairs running
    /// together, 7 two slightly diverging pairs.
    int code = 0;
    WKSPoint point;
    /// Set once the matcher has paired the node.
    bool visited = false;
    std::vector<int64_t> firstPair, secondPair;
    std::vector<double> firstDirections, secondDirections;
};

/// The pairs of branches that `ClassifySplitNode` finds: branch number to member list, and the directions.
struct SplitPairs {
    std::map<int, std::vector<int64_t>> first, second;
    std::vector<double> firstDirections, secondDirections;
};

/// No pair of branches at a node.
inline constexpr int c_noSplit = 0x999;

/// How two branches that leave one node relate (the codes of `SplitNode`, or `c_noSplit`); each direction is set,
/// -1 when decided before it is measured.
int CompareBranches(FeatureRecord& a, FeatureRecord& b, double& directionA, double& directionB);
/// Lengths within a fifth of the longer.
bool LengthsAgree(FeatureRecord& a, FeatureRecord& b);
/// No turn after the first above 20 degrees, and no more than one above 15.
bool IsGentleShape(const FeatureRecord& record);

/// A segment of a line of either input, as the matcher's segment index holds it.
struct Seg {
    /// 1 the source input, any other value the target.
    int side = 0;
    ObjectId oid = 0;
    WKSPoint from, to;
};
using SegmentIndex = OverlapDetector<Seg>;

/// A chain still to be matched, by how much it weighs: its member count times its length.
struct QueuedChain {
    double priority = 0;
    int64_t chainId = 0;
};

/// The lines of one input of a conflation run, held as vertex lists by object id.
///
/// Its guarantees, each tested under its name:
/// - Lines as read: a line or area of at least two vertices takes part with all its vertices in order, arcs as
///   chords; others take no part.
/// - Ends exactly at a point: `FindEdgeNodesAt` gives the ends that lie exactly at the point, one per feature.
/// - Edgematch ranking: `FindEdgematchTarget` ranks the ends within the search distance, one per feature (the nearer
///   one) and none of a line passing through, by distance (close ones share a rank), by the length of their lines,
///   by how straight they continue the asking end and by their attributes; the best is the one of the highest
///   confidence, the first of equals.
/// - Folded directions: two directions that differ by nearly 0 or nearly 180 degrees, across north-east as well,
///   count as close.
/// - Nodes follow the cells of the input's extent: an end joins the first node within twice the tolerance that a
///   grid of 10 cells a side over the extent of the whole input finds, column by column.
/// - Chain bookkeeping: each line is in one chain at most, a lone member is never reversed, new chains take the next
///   id, and a chain without members is gone.
/// - Chains walk through circular lines: from a circular line in no chain, a walk goes on at each node to the
///   circular line whose circle's centre lies nearest and within both radii, or to a straight connector that
///   carries the circle on, and consecutive members meet exactly.
/// - Arcs join at nodes: a line between two circular neighbours whose circles agree takes the first one's record.
/// - Connectors merge: a one-line chain that joins two others within 60 degrees at both ends and at the middles, and
///   is shorter than a tenth of them together, becomes one chain with them; one whose ends touch one chain stays.
/// - Merging along a reference: chains that follow each other along the other input's line become one, in the
///   line's order; chains that overlap along it stay apart.
/// - Split nodes: a node where two lines leave at a narrow angle and run on side by side (ending together, keeping
///   their distance, or parting slowly) is a split node, found in the order of the node points (x, then y); the
///   chains of a pair that runs together name each other as partners and take class 21, the node as key point.
/// - Split nodes match: a split node of the other input matches the nearest one within the search distance of a
///   comparable code whose branch directions agree within 30 degrees.
/// - Straight continuation: a line goes on from another at a node when their directions there differ by less than
///   15 degrees, and, where they differ by less than 10, their whole directions by at most 30.
class FeatureNetwork {
public:
    enum Side { c_source = 1, c_target = 2 };

    FeatureNetwork() = default;
    // The indexes of the lines and chains point into their maps, which a move keeps and a copy would not.
    FeatureNetwork(const FeatureNetwork&) = delete;
    FeatureNetwork& operator=(const FeatureNetwork&) = delete;
    FeatureNetwork(FeatureNetwork&&) noexcept = default;
    FeatureNetwork& operator=(FeatureNetwork&&) noexcept = default;

    /// Reads the features in `reference`, with the values of `fields`, into lines as read: a feature of several parts
    /// as their vertices one after the other, or, with `eachPart`, as one line for each part, the first under the
    /// feature's id and the others under ids above those of all features read (see `FeatureOf`).
    void ReadFeatureVertices(Execution& run, const FeatureSource& features, const SpatialReference& reference,
                             std::vector<int> fields, bool eachPart = false);
    /// The network of one input of a match: the lines read part by part, their records, nodes and chains. False, after
    /// saying how many features take part, when none does or `build` is false.
    bool Build(Execution& run, int side, const FeatureSource& features, const SpatialReference& reference,
               std::vector<int> fields, bool build);
    /// Keeps the value of `attributeField` of each feature in `features`, as text, in `attributeValues`. False,
    /// reading nothing, for a negative field.
    bool ReadAttributeValues(Execution& run, const FeatureSource& features);
    /// Every feature read, lines or not, in the order read.
    std::span<const ObjectId> ReadIds() const { return m_readIds; }
    /// Frees the records, chains, nodes and split nodes, for a writer that needs no more than the lines as read, their
    /// values and the ids read; also the lines unless `keepLines`.
    void ReleaseChains(bool keepLines);

    /// Adds a `Seg` tagged `side` for each segment of each line or area of `features`, read in the network's reference
    /// (taking the features' own when it has none), arcs as the chords that the network holds. Without an index it
    /// makes one, a grid over the features' extent grown by the tolerance, which later calls keep: their segments
    /// wholly outside it are held but never found.
    void AddSegmentsToIndex(Execution& run, int side, const FeatureSource& features,
                            std::unique_ptr<SegmentIndex>& index);

    /// Reads the features in `reference`, with the values of `fields`, a line for each part, and indexes the lines'
    /// ends when `buildIndex`, so that the ends of every part are ends to match.
    /// False, after saying how many features take part, when none does or no index was asked for.
    bool LoadEdgematchSide(Execution& run, int side, const FeatureSource& features, const SpatialReference& reference,
                           std::vector<int> fields, bool buildIndex);

    /// The vertices of a feature, reversed for a negative id; empty when it takes no part.
    std::vector<WKSPoint> GetMemberPoints(int64_t signedId) const;
    /// The feature that a line was read from: its own id but for the later parts of a feature read part by part.
    ObjectId FeatureOf(ObjectId member) const;
    /// The lines read of a feature: its parts, read part by part, else the feature itself.
    std::span<const ObjectId> PartsOf(const ObjectId& feature) const;
    /// The values read of the feature of a line.
    const std::vector<Variant>* Attributes(ObjectId member) const;
    /// The lines as read, by ascending id.
    std::vector<std::pair<ObjectId, std::span<const WKSPoint>>> Members() const;
    size_t MemberCount() const { return m_memberVertices.size(); }
    bool IsRing(ObjectId oid) const { return m_ringFeatures.contains(oid); }

    std::vector<const EdgeNode*> FindEdgeNodesAt(WKSPoint point, double tolerance);

    /// The end of this input that best continues the asking end `e`, whose line comes from `n`. None when no end
    /// lies within the search distance.
    std::optional<EndMatch> FindEdgematchTarget(const std::vector<Variant>* askingAttributes, const FieldPairs& pairs,
                                                WKSPoint e, WKSPoint n);

    /// The position in `candidates` of the end of another feature at exactly `p` that continues line `c`, whose
    /// vertices are `a`; -1 when none does.
    int FindContinuingEnd(WKSPoint s1, WKSPoint s2, ObjectId c, std::span<const WKSPoint> a, WKSPoint p,
                          std::span<const EdgeNode* const> candidates) const;

    double xyTolerance = 0;
    double searchDistance = 0;
    /// The reference that the lines were read in; unknown before they are.
    SpatialReference spatialReference;
    /// The field whose values `Build` keeps as text in `attributeValues`, when above 0.
    int attributeField = -1;
    /// By object id, the text of each feature's `attributeField` value; empty text for a null.
    std::map<ObjectId, String> attributeValues;

    // The network of chains: runs of features that continue each other through the nodes where their ends meet.

    /// Takes lines as read, replacing those held; a line needs two vertices.
    void SetMembers(std::map<ObjectId, std::vector<WKSPoint>> members);
    /// A classified record for each line, whose vertices then take the record's orientation.
    void BuildFeatureRecords(Execution* run = nullptr);
    /// The nodes of the lines' ends: an end joins the first node found within the tolerance, else makes one.
    void BuildNodeGraph(Execution* run = nullptr);
    /// Walks chains from the circular lines through the nodes where they continue each other.
    void WalkChains(Execution* run = nullptr);
    /// Gathers the nodes where two lines in no chain leave at a narrow angle.
    void CollectSplitCandidates(Execution* run = nullptr);
    /// Whether two of the lines that meet at `p`, `incident` giving their ends there, leave it at a narrow angle.
    bool HasNarrowFork(WKSPoint p, std::span<const int64_t> incident);
    /// Makes a split node of each gathered node where two branches run side by side, and pairs their chains.
    void BuildSplitNodes(Execution* run = nullptr);
    /// The members that follow `member` on through nodes where nothing branches; empty where the run turns out
    /// circular or ends in a circular line. False for a member without vertices.
    bool TraceChainFrom(int64_t member, std::vector<int64_t>& members);
    /// The code of the best pair of branches at `p`, and of a second pair among the others.
    int ClassifySplitNode(WKSPoint p, const std::map<int, std::vector<int64_t>>& branches, SplitPairs& pairs) const;
    /// Of the lines at node `q` (ends `incident`), the one that carries `c` on straightest; -1 for none.
    int64_t ChooseContinuation(int64_t c, std::span<const WKSPoint> a, WKSPoint q, std::span<const int64_t> incident);
    const std::map<WKSPoint, std::vector<int64_t>>& SplitCandidates() const { return m_nodeMap; }
    /// By id, 1 the first made.
    const std::map<int, SplitNode*>& SplitNodes() const { return m_splitNodes; }
    /// The other chain of a side-by-side pair; 0 for none.
    int64_t GetPairedChain(int64_t chainId) const;
    /// The split node of this network that matches `s`, a split node of the other input; null for none.
    SplitNode* FindMatchingSplitNode(const SplitNode& s);
    /// The chain ids in order: the first after `chainId`, the first of all for 0; none after the last or for an
    /// unknown id.
    std::optional<int64_t> GetNextChainId(int64_t chainId) const;
    /// Appends to `members` the lines that carry `start` on along `line` through nodes of two ends, forward and,
    /// where `startPosition` is below 0, backward. False when none was added.
    bool ExtendChainAlongLine(std::vector<int64_t>& members, int64_t start, std::span<const WKSPoint> line,
                              std::vector<WKSPoint>& q, double startPosition);

    FeatureRecord* GetFeatureRecord(int64_t signedId);
    /// Made on first request; null for a chain without points.
    FeatureRecord* GetChainRecord(int64_t chainId);
    size_t ChainCount() const { return m_chains.size(); }
    const std::map<int64_t, std::vector<int64_t>>& Chains() const { return m_chains; }
    std::optional<std::vector<int64_t>> GetChainMembers(int64_t chainId) const;
    /// -1 for a line in no chain.
    int64_t GetChainOfMember(ObjectId member) const;
    int64_t GetMatchedChain(int64_t chainId) const;
    void SetMatchedChain(int64_t chainId, int64_t partner) { m_matchedChain[chainId] = partner; }
    bool IsWalkedChain(int64_t chainId) const { return m_walkedChains.contains(chainId); }

    /// The first and last point of a member in walking order.
    std::vector<WKSPoint> GetMemberEnds(int64_t signedId) const;
    /// The members' points one after the other, each shared node once.
    std::vector<WKSPoint> JoinMemberPoints(std::span<const int64_t> members) const;
    std::vector<WKSPoint> GetChainPoints(int64_t chainId) const;
    std::vector<WKSPoint> GetChainNodePoints(int64_t chainId) const;
    /// The points of the member's chain, or of the member; true when the member, or the other end member of its
    /// chain, is circular.
    bool GetSeedPoints(ObjectId member, std::vector<WKSPoint>& points) const;
    /// The end segment at the first end (1) or the last, passing over points within the tolerance.
    std::optional<std::pair<WKSPoint, WKSPoint>> GetEndSegment(int end, std::span<const WKSPoint> points) const;
    /// The signed ends that meet at the first node found within `tolerance` of the point.
    std::vector<int64_t> GetNodeIncidentIds(WKSPoint point, double tolerance);

    /// Stores the members under `chainId`, giving a chain id of 0 or less the next one; a lone member is kept
    /// unreversed. False for no members.
    bool SetChain(int64_t& chainId, std::vector<int64_t> members);
    /// A new chain, of an id beyond all that there are.
    int64_t AddChain(std::vector<int64_t> members);
    /// Replaces a chain's members and refreshes its record; no members delete it. False for an unknown chain.
    bool UpdateChain(int64_t chainId, std::vector<int64_t> members);
    std::optional<std::pair<WKSPoint, WKSPoint>> GetChainEndPoints(int64_t chainId) const;
    bool ChainsShareEnd(int64_t a, int64_t b) const;
    /// How many line ends meet at the first node found within the tolerance of `p`; `partner` gets, at a node of two,
    /// the other line than `member`, else -1.
    int GetFirstNodeDegree(ObjectId member, WKSPoint p, int64_t& partner);
    /// The line that carries the chain on through the node of two ends at its last point, when that line's chain
    /// shares an end with it; -1 for none.
    int64_t FindChainAcrossPassNode(int64_t chainId);

    // Continuation at a node: which line carries on the current one, whose points run to the node in `a`.
    bool ContinuesStraight(std::span<const WKSPoint> a, WKSPoint p, ObjectId member, double& d) const;
    bool ContinuesStraightWide(std::span<const WKSPoint> a, WKSPoint p, std::span<const WKSPoint> b, double& d) const;
    /// From a circular member; `end` 2 walks forward, 1 backward. -1 for none.
    int64_t ChooseCircularContinuation(int64_t c, std::span<const WKSPoint> a, int end,
                                       std::span<const int64_t> incident);
    bool ConnectorContinuesCircle(ObjectId c, int end, ObjectId m);
    /// The line in no chain that carries connector `m` on beyond its end `q`, where `incident` are the ends of the
    /// first node found there; -1 for none.
    int64_t ContinueBeyondConnector(ObjectId m, WKSPoint q, std::span<const int64_t> incident) const;
    /// Of the lines at node `q` that are in no chain; -1 for none.
    int64_t ChooseContinuationAtNode(int64_t c, std::span<const WKSPoint> a, WKSPoint q,
                                     std::span<const int64_t> incident) const;

    /// Gives every line in no chain one, walking on through nodes where its form allows it; then merges each short
    /// connector that joins two chains almost straight with both of them.
    void WalkRemainingFeatures(Execution* run = nullptr);
    /// The chain that carries member on at `p`: at a node of two ends the other one's (partnered or not as
    /// asked), at a junction the straightest. 1 when found; 0, or the junction's number of other ends, when not.
    int FindNeighbourChainAt(ObjectId member, bool wantMatched, int64_t& chain, WKSPoint p);
    /// Of the chains that start or end at the junction `p`, the one that leaves within 30 degrees nearest to how the
    /// member arrives; -1 for none.
    int64_t ChooseStraightNeighbourChain(ObjectId member, std::span<const int64_t> incident, WKSPoint p) const;
    void SetChainReversed(int64_t chainId);

    /// Joins pieces of circles at their nodes: a line between two circular neighbours takes a neighbour's record
    /// where their circles agree, joins a growing circular group where the joined line still fits a circle, or
    /// becomes straight with a two-vertex neighbour that it carries on straight.
    void JoinArcsAtNodes(Execution* run = nullptr);
    /// The circular neighbour at the end `p` that carries the line on within 10 degrees, the straightest first.
    std::optional<std::pair<FeatureRecord*, ObjectId>> FindArcNeighbourAtEnd(ObjectId oid, std::span<const WKSPoint> v,
                                                                             WKSPoint p);
    /// Joins the line `v` to the circle of `neighbour` or of its group, where the joined line is still one circle.
    bool TryMergeArcs(ObjectId neighbour, ObjectId oid, std::vector<WKSPoint>& v);
    const std::map<int64_t, std::vector<WKSPoint>>& MergedArcs() const { return m_mergedArcs; }

    // What the matcher asks of a network.

    /// The chains without a partner, the weightiest first; of equal weight, the lower id.
    std::vector<QueuedChain> QueueUnmatchedChains(Execution* run = nullptr) const;
    /// Joins chain b into chain a where both lie one after the other along `reference`, a line of the other input,
    /// or b's lone member lies within a; b is then gone. False, changing nothing, where they do not.
    bool MergeChainsAlongReference(int64_t a, int64_t b, std::span<const WKSPoint> reference);
    /// Joins chain `other` into chain `keep` at the node where one ends and the other begins, when the first and
    /// the last of `nodePoints` (the nodes of the other input's line) fall on either side of that node along the
    /// joined line; `other` is then gone. False, changing nothing, where the chains do not meet or the line does not
    /// run across their meeting.
    bool JoinAtNodes(int64_t keep, int64_t other, std::span<const WKSPoint> nodePoints);
    /// The unpaired (or paired) chains that carry a chain on at its first and its last point; 0 for none.
    std::pair<int64_t, int64_t> GetChainEndNeighbours(int64_t chainId, bool wantMatched);
    /// Whether member i of the list does not run on into the next one.
    bool MembersDisjoint(size_t i, std::span<const int64_t> members) const;

private:
    /// Gives the member that continues `c`, whose points `p` run to the open end, or -1.
    using Continuation = std::function<int64_t(int64_t c, std::span<const WKSPoint> p, WKSPoint open, bool forward)>;

    /// A chain of the seed member `m`, walked on from its last point and then back from its first, until
    /// `next` finds no member or the chain closes on itself.
    int64_t WalkChainFrom(ObjectId m, const std::vector<WKSPoint>& seed, const Continuation& next);

    struct GraphNode {
        WKSPoint point;
        std::vector<int64_t> ids;
    };

    std::unordered_map<ObjectId, std::unique_ptr<FeatureRecord>> m_featureRecords;
    std::unordered_map<int64_t, std::unique_ptr<FeatureRecord>> m_chainRecords;
    std::map<int64_t, std::vector<int64_t>> m_chains;
    /// The same chains, to look them up by id.
    std::unordered_map<int64_t, std::vector<int64_t>*> m_chainIndex;
    std::unordered_map<ObjectId, int64_t> m_chainOfMember;
    std::unordered_map<int64_t, int64_t> m_matchedChain;
    std::set<int64_t> m_walkedChains;
    std::map<int64_t, std::vector<WKSPoint>> m_mergedArcs;
    std::map<WKSPoint, std::vector<int64_t>> m_nodeMap;
    std::map<int, SplitNode*> m_splitNodes;
    OverlapDetector<SplitNode> m_splitNodeIndex;
    std::map<int64_t, int64_t> m_pairedChains;
    std::map<ObjectId, int64_t> m_mergedArcOf;
    OverlapDetector<GraphNode> m_graphNodes;

    std::vector<const EdgeNode*> CollectEndCandidates(WKSPoint e, WKSPoint n, double distance);
    bool ContinuesStraightAt(std::span<const WKSPoint> a, WKSPoint p, const EdgeNode& candidate, double& d) const;
    bool OtherEndNearSegment(WKSPoint s1, WKSPoint s2, ObjectId m, WKSPoint p,
                             std::span<const EdgeNode* const> candidates) const;

    bool ReportParticipation(Execution& run, int side) const;
    /// Where a feature read has an id below 1, numbers the lines read from 1; the shift that it added.
    ObjectId NumberLinesFromOne();
    /// The grid of a node index: over the extent of the input that the lines were read from, else over `lines`, the
    /// extent of what the index will hold; grown by the tolerance, so that what lies on its upper sides falls into
    /// its last cells.
    WKSEnvelope IndexExtent(WKSEnvelope lines) const;
    /// Of the input, in the reference that its lines were read in; empty when they were given otherwise.
    WKSEnvelope m_inputExtent;

    /// The lines as read. Once a line has a record whose vertices are its own, the record holds its only copy of
    /// them and its entry here stays empty.
    std::map<ObjectId, std::vector<WKSPoint>> m_memberVertices;
    /// The points of each line, wherever they are held, by id.
    std::unordered_map<ObjectId, const std::vector<WKSPoint>*> m_memberIndex;
    /// The points of a line that has them.
    const std::vector<WKSPoint>& PointsOf(ObjectId oid) const { return *m_memberIndex.at(oid); }
    /// Gives the line back a copy of its own points where its record holds them, before the record changes.
    void KeepOwnPoints(ObjectId oid);
    std::vector<ObjectId> m_readIds;
    /// Of a line that is a later part of a feature, that feature's id.
    std::unordered_map<ObjectId, ObjectId> m_memberFeature;
    /// Of a feature read as several lines, their ids in the order of its parts.
    std::unordered_map<ObjectId, std::vector<ObjectId>> m_featureParts;
    std::set<ObjectId> m_ringFeatures;
    std::unordered_map<ObjectId, std::vector<Variant>> m_attributes;
    OverlapDetector<EdgeNode> m_nodeIndex;
};

/// |a - b| of two directions, less 180 above 180; and a difference within 30 of 180 counts from 180.
double FoldDirectionDifference(double a, double b);
/// a - b of two directions, as 360 - |a - b| beyond 300.
double FoldDirectionDifference300(double a, double b);
/// Whether two lines meet at an end and go on from each other within 15 degrees; `difference` gets the signed
/// difference of their directions there.
bool EndsContinueWithin15(std::span<const WKSPoint> a, std::span<const WKSPoint> b, double* difference = nullptr);

}  // namespace kessaline::conflation
