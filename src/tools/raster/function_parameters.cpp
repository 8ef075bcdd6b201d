#include "tools/raster/function_parameters.h"

#include "host/data/mosaic/mosaic_dataset.h"
#include "host/data/raster/functions/cell_function.h"
#include "host/data/raster/functions/function_raster.h"
#include "host/data/read_notices.h"
#include "tools/raster/messages.h"

namespace kessaline {
namespace {

String Quoted(const String& cell) {
    if (cell.empty())
        return "#";
    if (cell.find_first_of(" ;'") == String::npos)
        return cell;
    return "'" + ReplaceAll(cell, "'", "''") + "'";
}

/// Where the template gives the argument `name` a value of its own: the function that takes it, and that value as
/// text, depth first and in the order of the arguments. An open variable gives none.
std::optional<std::pair<String, String>> FixedArgument(const RasterFunctionNode& node, StringView name) {
    for (const auto& [argument, value] : node.arguments) {
        const bool named =
            value.kind == FunctionValue::Kind::Variable ? EqualsNoCase(value.text, name) : EqualsNoCase(argument, name);
        const FunctionValue& resolved = value.Resolved();
        if (named && resolved.kind != FunctionValue::Kind::Variable && !resolved.IsEmpty()) {
            const String text = resolved.kind == FunctionValue::Kind::Function
                                    ? Format("the function {}", resolved.function->function)
                                    : resolved.AsText();
            return std::pair(node.function, text);
        }
        if (resolved.kind == FunctionValue::Kind::Function)
            if (auto inner = FixedArgument(*resolved.function, name))
                return inner;
        for (const FunctionValue& item :
             resolved.kind == FunctionValue::Kind::List ? resolved.items : std::vector<FunctionValue>())
            if (item.Resolved().kind == FunctionValue::Kind::Function)
                if (auto inner = FixedArgument(*item.Resolved().function, name))
                    return inner;
    }
    return std::nullopt;
}

/// Why a template with variables leaves out a value given under `name`: it fixes the argument, or, over a mosaic
/// dataset, fills it from the mosaic dataset; empty where it does neither.
String WhyLeftOut(const FunctionTemplate& loaded, StringView name, StringView mosaicArgument) {
    if (loaded.Variables().empty())
        return {};
    std::optional<std::pair<String, String>> fixed = FixedArgument(loaded.Root(), name);
    if (!fixed && !RasterArgumentAlias(name).empty())
        fixed = FixedArgument(loaded.Root(), RasterArgumentAlias(name));
    if (fixed)
        return Format("The template fixes the argument {} of its function {} to {}", name, fixed->first, fixed->second);
    if (!mosaicArgument.empty() && WorksOnAMosaic(loaded) &&
        std::ranges::any_of(loaded.Variables(),
                            [&](const TemplateVariable& variable) { return EqualsNoCase(variable.name, name); }))
        return Format("The template reads {} from the mosaic dataset that {} names", name, mosaicArgument);
    return {};
}

}  // namespace

DataType NameValueTable() {
    return DataType::ValueTable({{{368, "Name"}, DataType::Text}, {{189, "Value"}, DataType::Text}});
}

std::vector<std::pair<String, String>> NameValueRows(const ParameterValues& values, int index) {
    std::vector<std::pair<String, String>> rows;
    for (const Value& row : values[index].Members()) {
        const std::span<const Value> cells = row.Members();
        if (!cells.empty() && !cells[0].Text().empty())
            rows.emplace_back(cells[0].Text(), cells.size() > 1 ? cells[1].Text() : String());
    }
    return rows;
}

String NameValueText(const std::vector<std::pair<String, String>>& rows) {
    StringArray texts;
    for (const auto& [name, value] : rows)
        texts.push_back(Quoted(name) + " " + Quoted(value));
    return Join(texts, ";");
}

FunctionTemplate LoadFunctionParameter(const String& given) {
    if (IsFunctionText(given))
        return FunctionTemplate::Parse(given);
    if (!std::filesystem::exists(given.c_str()))
        throw Error(Format("There is no file {}. Give the path of a template, .json or .xml, or its JSON text.", given),
                    E_INVALIDARG);
    return FunctionTemplate::Load(given);
}

StringView RasterArgumentAlias(StringView name) {
    for (const auto& [one, other] : {std::pair<StringView, StringView>{"Raster", "DEM"}, {"Rasters", "Raster[]"}}) {
        if (EqualsNoCase(name, one))
            return other;
        if (EqualsNoCase(name, other))
            return one;
    }
    return {};
}

bool WorksOnAMosaic(const FunctionTemplate& function) {
    return std::ranges::any_of(function.Variables(), [](const TemplateVariable& variable) {
        return variable.open && EqualsNoCase(variable.name, c_mosaicItemsVariable);
    });
}

std::optional<FunctionTemplate> SyncTemplateArguments(Validation& validation, int function, int arguments,
                                                      bool leaveEditedTable, StringView plainArgument,
                                                      StringView mosaicArgument) {
    std::optional<FunctionTemplate> loaded;
    if (!validation.Has(function))
        return loaded;
    validation.Check(function, [&] {
        try {
            loaded = LoadFunctionParameter(validation.Text(function));
        } catch (const Error& error) {
            throw Error(msg::CannotLoadRasterFunction(validation.Parameters()[function].label.text, error.what()));
        }
    });
    if (!loaded || !validation.UpdateValues() || !validation.IsAltered(function) ||
        (leaveEditedTable && validation.IsAltered(arguments)))
        return loaded;
    const std::vector<std::pair<String, String>> given = NameValueRows(validation, arguments);
    std::vector<std::pair<String, String>> rows;
    std::vector<TemplateVariable> variables = loaded->Variables();
    if (variables.empty() && !plainArgument.empty())
        variables.push_back({.name = String(plainArgument)});
    // A template over the mosaic of a mosaic dataset's items names that mosaic dataset first; the rasters that a
    // mosaic gathers are its items, so its lists of rasters are no arguments.
    if (!mosaicArgument.empty() && WorksOnAMosaic(*loaded)) {
        std::erase_if(variables, [](const TemplateVariable& variable) {
            return EqualsNoCase(variable.name, c_mosaicItemsVariable) || EqualsNoCase(variable.name, "Raster[]") ||
                   EqualsNoCase(variable.name, "Rasters") || variable.isArray;
        });
        variables.insert(variables.begin(), {.name = String(mosaicArgument)});
    }
    for (const TemplateVariable& variable : variables) {
        if (!variable.open)
            continue;
        std::optional<String> value, aliased;
        for (const auto& [name, text] : given) {
            if (!value && EqualsNoCase(Trim(name), variable.name))
                value = text;
            else if (!aliased && !RasterArgumentAlias(variable.name).empty() &&
                     EqualsNoCase(Trim(name), RasterArgumentAlias(variable.name)))
                aliased = text;
        }
        rows.emplace_back(variable.name, value.value_or(aliased.value_or(String())));
    }
    // A value given under a name near one of the template's, as a slip would give it, stays, so that the run can
    // name the slip rather than only the argument that it left without a value; so does one given under a name of a
    // function without variables, or near one, which it takes in place of its own.
    StringArray names;
    for (const TemplateVariable& variable : variables)
        if (variable.open)
            names.push_back(variable.name);
    const CellFunctionInfo* plain = loaded->Variables().empty() ? FindCellFunction(loaded->Root().function) : nullptr;
    if (plain)
        names.insert(names.end(), plain->arguments.begin(), plain->arguments.end());
    for (const auto& [name, text] : given) {
        const bool known = std::ranges::any_of(rows, [&](const auto& row) {
            return EqualsNoCase(Trim(name), row.first) || EqualsNoCase(Trim(name), RasterArgumentAlias(row.first));
        });
        if (known || Trim(text).empty())
            continue;
        // What the template fixes is no slip; a value that is left out is told, with why.
        const String why = WhyLeftOut(*loaded, Trim(name), mosaicArgument);
        if (why.empty() && (ClosestMatch(Trim(name), names) || (plain && plain->takesToolParameters)))
            rows.emplace_back(Trim(name), text);
        else
            ReadNotices::PostToRun(
                msg::InvalidInput(why.empty() ? Format("{} The value {} given for it is not used.",
                                                       NoTemplateArgument(String(Trim(name)), names), text)
                                              : Format("{}: the value {} given for it is not used.", why, text)));
    }
    validation.Set(arguments, NameValueText(rows));
    return loaded;
}

String NoTemplateArgument(const String& name, std::span<const String> names) {
    return "The template " + NoArgument(name, names);
}

}  // namespace kessaline
