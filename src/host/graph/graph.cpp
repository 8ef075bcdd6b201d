/*
 * Reads and writes graphs as JSON, fills their series from tables, exports images of them and
 * keeps the session's graphs by name. A series holds its parameters by position, and the order of
 * one table ties together their JSON names, their cells and the constants that index them. A graph
 * read from a file already has points; `Update` replaces them with fresh ones from the tables. The
 * JSON readers mostly throw errors that say only what is wrong, and `ReadGraphFile` puts the path
 * in front.
 */
#include "host/graph/graph.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "host/data/catalog.h"
#include "host/data/gdal_formats.h"
#include "host/data/layer.h"
#include "host/data/layer_file.h"
#include "host/data/raster/raster_store.h"
#include "host/data/table.h"
#include "host/graph/drawing.h"
#include "host/graph/messages.h"
#include "platform/directories.h"
#include "platform/error.h"
#include "platform/fault.h"

namespace kessaline::graph {
namespace {

using Json = nlohmann::ordered_json;

constexpr StringView c_fileType = "kessaline.graph";
// Only written: reading goes by the type and does not compare the version.
constexpr int c_fileVersion = 1;

// Serves both directions, `KindName` and `KindNamed`. A kind without a row here would be written
// with an empty name.
constexpr std::pair<SeriesKind, StringView> c_kindNames[] = {{SeriesKind::VerticalBar, "VERTICAL_BAR"},
                                                             {SeriesKind::HorizontalBar, "HORIZONTAL_BAR"},
                                                             {SeriesKind::Line, "LINE"},
                                                             {SeriesKind::Scatter, "SCATTER"},
                                                             {SeriesKind::Area, "AREA"}};

// The place of a row is its index in `Series::values`, so the order must agree with
// `c_datasetParameter` to `c_colorParameter`. The names are also the keys in the file, and
// changing one makes older files lose that parameter.
constexpr SeriesParameter c_parameters[] = {
    {"dataset", SeriesParameter::Kind::Dataset},
    {"x_field", SeriesParameter::Kind::Field, c_datasetParameter, true},
    {"y_field", SeriesParameter::Kind::Field, c_datasetParameter, false, true},
    {"label_field", SeriesParameter::Kind::Field, c_datasetParameter, true},
    {"color", SeriesParameter::Kind::Keyword, -1, true},
};

// The plotter finds the red, green and blue of a name by its position, so `c_rgb` in
// plplot/drawing.cpp must keep the same order.
constexpr StringView c_colors[] = {"BLUE", "RED", "GREEN", "ORANGE", "PURPLE", "BROWN", "GREY", "BLACK"};

// A missing key and a value that is no string both give an empty text, so callers handle them as
// one case.
String Text(const Json& json, const char* key) {
    const auto found = json.find(key);
    return found != json.end() && found->is_string() ? found->get<String>() : String();
}

int Size(const Json& json, const char* key, int otherwise) {
    const auto found = json.find(key);
    if (found == json.end())
        return otherwise;
    // The value is compared as 64 bits before it is narrowed, so 3000000000 is refused and not
    // wrapped into an int. A number written as 400.0 is refused too, as JSON reads it as a
    // floating-point one.
    if (!found->is_number_integer() || found->get<int64_t>() < 1 || found->get<int64_t>() > 100000)
        throw Error(Format("its {} is no whole number of pixels from 1 to 100000", key));
    return found->get<int>();
}

/// The list under the key, empty when there is none; `what` names what each member must be.
template <class T>
std::vector<T> List(const Json& series, const char* key, StringView what) {
    std::vector<T> list;
    if (const auto found = series.find(key); found != series.end()) {
        if (!found->is_array())
            throw Error(Format("the {} of a series are no list", key));
        for (const Json& member : *found) {
            // The element type picks the test: a list of text takes strings only, a list of
            // numbers takes whole ones as well, so 3 is read as 3.0.
            if (std::is_same_v<T, String> ? !member.is_string() : !member.is_number())
                throw Error(Format("the {} of a series hold what is no {}", key, what));
            list.push_back(member.get<T>());
        }
    }
    return list;
}

Series ReadSeries(const Json& json) {
    if (!json.is_object())
        throw Error("a series is no object");
    // A series without a type gives an empty name here, which `KindNamed` refuses.
    Series series{.kind = KindNamed(Text(json, "type"))};
    if (const auto parameters = json.find("parameters"); parameters != json.end()) {
        if (!parameters->is_object())
            throw Error("the parameters of a series are no object");
        for (int i = 0; i < std::ssize(c_parameters); ++i) {
            const String value = Text(*parameters, String(c_parameters[i].name).c_str());
            if (!value.empty()) {
                // Growing to `i + 1` fills the places skipped with empty text. With only a dataset
                // and a y field the list grows to 1, then to 3, and the x field at 1 stays empty.
                series.values.resize(i + 1);
                series.values[i] = value;
            }
        }
    }
    if (const auto points = json.find("points"); points != json.end()) {
        series.x = List<double>(*points, "x", "number");
        series.y = List<double>(*points, "y", "number");
        series.categories = List<String>(*points, "categories", "text");
        series.labels = List<String>(*points, "labels", "text");
        // Points are read by one index across x, y and labels. Labels may be left out altogether,
        // but not for some points only.
        if (series.x.size() != series.y.size() || (!series.labels.empty() && series.labels.size() != series.y.size()))
            throw Error("the points of a series have lists of different lengths");
        if (!std::ranges::all_of(series.x, [](double x) { return std::isfinite(x); }) ||
            !std::ranges::all_of(series.y, [](double y) { return std::isfinite(y); }))
            throw Error("the points of a series hold a number that is not finite");
    }
    return series;
}

Graph ReadGraphJson(const Json& json) {
    // The order matters: `[]` on a const object needs the key to exist, so `contains` is asked
    // first.
    if (!json.is_object() || Text(json, "type") != c_fileType || !json.contains("graph") || !json["graph"].is_object())
        throw Error("it is no graph file");
    const Json& body = json["graph"];
    Graph graph{.title = Text(body, "title"), .xTitle = Text(body, "xTitle"), .yTitle = Text(body, "yTitle")};
    // Without the key the default kind stays; with a name that is not known the whole file is
    // refused.
    if (body.contains("seriesType"))
        graph.kind = KindNamed(Text(body, "seriesType"));
    graph.width = Size(body, "width", graph.width);
    graph.height = Size(body, "height", graph.height);
    if (const auto series = body.find("series"); series != body.end()) {
        if (!series->is_array())
            throw Error("its series are no list");
        for (const Json& one : *series)
            graph.series.push_back(ReadSeries(one));
    }
    return graph;
}

/// Whether the field's values are numbers, or the measure of a shape that stands for a field.
bool IsNumericField(const TableSchema& schema, StringView name) {
    // The measures are looked at before the schema, so they count as numbers even where the table
    // has no field of that name.
    if (EqualsNoCase(name, c_shapeLength) || EqualsNoCase(name, c_shapeArea))
        return true;
    const std::optional<int> field = schema.fields.Find(name);
    return field && IsNumericType(schema.fields[*field].type);
}

/// The value of a cell, or the measure of the row's shape.
Variant CellValue(const Row& row, int field, StringView name) {
    // A negative index is what `ReadPoints` uses for a measure. The row must then have been read
    // with its shape.
    if (field >= 0)
        return row[field];
    // An empty shape gives a null, so its row is left out and not drawn as 0.
    if (row.shape.IsEmpty())
        return {};
    return EqualsNoCase(name, c_shapeArea) ? Variant(row.shape.Area()) : Variant(row.shape.Length());
}

// Checks the fields before it clears the old points, so a wrong field name leaves the series as it
// was. After that each row either adds one entry to every list in use or adds to none, which keeps
// the lists aligned.
RowsLeftOut ReadPoints(Series& series, const Poll& poll) {
    const String& path = series.Value(c_datasetParameter);
    const String &xName = series.Value(c_xParameter), &yName = series.Value(c_yParameter),
                 &labelName = series.Value(c_labelParameter);
    auto [table, filter] = OpenSeriesTable(path);
    const TableSchema& schema = table->Schema();
    const auto index = [&](const String& name) -> int {
        // -1 stands for both an empty name and a measure; the code below tells them apart by
        // whether the name is empty.
        if (name.empty() || EqualsNoCase(name, c_shapeLength) || EqualsNoCase(name, c_shapeArea))
            return -1;
        const int found = table->FieldIndex(name);
        if (found < 0)
            throw Error(msg::GraphInputInvalid(Format("Field '{}' not found in '{}'.", name, path)));
        return found;
    };
    if (yName.empty() || !IsNumericField(schema, yName))
        throw Error(msg::GraphInputInvalid(Format("the y field '{}' of {} holds no numbers", yName, path)));
    const int x = index(xName), y = index(yName), label = index(labelName);
    const bool xNumeric = !xName.empty() && IsNumericField(schema, xName);
    // Shapes are asked for only when a measure is drawn. The y name is known not to be empty here,
    // so a negative `y` alone means a measure, while `x` needs its name checked too.
    const bool withShapes = y < 0 || (!xName.empty() && x < 0);

    series.x.clear();
    series.y.clear();
    series.categories.clear();
    series.labels.clear();
    filter.withShapes = withShapes;
    CursorPtr rows = table->Search(filter);
    RowsLeftOut leftOut;
    for (Row row; rows->Next(row);) {
        // Counts the points kept, not the rows read: the first call comes at the first row, the
        // next once 4096 points are in.
        if (poll && series.y.size() % 4096 == 0)
            poll();
        const std::optional<double> value = CellValue(row, y, yName).ToDouble();
        if (!value || !std::isfinite(*value)) {
            ++leftOut.withoutY;
            continue;
        }
        // Without an x field the points are numbered as they are kept, so rows left out make no
        // gap: the third point gets 3 even if a row before it had no y.
        if (xName.empty()) {
            series.x.push_back(static_cast<double>(series.x.size() + 1));
        } else if (xNumeric) {
            const std::optional<double> at = CellValue(row, x, xName).ToDouble();
            if (!at || !std::isfinite(*at)) {
                ++leftOut.withoutX;
                continue;
            }
            series.x.push_back(*at);
        } else {
            // The position is taken before the category is added, so the first one gets 1. The
            // plotter counts on this when it places category i at i + 1.
            series.x.push_back(static_cast<double>(series.categories.size() + 1));
            series.categories.push_back(row[x].ToText());
        }
        series.y.push_back(*value);
        if (label >= 0)
            series.labels.push_back(row[label].ToText());
    }
    return leftOut;
}

}  // namespace

StringView KindName(SeriesKind kind) {
    for (const auto& [each, name] : c_kindNames)
        if (each == kind)
            return name;
    return {};
}

SeriesKind KindNamed(StringView name) {
    for (const auto& [kind, each] : c_kindNames)
        if (EqualsNoCase(each, name))
            return kind;
    throw Error(msg::GraphInputInvalid(Format("\"{}\" is no kind of series: give VERTICAL_BAR, HORIZONTAL_BAR, LINE, "
                                              "SCATTER or AREA",
                                              name)));
}

std::pair<TablePtr, QueryFilter> OpenSeriesTable(StringView name) {
    // A layer or view of the session comes before a path of the same name, and brings the filter
    // that limits its rows.
    if (const LayerPtr layer = FindLayer(name); layer && layer->table)
        return {layer->table, layer->Filter()};
    return {OnFailure(msg::GraphInputInvalid(Format("the table {} cannot be opened", name)),
                      [&] { return OpenTable(name); }),
            QueryFilter{}};
}

std::span<const SeriesParameter> SeriesParameters() {
    return c_parameters;
}

std::span<const StringView> ColorNames() {
    return c_colors;
}

const String& Series::Value(int parameter) const {
    // Static, so that the reference returned for a parameter past the end of the list stays valid.
    static const String none;
    return parameter < std::ssize(values) ? values[parameter] : none;
}

Graph ReadGraphFile(const std::filesystem::path& path) {
    // Tested before the file is opened, so that the user is told to give another kind of file and
    // does not get a parse error.
    if (EqualsNoCase(path.extension().string(), ".tee"))
        throw Error(msg::GraphInputInvalid(
            Format("{} is a graph template of a kind that cannot be read here. Give a .grf file.", path.string())));
    try {
        return ReadGraphJson(Json::parse(ReadFile(path)));
    } catch (const Json::exception& error) {
        throw Error(msg::GraphInputInvalid(Format("{} cannot be read: {}", path.string(), CauseText(error))));
    } catch (const Error& error) {
        // An error that already has this message, such as one from `KindNamed`, goes on unchanged,
        // so that its opening words are not said twice.
        if (error.GetMessage().id == msg::GraphInputInvalid.id)
            throw;
        throw Error(msg::GraphInputInvalid(Format("{} cannot be read: {}", path.string(), error.what())));
    }
}

void WriteGraphFile(const Graph& graph, const std::filesystem::path& path) {
    Json series = Json::array();
    for (const Series& one : graph.series) {
        Json parameters = Json::object();
        // Empty parameters are left out; as they are written by name, reading puts the others back
        // in their places.
        for (int i = 0; i < std::ssize(c_parameters); ++i)
            if (!one.Value(i).empty())
                parameters[String(c_parameters[i].name)] = one.Value(i);
        // A braced list in which each member is a pair that starts with text becomes a JSON
        // object, not an array.
        Json points = {{"x", one.x}, {"y", one.y}};
        if (!one.categories.empty())
            points["categories"] = one.categories;
        if (!one.labels.empty())
            points["labels"] = one.labels;
        series.push_back({{"type", KindName(one.kind)}, {"parameters", parameters}, {"points", points}});
    }
    const Json json = {{"type", c_fileType},
                       {"version", c_fileVersion},
                       {"graph",
                        {{"title", graph.title},
                         {"xTitle", graph.xTitle},
                         {"yTitle", graph.yTitle},
                         {"seriesType", KindName(graph.kind)},
                         {"width", graph.width},
                         {"height", graph.height},
                         {"series", series}}}};
    ReplaceFile(path, json.dump(2) + "\n");
}

// The counts stand in the order of the series. When one series throws, those before it already
// have their new points.
std::vector<RowsLeftOut> Update(Graph& graph, const Poll& poll) {
    std::vector<RowsLeftOut> leftOut;
    for (Series& series : graph.series)
        leftOut.push_back(ReadPoints(series, poll));
    return leftOut;
}

bool IsImageExtension(StringView extension) {
    for (const StringView each : {"png", "svg", "pdf", "jpg", "jpeg", "tif", "tiff", "bmp"})
        if (EqualsNoCase(each, extension))
            return true;
    return false;
}

StringView ImageExtensions() {
    return ".png, .svg, .pdf, .jpg, .tif or .bmp";
}

void ExportImage(const Graph& graph, const std::filesystem::path& path, int width, int height) {
    String extension = path.extension().string();
    // ".PNG" becomes "PNG" and then "png"; the comparisons below are exact and the device name is
    // made from this text.
    if (!extension.empty())
        extension.erase(0, 1);
    extension = ToLower(extension);
    if (!IsImageExtension(extension))
        throw Error(msg::NotAnImageExtension(path.string(), ImageExtensions()), E_INVALIDARG);
    if (extension == "png" || extension == "svg" || extension == "pdf") {
        Draw(graph, path, extension, width, height);
        return;
    }
    // The others are encoded from a PNG drawing, made beside the output.
    const std::filesystem::path drawing = path.string() + ".drawing.png";
    // Removes the PNG on every way out, also when drawing, decoding or encoding throws. The form
    // of `remove` with an error code keeps the destructor from throwing while another error is
    // under way.
    struct Removal {
        const std::filesystem::path& file;
        ~Removal() {
            std::error_code ignored;
            std::filesystem::remove(file, ignored);
        }
    } removal{drawing};
    Draw(graph, drawing, "png", width, height);
    RasterDriver& rasters = Gdal().Rasters();
    const TileImage image = rasters.DecodeImage(ReadFile(drawing), drawing.string());
    // PNG, SVG and PDF have returned above, so what is neither BMP nor TIFF here can only be "jpg"
    // or "jpeg".
    const StringView format = extension == "bmp" ? "BMP" : extension.starts_with("tif") ? "GTiff" : "JPEG";
    const StringArray options = format == "JPEG" ? StringArray{"QUALITY=90"} : StringArray{};
    ReplaceFile(path, rasters.EncodeImage(format, image, options));
}

GraphStore& GraphStore::Session() {
    static GraphStore store;
    return store;
}

// The caller shares ownership of the graph and can go on using it without the lock, even after
// `Add` replaces it or `Clear` drops it.
std::shared_ptr<const Graph> GraphStore::Find(StringView name) const {
    const std::scoped_lock lock(m_mutex);
    for (const auto& [each, graph] : m_graphs)
        if (EqualsNoCase(each, name))
            return graph;
    return nullptr;
}

void GraphStore::Add(StringView name, Graph graph) {
    const std::scoped_lock lock(m_mutex);
    auto made = std::make_shared<const Graph>(std::move(graph));
    // A replaced graph keeps its place and the spelling of its first name: adding "ROADS" after
    // "Roads" leaves one entry called "Roads".
    for (auto& [each, kept] : m_graphs) {
        if (EqualsNoCase(each, name)) {
            kept = std::move(made);
            return;
        }
    }
    m_graphs.emplace_back(String(name), std::move(made));
}

void GraphStore::Clear() {
    const std::scoped_lock lock(m_mutex);
    m_graphs.clear();
}

}  // namespace kessaline::graph
