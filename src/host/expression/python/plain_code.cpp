/*
 * Computes simple expressions row by row in C++, so that those rows need neither the interpreter
 * nor its lock. `PlainCode::Of` has Python parse the code into nested tuples, which `PlainReader`
 * turns into a flat list of nodes that refer to each other by index. `Evaluate` then puts a row's
 * fields at the bottom of a stack and lets `Compute` walk the nodes from the root. Whatever might
 * come out differently from Python, or raise an error there, throws `NotPlain`, and the empty
 * result tells the caller to run that row in the interpreter. The stack and the made texts belong
 * to the object and are written for each row, so one object can compute only one row at a time.
 */
#include "host/expression/python/plain_code.h"

#include <algorithm>
#include <unordered_map>

namespace kessaline::python {
namespace {

using Value = PlainCode::Value;
using Kind = Value::Kind;
using Op = PlainCode::Op;
using Comparison = PlainCode::Comparison;

/// The most parameters that a function or the expression may have to be computed here.
constexpr size_t c_mostParameters = 64;
/// Whole numbers up to this size are reals exactly.
constexpr int64_t c_exactInReals = int64_t{1} << 53;

/// Reads the code with Python's own parser and gives the count of the expression's parameters and the code as nested
/// tuples, or None where it is not plain. A function
/// becomes one expression: an `if` chooses between its branches, each followed by what comes after the `if`, which is
/// read once and shared.
constexpr char c_reader[] = R"(
import ast

class NotPlain(Exception):
    pass

BINARY = {ast.Add: 'add', ast.Sub: 'subtract', ast.Mult: 'multiply', ast.Div: 'divide',
          ast.FloorDiv: 'floordivide', ast.Mod: 'modulo'}
UNARY = {ast.USub: 'negative', ast.UAdd: 'positive', ast.Not: 'not'}
ORDERS = {ast.Lt: 'less', ast.LtE: 'lessorequal', ast.Gt: 'greater', ast.GtE: 'greaterorequal', ast.Eq: 'equal',
          ast.NotEq: 'notequal'}
MEMBERSHIP = {ast.In: 'in', ast.NotIn: 'notin'}
TEXT_METHODS = ('upper', 'lower')
MOST_NODES = 5000
MOST_PARAMETERS = 64

def constant(value):
    if value is None or type(value) in (bool, float, str) or (type(value) is int and -2**63 <= value < 2**63):
        return value
    raise NotPlain

def is_none(node):
    return type(node) is ast.Constant and node.value is None

def is_inert(statement):
    return type(statement) is ast.Pass or (type(statement) is ast.Expr and type(statement.value) is ast.Constant)

class Reader:
    def __init__(self, defined):
        self.nodes = 0
        # The names that the code block gives functions, which hide the built-in ones.
        self.defined = defined

    def expression(self, e, names, functions):
        self.nodes += 1
        if self.nodes > MOST_NODES:
            raise NotPlain
        read = lambda operand: self.expression(operand, names, functions)
        kind = type(e)
        if kind is ast.Constant:
            return ('constant', constant(e.value))
        if kind is ast.Name and e.id in names:
            return ('parameter', names[e.id])
        if kind is ast.BinOp and type(e.op) in BINARY:
            return (BINARY[type(e.op)], read(e.left), read(e.right))
        if kind is ast.UnaryOp and type(e.op) in UNARY:
            return (UNARY[type(e.op)], read(e.operand))
        if kind is ast.BoolOp:
            return ('and' if type(e.op) is ast.And else 'or', [read(value) for value in e.values])
        if kind is ast.IfExp:
            return ('choice', read(e.test), read(e.body), read(e.orelse))
        if kind is ast.Compare:
            return self.comparison(e, read)
        if (kind is ast.Call and type(e.func) is ast.Name and e.func.id not in names and e.func.id in functions
                and not e.keywords and not any(type(argument) is ast.Starred for argument in e.args)):
            count, body = functions[e.func.id]
            if len(e.args) != count:
                raise NotPlain
            return ('call', [read(argument) for argument in e.args], body)
        if (kind is ast.Call and type(e.func) is ast.Attribute and e.func.attr in TEXT_METHODS and not e.args
                and not e.keywords):
            return (e.func.attr, read(e.func.value))
        if (kind is ast.Call and type(e.func) is ast.Name and e.func.id == 'len' and e.func.id not in names
                and e.func.id not in self.defined and len(e.args) == 1 and not e.keywords
                and type(e.args[0]) is not ast.Starred):
            return ('length', read(e.args[0]))
        raise NotPlain

