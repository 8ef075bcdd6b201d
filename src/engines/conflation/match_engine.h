#pragma once

#include "engines/conflation/feature_network.h"
#include "host/framework/table_output.h"

namespace kessaline::conflation {

/// Runs of source lines that correspond to runs of target lines; a negative id is a line walked against the way it
/// is stored.
struct MatchGroup {
    std::vector<int64_t> sourceIds, targetIds;
};

/// A line of either input in the engine's index, and, during one transect search, whether it crosses the transect
/// nearer the transect's first end than the searching chain does.
struct EdgeHit {
    int side = 0;
    ObjectId edge = 0;
    bool nearFirstEnd = false;
};

/// A link from a place on a source line to where it lies on the target line; the ids are those of the first lines
/// of its group, -1 at a junction.
struct RubbersheetLink {
    WKSPoint from, to;
    ObjectId source = -1, target = -1;
};

/// What the change writer compares.
struct ChangeOptions {
    /// Update field position to base field position; empty, attributes are not compared.
    FieldPairs compareFields;
    bool compareDirection = false;
    /// Above 0, the lengths of each group are compared within this distance.
    double tolerance = 0;
};

/// What a matching tool matches: the two inputs, how far apart their lines may lie, and whose values it needs.
struct MatchInputs {
    FeatureSource source, target;
    double searchDistance = 0;
    /// Source field position to target field position; the match table tells whether their values agree.
    FieldPairs matchFields;
    /// Further pairs whose values are read.
    FieldPairs otherPairs;
    /// Further fields of the source whose values are read.
    std::vector<int> sourceFields;
};

/// The fields of a match table, of a change feature class, in their order.
Fields MatchTableFields();
Fields ChangeFields(bool withLengths);

/// The matching engine of the conflation tools: it finds which chains of a source input correspond to which chains
/// of a target input, and then which of their lines correspond, group by group.
///
/// A chain is a run of lines of one input that continue each other (see `FeatureNetwork`). Scores are costs in the
/// unit of the coordinates, the smaller the better.
///
/// Its guarantees, each tested under its name:
/// - Split nodes pair their chains: the chains of matching split nodes are matched position by position, crossed
///   where the nodes' first directions lie more than 90 degrees apart, never a chain that has a partner already.
/// - Scores keep the best: a pair recorded again keeps the smaller of its scores.
/// - Matches are mutual and unique: a chain is matched with one chain of the other input at most, each target chain
///   belongs to one source chain at most, and a search that finds a partner from one side keeps it only when the
///   partner does not find a better one of its own side at the same place.
/// - Transects cross: a partner found by a transect is a chain of the other input that the line across the searching
///   chain meets within the search distance, at a comparable direction; nothing farther than the search distance is
///   matched, and two straight lines 60 to 120 degrees apart are never partners.
/// - Two corners find two corners: a chain with two corners turning the same way is matched with the nearest chain of
///   the other input whose corners turn alike and whose legs run within 30 degrees of its own, or else with a chain
///   made of the lines along its legs.
/// - End bends find end bends: a chain that bends next to an end is matched with a chain of the other input that
///   bends alike within the search distance, or with a corner made of two straight chains that turns the same way.
/// - Matched ends meet: where a matched chain reaches beyond its partner's end by more than a tenth, its end lines
///   beyond it go to a chain of their own; a chain keeps at least one line, and ends at matched lanes of a split
///   node stay.
/// - Bends find bends: a chain with one bend is matched with a chain of the other input whose bend lies nearer than
///   the search distance and turns the same way at a like direction, or else with a chain made of the two lines of
///   the other input that run along its arms, which those lines leave.
/// - Pieces join along their partner: two source chains that lie one after the other along one target chain become
///   one chain, which keeps the target.
/// - Lanes pair along: the chains of a matched pair of split-node lanes and the pair beside it are grouped along
///   each other, both pairs together.
/// - Curves pair by angle: the lines of a matched pair of circular chains are grouped where the angles they cover
///   about the common centre, counted the way the source runs, overlap by at least half the narrower.
/// - Groups cover lines in order: the groups of a pair hold each line of the pair at most once, in the order of the
///   chains, both running the same way; a pair of one line each is one group.
/// - Links follow the lines: a rubbersheet link starts at a vertex of a source line and ends on its target line, no
///   farther than 1.414 times the search distance; a place gets one link, at a junction naming neither line, and
///   along a chain no link crosses the one before it.
/// - Change codes: every participating update feature is reported once ("NC", "S", "A", "SA", the "_LD" forms, or "N"
///   when unmatched), and every base feature that no update feature accounts for once as "D".
class MatchEngine {
public:
    /// Matches the inputs in the source's coordinate system, resolves the matches into groups and writes them into
    /// the match table when there is one.
    void Match(Execution& run, const MatchInputs& inputs, TableOutput* matchTable);
    /// Reads both inputs in `reference`, with the values of the fields listed for each, and matches their chains.
    /// Nothing is matched when either has no line.
    void MatchFeatures(Execution& run, const FeatureSource& source, std::vector<int> sourceFields,
                       const FeatureSource& target, std::vector<int> targetFields, const SpatialReference& reference,
                       double searchDistance);
    /// Pairs the split nodes of the two inputs, and through them the chains that leave them side by side; a split
    /// node without a counterpart matches its chains one by one.
    void MatchSplitNodes(Execution& run);
    /// Turns every matched pair of chains into groups of their lines.
    void ResolveMatches(Execution& run);

