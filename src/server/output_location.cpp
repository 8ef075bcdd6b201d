/*
 * Turns an output location and a name, given as two parameters, into the path of the dataset to
 * write. `ValidateOutputName` gets that path from `OutputPathOf`, checks whether it may be
 * replaced, and puts it into a derived output. The rules for the name depend on the location's
 * format, since a folder and a geodatabase take different names. Other helpers add common
 * parameters to a tool's list and name a second output beside the first.
 */
#include "server/output_location.h"

#include "host/data/feature_dataset.h"
#include "host/data/field_checker.h"
#include "host/framework/dataset_types.h"
#include "host/framework/messages.h"
#include "platform/error.h"
#include "server/messages.h"

namespace kessaline {
namespace {

// Accepts a geodatabase that is yet to be made: "new.gdb" passes, while "new.gdb/roads", which
// names something inside, and a geodatabase that exists are refused. The value carries an element
// with the format, so `OutputPathOf` can apply the container's rules before the container exists.
Value ReadNewContainer(const String& text, const ValueContext&) {
    const GPCatalogPath path(text);
    const bool isContainer =
        (path.Format() == DataFormat::Gpkg || path.Format() == DataFormat::Gdb) && path.NameInWorkspace().empty();
    if (!isContainer || DatasetExists(text))
        throw Error(msg::WrongValueType(text, "new geodatabase"));
    return Value(text, DatasetValue{.path = text,
                                    .element = DataElement{
                                        .path = text, .kind = &DatasetKind::Workspace, .format = path.Format()}});
}

void CheckName(const String& name, DataFormat format) {
    if (HoldsControlCharacter(name))
        throw Error(msg::ControlCharacterInName(name), E_INVALIDARG);
    const String valid = FieldChecker(format).ValidTableName(name);
    if (valid == name)
        return;
    // Tells a bad start from bad characters by putting a letter in front. Where a leading digit is
    // refused, "2roads" becomes "a2roads", which passes, so only the start is at fault; "2 roads"
    // still fails if spaces are refused too. The cast is needed because `isalpha` is undefined for
    // most negative values.
    const bool onlyTheStartIsWrong = FieldChecker(format).ValidTableName("a" + name) == "a" + name &&
                                     !std::isalpha(static_cast<unsigned char>(name.front()));
    throw Error(onlyTheStartIsWrong && !name.starts_with('.') ? msg::NameStartsWrongly(name)
                                                              : msg::NameHasInvalidCharacters(name, valid),
                E_INVALIDARG);
}

bool NamesGeodatabase(StringView name) {
    return EndsWithNoCase(name, ".gpkg") || EndsWithNoCase(name, ".gdb");
}

}  // namespace

const DataType& OutputLocationType() {
    static const DataType type =
        DataType::Composite({DataType::Workspace, DataType::FeatureDataset,
                             DataType("new geodatabase", ReadNewContainer, [](const Value& value, const ValueContext&) {
                                 return CheckOutputLocation(value.Text());
                             })});
    return type;
}

String OutputPathOf(const ParameterValues& values, int location, int name, const DatasetKind& kind) {
    // A feature dataset takes feature classes and the composite kinds; any other kind is refused
    // there.
    if (values.Element(location) && values.Element(location)->Is(DatasetKind::FeatureDataset) &&
        kind != DatasetKind::FeatureClass && !kind.IsComposite())
        throw Error(msg::LocationIsFeatureDataset(values.Path(location)), E_INVALIDARG);
    GPCatalogPath path(values.Path(location));
    // The element's format wins; the path is asked only when there is no element.
    const DataFormat format = values.Element(location) ? values.Element(location)->format : path.Format();
    String file = values.Text(name);
    // In a container, a name that was meant for a folder loses its extension.
    if (WorkspaceTypeOf(format) != WorkspaceType::Folder &&
        (EndsWithNoCase(file, ".shp") || EndsWithNoCase(file, ".dbf")))
        file.resize(file.rfind('.'));
    // In a folder, the name of a geodatabase names a dataset of the folder's own kind, as validation says.
    if (WorkspaceTypeOf(format) == WorkspaceType::Folder && NamesGeodatabase(file))
        file.resize(file.rfind('.'));
    // Checked after the extensions are cut, so the rules apply to "roads" when "roads.shp" was
    // given for a geodatabase.
    CheckName(file, format);
    path.AppendFile(file);
    return QualifyOutputPath(path.Text(), kind == DatasetKind::FeatureClass);
}

bool ValidateOutputName(Validation& validation, int location, int name, int derivedOutput, const DatasetKind& kind) {
    // Without a usable location and a name there is no path to check, and nothing is set.
    if (validation.HasError(location) || !validation.Has(location) || !validation.Has(name))
        return false;
    validation.Check(name, [&] {
        const String path = OutputPathOf(validation, location, name, kind);
        validation.CheckReplaceable(name, path, DatasetExists(path));
        // A name of a .gpkg or .gdb in a folder names a dataset of the folder's own kind, not one in that container.
        // The name stays as it was given, so that each pass of the validation says it.
        const String given = validation.Text(name);
        // The same choice of format as in `OutputPathOf`; the two must agree, or the warning would
        // not match the path.
        const DataElement* at = validation.Element(location);
        const bool namesContainer =
            NamesGeodatabase(given) &&
            WorkspaceTypeOf(at ? at->format : GPCatalogPath(validation.Path(location)).Format()) ==
                WorkspaceType::Folder;
        if (namesContainer)
            validation.SetWarningParameter(
                name, Message{0, Format("{} is written as {} in the folder {}, as a folder holds it. To write into {}, "
                                        "give it as the output location, with the name that the {} is to have there.",
                                        given, GPCatalogPath(path).GetFile(), validation.Text(location), given,
                                        kind == DatasetKind::FeatureClass ? "feature class" : "table")});
        if (validation.UpdateValues()) {
            const GPCatalogPath parsed(path);
            const DataElement element{.path = path, .kind = &kind, .format = parsed.Format()};
            // Otherwise the parameter takes the file part of the final path, so a ".shp" that was
            // cut for a geodatabase disappears from it too.
            if (!namesContainer)
                validation.Set(name, parsed.GetFile());
            validation.Put(derivedOutput, Value(path, DatasetValue{.path = path, .element = element}));
        }
    });
    // Asks about the validation as a whole, so an error on another parameter gives false too.
    return !validation.HasError();
}

ParameterBuilder AddConfigKeyword(ParameterListBuilder& list) {
    return list.Input("config_keyword", {2002, "Configuration Keyword"}, DataType::Text)
        .Optional()
        .DefaultEnvironment(GPEnvConstants::c_configKeyword);
}

void AddSpatialGrids(ParameterListBuilder& list) {
    using namespace GPEnvConstants;
    list.Input("spatial_grid_1", {2569, "Output Spatial Grid 1"}, DataType::Double)
        .Optional()
        .DefaultEnvironment(c_spatialGrid1);
    list.Input("spatial_grid_2", {2644, "Output Spatial Grid 2"}, DataType::Double)
        .Optional()
        .DefaultEnvironment(c_spatialGrid2);
    list.Input("spatial_grid_3", {3850, "Output Spatial Grid 3"}, DataType::Double)
        .Optional()
        .DefaultEnvironment(c_spatialGrid3);
}

// Puts the suffix before the extension: "roads.shp" with "_pts" gives "roads_pts.shp" in the same
// place, and "roads" gives "roads_pts". The new name is not run through `CheckName`, nor is its
// existence tested.
String SiblingOutputPath(StringView output, StringView suffix) {
    const GPCatalogPath path(output);
    const String extension = path.GetExtension();
    GPCatalogPath sibling(path.GetPath());
    sibling.AppendFile(path.GetBaseName() + String(suffix) + (extension.empty() ? "" : "." + extension));
    return sibling.Text();
}

}  // namespace kessaline
