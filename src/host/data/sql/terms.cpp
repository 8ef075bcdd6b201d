#include "host/data/sql/terms.h"

#include <algorithm>

#include "host/data/sql/tokens.h"
#include "platform/guid.h"

namespace kessaline::sql {
namespace {

using Node = WhereClause::Node;
using Type = Node::Type;
using Values = std::span<const Variant* const>;

StringView TypeName(Type type) {
    constexpr StringView c_names[] = {"null",   "a condition", "a number",         "a text",
                                      "a GUID", "a date",      "a shape or a blob"};
    return c_names[static_cast<int>(type)];
}

/// A constant in SQLite's dialect, of the same storage class; empty for a date, which SQLite has no class for.
String LiteralSql(const Variant& value) {
    switch (value.GetKind()) {
        case Variant::Kind::Null: return "NULL";
        case Variant::Kind::Integer: return std::to_string(value.Integer());
        case Variant::Kind::Real: {
            if (!std::isfinite(value.Real()))
                return {};
            String text = Format("{:.17g}", value.Real());
            return text.find_first_of(".e") == String::npos ? text + ".0" : text;
        }
        case Variant::Kind::Text:
            return value.Text().find_first_of(StringView("\0\x01\x02\x03", 4)) == String::npos ? QuoteLiteral(value)
                                                                                               : String();
        default: return {};
    }
}

/// `condition`, or a value of another storage class in one of the fields that it reads.
String OrOtherStorage(const String& condition, const std::vector<String>& otherStorage) {
    if (otherStorage.empty())
        return condition;
    String text = "(" + condition;
    for (const String& other : otherStorage)
        text.append(" OR ").append(other);
    return text + ")";
}

/// Of a condition whose `sql` SQLite computes as we do where its fields hold values of their usual storage class.
void BoundBySql(Node& node) {
    if ((node.type != Type::Condition && node.type != Type::Null) || node.sql.empty())
        return;
    node.sqlIfTrue = OrOtherStorage(node.sql, node.otherStorage);
    node.sqlIfFalse = OrOtherStorage("(NOT " + node.sql + ")", node.otherStorage);
}

Term ConstantOf(Type type, Variant value) {
    Node node{type, std::move(value)};
    // A truth, which not every dialect takes for a number.
    if (type == Type::Condition && !node.constant.IsNull())
        node.sql = node.constant.Integer() != 0 ? "(1 = 1)" : "(1 = 0)";
    else if (type != Type::Date && type != Type::Guid)
        node.sql = LiteralSql(node.constant);
    BoundBySql(node);
    return std::make_shared<Node>(std::move(node));
}

/// The SQL of all the operands, joined by `separator`; empty where one has none.
String SqlOfAll(const Terms& operands, StringView separator) {
    String sql;
    for (const Term& operand : operands) {
        if (operand->sql.empty())
            return {};
        sql.append(sql.empty() ? "" : separator).append(operand->sql);
    }
    return "(" + sql + ")";
}

Term Computed(Type type, const Terms& operands, std::function<Variant(const Row&)> compute, String sql = {}) {
    constexpr int64_t c_maxSteps = 100'000'000;
    Node node{.type = type, .compute = std::move(compute), .sql = std::move(sql)};
    for (const Term& operand : operands) {
        node.depth = std::max(node.depth, operand->depth + 1);
        node.steps += operand->steps;
        for (const String& other : operand->otherStorage) {
            if (std::ranges::find(node.otherStorage, other) == node.otherStorage.end())
                node.otherStorage.push_back(other);
        }
    }
    if (node.depth > c_maxDepth || node.steps > c_maxSteps)
        RejectClause("it is nested too deeply.");
    if (!operands.empty() && std::ranges::all_of(operands, &Node::IsConstant))
        return ConstantOf(type, node.compute({}));
    BoundBySql(node);
    return std::make_shared<Node>(std::move(node));
}

/// The bounds of the conditions joined by `separator`: empty where one is empty, unless `leaveOut` lets those go,
/// which only widens what the whole admits.
/// `parts` joined by AND or OR, paired off as a balanced tree: SQLite refuses a clause nested deeper than 1,000, which
/// a chain of a thousand ORs would be, and either operator gives the same whichever way it is grouped.
String Grouped(std::span<const String> parts, StringView separator) {
    if (parts.size() == 1)
        return parts[0];
    const size_t half = parts.size() / 2;
    return "(" + Grouped(parts.first(half), separator) + String(separator) + Grouped(parts.subspan(half), separator) +
           ")";
}

String JunctionSqlOfAll(const Terms& operands, StringView separator) {
    std::vector<String> parts;
    for (const Term& operand : operands) {
        if (operand->sql.empty())
            return {};
        parts.push_back(operand->sql);
    }
    return parts.size() == 1 ? "(" + parts[0] + ")" : Grouped(parts, separator);
}

String BoundOfAll(const Terms& conditions, String Node::*bound, StringView separator, bool leaveOut) {
    std::vector<String> parts;
    for (const Term& condition : conditions) {
        const String& part = (*condition).*bound;
        if (part.empty() && !leaveOut)
            return {};
        if (!part.empty())
            parts.push_back(part);
    }
    if (parts.empty())
        return {};
    return parts.size() == 1 ? "(" + parts[0] + ")" : Grouped(parts, separator);
}

/// What a text constant stands for where a value of another type is wanted.
std::optional<Variant> Reinterpret(const Variant& text, Type wanted) {
    if (wanted == Type::Guid) {
        const auto guid = Guid::Parse(text.Text());
        return guid ? guid->Text() : text;
    }
    if (const auto whole = wanted == Type::Number ? ParseInteger(text.Text()) : std::nullopt)
        return *whole;
    if (const auto real = wanted == Type::Number ? ParseDouble(text.Text()) : std::nullopt)
        return *real;
    if (const auto date = wanted == Type::Date ? text.ToDate() : std::nullopt)
        return *date;
    return std::nullopt;
}

Term As(Type wanted, Term term) {
    const auto both = [&](Type a, Type b) { return std::minmax(wanted, term->type) == std::minmax(a, b); };
    if (term->IsConstant() && term->constant.IsText() && wanted != Type::Text) {
        if (const auto value = Reinterpret(term->constant, wanted))
            return ConstantOf(wanted, *value);
    }
    if (term->type == wanted || term->type == Type::Null || both(Type::Text, Type::Guid) ||
        both(Type::Condition, Type::Number))
        return term;
    RejectClause(Format("{}{} stands where {} is needed.", TypeName(term->type),
                        term->IsConstant() ? " (" + QuoteLiteral(term->constant) + ")" : "", TypeName(wanted)));
}

bool IsTruth(const Term& term) {
    return term->type == Type::Condition;
}

/// Brings terms to one type: the first that is neither null nor that of a text constant, which can be reinterpreted.
Type Unify(Terms& terms) {
    const auto decides = [](const Term& term) { return term->type != Type::Null && !term->constant.IsText(); };
    const auto decisive = std::ranges::find_if(terms, decides);
    const Type type = decisive == terms.end() ? Type::Text : (*decisive)->type;
    if (type == Type::Opaque)
        RejectClause("a shape or a blob can only be tested with IS NULL.");
    for (Term& term : terms)
        term = As(type, term);
    return type;
}

/// AND or OR: one operand that has the `decisive` value decides.
Term Junction(Terms conditions, bool decisive) {
    if (conditions.size() == 1)
        return conditions[0];
    std::ranges::transform(conditions, conditions.begin(), AsCondition);
    const StringView separator = decisive ? " OR " : " AND ", opposite = decisive ? " AND " : " OR ";
    String sql = JunctionSqlOfAll(conditions, separator);
    // A conjunction is true where all its conditions are, and false where one is: those that SQLite cannot compute
    // may be left out of what admits the rows where it is true. A disjunction is the other way round.
    String ifTrue = BoundOfAll(conditions, &Node::sqlIfTrue, separator, !decisive),
           ifFalse = BoundOfAll(conditions, &Node::sqlIfFalse, opposite, decisive);
    Term junction = Computed(
        Type::Condition, conditions,
        [conditions, decisive](const Row& row) -> Variant {
            bool unknown = false;
            Variant scratch;
            for (const Term& condition : conditions) {
                const Variant& value = condition->Evaluate(row, scratch);
                if (value.IsNull())
                    unknown = true;
                else if (value.Integer() == decisive)
                    return decisive;
            }
            return unknown ? Variant() : !decisive;
        },
        std::move(sql));
    if (!junction->IsConstant()) {
        const auto node = std::const_pointer_cast<Node>(junction);
        node->sqlIfTrue = std::move(ifTrue);
        node->sqlIfFalse = std::move(ifFalse);
    }
    return junction;
}

size_t CharacterSize(StringView text, size_t at) {
    return Left(text.substr(at), 1).size();
}

/// Only the last "%" is ever returned to, so the time is at worst the product of the two lengths.
bool MatchesPattern(StringView text, StringView pattern, StringView escape) {
    size_t t = 0, p = 0, retryText = 0, retryPattern = StringView::npos;
    while (t < text.size() || p < pattern.size()) {
        const bool escaped = !escape.empty() && pattern.substr(p).starts_with(escape);
        p += escaped ? escape.size() : 0;
        const StringView wanted = Left(pattern.substr(p), 1);
        if (!escaped && wanted == "%") {
            retryPattern = ++p;
            retryText = t;
        } else if (t < text.size() && !wanted.empty() &&
                   ((!escaped && wanted == "_") || text.substr(t).starts_with(wanted))) {
            t += CharacterSize(text, t);
            p += wanted.size();
        } else if (retryPattern != StringView::npos && retryText < text.size()) {
            t = retryText += CharacterSize(text, retryText);
            p = retryPattern;
        } else {
            return false;
        }
    }
    return true;
}

double Real(const Variant* number) {
    return number->ToDouble().value_or(c_nan);
}

int64_t Whole(const Variant* number) {
    constexpr int64_t c_farBeyondAnyText = int64_t{1} << 40;
    return std::clamp(number->ToInteger().value_or(0), -c_farBeyondAnyText, c_farBeyondAnyText);
}

Variant Finite(double value) {
    return std::isfinite(value) ? value : Variant();
}

/// Whole numbers stay exact for as long as the result has room in 64 bits.
template <class Operation>
Variant Arithmetic(Values v) {
    if (v[0]->GetKind() == Variant::Kind::Integer && v[1]->GetKind() == Variant::Kind::Integer) {
        const long double exact = Operation{}(static_cast<long double>(v[0]->Integer()), v[1]->Integer());
        if (std::abs(exact) < 0x1p63L)
            return static_cast<int64_t>(exact);
    }
    return Finite(Operation{}(Real(v[0]), Real(v[1])));
}

/// Of two whole numbers, whole and towards zero, as SQLite and PostgreSQL divide them; by zero, null.
Variant Quotient(Values v) {
    if (v[0]->GetKind() == Variant::Kind::Integer && v[1]->GetKind() == Variant::Kind::Integer) {
        const int64_t dividend = v[0]->Integer(), divisor = v[1]->Integer();
        if (divisor == 0)
            return {};
        if (divisor != -1 || dividend != std::numeric_limits<int64_t>::min())
            return dividend / divisor;
    }
    return Finite(Real(v[0]) / Real(v[1]));
}

constexpr auto c_remainder = [](auto a, auto b) { return std::fmod(a, b); };

Variant Round(Values v) {
    const double factor = std::pow(10.0, v.size() > 1 ? Real(v[1]) : 0);
    return Finite(std::round(Real(v[0]) * factor) / factor);
}

Variant Substring(Values v) {
    const int64_t start = Whole(v[1]) - 1, first = std::max<int64_t>(start, 0);
    if (v.size() == 2)
        return Mid(v[0]->Text(), first);
    return Mid(v[0]->Text(), first, std::max<int64_t>(start + Whole(v[2]) - first, 0));
}

template <int CivilTime::*Part>
Variant PartOfDate(Values v) {
    return v[0]->Date().Civil().*Part;
}

/// It is not called when an argument is null, for then so is the result.
struct Function {
    static constexpr size_t c_maxArguments = 3;

