/*
 * Turns the texts of the graph tools' parameters into graphs and series rows, and finds what is
 * wrong with them before a tool runs. A graph's text is looked up in the session's store and then
 * as a file. A series table becomes rows of cells, whose places match `graph::SeriesParameters`,
 * and these are checked cell by cell against the tables they name. SeriesTableText goes the other
 * way, from a graph to table text. The checks return their findings as values, while GraphOf
 * throws, so validation asks through GraphIfAny.
 */
#include "tools/interchange/graph/graph_values.h"

#include "host/data/catalog.h"
#include "host/data/table.h"
#include "host/framework/messages.h"
#include "host/framework/value_text.h"
#include "host/graph/messages.h"
#include "server/messages.h"

namespace kessaline {
namespace {

using graph::SeriesParameter;

// Any text reads as a name; whether a graph has it is left to the check below.
Value ReadGraphName(const String& text, const ValueContext&) {
    return Value(text);
}

// An output name passes even when the session has a graph of it, since that is an error only where
// outputs may not be overwritten, which Make Graph decides when it runs.
std::optional<Message> CheckGraphName(const Value& value, const ValueContext& context) {
    if (context.direction == Direction::Input && !graph::GraphStore::Session().Find(value.Text()))
        return msg::DoesNotExist(Format("The graph {}", value.Text()));
    return std::nullopt;
}

/// The columns of a series table: every cell is read as text, and checked against the graph's series.
std::vector<DataType::Column> SeriesColumns() {
    // The columns stand in the order of `graph::SeriesParameters`, because SeriesTableProblem
    // pairs cell and parameter by position alone.
    static constexpr Label c_labels[] = {
        {0, "Dataset"}, {0, "X Field"}, {0, "Y Field"}, {0, "Label Field"}, {0, "Color"}};
    std::vector<DataType::Column> columns;
    for (const Label& label : c_labels)
        columns.push_back({label, DataType::Text});
    return columns;
}

/// The cell of a row, empty past its end.
const String& Cell(const StringArray& row, int index) {
    // Static, so that the reference returned for a missing cell outlives the call.
    static const String none;
    return index < std::ssize(row) ? row[index] : none;
}

/// "Parameter '<name>': Invalid dataset '<text>'", when the text names no table that opens.
std::optional<String> DatasetProblem(StringView parameter, const String& text, TablePtr* opened = nullptr) {
    // Opening the table is the test. A caller that goes on to read the schema passes `opened` and
    // gets the table, so it need not open it a second time.
    try {
        TablePtr table = graph::OpenSeriesTable(text).first;
        if (opened)
            *opened = std::move(table);
        return std::nullopt;
    } catch (const Error&) {
        return Format("Parameter '{}': Invalid dataset '{}'", parameter, text);
    }
}

/// "<name> = <value>\n(<why>)": a value that the parameter's domain refuses.
String DomainRefusal(StringView parameter, StringView value, StringView why) {
    return Format("{} = {}\n({})", parameter, value, why);
}

// The dataset is the cell of the same row at the column `dependsOn`, so a field can be judged only
// together with its whole row.
std::optional<String> FieldProblem(const SeriesParameter& parameter, const String& name, const StringArray& row) {
    const String& path = Cell(row, parameter.dependsOn);
    if (path.empty())
        return Format("Parameter '{}': Invalid dataset '{}'", parameter.name, path);
    TablePtr table;
    if (auto problem = DatasetProblem(parameter.name, path, &table))
        return problem;
    const GeometryType shapes = table->Schema().geometry.type;
    // Length and area pass by the kind of shape, without a look at the fields: length for lines
    // and polygons, area for polygons. With a point table the same names must be real fields to
    // pass.
    if ((EqualsNoCase(name, graph::c_shapeLength) &&
         (shapes == GeometryType::Polyline || shapes == GeometryType::Polygon)) ||
        (EqualsNoCase(name, graph::c_shapeArea) && shapes == GeometryType::Polygon))
        return std::nullopt;
    const std::optional<int> field = table->Schema().fields.Find(name);
    if (!field)
        return Format("Field '{}' not found in '{}'.", name, path);
    const Field& found = table->Schema().fields[*field];
    if (parameter.numeric && !IsNumericType(found.type))
        return DomainRefusal(parameter.name, name, Format("The field {} holds no numbers.", found.name));
    return std::nullopt;
}

}  // namespace

const DataType& GraphType() {
    static const DataType type("graph", ReadGraphName, CheckGraphName);
    return type;
}

const DataType& SeriesTableType() {
    static const DataType type = DataType::ValueTable(SeriesColumns());
    return type;
}

graph::Graph GraphOf(const String& text) {
    // The session comes first, so a graph whose name equals a file's path hides that file.
    if (const auto found = graph::GraphStore::Session().Find(text))
        return *found;
    if (text.empty() || !std::filesystem::is_regular_file(text))
        throw Error(msg::GraphInputInvalid(Format("{} is no graph of the session and no graph file", text)),
                    E_INVALIDARG);
    return graph::ReadGraphFile(text);
}

std::optional<graph::Graph> GraphIfAny(const String& text) {
    // A missing file and one that cannot be read give the same empty answer; callers then leave
    // their parameters as they are.
    try {
        return GraphOf(text);
    } catch (const Error&) {
        return std::nullopt;
    }
}

// Judges a file by its extension alone, without opening it. An empty text is not refused here.
std::optional<Message> GraphFileRefusal(const String& text, std::initializer_list<StringView> extensions) {
    if (text.empty() || graph::GraphStore::Session().Find(text))
        return std::nullopt;
    // The extensions are listed without a dot: "rain.GRF" is cut to "GRF" and matches "grf", while
    // "rain" leaves an empty text that matches neither "grf" nor "tee".
    String extension = std::filesystem::path(text).extension().string();
    if (!extension.empty())
        extension.erase(0, 1);
    for (const StringView each : extensions)
        if (EqualsNoCase(each, extension))
            return std::nullopt;
    return msg::ValueRefused(Format("{} is no graph of the session, nor a file of the type {}.", text,
                                    Join(StringArray(extensions.begin(), extensions.end()), ", ")));
}

std::vector<StringArray> SeriesRows(const Value& table) {
    std::vector<StringArray> rows;
    for (const Value& row : table.Members()) {
        StringArray& cells = rows.emplace_back();
        for (const Value& cell : row.Members())
            cells.push_back(cell.Text());
        // Just the empty cells at the end go, as those in between hold the places of the later
        // ones: "roads", "", "LEN", "", "" keeps three cells. A row of empty cells stays as an
        // empty row and still counts.
        while (!cells.empty() && cells.back().empty())
            cells.pop_back();
    }
    return rows;
}

String SeriesTableText(const graph::Graph& graph) {
    std::vector<StringArray> rows;
    for (const graph::Series& series : graph.series) {
        StringArray& cells = rows.emplace_back();
        // An empty value is written as "#" so that the values after it keep their column.
        for (const String& value : series.values)
            cells.push_back(value.empty() ? String("#") : value);
    }
    return JoinRows(rows);
}

std::optional<String> SeriesTableProblem(const graph::Graph& graph, const std::vector<StringArray>& rows) {
    // A graph without series takes one from each row; one with series binds as many rows as it has series.
    const size_t bound = graph.series.empty() ? rows.size() : std::min(rows.size(), graph.series.size());
    // Fewer rows than series fit, more do not: with three series, two rows give a bound of 2 and
    // pass, four give a bound of 3 and are refused.
    if (rows.size() != bound)
        return "Incompatible parameter list.\nClick 'Always reset parameters...' check-box to reset parameters.";
    const std::span<const SeriesParameter> parameters = graph::SeriesParameters();
    for (const StringArray& row : rows) {
        // Rows are checked in order and cells from left to right, and the first problem ends the
        // check.
        for (int p = 0; p < std::ssize(parameters); ++p) {
            const SeriesParameter& parameter = parameters[p];
            const String& cell = Cell(row, p);
            if (cell.empty()) {
                if (parameter.mayBeEmpty)
                    continue;
                // This is a problem without words, not the absence of one, so callers must test
                // the optional before the text.
                return String();
            }
            std::optional<String> problem;
            switch (parameter.kind) {
                case SeriesParameter::Kind::Dataset: problem = DatasetProblem(parameter.name, cell); break;
                case SeriesParameter::Kind::Field: problem = FieldProblem(parameter, cell, row); break;
                case SeriesParameter::Kind::Keyword:
                    // Colours match in any case. The message spells the names out itself, so it
                    // has to be kept in step with ColorNames.
                    if (std::ranges::none_of(graph::ColorNames(),
                                             [&](StringView name) { return EqualsNoCase(name, cell); }))
                        problem = DomainRefusal(parameter.name, cell,
                                                "The colour is none of BLUE, RED, GREEN, ORANGE, PURPLE, BROWN, GREY "
                                                "and BLACK.");
                    break;
            }
            if (problem)
                return problem;
        }
    }
    return std::nullopt;
}

}  // namespace kessaline
