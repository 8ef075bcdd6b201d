#pragma once

#include "engines/topology/rule_checks.h"
#include "host/data/composite_members.h"
#include "host/data/edit_session.h"
#include "host/geometry/spatial_reference.h"

/// A topology: rules that the feature classes of one feature dataset must keep among themselves, and the places where
/// they break them. It is stored in the feature dataset, as a definition and tables "<name>_DirtyAreas",
/// "<name>_PointErrors", "<name>_LineErrors" and "<name>_PolyErrors", and goes with the dataset when that is copied,
/// renamed or deleted. It guarantees that:
///
/// - Validation integrates the members at the cluster tolerance, rank by rank (rank 1 moves least; among equals the
///   class that joined first, then the lower id), and writes the shapes that moved back in one edit of all members.
///   A feature that collapses stays as it was, and gets an error of rule 0.
/// - Each rule is then checked afresh on the integrated shapes of the dirty part of the extent. Its errors there are
///   replaced, but an error that is marked as an exception stays, and the same error is not found again.
/// - Only what is dirty is validated: what a new class, rule or tolerance touches, and each member whose rows have
///   changed since the last validation, by whatever program. Afterwards nothing in the validated extent is dirty.
/// - A change of the definition is refused, before anything is written, when it would make the topology unsound:
///   a tolerance below the XY tolerance, a class outside the dataset or taken already, a rank below 1, a rule that
///   names a non-member, does not suit its shapes, lacks its second class or is there already.
/// - Removing a rule drops its errors; removing a class drops its rules too.
namespace kessaline::topology {

/// What the rows of a member are: their count, and a sum over them that changes when the id or the shape of any
/// does. Being a sum, it is brought up to date from the rows that an edit changes alone.
struct MemberStamp {
    int64_t count = 0;
    uint64_t sum = 0;

    void Add(ObjectId oid, const Geometry& shape);
    void Remove(ObjectId oid, const Geometry& shape);
    void Remove(const MemberStamp& rows);
    String Text() const;
    /// None for a text that is not one.
    static std::optional<MemberStamp> Parse(StringView text);
};

/// What an edit of a member did, as the topology follows it.
struct MemberEdit {
    /// As in the workspace.
    String member;
    /// Of each row that changed, where its shape lay before and after.
    std::vector<WKSEnvelope> touched;
    /// Whether all rows were deleted, before those of `removed` and `added`.
    bool cleared = false;
    MemberStamp removed, added;
};

struct TopologyMember {
    int classId = 0;
    /// As in the workspace.
    String name;
    int xyRank = 1, zRank = 1;
    double weight = 5.0;
    /// What its rows were at the last validation, and where they lay.
    String stamp;
    WKSEnvelope extent;
};

class Topology {
public:
    /// Makes an empty topology in a feature dataset. A tolerance of 0 or less stands for the dataset's XY tolerance.
    static Topology Create(StringView featureDatasetPath, StringView name, double clusterTolerance);
    /// Throws `msg::NotATopology` unless one is there.
    static Topology Open(StringView path);
    static bool IsTopology(StringView path);

    const String& Path() const { return m_path; }
    String Name() const;
    double ClusterTolerance() const { return m_clusterTolerance; }
    const std::vector<TopologyMember>& Members() const { return m_members; }
    const std::vector<TopologyRule>& Rules() const { return m_rules; }
    const TopologyMember* MemberNamed(StringView name) const;
    const TopologyMember* MemberWithId(int classId) const;
    String MemberPath(const TopologyMember& member) const;
    const SpatialReference& Reference() const { return m_reference; }
    /// That of all members.
    WKSEnvelope FullExtent() const;
    /// Of errors of points, polylines or polygons.
    String ErrorTablePath(GeometryType type) const;
    String DirtyAreasPath() const;

    void SetClusterTolerance(double tolerance);
    /// Makes it as `Create` would: without members, rules, errors and dirty areas. It changes all or nothing.
    void Reset(double clusterTolerance);
    void AddClass(StringView featureClassPath, int xyRank, int zRank);
    void RemoveClass(StringView name);
    void AddRule(const TopologyRule& rule);
    void RemoveRule(const TopologyRule& rule);

    /// Stages in `edits` the dirty area of an edit of a member, which is being made.
    void StageDirtyArea(const MemberEdit& edit, std::vector<AutoEditSession>& edits) const;
    /// Brings the member's stamp up to date once the edit and its dirty area have taken effect.
    void NoteEdit(const MemberEdit& edit);

    /// False, and nothing changed, when nothing in the envelope is dirty.
    bool Validate(const WKSEnvelope& area, const Poll& poll);
    /// The errors and exceptions of one shape type.
    std::vector<TopologyError> Errors(GeometryType type) const;
    /// The dirty areas, each a polygon.
    std::vector<Geometry> DirtyAreas() const;

private:
    Topology() = default;
    void Load();
    void Save() const;
    Geometry DirtyRectangle(const WKSEnvelope& extent) const;
    void MakeDirty(const std::vector<Geometry>& areas, std::vector<AutoEditSession>& edits) const;
    /// The definition is saved after the edits have done all that can fail, and before they take effect.
    void CommitWithDefinition(std::vector<AutoEditSession>& edits) const;
    /// The integrated shapes of the members, by class id, that meet the region; writes back those that moved.
    std::map<int, std::vector<MemberShape>> Integrate(const WKSEnvelope& region, std::vector<AutoEditSession>& edits,
                                                      std::vector<TopologyError>& collapsed, const Poll& poll);
    void ReplaceErrors(std::vector<TopologyError> found, const WKSEnvelope& region,
                       std::vector<AutoEditSession>& edits) const;
    std::map<int64_t, Geometry> ReadAll(const TopologyMember& member, std::span<const MemberShape> integrated,
                                        const Poll& poll) const;
    /// Leaves of the stored and the new dirty areas what lies outside the area.
    void ClearDirtyAreas(const WKSEnvelope& area, const std::vector<Geometry>& added,
                         std::vector<AutoEditSession>& edits) const;
    void DropErrors(const std::function<bool(const TopologyError&)>& which, std::vector<AutoEditSession>& edits) const;
    /// Where members changed behind our back; they are noted as seen.
    std::vector<Geometry> ChangedMembers();

    String m_path, m_group, m_workspacePath;
    double m_clusterTolerance = 0;
    int m_nextClassId = 1;
    std::vector<TopologyMember> m_members;
    std::vector<TopologyRule> m_rules;
    SpatialReference m_reference;
};

/// An error as stored in its table, and back.
Row ErrorRow(const Table& table, const TopologyError& error);
TopologyError ErrorOf(const Table& table, const Row& row);
bool SameError(const TopologyError& a, const TopologyError& b);

/// The `MemberStamp` of a member as text.
/// The extent covers the shapes whose every vertex is a usable position. With `refuseUnusable`, a shape that has a
/// vertex at an infinite or undefined position is refused, naming its feature.
String StampOf(StringView tablePath, WKSEnvelope* extent = nullptr, bool refuseUnusable = false);

/// The edits that validation makes of the members, which the topology does not follow.
using OwnEdits = kessaline::OwnEdits<Topology>;

}  // namespace kessaline::topology
