/*
 * Ties table columns kept in SQLite to the program's field types. Declared types are written from
 * a field and read back into one, stored values are brought to the kind that their field expects,
 * and values are handed to SQLite as results, with dates as text of a fixed layout. The last
 * function changes a column's type by rewriting the table's CREATE statement in the schema, for
 * which a small splitter cuts SQL into pieces. Those pieces are views into the statement's text,
 * so their positions tell which stretch to replace.
 */
#include "host/data/gpkg/columns.h"

#include "host/data/where_clause.h"
#include "platform/error.h"

namespace kessaline::gpkg {
namespace {

/// A declared type is known by the first of these that it contains.
constexpr std::pair<StringView, FieldType> c_typeWords[] = {
    {"BOOL", FieldType::SmallInteger},
    {"TINYINT", FieldType::SmallInteger},
    {"SMALLINT", FieldType::SmallInteger},
    {"MEDIUMINT", FieldType::Integer},
    {"POINT", FieldType::Blob},
    {"INT", FieldType::BigInteger},
    {"TEXT", FieldType::Text},
    {"CHAR", FieldType::Text},
    {"CLOB", FieldType::Text},
    {"BLOB", FieldType::Blob},
    {"FLOAT8", FieldType::Double},
    {"FLOAT", FieldType::Single},
    {"DOUB", FieldType::Double},
    {"REAL", FieldType::Double},
    {"NUMERIC", FieldType::Double},
    {"DECIMAL", FieldType::Double},
    {"DATE", FieldType::Date},
    {"TIMESTAMP", FieldType::Date},
};

// Fills backwards from just before `end`, padding with zeros: 7 in three places becomes 007.
void PutDigits(char* end, int count, int number) {
    for (; count > 0; --count, number /= 10)
        *--end = static_cast<char>('0' + number % 10);
}

// What is no number, or does not fit, stays as it was stored: for an integer field 3.0 becomes 3,
// but 2.5 remains a real, as the whole number must equal the stored one.
void ConformNumber(FieldType type, Variant& value) {
    const auto real = value.IsNumber() || value.IsText() ? value.ToDouble() : std::nullopt;
    if (!real)
        return;
    // Only a value that a float holds exactly is rounded as a single. The double 0.1 is not one,
    // and keeps all its digits.
    if (!IsIntegerType(type))
        value = type == FieldType::Single && static_cast<float>(*real) == *real ? RoundToSingle(*real) : *real;
    else if (const auto whole = value.ToInteger(); whole && static_cast<double>(*whole) == *real)
        value = *whole;
}

/// A number in a date column is a Julian day or Unix time, the two forms that SQLite itself knows.
std::optional<DateTime> StoredDate(const Variant& value) {
    // Serial days put 1970-01-01 at 25569. The Julian day 2440587.5 gives 2440587.5 - 2415018.5 =
    // 25569, and the Unix time 86400 gives 1 + 25569 = 25570, the day after.
    constexpr double c_julianDayOfSerialZero = 2415018.5, c_serialOfUnixZero = 25569, c_secondsPerDay = 86400;
    if (value.GetKind() == Variant::Kind::Real)
        return DateTime::FromSerial(value.Real() - c_julianDayOfSerialZero);
    if (value.GetKind() == Variant::Kind::Integer)
        return DateTime::FromSerial(*value.ToDouble() / c_secondsPerDay + c_serialOfUnixZero);
    return value.ToDate();
}

/// Splits SQL into words, quoted texts, single characters and whole parenthesised groups, leaving out comments.
class SqlPieces {
public:
    // The views point into `sql`, which must outlive them unchanged. Each piece is at least one
    // character long, so the loop ends on malformed text too.
    static std::vector<StringView> Of(StringView sql) {
        std::vector<StringView> pieces;
        for (size_t at = SkipBlanks(sql, 0); at < sql.size(); at = SkipBlanks(sql, at + pieces.back().size()))
            pieces.push_back(sql.substr(at, PieceEnd(sql, at) - at));
        return pieces;
    }

private:
    // Where `closing` is missing, the rest of the text counts as enclosed.
    static size_t After(StringView sql, StringView closing, size_t from) {
        const size_t found = sql.find(closing, from);
        return found == StringView::npos ? sql.size() : found + closing.size();
    }

    static size_t SkipBlanks(StringView sql, size_t at) {
        for (;;) {
            at = std::min(sql.find_first_not_of(" \t\r\n\f", at), sql.size());
            const StringView start = sql.substr(at, 2);
            if (start != "--" && start != "/*")
                return at;
            at = After(sql, start == "--" ? "\n" : "*/", at + 2);
        }
    }

