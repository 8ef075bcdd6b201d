/*
 * Turns VB source into closures that run later on a Machine: each parse method consumes its tokens
 * and returns a Statement, a Condition or an Expression, and nothing is executed meanwhile.
 * Compile makes its passes over one shared Names in a fixed order: function signatures, main code,
 * the separate expression, function bodies. At run time control travels as a Flow value: a
 * statement answers Next to go on, while an exit value climbs through the sequences around it
 * until the loop it belongs to turns it back into Next. The parse methods share the reader
 * m_tokens and the stack m_exits, so each must leave the reader just behind what it has consumed.
 */
#include "host/expression/vb/compiler.h"

#include "host/expression/vb/expression_parser.h"

namespace kessaline::vb {
namespace {

using Condition = std::function<bool(Machine&)>;

// One If or ElseIf with its body. The order in the vector of branches is the order in which the
// conditions are tried.
struct Branch {
    Condition condition;
    Statement body;
};

Flow Nothing(Machine&) {
    return Flow::Next;
}

// Joins statements into one that stops at the first flow other than Next and hands it to the
// caller, which is how an Exit skips the rest of a block. An empty list and a single statement
// need no loop, so they are returned without the extra call layer.
Statement Sequence(std::vector<Statement> statements) {
    if (statements.empty())
        return Nothing;
    if (statements.size() == 1)
        return std::move(statements.front());
    return [statements = std::move(statements)](Machine& machine) {
        for (const Statement& statement : statements) {
            if (const Flow flow = statement(machine); flow != Flow::Next)
                return flow;
        }
        return Flow::Next;
    };
}

// A typed variable converts on each store, so it holds a value of its declared type whatever was
// assigned. An empty convert stores the value as it is.
void Store(Machine& machine, const Variable& variable, Value value) {
    machine[variable] = variable.convert ? variable.convert(value) : std::move(value);
}

/// Runs the body of a loop once. None means that the loop goes on; else it ends with the flow that is given.
std::optional<Flow> RunRound(Machine& machine, const Statement& body, std::optional<Flow> ownExit) {
    // Ticks before the body, so a loop with an empty body is still counted once a round.
    machine.Tick();
    const Flow flow = body(machine);
    if (flow == Flow::Next)
        return std::nullopt;
    // The loop's own exit ends here and becomes Next, so the statement after the loop runs.
    // Another exit passes on unchanged: an Exit For inside a Do loop ends the Do and then the For
    // around it. With no own exit the comparison is false for each flow, and all exits pass
    // through.
    return flow == ownExit ? Flow::Next : flow;
}

// Serves Do and While alike. An empty condition counts as "go on", so a loop with neither
// condition runs until its body returns an exit flow or a fault is thrown.
Statement Loop(Condition before, Statement body, Condition after, std::optional<Flow> ownExit) {
    return [before = std::move(before), body = std::move(body), after = std::move(after), ownExit](Machine& machine) {
        while (!before || before(machine)) {
            if (const auto end = RunRound(machine, body, ownExit))
                return *end;
            if (after && !after(machine))
                break;
        }
        return Flow::Next;
    };
}

/// Compiles the code block. Its functions may stand anywhere, so their signatures are read first and their bodies
/// last, when all global variables are known.
class CodeBlockParser : ExpressionParser {
public:
    using ExpressionParser::ExpressionParser;

    // Walks all tokens once and registers each function, so that main code can call a function
    // that stands further down. The reader is put back at the start afterwards for ParseMainCode.
    void DeclareFunctions(Program& program) {
        const TokenReader start = m_tokens;
        while (!m_tokens.At(Token::Kind::End)) {
            if (!m_tokens.At("function")) {
                m_tokens.Take();
                continue;
            }
            // The reader is saved while it stands on the word Function, since ParseFunctionBodies
            // reads the signature again from there. The pointer is used after further functions
            // have been appended, so program.functions must keep its elements in place as it
            // grows.
            m_definitions.emplace_back(m_tokens, &program.functions.emplace_back());
            m_names.AddFunction(ParseSignature(program.functions.back()), program.functions.back());
            // Closes the scope that ParseSignature opened. The signature is all that is wanted
            // now; the count of locals is taken in the later pass.
            m_names.EndFunction();
            SkipToEndOfFunction();
        }
        m_tokens = start;
    }

