/*
 * Defines the fields and domains of annotation classes and turns their settings and text elements
 * into JSON and back. The settings pass through a JSON document, while an element is tried by up
 * to three readers, from the fastest and strictest to the most general. A reader that meets
 * something unfamiliar gives up and leaves the text to the next one, so what the fast ones accept
 * must mean the same to the document reader. The fastest one matches the output of the element's
 * `ToJson` character by character, so the two have to change together.
 */
#include "host/data/annotation/annotation_class.h"

#include <charconv>
#include <cstring>

#include "host/data/rules/json_value.h"
#include "platform/error.h"

namespace kessaline {
namespace {

// An absent member gives `otherwise`, but one of the wrong type throws, which the callers catch as
// a JSON exception. `find` also comes back empty on a value that is no object, so an anchor given
// as a plain number reads as 0, 0.
double NumberIn(const JsonValue& object, const char* key, double otherwise) {
    const auto member = object.find(key);
    if (member == object.end())
        return otherwise;
    if (!member->is_number())
        throw JsonValue::type_error::create(302, std::string(key) + " is not a number", nullptr);
    return member->get<double>();
}

// `most` is the highest code of the enum. With 3, a code of 7 or -1 gives `otherwise` instead of
// an enum value that does not exist.
template <class Enum>
Enum CodeIn(const JsonValue& object, const char* key, Enum otherwise, int most) {
    const int code = IntegerIn(object, key, static_cast<int>(otherwise));
    return code < 0 || code > most ? otherwise : static_cast<Enum>(code);
}

// The member names have to match those that `SymbolOf` looks up: a name changed on one side only
// would quietly read back as its default.
JsonValue JsonOf(const AnnotationSymbol& symbol) {
    return {{"id", symbol.id},
            {"name", symbol.name},
            {"font", symbol.font},
            {"size", symbol.size},
            {"rgb", symbol.rgb},
            {"bold", symbol.bold},
            {"italic", symbol.italic},
            {"underline", symbol.underline},
            {"angle", symbol.angle},
            {"horizontalAlignment", static_cast<int>(symbol.horizontal)},
            {"verticalAlignment", static_cast<int>(symbol.vertical)},
            {"xOffset", symbol.xOffset},
            {"yOffset", symbol.yOffset}};
}

// Absent members take a default, partly from a fresh AnnotationSymbol, so that incomplete symbols
// can still be read. A member of the wrong type throws, and the caller then rejects the settings
// as a whole.
AnnotationSymbol SymbolOf(const JsonValue& json) {
    AnnotationSymbol symbol{.id = IntegerIn(json, "id", 0),
                            .name = json.value("name", ""),
                            .font = json.value("font", AnnotationSymbol().font),
                            .size = NumberIn(json, "size", AnnotationSymbol().size),
                            .bold = json.value("bold", false),
                            .italic = json.value("italic", false),
                            .underline = json.value("underline", false),
                            .angle = NumberIn(json, "angle", 0),
                            .horizontal = CodeIn(json, "horizontalAlignment", HorizontalAlignment::Left, 3),
                            .vertical = CodeIn(json, "verticalAlignment", VerticalAlignment::Baseline, 3),
                            .xOffset = NumberIn(json, "xOffset", 0),
                            .yOffset = NumberIn(json, "yOffset", 0)};
    // Anything but an array of three leaves the symbol's initial colour. Components are limited to
    // a byte's range, so 300, -5, 20 becomes 255, 0, 20.
    if (const auto rgb = json.find("rgb"); rgb != json.end() && rgb->is_array() && rgb->size() == 3) {
        for (size_t i = 0; i < 3; ++i)
            symbol.rgb[i] = std::clamp((*rgb)[i].get<int>(), 0, 255);
    }
    return symbol;
}

Field ShortField(const char* name) {
    return {.name = name, .type = FieldType::SmallInteger};
}

// The order matters: `WithAnnotationFields` appends the missing fields in this sequence.
Fields MakeAnnotationFields() {
    const auto integer = [](const char* name) { return Field{.name = name, .type = FieldType::Integer}; };
    const auto real = [](const char* name) { return Field{.name = name, .type = FieldType::Double}; };
    Fields fields{integer("FeatureID"),
                  integer("ZOrder"),
                  integer("AnnotationClassID"),
                  {.name = "Element", .type = FieldType::Blob},
                  integer("SymbolID"),
                  ShortField("Status"),
                  {.name = "TextString", .type = FieldType::Text},
                  {.name = "FontName", .type = FieldType::Text, .length = 255},
                  real("FontSize"),
                  ShortField("Bold"),
                  ShortField("Italic"),
                  ShortField("Underline"),
                  ShortField("VerticalAlignment"),
                  ShortField("HorizontalAlignment"),
                  real("XOffset"),
                  real("YOffset"),
                  real("Angle"),
                  real("FontLeading"),
                  real("WordSpacing"),
                  real("CharacterWidth"),
                  real("CharacterSpacing"),
                  real("FlipAngle"),
                  integer("Override")};
    for (Field& field : fields)
        field.required = true;
    return fields;
}

// The field type is that of the fields made by `ShortField`, to which these domains belong.
AttributeDomain CodedDomain(const char* name, const char* description,
                            std::initializer_list<std::pair<int, const char*>> codes) {
    AttributeDomain domain{.name = name, .description = description, .fieldType = FieldType::SmallInteger};
    for (const auto& [code, meaning] : codes)
        domain.codes.push_back({Variant(code), meaning});
    return domain;
}

}  // namespace

// Null where no class has the id, and the first one where several do. The pointer goes into
// `classes` and is void once that vector grows or is replaced.
const AnnotationSubclass* AnnotationExtension::FindClass(int id) const {
    const auto found = std::ranges::find(classes, id, &AnnotationSubclass::id);
    return found == classes.end() ? nullptr : &*found;
}

// The same terms as for `FindClass`: null without a match, and valid as long as `symbols` is left
// unchanged.
const AnnotationSymbol* AnnotationExtension::FindSymbol(int id) const {
    const auto found = std::ranges::find(symbols, id, &AnnotationSymbol::id);
    return found == symbols.end() ? nullptr : &*found;
}

String AnnotationExtension::ToJson() const {
    // Both lists start as explicit arrays, so that settings without classes or symbols write []
    // for them.
    JsonValue json = {{"referenceScale", referenceScale},
                      {"units", units},
                      {"autoCreate", autoCreate},
                      {"updateOnShapeChange", updateOnShapeChange},
                      {"requireSymbolId", requireSymbolId},
                      {"allowSymbolOverrides", allowSymbolOverrides},
                      {"placement", placement},
                      {"linkedClass", linkedClass},
                      {"classes", JsonValue::array()},
                      {"symbols", JsonValue::array()}};
    for (const AnnotationSubclass& own : classes) {
        json["classes"].push_back(
            {{"id", own.id}, {"name", own.name}, {"symbolId", own.symbolId}, {"expression", own.expression}});
    }
    for (const AnnotationSymbol& symbol : symbols)
        json["symbols"].push_back(JsonOf(symbol));
    // Bytes that are not valid UTF-8 are written as replacement characters; by default the library
    // would throw on them.
    return json.dump(-1, ' ', false, JsonValue::error_handler_t::replace);
}

AnnotationExtension AnnotationExtension::FromJson(StringView text) {
    // With exceptions off, malformed text gives a discarded value. That is no object either, so
    // the one test below covers broken JSON as well as valid JSON of another kind.
    const JsonValue json = JsonValue::parse(text, nullptr, false);
    if (!json.is_object())
        throw Error("The annotation extension of the class cannot be read.");
    // Wrong member types surface as exceptions of the library and leave as the same Error as
    // unreadable text, so a caller has one failure to handle and gets no half-read settings.
    try {
        AnnotationExtension read{.referenceScale = NumberIn(json, "referenceScale", 0),
                                 .units = IntegerIn(json, "units", 9),
                                 .autoCreate = json.value("autoCreate", true),
                                 .updateOnShapeChange = json.value("updateOnShapeChange", true),
                                 .requireSymbolId = json.value("requireSymbolId", false),
                                 .allowSymbolOverrides = json.value("allowSymbolOverrides", true),
                                 .placement = json.value("placement", "standard"),
                                 .linkedClass = json.value("linkedClass", "")};
        // `value` returns a copy, which the loop keeps alive until it ends; without the member it
        // is an empty array and the loop does nothing.
        for (const JsonValue& own : json.value("classes", JsonValue::array())) {
            read.classes.push_back({.id = IntegerIn(own, "id", 0),
                                    .name = own.value("name", ""),
                                    .symbolId = IntegerIn(own, "symbolId", 0),
                                    .expression = own.value("expression", "")});
        }
        for (const JsonValue& symbol : json.value("symbols", JsonValue::array()))
            read.symbols.push_back(SymbolOf(symbol));
        return read;
    } catch (const JsonValue::exception&) {
        throw Error("The annotation extension of the class cannot be read.");
    }
}

// A font named Serif gives {"font":"Serif"}. Building it through the library escapes quotes and
// backslashes in the name.
String FontOverrides(StringView font) {
    return JsonValue{{"font", std::string(font)}}.dump();
}

String AnnotationElement::ToJson() const {
    const auto dump = [](const JsonValue& json) {
        return json.dump(-1, ' ', false, JsonValue::error_handler_t::replace);
    };
    // An element with overrides goes through a document, and its extra member makes both fast
    // readers give up, so it is also read back through one.
    if (!overrides.empty()) {
        JsonValue json = {
            {"text", text}, {"anchor", {{"x", anchor.x}, {"y", anchor.y}}}, {"angle", angle}, {"symbolId", symbolId}};
        // The overrides are held as JSON text; parsing them first nests them as an object instead
        // of a quoted string.
        json["overrides"] = JsonValue::parse(overrides, nullptr, false);
        return dump(json);
    }
    // The document that the members would make, written member by member: a class holds hundreds of thousands.
    return Format(R"({{"text":{},"anchor":{{"x":{},"y":{}}},"angle":{},"symbolId":{}}})", dump(text), dump(anchor.x),
                  dump(anchor.y), dump(angle), symbolId);
}

namespace {

/// Reads an element of the form that `ToJson` writes without building a document: a class holds hundreds of
/// thousands of them. It gives up on anything else (overrides, other members, a member twice, another type), which
/// the document reader then decides.
class PlainElementReader : public nlohmann::json_sax<JsonValue> {
public:
    // Filled while the parser runs, so it counts only once the parse has succeeded and `Complete`
    // holds.
    AnnotationElement element;

