#pragma once

#include "host/data/versioning/versions.h"
#include "host/framework/execution.h"
#include "host/framework/validation.h"

/// What the version tools share: the versions of a connection, and the lists of them that parameters offer.
namespace kessaline {

/// The versions of the database that a workspace parameter names.
class VersionedDatabase {
public:
    /// Throws 301 unless the parameter names a database that holds versions.
    VersionedDatabase(const ParameterValues& values, int connection);

    Versions* operator->() const { return m_versions; }
    Versions& operator*() const { return *m_versions; }

private:
    WorkspacePtr m_workspace;
    Versions* m_versions;
};

struct VersionListOptions {
    /// Only those that the connected user owns.
    bool ownedOnly = false;
    bool withDefault = true;
    /// When it names a version, only the ancestors of that version.
    String ancestorsOf;
};

/// Offers the names of the connection's versions on a parameter, sorted without regard to case, and warns (379) when
/// its value is none of them, as it is when the connection has none to offer or cannot be reached.
void OfferVersions(Validation& validation, int connection, int version, VersionListOptions options = {});
/// The same, for the versions of a database at hand.
void OfferVersionsOf(Validation& validation, Versions& versions, int version, VersionListOptions options = {});

/// The database connection that each version tool starts with.
ParameterBuilder ConnectionParameter(ParameterListBuilder& list, StringView name, Label label);

/// A table of a database, or each member of a feature dataset of one, by its name in the workspace.
struct VersionedInput {
    WorkspacePtr workspace;
    Versions* versions = nullptr;
    StringArray tables;
};

/// Throws 301 unless the parameter names a table or a feature dataset of a database that holds versions.
VersionedInput VersionedInputOf(const ParameterValues& values, int index);

/// Whether the parameter names a member of a feature dataset, by its path in the dataset or by its own name.
bool IsFeatureDatasetMember(const ParameterValues& values, int index);

/// Tables, feature classes, feature datasets and relationship classes, which stand for their tables.
extern const DataType c_tableOrFeatureDataset;

/// "PROTECTED" and "PUBLIC" in any case; anything else is private.
VersionAccess ParseVersionAccess(StringView keyword);
/// PRIVATE, PUBLIC and PROTECTED, offered; any other text is taken, as private.
extern const Domain c_accessKeywords;

}  // namespace kessaline
