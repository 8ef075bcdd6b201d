/*
 * Decides which input fields feed each output field and how that field is defined, then merges
 * their values. FieldMapping::Bind leads an empty mapping to Union or SideBySide and the rows of
 * any other to Binder. A map refers to inputs by their index in the span given, so that order must
 * hold for as long as the map is used. Types are settled first, and only then is it decided
 * whether a shared domain or default stays. For each result a FieldMerger is reset, fed through
 * Add and read through Result.
 */
#include "server/field_mapping.h"

#include <algorithm>
#include <set>

#include "host/framework/dataset_types.h"
#include "host/framework/messages.h"
#include "host/framework/output_schema.h"
#include "platform/error.h"

namespace kessaline {
namespace {

// The cells of a row are read by these positions, so their order must be that of the columns in
// FieldMapping::Type().
enum Column { Name, Type, Length, Rule, Delimiter, SourcePath, SourceField, Start, End };

/// The fields that a plain copy of one input would have, with where each comes from.
OutputLayout LayoutOf(const TableSource& input, const Environment& environment) {
    return PlanOutput({.like = {input}}, "", false, environment);
}

// An empty cell gives `otherwise`.
int NumberOr(const Value& cell, int otherwise) {
    return static_cast<int>(cell.Get<int64_t>().value_or(otherwise));
}

// SmallInteger, Integer and BigInteger rank 0, 1 and 2; a type outside the list ranks 3, above
// them all.
int NumericRank(FieldType type) {
    constexpr FieldType ranked[] = {FieldType::SmallInteger, FieldType::Integer, FieldType::BigInteger};
    return static_cast<int>(std::ranges::find(ranked, type) - std::begin(ranked));
}

/// Changes a field as little as is needed for it to hold the values of another too.
void Widen(Field& field, const Field& other) {
    // The text length reckoned for a value that is not text: a Text field of 20 widened by a Date
    // becomes Text of 38.
    constexpr int longestNumberOrDate = 38;
    const auto textLength = [](const Field& f) { return f.type == FieldType::Text ? f.length : longestNumberOrDate; };
    const auto isScalar = [](const Field& f) { return f.type != FieldType::Blob && f.type != FieldType::Raster; };
    field.nullable |= other.nullable;
    if (IsNumericType(field.type) && IsNumericType(other.type)) {
        // Two integer types give the wider, so SmallInteger and Integer make Integer. Any other
        // pair of different numeric types becomes Double, while equal types stay.
        if (IsIntegerType(field.type) && IsIntegerType(other.type))
            field.type = NumericRank(other.type) > NumericRank(field.type) ? other.type : field.type;
        else if (field.type != other.type)
            field.type = FieldType::Double;
        // Where the two disagree, neither one's precision and scale is imposed on the other's
        // values.
        if (field.precision != other.precision || field.scale != other.scale)
            field.precision = field.scale = 0;
    } else if ((field.type == FieldType::Text || field.type != other.type) && isScalar(field) && isScalar(other)) {
        // Two fields of one type other than Text, such as two dates, do not come here and stay as
        // they are. Nor does a Blob or Raster, which has no text form to widen to.
        const int a = textLength(field), b = textLength(other);
        // A length of 0 wins over any other: 0 and 50 give 0, where the larger of them would
        // wrongly limit the field to 50.
        const int length = a == 0 || b == 0 ? 0 : std::max(a, b);
        // Texts stay texts, with their domain and default, as numbers do; a field that becomes text keeps neither.
        if (field.type == FieldType::Text && other.type == FieldType::Text)
            field.length = length;
        else
            field = {.name = field.name,
                     .type = FieldType::Text,
                     .length = length,
                     .alias = field.alias,
                     .nullable = field.nullable};
    }
}

/// The definition of a domain where the table of `source` lies; none where it has none of that name.
std::optional<AttributeDomain> DomainWhere(const TableSource& source, StringView name) {
    // A table without a workspace, or a workspace that offers no domains, counts as one where the
    // domain is not defined.
    const WorkspacePtr workspace = source.table->GetWorkspace();
    auto* domains = workspace ? workspace->Offers<AttributeDomains>() : nullptr;
    return domains ? domains->FindDomain(name) : std::nullopt;
}

/// Whether the rules of a field that several sources feed, its domain and default value, come from them: a field
/// whose type a rule or the user chose holds values of its own, which none of theirs rules.
bool TakesRulesOfSources(const FieldMap& map, std::span<const TableSource> inputs) {
    const auto typeOf = [&](const FieldMapInput& source) {
        return inputs[source.input].GetFields()[source.field].type;
    };
    // With a single source there is nothing to reconcile. One source of the output's type is
    // enough: SmallInteger and Integer, widened to Integer, still take their rules from the
    // sources. The output's type must therefore be final before this is asked.
    return map.inputs.size() >= 2 && map.rule != StatisticType::Join && map.rule != StatisticType::Count &&
           std::ranges::any_of(map.inputs,
                               [&](const FieldMapInput& source) { return typeOf(source) == map.output.type; });
}

/// A row of one source took the default of its own field, so the output field keeps a default only where every
/// source has the same one, or none has any.
void KeepSharedDefault(FieldMap& map, std::span<const TableSource> inputs) {
    // Returning here leaves the default in map.output as it was set before.
    if (!TakesRulesOfSources(map, inputs))
        return;
    const auto defaultOf = [&](const FieldMapInput& source) -> const Variant& {
        return inputs[source.input].GetFields()[source.field].defaultValue;
    };
    // No default is a null, equal to no other value.
    const Variant& first = defaultOf(map.inputs.front());
    // Defaults of 0, 0 and none disagree, so the output gets none; the flag below records that one
    // was dropped.
    if (std::ranges::all_of(map.inputs, [&](const FieldMapInput& source) { return defaultOf(source) == first; }))
        return;
    map.defaultLeftOut = true;
    map.output.defaultValue = Variant();
}

/// A field that sources of different domains feed holds values of each, so it keeps a domain only where every source
/// has the same one: of the same name, and of the same definition where they lie in different workspaces.
void KeepSharedDomain(FieldMap& map, std::span<const TableSource> inputs) {
    if (!TakesRulesOfSources(map, inputs))
        return;
    const FieldMapInput& first = map.inputs.front();
    const String& shared = inputs[first.input].GetFields()[first.field].domain;
    // The outer optional tells whether the first source's definition was looked up yet, the inner
    // one whether it was found. The lookup is made at most once, and only if a source lies in
    // another workspace.
    std::optional<std::optional<AttributeDomain>> definition;
    bool agree = true;
    StringArray named;
    for (const FieldMapInput& source : map.inputs) {
        const TableSource& input = inputs[source.input];
        const String& domain = input.GetFields()[source.field].domain;
        // Gathers each domain name once, whatever its case, for domainsLeftOut.
        if (!domain.empty() && !FindNoCase(named, domain))
            named.push_back(domain);
        if (!EqualsNoCase(domain, shared)) {
            // The loop goes on after a disagreement, since the names of the remaining domains are
            // still to be gathered.
            agree = false;
        } else if (!domain.empty() && input.table->GetWorkspace() != inputs[first.input].table->GetWorkspace()) {
            if (!definition)
                definition = DomainWhere(inputs[first.input], shared);
            const std::optional<AttributeDomain> other = DomainWhere(input, domain);
            // Two missing definitions agree, and a missing one disagrees with a present one.
            // Comparing has_value first is what makes it valid to dereference `definition` twice.
            agree = agree && other.has_value() == definition->has_value() && (!other || other->SameRule(**definition));
        }
    }
    if (agree || named.empty())
        return;
    map.domainsLeftOut = std::move(named);
    map.output.domain.clear();
}

bool IsNamedBy(const TableSource& input, const String& path, const Environment& environment) {
    // An empty path names every input. Comparing texts first spares the dataset lookup for a path
    // that is written just as the input is.
    if (path.empty() || EqualsNoCase(path, input.text) || EqualsNoCase(path, input.Name()))
        return true;
    // Of two layers on one table, a layer's name means only that one.
    const DatasetValue named = FindDataset(path, environment);
    // The path of a table names each layer on it too, since the test for layers fails only if both
    // sides are one.
    return named.table == input.table && !(named.layer && input.layer);
}

/// Turns the rows of a mapping's text into maps.
class Binder {
public:
    // Keeps only a view of the inputs and a reference to the environment, so both must outlive the
    // binder. One binder serves one mapping, because m_used carries over from map to map.
    Binder(std::span<const TableSource> inputs, const Environment& environment, FieldMapping::Binding binding)
        : m_inputs(inputs), m_environment(environment), m_binding(binding) {}

