/*
 * Implements the chained declaration of a tool's parameters: the list builder appends a parameter
 * and returns a builder that refers to it, whose calls fill in that parameter and return the same
 * builder. The order of the declarations fixes the positions that dependencies refer to.
 */
#include "host/framework/parameter.h"

namespace kessaline {

ParameterBuilder& ParameterBuilder::Default(StringView text) {
    // Sets the current text as well, so the parameter starts out holding its default.
    m_parameter.text = m_parameter.defaultText = text;
    return *this;
}

ParameterBuilder& ParameterBuilder::Optional(StringView defaultText) {
    m_parameter.type = ParameterType::Optional;
    // Called without a text, this also clears a default that was given earlier in the chain.
    return Default(defaultText);
}

ParameterBuilder& ParameterBuilder::DefaultEnvironment(StringView setting) {
    m_parameter.defaultEnvironment = setting;
    return *this;
}

ParameterBuilder& ParameterBuilder::DependsOn(int parameter) {
    m_parameter.dependencies.push_back(parameter);
    return *this;
}

ParameterBuilder& ParameterBuilder::SameAs(int input) {
    m_parameter.sameAs = input;
    // The input is recorded as a dependency too, so no separate `DependsOn` is needed.
    return DependsOn(input);
}

ParameterBuilder& ParameterBuilder::Category(Label label) {
    m_parameter.category = label.text;
    return *this;
}

ParameterBuilder& ParameterBuilder::DefaultFrom(StringView how) {
    m_parameter.defaultFrom = how;
    return *this;
}

ParameterBuilder& ParameterBuilder::Note(StringView text) {
    m_parameter.note = text;
    return *this;
}

ParameterBuilder& ParameterBuilder::Form(StringView text) {
    m_parameter.form = text;
    return *this;
}

ParameterBuilder& ParameterBuilder::Disabled() {
    m_parameter.enabled = false;
    return *this;
}

ParameterBuilder& ParameterBuilder::Within(const Domain& domain) {
    // Combined with the domain so far, so repeated calls add restrictions rather than replace
    // them.
    m_parameter.domain = m_parameter.domain.And(domain);
    return *this;
}

ParameterBuilder ParameterListBuilder::Input(StringView name, Label label, DataType type) {
    return Add(name, label, std::move(type), Direction::Input, ParameterType::Required);
}

ParameterBuilder ParameterListBuilder::Output(StringView name, Label label, DataType type) {
    return Add(name, label, std::move(type), Direction::Output, ParameterType::Required);
}

ParameterBuilder ParameterListBuilder::Derived(StringView name, Label label, DataType type) {
    return Add(name, label, std::move(type), Direction::Output, ParameterType::Derived);
}

ParameterBuilder ParameterListBuilder::Switch(StringView name, Label label, StringView whenTrue, StringView whenFalse,
                                              bool byDefault) {
    return Input(name, label, DataType::Boolean)
        .Optional(byDefault ? whenTrue : whenFalse)
        .Within(Domain::Coded({{String(whenTrue), "true"}, {String(whenFalse), "false"}}));
}

ParameterBuilder ParameterListBuilder::Add(StringView name, Label label, DataType dataType, Direction direction,
                                           ParameterType type) {
    m_parameters.push_back(
        {.name = String(name), .label = label, .dataType = std::move(dataType), .direction = direction, .type = type});
    // The builder refers to an element of the vector, which the next declaration may move in
    // memory. Finish one parameter's chain before adding another, and do not keep the builder.
    return ParameterBuilder(m_parameters.back());
}

}  // namespace kessaline
