#pragma once

#include <filesystem>

#include "host/data/gpkg/sqlite.h"

/// The new tables of a .gpkg that take effect with the commit of another store, held apart until then as drafts.
namespace kessaline::gpkg {

/// A new table that a commit group of a workspace publishes from a draft file of its own (`StageTable`), which the
/// group can keep apart, prepared, where the commit of another store decides whether it takes effect.
class DraftedTable {
public:
    virtual ~DraftedTable() = default;
    /// As the workspace lists it.
    virtual String EntryName() const = 0;
    /// Whether it takes the place of a table of its name, as an output that may be overwritten does.
    virtual bool Replaces() const = 0;
    /// Makes the draft a file at `path`, on the disk, holding the table as the workspace would, with its definition
    /// and spatial index; false where the file system cannot give it that name.
    virtual bool KeepAt(const std::filesystem::path& path) = 0;
};

/// The file of a prepared change (`FileStage::Prepare`) that lists its kept drafts, one a line, each as "<the .gpkg's
/// name in the folder> TAB <the draft's name in the change> TAB <the table's entry name> TAB <1 where it replaces
/// one>": a change of the folder's .gpkg, not of its files, which `PublishKeptDrafts` makes.
inline constexpr StringView c_keptDrafts = "kept-drafts";

/// Copies the tables of the kept drafts of the prepared change into their .gpkg, replacing those of their names where
/// they replace them, in one transaction that records that the decision `token` is carried out there: a second time,
/// as after a kill before the change is removed, does nothing. A table of a name that another run has made meanwhile,
/// where the draft replaces none, stands: those are the names returned.
StringArray PublishKeptDrafts(const std::filesystem::path& prepared, StringView token);
/// Removes the prepared change once it is published: out of the way of its decider first, in one step, so that a kill
/// while it goes leaves nothing that looks prepared, only what the next tidying of the folder sweeps away.
void RemovePublishedDrafts(const std::filesystem::path& prepared);
/// Forgets that record once the change is removed, with those of changes that are gone; as far as no other connection
/// is writing the file.
void ForgetPublishedDrafts(const String& file, StringView token);
/// Whether the file keeps such records, which a kill after the change was removed leaves.
bool KeepsPublishedDrafts(Database& database);

}  // namespace kessaline::gpkg
