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

}  // namespace kessaline
