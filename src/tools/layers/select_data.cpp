/*
 * Resolves a child's name within a container to a dataset path and gives that as a derived output.
 * Validation lists the children, offers their names as suggestions and then chooses; the run lists
 * them again and chooses by the same method. Choose tries the listed children first, then an
 * existing path that the list did not reach, and last describes a dataset that is yet to be made.
 * Names use backslashes between levels, which the listing, the lookup and the path building all
 * rely on.
 */
#include "server/tool_component.h"

namespace kessaline {
namespace {

// One entry of the flat list that ListDescendants builds out of the tree of children.
struct Child {
    /// Within the container, as "transport\roads".
    String name;
    String path;
};

/// Each child is followed by its own. A folder is listed one level deep, since it may hold a whole disk.
void ListDescendants(const String& path, const String& prefix, bool deep, std::vector<Child>& children) {
    for (const String& child : ListChildren(path)) {
        const String name = prefix + GPCatalogPath(child).GetFile();
        // The parent goes in before the recursion, so the front of the list, which Choose takes by
        // default, is a direct child of the container even where that child has children of its
        // own.
        children.push_back({name, child});
        if (deep)
            ListDescendants(child, name + '\\', true, children);
    }
}

// Appends the name step by step, so "transport\roads" adds two levels to the container's path.
GPCatalogPath PathOfChild(const DataElement& container, const String& name) {
    GPCatalogPath path(container.path);
    for (const String& step : Split(name, '\\'))
        path.AppendFile(step);
    return path;
}

/// What a child that is not there yet would be.
DataElement NewChild(const DataElement& container, const String& text) {
    const bool inFolder = container.Is(DatasetKind::Folder);
    const bool isDbf = inFolder && EndsWithNoCase(text, ".dbf");
    // In a database a point ends the name of the owner.
    const bool mayHaveExtension =
        inFolder || (container.Is(DatasetKind::Workspace) && container.format != DataFormat::Database);
    String name = text;
    // Looking for the last point or backslash together keeps a point in a parent's name from being
    // cut: "old.data\roads" ends its search at the backslash. In a folder "roads.tif" is cut to
    // "roads" and then becomes "roads.shp", while "sales.dbf" keeps its ending and becomes a
    // table.
    if (const size_t dot = name.find_last_of(".\\"); dot != String::npos && name[dot] == '.' && mayHaveExtension)
        name.resize(isDbf ? name.size() : dot);
    if (inFolder && !isDbf)
        name += ".shp";

    const GPCatalogPath path = PathOfChild(container, name);
    return {
        .path = path.Text(), .kind = isDbf ? &DatasetKind::Table : &DatasetKind::FeatureClass, .format = path.Format()};
}

}  // namespace

class GPSelectData final : public ToolComponent<GPSelectData> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPSelectData",
        .classId = "7FA804B9-3C80-4E5F-96CB-1DD7751F2A36"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Select Data",
        .summary = "Gives the path of one dataset in a folder, a database or a feature dataset; by default, the first.",
    };

private:
    enum Index { InElement, ChildName, OutElement };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_dataelement", {2620, "Input Data Element"}, DataType::Dataset);
        list.Input("out_dataelement", {2275, "Child Data Element"}, DataType::Text).Optional().DependsOn(InElement);
        list.Derived("out_dataelement_derived", {2739, "Output Data Element"}, DataType::Dataset);
    }

    void Validate(Validation& validation) override {
        std::vector<Child> children;
        validation.Check(InElement, [&] { children = Children(validation); });
        StringArray names;
        for (const Child& child : children)
            names.push_back(child.name);
        // These are suggestions only, since Choose also takes names that are not in the list.
        validation.SetDomain(ChildName, Domain::Suggestions(names));
        if (validation.InternalValidate())
            validation.Check(ChildName, [&] { Choose(validation, children); });
    }

    void Execute(Execution& run) override {
        // Choose reads the container without a check of its own, so a missing one has to be
        // refused before it.
        if (!run.Element(InElement))
            throw Error(msg::DatasetNotFound(run.Text(InElement)));
        Choose(run, Children(run));
    }

    static std::vector<Child> Children(const ParameterValues& values) {
        std::vector<Child> children;
        // Without a container the list is empty. The negated folder test is what makes databases
        // and feature datasets be listed to their full depth.
        if (const DataElement* container = values.Element(InElement))
            ListDescendants(container->path, "", !container->Is(DatasetKind::Folder), children);
        return children;
    }

    static void Choose(ParameterValues& values, std::span<const Child> children) {
        // The default is written back to the parameter, so the name that was chosen shows there
        // and the lookup below finds it.
        if (!values.Has(ChildName) && !children.empty())
            values.Set(ChildName, children.front().name);
        // Listed names have backslashes, so "transport/roads" would match none of them without
        // this.
        const String name = ReplaceAll(values.Text(ChildName), "/", "\\");
        const auto found =
            std::ranges::find_if(children, [&](const Child& child) { return EqualsNoCase(child.name, name); });
        // The name can be empty here only if there was nothing to choose from; the output is then
        // set to empty text.
        if (found != children.end() || name.empty())
            return values.Set(OutElement, name.empty() ? "" : found->path);
        // The list of a folder ends at its own children, but a name may lead further.
        const DataElement& container = *values.Element(InElement);
        if (const String path = PathOfChild(container, name).Text(); DatasetExists(path))
            return values.Set(OutElement, path);
        const DataElement child = NewChild(container, name);
        // The element goes along with the path because no dataset is there to be described from
        // disk.
        values.Put(OutElement, Value(child.path, DatasetValue{.path = child.path, .element = child}));
    }
};

template struct ClassRecordOf<GPSelectData>;

}  // namespace kessaline