    FieldMapping Bind(std::span<const Value> rows) {
        FieldMapping mapping;
        StringArray names;
        for (const Value& row : rows) {
            if (row[Name].IsEmpty())
                throw Error(Format("The field map row \"{}\" has no name.", row.Text()), E_INVALIDARG);
            // Rows whose names differ only in case describe one output field. BindMap collected
            // this one when it met the first of them, so it is passed over here.
            if (FindNoCase(names, row[Name].Text()))
                continue;
            names.push_back(row[Name].Text());
            mapping.maps.push_back(BindMap(row, rows));
        }
        return mapping;
    }

private:
    // The first row of a name alone decides the type, length, rule and delimiter; the later ones
    // only add sources.
    FieldMap BindMap(const Value& head, std::span<const Value> rows) {
        FieldMap map{.delimiter = head[Delimiter].Text()};
        if (!head[Rule].IsEmpty())
            map.rule = KeywordToStatisticType(head[Rule].Text());
        for (const Value& row : rows) {
            if (EqualsNoCase(row[Name].Text(), head[Name].Text()))
                AddSources(row, map);
        }
        // Namesakes come after all rows have named their sources and before OutputField, so that
        // the output's type is widened to hold them too.
        if (m_binding == FieldMapping::Binding::Namesakes)
            AddNamesakes(map);
        map.output = OutputField(head, map);
        // Both checks compare the sources with map.output.type, so they must follow OutputField.
        KeepSharedDomain(map, m_inputs);
        KeepSharedDefault(map, m_inputs);
        return map;
    }