    const std::vector<MatchGroup>& Groups() const { return m_groups; }
    /// The latest group that holds a target line.
    const MatchGroup* GroupOfTarget(ObjectId target) const;
    FeatureNetwork& Network(int side) { return side == FeatureNetwork::c_source ? m_source : m_target; }
    /// The target chains matched with each source chain.
    const std::map<int64_t, std::vector<int64_t>>& Candidates() const { return m_candidates; }

    /// Every pair of every group; then every source and every target feature read that is in no group. With match
    /// fields, FM_CONF tells whether their values agree.
    void WriteMatchTable(Execution& run, TableOutput& table, const FieldPairs& matchFields);
    /// Frees what only the match needed, once its groups are made: the networks' records, chains and nodes, the
    /// candidates and their index; also the lines unless `keepLines`. The groups, the values read and the ids read
    /// stay for the writers.
    void ReleaseMatchingData(bool keepLines);
    /// One feature for each update feature, with what changed against its base features, and one for each base
    /// feature that no update feature accounts for. A feature of several parts is unchanged only where each of its
    /// parts is matched unchanged with a part of one base feature whose parts are all matched so with its own. The
    /// shapes are read again from the inputs that were matched, `update` the source and `base` the target; with a
    /// change tolerance, the lines must still be held.
    void WriteFeatureChanges(Execution& run, TableOutput& changes, const FeatureSource& update,
                             const FeatureSource& base, const ChangeOptions& options);
    /// Links from places on the source lines of each group to the places on its target lines that correspond to
    /// them, no farther apart than 1.414 times the search distance; one link from each place.
    std::vector<RubbersheetLink> DeriveRubbersheetLinks(Execution& run);
    double XYTolerance() const { return m_xyTolerance; }
    /// Sets the distances that `MatchFeatures` takes from its input, here and in both networks.
    void SetDistances(double searchDistance, double xyTolerance);
    /// Writes into each target feature the values of the source feature of the latest group that holds it, and
    /// nulls where none does. `fields` maps source positions to target positions.
    void TransferMatchedAttributes(Execution& run, AutoEditSession& target, const std::map<int, int>& fields);

    /// The share of the longer stretch, of the update lines or of the base lines, that lies farther than `tolerance`
    /// from the other, in percent (-100 for a pair of lines within it), and that stretch's length, negative when it
    /// is of the base lines.
    std::optional<std::pair<double, double>> CompareGroupLengths(std::span<const int64_t> updateIds,
                                                                 std::span<const int64_t> baseIds, double tolerance);
    /// Whether the first and last vertex of `update` lie along `base` in that order.
    static bool HaveSameDirection(const Geometry* update, const Geometry* base);

    // The stages of the match, for the search of one chain `f` of input `side`.

