#pragma once

// Raster function templates: a tree of functions whose arguments are values, lists, variables or other functions, as
// they are stored (docs/raster-functions.md). A template whose variables all have values is a function raster, whose
// cells `function_raster.h` computes.
//
// Guarantees, each tested under its name:
// - JsonAndXmlAgree: a template read from its JSON and from its XML is the same tree, and writing either form and
//   reading it back gives the tree again.
// - DamagedTextFailsNamingIt: a text that is neither form, a version above 1 or a tree that breaks the form fails with
//   an `Error` that names what is wrong; nothing else escapes the reader.

#include <functional>
#include <memory>
#include <variant>

#include "platform/string.h"

namespace kessaline {

struct RasterFunctionNode;

/// The value of one argument of a function.
struct FunctionValue {
    enum class Kind { Empty, Number, Boolean, Text, List, Variable, Function };

    Kind kind = Kind::Empty;
    double number = 0;
    bool boolean = false;
    /// A text; the name of a variable.
    String text;
    /// The members of a list; the value of a variable that has one.
    std::vector<FunctionValue> items;
    /// Of a variable: whether it takes a list of rasters.
    bool isArray = false;
    std::shared_ptr<RasterFunctionNode> function;

    static FunctionValue Number(double value);
    static FunctionValue Text(String value);
    static FunctionValue List(std::vector<FunctionValue> items);
    static FunctionValue Variable(String name, bool isArray = false);
    static FunctionValue Of(RasterFunctionNode node);

    bool IsEmpty() const { return kind == Kind::Empty; }
    /// A variable with a value stands for its value; anything else for itself.
    const FunctionValue& Resolved() const;
    /// Numbers and texts as text, without the locale; a list's members joined by blanks.
    String AsText() const;
    /// A number, or a text that is one.
    std::optional<double> AsNumber() const;

    bool operator==(const FunctionValue& other) const;
};

/// One function and its arguments, in the order in which they are stored.
struct RasterFunctionNode {
    String function;
    std::vector<std::pair<String, FunctionValue>> arguments;

    /// By name, without regard to case; null where the function has no such argument. Variables stand for their
    /// values.
    const FunctionValue* Find(StringView name) const;
    /// Sets the argument, replacing one of the name.
    void Set(const String& name, FunctionValue value);

    bool operator==(const RasterFunctionNode& other) const;
};

/// A variable of a template: where the template leaves a value open or gives one that may be replaced.
struct TemplateVariable {
    String name;
    bool isArray = false;
    bool open = true;
};

/// A stored tree of raster functions.
class FunctionTemplate {
public:
    FunctionTemplate() = default;
    explicit FunctionTemplate(RasterFunctionNode root) : m_root(std::move(root)) {}

    /// JSON when the text starts with "{", XML when it starts with "<". Throws, naming the fault.
    static FunctionTemplate Parse(StringView text);
    /// A .json or .xml file, or an .afr, by its content.
    static FunctionTemplate Load(StringView path);

    const RasterFunctionNode& Root() const { return m_root; }
    RasterFunctionNode& Root() { return m_root; }

    String ToJson() const;
    String ToXml() const;

    /// Each variable once, by its first place in the tree, depth first and in the order of the arguments.
    std::vector<TemplateVariable> Variables() const;
    /// Gives every variable of the name (without regard to case) the value; false where there is none.
    bool Bind(StringView variable, const FunctionValue& value);

    bool operator==(const FunctionTemplate& other) const { return m_root == other.m_root; }

private:
    RasterFunctionNode m_root;
};

/// Whether a text is a stored template rather than a path: it starts with "{" or "<".
bool IsFunctionText(StringView text);

/// Whether the argument of the function takes rasters: Raster, Raster2, Rasters, Panchromatic, Multispectral, or the
/// primary input that an adapter names.
bool IsRasterArgument(const RasterFunctionNode& node, StringView argument);

/// Calls `visit` with each text of the tree that names a raster by its path, in the order of the tree, so that it may
/// read or change it: the texts given to arguments that take rasters, alone, in lists or as the values of variables,
/// in the function and in those beneath it. Numbers and stored templates are no paths.
void ForEachRasterPath(RasterFunctionNode& node, const std::function<void(String&)>& visit);

/// "has no argument NAME; did you mean X?", X the nearest of `names`, or "has no argument NAME; its arguments are A,
/// B, C." where none is near: what a function, a template or a builder is told of a name that it does not take.
String NoArgument(StringView name, std::span<const String> names);

}  // namespace kessaline
