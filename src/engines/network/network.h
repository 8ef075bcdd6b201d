#pragma once

#include "host/data/composite_members.h"
#include "host/data/edit_session.h"
#include "host/data/table.h"
#include "host/data/table_writer.h"
#include "host/data/workspace.h"
#include "host/geometry/spatial_reference.h"
#include "platform/parallel.h"

/// A geometric network: point and line feature classes of one feature dataset, joined into a graph of junction and
/// edge elements that can be traced. It is stored in the feature dataset as a definition, a feature class
/// "<name>_Junctions" of the junctions that no feature stands for, and tables "<name>_Elements" and
/// "<name>_BuildErrors"; it goes with the dataset when that is copied, renamed or deleted. It guarantees that:
///
/// - Building joins each end of an edge to the junction at its place. With snapping, an end within the tolerance of
///   a junction feature moves onto it, else onto the end of an edge of the class that joined earlier, then of the
///   lower id; the shapes that moved are written back. An end that meets no junction feature gets one orphan
///   junction per place.
/// - A complex edge is split at each junction on its interior, so one feature can be several edges; a simple edge
///   only ever joins at its two ends.
/// - With Z snapping, an end that joins a junction feature, or the first end at its place, of another height within
///   the Z tolerance takes that height, and is written back too.
/// - An edge that is empty, of no length or of several parts takes no part, and is named in "<name>_BuildErrors",
///   as is a junction feature without a shape; every way of building asks the same of a line. Snapping never takes
///   the length of an edge: one whose ends it would bring together joins where it lies. All of a build commits
///   together, or nothing does.
/// - Rebuilding and repairing keep the flow of each edge whose ends stay where they were.
/// - Every member gets a field "Enabled", 1 unless its values are to be kept (null counts as 1); a junction class
///   that holds sources and sinks gets "SourceSink" (0 neither, 1 source, 2 sink).
/// - Flow from sources and sinks runs, edge by edge, away from the junction nearer a source and towards the one
///   nearer a sink, counting hops through enabled elements; a tie, or sources and sinks that disagree, make it
///   indeterminate; an edge that neither reaches has none.
/// - A trace never enters a blocked element: a barrier, one of a disabled class or with Enabled 0, or one whose
///   weight the filter refuses. An edge that leads to a blocked junction is reached, the junction is not. Along flow,
///   an edge of no or indeterminate flow passes both ways only when indeterminate flow is traced, else it blocks.
/// - The least-cost path between flags costs what the shortest path through the graph costs, with an edge's cost its
///   from-to weight along its digitised direction and its to-from weight against it (one serves both when the other
///   is not given, 1 when neither is), a junction's its weight (0 without one).
/// - Verifying compares every feature with its elements and every edge end with its junction; it changes nothing
///   unless asked to repair, and a repair rebuilds the joins in one commit.
namespace kessaline::network {

enum class FeatureType { SimpleJunction = 7, SimpleEdge = 8, ComplexEdge = 10 };
enum class WeightType { BitGate = 1, Integer = 2, Single = 3, Double = 4 };
enum class ElementType { Junction = 1, Edge = 2 };
enum class Flow { None = 0, WithDigitized = 1, AgainstDigitized = 2, Indeterminate = 3 };

inline constexpr int c_edgeEdgeRule = 2, c_edgeJunctionRule = 3;

struct NetworkClass {
    int classId = 0;
    /// As in the workspace, without its feature dataset.
    String name;
    FeatureType type = FeatureType::SimpleEdge;
    bool sourcesSinks = false;

    bool IsJunction() const { return type == FeatureType::SimpleJunction; }
};

struct NetworkWeight {
    int id = 0;
    String name;
    WeightType type = WeightType::Double;
    int bitgateSize = 0;
};

struct WeightAssociation {
    int weightId = 0;
    String className;
    String field;
};

/// Which edges may meet which edges or junctions, by class id and subtype code.
struct ConnectivityRule {
    int type = c_edgeEdgeRule;
    int fromClass = 0, fromSubtype = 0, toClass = 0, toSubtype = 0;
    /// Of an edge-edge rule: the junctions through which they may meet, as (class id, subtype).
    std::vector<std::pair<int, int>> junctions;
    /// Of an edge-edge rule, an index into `junctions`; -1 for none.
    int defaultJunction = -1;
    /// Of an edge-junction rule: how many edges a junction, and how many junctions an edge, may have; -1 for any.
    int edgeMinimum = -1, edgeMaximum = -1, junctionMinimum = -1, junctionMaximum = -1;
    bool isDefault = false;

