/*
 * Reads, writes, edits and compares the tree of functions and arguments that makes up a raster
 * function template. Parse picks JSON or XML by the first character and builds one tree of
 * RasterFunctionNode and FunctionValue from either, checking depth, version and repeated arguments
 * on the way; ToJson and ToXml walk the tree back out. Values hold their functions through shared
 * pointers, so copies of a tree share nodes. Code that edits below the root, such as BindIn and
 * VisitRasterPaths, therefore first replaces each function node it enters with a copy of its own.
 */
#include "host/data/raster/functions/function_template.h"

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "host/data/files/xml_decoding.h"
#include "platform/directories.h"
#include "platform/error.h"
#include "platform/fault.h"

namespace kessaline {
namespace {

// Arguments keep the order in which they are stored.
using Json = nlohmann::ordered_json;

/// Deeper trees are refused, so that no text can exhaust the stack of the reader or of those that walk the tree.
constexpr int c_maxDepth = 64;
// Serves twice: as the version written into templates, and as the newest one that CheckVersion
// accepts.
constexpr int c_version = 1;

[[noreturn]] void Refuse(StringView why) {
    throw Error(Format("The raster function template cannot be read: {}.", why), E_INVALIDARG);
}

// Level 64 passes and 65 is refused. A function given as an argument lies two levels below the
// function that takes it, one for the argument's value and one for the function itself, in JSON
// and XML alike.
void CheckDepth(int depth) {
    if (depth > c_maxDepth)
        Refuse(Format("it nests deeper than {} levels", c_maxDepth));
}

// A template without a version is accepted, and only a newer one is refused: 1 passes, 2 does not.
void CheckVersion(std::optional<int64_t> version) {
    if (version && *version > c_version)
        Refuse(Format("it is of version {}, and version {} is the newest that can be read", *version, c_version));
}

/// Arguments are named without regard to case, so a name given twice would be ambiguous.
void AddArgument(RasterFunctionNode& node, String name, FunctionValue value) {
    // The message names the function, so the node must have its name before arguments are added.
    for (const auto& [existing, ignored] : node.arguments)
        if (EqualsNoCase(existing, name))
            Refuse(Format("the argument {} of {} is given twice", name, node.function));
    node.arguments.emplace_back(std::move(name), std::move(value));
}

// JSON.

RasterFunctionNode NodeOfJson(const Json& json, int depth);

// Turns one JSON value into a tree value. Arrays, functions and bound variables recurse one level
// deeper, and each call checks its depth before doing anything else.
FunctionValue ValueOfJson(const Json& json, int depth) {
    CheckDepth(depth);
    switch (json.type()) {
        case Json::value_t::null: return {};
        case Json::value_t::boolean: {
            FunctionValue value{.kind = FunctionValue::Kind::Boolean};
            value.boolean = json.get<bool>();
            return value;
        }
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned:
        // Whole numbers become doubles too, so beyond 2^53 neighbouring ones can merge.
        case Json::value_t::number_float: return FunctionValue::Number(json.get<double>());
        case Json::value_t::string: return FunctionValue::Text(json.get<std::string>());
        case Json::value_t::array: {
            std::vector<FunctionValue> items;
            for (const Json& item : json)
                items.push_back(ValueOfJson(item, depth + 1));
            return FunctionValue::List(std::move(items));
        }
        case Json::value_t::object: {
            // An object is a function if it has the key "function", whatever else it holds; only
            // without that key is it read as a variable.
            if (json.contains("function"))
                return FunctionValue::Of(NodeOfJson(json, depth + 1));
            const auto variable = json.find("variable");
            if (variable == json.end() || !variable->is_string())
                Refuse("an argument's object holds neither \"function\" nor \"variable\"");
            const auto isArray = json.find("array");
            if (isArray != json.end() && !isArray->is_boolean())
                Refuse("a variable's \"array\" is not true or false");
            FunctionValue value =
                FunctionValue::Variable(variable->get<std::string>(), isArray != json.end() && isArray->get<bool>());
            // A null value counts as none and leaves the variable open.
            if (const auto bound = json.find("value"); bound != json.end() && !bound->is_null())
                value.items.push_back(ValueOfJson(*bound, depth + 1));
            return value;
        }
        default: Refuse("an argument has a value of no kind that a template holds");
    }
}

RasterFunctionNode NodeOfJson(const Json& json, int depth) {
    CheckDepth(depth);
    if (!json.is_object())
        Refuse("a function is not an object");
    const auto name = json.find("function");
    if (name == json.end() || !name->is_string() || name->get<std::string>().empty())
        Refuse("a function has no \"function\" name");
    if (const auto version = json.find("version"); version != json.end()) {
        if (!version->is_number_integer() && !version->is_number_unsigned())
            Refuse("its \"version\" is not a whole number");
        // An unsigned number above INT64_MAX is capped, not just cast: 2^64 - 1 would turn into -1
        // and pass as an old version.
        CheckVersion(version->is_number_unsigned()
                         ? static_cast<int64_t>(std::min<uint64_t>(version->get<uint64_t>(), uint64_t(INT64_MAX)))
                         : version->get<int64_t>());
    }
    RasterFunctionNode node{.function = name->get<std::string>()};
    // Missing or null "arguments" make a function without arguments, not an error.
    if (const auto arguments = json.find("arguments"); arguments != json.end() && !arguments->is_null()) {
        if (!arguments->is_object())
            Refuse(Format("the \"arguments\" of {} are not an object", node.function));
        for (const auto& [key, value] : arguments->items())
            AddArgument(node, key, ValueOfJson(value, depth + 1));
    }
    return node;
}

Json JsonOfNode(const RasterFunctionNode& node, bool top);

// The counterpart of ValueOfJson: an open variable is written without "value", and a bound one
// carries its value inside.
Json JsonOfValue(const FunctionValue& value) {
    switch (value.kind) {
        case FunctionValue::Kind::Empty: return nullptr;
        case FunctionValue::Kind::Boolean: return value.boolean;
        case FunctionValue::Kind::Number: {
            const double number = value.number;
            // Whole numbers are written without a fraction, so 3.0 appears as 3 while 0.5 stays
            // 0.5. The limit lies just below 2^53, about 9.007e15, up to which a double holds
            // every whole number exactly, and well within int64_t, so the cast cannot overflow.
            if (std::isfinite(number) && number == std::trunc(number) && std::abs(number) < 9e15)
                return static_cast<int64_t>(number);
            return number;
        }
        case FunctionValue::Kind::Text: return value.text;
        case FunctionValue::Kind::List: {
            Json list = Json::array();
            for (const FunctionValue& item : value.items)
                list.push_back(JsonOfValue(item));
            return list;
        }
        case FunctionValue::Kind::Variable: {
            Json variable{{"variable", value.text}};
            if (value.isArray)
                variable["array"] = true;
            if (!value.items.empty())
                variable["value"] = JsonOfValue(value.items.front());
            return variable;
        }
        case FunctionValue::Kind::Function: return JsonOfNode(*value.function, false);
    }
    return nullptr;
}

// The version is written for the outermost function only. Keys appear in the order in which they
// are set here, because the JSON type keeps insertion order.
Json JsonOfNode(const RasterFunctionNode& node, bool top) {
    Json json = Json::object();
    if (top)
        json["version"] = c_version;
    json["function"] = node.function;
    Json arguments = Json::object();
    for (const auto& [name, value] : node.arguments)
        arguments[name] = JsonOfValue(value);
    json["arguments"] = std::move(arguments);
    return json;
}

// XML.

RasterFunctionNode NodeOfXml(const pugi::xml_node& element, int depth);

// The child elements decide the form: a single Function is a function, a single Variable a
// variable, and anything else must consist of Value elements and is a list. Without child elements
// the text counts, read by the "type" attribute.
FunctionValue ValueOfXml(const pugi::xml_node& element, int depth) {
    CheckDepth(depth);
    std::vector<pugi::xml_node> children;
    for (const pugi::xml_node& child : element.children()) {
        // Comments and blanks between elements are passed over, so indented files read the same as
        // compact ones.
        if (child.type() == pugi::node_element)
            children.push_back(child);
    }
    if (children.size() == 1 && StringView(children[0].name()) == "Function")
        return FunctionValue::Of(NodeOfXml(children[0], depth + 1));
    if (children.size() == 1 && StringView(children[0].name()) == "Variable") {
        const pugi::xml_node variable = children[0];
        const String name = variable.attribute("name").value();
        if (name.empty())
            Refuse("a variable has no name");
        FunctionValue value = FunctionValue::Variable(name, variable.attribute("array").as_bool());
        // The Variable element is itself read like an argument: what it contains, and its own
        // "type" attribute, give the bound value. An element without content yields an empty
        // value, and the variable stays open.
        FunctionValue bound = ValueOfXml(variable, depth + 1);
        if (!bound.IsEmpty())
            value.items.push_back(std::move(bound));
        return value;
    }
    if (!children.empty()) {
        std::vector<FunctionValue> items;
        // A single Value still gives a list, of one item.
        for (const pugi::xml_node& child : children) {
            if (StringView(child.name()) != "Value")
                Refuse(Format("an argument holds an element <{}> besides others", child.name()));
            items.push_back(ValueOfXml(child, depth + 1));
        }
        return FunctionValue::List(std::move(items));
    }
    const String text = element.text().get();
    const StringView type = element.attribute("type").value();
    if (type == "number") {
        // Blanks around a number are allowed; infinities and NaN are refused, even if the parser
        // of numbers accepts them.
        const std::optional<double> number = ParseDouble(Trim(text));
        if (!number || !std::isfinite(*number))
            Refuse(Format("\"{}\" is not a number", text));
        return FunctionValue::Number(*number);
    }
    if (type == "boolean") {
        FunctionValue value{.kind = FunctionValue::Kind::Boolean};
        // Unlike numbers, these words are taken exactly: "True" or " true" is refused.
        if (text != "true" && text != "false")
            Refuse(Format("\"{}\" is not true or false", text));
        value.boolean = text == "true";
        return value;
    }
    // An empty list has no Value children to show what it is, so the type must say it.
    if (type == "list")
        return FunctionValue::List({});
    // Text needs no type unless it is empty: an element with neither text nor type is an empty
    // value, not an empty text.
    if (type == "text" || !text.empty())
        return FunctionValue::Text(text);
    if (!type.empty())
        Refuse(Format("an argument is of the unknown type \"{}\"", type));
    return {};
}

// Reads a function from its "name" attribute and its Argument children. Unlike in JSON, an
// unexpected element is refused here instead of being ignored.
RasterFunctionNode NodeOfXml(const pugi::xml_node& element, int depth) {
    CheckDepth(depth);
    RasterFunctionNode node{.function = element.attribute("name").value()};
    if (node.function.empty())
        Refuse("a function has no name");
    for (const pugi::xml_node& child : element.children()) {
        if (child.type() != pugi::node_element)
            continue;
        if (StringView(child.name()) != "Argument")
            Refuse(Format("the function {} holds an element <{}>", node.function, child.name()));
        const String name = child.attribute("name").value();
        if (name.empty())
            Refuse(Format("an argument of {} has no name", node.function));
        AddArgument(node, name, ValueOfXml(child, depth + 1));
    }
    return node;
}

void XmlOfNode(pugi::xml_node parent, const RasterFunctionNode& node);

// Writes a value into an element that the caller has already made, in the form that ValueOfXml
// reads. The "type" attribute appears where the content alone would be misread: 5 without it would
// come back as the text "5".
void XmlOfValue(pugi::xml_node element, const FunctionValue& value) {
    switch (value.kind) {
        case FunctionValue::Kind::Empty: break;
        case FunctionValue::Kind::Boolean:
            element.append_attribute("type") = "boolean";
            element.text() = value.boolean ? "true" : "false";
            break;
        case FunctionValue::Kind::Number:
            element.append_attribute("type") = "number";
            element.text() = NumberText(value.number).c_str();
            break;
        case FunctionValue::Kind::Text:
            // Text that is not empty is recognised without a type.
            if (value.text.empty())
                element.append_attribute("type") = "text";
            element.text() = value.text.c_str();
            break;
        case FunctionValue::Kind::List:
            if (value.items.empty())
                element.append_attribute("type") = "list";
            // Each item gets a Value element of its own, so a list that holds one function stays
            // distinct from the function alone.
            for (const FunctionValue& item : value.items)
                XmlOfValue(element.append_child("Value"), item);
            break;
        case FunctionValue::Kind::Variable: {
            pugi::xml_node variable = element.append_child("Variable");
            variable.append_attribute("name") = value.text.c_str();
            if (value.isArray)
                variable.append_attribute("array") = "true";
            // The bound value goes straight into the Variable element, including its "type"
            // attribute, where ValueOfXml looks for it.
            if (!value.items.empty())
                XmlOfValue(variable, value.items.front());
            break;
        }
        case FunctionValue::Kind::Function: XmlOfNode(element, *value.function); break;
    }
}

void XmlOfNode(pugi::xml_node parent, const RasterFunctionNode& node) {
    pugi::xml_node function = parent.append_child("Function");
    function.append_attribute("name") = node.function.c_str();
    for (const auto& [name, value] : node.arguments) {
        pugi::xml_node argument = function.append_child("Argument");
        argument.append_attribute("name") = name.c_str();
        XmlOfValue(argument, value);
    }
}

void CollectVariables(const RasterFunctionNode& node, std::vector<TemplateVariable>& variables);

// Lists variables depth first, in the order of the arguments. A name that occurs several times, in
// any case, is listed once, with the spelling, array flag and open state of its first occurrence.
void CollectVariables(const FunctionValue& value, std::vector<TemplateVariable>& variables) {
    switch (value.kind) {
        case FunctionValue::Kind::Variable: {
            const bool known = std::ranges::any_of(
                variables, [&](const TemplateVariable& variable) { return EqualsNoCase(variable.name, value.text); });
            if (!known)
                variables.push_back({value.text, value.isArray, value.items.empty()});
            // What a variable is bound to may contain variables too, so the walk goes on into it
            // even when the name is already listed.
            for (const FunctionValue& item : value.items)
                CollectVariables(item, variables);
            break;
        }
        case FunctionValue::Kind::List:
            for (const FunctionValue& item : value.items)
                CollectVariables(item, variables);
            break;
        case FunctionValue::Kind::Function: CollectVariables(*value.function, variables); break;
        default: break;
    }
}

void CollectVariables(const RasterFunctionNode& node, std::vector<TemplateVariable>& variables) {
    for (const auto& argument : node.arguments)
        CollectVariables(argument.second, variables);
}

bool BindIn(RasterFunctionNode& node, StringView name, const FunctionValue& bound);

// Binds every variable of the name below this value and tells whether there was one.
bool BindIn(FunctionValue& value, StringView name, const FunctionValue& bound) {
    bool found = false;
    switch (value.kind) {
        case FunctionValue::Kind::Variable:
            if (EqualsNoCase(value.text, name)) {
                // The new value replaces an earlier one whole, and the walk does not enter it. A
                // bound value that itself contains a variable of the same name is thus left alone
                // and causes no endless descent.
                value.items = {bound};
                return true;
            }
            [[fallthrough]];
        case FunctionValue::Kind::List:
            // The call stands before the "or" on purpose: the other way round, the first match
            // would short-circuit the rest and leave later variables of the name unbound. A
            // variable of another name comes here too, as its bound value may hold the one sought.
            for (FunctionValue& item : value.items)
                found = BindIn(item, name, bound) || found;
            return found;
        case FunctionValue::Kind::Function: {
            // Functions may be shared by copies of a tree; the one bound is this tree's own.
            value.function = std::make_shared<RasterFunctionNode>(*value.function);
            return BindIn(*value.function, name, bound);
        }
        default: return false;
    }
}

bool BindIn(RasterFunctionNode& node, StringView name, const FunctionValue& bound) {
    bool found = false;
    // As for lists, each argument is visited even after a match.
    for (auto& argument : node.arguments)
        found = BindIn(argument.second, name, bound) || found;
    return found;
}

}  // namespace

FunctionValue FunctionValue::Number(double value) {
    FunctionValue result{.kind = Kind::Number};
    result.number = value;
    return result;
}

FunctionValue FunctionValue::Text(String value) {
    FunctionValue result{.kind = Kind::Text};
    result.text = std::move(value);
    return result;
}

FunctionValue FunctionValue::List(std::vector<FunctionValue> items) {
    FunctionValue result{.kind = Kind::List};
    result.items = std::move(items);
    return result;
}

// A new variable is open: it has no items until Bind puts its one value there.
FunctionValue FunctionValue::Variable(String name, bool isArray) {
    FunctionValue result{.kind = Kind::Variable};
    result.text = std::move(name);
    result.isArray = isArray;
    return result;
}

// The node moves into a shared pointer, so copying the value copies the pointer and not the
// function. Whoever changes a function through a value must first give that value its own node, or
// the copies change with it.
FunctionValue FunctionValue::Of(RasterFunctionNode node) {
    FunctionValue result{.kind = Kind::Function};
    result.function = std::make_shared<RasterFunctionNode>(std::move(node));
    return result;
}

// Follows bound variables to the value at their end: x bound to y, and y bound to 5, gives 5. An
// open variable gives itself, so callers can still meet the kind Variable. The reference points
// into this value's tree and lasts no longer than that.
const FunctionValue& FunctionValue::Resolved() const {
    if (kind == Kind::Variable && !items.empty())
        return items.front().Resolved();
    return *this;
}

// Items of a list are joined by blanks, so the numbers 1 and 2 give "1 2". Empty values, open
// variables and functions give an empty text, which cannot be told from a text that is empty.
String FunctionValue::AsText() const {
    const FunctionValue& value = Resolved();
    switch (value.kind) {
        case Kind::Number: return NumberText(value.number);
        case Kind::Boolean: return value.boolean ? "true" : "false";
        case Kind::Text: return value.text;
        case Kind::List: {
            StringArray texts;
            for (const FunctionValue& item : value.items)
                texts.push_back(item.AsText());
            return Join(texts, " ");
        }
        default: return {};
    }
}

// Text that reads as a number counts as one, so " 2.5 " gives 2.5. Booleans and lists give
// nothing, not even a list of one number.
std::optional<double> FunctionValue::AsNumber() const {
    const FunctionValue& value = Resolved();
    if (value.kind == Kind::Number)
        return value.number;
    if (value.kind == Kind::Text)
        return ParseDouble(Trim(value.text));
    return std::nullopt;
}

// Compares the trees as written, without resolving variables: a variable bound to 5 differs from
// the number 5. Functions compare by content, not by pointer, and a NaN equals nothing, itself
// included.
bool FunctionValue::operator==(const FunctionValue& other) const {
    if (kind != other.kind)
        return false;
    switch (kind) {
        case Kind::Empty: return true;
        case Kind::Number: return number == other.number;
        case Kind::Boolean: return boolean == other.boolean;
        case Kind::Text: return text == other.text;
        case Kind::List: return items == other.items;
        case Kind::Variable: return text == other.text && isArray == other.isArray && items == other.items;
        case Kind::Function: return *function == *other.function;
    }
    return false;
}

// Gives the end of a sentence; the caller puts the subject in front, as in "The collection builder
// Folder cannot gather rasters: it has no argument Pth; did you mean Path?".
String NoArgument(StringView name, std::span<const String> names) {
    if (const std::optional<String> nearest = ClosestMatch(name, names))
        return Format("has no argument {}; did you mean {}?", name, *nearest);
    return Format("has no argument {}; its arguments are {}.", name,
                  Join(StringArray(names.begin(), names.end()), ", "));
}

// The value comes back resolved, yet a result that is not null may still be an open variable or an
// empty value. The pointer may dangle once the arguments change.
const FunctionValue* RasterFunctionNode::Find(StringView name) const {
    for (const auto& [key, value] : arguments) {
        if (EqualsNoCase(key, name))
            return &value.Resolved();
    }
    return nullptr;
}

// An existing argument keeps its place and the spelling of its name, whatever case the new name
// has; a new one goes to the end. This keeps names unique without regard to case, as AddArgument
// does when reading.
void RasterFunctionNode::Set(const String& name, FunctionValue value) {
    for (auto& [key, existing] : arguments) {
        if (EqualsNoCase(key, name)) {
            existing = std::move(value);
            return;
        }
    }
    arguments.emplace_back(name, std::move(value));
}

// Stricter than the lookups: the case of names and the order of arguments both count.
bool RasterFunctionNode::operator==(const RasterFunctionNode& other) const {
    return function == other.function && arguments == other.arguments;
}

// Looks only at the first character that is not blank, so true means that the text is to be
// parsed, not that it is a valid template. A file path that begins with either character would be
// taken for text.
bool IsFunctionText(StringView text) {
    text = Trim(text);
    return !text.empty() && (text.front() == '{' || text.front() == '<');
}

bool IsRasterArgument(const RasterFunctionNode& node, StringView argument) {
    static constexpr StringView c_rasterArguments[] = {"Raster", "Raster2", "Rasters", "Panchromatic", "Multispectral"};
    if (std::ranges::any_of(c_rasterArguments, [&](StringView known) { return EqualsNoCase(known, argument); }))
        return true;
    // An adapter names its own input: where PrimaryInputParameterName holds "DEM", the argument
    // "dem" is a raster argument as well.
    const FunctionValue* primary = node.Find("PrimaryInputParameterName");
    return primary && EqualsNoCase(primary->AsText(), argument);
}

namespace {

// The flag says whether the argument that holds the value takes rasters. It carries through lists
// and variables unchanged, but a nested function starts afresh, since its own argument names
// decide.
void VisitRasterPaths(FunctionValue& value, bool raster, const std::function<void(String&)>& visit) {
    switch (value.kind) {
        case FunctionValue::Kind::Function:
            // Nodes may be shared with copies of the tree, which keep theirs.
            value.function = std::make_shared<RasterFunctionNode>(*value.function);
            ForEachRasterPath(*value.function, visit);
            break;
        case FunctionValue::Kind::Variable:
        case FunctionValue::Kind::List:
            for (FunctionValue& item : value.items)
                VisitRasterPaths(item, raster, visit);
            break;
        case FunctionValue::Kind::Text:
            // Only text that can be a path is visited: blank text, the text of a template, and
            // text that reads as a number, such as "12", are passed over. The visitor gets the
            // text by reference and may rewrite it in place.
            if (raster && !Trim(value.text).empty() && !IsFunctionText(value.text) && !value.AsNumber())
                visit(value.text);
            break;
        default: break;
    }
}

}  // namespace

// Changes made by the visitor land in this node itself, while functions below it are copied first;
// a caller whose node is shared must copy it beforehand.
void ForEachRasterPath(RasterFunctionNode& node, const std::function<void(String&)>& visit) {
    for (auto& [name, value] : node.arguments)
        VisitRasterPaths(value, IsRasterArgument(node, name), visit);
}

FunctionTemplate FunctionTemplate::Parse(StringView text) {
    text = Trim(text);
    // A byte order mark is not a blank, so it is cut off here, and the blanks behind it after
    // that; otherwise the first character would match neither format.
    if (text.starts_with("\xEF\xBB\xBF"))
        text = Trim(text.substr(3));
    if (text.empty())
        Refuse("it is empty");
    if (text.front() == '{') {
        Json json;
        try {
            // The depth is checked while the text is being parsed, so a text that nests too deeply
            // is refused before its whole tree is built.
            json = Json::parse(text, [](int depth, Json::parse_event_t, Json&) {
                CheckDepth(depth);
                return true;
            });
        } catch (const Json::exception& error) {
            Refuse(Format("it is not JSON: {}", CauseText(error)));
        }
        return FunctionTemplate(NodeOfJson(json, 0));
    }
    if (text.front() != '<')
        Refuse("it is neither JSON nor XML");
    pugi::xml_document document;
    const String owned(text);
    // No document types, so no entities can be declared and nothing outside the text is read. Texts stay as they
    // are, line ends and blanks alone included.
    const pugi::xml_parse_result parsed = document.load_buffer(
        owned.data(), owned.size(),
        (pugi::parse_default & ~pugi::parse_doctype & ~pugi::parse_eol) | pugi::parse_ws_pcdata_single);
    if (!parsed)
        Refuse(XmlProblem(parsed, owned));
    const pugi::xml_node root = document.document_element();
    if (StringView(root.name()) != "Template")
        Refuse(Format("its root element is <{}>, not <Template>", root.name()));
    if (const pugi::xml_attribute version = root.attribute("version")) {
        const std::optional<int64_t> number = ParseInteger(version.value());
        if (!number)
            Refuse("its version is not a whole number");
        CheckVersion(number);
    }
    std::optional<RasterFunctionNode> node;
    for (const pugi::xml_node& child : root.children()) {
        if (child.type() != pugi::node_element)
            continue;
        // The second condition refuses another Function after the first, which would otherwise
        // silently replace it.
        if (StringView(child.name()) != "Function" || node)
            Refuse("a <Template> holds one <Function> and nothing else");
        // The Template element takes up level 0, so its function starts at 1, whereas the
        // outermost object in JSON is the function itself and starts at 0.
        node = NodeOfXml(child, 1);
    }
    if (!node)
        Refuse("its <Template> holds no <Function>");
    FunctionTemplate result(std::move(*node));
    // Writing the tree once as strict JSON serves as the check of its encoding, for dump throws on
    // bytes that are not UTF-8. The JSON branch needs no such step, as its parser refuses them
    // itself.
    try {
        (void)JsonOfNode(result.m_root, true).dump();
    } catch (const Json::exception&) {
        Refuse("it holds text that is not UTF-8");
    }
    return result;
}

FunctionTemplate FunctionTemplate::Load(StringView path) {
    const String text = ReadFile(std::filesystem::path(String(path)));
    // Failures of parsing are led by the path, so the user learns which file is meant.
    return OnFailureLedBy(Format("{}:", path), [&] { return Parse(text); });
}

String FunctionTemplate::ToJson() const {
    // Indented by two blanks, with characters beyond ASCII kept as they are. Values bound after
    // parsing have not passed the check for UTF-8, so invalid bytes are replaced here instead of
    // making the call throw.
    return JsonOfNode(m_root, true).dump(2, ' ', false, Json::error_handler_t::replace);
}

String FunctionTemplate::ToXml() const {
    pugi::xml_document document;
    pugi::xml_node root = document.append_child("Template");
    // The version stands on the root element, where Parse looks for it, and not on the function as
    // in JSON.
    root.append_attribute("version") = c_version;
    XmlOfNode(root, m_root);
    return PrintedXml(document, "The raster function template", "Take it out of the value that holds it.");
}

std::vector<TemplateVariable> FunctionTemplate::Variables() const {
    std::vector<TemplateVariable> variables;
    CollectVariables(m_root, variables);
    return variables;
}

// False means that no variable has the name, and then no value has changed. The root is edited in
// place and the functions below it are replaced by copies, so templates copied from this one keep
// their own bindings.
bool FunctionTemplate::Bind(StringView variable, const FunctionValue& value) {
    return BindIn(m_root, variable, value);
}

}  // namespace kessaline