    // Function definitions cut the main code into pieces, which run in order as one sequence. A
    // block also stops at a stray closer such as Next or Loop, so anything but the end of the
    // tokens here is a mistake in the source.
    Statement ParseMainCode() {
        std::vector<Statement> blocks{ParseBlock()};
        while (m_tokens.At("function")) {
            SkipToEndOfFunction();
            blocks.push_back(ParseBlock());
        }
        if (!m_tokens.At(Token::Kind::End))
            m_tokens.Expected("a statement");
        return Sequence(std::move(blocks));
    }

    // Needs the definitions that DeclareFunctions has saved, and must come after ParseMainCode so
    // that a body can use a global variable declared below it. The signature is parsed a second
    // time to open the scope again, which the body then fills with its own variables before
    // EndFunction gives their number.
    void ParseFunctionBodies() {
        for (const auto& [start, function] : m_definitions) {
            m_tokens = start;
            ParseSignature(*function);
            function->body = ParseBlockLeftBy(Flow::ExitFunction);
            m_tokens.Expect("End Function");
            function->localCount = m_names.EndFunction();
        }
    }

private:
    /// Opens the function's scope and gives its name.
    const Token& ParseSignature(Function& function) {
        m_tokens.Expect("Function");
        const Token& name = m_tokens.ExpectName();
        m_names.BeginFunction();
        // The function's name is also a variable in its own scope, through which the body sets the
        // result. It is declared before the parameters and once more after them, because its type
        // stands behind the parameter list.
        m_names.Declare(name, nullptr);
        // This method runs twice for the same function; without the clearing, the second run would
        // append the parameters again.
        function.parameters.clear();
        if (m_tokens.Accept("(") && !m_tokens.Accept(")")) {
            do {
                // A parameter is by reference unless ByVal is written: with neither word, the
                // first Accept fails and the second is negated to true.
                const bool byReference = m_tokens.Accept("byref") || !m_tokens.Accept("byval");
                const Token& parameter = m_tokens.ExpectName();
                function.parameters.push_back({m_names.Declare(parameter, ParseType()), byReference});
            } while (m_tokens.Accept(","));
            m_tokens.Expect(")");
        }
        m_names.Declare(name, ParseType());
        return name;
    }

    // Stops at the pair "end" and "function", so an End If or End Select inside the body is passed
    // over. If the tokens run out first, the Expect reports the missing End Function.
    void SkipToEndOfFunction() {
        while (!m_tokens.At(Token::Kind::End) && !(m_tokens.At("end") && m_tokens.Peek(1).key == "function"))
            m_tokens.Take();
        m_tokens.Expect("End Function");
    }

    // An empty Conversion means that no As clause was given. The type's name is looked up before
    // it is taken, so the reader still stands on an unknown name when the fault is raised.
    Conversion ParseType() {
        if (!m_tokens.Accept("as"))
            return nullptr;
        const auto conversion = FindType(m_tokens.Peek().key);
        if (!conversion)
            m_tokens.Expected("a type such as Double, Long, String or Date");
        m_tokens.Take();
        return *conversion;
    }

    // These words end a block without being consumed; the method that opened the block then
    // demands the closer it needs. That is how a Next inside a Do loop is found to be wrong.
    // "function" is among them because a definition may interrupt the main code.
    bool AtEndOfBlock() const {
        constexpr StringView closers[] = {"end", "else", "elseif", "case", "next", "loop", "wend", "function"};
        return m_tokens.At(Token::Kind::End) || std::ranges::count(closers, m_tokens.Peek().key) > 0;
    }

    void SkipSeparators(bool withinLine = false) {
        while (m_tokens.At(":") || (!withinLine && m_tokens.At(Token::Kind::EndOfLine)))
            m_tokens.Take();
    }

    // Within a line only colons separate statements, and the end of the line ends the block.
    // Otherwise line ends are skipped like colons. After a statement there must be a separator or
    // a closer, so leftover words are reported instead of being read as a new statement.
    Statement ParseBlock(bool withinLine = false) {
        const Nested nested(*this);
        std::vector<Statement> statements;
        for (SkipSeparators(withinLine); !AtEndOfBlock() && !m_tokens.AtEndOfLine(); SkipSeparators(withinLine)) {
            statements.push_back(ParseStatement());
            if (!AtEndOfBlock() && !m_tokens.AtEndOfLine() && !m_tokens.At(":"))
                m_tokens.Expected("the end of the statement");
        }
        return Sequence(std::move(statements));
    }

    // Keeps the exit on the stack just while the block is parsed, so that ParseExit accepts it
    // inside the block and not after it.
    Statement ParseBlockLeftBy(Flow exit) {
        m_exits.push_back(exit);
        Statement block = ParseBlock();
        m_exits.pop_back();
        return block;
    }

