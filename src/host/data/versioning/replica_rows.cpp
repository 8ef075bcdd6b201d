/*
 * Turns rows of a table into texts that can be stored, sent and compared, and back. FieldMap finds
 * the columns of a dataset and encodes each row as nullable texts, which are packed as a JSON
 * array, by code of its own for ASCII and by the JSON library for the rest; both must give the
 * same bytes. A packed row can be shrunk into a byte form that is used only where it gives back
 * the same text. The comparisons allow for shapes and dates that a table keeps more coarsely, and
 * RowIdentities reads a table's GlobalIDs once per dataset.
 */
#include "host/data/versioning/replica_rows.h"

#include <bit>
#include <charconv>
#include <cstring>
#include <deque>

#include <nlohmann/json.hpp>

#include "host/data/field_checker.h"
#include "host/geometry/wkb.h"
#include "platform/error.h"
#include "platform/guid.h"

namespace kessaline::replication {
namespace {

using nlohmann::json;

// Upper-case digits matter: IsUpperHex knows hexadecimal by them, and so a shape takes half its
// length when compacted. The byte 0x2F becomes "2F", from 0x2F >> 4 = 2 and 0x2F & 15 = 15.
void AppendHex(String& text, std::span<const uint8_t> bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    size_t at = text.size();
    text.resize(at + bytes.size() * 2);
    for (const uint8_t byte : bytes) {
        text[at++] = digits[byte >> 4];
        text[at++] = digits[byte & 15];
    }
}

String Hex(std::span<const uint8_t> bytes) {
    String text;
    AppendHex(text, bytes);
    return text;
}

// An empty shape is encoded as null, so the two cannot be told apart afterwards. FieldMap::Packed
// has to treat it likewise.
std::optional<String> EncodeShape(const Geometry& shape) {
    if (shape.IsEmpty())
        return std::nullopt;
    std::vector<uint8_t> bytes;
    AppendWkb(shape, bytes);
    return Hex(bytes);
}

/// Whether two coordinates are one, given that each format keeps them on a grid of its own: they may differ by a
/// billionth of their size, which is less than a millimetre 500 km from the origin, or by the resolution of a grid
/// that one side rounds them to.
bool SameCoordinate(double a, double b, double resolution) {
    // The 1.0 keeps the tolerance from shrinking to nothing near the origin. At 500000 it is 1e-9
    // * 500000 = 0.0005, so 500000 and 500000.0004 are one coordinate, unless the resolution is
    // coarser and allows still more.
    return std::abs(a - b) <= std::max(1e-9 * std::max({1.0, std::abs(a), std::abs(b)}), resolution);
}

/// The characters that JSON escapes by a letter, and their letters.
constexpr std::pair<char, char> c_escapes[] = {{'"', '"'},  {'\\', '\\'}, {'\b', 'b'}, {'\f', 'f'},
                                               {'\n', 'n'}, {'\r', 'r'},  {'\t', 't'}};

/// For each byte, the letter that JSON escapes it by, 'u' for those written as a code, 0 for the others.
constexpr std::array<char, 256> c_escapeOf = [] {
    std::array<char, 256> letters{};
    for (int c = 0; c < 0x20; ++c)
        letters[c] = 'u';
    // Has to follow the loop above: \b, \f, \n, \r and \t lie below 0x20, and their letters
    // replace the 'u' set there.
    for (const auto& [c, letter] : c_escapes)
        letters[static_cast<unsigned char>(c)] = letter;
    return letters;
}();

/// Appends the text as a JSON string, in the bytes that the JSON library would give it. False where the text is not
/// ASCII, which that library must check; `text` is then half written.
bool AppendQuoted(String& text, StringView value) {
    static constexpr char digits[] = "0123456789abcdef";
    text += '"';
    // Start of the stretch not copied yet. Characters without an escape are appended in one go at
    // the next escape or at the end: for a"b, "a" is copied at the quote, and "b" after the loop.
    size_t plain = 0;
    for (size_t at = 0; at < value.size(); ++at) {
        const auto c = static_cast<unsigned char>(value[at]);
        if (c >= 0x80)
            return false;
        const char letter = c_escapeOf[c];
        if (!letter)
            continue;
        text.append(value.substr(plain, at - plain));
        plain = at + 1;
        text += '\\';
        if (letter == 'u') {
            text += "u00";
            text += digits[c >> 4];
            text += digits[c & 15];
        } else {
            text += letter;
        }
    }
    text.append(value.substr(plain));
    text += '"';
    return true;
}

/// Reads what `Pack` wrote directly; leaves to the JSON library what it would not have written.
std::optional<Encoded> UnpackPlain(StringView text) {
    Encoded row;
    size_t at = 0;
    // Gives -1 at the end of the text, which equals no character, so each comparison below fails
    // there without a check of its own.
    const auto next = [&]() -> int { return at < text.size() ? static_cast<unsigned char>(text[at++]) : -1; };
    if (next() != '[')
        return std::nullopt;
    // The loop expects a value after the bracket, so the empty array is dealt with first.
    if (text.size() == 2 && text[1] == ']')
        return row;
    for (;;) {
        const int first = next();
        if (first == 'n') {
            if (text.substr(at, 3) != "ull")
                return std::nullopt;
            at += 3;
            row.emplace_back();
        } else if (first == '"') {
            String& value = row.emplace_back(String()).value();
            // Bytes beyond ASCII are taken over as they stand; only a backslash gets special
            // treatment.
            for (int c = next(); c != '"'; c = next()) {
                if (c < 0)
                    return std::nullopt;
                if (c != '\\') {
                    value += static_cast<char>(c);
                    continue;
                }
                const int letter = next();
                if (const auto* escape = std::ranges::find(c_escapes, letter, &std::pair<char, char>::second);
                    escape != std::end(c_escapes)) {
                    value += escape->first;
                    continue;
                }
                switch (letter) {
                    case '/': value += '/'; break;
                    case 'u': {
                        // Pack writes control characters so; anything else is the library's to read.
                        int code = 0;
                        for (int i = 0; i < 4; ++i) {
                            const int digit = next();
                            // Both spellings of the digits stand in one text, so the place modulo
                            // 16 is the value: 'f' is found at 15 and 'F' at 31, which both give
                            // 15. The end of the text is turned into 'x', which is not in it.
                            const size_t place = StringView("0123456789abcdef0123456789ABCDEF")
                                                     .find(static_cast<char>(digit < 0 ? 'x' : digit));
                            if (place == StringView::npos)
                                return std::nullopt;
                            code = code * 16 + static_cast<int>(place % 16);
                        }
                        // A code from 0x80 on would take several bytes of UTF-8 or be half of a
                        // pair, and is left to the library.
                        if (code >= 0x80)
                            return std::nullopt;
                        value += static_cast<char>(code);
                        break;
                    }
                    default: return std::nullopt;
                }
            }
        } else {
            return std::nullopt;
        }
        // Blanks between values are not accepted here, nor is text behind the closing bracket;
        // both lead to the library.
        const int after = next();
        if (after == ']')
            return at == text.size() ? std::optional(std::move(row)) : std::nullopt;
        if (after != ',')
            return std::nullopt;
    }
}

/// The value of each hexadecimal digit, -1 for other characters.
constexpr std::array<int8_t, 256> c_hexValue = [] {
    std::array<int8_t, 256> values{};
    // The -1 is what ReadHex recognises by its sign, so the elements have to be of a signed type.
    values.fill(-1);
    for (int c = 0; c < 10; ++c)
        values['0' + c] = static_cast<int8_t>(c);
    for (int c = 0; c < 6; ++c)
        values['A' + c] = values['a' + c] = static_cast<int8_t>(10 + c);
    return values;
}();

/// Reads pairs of hexadecimal digits into `bytes`; false at a character that is none.
bool ReadHex(StringView text, uint8_t* bytes) {
    // Collects the sign of all digits instead of leaving at the first bad one: -1 has all bits
    // set, so a single one keeps the result negative. The bytes are written even then, and a
    // caller must drop them on false. An odd last character is not read, so callers check the
    // length, and `bytes` must have room for half of it.
    int bad = 0;
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        const int high = c_hexValue[static_cast<unsigned char>(text[i])],
                  low = c_hexValue[static_cast<unsigned char>(text[i + 1])];
        bad |= high | low;
        *bytes++ = static_cast<uint8_t>(high << 4 | low);
    }
    return bad >= 0;
}

/// The kinds of values of a compacted row, each a byte before the value. The row starts with `c_compactForm`.
enum class Compacted : uint8_t { Null = 0, Text = 1, Hexadecimal = 2, Whole = 3, Real = 4 };
// The first byte of each compacted row. Uncompact refuses any other, so a change to the layout or
// to the numbers of the kinds needs a new value here.
constexpr uint8_t c_compactForm = 1;

// Seven bits to a byte, the lowest first, with the high bit set on all but the last. 300 becomes
// 0xAC 0x02: its low seven bits are 0x2C, and 300 >> 7 is 2.
void AppendCount(std::vector<uint8_t>& bytes, uint64_t value) {
    for (; value >= 0x80; value >>= 7)
        bytes.push_back(static_cast<uint8_t>(value | 0x80));
    bytes.push_back(static_cast<uint8_t>(value));
}

// Moves `at` behind the number. Ten bytes are enough for 64 bits; bytes that end too early and a
// number that does not end after ten both reach the throw.
uint64_t ReadCount(std::span<const uint8_t> bytes, size_t& at) {
    uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        if (at >= bytes.size())
            break;
        const uint8_t byte = bytes[at++];
        value |= static_cast<uint64_t>(byte & 0x7F) << shift;
        if (!(byte & 0x80))
            return value;
    }
    throw Error("A row of a replica's merge base is cut short.", E_UNEXPECTED);
}