    def comparison(self, e, read):
        first = type(e.ops[0])
        if len(e.ops) == 1 and first in (ast.Is, ast.IsNot):
            left, right = e.left, e.comparators[0]
            if not is_none(right) and not is_none(left):
                raise NotPlain
            other = left if is_none(right) else right
            return ('compare', read(other), [('isnone' if first is ast.Is else 'isnotnone', None)])
        if len(e.ops) == 1 and first in MEMBERSHIP:
            members = e.comparators[0]
            if type(members) not in (ast.Tuple, ast.List, ast.Set) or any(
                    type(member) is not ast.Constant for member in members.elts):
                raise NotPlain
            return ('compare', read(e.left), [(MEMBERSHIP[first], [constant(member.value) for member in members.elts])])
        if any(type(op) not in ORDERS for op in e.ops):
            raise NotPlain
        return ('compare', read(e.left),
                [(ORDERS[type(op)], read(right)) for op, right in zip(e.ops, e.comparators)])

    def block(self, statements, after, names):
        for i, statement in enumerate(statements):
            kind = type(statement)
            if kind is ast.Return:
                return self.expression(statement.value, names, {}) if statement.value else ('constant', None)
            if is_inert(statement):
                continue
            if kind is ast.If:
                rest = self.block(statements[i + 1:], after, names)
                return ('choice', self.expression(statement.test, names, {}), self.block(statement.body, rest, names),
                        self.block(statement.orelse, rest, names))
            raise NotPlain
        return after

    def function(self, definition):
        arguments = definition.args
        parameters = arguments.posonlyargs + arguments.args
        if (definition.decorator_list or definition.returns or arguments.vararg or arguments.kwarg
                or arguments.kwonlyargs or arguments.defaults or arguments.kw_defaults
                or getattr(definition, 'type_params', None) or len(parameters) > MOST_PARAMETERS
                or any(parameter.annotation for parameter in parameters)):
            raise NotPlain
        names = {parameter.arg: i for i, parameter in enumerate(parameters)}
        return len(parameters), self.block(definition.body, ('constant', None), names)

def plain(code_block, function):
    try:
        body = ast.parse(code_block).body
        reader = Reader({statement.name for statement in body if type(statement) is ast.FunctionDef})
        functions = {}
        for statement in body:
            if type(statement) is ast.FunctionDef:
                functions[statement.name] = reader.function(statement)
            elif not is_inert(statement):
                return None
        expression = ast.parse(function, mode='eval').body
        parameters = expression.args.args
        if len(parameters) > MOST_PARAMETERS:
            return None
        return len(parameters), reader.expression(expression.body, {p.arg: i for i, p in enumerate(parameters)},
                                                  functions)
    except (NotPlain, SyntaxError, ValueError, RecursionError, MemoryError):
        return None
)";

/// The reader's function, made once and kept for the life of the process, as the interpreter is.
PyObject* ReaderFunction() {
    // The first call runs Python code, so the caller has to hold the interpreter's lock. If that
    // run throws a `Fault`, the static stays unset and the next call tries again.
    static PyObject* const function = [] {
        // These globals may go when the lambda ends: the Python function holds its own reference
        // to them. The dictionary only lends the function, hence the new reference below.
        const Object globals = NewGlobals();
        RunSource(c_reader, "plain code reader", Py_file_input, globals.get());
        return Py_NewRef(PyDict_GetItemString(globals.get(), "plain"));
    }();
    return function;
}

// A truth value counts as a whole number because Python's `bool` is an `int`: `True + 1` is 2.
bool IsWhole(const Value& value) {
    return value.kind == Kind::Whole || value.kind == Kind::Truth;
}

bool IsNumber(const Value& value) {
    return IsWhole(value) || value.kind == Kind::Real;
}

// Only for values that pass `IsNumber`. A whole number beyond 2^53 may be rounded here, so callers
// that need it exact ask `IsExactInReals` first.
double RealOf(const Value& value) {
    return value.kind == Kind::Real ? value.real : static_cast<double>(value.whole);
}

// The bound itself is included: 2^53 + 1 is the first whole number that a double cannot hold, and
// it would turn into 2^53.
bool IsExactInReals(int64_t whole) {
    return whole >= -c_exactInReals && whole <= c_exactInReals;
}

Value Whole(int64_t whole) {
    return {.kind = Kind::Whole, .whole = whole};
}

Value Real(double real) {
    return {.kind = Kind::Real, .real = real};
}

// The truth is kept as 0 or 1 in `whole`, so arithmetic and comparisons read it like any other
// whole number.
Value Truth(bool truth) {
    return {.kind = Kind::Truth, .whole = truth ? 1 : 0};
}

// In UTF-8 each byte of a character outside ASCII is 0x80 or more, so one such byte is enough to
// tell. An empty text passes.
bool IsAscii(StringView text) {
    return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Follows Python's rules of truth: None, zero and the empty text are false, and the rest is true,
// including the text "0" and a real that is not a number.
bool IsTrue(const Value& value) {
    switch (value.kind) {
        case Kind::None: return false;
        case Kind::Truth:
        case Kind::Whole: return value.whole != 0;
        case Kind::Real: return value.real != 0.0;
        case Kind::Text: break;
    }
    return !value.text.empty();
}

}  // namespace

/// Turns the reader's tuples into nodes; a subtree shared in Python is one node here.
class PlainReader {
public:
    // The reader appends to `code` while it reads. After a failed read the nodes are incomplete,
    // and `Of` discards the whole object.
    explicit PlainReader(PlainCode& code) : m_code(code) {}