    int64_t FindBestPartner(int side, int64_t f, double& score);
    int64_t FindPartnerByTransect(int side, int64_t f, FeatureRecord& record, double& score, double fraction);
    int64_t MatchStraightFeature(int64_t s, double& score);
    /// Of a circular chain: the chain of the other input crossed nearest by the lines across it at a quarter, a half
    /// and three quarters of its length, whose circle lies near its own or that runs along it; touching pieces of it
    /// are joined first.
    int64_t FindCurvedPartner(int side, int64_t f, FeatureRecord& record, double& score);
    /// Of a chain with one bend: the chain of the other input with a like bend near it, or one made there of the two
    /// lines that run along its arms.
    int64_t MatchBendFeature(int side, int64_t f, double& score);
    /// Of a chain with two corners that turn the same way: the chain of the other input with like corners whose
    /// centre lies nearest, or one made there of the lines that run along its three legs.
    int64_t MatchBentShapeFeature(int side, int64_t f, double& score);
    /// Of a chain that bends next to an end: a chain of the other input that bends alike near it; for a single corner
    /// else one made of two straight chains that meet at a corner turning the same way; for a longer line else the
    /// neighbour of a straight chain along it, carried on by one of that chain's lines.
    int64_t MatchEndBendFeature(int side, int64_t f, double& score);
    /// Where a matched pair's ends overhang each other, splits the overhanging end lines off into chains of their
    /// own, so that the two cover the same stretch; curved pairs by the angles of their ends about the centre.
    bool RefineMatchedPair(int64_t s, int64_t t);
    bool TrimCurvedPair(int64_t s, int64_t t);
    bool CanCorrespond(const FeatureRecord* a, const FeatureRecord* b) const;
    /// Of one class: lengths within a tenth of the longer and turns after the first that add up within 10 degrees;
    /// of different classes, or unclassified, `BufferOverlapTest`.
    bool RecordsAlike(FeatureRecord* a, FeatureRecord* b) const;
    bool BufferOverlapTest(FeatureRecord& a, FeatureRecord& b) const;

    // Searches through the segment index, and the chain edits and tests of the candidate search.

