#pragma once

#include "host/framework/function_base.h"

namespace kessaline {

/// What Make Feature Layer and Make Table View share: they differ in their first two parameters and their workspace,
/// and in what becomes of the input's selection.
class LayerTool : public GPFunctionBase {
protected:
    enum Index { Input, Output, Where, Workspace, Info };

    explicit LayerTool(LayerKind kind) : m_kind(kind) {}

    /// Declares the parameters that follow the output.
    static void DeclareSettings(ParameterListBuilder& list, Label workspace, DataType workspaceType);
    void Validate(Validation& validation) override;
    void Execute(Execution& run) override;

    /// Gives the new layer the rows of its input that pass a clause, which is in the names of the table.
    virtual void Restrict(Layer& layer, const TableSource& input, const String& clause) const = 0;

private:
    FieldInfo ApplyFieldInfo(const TableSource& input, const FieldInfo& given) const;

    LayerKind m_kind;
};

/// `stem`, or it followed by the first number that makes a name which no layer and no dataset has.
String UnusedLayerName(const String& stem, const Environment& environment);

/// Describes a layer that a tool is going to make, as the value of its output parameter.
void DescribeLayerOutput(Validation& validation, int output, const Layer& layer);

/// Puts a layer into the session, in the place of any of its name, and makes it the value of an output parameter.
void RegisterLayer(Execution& run, int output, Layer layer);

}  // namespace kessaline
