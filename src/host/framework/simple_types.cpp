#include <algorithm>
#include <array>

#include "host/data/raster/raster_dataset.h"
#include "host/framework/data_type.h"
#include "host/framework/dataset_types.h"
#include "host/framework/messages.h"
#include "host/framework/password.h"
#include "host/framework/value_text.h"
#include "platform/directories.h"
#include "platform/error.h"

namespace kessaline {
namespace {

/// What a type's values are made of, for the refusal of a text that is no value.
enum class Words {
    Any,
    /// Numbers between blanks: a refusal that finds a word that is no number says how a number is written.
    Numbers,
    /// Numbers between blanks, or a name: only a text that holds some number is taken as meant for numbers.
    NumbersOrName
};

/// Whether `text` holds a word that is no number, where its words are meant as numbers.
bool HoldsWordThatIsNoNumber(StringView text, Words words) {
    if (words == Words::Any)
        return false;
    bool number = false, other = false;
    for (const String& word : Split(text, ' ')) {
        if (ParseDouble(word))
            number = true;
        else if (!word.empty())
            other = true;
    }
    return other && (number || words == Words::Numbers);
}

/// The refusal of a text that has not the type's form, in the parameter's words where it says how its values are
/// written (its label and that form), else in the type's `name` and `example`, then how a number is written where a
/// word meant as one is none.
Message FormRefused(StringView text, StringView name, StringView example, const ValueContext& context,
                    Words words = Words::Any) {
    return msg::WrongValueType(text, context.form.empty() ? String(name) : ToLower(context.parameter))
        .With(context.form.empty() ? example : context.form)
        .With(HoldsWordThatIsNoNumber(text, words) ? msg::c_numberForm : "");
}

/// A type whose `parse` gives an optional content; `example` completes the message when it gives none.
template <class Parse>
DataType ParsedType(StringView name, StringView example, Parse parse, Words words = Words::Any) {
    return DataType(String(name), [=, example = String(example)](const String& text, const ValueContext& context) {
        if (auto content = parse(text))
            return Value(String(Trim(text)), std::move(*content));
        throw Error(FormRefused(text, name, example, context, words), E_INVALIDARG);
    });
}

constexpr StringView c_envelopeForm =
    "Give xmin, ymin, xmax and ymax, four numbers between blanks, the least before the greatest, as in \"0 0 100 50\"";

constexpr StringView c_letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

/// A distance or an area, whose unit may be a near miss of one that exists.
template <class Measure>
DataType MeasureType(StringView name, StringView example) {
    return DataType(String(name), [=](const String& text, const ValueContext&) {
        if (auto measure = Measure::Parse(text))
            return Value(String(Trim(text)), std::move(*measure));
        if (const auto meant = MeantMeasure(text))
            throw Error(msg::WrongValueType(text, name).With(Format("Did you mean {}?", *meant)), E_INVALIDARG);
        // The number stands before the unit, after which no blank follows; without a blank, before the first letter.
        const StringView given = Trim(text);
        const size_t blank = given.find_last_of(' ');
        const StringView number =
            Trim(given.substr(0, blank != StringView::npos ? blank : given.find_first_of(c_letters)));
        throw Error(msg::WrongValueType(text, name).With(example).With(ParseDouble(number) ? "" : msg::c_numberForm),
                    E_INVALIDARG);
    });
}

/// Never repeats the text, which may be the password itself.
Value ReadPassword(const String& text, const ValueContext& context) {
    if (const std::optional<PasswordSource> source = PasswordSource::Parse(text))
        return Value(String(Trim(text)), *source);
    throw Error(msg::PasswordAsText(context.parameter.empty() ? StringView("password") : context.parameter),
                E_INVALIDARG);
}

Value ReadText(const String& text, const ValueContext&) {
    return Value(text);
}

std::optional<int64_t> ParseLong(StringView text) {
    const auto number = ParseDouble(text);
    if (!number || *number != std::trunc(*number) || *number < INT32_MIN || *number > INT32_MAX)
        return std::nullopt;
    return static_cast<int64_t>(*number);
}

std::optional<bool> ParseBoolean(StringView text) {
    if (EqualsNoCase(Trim(text), "true"))
        return true;
    return EqualsNoCase(Trim(text), "false") ? std::optional(false) : std::nullopt;
}

/// Numbers between blanks; none at all if any is not a number.
std::vector<double> ParseNumbers(StringView text) {
    std::vector<double> numbers;
    for (const String& word : Split(text, ' ')) {
        if (const auto number = ParseDouble(word))
            numbers.push_back(*number);
        else if (!word.empty())
            return {};
    }
    return numbers;
}

std::optional<WKSPoint> ParsePoint(StringView text) {
    const auto n = ParseNumbers(text);
    return n.size() == 2 ? std::optional(WKSPoint{n[0], n[1]}) : std::nullopt;
}

/// Two whole numbers above 0, columns and rows.
std::optional<std::array<int, 2>> ParseTileSize(StringView text) {
    const auto n = ParseNumbers(text);
    const auto whole = [](double number) { return number == std::trunc(number) && number >= 1 && number <= INT32_MAX; };
    return n.size() == 2 && whole(n[0]) && whole(n[1])
               ? std::optional(std::array{static_cast<int>(n[0]), static_cast<int>(n[1])})
               : std::nullopt;
}

std::optional<WKSEnvelope> ParseEnvelope(StringView text) {
    const auto n = ParseNumbers(text);
    return n.size() == 4 && n[0] <= n[2] && n[1] <= n[3] ? std::optional(WKSEnvelope{n[0], n[1], n[2], n[3]})
                                                         : std::nullopt;
}

Value ReadExtent(const String& text, const ValueContext& context) {
    if (EqualsNoCase(text, "DEFAULT"))
        return {};
    if (EqualsNoCase(text, "MAXOF"))
        return Value("MAXOF", Extent{.rule = Extent::Rule::UnionOfInputs});
    if (EqualsNoCase(text, "MINOF"))
        return Value("MINOF", Extent{.rule = Extent::Rule::IntersectionOfInputs});
    if (const auto envelope = ParseEnvelope(text))
        return Value(text, Extent{*envelope});
    if (const TablePtr table = FindDataset(text, context.environment).table; table && table->Schema().HasShapes())
        return Value(text, Extent{table->Extent(), table->GetSpatialReference()});
    throw Error(
        FormRefused(text, "extent", Format("{}, or a feature class.", c_envelopeForm), context, Words::NumbersOrName),
        E_INVALIDARG);
}

/// The coordinate system of the dataset at `text`: a feature class or dataset, a raster or mosaic dataset, or a
/// file that holds one feature class, as nc.gpkg does; none when `text` names none of these.
std::optional<SpatialReference> SystemOfDataset(StringView text, const ValueContext& context) {
    const DatasetValue dataset = FindDataset(text, context.environment);
    const auto& element = dataset.element;
    if (!element)
        return std::nullopt;
    if (element->schema.HasShapes() || element->Is(DatasetKind::FeatureDataset))
        return element->schema.geometry.spatialReference;
    if (element->Is(DatasetKind::RasterDataset) || element->Is(DatasetKind::MosaicDataset))
        return RasterDataset::Open(dataset.path).GetSpatialReference();
    if (const String table = SoleTablePath(dataset.path); table != dataset.path)
        return SystemOfDataset(table, context);
    return std::nullopt;
}

Value ReadCoordinateSystem(const String& text, const ValueContext& context) {
    if (EndsWithNoCase(text, ".prj"))
        return Value(text, SpatialReference::Parse(ReadFile(text)));
    const bool mayBePath = text.find_first_of("[=") == String::npos && !ParseInteger(text);
    if (const auto system = mayBePath ? SystemOfDataset(text, context) : std::nullopt)
        return Value(text, *system);
    try {
        return Value(text, SpatialReference::Parse(text));
    } catch (const Error& error) {
        if (error.IsCancellation())
            throw;
        // The refusal says already that the text is no coordinate system, which the reason begins by saying again.
        String reason = error.what();
        if (const String again = Format("\"{}\" is not a coordinate system. ", Left(text, 80));
            reason.starts_with(again))
            reason.erase(0, again.size());
        throw Error(msg::WrongValueType(text, "coordinate system").With(reason), error.Status());
    }
}

Value ReadField(const String& text, const ValueContext& context) {
    const String name(Trim(text));
    for (const DataElement* dataset : context.datasets) {
        if (const auto position = FindField(dataset->schema.fields, name))
            return Value(name, dataset->schema.fields[*position]);
    }
    return Value(name);
}

std::optional<Message> CheckField(const Value& value, const ValueContext& context) {
    if (value.As<Field>() || context.datasets.empty())
        return std::nullopt;
    const DataElement& dataset = *context.datasets.front();
    return MissingField(value.Text(), dataset.schema.fields, dataset.path);
}

/// A cell that is one of two keywords, or is left out.
bool ReadSwitch(const String& cell, StringView usual, StringView other) {
    if (cell.empty() || cell == "#" || EqualsNoCase(cell, usual) || EqualsNoCase(cell, other))
        return EqualsNoCase(cell, other);
    throw Error(msg::NotInDomain(cell, Format("{}, {}", usual, other)), E_INVALIDARG);
}

Value ReadFieldInfo(const String& text, const ValueContext&) {
    FieldInfo info;
    for (StringArray& cells : SplitRows(text)) {
        if (cells.size() > 4)
            throw Error(msg::WrongValueType(JoinCells(cells), "field info row")
                            .With("Give \"field new_name VISIBLE|HIDDEN RATIO|NONE\"."),
                        E_INVALIDARG);
        cells.resize(4);
        info.entries.push_back({.field = cells[0],
                                .newName = cells[1].empty() || cells[1] == "#" ? cells[0] : cells[1],
                                .visible = !ReadSwitch(cells[2], "VISIBLE", "HIDDEN"),
                                .ratio = ReadSwitch(cells[3], "NONE", "RATIO")});
    }
    return Value(ValueText(info), info);
}

}  // namespace

const DataType DataType::Text("text", ReadText);
const DataType DataType::SqlExpression("expression", ReadText);
const DataType DataType::Any("any value", ReadText);
const DataType DataType::Long = ParsedType("whole number", msg::c_wholeNumberForm, ParseLong);
const DataType DataType::Double = ParsedType("number", msg::c_numberForm, ParseDouble);
const DataType DataType::Boolean = ParsedType("boolean", "Give true or false.", ParseBoolean);
const DataType DataType::Date = ParsedType("date", "Give it as \"2024-03-01 13:05:00\".", DateTime::Parse);
const DataType DataType::LinearUnit =
    MeasureType<LinearDistance>("distance", "Give a number and a unit, as in \"5 Meters\".");
const DataType DataType::ArealUnit =
    MeasureType<ArealMeasure>("area", "Give a number and a unit, as in \"2 Hectares\".");
const DataType DataType::Point =
    ParsedType("point", "Give x and y, two numbers between blanks, as in \"10.5 20\".", ParsePoint, Words::Numbers);
const DataType DataType::TileSize = ParsedType(
    "tile size",
    Format("Give two whole numbers above 0, columns and rows, as in \"128 128\". {}", msg::c_wholeNumberForm),
    ParseTileSize);
const DataType DataType::Envelope =
    ParsedType("envelope", Format("{}.", c_envelopeForm), ParseEnvelope, Words::Numbers);
const DataType DataType::Extent("extent", ReadExtent);
const DataType DataType::CoordinateSystem("coordinate system", ReadCoordinateSystem);
const DataType DataType::Field("field", ReadField, CheckField);
const DataType DataType::FieldInfo("field info", ReadFieldInfo);
const DataType DataType::Password("password", ReadPassword);

}  // namespace kessaline