    /// -1 where the tuples are not as expected.
    int Read(PyObject* tree, size_t parameterCount) {
        // What follows an `if` is one tuple that both branches share. Without this lookup it would
        // be read once per path, so 20 such statements in a row would give about a million copies
        // of the last part. The body of a function that is called twice is found here too.
        if (const auto read = m_read.find(tree); read != m_read.end())
            return read->second;
        // The branches below take item 1 without looking at the size again, so this check has to
        // come first.
        if (!PyTuple_Check(tree) || PyTuple_GET_SIZE(tree) < 2)
            return -1;
        // The characters belong to the Python string, which lives as long as the tuple. For
        // anything but a string this is null and leaves an exception pending, which is cleared
        // further up, at the latest in `Of`.
        const char* const name = PyUnicode_AsUTF8(PyTuple_GET_ITEM(tree, 0));
        if (!name)
            return -1;
        const StringView kind = name;
        // The node is built on the side and appended when it is complete, because reading its
        // operands appends to the same list. Operands therefore come before the node that uses
        // them, and the root comes last.
        PlainCode::Node node;
        // Appends the operand's index even when it is -1; the node is then dropped, so the index
        // is not used.
        const auto operand = [&](Py_ssize_t i, size_t count) {
            const int read = i < PyTuple_GET_SIZE(tree) ? Read(PyTuple_GET_ITEM(tree, i), count) : -1;
            node.operands.push_back(read);
            return read >= 0;
        };
        bool isRead = true;
        // The op is left at the default of `Node`, which `Compute` has to see as `Op::Constant`.
        if (kind == "constant") {
            const auto constant = ConstantOf(PyTuple_GET_ITEM(tree, 1));
            isRead = constant.has_value();
            node.value = constant.value_or(Value());
        } else if (kind == "parameter") {
            node.op = Op::Parameter;
            // `Compute` indexes the parameters without a check, so the range is checked here once.
            // A failed conversion gives -1 and is rejected as well.
            node.place = static_cast<int>(PyLong_AsLong(PyTuple_GET_ITEM(tree, 1)));
            isRead = node.place >= 0 && static_cast<size_t>(node.place) < parameterCount;
        } else if (const auto binary = BinaryOf(kind)) {
            node.op = *binary;
            isRead = operand(1, parameterCount) && operand(2, parameterCount);
        } else if (const auto unary = UnaryOf(kind)) {
            node.op = *unary;
            isRead = operand(1, parameterCount);
        } else if (kind == "and" || kind == "or") {
            node.op = kind == "and" ? Op::And : Op::Or;
            // An empty list is refused because `Compute` takes the value from the last operand
            // that it looked at.
            isRead = ReadList(PyTuple_GET_ITEM(tree, 1), parameterCount, node.operands) && !node.operands.empty();
        } else if (kind == "choice") {
            node.op = Op::Choice;
            isRead = operand(1, parameterCount) && operand(2, parameterCount) && operand(3, parameterCount);
        } else if (kind == "compare") {
            node.op = Op::Compare;
            isRead = operand(1, parameterCount) && ReadComparisons(tree, parameterCount, node);
        } else if (kind == "call") {
            node.op = Op::Call;
            // The arguments are read with the caller's parameters, the body with as many
            // parameters as there are arguments. The body goes last: `f(a, 2)` gives the operands
            // a, 2, body, and the count passed for the body is 2.
            isRead = ReadList(PyTuple_GET_ITEM(tree, 1), parameterCount, node.operands) &&
                     node.operands.size() <= c_mostParameters && operand(2, node.operands.size());
        } else {
            isRead = false;
        }
        // A pending exception would confuse the next call into Python, so it is cleared, and the
        // node is refused even if it seemed to be read.
        if (!isRead || PyErr_Occurred()) {
            PyErr_Clear();
            return -1;
        }
        // Makes room for this call's arguments; the 1 taken off is the body. In `f(g(x), y)` the
        // calls add 2 and 1 places to the 64 that `Of` made. All growth happens while reading,
        // because `Compute` holds spans into the stack that a resize would leave dangling.
        if (node.op == Op::Call)
            m_code.m_stack.resize(m_code.m_stack.size() + node.operands.size() - 1);
        m_code.m_nodes.push_back(std::move(node));
        const int place = static_cast<int>(m_code.m_nodes.size()) - 1;
        m_read.emplace(tree, place);
        return place;
    }

private:
    // A plain search from the front, as the tables are short and used only while reading, not for
    // each row.
    template <class T, size_t N>
    static std::optional<T> Named(const std::pair<StringView, T> (&names)[N], StringView kind) {
        for (const auto& [name, value] : names) {
            if (name == kind)
                return value;
        }
        return std::nullopt;
    }