    void AddNamesakes(FieldMap& map) const {
        // A copy, because map.inputs grows in the loop below and the fields added there must not
        // count as named by a row.
        const std::vector<FieldMapInput> named = map.inputs;
        for (int input = 0; input < std::ssize(m_inputs); ++input) {
            // An input that a row already names keeps just the fields that its rows chose.
            if (std::ranges::count(named, input, &FieldMapInput::input) > 0)
                continue;
            std::set<int> taken;
            for (const FieldMapInput& source : named) {
                const auto field = m_inputs[input].FindField(m_inputs[source.input].GetFields()[source.field].name);
                // Two named sources may share a field name, and `taken` keeps them from adding the
                // same field twice. The namesake inherits the part of the text that its model
                // reads: if a row cuts characters 0 to 2 of CODE in one input, CODE of another
                // input is cut alike.
                if (field && taken.insert(*field).second)
                    map.inputs.push_back({input, *field, source.start, source.end});
            }
        }
    }

    void AddSources(const Value& row, FieldMap& map) {
        const String& path = row[SourcePath].Text();
        // Without a source field, the source is looked for under the output field's own name.
        const String& name = row[SourceField].IsEmpty() ? row[Name].Text() : row[SourceField].Text();
        const TableSource* named = nullptr;
        std::vector<FieldMapInput> found;
        for (int input = 0; input < std::ssize(m_inputs); ++input) {
            if (!IsNamedBy(m_inputs[input], path, m_environment))
                continue;
            // Remembers the first input that the path names, which tells an unknown path from a
            // missing field and supplies the field list for the error.
            named = named ? named : &m_inputs[input];
            if (const auto field = m_inputs[input].FindField(name))
                found.push_back({input, *field, NumberOr(row[Start], -1), NumberOr(row[End], -1)});
        }
        if (!named)
            throw Error(Format("The field map of {} reads {}, which is not among the inputs.", row[Name].Text(), path),
                        E_INVALIDARG);
        // A row with a type of its own and no source asks for a new, empty field.
        const bool sourceIsOptional = !row[Type].IsEmpty() && row[SourceField].IsEmpty() && path.empty();
        // One input with the field is enough; the others that the path names may lack it.
        if (found.empty() && !sourceIsOptional)
            throw Error(MissingField(name, named->GetFields(), named->text), E_INVALIDARG);

        // The row takes one source only, the first that no earlier row took. If one table is given
        // twice and three rows read its NAME, they get input 0, input 1 and then input 1 again, as
        // the last one found serves once all are used.
        if (m_binding == FieldMapping::Binding::FirstUnused && !found.empty()) {
            const auto unused = std::ranges::find_if(found, [&](const FieldMapInput& f) {
                return !m_used.contains({f.input, f.field});
            });
            found = {unused != found.end() ? *unused : found.back()};
            m_used.emplace(found[0].input, found[0].field);
        }
        map.inputs.insert(map.inputs.end(), found.begin(), found.end());
    }