    // The text is the one member that must be there; the others keep their initial values when
    // absent.
    bool Complete() const { return m_seen & c_text; }

    // False from a handler ends the parse, and `sax_parse` then returns false.
    bool null() override { return false; }
    bool boolean(bool) override { return false; }
    // The range is tested before the comma expression assigns and yields true, so an id too large
    // for an int is refused and not cut short. Other members take whole numbers as doubles, such
    // as an angle of -90.
    bool number_integer(number_integer_t value) override {
        if (m_member == c_symbolId)
            return value >= INT_MIN && value <= INT_MAX && (element.symbolId = static_cast<int>(value), true);
        return Number(static_cast<double>(value));
    }
    // The parser reports integers without a minus sign here and negative ones above, so an upper
    // bound is enough.
    bool number_unsigned(number_unsigned_t value) override {
        if (m_member == c_symbolId)
            return value <= INT_MAX && (element.symbolId = static_cast<int>(value), true);
        return Number(static_cast<double>(value));
    }
    // A symbol id written as 3.0 is left to the document reader.
    bool number_float(number_float_t value, const string_t&) override {
        return m_member != c_symbolId && Number(value);
    }
    bool string(string_t& value) override {
        if (m_depth != 1 || m_member != c_text)
            return false;
        // The parser hands over its own buffer, which may be moved from.
        element.text = std::move(value);
        return true;
    }
    bool binary(binary_t&) override { return false; }
    // Depth 0 is outside the element, 1 inside it and 2 inside its anchor. An object anywhere else
    // is refused.
    bool start_object(std::size_t) override {
        if (m_depth == 0 || (m_depth == 1 && m_member == c_anchor)) {
            ++m_depth;
            return true;
        }
        return false;
    }
    bool key(string_t& name) override {
        static constexpr std::pair<StringView, int> c_top[] = {
            {"text", c_text}, {"anchor", c_anchor}, {"angle", c_angle}, {"symbolId", c_symbolId}};
        static constexpr std::pair<StringView, int> c_inAnchor[] = {{"x", c_x}, {"y", c_y}};
        // Cleared first, so that an unknown name cannot leave the previous member in force.
        m_member = 0;
        using Members = std::span<const std::pair<StringView, int>>;
        // The depth picks the list of names, so an "x" outside the anchor is unknown, and so is a
        // "text" inside it.
        for (const auto& [known, bit] : m_depth == 1 ? Members(c_top) : Members(c_inAnchor))
            if (name == known)
                m_member = bit;
        // The bits differ across both lists, so one set of seen members finds repeats at either
        // depth.
        if (m_member == 0 || (m_seen & m_member))
            return false;
        m_seen |= m_member;
        return true;
    }
    bool end_object() override {
        m_member = 0;
        --m_depth;
        return true;
    }
    bool start_array(std::size_t) override { return false; }
    bool end_array() override { return false; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // Powers of two, so that `m_seen` can hold them as a set: text and angle together make 5.
    static constexpr int c_text = 1, c_anchor = 2, c_angle = 4, c_symbolId = 8, c_x = 16, c_y = 32;

    // A value may be stored before the depth test fails; the false result then discards the
    // element with it.
    bool Number(double value) {
        switch (m_member) {
            case c_angle: element.angle = value; return m_depth == 1;
            case c_x: element.anchor.x = value; return m_depth == 2;
            case c_y: element.anchor.y = value; return m_depth == 2;
            default: return false;
        }
    }

    int m_depth = 0, m_member = 0, m_seen = 0;
};

/// Reads an element exactly as `ToJson` writes one whose text is plain ASCII, which most are, at a small part of the
/// cost of a parser; none for anything else, which the parsers then decide.
class WrittenElementReader {
public:
    // The text is viewed, not copied, so it has to outlive the reader.
    WrittenElementReader(StringView text, ElementParts parts) : m_text(text), m_parts(parts) {}

