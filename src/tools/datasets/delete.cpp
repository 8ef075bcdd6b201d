/*
 * Deletes a dataset, or only takes a layer out of the session if the input names one. Validate
 * softens some errors about the input to warnings, so Execute must itself cope with data that is
 * absent. DeleteData removes the dataset first and then the session's layers that drew on it.
 */
#include "host/data/folder/dataset_files.h"
#include "server/tool_component.h"
#include "tools/datasets/data_element_parameters.h"
#include "tools/datasets/messages.h"

namespace kessaline {

class GPDelete final : public ToolComponent<GPDelete> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPDelete",
        .classId = "8321EDD9-727F-44E1-907D-4E9521EE05FB"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Delete",
        .summary = "Deletes a dataset of any kind, with its sidecar files or all that it holds. Of a layer, it deletes "
                   "the layer and leaves the data.",
    };

private:
    enum Index { InData, DataTypeName, OutResults };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_data", {2620, "Input Data Element"}, DataType::Dataset);
        AddDataTypeParameter(list);
        list.Derived("out_results", {3185, "Delete succeeded"}, DataType::Boolean).Default("false");
    }

    void Validate(Validation& validation) override {
        validation.InternalValidate();
        UpdateDataTypeParameter(validation, DataTypeName);
        // What is missing needs no deleting, and what is too damaged to be opened can still be deleted; a name that
        // several files answer by case alone is neither, and deleting one of them would be a guess.
        if (const int id = validation.MessageId(InData);
            (id == msg::DatasetNotFound.id || id == msg::CannotOpen.id) &&
            !NamesSeveralByCase(std::filesystem::path(validation.Text(InData).c_str()))) {
            // Built before ClearMessage, since it reads the id and text of the very message that
            // is cleared.
            const Message finding{id, validation.Parameters()[InData].message->text};
            validation.ClearMessage(InData);
            validation.SetWarningParameter(InData, finding);
        }
    }

    void Execute(Execution& run) override {
        const DatasetValue data = ChosenData(run, DataTypeName);
        if (data.layer)
            LayerStore::Session().Remove(data.layer->name);
        else if (!DatasetExists(data.path))
            run.Warn(msg::DoesNotExist(data.path));
        else
            DeleteData(data);
        // Also reached when the data did not exist, which only warns. A failed deletion throws
        // before this line.
        run.Set(OutResults, "true");
    }

    static void DeleteData(const DatasetValue& data) {
        // Checked before anything is touched, so a refusal changes neither the data nor the
        // layers.
        if (data.table && data.table->IsBeingEdited())
            throw Error(msg::BeingEdited(data.path));
        // Collected while the dataset still exists and the layers' tables can be compared with its
        // path. They are removed only after the deletion succeeded, so a failure leaves them in
        // the session.
        StringArray orphans;
        for (const LayerPtr& layer : LayerStore::Session().All()) {
            if (layer->table && CheckNotOverwritten(*layer->table, data.path))
                orphans.push_back(layer->name);
        }
        try {
            DeleteDataset(data.path);
        } catch (const Error& error) {
            // A schema lock already has its own message and goes on unchanged. Other errors get
            // one that names the data, with the first text appended and the status kept.
            if (error.GetMessage().id == msg::CannotLockSchema.id)
                throw;
            throw Error(FailureMessage(data.path, error.Status()).With(error.what()), error.Status());
        }
        for (const String& name : orphans)
            LayerStore::Session().Remove(name);
    }

    // Denied access is tested first, wherever the data lies. After that, a table inside a local
    // geodatabase gets the geodatabase message, while the geodatabase itself, having no name
    // within a workspace, gets the general one.
    static Message FailureMessage(const String& text, HRESULT status) {
        if (status == E_ACCESSDENIED)
            return msg::NoRightToDelete(text);
        const GPCatalogPath path(text);
        const bool inGeodatabase =
            WorkspaceTypeOf(path.Format()) == WorkspaceType::Local && !path.NameInWorkspace().empty();
        return inGeodatabase ? msg::CannotDeleteFromGeodatabase(text) : msg::CannotDelete(text);
    }
};

template struct ClassRecordOf<GPDelete>;

}  // namespace kessaline
