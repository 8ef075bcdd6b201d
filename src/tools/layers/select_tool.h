#pragma once

#include "host/framework/function_base.h"
#include "server/row_loader.h"

namespace kessaline {

/// What Select and Table Select share: both copy the rows of an input that pass a where clause.
class SelectTool : public GPFunctionBase {
protected:
    enum Index { Input, Output, Where };

    explicit SelectTool(CopyMode mode) : m_mode(mode) {}

    static void DeclareWhereClause(ParameterListBuilder& list) {
        list.Input("where_clause", {2551, "Expression"}, DataType::SqlExpression).Optional().DependsOn(Input);
    }

    void Validate(Validation& validation) override {
        validation.GenerateDefaultOutputPath(Output, Input);
        if (validation.InternalValidate())
            validation.PopulateOutputDataElement(Output, Input);
    }

    void Execute(Execution& run) override {
        const TableSource input =
            m_mode == CopyMode::Features ? run.DecodeFeatureLayer(Input) : run.DecodeTableView(Input);
        GPCopyDeleteFeatures(run, input.Where(run.Text(Where)), Output, m_mode);
    }

private:
    CopyMode m_mode;
};

}  // namespace kessaline