    // The names have to match those in the reader's `BINARY` table. A name that is known only
    // there makes the whole code fail to read, and all rows go to the interpreter.
    static std::optional<Op> BinaryOf(StringView kind) {
        static const std::pair<StringView, Op> c_ops[] = {
            {"add", Op::Add},       {"subtract", Op::Subtract},       {"multiply", Op::Multiply},
            {"divide", Op::Divide}, {"floordivide", Op::FloorDivide}, {"modulo", Op::Modulo},
        };
        return Named(c_ops, kind);
    }

    // Length and the changes of case are calls in Python, but the reader gives them the same shape
    // as the unary operators: a name and one operand.
    static std::optional<Op> UnaryOf(StringView kind) {
        static const std::pair<StringView, Op> c_ops[] = {
            {"negative", Op::Negative}, {"positive", Op::Positive}, {"not", Op::Not},
            {"length", Op::Length},     {"upper", Op::Upper},       {"lower", Op::Lower},
        };
        return Named(c_ops, kind);
    }

    static std::optional<Comparison> ComparisonOf(StringView kind) {
        static const std::pair<StringView, Comparison> c_comparisons[] = {
            {"less", Comparison::Less},       {"lessorequal", Comparison::LessOrEqual},
            {"greater", Comparison::Greater}, {"greaterorequal", Comparison::GreaterOrEqual},
            {"equal", Comparison::Equal},     {"notequal", Comparison::NotEqual},
            {"isnone", Comparison::IsNone},   {"isnotnone", Comparison::IsNotNone},
            {"in", Comparison::In},           {"notin", Comparison::NotIn},
        };
        return Named(c_comparisons, kind);
    }

    // Appends to `read`, which may be left partly filled on failure; the callers then give the
    // node up.
    bool ReadList(PyObject* list, size_t parameterCount, std::vector<int>& read) {
        if (!PyList_Check(list))
            return false;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
            read.push_back(Read(PyList_GET_ITEM(list, i), parameterCount));
            if (read.back() < 0)
                return false;
        }
        return true;
    }

