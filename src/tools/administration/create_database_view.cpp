#include "host/data/catalog.h"
#include "server/tool_component.h"
#include "tools/administration/database_tools.h"

namespace kessaline {

class GPCreateDatabaseView final : public ToolComponent<GPCreateDatabaseView> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPCreateDatabaseView",
        .classId = "D9362BC8-99B5-496A-82B4-FFC0656748F3"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Create Database View",
        .summary = "Creates a view in the database of a connection from one SELECT statement. A view that it "
                   "replaces stays as it was unless the new one can be made.",
    };

private:
    enum Index { Connection, Name, Definition, Output };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("input_database", {5745, "Input Database Connection"}, DataType::Workspace)
            .Within(Domain::WorkspaceTypes({WorkspaceType::Remote}));
        list.Input("view_name", {5746, "Output View Name"}, DataType::Text);
        list.Input("view_definition", {5747, "View Definition"}, DataType::SqlExpression);
        list.Derived("out_layer", {5748, "Output Database View"}, DataType::Table);
    }

    static String PathOf(const ParameterValues& values) {
        GPCatalogPath path(values.Path(Connection));
        path.AppendFile(values.Text(Name));
        return path.Text();
    }

    void Validate(Validation& validation) override {
        if (!validation.InternalValidate() || !validation.Has(Name))
            return;
        validation.Check(Name, [&] {
            const String path = PathOf(validation);
            validation.CheckReplaceable(Name, path, DatasetExists(path));
        });
    }

    void Execute(Execution& run) override {
        const String path = PathOf(run);
        run.CheckOutput(path);
        const AdministeredDatabase database(run, Connection);
        run.CheckMayCommit();
        database->CreateView(run.Text(Name), run.Text(Definition));
        run.Set(Output, path);
    }
};

template struct ClassRecordOf<GPCreateDatabaseView>;

}  // namespace kessaline