    Statement ParseStatement() {
        if (m_tokens.Accept("dim") || m_tokens.Accept("const"))
            return ParseDeclarations();
        if (m_tokens.Accept("if"))
            return ParseIf();
        if (m_tokens.Accept("select"))
            return ParseSelect();
        if (m_tokens.Accept("for"))
            return m_tokens.Accept("each") ? ParseForEach() : ParseFor();
        if (m_tokens.Accept("do"))
            return ParseDo();
        // While is tested but not taken, since ParseLoopCondition consumes the word itself.
        if (m_tokens.At("while"))
            return ParseWhile();
        if (m_tokens.Accept("exit"))
            return ParseExit();
        if (m_tokens.Accept("randomize"))
            return Nothing;  // the random numbers are seeded already
        if (!IsName(m_tokens.Peek()))
            m_tokens.Expected("a statement");
        const Token& name = m_tokens.Take();
        // Inside its own body a function's name is a variable too. With "=" behind it, as in Area
        // = w * h, it is assigned; otherwise it is a call. This test comes before the one for
        // array elements, so that Area(2) as a statement is read as a call.
        if (const Function* function = m_names.FindFunction(name); function && !m_tokens.At("=")) {
            return [call = ParseCall(name, *function)](Machine& machine) {
                call(machine);
                return Flow::Next;
            };
        }
        if (m_tokens.At("(") && m_names.IsVariable(name))
            return ParseElementAssignment(name);
        // Two words in a row, as in Foo bar, name the unknown statement rather than complain of a
        // missing "=".
        if (m_tokens.At(Token::Kind::Word))
            throw Fault{Format("there is no statement {}", name.text), name.position};
        m_tokens.Expect("=");
        const Variable variable = m_names.Write(name);
        return Assignment(name, variable, ParseExpression());
    }

    // The position is copied because the token belongs to a list that Compile drops when it
    // returns. It is set after the expression has run, since a function called there sets
    // positions of its own, and a fault from the conversion belongs to this variable.
    static Statement Assignment(const Token& name, Variable variable, Expression expression) {
        return [variable, expression = std::move(expression), position = name.position](Machine& machine) {
            Value value = expression(machine);
            machine.position = position;
            Store(machine, variable, std::move(value));
            return Flow::Next;
        };
    }

    Statement ParseElementAssignment(const Token& name) {
        m_tokens.Expect("(");
        Expression index = ParseExpression();
        m_tokens.Expect(")");
        m_tokens.Expect("=");
        // The index is evaluated before the value. The position is set after both, so a bad index
        // is reported at the array's name.
        return [array = m_names.Read(name), index = std::move(index), expression = ParseExpression(),
                position = name.position](Machine& machine) {
            const Value at = index(machine), value = expression(machine);
            machine.position = position;
            machine[array].SetElement(at.ToInteger(), value);
            return Flow::Next;
        };
    }

    Statement ParseDeclarations() {
        std::vector<Statement> assignments;
        do {
            const Token& name = m_tokens.ExpectName();
            Expression initial = m_tokens.Accept("(") ? ParseNewArray(name) : nullptr;
            const Conversion convert = ParseType();
            // The type of an array declaration is not attached to the variable: it would be
            // applied to the array as a whole when that is stored.
            const Variable variable = m_names.Declare(name, initial ? nullptr : convert);
            if (m_tokens.Accept("="))
                initial = ParseExpression();
            else if (!initial && convert)
                initial = [](Machine&) { return Value(); };
            if (initial)
                assignments.push_back(Assignment(name, variable, std::move(initial)));
        } while (m_tokens.Accept(","));
        return Sequence(std::move(assignments));
    }

    // The number in the parentheses is the last index, not the size: Dim a(5) gives 5 + 1 = 6
    // elements, 0 to 5. Empty parentheses count as -1, which gives -1 + 1 = 0 elements.
    Expression ParseNewArray(const Token& name) {
        Expression lastIndex = m_tokens.At(")") ? [](Machine&) { return Value(-1); } : ParseExpression();
        m_tokens.Expect(")");
        return [lastIndex = std::move(lastIndex), position = name.position](Machine& machine) -> Value {
            const Value last = lastIndex(machine);
            machine.position = position;
            return std::vector<Value>(CheckedSize(Add(last, 1).ToInteger()));
        };
    }