    StringView name;
    Type result;
    /// A letter for each argument: n number, t text, d date; a capital one may be left out.
    StringView arguments;
    Variant (*apply)(Values);
};

constexpr Function c_functions[] = {
    {"+", Type::Number, "nn", Arithmetic<std::plus<>>},
    {"-", Type::Number, "nn", Arithmetic<std::minus<>>},
    {"*", Type::Number, "nn", Arithmetic<std::multiplies<>>},
    {"/", Type::Number, "nn", Quotient},
    {"%", Type::Number, "nn", Arithmetic<decltype(c_remainder)>},
    {"MOD", Type::Number, "nn", Arithmetic<decltype(c_remainder)>},
    {"POWER", Type::Number, "nn", [](Values v) { return Finite(std::pow(Real(v[0]), Real(v[1]))); }},
    {"ABS", Type::Number, "n", [](Values v) { return Real(v[0]) < 0 ? Finite(-Real(v[0])) : *v[0]; }},
    {"FLOOR", Type::Number, "n", [](Values v) { return Finite(std::floor(Real(v[0]))); }},
    {"CEILING", Type::Number, "n", [](Values v) { return Finite(std::ceil(Real(v[0]))); }},
    {"ROUND", Type::Number, "nN", Round},
    {"||", Type::Text, "tt", [](Values v) -> Variant { return v[0]->Text() + v[1]->Text(); }},
    {"UPPER", Type::Text, "t", [](Values v) -> Variant { return ToUpper(v[0]->Text()); }},
    {"LOWER", Type::Text, "t", [](Values v) -> Variant { return ToLower(v[0]->Text()); }},
    {"TRIM", Type::Text, "t", [](Values v) -> Variant { return Trim(v[0]->Text()); }},
    {"CHAR_LENGTH", Type::Number, "t", [](Values v) -> Variant { return CharacterCount(v[0]->Text()); }},
    {"SUBSTRING", Type::Text, "tnN", Substring},
    {"YEAR", Type::Number, "d", PartOfDate<&CivilTime::year>},
    {"MONTH", Type::Number, "d", PartOfDate<&CivilTime::month>},
    {"DAY", Type::Number, "d", PartOfDate<&CivilTime::day>},
    {"HOUR", Type::Number, "d", PartOfDate<&CivilTime::hour>},
    {"MINUTE", Type::Number, "d", PartOfDate<&CivilTime::minute>},
    {"SECOND", Type::Number, "d", PartOfDate<&CivilTime::second>},
};

Type TypeOfLetter(char letter) {
    return letter == 't' ? Type::Text : letter == 'd' ? Type::Date : Type::Number;
}

/// A loosely typed file may hold a value of any kind in any field; one of the wrong kind counts as null.
bool Suits(const Variant& value, char letter) {
    return letter == 't' ? value.IsText() : letter == 'd' ? value.GetKind() == Variant::Kind::Date : value.IsNumber();
}

Term Coalesce(Terms choices) {
    const Type type = Unify(choices);
    return Computed(type == Type::Condition ? Type::Number : type, choices, [choices](const Row& row) -> Variant {
        Variant scratch;
        for (const Term& choice : choices) {
            if (const Variant& value = choice->Evaluate(row, scratch); !value.IsNull())
                return value;
        }
        return {};
    });
}

/// A field of a numeric column compared with a number: where it holds a text or a blob, SQLite finds it greater than
/// the number, and unequal, so that such a row needs no test of its own on that side.
void SpareOtherStorageTest(const Term& comparison, const Terms& sides, bool ifLess, bool ifGreater) {
    const auto isField = [](const Term& side) { return side->field && !side->compute && side->othersRankAboveNumbers; };
    const auto isNumber = [](const Term& side) { return side->IsConstant() && side->constant.IsNumber(); };
    const bool fieldFirst = isField(sides[0]) && isNumber(sides[1]);
    if (comparison->IsConstant() || comparison->sql.empty() ||
        (!fieldFirst && !(isNumber(sides[0]) && isField(sides[1]))))
        return;
    // Whether the comparison holds where the field's value is the greater.
    const bool holdsIfFieldGreater = fieldFirst ? ifGreater : ifLess;
    const auto node = std::const_pointer_cast<Node>(comparison);
    if (holdsIfFieldGreater)
        node->sqlIfTrue = node->sql;
    else
        node->sqlIfFalse = "(NOT " + node->sql + ")";
}

}  // namespace

Term Constant(Variant value) {
    const Type type = value.IsNull()     ? Type::Null
                      : value.IsNumber() ? Type::Number
                      : value.IsText()   ? Type::Text
                                         : Type::Date;
    return ConstantOf(type, std::move(value));
}

Term Truth(bool value) {
    return ConstantOf(Type::Condition, value);
}

String FieldMark(char mark, int field) {
    return mark + std::to_string(field) + mark;
}

String OtherStorageSql(const Field& field) {
    const String column = "t." + QuoteIdentifier(field.name);
    // SQLite orders every number before every text, and every text before every blob.
    if (field.type == FieldType::Text || field.type == FieldType::Xml)
        return Format("{0} < '' OR {0} >= x''", column);
    // A Single is read as the shortest decimal that it rounds to, which SQLite does not compare.
    if (IsNumericType(field.type) && field.type != FieldType::Oid && field.type != FieldType::Single)
        return Format("{} >= ''", column);
    return {};
}

Term FieldValue(const Fields& fields, int field) {
    const String column = FieldMark(c_valueMark, field);
    const auto stored = [&](Type type) {
        Node node{.type = type, .field = field};
        if (!OtherStorageSql(fields[field]).empty()) {
            node.sql = FieldMark(type == Type::Text ? c_textMark : c_valueMark, field);
            node.otherStorage.push_back(FieldMark(c_otherStorageMark, field));
        }
        // Their declared types give these columns a numeric affinity, under which SQLite ranks a text or a blob that
        // they hold above every number.
        const FieldType stored = fields[field].type;
        node.othersRankAboveNumbers =
            stored == FieldType::Integer || stored == FieldType::BigInteger || stored == FieldType::Double;
        return std::make_shared<Node>(std::move(node));
    };
    switch (fields[field].type) {
        case FieldType::Oid:
            return Computed(
                Type::Number, {}, [](const Row& row) { return row.oid; }, column);
        case FieldType::Geometry:
            return Computed(Type::Opaque, {}, [](const Row& row) { return row.shape.IsEmpty() ? Variant() : 1; });
        case FieldType::Text:
        case FieldType::Xml: return stored(Type::Text);
        case FieldType::Guid:
        case FieldType::GlobalId: return stored(Type::Guid);
        case FieldType::Date: return stored(Type::Date);
        default: return stored(IsNumericType(fields[field].type) ? Type::Number : Type::Opaque);
    }
}

Term AsCondition(Term term) {
    if (term->type != Type::Condition && term->type != Type::Null)
        RejectClause(Format("{} stands where a condition is needed.", TypeName(term->type)));
    return term;
}

Term AnyOf(Terms conditions) {
    return Junction(std::move(conditions), true);
}

Term AllOf(Terms conditions) {
    return Junction(std::move(conditions), false);
}

Term Not(Term condition) {
    Term negation = Computed(
        Type::Condition, {AsCondition(condition)},
        [condition](const Row& row) {
            Variant scratch;
            const Variant& value = condition->Evaluate(row, scratch);
            return value.IsNull() ? Variant() : value.Integer() == 0;
        },
        condition->sql.empty() ? String() : "(NOT " + condition->sql + ")");
    if (!negation->IsConstant()) {
        const auto node = std::const_pointer_cast<Node>(negation);
        node->sqlIfTrue = condition->sqlIfFalse;
        node->sqlIfFalse = condition->sqlIfTrue;
    }
    return negation;
}

Term Comparison(StringView symbol, Term left, Term right) {
    Terms sides{std::move(left), std::move(right)};
    // Not every dialect compares a truth with a number.
    Unify(sides);
    const bool ofTruths = std::ranges::any_of(sides, IsTruth);
    const auto has = [&](char c) { return symbol.find(c) != StringView::npos; };
    const bool ifLess = has('<') || has('!'), ifEqual = has('=') && !has('!'), ifGreater = has('>') || has('!');
    const StringView sqlSymbol = symbol == "!=" ? "<>" : symbol;
    Term comparison = Computed(
        Type::Condition, sides,
        [=](const Row& row) -> Variant {
            Variant leftScratch, rightScratch;
            const Variant &a = sides[0]->Evaluate(row, leftScratch), &b = sides[1]->Evaluate(row, rightScratch);
            if (a.IsNull() || b.IsNull())
                return {};
            const int order = Compare(a, b);
            return order < 0 ? ifLess : order == 0 ? ifEqual : ifGreater;
        },
        ofTruths ? String() : SqlOfAll(sides, Format(" {} ", sqlSymbol)));
    SpareOtherStorageTest(comparison, sides, ifLess, ifGreater);
    return comparison;
}

Term IsNull(Term operand) {
    return Computed(
        Type::Condition, {operand},
        [operand](const Row& row) {
            Variant scratch;
            return operand->Evaluate(row, scratch).IsNull();
        },
        operand->sql.empty() ? String() : "(" + operand->sql + " IS NULL)");
}

Term In(Term operand, Terms members) {
    if (!std::ranges::all_of(members, &Node::IsConstant)) {
        for (Term& member : members)
            member = Comparison("=", operand, member);
        return AnyOf(std::move(members));
    }
    members.insert(members.begin(), operand);
    // Not every dialect compares a truth with a number.
    Unify(members);
    const bool ofTruths = std::ranges::any_of(members, IsTruth);
    std::vector<Variant> sorted;
    for (size_t i = 1; i < members.size(); ++i)
        sorted.push_back(members[i]->constant);
    std::ranges::sort(sorted);
    const String list = SqlOfAll(Terms(members.begin() + 1, members.end()), ", ");
    const String sql =
        ofTruths || members[0]->sql.empty() || list.empty() ? String() : "(" + members[0]->sql + " IN " + list + ")";
    return Computed(
        Type::Condition, members,
        [operand = members[0], sorted](const Row& row) -> Variant {
            Variant scratch;
            const Variant& value = operand->Evaluate(row, scratch);
            if (!value.IsNull() && std::ranges::binary_search(sorted, value))
                return true;
            return value.IsNull() || sorted.front().IsNull() ? Variant() : false;
        },
        sql);
}

Term Like(Term operand, Term pattern, String escape) {
    const Terms sides{As(Type::Text, std::move(operand)), As(Type::Text, std::move(pattern))};
    return Computed(Type::Condition, sides, [sides, escape](const Row& row) {
        Variant textScratch, patternScratch;
        const Variant &text = sides[0]->Evaluate(row, textScratch), &form = sides[1]->Evaluate(row, patternScratch);
        return text.IsText() && form.IsText() ? MatchesPattern(text.Text(), form.Text(), escape) : Variant();
    });
}

Term Call(StringView name, Terms arguments) {
    if (name == "COALESCE")
        return Coalesce(std::move(arguments));
    const Function* function = std::ranges::find(c_functions, name, &Function::name);
    if (function == std::end(c_functions))
        RejectClause(Format("there is no function {}.", name));
    const StringView letters = function->arguments;
    if (arguments.size() > letters.size() || arguments.size() < letters.size() - letters.ends_with('N'))
        RejectClause(Format("{} does not take {} arguments.", name, arguments.size()));
    for (size_t i = 0; i < arguments.size(); ++i)
        arguments[i] = As(TypeOfLetter(letters[i]), arguments[i]);

    return Computed(function->result, arguments, [function, arguments](const Row& row) -> Variant {
        Variant scratch[Function::c_maxArguments];
        const Variant* values[Function::c_maxArguments];
        for (size_t i = 0; i < arguments.size(); ++i) {
            values[i] = &arguments[i]->Evaluate(row, scratch[i]);
            if (!Suits(*values[i], function->arguments[i]))
                return {};
        }
        return function->apply({values, arguments.size()});
    });
}

}  // namespace kessaline::sql
