/*
 * Works out which datasets the text of the first parameter can stand for and lets a data type
 * parameter choose among them. Candidates is the common base: validation turns its result into the
 * list of types on offer, and ChosenData picks from the same list when the tool runs. A layer
 * comes first in it, which makes the layer the default.
 */
#include "tools/datasets/data_element_parameters.h"

#include "host/framework/dataset_types.h"
#include "host/framework/messages.h"
#include "server/parameter_checks.h"
#include "tools/datasets/messages.h"

namespace kessaline {
namespace {

constexpr int c_input = 0;

const StringArray c_knownTypes{"FeatureClass", "Table", "FeatureDataset", "Workspace",
                               "Folder",       "File",  "Layer",          "TableView"};

// A layer's own kind wins over that of its data. Otherwise the words of the kind's name are
// capitalised and joined, so "feature dataset" would give "FeatureDataset".
String TypeNameOf(const DatasetValue& data) {
    if (data.layer)
        return data.layer->kind == LayerKind::TableView ? "TableView" : "Layer";
    String name;
    for (const String& word : Split(data.element->kind->name, ' '))
        name += ToUpper(word.substr(0, 1)) + word.substr(1);
    return name;
}

/// What the input's text names, the layer first.
std::vector<DatasetValue> Candidates(const ParameterValues& values) {
    const auto input = values.Get<DatasetValue>(c_input);
    if (!input || !input->element)
        return {};
    std::vector<DatasetValue> found{*input};
    // Only a layer can have a namesake. For a layer "roads" the "./" makes the text a path, so
    // that "./roads" is looked up as data.
    if (DatasetValue namesake =
            input->layer ? FindDataset("./" + input->path, values.GetEnvironment()) : DatasetValue();
        namesake.element)
        found.push_back(std::move(namesake));
    return found;
}

}  // namespace

void AddDataTypeParameter(ParameterListBuilder& list) {
    list.Input("data_type", {3184, "Data type"}, DataType::Text).Optional().Disabled();
}

void UpdateDataTypeParameter(Validation& validation, int dataType) {
    StringArray types;
    for (const DatasetValue& candidate : Candidates(validation))
        types.push_back(TypeNameOf(candidate));
    if (types.empty())
        return;
    validation.SetDomain(dataType, Domain::Suggestions(types));
    validation.SetDefault(dataType, types.front());
    validation.EnableParameter(dataType, types.size() > 1);

    // Read after SetDefault, so that an omitted type is judged as the default.
    const String& chosen = validation.Text(dataType);
    // A known type that the input lacks is an error: "Layer" for an input that is only a table. A
    // word outside c_knownTypes gets no more than a warning.
    if (!FindNoCase(types, chosen) && FindNoCase(c_knownTypes, chosen))
        validation.SetBadParameter(dataType, msg::NotInDomain(chosen, Join(types, ", ")));
    else if (types.size() > 1)
        validation.SetWarningParameter(dataType, msg::SeveralDataTypes(validation.Text(c_input), Join(types, " or ")));
    else
        WarnValueNotInDomain(validation, dataType);
}

DatasetValue ChosenData(const ParameterValues& values, int dataType) {
    for (const DatasetValue& candidate : Candidates(values)) {
        if (EqualsNoCase(TypeNameOf(candidate), values.Text(dataType)))
            return candidate;
    }
    // Without a match the input itself is returned, which is the layer if there is one, or an
    // empty value if nothing was given.
    return values.Get<DatasetValue>(c_input).value_or(DatasetValue());
}

// With a `like` of "old.shp", "new" in a folder becomes "new.shp", while "new.dbf" stays. A
// folder's name may contain a dot that starts no extension, so folders lend none.
String WithExtensionOf(const DataElement& like, StringView text) {
    const GPCatalogPath path(text);
    const String extension = GPCatalogPath(like.path).GetExtension();
    const bool liesInFolder = WorkspaceTypeOf(path.Format()) == WorkspaceType::Folder;
    if (like.Is(DatasetKind::Folder) || extension.empty() || !liesInFolder || !path.GetExtension().empty())
        return path.Text();
    return Format("{}.{}", path.Text(), extension);
}

}  // namespace kessaline
