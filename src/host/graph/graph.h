#pragma once

#include <filesystem>
#include <memory>
#include <mutex>

#include "host/data/table.h"
#include "platform/parallel.h"
#include "platform/string.h"

/// Graphs of the values of tables: a model, its file (.grf, JSON), the session's graphs, and images of it.
namespace kessaline::graph {

/// How a series shows its points.
enum class SeriesKind { VerticalBar, HorizontalBar, Line, Scatter, Area };

/// "VERTICAL_BAR", "HORIZONTAL_BAR", "LINE", "SCATTER", "AREA".
StringView KindName(SeriesKind kind);
/// Throws (1020) for a name that is none of those, in any letter case.
SeriesKind KindNamed(StringView name);

/// One parameter that a series takes: a cell of its row of a series table.
struct SeriesParameter {
    enum class Kind { Dataset, Field, Keyword };
    StringView name;
    Kind kind;
    /// For a field, the parameter that names its dataset.
    int dependsOn = -1;
    bool mayBeEmpty = false;
    /// Whether a field must hold numbers.
    bool numeric = false;
};

/// The parameters of a series of every kind, in the order of a row's cells: the table, the field of the x values
/// (or categories), the field of the y values, the field that labels each point, and the colour.
std::span<const SeriesParameter> SeriesParameters();
inline constexpr int c_datasetParameter = 0, c_xParameter = 1, c_yParameter = 2, c_labelParameter = 3,
                     c_colorParameter = 4;
/// The colours that a series may name, in the order in which series without one take them.
std::span<const StringView> ColorNames();
/// The field names that stand for the measures of shapes, which need no field: lines and areas have a length,
/// areas an area.
inline constexpr StringView c_shapeLength = "Shape.Length", c_shapeArea = "Shape.Area";

struct Series {
    SeriesKind kind = SeriesKind::VerticalBar;
    /// The values of `SeriesParameters`, by position; fewer when the last ones are empty.
    StringArray values;
    /// The points that `Update` read: x values, or positions 1, 2, ... of categories named by `categories`.
    std::vector<double> x, y;
    StringArray categories, labels;

    const String& Value(int parameter) const;
};

struct Graph {
    String title, xTitle, yTitle;
    /// The kind of series that rows of a series table make when the graph has none.
    SeriesKind kind = SeriesKind::VerticalBar;
    /// The size in pixels that images keep the proportions of.
    int width = 400, height = 300;
    std::vector<Series> series;
};

/// Throws (1020) naming the file when it cannot be read or is no graph; a .tee is refused likewise.
Graph ReadGraphFile(const std::filesystem::path& path);
/// Writes the graph with its points.
void WriteGraphFile(const Graph& graph, const std::filesystem::path& path);

/// The table of a series, which is a table view or layer of the session, or a path, with the rows that it shows.
/// Throws (1020) when it cannot be opened.
std::pair<TablePtr, QueryFilter> OpenSeriesTable(StringView name);

/// The rows of a series' table that give it no point, as the value of its y field, or of its numeric x field, is
/// null or no finite number.
struct RowsLeftOut {
    int64_t withoutY = 0, withoutX = 0;
};

/// Reads each series' points from its table, in the order of object ids, and gives the rows of each that give none.
/// Throws when a table or field cannot be read, naming it.
std::vector<RowsLeftOut> Update(Graph& graph, const Poll& poll = {});

/// Whether `ExportImage` writes files of this extension (lower case, without the dot).
bool IsImageExtension(StringView extension);
/// The extensions of `IsImageExtension`, for messages.
StringView ImageExtensions();
/// Draws the graph into an image of that size: PNG, SVG and PDF directly, JPEG, TIFF and BMP from its PNG. Any
/// thread may call it; drawings are made one at a time.
void ExportImage(const Graph& graph, const std::filesystem::path& path, int width, int height);

/// The session's graphs, by name without regard to case.
class GraphStore {
public:
    static GraphStore& Session();

    std::shared_ptr<const Graph> Find(StringView name) const;
    /// Replaces a graph of the same name.
    void Add(StringView name, Graph graph);
    void Clear();

private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<String, std::shared_ptr<const Graph>>> m_graphs;
};

}  // namespace kessaline::graph