// Lower-case digits do not count, since Hex writes upper case and would not give the text back. An
// odd length would lose its last digit.
bool IsUpperHex(StringView text) {
    return !text.empty() && text.size() % 2 == 0 &&
           std::ranges::all_of(text, [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

/// Appends the value in the kind that gives back its text to the byte.
void AppendCompact(std::vector<uint8_t>& bytes, const std::optional<StringView>& value) {
    if (!value) {
        bytes.push_back(static_cast<uint8_t>(Compacted::Null));
        return;
    }
    const StringView text = *value;
    // A cheap look at the length and the first character, which spares most texts the two parses
    // below.
    const bool number = !text.empty() && text.size() < 32 && (text[0] == '-' || (text[0] >= '0' && text[0] <= '9'));
    // A number is stored as such only where formatting it gives the same text. "0012" would come
    // back as "12", so it falls through to the hexadecimal form and takes the two bytes 0x00 0x12.
    if (const std::optional<int64_t> whole = number ? ParseInteger(text) : std::nullopt;
        whole && Format("{}", *whole) == text) {
        bytes.push_back(static_cast<uint8_t>(Compacted::Whole));
        // Zigzag order keeps numbers near zero short whatever their sign: 3 becomes 6 and -3
        // becomes 5. Without it, each negative number would take ten bytes.
        AppendCount(bytes, (static_cast<uint64_t>(*whole) << 1) ^ static_cast<uint64_t>(*whole >> 63));
        return;
    }
    if (const std::optional<double> real = number ? ParseDouble(text) : std::nullopt;
        real && NumberText(*real) == text) {
        bytes.push_back(static_cast<uint8_t>(Compacted::Real));
        // Written from the lowest byte up by shifting, so the form does not depend on the byte
        // order of the machine.
        uint64_t bits = std::bit_cast<uint64_t>(*real);
        for (int i = 0; i < 8; ++i, bits >>= 8)
            bytes.push_back(static_cast<uint8_t>(bits));
        return;
    }
    if (IsUpperHex(text)) {
        bytes.push_back(static_cast<uint8_t>(Compacted::Hexadecimal));
        // The count is that of the bytes, not of the digits.
        AppendCount(bytes, text.size() / 2);
        const size_t at = bytes.size();
        bytes.resize(at + text.size() / 2);
        // The result needs no look, as IsUpperHex has been through the text.
        ReadHex(text, bytes.data() + at);
        return;
    }
    bytes.push_back(static_cast<uint8_t>(Compacted::Text));
    AppendCount(bytes, text.size());
    bytes.insert(bytes.end(), text.begin(), text.end());
}

/// The values of a packed row, where it is written as `Pack` writes it, in the bytes of the JSON library: texts that
/// needed no escape are views of `packed`, the others are decoded into `decoded`.
std::optional<std::vector<std::optional<StringView>>> CanonicalValues(StringView packed, std::deque<String>& decoded) {
    // The values are views, so `packed` and `decoded` must outlive them. A deque leaves its
    // elements in place as it grows at the end; a vector would move the strings and leave the
    // views dangling.
    std::vector<std::optional<StringView>> values;
    size_t at = 0;
    if (packed.size() < 2 || packed[at++] != '[')
        return std::nullopt;
    if (packed == "[]")
        return values;
    for (;;) {
        if (packed.substr(at, 4) == "null") {
            values.emplace_back();
            at += 4;
        } else if (at < packed.size() && packed[at] == '"') {
            const size_t start = ++at;
            // Stays null until the first escape, when the stretch read so far is copied; from then
            // on each character is appended to the copy.
            String* text = nullptr;
            for (;;) {
                if (at >= packed.size())
                    return std::nullopt;
                const auto c = static_cast<unsigned char>(packed[at]);
                if (c == '"')
                    break;
                // Pack escapes all control characters, so a raw one means that packing the row
                // again would not give this text.
                if (c < 0x20)
                    return std::nullopt;
                if (c != '\\') {
                    if (text)
                        *text += static_cast<char>(c);
                    ++at;
                    continue;
                }
                if (!text)
                    text = &decoded.emplace_back(packed.substr(start, at - start));
                // At the end of the text this is 0, which is no escape letter. Where it is 'u', at
                // + 2 is at most the size, so the substr below cannot throw.
                const char letter = at + 1 < packed.size() ? packed[at + 1] : 0;
                // Unlike UnpackPlain, this takes no escaped slash, because Pack writes a slash as
                // it is.
                if (const auto* escape = std::ranges::find(c_escapes, letter, &std::pair<char, char>::second);
                    escape != std::end(c_escapes)) {
                    *text += escape->first;
                    at += 2;
                    continue;
                }
                // A control character without a letter of its own, in the library's lower-case digits.
                static constexpr StringView digits = "0123456789abcdef";
                if (letter != 'u' || packed.substr(at + 2, 2) != "00" || at + 5 >= packed.size())
                    return std::nullopt;
                // Codes end at 0x1F, so the first of these digits is 0 or 1. The comparison also
                // catches npos, the largest value of its type.
                const size_t high = digits.find(packed[at + 4]), low = digits.find(packed[at + 5]);
                if (high > 1 || low == StringView::npos)
                    return std::nullopt;
                const char code = static_cast<char>(high * 16 + low);
                if (c_escapeOf[static_cast<unsigned char>(code)] != 'u')
                    return std::nullopt;
                *text += code;
                at += 6;
            }
            values.emplace_back(text ? StringView(*text) : packed.substr(start, at - start));
            ++at;
        } else {
            return std::nullopt;
        }
        if (at >= packed.size())
            return std::nullopt;
        const char after = packed[at++];
        if (after == ']')
            return at == packed.size() ? std::optional(std::move(values)) : std::nullopt;
        if (after != ',')
            return std::nullopt;
    }
}

/// What to do about a table that has no Global IDs.
String NoGlobalIdsAdvice(const Table& table) {
    const String taken = GlobalIdNameTaken(table.GetFields());
    return taken.empty() ? String("Add Global IDs gives it one.") : taken;
}

}  // namespace

std::vector<uint8_t> FromHex(StringView text) {
    // An empty text gives no bytes and is no error.
    std::vector<uint8_t> bytes(text.size() / 2);
    if (text.size() % 2 || !ReadHex(text, bytes.data()))
        throw Error("A shape in a replica message is no hexadecimal well-known binary.", E_INVALIDARG);
    return bytes;
}

// Gives the spelling by which rows are matched: braces and upper-case digits pass unchanged,
// anything else goes through Guid, and what is no GUID, null included, ends as an empty text.
String NormalGlobalId(const Variant& value) {
    String text = value.ToText();
    // Most are stored so already.
    const bool normal = text.size() == 38 && text.front() == '{' && text.back() == '}' &&
                        std::ranges::all_of(StringView(text).substr(1, 36), [at = 0](char c) mutable {
                            // The positions count from behind the opening brace: 36 characters
                            // with dashes at 8, 13, 18 and 23. The predicate counts for itself,
                            // which works because all_of goes from front to back.
                            const bool dash = at == 8 || at == 13 || at == 18 || at == 23;
                            ++at;
                            return dash ? c == '-' : (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
                        });
    if (normal)
        return text;
    const std::optional<Guid> guid = Guid::Parse(text);
    return guid ? guid->Text() : String();
}

// Unset both for null and for a text that is no GUID; a caller cannot tell which it was.
std::optional<Guid> GlobalIdOf(const Variant& value) {
    return value.IsNull() ? std::nullopt : Guid::Parse(value.ToText());
}

std::optional<String> EncodeValue(const Variant& value) {
    switch (value.GetKind()) {
        case Variant::Kind::Null: return std::nullopt;
        case Variant::Kind::Integer: return Format("{}", value.Integer());
        case Variant::Kind::Real: return Format("{}", value.Real());
        default: return value.ToText();
    }
}

// Differing texts can be the same value only for shapes; a null equals nothing but another null.
// FromHex throws where a shape is no hexadecimal.
bool SameValue(bool isShape, const std::optional<String>& a, const std::optional<String>& b,
               std::pair<double, double> resolution) {
    if (a == b)
        return true;
    if (!isShape || !a || !b)
        return false;
    Geometry one, other;
    ReadWkb(FromHex(*a), one);
    ReadWkb(FromHex(*b), other);
    // Equal counts are needed before the loops below, which index both shapes by the size of the
    // first.
    if (one.Type() != other.Type() || one.XY().size() != other.XY().size() || one.Z().size() != other.Z().size())
        return false;
    // Vertices are compared in their order, so the same outline begun at another vertex counts as
    // changed.
    for (size_t i = 0; i < one.XY().size(); ++i) {
        if (!SameCoordinate(one.XY()[i].x, other.XY()[i].x, resolution.first) ||
            !SameCoordinate(one.XY()[i].y, other.XY()[i].y, resolution.first))
            return false;
    }
    for (size_t i = 0; i < one.Z().size(); ++i) {
        if (!SameCoordinate(one.Z()[i], other.Z()[i], resolution.second))
            return false;
    }
    return true;
}

// The table may be null. Then no dates are known and no resolution is taken from a table, and
// shapes are still recognised by the name of their field.
Likeness::Likeness(const ReplicaDataset& dataset, const Table* table) : m_dates(dataset.fields.size()) {
    if (table && table->Schema().HasShapes() && table->KeepsShapesOnGrid()) {
        m_onGrid = true;
        const SpatialReference& reference = table->GetSpatialReference();
        m_resolution = {reference.XY().resolution, reference.Z().resolution};
    }
    for (size_t i = 0; i < dataset.fields.size(); ++i) {
        // Added before the loop can go on to the next field, so m_shapes has an entry for each
        // field and its last one is the current field's.
        m_shapes.push_back(dataset.fields[i] == c_shapeField);
        const int at = table && !m_shapes.back() ? table->FieldIndex(dataset.fields[i]) : -1;
        if (at < 0)
            continue;
        const Field& field = table->GetFields()[at];
        // Only date fields that drop a part of the time need a comparison of their own; other
        // dates are compared as texts.
        if (field.type == FieldType::Date && (field.daysOnly || field.wholeSeconds))
            m_dates[i] = field;
    }
}

bool Likeness::Same(size_t field, const std::optional<String>& a, const std::optional<String>& b) const {
    if (a == b)
        return true;
    // Two dates are the same when the field would keep the same of both, as one side may have
    // dropped a part that the other still has. If either text is no date, they differ, since equal
    // texts have returned already.
    if (field < m_dates.size() && m_dates[field] && a && b) {
        const std::optional<DateTime> one = DateTime::Parse(*a), other = DateTime::Parse(*b);
        return one && other && m_dates[field]->Kept(*one) == m_dates[field]->Kept(*other);
    }
    return SameValue(field < m_shapes.size() && m_shapes[field], a, b, m_resolution);
}

String Pack(const Encoded& row) {
    String text = "[";
    for (const std::optional<String>& value : row) {
        // Each value adds at least two characters, so a length above 1 means that one has been
        // written and a comma is due.
        if (text.size() > 1)
            text += ',';
        if (!value) {
            text += "null";
        } else if (!AppendQuoted(text, *value)) {
            // The half-written text is dropped and the whole row written by the library, which
            // throws for a text that is not UTF-8. An ASCII row of 5, null and a"b gives
            // ["5",null,"a\"b"].
            json values = json::array();
            for (const std::optional<String>& each : row)
                values.push_back(each ? json(*each) : json());
            return values.dump();
        }
    }
    text += ']';
    return text;
}

Encoded Unpack(StringView text, size_t fields) {
    Encoded row;
    // The direct reader either takes the whole text or gives nothing, so the library starts from
    // the beginning, and throws for what is no JSON.
    if (std::optional<Encoded> plain = UnpackPlain(text)) {
        row = std::move(*plain);
    } else {
        for (const json& value : json::parse(text))
            row.push_back(value.is_null() ? std::nullopt : std::optional<String>(value.get<String>()));
    }
    // A row packed with fewer fields is filled up with nulls: three values with `fields` of 5 get
    // two more. A longer row is left as it is, and 0 asks for no filling.
    if (row.size() < fields)
        row.resize(fields);
    return row;
}

std::optional<std::vector<uint8_t>> Compact(StringView packed) {
    // Holds the decoded texts that `values` points into, so it has to live as long as they are
    // used.
    std::deque<String> decoded;
    const std::optional<std::vector<std::optional<StringView>>> values = CanonicalValues(packed, decoded);
    if (!values)
        return std::nullopt;
    // A text that is not ASCII is written by the JSON library, which must find it UTF-8 to write it again.
    if (std::ranges::any_of(packed, [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
        try {
            // Packed again and compared, because CanonicalValues does not look at bytes beyond
            // ASCII. Any exception of the library means the same as a difference: the row cannot
            // be compacted.
            if (Pack(Unpack(packed, 0)) != packed)
                return std::nullopt;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    std::vector<uint8_t> bytes{c_compactForm};
    bytes.reserve(packed.size() / 2 + 16);
    // After the form byte come the count and then each value behind its kind. ["5",null] becomes
    // 01 02 03 0A 00: form 1, two values, a whole number with 5 in zigzag as 10, and a null.
    AppendCount(bytes, values->size());
    for (const std::optional<StringView>& value : *values)
        AppendCompact(bytes, value);
    return bytes;
}

String Uncompact(std::span<const uint8_t> bytes) {
    if (bytes.empty() || bytes[0] != c_compactForm)
        throw Error("A row of a replica's merge base is in a form that this version does not know.", E_UNEXPECTED);
    size_t at = 1;
    // `at` never passes the end, as both this and ReadCount check before they move it, so the
    // subtraction cannot wrap around.
    const auto take = [&](size_t count) {
        if (bytes.size() - at < count)
            throw Error("A row of a replica's merge base is cut short.", E_UNEXPECTED);
        const std::span<const uint8_t> taken = bytes.subspan(at, count);
        at += count;
        return taken;
    };
    Encoded row(ReadCount(bytes, at));
    for (std::optional<String>& value : row) {
        switch (static_cast<Compacted>(take(1)[0])) {
            case Compacted::Null: break;
            case Compacted::Text: {
                // The argument is evaluated before the body of `take` runs, so ReadCount has moved
                // `at` behind the count by the time the text is cut out.
                const std::span<const uint8_t> text = take(ReadCount(bytes, at));
                value = String(text.begin(), text.end());
                break;
            }
            case Compacted::Hexadecimal: value = Hex(take(ReadCount(bytes, at))); break;
            case Compacted::Whole: {
                const uint64_t zigzag = ReadCount(bytes, at);
                // The lowest bit carries the sign: 5 gives 2 ^ -1 = -3, and 6 gives 3 ^ 0 = 3.
                value = Format("{}", static_cast<int64_t>(zigzag >> 1) ^ -static_cast<int64_t>(zigzag & 1));
                break;
            }
            case Compacted::Real: {
                uint64_t bits = 0;
                const std::span<const uint8_t> eight = take(8);
                // From the last byte to the first, since AppendCompact wrote the lowest first.
                for (int i = 7; i >= 0; --i)
                    bits = bits << 8 | eight[i];
                value = NumberText(std::bit_cast<double>(bits));
                break;
            }
            default: throw Error("A row of a replica's merge base holds a value of no known kind.", E_UNEXPECTED);
        }
    }
    // Bytes left over mean that the count and the values do not fit together, so the row is
    // refused instead of being returned in part.
    if (at != bytes.size())
        throw Error("A row of a replica's merge base holds more than its values.", E_UNEXPECTED);
    return Pack(row);
}

// Null is allowed for each type of field. A number that cannot be parsed leaves the switch by a
// break and reaches the throw; types without a case of their own, dates among them, get the text
// as it is.
Variant DecodeValue(const Field& field, const std::optional<String>& text) {
    if (!text)
        return {};
    switch (field.type) {
        case FieldType::SmallInteger:
        case FieldType::Integer:
        case FieldType::BigInteger:
        case FieldType::Oid:
            if (const std::optional<int64_t> number = ParseInteger(*text))
                return *number;
            break;
        case FieldType::Single:
        case FieldType::Double:
            if (const std::optional<double> number = ParseDouble(*text))
                return *number;
            break;
        case FieldType::Blob: return Blob(FromHex(*text));
        default: return *text;
    }
    throw Error(Format("The value \"{}\" of a replica message does not suit the field {}.", *text, field.name),
                E_INVALIDARG);
}

// Null gives a value-initialised digest, while the first word for a text always has its lowest bit
// set, so it is never zero, not even for the empty text.
Digest DigestOf(const std::optional<String>& text) {
    if (!text)
        return {};
    // Two lanes over eight bytes at a time, each mixed in a way of its own, so that a text is read at the speed of
    // memory; the ends of both mix the other's in.
    constexpr uint64_t c_odd = 0x9E3779B97F4A7C15ull, c_other = 0xC2B2AE3D27D4EB4Full;
    const auto mix = [](uint64_t value) {
        value = (value ^ (value >> 33)) * 0xFF51AFD7ED558CCDull;
        value = (value ^ (value >> 33)) * 0xC4CEB9FE1A85EC53ull;
        return value ^ (value >> 33);
    };
    const char* at = text->data();
    size_t left = text->size();
    // The length goes into both lanes because the last bytes are padded with zeros; otherwise a
    // text and the same text with a zero byte at its end could come out alike.
    uint64_t one = 0x243F6A8885A308D3ull ^ left, two = 0x13198A2E03707344ull + left;
    for (; left >= 8; at += 8, left -= 8) {
        uint64_t word;
        // memcpy reads a word from any address, aligned or not. The word depends on the byte order
        // of the machine, and so does the digest.
        std::memcpy(&word, at, 8);
        one = std::rotl((one ^ word) * c_odd, 29);
        two = std::rotl(two + word * c_other, 31) * c_odd;
    }
    uint64_t last = 0;
    // At most seven bytes are left, and the rest of `last` stays zero. A text of 19 bytes takes
    // two rounds above and three bytes here.
    std::memcpy(&last, at, left);
    one = mix(one ^ last);
    two = mix(two + last * c_other);
    return {mix(one ^ std::rotl(two, 17)) | 1, mix(two ^ one)};
}

RowIdentities::Known& RowIdentities::Of(const String& dataset) {
    // The name is folded, so spellings that differ in case share one entry, and the table is read
    // at the first call alone.
    auto [at, added] = m_known.try_emplace(FoldCase(dataset));
    if (!added)
        return at->second;
    const TablePtr table = m_workspace->OpenTable(dataset);
    const std::optional<int> field = table->GetFields().Find(FieldType::GlobalId);
    // A table without a GlobalID field keeps its empty entry, which later calls return without
    // opening it again.
    if (!field)
        return at->second;
    // Only the GlobalID column is fetched, and no shapes, as the whole table is read.
    const CursorPtr cursor = table->Search({.subFields = std::vector<int>{*field}, .withShapes = false});
    for (Row row; cursor->Next(row);) {
        String globalId = NormalGlobalId(row[*field]);
        if (globalId.empty())
            continue;
        // Must come before the next line, which moves the text away. emplace keeps what is there,
        // so of two rows with one GlobalID the first is found by it, while both are found by their
        // object ID.
        at->second.ids.emplace(globalId, row.oid);
        at->second.globalIds.emplace(row.oid, std::move(globalId));
    }
    return at->second;
}

FieldMap::FieldMap(const Table& table, const ReplicaDataset& dataset, RowIdentities* identities)
    : originOf(dataset.fields.size()), identities(identities) {
    const std::optional<int> found = table.GetFields().Find(FieldType::GlobalId);
    if (!found)
        throw Error(
            Format("{} has no GlobalID field, which replicas know rows by. {}", table.Path(), NoGlobalIdsAdvice(table)),
            E_INVALIDARG);
    globalId = *found;
    // Runs parallel to the fields of the dataset, as does `originOf`, so one index serves both.
    // Encode and Packed take a negative position for the shape.
    for (const String& name : dataset.fields)
        positions.push_back(name == c_shapeField ? -1 : table.FieldIndex(name));
    for (const ReplicaIdKey& key : dataset.idKeys) {
        const std::optional<int> at = FindNoCase(dataset.fields, key.field);
        if (!at)
            continue;
        // Identities are needed only once a key really lies among the fields, so a caller without
        // keys may pass null.
        if (!identities)
            throw Error(Format("The keys of {} cannot be read without the rows that they name.", table.Path()),
                        E_UNEXPECTED);
        // Points into the dataset, which must therefore outlive this map and keep its keys
        // unchanged.
        originOf[*at] = &key.origin;
        hasKeys = true;
        identities->Load(key.origin);
    }
}

Encoded FieldMap::Encode(const Row& row) const {
    Encoded values;
    values.reserve(positions.size());
    for (size_t i = 0; i < positions.size(); ++i) {
        const int at = positions[i];
        // The shape has to be tested first, since its position is negative and must not index the
        // row.
        values.push_back(at < 0 ? EncodeShape(row.shape) : originOf[i] ? KeyText(i, row[at]) : EncodeValue(row[at]));
    }
    return values;
}

// Gives the text of Pack(Encode(row)) without a string for each value. Since a row may take either
// way, both must agree to the byte, or equal rows would look changed. Key fields need the text of
// the row that they name and go the longer way.
String FieldMap::Packed(const Row& row) const {
    if (hasKeys)
        return Pack(Encode(row));
    String text = "[";
    // Kept for each thread from call to call, so that its memory is used again; it has to be
    // cleared before each shape, as AppendWkb appends.
    thread_local std::vector<uint8_t> wkb;
    for (const int at : positions) {
        if (text.size() > 1)
            text += ',';
        if (at < 0) {
            if (row.shape.IsEmpty()) {
                text += "null";
                continue;
            }
            wkb.clear();
            AppendWkb(row.shape, wkb);
            text += '"';
            AppendHex(text, wkb);
            text += '"';
            continue;
        }
        const Variant& value = row[at];
        switch (value.GetKind()) {
            case Variant::Kind::Null: text += "null"; continue;
            case Variant::Kind::Integer: {
                // The longest value, -9223372036854775808, has 20 characters, so 24 are enough and
                // to_chars cannot run out of room.
                char digits[24];
                const auto end = std::to_chars(std::begin(digits), std::end(digits), value.Integer()).ptr;
                text += '"';
                text.append(digits, end);
                text += '"';
                continue;
            }
            case Variant::Kind::Real:
                text += '"';
                text += NumberText(value.Real());
                text += '"';
                continue;
            case Variant::Kind::Text:
                // A text beyond ASCII gives up what was written so far and starts the row again by
                // way of the library.
                if (!AppendQuoted(text, value.Text()))
                    return Pack(Encode(row));
                continue;
            default:
                if (!AppendQuoted(text, value.ToText()))
                    return Pack(Encode(row));
        }
    }
    text += ']';
    return text;
}

}  // namespace kessaline::replication