    bool SameEnds(const ConnectivityRule& other) const {
        return type == other.type && fromClass == other.fromClass && fromSubtype == other.fromSubtype &&
               toClass == other.toClass && toSubtype == other.toSubtype;
    }
};

/// A weight that a field of a class gives, by their names.
struct AssociationRequest {
    String weightName;
    String className;
    String field;
};

/// A class to take part, and how.
struct SourceClass {
    String name;
    FeatureType type = FeatureType::SimpleEdge;
    bool sourcesSinks = false;
};

struct ReplacedFlow;

struct BuildRequest {
    std::vector<SourceClass> classes;
    /// 0 joins only what coincides within the XY tolerance.
    double snapTolerance = 0;
    /// Given, an end that joins a junction takes its height when the two differ by no more than this; 0 counts.
    std::optional<double> zSnapTolerance;
    std::vector<NetworkWeight> weights;
    std::vector<AssociationRequest> associations;
    bool preserveEnabled = true;
    /// Given, each edge of a class of the same name whose ends stay where they were keeps its flow.
    std::shared_ptr<const ReplacedFlow> replaced;
};

struct BuildError {
    String className;
    ObjectId oid = 0;
    String problem;
};

/// One element as stored, in "<name>_Elements"; the ends and positions are those of an edge, the point that of a
/// junction.
struct Element {
    int64_t eid = 0;
    ElementType type = ElementType::Junction;
    int classId = 0;
    ObjectId oid = 0;
    int subId = 0;
    int64_t fromEid = 0, toEid = 0;
    double fromPosition = 0, toPosition = 1;
    Flow flow = Flow::None;
    /// Of a junction, where it is.
    std::optional<WKSPoint> point;
};

/// The elements of a network that is replaced, read before it goes, for its replacement to keep their flow.
struct ReplacedFlow {
    std::vector<Element> elements;
    /// The names of the classes whose ids the elements give.
    std::map<int, String> classNames;
};

class LogicalNetwork;

/// A feature of the network, and where along it for an edge (a fraction of its length from its start).
struct FeatureRef {
    int classId = 0;
    ObjectId oid = 0;
    double position = 0.5;

    auto operator<=>(const FeatureRef&) const = default;
};

/// The result of verifying: one line per problem, "<class> <OID>: <problem>".
struct VerifyReport {
    StringArray problems;
    bool repaired = false;
    /// Of a repair: the features that take no part, and the edges left without the flow that they had.
    std::vector<BuildError> buildErrors;
    size_t flowLost = 0;
};

/// Hears of each problem as a verification finds it.
class VerifyProgress {
public:
    virtual void Problem(StringView line) = 0;

protected:
    ~VerifyProgress() = default;
};

class GeometricNetwork {
public:
    /// Builds a network in a feature dataset, all or nothing.
    static GeometricNetwork Create(StringView featureDatasetPath, StringView name, const BuildRequest& request,
                                   const Poll& poll);
    /// Throws `msg::KindNotRead` unless one is there.
    static GeometricNetwork Open(StringView path);
    static bool IsNetwork(StringView path);
    /// A network of the definition's body alone, its classes named by `members`, without a workspace. Throws
    /// `msg::NetworkDefinitionUnreadable` on a body that is none.
    static GeometricNetwork FromBody(StringView body, const StringArray& members);
    /// The body of the network's definition: its tolerance, classes, weights, associations and rules.
    String BodyText() const;
    /// The network that a feature class takes part in, if any.
    static std::optional<GeometricNetwork> OfClass(StringView featureClassPath);

    const String& Path() const { return m_path; }
    String Name() const;
    const String& FeatureDatasetPath() const { return m_groupPath; }
    const SpatialReference& Reference() const { return m_reference; }
    double SnapTolerance() const { return m_snapTolerance; }
    const std::vector<NetworkClass>& Classes() const { return m_classes; }
    const std::vector<NetworkWeight>& Weights() const { return m_weights; }
    const std::vector<WeightAssociation>& Associations() const { return m_associations; }
    const std::vector<ConnectivityRule>& Rules() const { return m_rules; }
    const NetworkClass* ClassNamed(StringView name) const;
    const NetworkClass* ClassWithId(int classId) const;
    String ClassPath(const NetworkClass& networkClass) const;
    String JunctionClassName() const;
    String ElementsPath() const;
    String BuildErrorsPath() const;