    // Fills three lists of the node. `a < b <= c` gives the operands a, b, c and the comparisons
    // less, lessorequal. `x in (1, 2)` gives the one operand x and keeps 1 and 2 as members.
    bool ReadComparisons(PyObject* tree, size_t parameterCount, PlainCode::Node& node) {
        PyObject* const list = PyTuple_GET_SIZE(tree) == 3 ? PyTuple_GET_ITEM(tree, 2) : nullptr;
        if (!list || !PyList_Check(list) || PyList_GET_SIZE(list) == 0)
            return false;
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
            PyObject* const pair = PyList_GET_ITEM(list, i);
            if (!PyTuple_Check(pair) || PyTuple_GET_SIZE(pair) != 2 || !PyUnicode_Check(PyTuple_GET_ITEM(pair, 0)))
                return false;
            const auto comparison = ComparisonOf(PyUnicode_AsUTF8(PyTuple_GET_ITEM(pair, 0)));
            if (!comparison)
                return false;
            node.comparisons.push_back(*comparison);
            // Each comparison gets a list of members, mostly empty, so that `members[i]` belongs
            // to `comparisons[i]`.
            node.members.emplace_back();
            PyObject* const right = PyTuple_GET_ITEM(pair, 1);
            switch (*comparison) {
                case Comparison::IsNone:
                case Comparison::IsNotNone: break;
                case Comparison::In:
                case Comparison::NotIn:
                    if (!PyList_Check(right))
                        return false;
                    // Members are stored as values rather than nodes, which works because the
                    // reader lets only constants through.
                    for (Py_ssize_t j = 0; j < PyList_GET_SIZE(right); ++j) {
                        const auto member = ConstantOf(PyList_GET_ITEM(right, j));
                        if (!member)
                            return false;
                        node.members.back().push_back(*member);
                    }
                    break;
                default:
                    // Each order adds exactly one operand, so in a chain the right side of
                    // comparison i is operand i + 1.
                    node.operands.push_back(Read(right, parameterCount));
                    if (node.operands.back() < 0)
                        return false;
            }
        }
        // Only the orders of values make a chain; the others stand alone.
        return node.comparisons.size() == 1 || std::ranges::all_of(node.comparisons, [](Comparison comparison) {
                   // This relies on the order in which `Comparison` declares its values: the six
                   // orders up to `NotEqual`, then the others. A new comparison has to go on the
                   // side where it belongs.
                   return comparison <= Comparison::NotEqual;
               });
    }

    // Empty for anything that has no counterpart here. `None` is a value of its own, so it must
    // not be confused with the empty result.
    std::optional<Value> ConstantOf(PyObject* object) {
        if (object == Py_None)
            return Value();
        if (PyBool_Check(object))
            return Truth(object == Py_True);
        if (PyLong_CheckExact(object)) {
            int overflow = 0;
            // A number outside 64 bits sets `overflow` and raises no exception, so there is
            // nothing to clear.
            const int64_t whole = PyLong_AsLongLongAndOverflow(object, &overflow);
            return overflow ? std::nullopt : std::optional(Whole(whole));
        }
        if (PyFloat_CheckExact(object))
            return Real(PyFloat_AS_DOUBLE(object));
        if (!PyUnicode_CheckExact(object))
            return std::nullopt;
        try {
            // As the interpreter's route gives it, and as a field's text that it equals reads.
            const String& text = m_code.m_constantTexts.emplace_back(TextOf(object));
            // The value only refers to the text, which `m_constantTexts` keeps for as long as the
            // code exists. Strings that are already stored there must not move when another is
            // added.
            return Value{.kind = Kind::Text, .text = text};
        } catch (const Fault&) {
            // A text that cannot be converted makes the code not plain instead of failing the
            // calculation; the interpreter still gets to run it.
            return std::nullopt;
        }
    }

    PlainCode& m_code;
    // The keys are addresses without references of their own. They hold only while the caller
    // keeps the tree, so a reader serves one tree.
    std::unordered_map<PyObject*, int> m_read;
};

// Needs the interpreter's lock, which the calculator holds while it is constructed. `function` is
// the source of the lambda whose parameters are the fields used. Null means that all rows go to
// the interpreter.
std::unique_ptr<PlainCode> PlainCode::Of(StringView codeBlock, StringView function) {
    auto code = std::make_unique<PlainCode>();
    // The first 64 places are for the expression's own parameters. They have to exist before
    // reading starts, as each call that is read adds its places behind them.
    code->m_stack.resize(c_mostParameters);
    try {
        // Both texts are temporaries that live until the call has returned. The null at the end
        // closes the list of arguments.
        const Object tree = Own(
            PyObject_CallFunctionObjArgs(ReaderFunction(), NewText(codeBlock).get(), NewText(function).get(), nullptr));
        // The reader returns `None` for code that is not plain, and that ends here.
        if (!PyTuple_Check(tree.get()) || PyTuple_GET_SIZE(tree.get()) != 2)
            return nullptr;
        const auto parameterCount = PyLong_AsSsize_t(PyTuple_GET_ITEM(tree.get(), 0));
        code->m_root = parameterCount < 0 ? -1
                                          : PlainReader(*code).Read(PyTuple_GET_ITEM(tree.get(), 1),
                                                                    static_cast<size_t>(parameterCount));
        // A failed conversion of the count leaves an exception pending, which would otherwise
        // surface in the interpreter's next use.
        PyErr_Clear();
    } catch (const Fault&) {
        return nullptr;
    }
    return code->m_root < 0 ? nullptr : std::move(code);
}

