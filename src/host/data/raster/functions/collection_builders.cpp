/*
 * Gathers the paths of rasters by one of three builders, and turns a template into the text of one
 * item over one raster. CollectRasters looks the builder up in a fixed table, lays the given
 * arguments over that builder's defaults, and hands the result to InFolder, to a split of the
 * list, or to InTable. ItemFunction stands apart from this path: it takes a template and one
 * raster, and leaves the caller's template as it was.
 */
#include "host/data/raster/functions/collection_builders.h"

#include <fnmatch.h>

#include "host/data/catalog.h"
#include "host/data/raster/raster_catalog.h"
#include "host/data/table.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

// CollectRasters compares "Folder" and "List" exactly as spelled here, and refuses an argument
// that is missing from its builder's row, so a new argument needs a default in this table.
const std::vector<CollectionBuilderInfo> c_builders = {
    {"Folder", {{"Path", ""}, {"Filter", "*"}, {"Recursive", "true"}}},
    {"List", {{"Rasters", ""}}},
    {"Table", {{"Table", ""}, {"PathField", "Path"}}},
};

[[noreturn]] void Refuse(StringView builder, StringView why) {
    throw Error(Format("The collection builder {} cannot gather rasters: {}.", builder, why), E_INVALIDARG);
}

StringArray InFolder(StringView builder, const fs::path& folder, const String& filter, bool recursive) {
    if (!fs::is_directory(folder))
        Refuse(builder, Format("{} is no folder", folder.string()));
    StringArray found;
    for (const String& raster : RastersInTree(folder.string(), recursive)) {
        // The filter sees the file name alone, without its folders and in any case: *.tif matches
        // b/SCENE.TIF.
        if (fnmatch(filter.c_str(), fs::path(raster).filename().c_str(), FNM_CASEFOLD) == 0)
            found.push_back(raster);
    }
    // Sorting makes the result independent of the order in which the tree was walked.
    std::ranges::sort(found);
    return found;
}

StringArray InTable(StringView builder, const String& path, const String& field) {
    const TablePtr table = OpenTable(path);
    const int index = table->FieldIndex(field);
    if (index < 0)
        Refuse(builder, Format("{} has no field {}", path, field));
    StringArray found;
    Row row;
    for (const CursorPtr cursor = table->Search(); cursor->Next(row);) {
        // Null and blank fields give no raster, while a path that stands in two rows is gathered
        // twice.
        const String text = row[index].IsNull() ? String() : row[index].ToText();
        if (!Trim(text).empty())
            found.emplace_back(Trim(text));
    }
    return found;
}

}  // namespace

std::span<const CollectionBuilderInfo> CollectionBuilders() {
    return c_builders;
}

// The pointer leads into the constant table, so callers may keep it and must not free it.
const CollectionBuilderInfo* FindCollectionBuilder(StringView name) {
    for (const CollectionBuilderInfo& builder : c_builders) {
        if (EqualsNoCase(builder.name, Trim(name)))
            return &builder;
    }
    return nullptr;
}

StringArray CollectRasters(StringView name, const std::vector<std::pair<String, String>>& given) {
    const CollectionBuilderInfo* builder = FindCollectionBuilder(name);
    if (!builder)
        throw Error(Format("There is no collection builder {}. The builders are Folder, List and Table.", name),
                    E_INVALIDARG);
    // Keys compare without case, so a given "path" replaces the default stored under "Path".
    std::map<String, String, LessNoCase> arguments;
    for (const auto& [argument, fallback] : builder->arguments)
        arguments[String(argument)] = String(fallback);
    for (const auto& [argument, value] : given) {
        if (!arguments.contains(argument)) {
            StringArray names;
            for (const auto& [own, ignored] : builder->arguments)
                names.emplace_back(own);
            throw Error(Format("The collection builder {} cannot gather rasters: it {}", builder->name,
                               NoArgument(argument, names)),
                        E_INVALIDARG);
        }
        // An argument given twice keeps its last value.
        arguments[argument] = String(Trim(value));
    }
    if (builder->name == "Folder") {
        const String& recursive = arguments["Recursive"];
        // An empty filter matches everything, and every text but false, 0 and no, even an empty
        // one, searches the subfolders.
        return InFolder(builder->name, arguments["Path"], arguments["Filter"].empty() ? "*" : arguments["Filter"],
                        !EqualsNoCase(recursive, "false") && recursive != "0" && !EqualsNoCase(recursive, "NO"));
    }
    if (builder->name == "List") {
        StringArray rasters;
        // Blank entries drop out: "a.tif; b.tif;;" gives a.tif and b.tif.
        for (const String& raster : Split(arguments["Rasters"], ';')) {
            if (!Trim(raster).empty())
                rasters.emplace_back(Trim(raster));
        }
        return rasters;
    }
    return InTable(builder->name, arguments["Table"], arguments["PathField"]);
}

String ItemFunction(const FunctionTemplate& function, const String& raster) {
    FunctionTemplate item = function;
    // Bind gives the raster to every variable of this name, already bound or not; an open variable
    // is sought only where there is none.
    if (!item.Bind("Raster", FunctionValue::Text(raster))) {
        const std::vector<TemplateVariable> variables = item.Variables();
        const auto open =
            std::ranges::find_if(variables, [](const TemplateVariable& variable) { return variable.open; });
        if (open == variables.end())
            throw Error("The template of the collection's items has no variable for their raster.", E_INVALIDARG);
        item.Bind(open->name, FunctionValue::Text(raster));
    }
    return item.ToJson();
}

}  // namespace kessaline