    Field OutputField(const Value& head, const FieldMap& map) const {
        Field field;
        for (const FieldMapInput& source : map.inputs) {
            const Field copy = CopyOfField(m_inputs[source.input].GetFields()[source.field]);
            if (copy.type == FieldType::Geometry)
                throw Error(Format("The shape field {} cannot feed the field {}.", copy.name, head[Name].Text()),
                            E_INVALIDARG);
            // The first source sets the definition, with its alias, domain and default, and the
            // rest only widen it.
            if (&source == &map.inputs.front())
                field = copy;
            else
                Widen(field, copy);
        }
        const FieldType ofSources = field.type;
        // A type given in the row wins over the one that the rule implies. Dereferencing the
        // result relies on the cell holding one of the keywords that Type() admits.
        const FieldType type =
            head[Type].IsEmpty() ? TypeOfResult(map.rule, ofSources) : *MapFieldType(head[Type].Text());
        // Blobs and other values do not convert into each other. Count is exempt, since it uses
        // only the number of values and not their content.
        if (!map.inputs.empty() && (type == FieldType::Blob) != (ofSources == FieldType::Blob) &&
            map.rule != StatisticType::Count)
            throw Error(Format("The field {} of type {} cannot be filled from one of type {}.", head[Name].Text(),
                               GetFieldType(type), GetFieldType(ofSources)),
                        E_INVALIDARG);
        // A definition made for the sources' type, with its length, domain and default, does not
        // fit a new type. Joined text can outgrow the length of its sources, so Join drops it even
        // where the type stays Text.
        if (type != ofSources || map.rule == StatisticType::Join)
            field = {.type = type};
        // Must come before the new name is set. An alias describes the source's name, so it
        // survives only a change of case.
        if (!EqualsNoCase(field.name, head[Name].Text()))
            field.alias.clear();
        field.name = head[Name].Text();
        field.length = NumberOr(head[Length], field.length);
        // FieldMerger gives null where no source has a value, so the field must accept it.
        field.nullable = true;
        return field;
    }

    static FieldType TypeOfResult(StatisticType rule, FieldType ofSources) {
        using enum StatisticType;
        // These two rules do not depend on the sources: joined values are text and a count is a
        // whole number.
        if (rule == Join || rule == Count)
            return rule == Join ? FieldType::Text : FieldType::Integer;
        // How far dates lie apart is a number of days.
        if (ofSources == FieldType::Date && (rule == Range || rule == Std))
            return FieldType::Double;
        // A Sum of Integer fields becomes Double, while their Min stays Integer. Sources that are
        // not numeric keep their type, so the Mean of dates is a Date.
        const bool outgrowsSources = rule == Sum || rule == Mean || rule == Median || rule == Std || rule == Range;
        return outgrowsSources && IsNumericType(ofSources) ? FieldType::Double : ofSources;
    }

