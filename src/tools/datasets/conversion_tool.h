#pragma once

#include "server/row_loader.h"
#include "server/tool_component.h"

namespace kessaline {

/// Feature Class To Feature Class and Table To Table: a copy through a where clause and a field mapping.
class ConversionTool : public GPFunctionBase {
protected:
    enum Index { Input, OutPath, OutName, Where, Mapping, ConfigKeyword, Output };

    explicit ConversionTool(CopyMode mode) : m_withShapes(mode == CopyMode::Features) {}

    /// Declares the parameters between the input and the derived output.
    static void DeclareSettings(ParameterListBuilder& list, Label outName);

    void Validate(Validation& validation) final;
    void Execute(Execution& run) final;

private:
    Fields OutputFields(const FieldMapping& mapping, DataFormat format) const;

    const DatasetKind& OutputKind() const { return m_withShapes ? DatasetKind::FeatureClass : DatasetKind::Table; }

    bool m_withShapes;
};

}  // namespace kessaline
