#pragma once

#include "host/framework/parameter_values.h"
#include "server/statistics_field_accumulator.h"

namespace kessaline {

/// One field that feeds an output field.
struct FieldMapInput {
    /// The position of its dataset among the tool's inputs, and of the field in that dataset's rows.
    int input = 0;
    int field = 0;
    /// The characters of its text that are used, counted from 0 and including the end; -1 for no limit.
    int start = -1, end = -1;

    /// Its value in a row of its dataset.
    Variant ValueIn(const Row& row) const;
};

/// An output field, with the fields that feed it and the rule by which their values become one.
struct FieldMap {
    Field output;
    StatisticType rule = StatisticType::First;
    String delimiter;
    std::vector<FieldMapInput> inputs;
    /// The domains of its sources, which the output field lacks because its sources do not all have the same one.
    StringArray domainsLeftOut;
    /// Whether the output field lacks the default value of its first source because its sources do not all have it.
    bool defaultLeftOut = false;
};

/// The attribute fields of an output, bound to a tool's inputs.
struct FieldMapping {
    /// The data type of a parameter. Its text is a value table with a row for each source, in which the rows of one
    /// name form one map: "name TYPE length RULE delimiter source_path source_field start end". Only the name is
    /// needed: by default the source is the field of that name in every input, and the type and length are its own.
    static const DataType& Type();

    /// The union of the inputs' visible fields by name, in the order first seen, each wide enough for all its sources.
    static FieldMapping Union(std::span<const TableSource> inputs, const Environment& environment);
    /// The fields of one input after those of the other; fields of the same name stay apart.
    static FieldMapping SideBySide(std::span<const TableSource> inputs, const Environment& environment);

    /// Which inputs a row of the text feeds from, when it could be more than one.
    enum class Binding {
        EveryInput,  ///< all that it names, or that have its field
        Namesakes,   ///< those, and for a map that leaves an input out, its fields of the same names as the sources
        FirstUnused  ///< the first of them whose field no earlier map has taken, for inputs that stand side by side
    };
    /// Binds a parameter's value; the empty one is `Union`, or `SideBySide` for `FirstUnused`. Throws when it names a
    /// dataset that is no input, or a field that is not there.
    static FieldMapping Bind(const Value& value, std::span<const TableSource> inputs, const Environment& environment,
                             Binding binding = Binding::EveryInput);

    /// The first input that a value leaves out, by naming other datasets in all its rows.
    static const TableSource* InputLeftOut(const Value& value, std::span<const TableSource> inputs,
                                           const Environment& environment);

    Fields OutputFields() const;

    std::vector<FieldMap> maps;
};

/// Makes one value of several by the rule of a field map. Nulls take no part, and no values at all give null.
class FieldMerger {
public:
    explicit FieldMerger(const FieldMap& map);

    void Reset();
    void Add(const Variant& value);
    Variant Result() const;

private:
    StatisticType m_rule;
    String m_delimiter;
    bool m_outputIsNumeric;
    int64_t m_count = 0;
    Variant m_value;
    String m_joined;
    StatisticsFieldAccumulator m_statistics;
};

}  // namespace kessaline
