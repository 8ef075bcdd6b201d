#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "host/data/workspace.h"
#include "platform/variant.h"

namespace kessaline {

class ReadNotices;

/// Makes rows into what a table stores, for `TableWriter` and `AutoEditSession`. What does not fit throws.
class RowFitter {
public:
    /// `schema` must outlive the fitter.
    /// `widening` says that the values go into the table as it stands, whose text columns widen where the format's
    /// do (`NamingRules::widestText`); a new table's columns are as they were made.
    RowFitter(const TableSchema& schema, DataFormat format, String path, bool widening = false);

    /// Gives the fields beyond the row's values their empty ones.
    void Complete(Row& row) const;
    /// Completes and fits a row that is to be inserted.
    void FitNewRow(Row& row) const;
    /// What `FitNewRow` does to the values, domains checked, on any thread, for a row that has no id yet. False, with
    /// the values partly fitted, where a value does not fit or lies outside its domain: `FitNewRow` then says what is
    /// wrong.
    bool TryFitNewValues(Row& row) const;
    /// The rest of `FitNewRow`, for a row that `TryFitNewValues` accepted.
    void FitNewShape(Row& row) const { FitShape(row.shape, row.oid); }
    /// From now on, a new row keeps the Global ID that it is given, as the rows of a replica must.
    void KeepGlobalIds() { m_keepGlobalIds = true; }
    /// The text field at `field` was asked for longer than its format makes one: a text that it cannot hold is to go
    /// into another format.
    void NoteShortened(int field);
    /// Whether `NoteShortened` was told of the field at `field`.
    bool Shortened(int field) const {
        return static_cast<size_t>(field) < m_shortened.size() && m_shortened[static_cast<size_t>(field)];
    }
    /// `oid` only serves to name the row; it is negative for one that has no id yet.
    void FitValue(Variant& value, int field, ObjectId oid) const {
        // A text is looked at in any case: whatever is stored as text is UTF-8.
        if (!m_schema.fields[field].HoldsAsItIs(value) || value.IsText())
            FitOtherValue(value, field, oid);
    }
    void FitShape(Geometry& shape, ObjectId oid) const;

    /// From now on, refuses a value that the domain of its field in `workspace` does not admit: that of the row's
    /// subtype, else the field's own. A domain that the workspace does not have holds nothing.
    void HoldToDomains(Workspace& workspace);
    /// The subtype code of a row whose values have been fitted; none for a table without subtypes.
    std::optional<int64_t> SubtypeCode(const Row& row) const;
    /// Whether the domains of some fields depend on the subtype.
    bool HasSubtypeDomains() const;
    /// Throws when a value of the listed fields lies outside its domain.
    void CheckDomains(const Row& row, std::span<const int> fields, std::optional<int64_t> subtype) const;

private:
    /// The fields that were said to round values with a fraction, or to lose the ends of time, by any copy of the
    /// fitter on any thread.
    struct Told {
        std::mutex mutex;
        std::vector<bool> rounded;

        /// Whether the field has not been told of before in `of`; from now on it has.
        bool First(std::vector<bool> Told::*of, int field);
        /// The rows whose field was given infinity or -infinity, written as null, by the field's position, with its
        /// name; said, with the table and the store, as the last copy of the fitter goes.
        std::map<int, std::pair<String, int64_t>> endsOfTime;
        String path;
        StringView keptBy;
        std::shared_ptr<ReadNotices> notices;
        ~Told();
    };
    /// Says once of each field of whole numbers that a real with a fraction, `given`, was rounded into it.
    void TellRounded(int field, double given, const Variant& stored) const;

    std::shared_ptr<Told> m_told = std::make_shared<Told>();
    bool m_keepGlobalIds = false;
    std::vector<bool> m_shortened;
    String RowName(ObjectId oid) const;
    /// Either throws at the first value that does not fit or returns false.
    bool FitNewValues(Row& row, bool report) const;
    /// Whether the value could be made to fit, as it then is.
    bool Fits(Variant& value, int field) const;
    /// `FitValue` of a value that its field does not hold as it is.
    void FitOtherValue(Variant& value, int field, ObjectId oid) const;
    const AttributeDomain* DomainOf(int field, std::optional<int64_t> subtype) const;
    const AttributeDomain* LookUpDomain(int field, std::optional<int64_t> subtype) const;

    const TableSchema& m_schema;
    std::map<String, AttributeDomain, LessNoCase> m_domains;
    /// The codes of each coded-value domain of `m_domains`, to look a value up at once.
    std::unordered_map<const AttributeDomain*, std::unordered_set<Variant, VariantHash>> m_codes;
    bool Admits(const AttributeDomain& domain, const Variant& value) const;
    /// Those that have a domain of their own or in a subtype.
    std::vector<int> m_domainFields;
    /// What `LookUpDomain` gives each field, without a subtype and in each subtype.
    std::vector<const AttributeDomain*> m_ownDomains;
    std::map<int64_t, std::vector<const AttributeDomain*>> m_subtypeDomains;
    size_t m_subtypeCount = 0;
    std::optional<int> m_subtypeField;
    String m_path;
    bool m_supportsNulls;
    size_t m_widestText;
    /// Whether a column of numbers that is too narrow for a number widens, as one of a .dbf does.
    bool m_widensNumbers;
    /// As the store's keeps name it: "a .dbf"; empty where its texts keep a NUL character.
    StringView m_cutsTextsAtNul;
    /// As the store's keeps name it; empty where its dates keep every moment.
    StringView m_keepsYears1To9999;
    /// Counts a row whose field is given an end of time, which is written into it as null.
    void TellEndsOfTimeLost(int field) const;
};

/// A row that is made rather than copied, as it starts: the subtype field holds `code`, else the default subtype, and
/// each field the default of that subtype, else its own. A value given later is the row's own, null too.
Row NewRowOf(const TableSchema& schema, std::optional<int64_t> code = std::nullopt);
/// Gives the fields of a row of `NewRowOf` that were not given it the defaults of the subtype that the row now has.
void TakeSubtypeDefaults(const TableSchema& schema, Row& row, std::span<const int> notGiven);

/// Why `field` cannot take `value`: "the text ... is longer than 5 characters".
String DescribeMisfit(const Field& field, const Variant& value);
/// That the text field `field` of `of` ("row 4 of out.dbf") cannot hold the text `value`, where its format made it as
/// long as a text field of the format can be, and which format to write into instead.
String TextLongerThanItsFormatHolds(const Field& field, StringView of, const Variant& value);

}  // namespace kessaline
