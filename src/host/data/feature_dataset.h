#pragma once

#include "host/data/catalog.h"

namespace kessaline {

/// The feature dataset that a path lies in, if it lies in one that exists.
std::optional<DataElement> FeatureDatasetOf(StringView path);

/// The paths of the feature classes of a feature dataset, without the relationship classes, topologies and networks
/// that it holds too.
StringArray FeatureClassesOf(StringView path);

/// A topology or network that a feature dataset holds.
struct HeldComposite {
    /// Its path, "city.gdb/water/net".
    String path;
    const DatasetKind* kind = nullptr;
    /// The tables that it keeps for itself, as it names them; see `NamesTable`.
    StringArray tables;
};
/// Of the feature classes of a feature dataset, the paths of those that are the user's: without the tables that its
/// topologies and networks keep for themselves ("net_Junctions", "checks_DirtyAreas"), which are of no use apart
/// from them. Where `composites` is given, it receives those topologies and networks. What makes a feature dataset
/// anew from its classes alone, rather than copying it, leaves those out, and says so.
StringArray UsersFeatureClassesOf(StringView path, std::vector<HeldComposite>* composites = nullptr);
/// The tables that the topologies and networks of a feature dataset, or of a whole workspace, keep for themselves, as
/// they name them; see `NamesTable`. Whatever lists a workspace's tables as the user's leaves these out.
StringArray CompositesOwnTables(StringView path, std::vector<HeldComposite>* composites = nullptr);
/// The warning that `composite` is left out of `into` ("the projected feature dataset w.gdb/w"), with what to do.
Message CompositeLeftOut(const HeldComposite& composite, StringView into);

/// Makes the counterpart of the dataset `member` at `path`.
using MemberWriter = std::function<void(const String& member, const String& path)>;
/// Makes the counterparts of all `members` at once, at `paths`.
using MembersWriter = std::function<void(const StringArray& members, const StringArray& paths)>;

/// Makes a feature dataset with a counterpart of each of `members`. It appears whole or not at all, and replaces what
/// is at `path` only then. A member whose name is taken elsewhere in the workspace gets a number after it. Returns the
/// names that the members have in the end; empty for a member that the writer left unmade, which the dataset lacks.
StringArray BuildFeatureDataset(StringView path, const SpatialReference& reference, const StringArray& members,
                                const MemberWriter& write);
/// Commits what is to take effect together with a feature dataset that is built, such as tables beside it that the
/// writer filled or the topologies of its members, once the members have the `names` that they keep.
using AlongsideWriter = std::function<void(const StringArray& names)>;
/// `alongside` runs in the same change of the workspace as what makes the dataset whole, where it can join commits.
/// `beforeSwap` gets the same names just before that change, while the members still lie where `write` made them:
/// what is to be edited in them goes there, since a .gdb cannot open a table that the change renames.
StringArray BuildFeatureDatasetAtOnce(StringView path, const SpatialReference& reference, const StringArray& members,
                                      const MembersWriter& write, const AlongsideWriter& alongside = {},
                                      const AlongsideWriter& beforeSwap = {});

/// Within the writer of `BuildFeatureDatasetAtOnce`, records the datasets `names` of the workspace that it is to make
/// outside the feature dataset, before they are made: where a kill comes before the build is whole, the next open of a
/// .gdb removes those that are there with the build. Elsewhere it does nothing.
void MadeBesideBuild(const StringArray& names);

/// The path by which messages name a dataset: of a member of a feature dataset that is being built, the path that it
/// is to have once the dataset is whole; of one that a parameter of the tool call names, or of anything within it, as
/// the user gave it (`PathsAsGiven`); any other path as it is.
String ShownPath(StringView path);

/// While it lives, `ShownPath` on this thread names a dataset that a parameter of the tool call names by the text that
/// the user gave, "roads.gpkg/roads", rather than by its full path.
class PathsAsGiven {
public:
    PathsAsGiven();
    ~PathsAsGiven();
    PathsAsGiven(const PathsAsGiven&) = delete;
    PathsAsGiven& operator=(const PathsAsGiven&) = delete;

    /// That `given` names the dataset at `path`, for the innermost that lives on this thread, if any.
    static void Add(StringView path, StringView given);
    /// The user's text of a full path that a parameter names, of one within it, or of a file beside one that has its
    /// name before the extension (the .dbf of a .shp); of the innermost that knows it. None of any other path.
    /// `known`, if given, takes how much of `absolute` the path that a parameter names covers.
    static std::optional<String> AsGiven(const String& absolute, size_t* known = nullptr);

private:
    std::vector<std::pair<String, String>> m_paths;
    PathsAsGiven* m_outer;
};

/// `text` with each full path in it that `PathsAsGiven` knows written as the user gave it: what every message does.
String WithPathsAsGiven(StringView text);

/// The capability of giving a feature dataset another reference. It leaves the members to the caller.
class RedefinableFeatureDatasets {
public:
    virtual void RedefineFeatureDataset(StringView name, const SpatialReference& reference) = 0;

protected:
    ~RedefinableFeatureDatasets() = default;
};

/// Records what the coordinates of a feature dataset and of all its members mean, without changing them.
void SetFeatureDatasetReference(StringView path, const SpatialReference& reference);

}  // namespace kessaline