// `fields` must be in the order of the lambda's parameters, because parameters are found by
// position. An empty result means "ask the interpreter", whereas a null `Variant` is a real
// result, the expression's None.
std::optional<Variant> PlainCode::Evaluate(const Row& row, std::span<const int> fields, bool wantsText) {
    // More fields than that would run into the places kept for the arguments of calls.
    if (!m_tried || fields.size() > c_mostParameters)
        return std::nullopt;
    // Counts the rows that are given up as well, so that `m_left` is a share of it.
    ++m_computed;
    try {
        // Starting from zero lets this row write over the texts of the previous one and reuse
        // their memory.
        m_madeCount = 0;
        // Set anew for each row, because a `NotPlain` thrown inside a call skips the line that
        // lowers it again.
        m_top = fields.size();
        const std::span<Value> parameters = std::span(m_stack).first(fields.size());
        // All fields are converted up front, so one of another kind sends the row to the
        // interpreter even if the expression would not have looked at it.
        for (size_t i = 0; i < fields.size(); ++i) {
            const Variant& value = row[fields[i]];
            switch (value.GetKind()) {
                case Variant::Kind::Null: parameters[i] = Value(); break;
                case Variant::Kind::Integer: parameters[i] = Whole(value.Integer()); break;
                case Variant::Kind::Real: parameters[i] = Real(value.Real()); break;
                case Variant::Kind::Text: parameters[i] = {.kind = Kind::Text, .text = value.Text()}; break;
                default: throw NotPlain();
            }
        }
        const Value result = Compute(m_root, parameters);
        switch (result.kind) {
            case Kind::None: return Variant();
            // Python spells a truth value `True` or `False` in a text; for other results it is the
            // number 1 or 0.
            case Kind::Truth: return wantsText ? Variant(result.whole ? "True" : "False") : Variant(result.whole);
            case Kind::Whole: return wantsText ? Variant(Format("{}", result.whole)) : Variant(result.whole);
            // A real stays a real even where a text is wanted, as the calculator turns only whole
            // numbers and truth values into text itself.
            case Kind::Real:
                // The interpreter's route names the row that gives what no field holds.
                if (!std::isfinite(result.real))
                    throw NotPlain();
                return Variant(result.real);
            case Kind::Text: break;
        }
        return Variant(result.text);
    } catch (const NotPlain&) {
        // Code whose rows mostly go to the interpreter would pay for both.
        constexpr int64_t c_leastLeft = 256, c_shareLeft = 4;
        ++m_left;
        // Gives up once at least 256 rows, and at least a quarter of those tried, went to the
        // interpreter. With 256 left of 1000 tried, 1024 >= 1000 ends it; with 256 left of 2000 it
        // goes on.
        if (m_left >= c_leastLeft && m_left * c_shareLeft >= m_computed)
            m_tried = false;
        return std::nullopt;
    }
}

