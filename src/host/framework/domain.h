#pragma once

#include "host/framework/value.h"
#include "platform/message.h"

namespace kessaline {

/// A keyword and what it means to a tool. One table of these gives a parameter its domain and the tool its choice.
template <class Meaning>
struct Keyword {
    StringView name;
    Meaning meaning;
};

/// Which values of its data type a parameter accepts. The domain of a multivalue is that of each member, and each
/// kind of rule passes the values that it says nothing about, so one domain serves a composite type.
class Domain {
public:
    /// Returns why a value that is not empty is refused.
    using Rule = std::function<std::optional<Message>(const Value&)>;

    /// A keyword and the text that it stands for, which a boolean or a number is read from.
    struct Code {
        String name;
        String value;
    };

    /// Accepts everything.
    Domain() = default;
    explicit Domain(Rule rule) : m_rules{std::move(rule)} {}

    /// Keywords match without regard to case, and a value takes the spelling of the list.
    static Domain Keywords(StringView commaSeparated);
    static Domain Keywords(std::span<const String> names);
    static Domain Coded(std::vector<Code> codes);
    /// Of values that are shown by titles, each taken as the keyword of its title: in capitals, with "_" for each
    /// blank and hyphen ("North-West" is NORTH_WEST).
    static Domain Titled(std::span<const std::pair<String, String>> valuesAndTitles);
    /// Keywords that match only as they are spelled, for names that a tool compares in full.
    static Domain Exact(std::span<const String> names);
    /// Keywords that are offered and spelled, but not insisted on.
    static Domain Suggestions(std::span<const String> names);
    /// Keywords of which any other text means `otherwise`: it runs, and validation warns of what it is taken as.
    static Domain Lenient(std::span<const String> names, StringView otherwise);
    static Domain Range(double least, double most);
    static Domain FieldTypes(std::vector<FieldType> types);
    static Domain ShapeTypes(std::vector<GeometryType> types);
    /// Of feature classes; a table passes.
    static Domain FeatureTypes(std::vector<FeatureType> types);
    static Domain WorkspaceTypes(std::vector<WorkspaceType> types);
    /// Files whose extension, without the dot and compared without regard to case, is one of these.
    static Domain FileTypes(StringArray extensions);
    /// One domain for each column of a value table.
    static Domain Columns(std::vector<Domain> columns);
    /// One domain for each row of a column of a value table, in order; a row beyond them may hold anything.
    static Domain PerRow(std::vector<Domain> rows);

    /// This domain, narrowed by the rules of another.
    Domain And(const Domain& other) const;

    std::span<const Code> Codes() const { return m_codes; }
    StringArray Names() const;
    /// The code with that name or value.
    const Code* Find(StringView text) const;
    const Domain& Column(size_t column) const;
    /// The domain of a row of a column: its own where the domain is one per row, else this.
    const Domain& Row(size_t row) const;

    std::optional<Message> Check(const Value& value) const;
    /// A warning for a text that a lenient domain does not list.
    std::optional<Message> Unlisted(StringView text) const;

private:
    std::vector<Code> m_codes;
    bool m_onlyCodes = false;
    bool m_exact = false;
    String m_otherwise;
    std::vector<Rule> m_rules;
    std::vector<Domain> m_columns;
    std::optional<std::vector<Domain>> m_rows;
};

}  // namespace kessaline
