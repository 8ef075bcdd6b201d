#pragma once

#include "host/framework/data_type.h"
#include "host/framework/feedback.h"

namespace kessaline {

enum class ParameterType { Required = 0, Optional = 1, Derived = 2 };

/// One parameter of a tool: its declaration, then its state in one call.
struct Parameter {
    String name;
    Label label;
    DataType dataType;
    Direction direction = Direction::Input;
    ParameterType type = ParameterType::Required;
    Domain domain;
    String defaultText;
    /// The setting that gives the value while the user gives none.
    String defaultEnvironment;
    /// How the default follows from other values, such as the input's, where `defaultText` is only the value that
    /// stands before them are given.
    String defaultFrom;
    /// The positions of the parameters whose datasets this one refers to.
    std::vector<int> dependencies;
    /// The position of the input whose value a derived output repeats.
    std::optional<int> sameAs;
    String category;
    bool enabled = true;
    /// What `kessaline help` says beyond the label and type, such as how a statistic is computed.
    String note;
    /// How a value is written, where the words of the type say too little (`ValueContext::form`).
    String form;

    /// The value as it was given; `value` is read from it.
    String text;
    Value value;
    /// Why the text could not be read, which leaves `value` empty.
    std::optional<Message> readFailure;
    /// Whether the user gave the value, and whether it has been through validation since it last changed.
    bool altered = false;
    bool validated = false;
    /// The finding of the last validation.
    std::optional<GPMessage> message;
};

using ParameterList = std::vector<Parameter>;

/// Goes on declaring the parameter that was added last.
class ParameterBuilder {
public:
    explicit ParameterBuilder(Parameter& parameter) : m_parameter(parameter) {}

    /// Gives a default; `Optional` does so too, and lets the user leave the parameter out.
    ParameterBuilder& Default(StringView text);
    ParameterBuilder& Optional(StringView defaultText = {});
    ParameterBuilder& DefaultEnvironment(StringView setting);
    /// Says how the default follows from other values, as "the cell sizes of the mosaic dataset's levels".
    ParameterBuilder& DefaultFrom(StringView how);
    ParameterBuilder& DependsOn(int parameter);
    /// A derived output that hands on the dataset or layer which the tool changes in place.
    ParameterBuilder& SameAs(int input);
    ParameterBuilder& Category(Label label);
    ParameterBuilder& Disabled();
    ParameterBuilder& Note(StringView text);
    /// How a value is written in this parameter's own terms, as "Give the tiles along x and along y, as in \"2 3\"."
    ParameterBuilder& Form(StringView text);

    /// Each of these narrows the domain.
    ParameterBuilder& Within(const Domain& domain);
    ParameterBuilder& Keywords(StringView commaSeparated) { return Within(Domain::Keywords(commaSeparated)); }
    template <class Meaning, size_t Count>
    ParameterBuilder& Keywords(const Keyword<Meaning> (&keywords)[Count]) {
        StringArray names;
        for (const Keyword<Meaning>& keyword : keywords)
            names.emplace_back(keyword.name);
        return Within(Domain::Keywords(names));
    }
    ParameterBuilder& FieldTypes(std::vector<FieldType> types) { return Within(Domain::FieldTypes(std::move(types))); }
    ParameterBuilder& ShapeTypes(std::vector<GeometryType> types) {
        return Within(Domain::ShapeTypes(std::move(types)));
    }
    ParameterBuilder& FeatureTypes(std::vector<FeatureType> types) {
        return Within(Domain::FeatureTypes(std::move(types)));
    }

private:
    Parameter& m_parameter;
};

/// Declares a tool's parameters, in the order of their positions. They are required unless said otherwise.
class ParameterListBuilder {
public:
    explicit ParameterListBuilder(ParameterList& parameters) : m_parameters(parameters) {}

    ParameterBuilder Input(StringView name, Label label, DataType type);
    ParameterBuilder Output(StringView name, Label label, DataType type);
    /// An output that the tool sets and the user cannot.
    ParameterBuilder Derived(StringView name, Label label, DataType type);
    /// An optional boolean input with its two keywords.
    ParameterBuilder Switch(StringView name, Label label, StringView whenTrue, StringView whenFalse, bool byDefault);

private:
    ParameterBuilder Add(StringView name, Label label, DataType dataType, Direction direction, ParameterType type);

    ParameterList& m_parameters;
};

}  // namespace kessaline