// Calls itself for each operand and computes only those that are needed. That matters beyond
// speed: in `a / b if b else 0` the division would throw for b = 0, although Python does not reach
// it.
PlainCode::Value PlainCode::Compute(int place, std::span<const Value> parameters) {
    const Node& node = m_nodes[static_cast<size_t>(place)];
    const auto operand = [&](size_t i) { return Compute(node.operands[i], parameters); };
    switch (node.op) {
        case Op::Constant: return node.value;
        case Op::Parameter: return parameters[static_cast<size_t>(node.place)];
        case Op::Add:
        case Op::Subtract:
        case Op::Multiply:
        case Op::Divide:
        case Op::FloorDivide:
        case Op::Modulo: {
            const Value left = operand(0);
            return Binary(node.op, left, operand(1));
        }
        case Op::Negative:
        case Op::Positive: {
            const Value value = operand(0);
            if (value.kind == Kind::Real)
                return Real(node.op == Op::Negative ? -value.real : value.real);
            // Negating the smallest 64-bit number gives 2^63, which does not fit. None and texts
            // go to the interpreter, which raises the error. A truth value becomes a whole number:
            // `-True` is -1.
            if (!IsWhole(value) || (node.op == Op::Negative && value.whole == INT64_MIN))
                throw NotPlain();
            return Whole(node.op == Op::Negative ? -value.whole : value.whole);
        }
        case Op::Not: return Truth(!IsTrue(operand(0)));
        // Python counts and maps code points; those of ASCII are its bytes, the others the interpreter's.
        case Op::Length: {
            const Value text = operand(0);
            if (text.kind != Kind::Text || !IsAscii(text.text))
                throw NotPlain();
            return Whole(static_cast<int64_t>(text.text.size()));
        }
        case Op::Upper:
        case Op::Lower: return CaseOf(node.op, operand(0));
        case Op::And:
        case Op::Or: {
            // The operand that decides is the value, as in Python.
            Value value;
            // `or` stops at the first true operand and `and` at the first false one; if none
            // decides, the last one stays. So `0 or 'a' or 5` gives 'a', and `5 and 7` gives 7.
            for (size_t i = 0; i < node.operands.size(); ++i) {
                value = operand(i);
                if (IsTrue(value) == (node.op == Op::Or))
                    break;
            }
            return value;
        }
        case Op::Choice: return IsTrue(operand(0)) ? operand(1) : operand(2);
        case Op::Compare: {
            // The right side of one comparison becomes the left side of the next, so a middle
            // operand is computed once. For `1 < x < 10` with x = 10, the first holds, `left`
            // becomes 10, and 10 < 10 ends the chain with false.
            Value left = operand(0);
            for (size_t i = 0, right = 1; i < node.comparisons.size(); ++i) {
                const Comparison comparison = node.comparisons[i];
                bool holds = false;
                if (comparison == Comparison::IsNone || comparison == Comparison::IsNotNone) {
                    // Both sides are truths: for the value 3 and `is not None`, false equals
                    // false, so it holds.
                    holds = (left.kind == Kind::None) == (comparison == Comparison::IsNone);
                } else if (comparison == Comparison::In || comparison == Comparison::NotIn) {
                    // Members are compared by Python's equality, so 1.0 is in (1, 2), and None is
                    // found if it is listed. For `not in` the search has to come out false.
                    holds = std::ranges::any_of(node.members[i], [&](const Value& member) {
                                return Compares(Comparison::Equal, left, member);
                            }) == (comparison == Comparison::In);
                } else {
                    Value next = operand(right++);
                    holds = Compares(comparison, left, next);
                    left = next;
                }
                if (!holds)
                    return Truth(false);
            }
            return Truth(true);
        }
        case Op::Call: {
            // Each call has its own place on the stack, as none can be its own caller.
            const size_t count = node.operands.size() - 1, base = m_top;
            // The places are claimed before the arguments are computed, since an argument can be a
            // call itself. In `f(g(x), y)` with one field, f takes places 1 and 2, and g takes
            // place 3 and gives it back before its result goes to place 1.
            m_top += count;
            // Arguments are computed with the caller's parameters, while the body below sees only
            // its own places.
            for (size_t i = 0; i < count; ++i)
                m_stack[base + i] = operand(i);
            const Value value = Compute(node.operands.back(), std::span(m_stack).subspan(base, count));
            m_top = base;
            return value;
        }
    }
    throw NotPlain();
}

// Serves the six orders, and membership through `Equal`. Numbers of different kinds can be equal,
// as 1 and 1.0 are; a text and a number are unequal without an error.
bool PlainCode::Compares(Comparison comparison, const Value& left, const Value& right) {
    if (IsNumber(left) && IsNumber(right)) {
        std::partial_ordering order = std::partial_ordering::unordered;
        // Whole numbers are compared as such. Against a real, Python compares exact values, but
        // 2^53 + 1 would become 2^53 as a double and wrongly equal it, so large ones are left to
        // the interpreter.
        if (IsWhole(left) && IsWhole(right))
            order = left.whole <=> right.whole;
        else if ((IsWhole(left) && !IsExactInReals(left.whole)) || (IsWhole(right) && !IsExactInReals(right.whole)))
            throw NotPlain();
        else
            order = RealOf(left) <=> RealOf(right);
        // A real that is not a number is unordered against everything, itself included: only
        // `NotEqual` then holds, as in Python.
        switch (comparison) {
            case Comparison::Less: return order < 0;
            case Comparison::LessOrEqual: return order <= 0;
            case Comparison::Greater: return order > 0;
            case Comparison::GreaterOrEqual: return order >= 0;
            case Comparison::Equal: return order == 0;
            case Comparison::NotEqual: return order != 0;
            default: throw NotPlain();
        }
    }
    // Texts are equal where their code points are, so where their bytes are; Python orders them by code point,
    // which bytes that are no UTF-8 break.
    const bool equal = (left.kind == Kind::Text && right.kind == Kind::Text && left.text == right.text) ||
                       (left.kind == Kind::None && right.kind == Kind::None);
    if (comparison == Comparison::Equal)
        return equal;
    if (comparison == Comparison::NotEqual)
        return !equal;
    // Python refuses to order None, or a text and a number.
    throw NotPlain();
}