    // With wanted as false the result is turned round, which makes Until out of the same code as
    // While.
    Condition ParseCondition(bool wanted = true) {
        const Position position = m_tokens.Peek().position;
        return [=, expression = ParseExpression()](Machine& machine) {
            const Value value = expression(machine);
            machine.position = position;
            return value.Holds() == wanted;
        };
    }

    Statement ParseIf() {
        std::vector<Branch> branches;
        bool withinLine = false;
        do {
            Condition condition = ParseCondition();
            m_tokens.Expect("Then");
            // The first Then decides the form for the whole statement: if something follows it on
            // its line, the later branches and the Else are read within the line as well.
            withinLine |= branches.empty() && !m_tokens.AtEndOfLine();
            branches.push_back({std::move(condition), ParseBlock(withinLine)});
        } while (m_tokens.Accept("elseif"));
        Statement otherwise = m_tokens.Accept("else") ? ParseBlock(withinLine) : Nothing;
        // The block form must be closed. The one-line form ends with its line, but an End If on
        // that same line is accepted and consumed.
        if (!withinLine || (m_tokens.At("end") && m_tokens.Peek(1).key == "if"))
            m_tokens.Expect("End If");
        return [branches = std::move(branches), otherwise = std::move(otherwise)](Machine& machine) {
            // Conditions are evaluated in order up to the first that holds, so a later ElseIf has
            // no effects, and raises no fault, once a branch is chosen.
            const auto chosen = std::ranges::find_if(branches, [&](const Branch& b) { return b.condition(machine); });
            return (chosen != branches.end() ? chosen->body : otherwise)(machine);
        };
    }

    using CaseTest = std::function<bool(Machine&, const Value& subject)>;

    // The subject is evaluated once. Cases are tried from the top and the first match ends the
    // search, so a Case Else placed before others hides them.
    Statement ParseSelect() {
        m_tokens.Expect("Case");
        Expression subject = ParseExpression();
        SkipSeparators();
        std::vector<std::pair<std::vector<CaseTest>, Statement>> cases;
        while (m_tokens.Accept("case")) {
            std::vector<CaseTest> tests;
            do {
                tests.push_back(ParseCaseTest());
            } while (m_tokens.Accept(","));
            cases.emplace_back(std::move(tests), ParseBlock());
        }
        m_tokens.Expect("End Select");
        return [subject = std::move(subject), cases = std::move(cases)](Machine& machine) {
            const Value value = subject(machine);
            for (const auto& [tests, body] : cases) {
                if (std::ranges::any_of(tests, [&](const CaseTest& test) { return test(machine, value); }))
                    return body(machine);
            }
            return Flow::Next;
        };
    }

    // Gives one of the tests that commas separate: Else, Is with a comparison, a range with To, or
    // a plain value, which is compared with "=".
    CaseTest ParseCaseTest() {
        if (m_tokens.Accept("else"))
            return [](Machine&, const Value&) { return true; };
        const BinaryOperator* comparison = FindBinaryOperator("=");
        if (m_tokens.Accept("is")) {
            comparison = FindBinaryOperator(m_tokens.Peek().key);
            if (!comparison || comparison->precedence != Precedence::Comparison)
                m_tokens.Expected("a comparison");
            m_tokens.Take();
        }
        Expression first = ParseExpression();
        if (!m_tokens.Accept("to")) {
            return [comparison, first = std::move(first)](Machine& machine, const Value& subject) {
                return comparison->apply(subject, first(machine)).Holds();
            };
        }
        return [first = std::move(first), last = ParseExpression()](Machine& machine, const Value& subject) {
            // Both ends belong to the range: 5 matches 1 To 5. Where Order gives no result, the
            // substitutes -1 and 1 make the test fail.
            return Order(subject, first(machine)).value_or(-1) >= 0 && Order(subject, last(machine)).value_or(1) <= 0;
        };
    }

    Statement ParseBodyOfFor(const Token& counter) {
        Statement body = ParseBlockLeftBy(Flow::ExitFor);
        m_tokens.Expect("Next");
        // The counter's name after Next is optional. A different name is left standing, and the
        // enclosing block then reports it as a missing end of the statement.
        m_tokens.Accept(counter.key);
        return body;
    }

