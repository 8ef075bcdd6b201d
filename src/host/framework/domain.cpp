/*
 * Builds the descriptions of which values a parameter accepts and judges values by them. The
 * factories fill a list of codes, a rule, or nested domains for columns and rows, and And combines
 * two domains. Check first insists on the codes where the list is binding, then runs the rules in
 * order and returns the first refusal, while Unlisted only words a warning. Check does not look
 * into nested domains: they are reached through Column and Row and have to be checked on their
 * own.
 */
#include "host/framework/domain.h"

#include <algorithm>

#include "host/framework/messages.h"

namespace kessaline {
namespace {

/// Refuses `actual` unless it is one of `allowed`; `pattern` takes the value, its kind and the kinds allowed.
template <class T>
std::optional<Message> RequireOneOf(const Value& value, T actual, const std::vector<T>& allowed, StringView (*name)(T),
                                    StringView pattern) {
    if (std::ranges::find(allowed, actual) != allowed.end())
        return std::nullopt;
    StringArray names;
    for (T kind : allowed)
        names.emplace_back(name(kind));
    return msg::ValueRefused(Format(pattern, value.Text(), name(actual), Join(names, " or ")));
}

// A type other than the two tested reads as a database, so a new kind needs a branch here to be
// told apart.
StringView WorkspaceTypeName(WorkspaceType type) {
    return type == WorkspaceType::Folder  ? "a folder"
           : type == WorkspaceType::Local ? "a local geodatabase"
                                          : "a database";
}

StringView FeatureTypeName(FeatureType type) {
    return type == FeatureType::Annotation           ? "annotation"
           : type == FeatureType::CoverageAnnotation ? "the annotation of a drawing or a coverage"
                                                     : "simple features";
}

}  // namespace

Domain Domain::Keywords(StringView commaSeparated) {
    StringArray names = Split(commaSeparated, ',');
    // Blanks around the commas are dropped, so "A, B" lists A and B.
    for (String& name : names)
        name = String(Trim(name));
    return Keywords(names);
}

Domain Domain::Keywords(std::span<const String> names) {
    // Suggestions stores each name as both name and value. The flag alone makes the list binding,
    // so both kinds of domain offer the same names.
    Domain domain = Suggestions(names);
    domain.m_onlyCodes = true;
    return domain;
}

Domain Domain::Coded(std::vector<Code> codes) {
    Domain domain;
    domain.m_codes = std::move(codes);
    // The list is binding even when it is empty: Find then matches nothing, and Check refuses each
    // value it is given.
    domain.m_onlyCodes = true;
    return domain;
}

Domain Domain::Titled(std::span<const std::pair<String, String>> valuesAndTitles) {
    std::vector<Code> codes;
    for (const auto& [value, title] : valuesAndTitles) {
        // Titles that differ only in case, or in a blank against a hyphen, give the same keyword,
        // and a lookup of that keyword stops at the first match in the list.
        String keyword = ToUpper(title);
        std::ranges::replace_if(
            keyword, [](char c) { return c == ' ' || c == '-'; }, '_');
        codes.push_back({.name = std::move(keyword), .value = value});
    }
    return Coded(std::move(codes));
}

Domain Domain::Exact(std::span<const String> names) {
    Domain domain = Keywords(names);
    domain.m_exact = true;
    return domain;
}

Domain Domain::Suggestions(std::span<const String> names) {
    Domain domain;
    for (const String& name : names)
        domain.m_codes.push_back({name, name});
    return domain;
}

Domain Domain::Lenient(std::span<const String> names, StringView otherwise) {
    Domain domain = Suggestions(names);
    // The list stays unbinding, so Check lets other texts through. It is a filled `m_otherwise`
    // that makes Unlisted speak.
    domain.m_otherwise = String(otherwise);
    return domain;
}

// Both ends are allowed: with 0 and 10, the numbers 0 and 10 pass and 10.5 is refused. A distance
// is judged by its bare number, whatever its unit, and a value without a number passes.
Domain Domain::Range(double least, double most) {
    return Domain([=](const Value& value) -> std::optional<Message> {
        const auto* distance = value.As<LinearDistance>();
        const auto number = distance ? distance->value : value.Number();
        if (!number || (*number >= least && *number <= most))
            return std::nullopt;
        return msg::OutOfRange(value.Text(), least, most);
    });
}

// A list of Integer alone becomes Integer and BigInteger. One that names both already is left
// alone, so that the refusal does not name a type twice.
Domain Domain::FieldTypes(std::vector<FieldType> types) {
    // Wherever a 32-bit whole number will do, so will a 64-bit one.
    if (std::ranges::count(types, FieldType::Integer) > 0 && std::ranges::count(types, FieldType::BigInteger) == 0)
        types.push_back(FieldType::BigInteger);
    // The rule is kept after this call returns, so it holds its own copy of the list.
    return Domain([types](const Value& value) {
        const auto* field = value.As<Field>();
        return field ? RequireOneOf(value, field->type, types, GetFieldType,
                                    "The field {} is of type {}. Choose one of type {}.")
                     : std::nullopt;
    });
}

Domain Domain::ShapeTypes(std::vector<GeometryType> types) {
    return Domain([types](const Value& value) {
        const DataElement* element = value.Element();
        // Tables, and values that are no data element, pass. The empty optional is spelled out
        // because the lambda's return type is deduced, and std::nullopt would differ in type from
        // the return below.
        if (!element || !element->schema.HasShapes())
            return std::optional<Message>();
        return RequireOneOf(value, element->schema.geometry.type, types, GeometryTypeName,
                            "{} holds {} shapes, but {} shapes are needed here.");
    });
}

Domain Domain::FeatureTypes(std::vector<FeatureType> types) {
    return Domain([types](const Value& value) {
        const DataElement* element = value.Element();
        if (!element || !element->schema.HasShapes())
            return std::optional<Message>();
        return RequireOneOf(value, element->featureType, types, FeatureTypeName,
                            "{} holds {}, but only {} can be given here.");
    });
}

Domain Domain::WorkspaceTypes(std::vector<WorkspaceType> types) {
    return Domain([types](const Value& value) {
        const DataElement* element = value.Element();
        return element ? RequireOneOf(value, WorkspaceTypeOf(element->format), types, WorkspaceTypeName,
                                      "{} is or lies in {}, but {} is needed here.")
                       : std::nullopt;
    });
}

Domain Domain::FileTypes(StringArray extensions) {
    return Domain([extensions](const Value& value) -> std::optional<Message> {
        // Of a composite type, only the members that are files.
        if (const DataElement* element = value.Element(); element && !element->Is(DatasetKind::File))
            return std::nullopt;
        const String text = value.Text();
        const size_t dot = text.find_last_of('.');
        const size_t slash = text.find_last_of("/\\");
        // A dot counts only behind the last slash of either kind. In "a.gdb/roads" the dot is at 1
        // and the slash at 5, so there is no extension; in "data/roads.shp" they are at 10 and 4,
        // which gives "shp".
        const StringView extension = dot == String::npos || (slash != String::npos && slash > dot)
                                         ? StringView()
                                         : StringView(text).substr(dot + 1);
        if (FindNoCase(extensions, extension))
            return std::nullopt;
        return msg::ValueRefused(Format("{} is not a file of the type {}.", text, Join(extensions, ", ")));
    });
}

Domain Domain::Columns(std::vector<Domain> columns) {
    Domain domain;
    domain.m_columns = std::move(columns);
    return domain;
}

Domain Domain::PerRow(std::vector<Domain> rows) {
    Domain domain;
    // Being optional, the list can be present and empty, which leaves each row free, whereas an
    // absent list makes Row return the domain itself.
    domain.m_rows = std::move(rows);
    return domain;
}

Domain Domain::And(const Domain& other) const {
    // Codes, columns and rows are taken whole from one side and not intersected: those of `other`
    // if it has any, else those of this domain. Keywords "A,B" joined with a range keep A and B
    // and gain the range as a rule.
    Domain both = other.m_codes.empty() && other.m_columns.empty() && !other.m_rows ? *this : other;
    // `both` may be a copy of `other` and so hold its rules already. Starting again from this
    // domain's rules keeps them from standing twice.
    both.m_rules = m_rules;
    both.m_rules.insert(both.m_rules.end(), other.m_rules.begin(), other.m_rules.end());
    return both;
}

StringArray Domain::Names() const {
    StringArray names;
    for (const Code& code : m_codes) {
        // A code without a name is not offered in lists, though Find can still reach it by its
        // value.
        if (!code.name.empty())
            names.push_back(code.name);
    }
    return names;
}

// Returns a pointer into this domain's own list, or null, so it must not outlive the domain.
// Unless the domain is exact, the value counts as well as the name: with the code Enabled for
// "true", the text "TRUE" finds Enabled.
const Domain::Code* Domain::Find(StringView text) const {
    // The exact spelling comes first, for lists such as time patterns whose entries differ only in case.
    auto found = std::ranges::find(m_codes, text, &Code::name);
    if (found == m_codes.end() && !m_exact) {
        // Some keywords end in a blank, which nobody types.
        found = std::ranges::find_if(m_codes, [text = Trim(text)](const Code& code) {
            return EqualsNoCase(Trim(code.name), text) || EqualsNoCase(code.value, text);
        });
    }
    return found == m_codes.end() ? nullptr : &*found;
}

const Domain& Domain::Column(size_t column) const {
    // The result is a reference, so the domain that stands in for a column beyond the list has to
    // outlive the call.
    static const Domain everything;
    return column < m_columns.size() ? m_columns[column] : everything;
}

const Domain& Domain::Row(size_t row) const {
    static const Domain everything;
    if (!m_rows)
        return *this;
    return row < m_rows->size() ? (*m_rows)[row] : everything;
}

std::optional<Message> Domain::Check(const Value& value) const {
    if (m_onlyCodes && !Find(value.Text())) {
        constexpr size_t longestList = 24;
        const StringArray names = Names();
        // Up to 24 names are spelled out; with 25 the message says "the 25 choices" instead.
        const bool listed = !names.empty() && names.size() <= longestList;
        const auto match = ClosestMatch(value.Text(), names);
        const String choices = listed          ? Join(names, ", ")
                               : names.empty() ? String("the choices, for there are none")
                                               : Format("the {} choices", names.size());
        return msg::NotInDomain(value.Text(), choices).With(match ? Format("Did you mean {}?", *match) : "");
    }
    for (const Rule& rule : m_rules) {
        if (auto refusal = rule(value))
            return refusal;
    }
    return std::nullopt;
}

std::optional<Message> Domain::Unlisted(StringView text) const {
    // Blank text and listed text bring no warning, and neither does a domain that names no
    // substitute.
    if (m_otherwise.empty() || Trim(text).empty() || Find(text))
        return std::nullopt;
    const auto match = ClosestMatch(text, Names());
    return msg::NotOffered(text).With(
        Format("It is taken as {}.{}", m_otherwise, match ? Format(" Did you mean {}?", *match) : ""));
}

}  // namespace kessaline