    std::span<const TableSource> m_inputs;
    const Environment& m_environment;
    FieldMapping::Binding m_binding;
    // Pairs of input and field that earlier rows took; only FirstUnused fills and reads it.
    std::set<std::pair<int, int>> m_used;
};

}  // namespace

Variant FieldMapInput::ValueIn(const Row& row) const {
    const Variant& value = row[field];
    // A negative start means the whole value, which then keeps its own type; a cut one becomes
    // text.
    if (start < 0 || value.IsNull())
        return value;
    // `end` is included, so start 2 and end 4 take 4 - 2 + 1 = 3 characters, and a negative end
    // takes the rest. An end before the start gives empty text, and the 64-bit sum cannot overflow
    // at the largest end.
    return Mid(value.ToText(), start, end < 0 ? StringView::npos : std::max<int64_t>(int64_t{end} - start + 1, 0));
}

const DataType& FieldMapping::Type() {
    static const DataType rows = DataType::ValueTable({{{0, "name"}, DataType::Text},
                                                       {{0, "type"}, DataType::Text},
                                                       {{0, "length"}, DataType::Long},
                                                       {{0, "rule"}, DataType::Text},
                                                       {{0, "delimiter"}, DataType::Text},
                                                       {{0, "source_path"}, DataType::Text},
                                                       {{0, "source_field"}, DataType::Text},
                                                       {{0, "start"}, DataType::Long},
                                                       {{0, "end"}, DataType::Long}});
    // Domains go by column position: none for the name, then type, length and rule. The columns
    // after these have no restriction here.
    static const Domain columns =
        Domain::Columns({{},
                         Domain::Keywords("TEXT,FLOAT,DOUBLE,SHORT,LONG,DATE,BLOB,GUID"),
                         Domain::Range(0, INT32_MAX),
                         Domain::Keywords("FIRST,LAST,JOIN,SUM,MEAN,MEDIAN,MODE,MIN,MAX,STD,COUNT,RANGE")});
    // The functions below capture nothing and can still use `rows` and `columns` because those are
    // static.
    static const DataType type(
        "field mapping, rows of \"name TYPE length RULE delimiter source_path source_field start end\"",
        [](const String& text, const ValueContext& context) {
            return rows.Read(text, {context.environment, columns});
        },
        [](const Value& value, const ValueContext& context) {
            return rows.Check(value, {context.environment, columns});
        });
    return type;
}

FieldMapping FieldMapping::Union(std::span<const TableSource> inputs, const Environment& environment) {
    FieldMapping united;
    for (FieldMap& map : SideBySide(inputs, environment).maps) {
        // Fields of the same name merge only across inputs, never within one. SideBySide lists the
        // inputs in order, so looking at the last source is enough. Pop as Integer in input 0 and
        // POP as BigInteger in input 1 become one BigInteger field Pop with two sources.
        const auto same = std::ranges::find_if(united.maps, [&](const FieldMap& earlier) {
            return EqualsNoCase(earlier.output.name, map.output.name) &&
                   earlier.inputs.back().input != map.inputs.front().input;
        });
        if (same == united.maps.end()) {
            united.maps.push_back(std::move(map));
        } else {
            Widen(same->output, map.output);
            same->inputs.push_back(map.inputs.front());
        }
    }
    // Waits until all inputs are merged, as a later one may still widen the type that these checks
    // depend on.
    for (FieldMap& map : united.maps) {
        KeepSharedDomain(map, inputs);
        KeepSharedDefault(map, inputs);
    }
    return united;
}

// Each field of each input gets a map of its own. Two inputs with a field NAME give two maps of
// that name, which are neither merged nor renamed here.
FieldMapping FieldMapping::SideBySide(std::span<const TableSource> inputs, const Environment& environment) {
    FieldMapping mapping;
    for (int input = 0; input < std::ssize(inputs); ++input) {
        OutputLayout layout = LayoutOf(inputs[input], environment);
        for (const FieldMapObject& entry : layout.map) {
            Field& field = layout.schema.fields[entry.outputIndex];
            // With several inputs, a row may find no value in one of them, so even a required
            // field must accept null.
            field.nullable |= inputs.size() > 1;
            mapping.maps.push_back({.output = field, .inputs = {{input, entry.inputIndex}}});
        }
    }
    return mapping;
}

FieldMapping FieldMapping::Bind(const Value& value, std::span<const TableSource> inputs, const Environment& environment,
                                Binding binding) {
    // Without rows, FirstUnused keeps the inputs' fields apart, while the other bindings merge
    // those of the same name.
    if (value.IsEmpty())
        return binding == Binding::FirstUnused ? SideBySide(inputs, environment) : Union(inputs, environment);
    return Binder(inputs, environment, binding).Bind(value.Members());
}

const TableSource* FieldMapping::InputLeftOut(const Value& value, std::span<const TableSource> inputs,
                                              const Environment& environment) {
    // Finds the first input that no row names. A row with an empty source path names them all, so
    // with one such row none is left out.
    const auto leftOut = std::ranges::find_if(inputs, [&](const TableSource& input) {
        return std::ranges::none_of(
            value.Members(), [&](const Value& row) { return IsNamedBy(input, row[SourcePath].Text(), environment); });
    });
    // An empty mapping has no rows and would make every input look left out, though Bind then uses
    // them all.
    return value.IsEmpty() || leftOut == inputs.end() ? nullptr : &*leftOut;
}

// Positions match: field i of the result is the output of maps[i].
Fields FieldMapping::OutputFields() const {
    Fields fields;
    for (const FieldMap& map : maps)
        fields.push_back(map.output);
    return fields;
}

// m_statistics is built from a view of m_rule, so m_rule must be declared before it. Dates count
// as numeric here, which lets the statistical rules work on them.
FieldMerger::FieldMerger(const FieldMap& map)
    : m_rule(map.rule),
      m_delimiter(map.delimiter),
      m_outputIsNumeric(IsNumericType(map.output.type) || map.output.type == FieldType::Date),
      m_statistics(FieldType::Double, std::span(&m_rule, 1)) {}

// m_joined may keep its old text: the first value added replaces it, and Result does not read it
// while the count is 0.
void FieldMerger::Reset() {
    m_count = 0;
    m_value = {};
    m_statistics.Reset();
}

void FieldMerger::Add(const Variant& value) {
    // Nulls leave no trace: First takes the first value that is not null, and Count and Join pass
    // over nulls.
    if (value.IsNull())
        return;
    const bool isFirst = m_count++ == 0;
    switch (m_rule) {
        case StatisticType::Count: break;
        case StatisticType::First:
            if (isFirst)
                m_value = value;
            break;
        case StatisticType::None:
        case StatisticType::Last: m_value = value; break;
        case StatisticType::Join:
            // Moving the old text lets its buffer be reused instead of copied for each value. With
            // the delimiter "-", a and b give a-b.
            m_joined = isFirst ? value.ToText() : std::move(m_joined) + m_delimiter + value.ToText();
            break;
        default:
            // A value that does not read as a number is left out of the statistics, as are all
            // values when the output is neither numeric nor a date.
            if (const auto number = value.ToDouble(); number && m_outputIsNumeric)
                m_statistics.Add(*number);
    }
}

Variant FieldMerger::Result() const {
    // Without a value that is not null, the result is null under every rule, Count included.
    if (m_count == 0)
        return {};
    switch (m_rule) {
        case StatisticType::Count: return m_count;
        case StatisticType::Join: return m_joined;
        case StatisticType::None:
        case StatisticType::First:
        case StatisticType::Last: return m_value;
        default: return m_statistics.Result(m_rule);
    }
}

}  // namespace kessaline
