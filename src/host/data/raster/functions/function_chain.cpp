#include "host/data/raster/functions/function_chain.h"

#include "platform/error.h"

namespace kessaline {
namespace {

constexpr StringView c_rowRaster = "@row.raster";

/// The place in the tree that holds the first function of the name, depth first.
FunctionValue* Find(FunctionValue& value, StringView name) {
    switch (value.kind) {
        case FunctionValue::Kind::Function: {
            if (EqualsNoCase(value.function->function, name))
                return &value;
            // The tree is edited in place, and nodes may be shared with copies.
            value.function = std::make_shared<RasterFunctionNode>(*value.function);
            for (auto& argument : value.function->arguments) {
                if (FunctionValue* found = Find(argument.second, name))
                    return found;
            }
            return nullptr;
        }
        case FunctionValue::Kind::Variable:
        case FunctionValue::Kind::List:
            for (FunctionValue& item : value.items) {
                if (FunctionValue* found = Find(item, name))
                    return found;
            }
            return nullptr;
        default: return nullptr;
    }
}

/// The first input of a function, as the value that takes its place when it goes.
std::optional<FunctionValue> InputOf(const RasterFunctionNode& node) {
    for (const auto& [name, given] : node.arguments) {
        const FunctionValue& value = given.Resolved();
        if (value.kind == FunctionValue::Kind::Function)
            return value;
        const bool input = IsRasterArgument(node, name);
        if (input && value.kind == FunctionValue::Kind::Text && !value.text.empty())
            return value;
        if (input && value.kind == FunctionValue::Kind::List && !value.items.empty())
            return value.items.front().Resolved();
    }
    return std::nullopt;
}

/// The insertion point of a template: its "@row.raster", else its first open variable.
FunctionValue* InsertionPoint(FunctionValue& value, bool named) {
    switch (value.kind) {
        case FunctionValue::Kind::Variable:
            if (named ? EqualsNoCase(value.text, c_rowRaster) : value.items.empty())
                return &value;
            [[fallthrough]];
        case FunctionValue::Kind::List:
            for (FunctionValue& item : value.items) {
                if (FunctionValue* found = InsertionPoint(item, named))
                    return found;
            }
            return nullptr;
        case FunctionValue::Kind::Function:
            for (auto& argument : value.function->arguments) {
                if (FunctionValue* found = InsertionPoint(argument.second, named))
                    return found;
            }
            return nullptr;
        default: return nullptr;
    }
}

/// The template over `below`.
FunctionValue Over(const FunctionTemplate& functions, const FunctionValue& below) {
    // A copy of the template's own, deep, so that binding changes nothing of the caller's.
    FunctionValue top = FunctionValue::Of(FunctionTemplate::Parse(functions.ToJson()).Root());
    FunctionValue* point = InsertionPoint(top, true);
    if (!point)
        point = InsertionPoint(top, false);
    if (point)
        point->items = {below};
    return top;
}

/// The first raster that the chain reads.
std::optional<FunctionValue> FirstLeaf(const FunctionValue& value) {
    const FunctionValue& resolved = value.Resolved();
    if (resolved.kind != FunctionValue::Kind::Function)
        return std::nullopt;
    std::optional<FunctionValue> input = InputOf(*resolved.function);
    if (!input)
        return std::nullopt;
    if (input->kind == FunctionValue::Kind::Function)
        return FirstLeaf(*input);
    return input;
}

/// A raster alone becomes the chain of one function that passes it through.
FunctionValue AsFunction(FunctionValue value) {
    if (value.Resolved().kind == FunctionValue::Kind::Function)
        return value.Resolved();
    RasterFunctionNode identity{.function = "Identity"};
    identity.Set("Raster", std::move(value));
    return FunctionValue::Of(std::move(identity));
}

}  // namespace

std::optional<ChainEdit> ChainEditOfKeyword(StringView keyword) {
    keyword = Trim(keyword);
    if (EqualsNoCase(keyword, "INSERT"))
        return ChainEdit::Insert;
    if (EqualsNoCase(keyword, "REPLACE"))
        return ChainEdit::Replace;
    if (EqualsNoCase(keyword, "REMOVE"))
        return ChainEdit::Remove;
    return std::nullopt;
}

ChainEditResult EditChain(FunctionTemplate& chain, ChainEdit edit, StringView location,
                          const FunctionTemplate* functions) {
    if (edit != ChainEdit::Remove && !functions)
        throw Error("A template is needed to insert or replace functions.", E_INVALIDARG);
    FunctionValue root = FunctionValue::Of(chain.Root());
    const String name = location.empty() ? chain.Root().function : String(Trim(location));
    ChainEditResult result;
    const auto keep = [&] { chain = FunctionTemplate(*AsFunction(root).function); };

    if (edit == ChainEdit::Replace && location.empty()) {
        // The whole chain gives way to the template over the first raster that it reads.
        const std::optional<FunctionValue> leaf = FirstLeaf(root);
        root = Over(*functions, leaf.value_or(FunctionValue()));
        result = {.changes = 1, .found = true};
        keep();
        return result;
    }
    if (edit != ChainEdit::Remove) {
        FunctionValue* place = Find(root, name);
        if (!place)
            return result;
        result.found = true;
        if (edit == ChainEdit::Insert) {
            *place = Over(*functions, *place);
        } else {
            const std::optional<FunctionValue> input = InputOf(*place->function);
            *place = Over(*functions, input.value_or(FunctionValue()));
        }
        result.changes = 1;
        keep();
        return result;
    }
    while (FunctionValue* place = Find(root, name)) {
        result.found = true;
        const std::optional<FunctionValue> input = InputOf(*place->function);
        if (!input) {
            result.stuck = place->function->function;
            break;
        }
        *place = *input;
        ++result.changes;
        if (&root == place && root.Resolved().kind != FunctionValue::Kind::Function) {
            root = AsFunction(root);
            // The pass-through that now stands at the top may have the name sought: then nothing changed.
            if (EqualsNoCase(root.function->function, name)) {
                --result.changes;
                result.stuck = root.function->function;
                break;
            }
        }
    }
    keep();
    return result;
}

}  // namespace kessaline
