#pragma once

#include "host/data/workspace.h"

namespace kessaline {

/// Makes names acceptable to a format: length, characters, leading digit, reserved words and duplicates.
class FieldChecker {
public:
    explicit FieldChecker(DataFormat format) : m_format(format), m_rules(NamingRulesOf(format)) {}

    /// The name itself when it is valid; empty only for an empty name.
    String ValidFieldName(StringView name) const;
    /// A valid name that none of `taken` has, ending in "_1", "_2", ... if need be.
    String UniqueFieldName(StringView name, const Fields& taken) const;
    /// The fields, position for position, under valid and distinct names. Names that are valid as they stand keep
    /// their first use; attribute fields keep clear of the id and shape fields, given or the format's own.
    Fields Validate(Fields fields) const;

    /// Of one name, without its extension. A file may have any name that is no path.
    String ValidTableName(StringView name) const;

private:
    DataFormat m_format;
    NamingRules m_rules;
};

/// Says to the run, once for `table`, each field that it takes under another name than the one asked for, where the
/// store does not take that name, keeps it for a field of its own, or has it already, also by case: `asked` and
/// `made` hold the names position for position, `made` an empty one for a field that is not made.
void SayRenamedFields(StringView table, std::span<const String> asked, std::span<const String> made);
/// That of the attribute fields of `asked` and `made`, position for position.
void SayRenamedFields(StringView table, const Fields& asked, const Fields& made);

/// The fields of a file that a reader names otherwise than the file does, to keep them clear of its own fields or of a
/// name that differs by case alone, as `WithSystemFieldsBeside` does: said whenever a run reads the table.
class RenamedOnReading {
public:
    void Add(String from, String to) {
        m_from.push_back(std::move(from));
        m_to.push_back(std::move(to));
    }
    void Say(StringView table) const {
        if (!m_from.empty())
            SayRenamedFields(table, m_from, m_to);
    }

private:
    StringArray m_from, m_to;
};

}  // namespace kessaline
