#pragma once

#include <ostream>

#include "host/data/catalog.h"
#include "host/data/table_writer.h"
#include "support/isolation.h"
#include "support/printers.h"

namespace kessaline {

/// A kind of workspace that the behaviour suite runs over, and what its format can hold.
struct WorkspaceKind {
    String name;
    /// The path of a workspace in the current folder, which need not exist. Empty skips the kind.
    std::function<String()> prepare;
    String featureExtension, tableExtension;
    /// Whether its "features" have shapes; a format without them keeps the rest of their rows.
    bool holdsShapes = true;
    bool holdsNulls = true;
    bool holdsArcs = true;
    bool holdsTimeOfDay = true;
    bool holdsMilliseconds = true;
    bool holdsBlobs = true;
    /// Aliases, defaults, named indexes and tolerances.
    bool holdsDefinitions = true;
    /// Whether the ids of the other rows survive the commit of a deletion.
    bool keepsIds = true;
    /// Whether other processes can open it.
    bool isShared = true;
};

inline void PrintTo(const WorkspaceKind& kind, std::ostream* out) {
    *out << kind.name;
}

std::vector<WorkspaceKind> WorkspaceKinds();

/// Makes a feature class with the fields "name" (text of 20) and "n": a row named "r1", "r2", ... for each shape. In a
/// format without shapes, a table with those rows.
TablePtr MakeFeatures(const String& path, const StringArray& wkts, const SpatialReference& reference = {});
TableSchema FeatureSchema(const Geometry& like, const SpatialReference& reference = {});
/// "POINT (1 1)" to "POINT (count count)".
StringArray Diagonal(int count);

std::vector<Row> ReadRows(const Table& table, const QueryFilter& filter = {});
/// The values of one field as texts, joined by blanks.
String Column(const Table& table, StringView field, const QueryFilter& filter = {});

}  // namespace kessaline