    /// The segments of both inputs: `LoadSegmentIndex` fills it, making it over the first input's extent when there
    /// is none.
    std::unique_ptr<SegmentIndex> segmentIndex;
    /// Adds the segments of each input that has shapes to `index`, tagged with its side, through the network of that
    /// side. False, adding nothing, when there is not one side for each input.
    bool LoadSegmentIndex(Execution& run, std::span<const FeatureSource> inputs, std::span<const int> sides,
                          std::unique_ptr<SegmentIndex>& index);
    /// Removes the hits on a line that the list hits again later, and those on lines of chain `chain` of `side`.
    void PruneSegmentHits(int side, int64_t chain, std::vector<Seg>& hits);
    /// Finds the line of the other input than `side` that runs along `line`, in a chain without a partner, within the
    /// search distance of the line's midpoint: parallel within 20 degrees (either way), covering half of it and
    /// carrying `path` on, the nearest at its ends; or a long bend whose stretch along the line runs parallel to it.
    /// Appends it to `members` (negative when it runs against the line) and its points to `path`, carried on along
    /// the line through its chain where it falls short. The chain of the line found, 0 for none; `changed` is false.
    int64_t ExtendPathAlongLine(int side, int64_t chain, std::span<const WKSPoint> line, std::vector<int64_t>& members,
                                std::vector<WKSPoint>& path, bool& changed);
    /// The chain of the other input than `side` whose segment the line across chain `c` at `fraction` of its length
    /// meets nearest, within the search distance to either side; 0 for none, or without a segment index.
    int64_t FindChainAcross(int side, int64_t c, const FeatureRecord& record, double& distance, double fraction);
    /// Of a straight chain: the chain across its middle, of a length between half and one and a half times its own,
    /// unless that chain, when farther than half the search distance, finds another one nearer across itself. -1 for
    /// none.
    int64_t FindStraightPartner(int side, int64_t c, double& distance);
    /// Joins chains c1 and c2 of `n`, which both follow chain p of `partner`, into c1, in the partner's order, through
    /// at most one free chain of `n` between them. False, changing nothing, where they cover more than the partner
    /// together, lie nearer to each other than to it, end at one place along it, or no short walk joins them.
    bool MergeChainsAlongPartner(FeatureNetwork& n, int64_t c1, int64_t c2, const FeatureNetwork& partner, int64_t p);
    /// Moves the leading lines of chain c of `n` (its last ones when `reversed`) that start farther than the search
    /// distance from chain p of `partner` into a new chain; the chain keeps at least one line. False when none moved.
    bool DetachLeadingMembers(const FeatureNetwork& partner, int64_t p, FeatureNetwork& n, int64_t c, bool reversed);
    /// The mean distance between the ends of two chains that overlap by half, else twice the search distance.
    double ChainPairSeparation(FeatureNetwork& a, int64_t ca, FeatureNetwork& b, int64_t cb) const;
    /// Whether line `r`, which touches an end of chain ca, brings the chain nearer to chain cb of `b` by its far end.
    bool ExtendsTowardPartner(FeatureNetwork& a, int64_t ca, FeatureRecord& r, FeatureNetwork& b, int64_t cb);
    /// Of two ways on from `p`, to `a` along `pathA` and to `b` along `pathB`: whether `a` is the better.
    bool PreferFirstContinuation(WKSPoint p, WKSPoint a, WKSPoint b, std::span<const WKSPoint> pathA,
                                 std::span<const WKSPoint> pathB) const;

private:
    FeatureNetwork& Other(int side) { return Network(3 - side); }
    /// A search for the partner of a chain across its middle: (side, chain, its record, out distance).
    using AcrossSearch = std::function<int64_t(int, int64_t, FeatureRecord&, double&)>;
    /// Of a straight chain: the partner that `across` finds, of a length between half and one and a half times its
    /// own, unless the partner, when farther than half the search distance, finds another one nearer across itself.
    int64_t StraightPartnerAcross(int side, int64_t c, double& distance, const AcrossSearch& across);
    std::vector<EdgeHit> QueryHits(WKSPoint around, int side, int64_t f);
    int ScoreTransectCandidates(const FeatureRecord& record, WKSPoint t1, WKSPoint t2, int side, int64_t f,
                                FeatureRecord& r, std::vector<EdgeHit>& hits, double& score);
    int64_t PartnerOf(int side, int64_t chain) const;
    /// The index of the hit whose chain the curved search takes at one line across the record, and its key; -1.
    int ScoreCurvedCandidates(int side, int64_t f, FeatureRecord& record, std::vector<EdgeHit>& hits, WKSPoint t1,
                              WKSPoint t2, double& score);
    /// Where a source chain's ends lie along its target, in target lengths, and how far from it; the target points
    /// are turned to run like the source.
    struct PairMeasure {
        double start = 0, end = 0, startGap = 0, endGap = 0;
        double sourceLength = 0, targetLength = 0;
        bool reversed = false;
    };
    /// An end within the XY tolerance of the other's, along the target, lies at it.
    std::optional<PairMeasure> MeasurePair(std::span<const WKSPoint> s, std::vector<WKSPoint>& t) const;
    static constexpr double c_largestOverhang = std::numeric_limits<double>::infinity();
    /// Takes end lines off the chain, from its front or back (of the chain turned round when `reversed`), while at
    /// least one stays, the overhang is positive and `remove` agrees; they become a new chain. False when none went.
    bool TrimChainEnd(
        int side, int64_t chain, bool fromFront, bool reversed, double overhang,
        const std::function<bool(std::span<const WKSPoint> edge, double length, double overhang)>& remove);
    bool TrimTargetStartByGap(int64_t s, int64_t t, bool reversed);
    bool TrimSourceStart(int64_t s, int64_t t, const PairMeasure& m);
    bool TrimTargetStart(int64_t s, int64_t t, const PairMeasure& m);
    bool TrimSourceEnd(int64_t s, int64_t t, const PairMeasure& m);
    bool TrimTargetEnd(int64_t s, int64_t t, const PairMeasure& m);
    struct Segment {
        WKSPoint start, end;
    };
    /// Whether the two segments form a corner like the record's: which of them runs along its first leg and which
    /// way, and where the other joins it (codes 1 to 8), with the corner's distance from the record's.
    std::optional<std::pair<int, double>> FormAngleFromSegments(const FeatureRecord& rec, const Segment& s1,
                                                                const Segment& s2) const;
    /// A new chain of the lines of chains a and b that run from the corner toward the record's ends.
    int64_t AssembleAngleFeature(int otherSide, int64_t a, int64_t b, int code, const FeatureRecord& rec);
    int64_t FindArmCounterpart(int side, int64_t f, std::span<const WKSPoint> arm, std::vector<int64_t>& edges,
                               std::vector<WKSPoint>& points);
    double RecordedMatchScore(int64_t target) const;
    /// Whether a score is better than the one recorded for the target by more than the XY tolerance.
    bool BeatsRecordedScore(int64_t target, double score) const;
    bool ShortFeatureContinuesPartner(int side, int64_t x, const FeatureRecord& f, int64_t m);
    int64_t InferFromCurvedNeighbours(int side, int64_t f, const FeatureRecord& record);
    std::optional<int64_t> InferFromShortNeighbours(int side, int64_t f, FeatureRecord& record, double& score);
    void RecordMatchPair(int64_t s, int64_t t, double score);
    void PairSplitNodeChains(const SplitNode& sourceNode, const SplitNode& targetNode);
    int64_t MatchNodeChains(int side, std::span<const int64_t> ids, int64_t& other);
    double RescoreMatch(int64_t s, int64_t t);
    bool ShouldReassign(int side, int64_t oldChain, int64_t newChain, int64_t partner);
    bool SameSideOfShape(int side, int64_t a, int64_t b1, int64_t b2);
    bool ShareEndNode(int side, int64_t a, int64_t b);
    bool JoinPiecesAlongPartner(int side, int64_t a1, int64_t a2, int64_t b);
    void MatchFromSourceQueue(Execution& run);
    void MatchFromTargetQueue(Execution& run);