// Covers arithmetic on numbers and the joining of two texts. Other meanings that Python gives
// these operators, such as `'ab' * 3` or `%` on a text, go to the interpreter.
PlainCode::Value PlainCode::Binary(Op op, const Value& left, const Value& right) {
    if (op == Op::Add && left.kind == Kind::Text && right.kind == Kind::Text)
        return Concatenation(left.text, right.text);
    if (!IsNumber(left) || !IsNumber(right))
        throw NotPlain();
    // One real operand is enough to make the result real, as in 1 + 2.5. Truth values count as
    // whole here, so `True + True` gives the whole number 2.
    const bool wholes = IsWhole(left) && IsWhole(right);
    int64_t whole = 0;
    switch (op) {
        case Op::Add:
            if (!wholes)
                return Real(RealOf(left) + RealOf(right));
            // Python's whole numbers grow without limit, so a sum that leaves 64 bits is left to
            // the interpreter instead of wrapping around. Differences and products follow the same
            // rule.
            if (__builtin_add_overflow(left.whole, right.whole, &whole))
                throw NotPlain();
            return Whole(whole);
        case Op::Subtract:
            if (!wholes)
                return Real(RealOf(left) - RealOf(right));
            if (__builtin_sub_overflow(left.whole, right.whole, &whole))
                throw NotPlain();
            return Whole(whole);
        case Op::Multiply:
            if (!wholes)
                return Real(RealOf(left) * RealOf(right));
            if (__builtin_mul_overflow(left.whole, right.whole, &whole))
                throw NotPlain();
            return Whole(whole);
        // The result is a real even for two whole numbers: 6 / 3 is 2.0. Division by zero goes to
        // the interpreter, which raises the error.
        case Op::Divide:
            // Python divides whole numbers exactly and rounds once, as a division of reals does where both are exact.
            if (RealOf(right) == 0.0 || (wholes && (!IsExactInReals(left.whole) || !IsExactInReals(right.whole))))
                throw NotPlain();
            return Real(RealOf(left) / RealOf(right));
        case Op::FloorDivide:
        case Op::Modulo: {
            // Of reals, and by zero, the interpreter's.
            if (!wholes || right.whole == 0 || (left.whole == INT64_MIN && right.whole == -1))
                throw NotPlain();
            // C++ rounds the quotient towards zero. The smallest 64-bit number divided by -1 is
            // kept out above, as 2^63 does not fit.
            int64_t quotient = left.whole / right.whole, remainder = left.whole % right.whole;
            // Python rounds the quotient down, so the remainder takes the sign of the divisor.
            if (remainder != 0 && (remainder < 0) != (right.whole < 0)) {
                // For -7 and 2, C++ gives -3 and remainder -1; the signs differ, so they become -4
                // and 1. For -7 and -2 it gives 3 and -1, which already agree with Python.
                --quotient;
                remainder += right.whole;
            }
            return Whole(op == Op::FloorDivide ? quotient : remainder);
        }
        default: throw NotPlain();
    }
}

// Hands out a text that no value of this row uses yet. It still holds what an earlier row wrote,
// so the caller has to replace its contents. Adding one must not move the others, because values
// refer to them.
String& PlainCode::MadeText() {
    if (m_madeCount == m_madeTexts.size())
        m_madeTexts.emplace_back();
    return m_madeTexts[m_madeCount++];
}

PlainCode::Value PlainCode::CaseOf(Op op, const Value& text) {
    if (text.kind != Kind::Text || !IsAscii(text.text))
        throw NotPlain();
    const auto changes = [&](char c) { return op == Op::Upper ? c >= 'a' && c <= 'z' : c >= 'A' && c <= 'Z'; };
    // A text that has nothing to change is passed on as it is, without a copy.
    if (std::ranges::none_of(text.text, changes))
        return text;
    String& made = MadeText();
    made.assign(text.text);
    for (char& c : made) {
        // In ASCII the two cases of a letter differ only in this bit: 'a' is 0x61 and 'A' is 0x41.
        if (changes(c))
            c = static_cast<char>(c ^ 0x20);
    }
    return {.kind = Kind::Text, .text = made};
}

// Each joining writes to a text of its own, so `left` may be the result of an earlier one: `a + '
// ' + b` uses two made texts per row.
PlainCode::Value PlainCode::Concatenation(StringView left, StringView right) {
    String& made = MadeText();
    made.clear();
    // The full length is known here, so the text needs to grow at most once, and not at all if an
    // earlier row left enough room.
    made.reserve(left.size() + right.size());
    made.append(left).append(right);
    return {.kind = Kind::Text, .text = made};
}

}  // namespace kessaline::python