    static size_t PieceEnd(StringView sql, size_t at) {
        const char first = sql[at];
        if (first == '[')
            return After(sql, "]", at);
        if (first == '\'' || first == '"' || first == '`') {
            // A doubled quote stands for one inside the text: after the second quote of 'it''s'
            // another follows at once, so the loop goes on to the last.
            while (at < sql.size() && sql[at] == first)
                at = After(sql, {&first, 1}, at + 1);
            return at;
        }
        // A delimiter such as a comma is found at `at` itself, and the maximum makes it a piece of
        // one character.
        if (first != '(')
            return std::max(at + 1, std::min(sql.find_first_of(" \t\r\n\f(),'\"`[/", at), sql.size()));
        // Going through the group piece by piece keeps a parenthesis within a quoted text, a
        // comment or an inner group from closing it.
        for (at = SkipBlanks(sql, at + 1); at < sql.size() && sql[at] != ')';)
            at = SkipBlanks(sql, PieceEnd(sql, at));
        return std::min(at + 1, sql.size());
    }
};

bool IsOneOf(StringView piece, std::initializer_list<StringView> words) {
    return std::ranges::any_of(words, [&](StringView word) { return EqualsNoCase(piece, word); });
}

/// The constraints among the pieces of a column's definition, with or without NOT NULL and DEFAULT.
String KeptConstraints(std::span<const StringView> pieces, bool keepsAll) {
    String text;
    bool keeps = false;
    // The first piece is the column's name. The words of the type after it are passed over, since
    // nothing is kept before the first constraint.
    for (size_t i = 1; i < pieces.size(); ++i) {
        const StringView piece = pieces[i], before = pieces[i - 1], after = i + 1 < pieces.size() ? pieces[i + 1] : "";
        const bool startsNotNull = IsOneOf(piece, {"NOT"}) && IsOneOf(after, {"NULL"});
        // Each constraint's opening word decides for all that follows up to the next. NOT counts
        // only before NULL, as NOT DEFERRABLE belongs to a reference, and so does the DEFAULT of
        // ON DELETE SET DEFAULT.
        if (startsNotNull || (IsOneOf(piece, {"DEFAULT"}) && !IsOneOf(before, {"SET"})))
            keeps = keepsAll;
        else if (IsOneOf(piece,
                         {"CONSTRAINT", "PRIMARY", "UNIQUE", "CHECK", "COLLATE", "REFERENCES", "GENERATED", "AS"}))
            keeps = true;
        // Pieces that touched in the source stay together, as in CHECK(a > 0).
        if (keeps)
            text.append(before.end() == piece.begin() ? "" : " ").append(piece);
    }
    return text.empty() || text[0] == ' ' ? text : ' ' + text;
}

}  // namespace

// `ApplyDeclaredType` must find the same type again where it can: an Integer is written as
// MEDIUMINT because INTEGER is read as BigInteger. Oid comes back as BigInteger, and Xml, Guid and
// GlobalId as Text.
String DeclaredType(const Field& field) {
    switch (field.type) {
        case FieldType::SmallInteger: return field.meaning == ValueMeaning::Boolean ? "BOOLEAN" : "SMALLINT";
        case FieldType::Integer: return "MEDIUMINT";
        case FieldType::Oid:
        case FieldType::BigInteger: return "INTEGER";
        case FieldType::Single: return "FLOAT";
        case FieldType::Double: return "REAL";
        case FieldType::Text: return field.length > 0 ? Format("TEXT({})", field.length) : "TEXT";
        case FieldType::Xml: return "TEXT";
        case FieldType::Date: return field.daysOnly ? "DATE" : "DATETIME";
        case FieldType::Guid:
        case FieldType::GlobalId: return "TEXT(38)";
        default: return "BLOB";
    }
}

bool ApplyDeclaredType(StringView declared, Field& field) {
    // The order of the words matters: POINT and TINYINT contain INT, and FLOAT8 contains FLOAT, so
    // the longer ones come first.
    const auto* word =
        std::ranges::find_if(c_typeWords, [&](const auto& w) { return ContainsNoCase(declared, w.first); });
    if (word == std::end(c_typeWords))
        return false;
    field.type = word->second;
    if (word->first == "BOOL")
        field.meaning = ValueMeaning::Boolean;
    const size_t open = declared.find('(');
    if (field.type == FieldType::Text && open != StringView::npos) {
        // "TEXT(50)" gives 50. A length that is unreadable, not positive or too large for an int
        // becomes 0, which `DeclaredType` writes as plain TEXT.
        const int64_t length = ParseInteger(declared.substr(open + 1, declared.find(')') - open - 1)).value_or(0);
        field.length = length > 0 && std::in_range<int>(length) ? static_cast<int>(length) : 0;
    }
    return true;
}

// Each part begins with a blank, as `RedeclareColumn` puts the result right behind the type.
String ColumnConstraints(const Field& field) {
    return (field.nullable ? "" : " NOT NULL") +
           (field.defaultValue.IsNull() ? "" : " DEFAULT " + StoredLiteral(field.defaultValue));
}

String StoredLiteral(const Variant& value) {
    if (value.GetKind() != Variant::Kind::Date)
        return QuoteLiteral(value);
    String text;
    FormatDate(value.Date(), true, text);
    return QuoteLiteral(text);
}

void FormatDate(DateTime date, bool withTime, String& text) {
    const CivilTime time = date.Civil();
    text = "0000-00-00T00:00:00.000Z";
    PutDigits(&text[4], 4, time.year);
    // The ends of the two-digit parts lie three apart, at 7, 10, 13, 16 and 19, which leaves the
    // template's separators in place.
    for (size_t end = 7; int part : {time.month, time.day, time.hour, time.minute, time.second})
        PutDigits(&text[std::exchange(end, end + 3)], 2, part);
    PutDigits(&text[23], 3, time.millisecond);
    if (!withTime)
        text.resize(10);
}

// Texts and bytes are passed without a copy, so `value` must stay alive and unchanged while SQLite
// uses the result. `date` is a buffer that the caller can reuse for the next value, hence SQLite
// copies it.
void GiveResult(sqlite3_context* context, const Variant& value, bool dateOnly, String& date) {
    switch (value.GetKind()) {
        case Variant::Kind::Null: return sqlite3_result_null(context);
        case Variant::Kind::Integer: return sqlite3_result_int64(context, value.Integer());
        case Variant::Kind::Real: return sqlite3_result_double(context, value.Real());
        case Variant::Kind::Text:
            return sqlite3_result_text64(context, value.Text().data(), value.Text().size(), SQLITE_STATIC, SQLITE_UTF8);
        case Variant::Kind::Date:
            FormatDate(value.Date(), !dateOnly, date);
            return sqlite3_result_text64(context, date.data(), date.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        default:
            // An empty buffer may have a null pointer, which SQLite would turn into NULL instead
            // of an empty blob.
            if (value.Bytes().empty())
                return sqlite3_result_zeroblob(context, 0);
            return sqlite3_result_blob64(context, value.Bytes().data(), value.Bytes().size(), SQLITE_STATIC);
    }
}

void ConformValue(FieldType type, Variant& value) {
    using Kind = Variant::Kind;
    const Kind kind = value.GetKind();
    if (kind == Kind::Null || (kind == Kind::Text && type == FieldType::Text) ||
        (kind == Kind::Real && type == FieldType::Double) || (kind == Kind::Integer && IsIntegerType(type)) ||
        (kind == Kind::Bytes && (type == FieldType::Blob || type == FieldType::Raster)))
        return;
    // Blank text in a column of numbers or dates counts as null; other text that cannot be read as
    // a date is left as it is.
    if (kind == Kind::Text && Trim(value.Text()).empty() && (IsNumericType(type) || type == FieldType::Date)) {
        value = {};
    } else if (IsNumericType(type)) {
        ConformNumber(type, value);
    } else if (type == FieldType::Date) {
        if (const auto date = StoredDate(value))
            value = *date;
    } else {
        Field{.type = type}.Convert(value);
    }
}

// Without `constraints` the column keeps its NOT NULL and DEFAULT; given ones, even empty, replace
// them. With INTEGER and an empty text, `a TEXT(5) NOT NULL UNIQUE` becomes `a INTEGER UNIQUE`.
void RedeclareColumn(Database& database, StringView table, StringView column, StringView type,
                     std::optional<String> constraints) {
    String sql = database.Value("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?", {table}).ToText();
    // table_xinfo counts generated and hidden columns too, so that `cid` matches the place in the
    // written list; table_info leaves them out.
    const Variant position = database.Value("SELECT cid FROM pragma_table_xinfo(?) WHERE name = ?", {table, column});
    const std::vector<StringView> statement = SqlPieces::Of(sql);
    const auto list = std::ranges::find_if(statement, [](StringView piece) { return piece.starts_with('('); });
    if (position.IsNull() || list == statement.end())
        throw Error(Format("The definition of the column {} of {} cannot be changed.", column, table));

    std::vector<StringView> pieces;
    // Only commas between definitions are counted: the one in DECIMAL(10,2) lies within a group,
    // which is a single piece.
    for (int64_t at = 0; StringView piece : SqlPieces::Of(list->substr(1, list->size() - 2))) {
        if (piece == ",")
            ++at;
        else if (at == position.Integer())
            pieces.push_back(piece);
    }
    // The name is taken as written, with its quotes. The definition is a text of its own, complete
    // before the replacement below invalidates the views into `sql`.
    const String definition =
        Format("{} {}{}{}", pieces.at(0), type, constraints.value_or(""), KeptConstraints(pieces, !constraints));
    sql.replace(pieces.front().data() - sql.data(), pieces.back().end() - pieces.front().begin(), definition);

    // This is the way that SQLite documents for changes which leave the stored rows as they are.
    const int64_t version = database.Value("PRAGMA schema_version").Integer();
    // SQLite refuses an UPDATE of sqlite_master without this.
    database.Execute("PRAGMA writable_schema = ON");
    database.Execute("UPDATE sqlite_master SET sql = ? WHERE type = 'table' AND name = ?", {sql, table});
    // A new version makes other connections read the schema again.
    database.Execute(Format("PRAGMA schema_version = {}", version + 1));
    // RESET also drops this connection's parsed schema, so the query below has to parse the new
    // text.
    database.Execute("PRAGMA writable_schema = RESET");
    // Should the new text be wrong, this fails, and the change is rolled back with the rest.
    database.Execute(Format("SELECT 1 FROM {} LIMIT 0", QuoteIdentifier(table)));
}

}  // namespace kessaline::gpkg