    Statement ParseFor() {
        const Token& name = m_tokens.ExpectName();
        const Variable counter = m_names.Write(name);
        m_tokens.Expect("=");
        Expression from = ParseExpression();
        m_tokens.Expect("To");
        Expression to = ParseExpression();
        Expression by = m_tokens.Accept("step") ? ParseExpression() : [](Machine&) { return Value(1); };
        return [counter, from = std::move(from), to = std::move(to), by = std::move(by), body = ParseBodyOfFor(name),
                position = name.position](Machine& machine) {
            // Start, limit and step are evaluated once, before the first round, so changes the
            // body makes to the variables in them do not alter the loop.
            const Value first = from(machine), last = to(machine), step = by(machine);
            machine.position = position;
            const double limit = last.ToNumber(), direction = step.ToNumber() < 0 ? -1 : 1;
            Store(machine, counter, Add(first, 0));
            // Multiplying by the direction lets one test serve both ways. For 5 To 1 Step -2 the
            // products are 4, 2 and 0 for 5, 3 and 1, then -2 for -1, which ends the loop and
            // leaves the counter at -1. The counter is read anew each round, so the body can
            // change it. A step of 0 counts as upward.
            while ((limit - machine[counter].ToNumber()) * direction >= 0) {
                if (const auto end = RunRound(machine, body, Flow::ExitFor))
                    return *end;
                machine.position = position;
                Store(machine, counter, Add(machine[counter], step));
            }
            return Flow::Next;
        };
    }

    Statement ParseForEach() {
        const Token& name = m_tokens.ExpectName();
        const Variable element = m_names.Write(name);
        m_tokens.Expect("In");
        Expression array = ParseExpression();
        return [element, array = std::move(array), body = ParseBodyOfFor(name),
                position = name.position](Machine& machine) {
            const Value values = array(machine);
            machine.position = position;
            // Null gives no rounds at all instead of being asked for elements. The local holds the
            // array while the span over it is in use.
            for (const Value& value : values.IsNull() ? std::span<const Value>() : values.Elements()) {
                Store(machine, element, value);
                if (const auto end = RunRound(machine, body, Flow::ExitFor))
                    return *end;
            }
            return Flow::Next;
        };
    }

    // Takes an optional While or Until. Without either it consumes nothing and returns an empty
    // Condition, which Loop takes as "go on".
    Condition ParseLoopCondition() {
        if (m_tokens.Accept("while"))
            return ParseCondition();
        return m_tokens.Accept("until") ? ParseCondition(false) : nullptr;
    }

    Statement ParseDo() {
        Condition before = ParseLoopCondition();
        Statement body = ParseBlockLeftBy(Flow::ExitDo);
        m_tokens.Expect("Loop");
        return Loop(std::move(before), std::move(body), ParseLoopCondition(), Flow::ExitDo);
    }

    Statement ParseWhile() {
        Condition before = ParseLoopCondition();
        Statement body = ParseBlock();
        m_tokens.Expect("Wend");
        // There is no exit for While, so m_exits gets no entry and the body's exits reach the
        // statement around it.
        return Loop(std::move(before), std::move(body), nullptr, std::nullopt);
    }

    Statement ParseExit() {
        constexpr std::pair<StringView, Flow> exits[] = {
            {"for", Flow::ExitFor}, {"do", Flow::ExitDo}, {"function", Flow::ExitFunction}};
        for (const auto& [keyword, flow] : exits) {
            // An exit is accepted only where m_exits holds its flow, at any depth, so Exit For
            // works from a Do inside a For. In main code Exit Function is refused, as no function
            // body is being parsed.
            if (std::ranges::count(m_exits, flow) > 0 && m_tokens.Accept(keyword))
                return [flow](Machine&) { return flow; };
        }
        m_tokens.Expected("the For, Do or Function that Exit stands in");
    }

    // The place where each function starts, paired with the entry in the program that its body
    // will fill.
    std::vector<std::pair<TokenReader, Function*>> m_definitions;
    /// The ways out of the place that is being compiled.
    std::vector<Flow> m_exits;
};

}  // namespace

Program Compile(StringView codeBlock, StringView expression, const FieldBinder& bindField) {
    const std::vector<Token> blockTokens = Tokenize(codeBlock, true), expressionTokens = Tokenize(expression, false);
    Program program;
    Names names;
    CodeBlockParser block(TokenReader(blockTokens), names, bindField);
    block.DeclareFunctions(program);
    program.codeBlock = block.ParseMainCode();
    // The expression shares the names of the code block and is parsed after it, so it can use its
    // functions and global variables.
    program.expression = ExpressionParser(TokenReader(expressionTokens), names, bindField).ParseWhole();
    block.ParseFunctionBodies();
    program.globalCount = names.EndProgram();
    return program;
}

}  // namespace kessaline::vb