    /// Joins the features anew, without snapping, keeping their Enabled values and the flow of each edge whose ends
    /// stay where they were. Returns the build errors.
    std::vector<BuildError> Rebuild(const Poll& poll);
    class StagedBuild;
    /// Joins the features anew as an edit of a member, which is being made, leaves them: as `Rebuild` does, and an
    /// edge whose ends stay where they were keeps its flow.
    StagedBuild StageFollowingEdit() const;
    /// Joins anew, as an edit of a member leaves them, only the features of that member with these ids, and those that
    /// end or pass where junctions came or went: the elements, orphan junctions and build errors that it gives are
    /// those of `StageFollowingEdit` but for the ids of the new elements. The others keep theirs, and orphans that
    /// stay keep their Enabled values.
    StagedBuild StageRejoin(StringView memberName, std::span<const ObjectId> changed) const;
    std::vector<BuildError> BuildErrors() const;
    /// Those of the build that made or rebuilt this network, without reading them again.
    const std::vector<BuildError>& LastBuildErrors() const { return m_lastBuildErrors; }
    /// Of the last rebuild, the edges of features that had flow and are left without it.
    size_t LastFlowLost() const { return m_lastFlowLost; }
    /// The elements and their flow, for a network that replaces this one to keep.
    ReplacedFlow FlowToKeep() const;
    /// Refuses a class that holds features, and the network's own junction class.
    void RemoveClass(StringView name);
    void AddRule(const ConnectivityRule& rule);
    /// Removes the rules at those places in `Rules()`, all in one step.
    void RemoveRules(std::vector<size_t> indexes);
    /// "<class>-<subtype>-<class>-<subtype>", with the names of `SubtypeName`.
    String RuleText(const ConnectivityRule& rule) const;
    /// The subtype code of a name, 0 when the class has no subtypes; none when it has and none is so named.
    std::optional<int> SubtypeCode(const NetworkClass& networkClass, StringView subtypeName) const;
    /// Of a class without subtypes, the class's name; of a code that is none of its subtypes, the empty text.
    String SubtypeName(int classId, int code) const;

    /// Gives every edge the same flow.
    void SetFlow(Flow flow);
    /// Works the flow out from the sources and sinks, as the guarantees say.
    void SetFlowFromSourcesAndSinks();

    /// The feature of a class of that type nearest to a point, within the snap tolerance (at least the XY tolerance),
    /// the first class first; of an edge, with the fraction of its length at which it passes nearest.
    std::optional<FeatureRef> FeatureAt(WKSPoint point, FeatureType type) const;

    /// The graph with the current Enabled and weight values of the features.
    LogicalNetwork Load(const Poll& poll = {}) const;

    /// Compares features and elements, and the ends of edges with their junctions; exhaustively, also finds ends
    /// within the extent that coincide and are not joined. A repair rebuilds the joins.
    VerifyReport Verify(bool repair, bool exhaustive, const std::optional<WKSEnvelope>& extent, const Poll& poll,
                        VerifyProgress* progress = nullptr);

private:
    struct BuildOptions {
        bool snap = false, preserveEnabled = true, keepFlow = false;
        std::optional<double> zSnap;
        /// Whether the network's tables are there to be replaced, rather than made with its definition.
        bool replaceTables = true;
        /// With `keepFlow`, the elements whose flow is kept, in place of the network's own.
        const std::vector<Element>* before = nullptr;
    };

    GeometricNetwork() = default;
    void LoadDefinition(const CompositeDefinition& definition);
    void ReadBody(StringView text, const StringArray& members);
    void Save() const;
    std::vector<BuildError> Build(const BuildOptions& options, const Poll& poll);
    StagedBuild Stage(const BuildOptions& options, const Poll& poll) const;

    String m_path, m_group, m_groupPath, m_workspacePath;
    double m_snapTolerance = 0;
    int m_nextClassId = 1;
    std::vector<NetworkClass> m_classes;
    std::vector<NetworkWeight> m_weights;
    std::vector<WeightAssociation> m_associations;
    std::vector<ConnectivityRule> m_rules;
    SpatialReference m_reference;
    std::vector<BuildError> m_lastBuildErrors;
    size_t m_lastFlowLost = 0;
};

/// A build whose tables, and whose edits of the members, wait for `Commit`. Dropped, it leaves nothing.
class GeometricNetwork::StagedBuild {
public:
    /// The network's tables take their new contents, or a new network is defined along with them; then the members'
    /// edits take effect. The network must still be there.
    void Commit();
    const std::vector<BuildError>& Errors() const { return m_errors; }
    /// Edges of features that had flow and are left without it.
    size_t FlowLost() const { return m_flowLost; }

private:
    friend class GeometricNetwork;
    StagedBuild(const GeometricNetwork& network, bool replaces) : m_network(&network), m_replaces(replaces) {}

    const GeometricNetwork* m_network;
    bool m_replaces;
    bool m_savesDefinition = true;
    std::vector<TableWriter> m_tables;
    std::vector<AutoEditSession> m_edits;
    std::vector<BuildError> m_errors;
    size_t m_flowLost = 0;
};

/// The edits that building makes of the members, whose joins it makes itself.
using OwnEdits = kessaline::OwnEdits<GeometricNetwork>;

/// The feature classes that the topologies and networks of the workspace at a path are made of, and their own tables,
/// but for the members of the composite named `except`, which is about to be replaced.
StringArray ClassesOfComposites(StringView path, StringView except = {});

/// Field names that every member, and junction classes of sources and sinks, get.
inline constexpr StringView c_enabledField = "Enabled", c_sourceSinkField = "SourceSink";

}  // namespace kessaline::network