    std::optional<AnnotationElement> Read() {
        std::optional<AnnotationElement> read(std::in_place);
        AnnotationElement& element = *read;
        // The parts run from left to right, each taking up where the last one stopped. The final
        // test refuses trailing characters, and a failure halfway drops the partly filled element.
        if (!(Take("{\"text\":\"") && Text(element.text) && Take(",\"anchor\":{\"x\":") &&
              Coordinate(element.anchor.x) && Take(",\"y\":") && Coordinate(element.anchor.y) && Take("},\"angle\":") &&
              Number(element.angle) && Take(",\"symbolId\":") && Integer(element.symbolId) && Take("}") &&
              m_at == m_text.size()))
            read.reset();
        return read;
    }

private:
    bool Take(StringView expected) {
        // `m_at` does not pass the end of the text, so the subtraction cannot wrap around. On a
        // mismatch nothing is consumed.
        if (m_text.size() - m_at < expected.size() ||
            std::memcmp(m_text.data() + m_at, expected.data(), expected.size()) != 0)
            return false;
        m_at += expected.size();
        return true;
    }
    // Starts after the opening quote and takes the closing one. Escapes, control characters and
    // bytes beyond ASCII are refused, so what remains can be copied as it stands, with no
    // decoding.
    bool Text(String& text) {
        const size_t begin = m_at;
        while (m_at < m_text.size() && m_text[m_at] != '"') {
            const auto c = static_cast<unsigned char>(m_text[m_at]);
            if (c < 0x20 || c > 0x7E || c == '\\')
                return false;
            ++m_at;
        }
        text.assign(m_text.substr(begin, m_at - begin));
        return Take("\"");
    }
    bool Number(double& value) {
        // `from_chars` also accepts words such as inf and nan, which JSON does not have. This test
        // stops them unless a minus sign leads, and the check for a finite value below catches
        // those.
        if (m_at >= m_text.size() || !(m_text[m_at] == '-' || std::isdigit(static_cast<unsigned char>(m_text[m_at]))))
            return false;
        const auto [end, error] = std::from_chars(m_text.data() + m_at, m_text.data() + m_text.size(), value);
        // The position moves on failure too, which does no harm because `Read` then gives up.
        m_at = static_cast<size_t>(end - m_text.data());
        return error == std::errc() && std::isfinite(value);
    }
    /// A coordinate that is not wanted need not be converted where it has the form in which `ToJson` writes most,
    /// -d.d with at most 300 whole digits and no exponent: a number in that form is always finite, and `Number` would
    /// take the same characters.
    bool Coordinate(double& value) {
        // With the whole element wanted, there is nothing to skip.
        if (m_parts == ElementParts::All)
            return Number(value);
        const auto digitsFrom = [&](size_t at) {
            // The cast turns characters below '0' into large values, so one comparison tests both
            // ends: '.' is 46 - 48 = -2, which becomes 254.
            while (at < m_text.size() && static_cast<unsigned char>(m_text[at] - '0') < 10)
                ++at;
            return at;
        };
        const size_t whole = m_at < m_text.size() && m_text[m_at] == '-' ? m_at + 1 : m_at;
        const size_t point = digitsFrom(whole);
        // For -12.75 at position 0, `whole` is 1, `point` 3 and `end` 6. A number without a point,
        // such as 5, goes to `Number`. With 300 whole digits a value stays well below the largest
        // double, near 1.8e308.
        if (point == whole || point - whole > 300 || point == m_text.size() || m_text[point] != '.')
            return Number(value);
        const size_t end = digitsFrom(point + 1);
        if (end == point + 1 || (end < m_text.size() && (m_text[end] == 'e' || m_text[end] == 'E')))
            return Number(value);
        // Moves past the digits and leaves `value` as it was; `FromJson` clears the anchor
        // afterwards.
        m_at = end;
        return true;
    }
    // A number too large for an int fails here. For 3.5 this stops at the point, and `Read` then
    // fails to find the closing brace.
    bool Integer(int& value) {
        const auto [end, error] = std::from_chars(m_text.data() + m_at, m_text.data() + m_text.size(), value);
        m_at = static_cast<size_t>(end - m_text.data());
        return error == std::errc();
    }

