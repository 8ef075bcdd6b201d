#include "host/framework/data_type.h"

#include <algorithm>
#include <cctype>

#include "host/framework/messages.h"
#include "host/framework/value_text.h"
#include "platform/error.h"

namespace kessaline {

struct DataType::Definition {
    String name;
    Reader read;
    Checker check;
    bool nests = false;
    std::vector<Column> columns;
};

namespace {

ValueContext ColumnContext(const ValueContext& context, size_t column, size_t row) {
    return {context.environment, context.domain.Column(column).Row(row), context.direction, context.datasets};
}

/// A composite's reading of a text: the first usable one, else the first that has the right form.
struct Reading {
    std::optional<Value> value;
    std::optional<Message> refusal;
};

bool IsPlainFile(const Value& value) {
    const DataElement* element = value.Element();
    return element && element->Is(DatasetKind::File);
}

/// Whether a text was meant as a number, or a measure: no name begins so.
bool BeginsAsNumber(StringView text) {
    text = Trim(text);
    if (!text.empty() && (text.front() == '-' || text.front() == '+'))
        text.remove_prefix(1);
    if (!text.empty() && text.front() == '.')
        text.remove_prefix(1);
    return !text.empty() && std::isdigit(static_cast<unsigned char>(text.front()));
}

/// A file parameter takes any file, so where a later member finds a dataset in the file, a feature class in a .gpkg
/// or a raster in a .tif, that reading holds; the file stands only where no dataset does.
Reading ReadAsOneOf(const std::vector<DataType>& members, StringView name, const String& text,
                    const ValueContext& context) {
    Reading fallback;
    std::optional<Value> asFile;
    bool someFormFailed = false;
    std::optional<Message> formFailure;
    for (const DataType& member : members) {
        try {
            Value value = member.Read(text, context);
            auto refusal = member.Check(value, context);
            if (!refusal && IsPlainFile(value)) {
                if (!asFile)
                    asFile = std::move(value);
                continue;
            }
            if (!refusal && (!asFile || value.Element()))
                return {std::move(value)};
            if (!refusal)
                continue;
            // A member that has the right kind of value knows best what is wrong with it.
            if (!fallback.value ||
                (fallback.refusal->id == msg::WrongValueType.id && refusal->id != fallback.refusal->id))
                fallback = {std::move(value), std::move(refusal)};
        } catch (const Error& error) {
            if (error.IsCancellation())
                throw;
            someFormFailed = true;
            if (!formFailure)
                formFailure = error.GetMessage();
        }
    }
    if (asFile)
        return {std::move(asFile)};
    const Message neither = msg::WrongValueType(text, name);
    if (!fallback.value)
        throw Error(neither, E_INVALIDARG);
    if (fallback.refusal->id == neither.id) {
        // What the member said beyond its own name, such as what the value is, holds for all of them.
        const String own = Format("\"{}\" is not a valid ", text);
        const size_t end =
            fallback.refusal->text.starts_with(own) ? fallback.refusal->text.find(". ", own.size()) : String::npos;
        fallback.refusal = end == String::npos ? neither : neither.With(fallback.refusal->text.substr(end + 2));
    } else if (const auto meant = MeantMeasure(text); someFormFailed && meant)
        fallback.refusal = neither.With(Format("Did you mean {}?", *meant));
    else if (someFormFailed && fallback.refusal->id == msg::FieldNotFound.id && BeginsAsNumber(text))
        fallback.refusal = formFailure;
    else if (someFormFailed && fallback.refusal->id == msg::FieldNotFound.id)
        fallback.refusal->text = Format("{} {}", neither.text, fallback.refusal->text);
    return fallback;
}

constexpr StringView c_quoteHint = "Put single quotes round a value that holds blanks.";

/// What a row of the table holds: "A row gives Field and Direction, in this order."
String RowForm(const std::vector<DataType::Column>& columns) {
    StringArray labels;
    for (const DataType::Column& column : columns)
        labels.emplace_back(column.label.text);
    if (labels.size() < 2)
        return labels.empty() ? String() : Format("A row gives only {}.", labels[0]);
    const String last = labels.back();
    labels.pop_back();
    return Format("A row gives {} and {}, in this order.", Join(labels, ", "), last);
}

/// Whether a refusal of a cell may come of a value with blanks that was not quoted: a dataset that is not found, in a
/// row that gives cells after it.
bool MaySpill(const Message& refusal, size_t column, const StringArray& cells) {
    return refusal.id == msg::DatasetNotFound.id &&
           std::any_of(cells.begin() + std::min(column + 1, cells.size()), cells.end(),
                       [](const String& cell) { return !cell.empty(); });
}

/// A refusal of one cell, told with the column and the row that it is in and, where there are several columns, what a
/// row gives.
Message CellRefusal(const Message& refusal, const std::vector<DataType::Column>& columns, size_t column, size_t row) {
    Message told{refusal.id, Format("{} of row {}: {}", columns[column].label.text, row + 1, refusal.text)};
    return columns.size() > 1 ? told.With(RowForm(columns)) : told;
}

Value ReadRow(const std::vector<DataType::Column>& columns, StringArray cells, const ValueContext& context,
              size_t rowIndex) {
    if (cells.size() > columns.size()) {
        throw Error(Format("The row \"{}\" has more than {} values. {} {}", JoinCells(cells), columns.size(),
                           RowForm(columns), c_quoteHint),
                    E_INVALIDARG);
    }
    cells.resize(columns.size());
    ValueList row;
    for (size_t i = 0; i < columns.size(); ++i) {
        try {
            cells[i] = row.emplace_back(columns[i].type.Read(cells[i], ColumnContext(context, i, rowIndex))).Text();
        } catch (const Error& error) {
            const bool spilled = i > 0 || MaySpill(error.GetMessage(), i, cells);
            throw Error(CellRefusal(error.GetMessage(), columns, i, rowIndex).With(spilled ? c_quoteHint : ""),
                        error.Status());
        }
    }
    return Value(JoinCells(cells), std::move(row));
}

}  // namespace

DataType::DataType(String name, Reader read, Checker check)
    : m_definition(std::make_shared<Definition>(Definition{std::move(name), std::move(read), std::move(check)})) {}

DataType DataType::Nesting(String name, Reader read, Checker check, std::vector<Column> columns) {
    DataType type({}, {});
    type.m_definition = std::make_shared<Definition>(
        Definition{std::move(name), std::move(read), std::move(check), true, std::move(columns)});
    return type;
}

DataType DataType::Composite(std::vector<DataType> members) {
    StringArray names;
    for (const DataType& member : members)
        names.push_back(member.Name());
    const String name = Join(names, " or ");
    return Nesting(
        name,
        [=](const String& text, const ValueContext& context) {
            return *ReadAsOneOf(members, name, text, context).value;
        },
        [=](const Value& value, const ValueContext& context) -> std::optional<Message> {
            std::optional<Message> refusal = ReadAsOneOf(members, name, value.Text(), context).refusal;
            // The value is judged as it was read: a dataset that could not be opened or found then stays refused,
            // though it can be by now, so that no tool goes on to a value without its dataset.
            const auto* dataset = value.As<DatasetValue>();
            if (refusal || !dataset || dataset->element)
                return refusal;
            if (dataset->failure.empty())
                return msg::DatasetNotFound(dataset->path);
            return Message{dataset->failureId ? dataset->failureId : msg::CannotOpen.id, dataset->failure};
        },
        {});
}

DataType DataType::MultiValue(DataType member) {
    const auto read = [=](const String& text, const ValueContext& context) {
        ValueList members;
        StringArray texts;
        for (const String& memberText : SplitMembers(text)) {
            if (Value value = member.Read(memberText, context); !value.IsEmpty())
                texts.push_back(members.emplace_back(std::move(value)).Text());
        }
        return Value(JoinMembers(texts), std::move(members));
    };
    const auto check = [=](const Value& list, const ValueContext& context) -> std::optional<Message> {
        for (const Value& value : list.Members()) {
            if (auto refusal = member.Check(value, context))
                return refusal;
        }
        return std::nullopt;
    };
    return Nesting(Format("list of {}", member.Name()), read, check, {});
}

DataType DataType::ValueTable(std::vector<Column> columns) {
    const auto read = [=](const String& text, const ValueContext& context) {
        ValueList rows;
        StringArray texts;
        for (StringArray& cells : SplitRows(text))
            texts.push_back(rows.emplace_back(ReadRow(columns, std::move(cells), context, rows.size())).Text());
        return Value(Join(texts, ";"), std::move(rows));
    };
    const auto check = [=](const Value& table, const ValueContext& context) -> std::optional<Message> {
        for (size_t index = 0; const Value& row : table.Members()) {
            for (size_t i = 0; i < columns.size(); ++i) {
                if (auto refusal = columns[i].type.Check(row[i], ColumnContext(context, i, index))) {
                    StringArray cells;
                    for (size_t j = 0; j < columns.size(); ++j)
                        cells.push_back(row[j].Text());
                    return CellRefusal(*refusal, columns, i, index)
                        .With(MaySpill(*refusal, i, cells) ? c_quoteHint : "");
                }
            }
            ++index;
        }
        return std::nullopt;
    };
    StringArray names;
    for (const Column& column : columns)
        names.push_back(Format("{}: {}", column.label.text, column.type.Name()));
    return Nesting(Format("rows of [{}]", Join(names, ", ")), read, check, columns);
}

const String& DataType::Name() const {
    return m_definition->name;
}

std::span<const DataType::Column> DataType::Columns() const {
    return m_definition->columns;
}

Value DataType::Read(StringView text, const ValueContext& context) const {
    if (text.empty() || text == "#")
        return {};
    const Domain::Code* code = m_definition->nests ? nullptr : context.domain.Find(text);
    try {
        Value value = m_definition->read(code ? code->value : String(text), context);
        // Apart, so that the value is moved: a conditional would copy it, and a dataset's description with it.
        if (code)
            return std::move(value).WithText(code->name);
        return value;
    } catch (const Error&) {
        // The list of keywords helps more than the name of the type behind them.
        if (m_definition->nests || context.domain.Codes().empty())
            throw;
        if (const auto refusal = context.domain.Check(Value(String(text))))
            throw Error(*refusal, E_INVALIDARG);
        throw;
    }
}

std::optional<Message> DataType::FormRefusal(StringView text, const ValueContext& context) const {
    try {
        Read(text, context);
        return std::nullopt;
    } catch (const Error& error) {
        return error.GetMessage();
    }
}

std::optional<Message> DataType::Check(const Value& value, const ValueContext& context) const {
    if (value.IsEmpty())
        return std::nullopt;
    auto refusal = m_definition->check ? m_definition->check(value, context) : std::nullopt;
    return refusal || m_definition->nests ? refusal : context.domain.Check(value);
}

}  // namespace kessaline
