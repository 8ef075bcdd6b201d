#pragma once

#include "host/data/workspace.h"

namespace kessaline {

/// Makes rows into what a table stores, for `TableWriter` and `AutoEditSession`. What does not fit throws.
class RowFitter {
public:
    /// `schema` must outlive the fitter.
    RowFitter(const TableSchema& schema, DataFormat format, String path);

    /// Gives the fields beyond the row's values their empty ones.
    void Complete(Row& row) const;
    /// Completes and fits a row that is to be inserted.
    void FitNewRow(Row& row) const;
    /// `oid` only serves to name the row; it is negative for one that has no id yet.
    void FitValue(Variant& value, int field, ObjectId oid) const;
    void FitShape(Geometry& shape, ObjectId oid) const;

    /// From now on, refuses a value that a field's domain in `workspace` does not admit. A field whose domain the
    /// workspace does not have is not held to any.
    void HoldToDomains(Workspace& workspace);

private:
    String RowName(ObjectId oid) const;
    void CheckDomain(const Variant& value, int field, ObjectId oid) const;

    const TableSchema& m_schema;
    /// One for each field, for those that have a domain.
    std::vector<std::optional<AttributeDomain>> m_domains;
    String m_path;
    bool m_supportsNulls;
};

/// Why `field` cannot take `value`: "the text ... is longer than 5 characters".
String DescribeMisfit(const Field& field, const Variant& value);

}  // namespace kessaline
