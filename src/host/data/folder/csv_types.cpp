/*
 * Maps field types to and from what a comma-separated table can hold. On writing, AsCsvField
 * reduces a field to a type the format knows and CsvtText spells the results out as one line. On
 * reading, ParseCsvt turns such a line back into fields, or InferCsvTypes derives types from the
 * values by striking out, row by row, what each column can't be. ParseCsvCell then converts single
 * cells to the chosen type. Both directions share one table of names, whose order matters.
 */
#include "host/data/folder/csv_types.h"

#include "host/data/workspace_factory.h"

namespace kessaline {
namespace {

/// The first name of a type is the one that is written.
constexpr std::pair<FieldType, StringView> c_csvtNames[] = {
    {FieldType::SmallInteger, "Integer(Int16)"},
    {FieldType::SmallInteger, "Integer(Boolean)"},
    {FieldType::BigInteger, "Integer64"},
    {FieldType::Integer, "Integer"},
    {FieldType::Single, "Real(Float32)"},
    {FieldType::Double, "Real"},
    {FieldType::Double, "Coord"},
    {FieldType::Date, "DateTime"},
    {FieldType::Date, "Date"},
};

constexpr int c_guidLength = 38;
/// Whole numbers beyond this lose digits as doubles.
constexpr int64_t c_largestExact = int64_t{1} << 53;

/// The types that all values of a column seen so far admit.
struct Candidates {
    // Each type flag only ever goes from true to false, so the order of rows does not matter.
    // `integer` implies `bigInteger`, as both need a whole number.
    bool integer = true, bigInteger = true, real = true, date = true, anyValue = false;

    void Admit(StringView text) {
        anyValue = true;
        date = date && DateTime::Parse(text);
        // With `bigInteger` gone `integer` is gone too, so no number type is left to test.
        if (!real && !bigInteger)
            return;
        const StringView digits = text.substr(text.starts_with('-'));
        const bool isWhole = digits.find_first_not_of("0123456789") == digits.npos;
        // A leading zero or plus sign would vanish in a number, so such a value rules out all
        // number types: "007" and "+49" are codes, while "0" alone is a number.
        const bool isCode = (isWhole && text.size() > 1 && text[0] == '0') || (text[0] == '+' && ParseInteger(text));
        const std::optional<int64_t> whole = isWhole && !isCode ? ParseInteger(text) : std::nullopt;
        bigInteger = bigInteger && whole;
        integer = integer && whole && std::in_range<int32_t>(*whole);
        // A whole number must fit a double exactly for the column to stay real. 3000000000 next to
        // 2.5 gives Double, but 9007199254740993 next to 2.5 gives Text, as neither BigInteger nor
        // Double holds both.
        real = real && (isWhole ? whole && *whole <= c_largestExact && *whole >= -c_largestExact
                                : !isCode && ParseDouble(text));
    }

    /// `""`, which only a column of texts holds.
    void AdmitEmptyText() { anyValue = true, integer = bigInteger = real = date = false; }

