/*
 * Decides what a field can hold and keeps lists of fields that share storage until one is changed.
 * A value that does not already suit its field goes through `ConvertOther`, which settles nulls
 * and "not a number" first and then picks one converter by the field's type. The converters write
 * to the value only once it is known to fit, so a refused value reaches the caller unchanged.
 * Lookups in a list go through `Read`, which never copies; whatever changes a list goes through
 * `Edit`, which first makes sure that no other copy sees the change.
 */
#include "host/data/schema.h"

#include <algorithm>
#include <atomic>
#include <charconv>

#include "platform/guid.h"

namespace kessaline {
namespace {

struct TypeKeyword {
    StringView keyword;
    FieldType type;
};

/// The first keyword of a type is the one that is shown.
constexpr TypeKeyword c_typeKeywords[] = {
    {"SHORT", FieldType::SmallInteger},
    {"LONG", FieldType::Integer},
    {"FLOAT", FieldType::Single},
    {"DOUBLE", FieldType::Double},
    {"TEXT", FieldType::Text},
    {"DATE", FieldType::Date},
    {"OID", FieldType::Oid},
    {"GEOMETRY", FieldType::Geometry},
    {"BLOB", FieldType::Blob},
    {"RASTER", FieldType::Raster},
    {"GUID", FieldType::Guid},
    {"GLOBALID", FieldType::GlobalId},
    {"XML", FieldType::Xml},
    {"BIGINTEGER", FieldType::BigInteger},
    {"SMALLINTEGER", FieldType::SmallInteger},
    {"INTEGER", FieldType::Integer},
    {"SINGLE", FieldType::Single},
    {"STRING", FieldType::Text},
};

// `Whole` gives only the range; the value itself stays a 64-bit whole number. For `int16_t`, 32767
// passes and 32768 is refused.
template <class Whole>
bool ConvertToWhole(Variant& value) {
    if (value.GetKind() == Variant::Kind::Integer)
        return std::in_range<Whole>(value.Integer());
    const auto whole = value.ToInteger();
    if (!whole || !std::in_range<Whole>(*whole))
        return false;
    value = *whole;
    return true;
}

// For a single, a finite number that becomes infinite as a float, such as 1e39, is refused, while
// a value that was infinite to begin with passes.
bool ConvertToReal(Variant& value, bool single) {
    if (!single && value.GetKind() == Variant::Kind::Real)
        return true;
    const auto real = value.ToDouble();
    if (!real || (single && std::isfinite(*real) && !std::isfinite(static_cast<float>(*real))))
        return false;
    value = single ? RoundToSingle(*real) : *real;
    return true;
}

bool ConvertToText(Variant& value, size_t length) {
    // `size` counts storage units, which are never fewer than the characters, so the slower count
    // is needed only when the size exceeds the limit. With a length of 5, a text of 6 units but 5
    // characters still fits. A length of 0 means no limit.
    const auto fits = [&](const String& text) {
        return length == 0 || text.size() <= length || CharacterCount(text) <= length;
    };
    if (value.IsText())
        return fits(value.Text());
    String text = value.ToText();
    // Bytes are refused whatever their length: they have no text of their own to store.
    if (value.GetKind() == Variant::Kind::Bytes || !fits(text))
        return false;
    value = std::move(text);
    return true;
}

bool ConvertToDate(Variant& value) {
    const auto date = value.ToDate();
    if (date)
        value = *date;
    return date.has_value();
}

// Only texts are taken. Spaces around the GUID are dropped and the text is written anew from the
// parsed value, so that equal GUIDs are stored alike however they were typed.
bool ConvertToGuid(Variant& value) {
    const auto guid = value.IsText() ? Guid::Parse(Trim(value.Text())) : std::nullopt;
    if (guid)
        value = guid->Text();
    return guid.has_value();
}

// A text becomes the bytes of its storage units, with no terminator added; other kinds are
// refused.
bool ConvertToBytes(Variant& value) {
    if (value.IsText())
        value = Blob(value.Text().begin(), value.Text().end());
    return value.GetKind() == Variant::Kind::Bytes;
}

}  // namespace

StringView ValuesOfMeaning(ValueMeaning meaning) {
    switch (meaning) {
        case ValueMeaning::Boolean: return "booleans";
        case ValueMeaning::Json: return "JSON texts";
        case ValueMeaning::TimeOfDay: return "times of day";
        default: return {};
    }
}

std::optional<FieldType> MapFieldType(StringView keyword) {
    for (const TypeKeyword& entry : c_typeKeywords) {
        if (EqualsNoCase(entry.keyword, keyword))
            return entry.type;
    }
    return std::nullopt;
}

// Takes the first row of the type, so `Integer` gives "LONG" and not "INTEGER". The result of the
// search is not checked: each `FieldType` must keep a row in the table, and a new one needs its
// own.
StringView GetFieldType(FieldType type) {
    return std::ranges::find(c_typeKeywords, type, &TypeKeyword::type)->keyword;
}

bool IsIntegerType(FieldType type) {
    using enum FieldType;
    return type == SmallInteger || type == Integer || type == BigInteger || type == Oid;
}

bool IsNumericType(FieldType type) {
    return IsIntegerType(type) || type == FieldType::Single || type == FieldType::Double;
}

// Goes through text because widening the float directly would show its binary error: 0.1 would
// become 0.10000000149. The shortest text that identifies the float is "1e-01", which reads back
// as the double 0.1.
double RoundToSingle(double value) {
    char text[32];
    const char* end = std::to_chars(text, std::end(text), static_cast<float>(value), std::chars_format::scientific).ptr;
    std::from_chars(text, end, value);
    return value;
}

bool Field::ConvertOther(Variant& value) const {
    // Most values that are written are already of the field's kind, and only their range is looked at.
    switch (value.GetKind()) {
        case Variant::Kind::Integer:
            if (type == FieldType::SmallInteger)
                return std::in_range<int16_t>(value.Integer());
            if (type == FieldType::Integer)
                return std::in_range<int32_t>(value.Integer());
            break;
        case Variant::Kind::Real:
            if (type == FieldType::Double && !std::isnan(value.Real()))
                return true;
            break;
        case Variant::Kind::Text:
            // This compares storage units only. A longer text is not refused here, but goes on to
            // `ConvertToText`, which counts its characters.
            if (type == FieldType::Text && (length <= 0 || value.Text().size() <= static_cast<size_t>(length)))
                return true;
            break;
        default: break;
    }
    // Few formats can store "not a number", so it is null in all of them.
    if (nullable && value.GetKind() == Variant::Kind::Real && std::isnan(value.Real()))
        value = {};
    // Comes before the choice by type, so a null is accepted or refused alike for every type,
    // shapes included.
    if (value.IsNull())
        return nullable;
    // Reached only where null is not allowed. Without it a text field would go on to store "not a
    // number" as words.
    if (value.GetKind() == Variant::Kind::Real && std::isnan(value.Real()))
        return false;

    switch (type) {
        case FieldType::SmallInteger: return ConvertToWhole<int16_t>(value);
        case FieldType::Integer: return ConvertToWhole<int32_t>(value);
        case FieldType::BigInteger:
        case FieldType::Oid: return ConvertToWhole<int64_t>(value);
        case FieldType::Single:
        case FieldType::Double: return ConvertToReal(value, type == FieldType::Single);
        // A negative length counts as no limit; passed on as it is, it would turn into a huge
        // unsigned number.
        case FieldType::Text: return ConvertToText(value, std::max(length, 0));
        case FieldType::Xml: return ConvertToText(value, 0);
        case FieldType::Date: return ConvertToDate(value);
        case FieldType::Guid:
        case FieldType::GlobalId: return ConvertToGuid(value);
        case FieldType::Blob:
        case FieldType::Raster: return ConvertToBytes(value);
        // No value is converted to a shape, so anything but an allowed null is refused.
        case FieldType::Geometry: break;
    }
    return false;
}

// A nullable field without a default gives null here, since its default is null itself. The zeros
// below are only for fields that allow no null.
Variant Field::EmptyValue() const {
    if (nullable || !defaultValue.IsNull())
        return defaultValue;
    switch (type) {
        case FieldType::SmallInteger:
        case FieldType::Integer:
        case FieldType::BigInteger: return 0;
        case FieldType::Single:
        case FieldType::Double: return 0.0;
        case FieldType::Text:
        case FieldType::Xml: return "";
        case FieldType::Date: return *DateTime::FromSerial(0);
        case FieldType::Guid: return Guid{}.Text();
        case FieldType::Blob:
        case FieldType::Raster: return Blob{};
        // These have no neutral value to offer, so the result is null even though the field does
        // not allow it.
        case FieldType::Oid:
        case FieldType::GlobalId:
        case FieldType::Geometry: break;
    }
    return {};
}

DateTime Field::Kept(DateTime moment) const {
    // Division of whole numbers drops the fraction toward zero, which would move moments before
    // the epoch forward. With a step of 1,000,000, -1 is first shifted to -1,000,000 and gives
    // -1,000,000, not 0.
    const auto floor = [](int64_t value, int64_t step) {
        return (value >= 0 ? value : value - step + 1) / step * step;
    };
    if (moment.IsInfinite())
        return moment;
    // Days win where both flags are set.
    if (daysOnly)
        return DateTime::FromMicroseconds(floor(moment.Microseconds(), DateTime::c_microsecondsPerDay));
    // Adding half a second before rounding down gives the nearest second: 1,499,999 becomes
    // 1,000,000 and 1,500,000 becomes 2,000,000.
    if (wholeSeconds)
        return DateTime::FromMicroseconds(floor(moment.Microseconds() + 500'000, 1'000'000));
    return moment;
}

FeatureType FeatureTypeOf(int code) {
    switch (code) {
        case static_cast<int>(FeatureType::Annotation): return FeatureType::Annotation;
        case static_cast<int>(FeatureType::CoverageAnnotation): return FeatureType::CoverageAnnotation;
        default: return FeatureType::Simple;
    }
}

EditorTracking KeptTracking(EditorTracking tracking, const Fields& fields) {
    for (String& field : tracking.fields) {
        // A name that is found is replaced by the table's own spelling, as the search ignores
        // case.
        if (const auto found = field.empty() ? std::nullopt : fields.Find(field))
            field = fields[*found].name;
        else
            field.clear();
    }
    // Once tracking is no longer enabled, a default one is returned whole, so that no leftover
    // setting survives.
    return tracking.IsEnabled() ? tracking : EditorTracking{};
}

SpatialGrid SpatialGridOf(std::span<const TableIndex> indexes) {
    const auto spatial = std::ranges::find_if(indexes, &TableIndex::spatial);
    return spatial == indexes.end() ? SpatialGrid{} : spatial->grid;
}

// An empty `Fields` has no list, so all of them read one constant empty list, and their iterators
// come from it. Such an iterator must be turned into an index before `Edit` makes a real list.
const Fields::List& Fields::Read() const {
    static const List none;
    return m_list ? *m_list : none;
}

// May replace the list, after which references and iterators taken through `Read` still point into
// the old one.
Fields::List& Fields::Edit() {
    if (!m_list)
        m_list = std::make_shared<List>();
    else if (m_list.use_count() > 1)
        m_list = std::make_shared<List>(*m_list);
    else
        // What another copy did with the list, before it let go of it, is seen before this one changes it.
        std::atomic_thread_fence(std::memory_order_acquire);
    return *m_list;
}

std::optional<int> Fields::Find(StringView name) const {
    const auto found = std::ranges::find_if(*this, [&](const Field& field) { return EqualsNoCase(field.name, name); });
    return found == end() ? std::nullopt : std::optional<int>(found - begin());
}

// `likely` may be any number, as it is checked against the bounds first. When two lists have the
// same order, each lookup costs one comparison.
std::optional<int> Fields::Find(StringView name, int likely) const {
    if (likely >= 0 && likely < Count() && EqualsNoCase((*this)[likely].name, name))
        return likely;
    return Find(name);
}

std::optional<int> Fields::Find(FieldType type) const {
    const auto found = std::ranges::find(*this, type, &Field::type);
    return found == end() ? std::nullopt : std::optional<int>(found - begin());
}

// Returns a copy of the name, which stays valid when the list changes.
std::optional<String> Fields::NameOf(FieldType type) const {
    const std::optional<int> found = Find(type);
    return found ? std::optional((*this)[*found].name) : std::nullopt;
}

std::vector<int> Fields::Qualified(StringView name) const {
    // The leading dot makes "name" match "roads.name" but neither "surname" nor a plain "name".
    const String ending = '.' + String(name);
    std::vector<int> positions;
    for (int i = 0; i < Count(); ++i) {
        if (EndsWithNoCase((*this)[i].name, ending))
            positions.push_back(i);
    }
    return positions;
}

String GlobalIdNameTaken(const Fields& fields) {
    const std::optional<int> taken = fields.Find(c_globalIdFieldName);
    // A field that already holds Global IDs under this name is no obstacle.
    if (!taken || fields[*taken].type == FieldType::GlobalId)
        return {};
    const Field& field = fields[*taken];
    return Format("Its field {} {}, and has the name that a Global ID field takes. Rename it (Alter Field) or delete "
                  "it (Delete Field) first, then run Add Global IDs.",
                  field.name,
                  field.type == FieldType::Guid ? "holds GUIDs but no Global IDs, as a copy of a Global ID field does"
                                                : "holds no Global IDs");
}

String QualifiedChoice(const Fields& fields, StringView name) {
    const std::vector<int> qualified = fields.Qualified(name);
    // A single match is not ambiguous, so there is no choice to offer.
    if (qualified.size() < 2)
        return {};
    StringArray names;
    for (int position : qualified)
        names.push_back(fields[position].name);
    return Join(names, " or ");
}

StringArray Fields::Names() const {
    StringArray names;
    for (const Field& field : *this)
        names.push_back(field.name);
    return names;
}

}  // namespace kessaline