    StringView m_text;
    ElementParts m_parts;
    size_t m_at = 0;
};

/// An element in any form that JSON allows.
std::optional<AnnotationElement> ReadElement(StringView text) {
    PlainElementReader plain;
    // Where this attempt fails, the text is parsed again from its start, so nothing of the partly
    // filled element is used.
    if (JsonValue::sax_parse(text, &plain) && plain.Complete())
        return std::move(plain.element);
    const JsonValue json = JsonValue::parse(text, nullptr, false);
    // Only the text is required; the position, angle and symbol id fall back to 0.
    if (!json.is_object() || !json.contains("text") || !json["text"].is_string())
        return std::nullopt;
    try {
        const JsonValue anchor = json.value("anchor", JsonValue::object());
        AnnotationElement element{.text = json["text"].get<String>(),
                                  .anchor = {NumberIn(anchor, "x", 0), NumberIn(anchor, "y", 0)},
                                  .angle = NumberIn(json, "angle", 0),
                                  .symbolId = IntegerIn(json, "symbolId", 0)};
        // Kept as JSON text, the form in which `ToJson` takes them. Overrides that are no object
        // are left out without failing the element.
        if (const auto overrides = json.find("overrides"); overrides != json.end() && overrides->is_object())
            element.overrides = overrides->dump();
        return element;
    } catch (const JsonValue::exception&) {
        // One unreadable element is an empty result, unlike unreadable class settings, which
        // throw.
        return std::nullopt;
    }
}

}  // namespace

std::optional<AnnotationElement> AnnotationElement::FromJson(StringView text, ElementParts parts) {
    std::optional<AnnotationElement> element = WrittenElementReader(text, parts).Read();
    if (!element)
        element = ReadElement(text);
    // Depending on the reader and the form of the numbers, the anchor may have been read or
    // skipped. Clearing it gives the same result in either case.
    if (element && parts == ElementParts::AllButAnchor)
        element->anchor = {};
    return element;
}

// Elements are accepted as bytes or as text; other kinds, null among them, give none. Bytes are
// viewed in place, without a copy for the parse.
std::optional<AnnotationElement> ElementIn(const Variant& value, ElementParts parts) {
    if (value.GetKind() == Variant::Kind::Bytes) {
        const Blob& bytes = value.Bytes();
        return AnnotationElement::FromJson(StringView(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                                           parts);
    }
    return value.GetKind() == Variant::Kind::Text ? AnnotationElement::FromJson(value.ToText(), parts) : std::nullopt;
}

// The counterpart of `ElementIn`: the bytes of the blob are the JSON text itself.
Variant ElementValue(const AnnotationElement& element) {
    const String json = element.ToJson();
    return Blob(json.begin(), json.end());
}

std::optional<AnnotationElement> ElementOfFeature(const Row& feature, const Fields& fields) {
    // A field that the table lacks reads as null, so the steps below need no test of their own for
    // it.
    const auto value = [&](StringView name) {
        const std::optional<int> position = fields.Find(name);
        return position ? feature[*position] : Variant();
    };
    // A readable Element wins over the separate fields, which serve only where it is absent or in
    // another form.
    if (std::optional<AnnotationElement> ours = ElementIn(value("Element")))
        return ours;
    const Variant text = value("TextString");
    // The shape has to hold a vertex, since its first one becomes the anchor below.
    if (!text.IsText() || text.Text().empty() || feature.shape.IsEmpty())
        return std::nullopt;
    return AnnotationElement{.text = text.Text(),
                             .anchor = feature.shape.XY().front(),
                             .angle = value("Angle").ToDouble().value_or(0),
                             .symbolId = static_cast<int>(value("SymbolID").ToInteger().value_or(0))};
}

const Fields& AnnotationFields() {
    // Built on the first call and kept until the program ends, so callers may hold the reference.
    static const Fields fields = MakeAnnotationFields();
    return fields;
}

// A field that is already there keeps its place, type and length and is only marked as required;
// the missing ones are appended. Applied a second time, it adds nothing.
Fields WithAnnotationFields(Fields fields) {
    for (const Field& required : AnnotationFields()) {
        if (const std::optional<int> own = fields.Find(required.name))
            fields[*own].required = true;
        else
            fields.push_back(required);
    }
    return fields;
}

// An empty view means that the field has no domain here. The names returned have to match those in
// `AnnotationDomains`.
StringView AnnotationDomainOf(StringView field) {
    static const std::pair<StringView, StringView> c_domains[] = {{"Status", "AnnotationStatus"},
                                                                  {"Bold", "BooleanSymbolValue"},
                                                                  {"Italic", "BooleanSymbolValue"},
                                                                  {"Underline", "BooleanSymbolValue"},
                                                                  {"VerticalAlignment", "VerticalAlignment"},
                                                                  {"HorizontalAlignment", "HorizontalAlignment"}};
    const auto found =
        std::ranges::find_if(c_domains, [&](const auto& pair) { return EqualsNoCase(pair.first, field); });
    return found == std::end(c_domains) ? StringView() : found->second;
}

bool IsAnnotationField(StringView name) {
    return AnnotationFields().Find(name).has_value();
}

const std::vector<AttributeDomain>& AnnotationDomains() {
    // The alignment codes run from 0 to 3, the same limit that `SymbolOf` sets when it reads them,
    // so a change to one concerns the other.
    static const std::vector<AttributeDomain> domains{
        CodedDomain("AnnotationStatus", "Whether the text is placed", {{0, "Placed"}, {1, "Unplaced"}}),
        CodedDomain("BooleanSymbolValue", "A property of a text symbol that is on or off", {{0, "No"}, {1, "Yes"}}),
        CodedDomain("HorizontalAlignment", "How a text lies across its anchor",
                    {{0, "Left"}, {1, "Center"}, {2, "Right"}, {3, "Full"}}),
        CodedDomain("VerticalAlignment", "How a text lies above and below its anchor",
                    {{0, "Top"}, {1, "Center"}, {2, "Baseline"}, {3, "Bottom"}}),
    };
    return domains;
}

}  // namespace kessaline