    // Tries the types from narrow to wide. A column without any value keeps all its flags, so
    // `anyValue` is what makes it a text.
    FieldType Best() const {
        if (anyValue && bigInteger)
            return integer ? FieldType::Integer : FieldType::BigInteger;
        if (anyValue && (real || date))
            return real ? FieldType::Double : FieldType::Date;
        return FieldType::Text;
    }
};

}  // namespace

// Builds each result anew instead of copying the field, so that attributes not named here fall
// back to their defaults.
std::optional<Field> AsCsvField(const Field& field) {
    switch (field.type) {
        case FieldType::Blob:
        case FieldType::Raster: return std::nullopt;
        case FieldType::Guid:
        case FieldType::GlobalId: return Field{.name = field.name, .type = FieldType::Text, .length = c_guidLength};
        case FieldType::Xml:
        case FieldType::Text:
            return Field{.name = field.name,
                         .type = FieldType::Text,
                         .length = field.length,
                         .meaning = field.meaning == ValueMeaning::TimeOfDay ? field.meaning : ValueMeaning::None};
        case FieldType::Date: return Field{.name = field.name, .type = field.type, .daysOnly = field.daysOnly};
        case FieldType::SmallInteger:
        case FieldType::Integer:
        case FieldType::BigInteger:
            return Field{.name = field.name,
                         .type = field.type,
                         .meaning = field.meaning == ValueMeaning::Boolean ? field.meaning : ValueMeaning::None};
        default: return Field{.name = field.name, .type = field.type};
    }
}

// A field that reaches the last branch must have a type listed in c_csvtNames, since the result of
// the search is used directly. AsCsvField sees to this for GUIDs and XML, which become texts, and
// for blobs and rasters, which it drops.
String CsvtText(std::span<const Field> fields) {
    StringArray types;
    for (const Field& field : fields) {
        if (field.type == FieldType::Text && field.meaning == ValueMeaning::TimeOfDay)
            types.emplace_back("Time");
        else if (field.type == FieldType::Text)
            types.push_back(field.length > 0 ? Format("String({})", field.length) : "String");
        else if (field.type == FieldType::Date && field.daysOnly)
            types.emplace_back("Date");
        else if (IsIntegerType(field.type) && field.meaning == ValueMeaning::Boolean)
            types.emplace_back("Integer(Boolean)");
        else
            types.emplace_back(
                std::ranges::find(c_csvtNames, field.type, &std::pair<FieldType, StringView>::first)->second);
    }
    return Join(types, ",") + '\n';
}

std::optional<Fields> ParseCsvt(StringView text, const StringArray& names) {
    // Quotes go before the split, so `"String(20)","Real"` and `String(20),Real` read alike.
    const StringArray types = Split(ReplaceAll(Trim(WithoutByteOrderMark(text)), "\"", ""), ',');
    if (types.size() != names.size())
        return std::nullopt;
    Fields fields;
    fields.reserve(names.size() + c_mostSystemFields);
    for (const String& name : names) {
        // The number of fields made so far is the index of the current name, so this must come
        // before the field is added.
        const StringView type = Trim(types[fields.size()]);
        const auto known =
            std::ranges::find_if(c_csvtNames, [&](const auto& entry) { return StartsWithNoCase(type, entry.second); });
        // The search matches prefixes and takes the first hit, so a longer name must precede its
        // own prefix in c_csvtNames: "Integer64" would otherwise be read as "Integer". An unknown
        // type becomes a text.
        Field& field =
            fields.emplace_back(Field{name, known == std::end(c_csvtNames) ? FieldType::Text : known->first});
        if (StartsWithNoCase(type, "String("))
            field.length = static_cast<int>(ParseInteger(type.substr(7, type.size() - 8)).value_or(0));
        field.daysOnly = field.type == FieldType::Date && EqualsNoCase(type, "Date");
        if (EqualsNoCase(type, "Time"))
            field.meaning = ValueMeaning::TimeOfDay;
        else if (EqualsNoCase(type, "Integer(Boolean)"))
            field.meaning = ValueMeaning::Boolean;
    }
    return fields;
}

// Reads `reader` to its end. Nulls and cells of blanks alone say nothing about the type, whereas
// an empty text makes the column a text.
std::vector<FieldType> InferCsvTypes(CsvReader& reader) {
    std::vector<Candidates> columns(reader.Names().size());
    for (CsvCells cells; reader.Next(cells);) {
        for (size_t i = 0; i < columns.size(); ++i) {
            if (const StringView text = cells[i].IsNull() ? StringView() : Trim(cells[i].Text()); !text.empty())
                columns[i].Admit(text);
            else if (cells[i].IsText() && cells[i].Text().empty())
                columns[i].AdmitEmptyText();
        }
    }
    std::vector<FieldType> types;
    types.reserve(columns.size());
    for (const Candidates& column : columns)
        types.push_back(column.Best());
    return types;
}

bool ParseCsvCell(const Variant& cell, FieldType type, Variant& value) {
    // A value that parses but turns into a null Variant counts as a failure as well.
    const auto give = [&](const auto& parsed) { return parsed && !(value = *parsed).IsNull(); };
    if (!cell.IsText() || type == FieldType::Text) {
        value = cell;
        return true;
    }
    // A blank cell is a valid null in a column of dates or numbers; texts have returned above with
    // their blanks kept.
    if (Trim(cell.Text()).empty()) {
        value = Variant();
        return true;
    }
    if (type == FieldType::Date)
        return give(DateTime::Parse(Trim(cell.Text())));
    return IsIntegerType(type) ? give(ParseInteger(cell.Text())) : give(ParseDouble(cell.Text()));
}

}  // namespace kessaline