    /// Whether a matched pair of circular chains is paired by the angles that their lines cover about the centre.
    bool UseRadialPairing(int64_t s, int64_t t);
    /// Groups the lines of a circular pair whose angles about the common centre overlap by half.
    void PairEdgesRadially(int64_t s, const std::vector<int64_t>& sourceIds, int64_t t, std::vector<int64_t> targetIds);
    /// Turns the target to run like the source and pairs their lines along each other, or by their angles about
    /// the centre; false for a chain without lines.
    bool PairAlong(int64_t s, int64_t t, bool radially = false);
    void PairEdgesAlong(int64_t s, const std::vector<int64_t>& sourceIds, int64_t t,
                        const std::vector<int64_t>& targetIds);
    /// A pair where either chain has one line is one group; chains whose lines correspond one to one give a group
    /// per line. False when neither holds.
    bool PairWholeOrOneToOne(int64_t s, const std::vector<int64_t>& sourceIds, int64_t t,
                             const std::vector<int64_t>& targetIds);
    bool EdgesCorrespondOneToOne(int64_t s, const std::vector<int64_t>& sourceIds, int64_t t,
                                 const std::vector<int64_t>& targetIds);
    void AppendGroup(MatchGroup group);

    double m_searchDistance = 0;
    double m_xyTolerance = 0;
    FeatureNetwork m_source, m_target;
    OverlapDetector<EdgeHit> m_detector;
    std::map<int64_t, std::vector<int64_t>> m_candidates;
    std::unordered_map<int64_t, int64_t> m_targetOwner;
    std::unordered_map<int64_t, double> m_scores;
    std::vector<MatchGroup> m_groups;
    std::unordered_map<ObjectId, size_t> m_groupOfTarget;
};

/// |a - b| of two directions, as 360 less it above 225.
double FoldedAngleDifference(double a, double b);
/// Of the inputs that have shapes and an extent, their extents in `reference` (their own where it is unknown) taken
/// together; none when no input has one.
std::optional<WKSEnvelope> UnionDatasetExtents(std::span<const FeatureSource> inputs,
                                               const SpatialReference& reference);
/// The same, the part that their extents share; empty when they share none.
std::optional<WKSEnvelope> IntersectDatasetExtents(std::span<const FeatureSource> inputs,
                                                   const SpatialReference& reference);
/// Where a conflation run matches its inputs, in `reference`: the rectangle of the extent environment; else the part
/// that the inputs' extents share where the environment asks for the intersection of the inputs; else their union.
std::optional<WKSEnvelope> GetProcessingExtent(const Environment* environment, std::span<const FeatureSource> inputs,
                                               const SpatialReference& reference);
/// An empty segment index, a grid of 10 cells a side over `extent`.
std::unique_ptr<SegmentIndex> CreateSegmentDetector(const WKSEnvelope& extent);
/// Whether the longer leg of corner `a`, at the first of its two sharpest turns, runs within 30 degrees of straight
/// `b`, either way.
bool CornerLegParallel(FeatureRecord& a, const FeatureRecord& b);
/// The width of the angles from `start` counter-clockwise to `end`.
double SweepWidth(double start, double end);
/// How many degrees two such spans of angles share.
double SweepOverlap(double s1, double e1, double s2, double e2);
/// Whether the second span ends after the first, seen from the first's start.
bool SweepEndsAfter(double s1, double e1, double s2, double e2);
/// The angle at q from p counter-clockwise to r, in [0, 360).
double AngleAtVertex(WKSPoint p, WKSPoint q, WKSPoint r);
/// The point at a fraction of the record's length, and the index of the vertex that ends its segment; none beyond
/// the ends.
std::optional<std::pair<WKSPoint, int>> PointAtLengthFraction(const FeatureRecord& record, double fraction);
/// The sum of all the turns of a record.
double TotalTurnAngle(FeatureRecord& record);

}  // namespace kessaline::conflation
