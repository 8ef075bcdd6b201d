/*
 * Draws a graph into an image file with PLplot. The work is split in two because the library's
 * error handler leaves with a long jump, which would skip destructors: `DrawWithLibrary` first
 * works out colours, outlines, ranges and legend arrays, and `DrawPrepared` then only passes plain
 * values and pointers on, under a lock. The prepared data borrows from the graph and points into
 * itself, so both must stay unchanged until the drawing ends. Success is judged by the file that
 * is left on disk.
 */
#include "host/graph/drawing.h"

#include <cmath>
#include <csetjmp>
#include <mutex>

#include <plplot/plplot.h>

#include "host/geometry/coordinates.h"
#include "platform/error.h"
#include "platform/messages.h"

namespace kessaline::graph {
namespace {

/// The colours of `ColorNames`, as red, green, blue.
constexpr unsigned char c_rgb[][3] = {{31, 119, 180},  {214, 39, 40}, {44, 160, 44},   {255, 127, 14},
                                      {148, 103, 189}, {140, 86, 75}, {127, 127, 127}, {0, 0, 0}};
/// The first colour of the library's first map that series use; 0 is the background, 1 the axes.
constexpr int c_firstSeriesColor = 2;

/// What one series draws, in the window's coordinates.
struct SeriesDrawing {
    SeriesKind kind;
    // An index into the library's colour map, with `c_firstSeriesColor` already added.
    int color;
    // Borrowed from the series of the graph, like `y` and the labels.
    const double* x;
    const double* y;
    int count;
    std::vector<const char*> labels;
    // Owns the text that the legend points to.
    String name;
    /// Of an area: the outline down to the x axis.
    std::vector<PLFLT> outlineX, outlineY;
};

/// The arrays that the legend is given, a place for each series.
struct Legend {
    std::vector<PLINT> options, colors, patterns, styles, symbolNumbers, textColors;
    std::vector<PLFLT> scales, widths, symbolScales;
    std::vector<const char*> texts, symbols;
};

/// Everything that the library is given, prepared so that nothing but plain data is touched while it draws.
struct Prepared {
    String device, file, title, xTitle, yTitle;
    int width, height;
    // x is the axis of positions and y that of values, also for horizontal bars; they are swapped
    // only when drawn.
    double xMin, xMax, yMin, yMax;
    /// Horizontal bars put the categories or x values on the vertical axis.
    bool horizontal = false;
    std::vector<String> categories;
    std::vector<SeriesDrawing> series;
    // The number of series drawn as bars, not of single bars: they share the width at each
    // position.
    int bars = 0;
    Legend legend;
};

// Held for a whole drawing: the library keeps its state in globals, and there is only one
// `g_failed` to jump to.
std::mutex g_library;
std::jmp_buf g_failed;

/// The library ends the process after an error unless its handler leaves; this one leaves for `DrawPrepared`.
int LeaveOnError(const char*) {
    std::longjmp(g_failed, 1);
}

// `from` and `to` run along the axis of positions, `low` and `high` along that of values; swapping
// the two lists lays the bar on its side.
void FillBar(double from, double to, double low, double high, bool horizontal) {
    PLFLT x[4] = {from, to, to, from}, y[4] = {low, low, high, high};
    if (horizontal)
        std::swap(x, y);
    plfill(4, x, y);
}

/// Draws with the library; false when it gave up. Only this function and the library run between the jump's two
/// ends, so no object is left undestroyed.
bool DrawPrepared(const Prepared& p) {
    // Gives 0 when it is first called and 1 when the handler jumps back here. It must come before
    // the handler is set, or an error would jump to a place not yet filled in.
    if (setjmp(g_failed) != 0)
        return false;
    plsexit(LeaveOnError);
    // The device, the file and the page size count only when they are set before `plinit`.
    plsdev(p.device.c_str());
    plsfnam(p.file.c_str());
    plspage(0, 0, p.width, p.height, 0, 0);
    plscolbg(255, 255, 255);
    plscol0(1, 0, 0, 0);
    for (int i = 0; i < std::ssize(c_rgb); ++i)
        plscol0(c_firstSeriesColor + i, c_rgb[i][0], c_rgb[i][1], c_rgb[i][2]);
    plinit();
    pladv(0);
    plvsta();
    if (p.horizontal)
        plwind(p.yMin, p.yMax, p.xMin, p.xMax);
    else
        plwind(p.xMin, p.xMax, p.yMin, p.yMax);
    plcol0(1);
    const bool named = !p.categories.empty();
    const char* valueAxis = "bcnstv";
    // Named categories get a plain edge without ticks or numbers, as their names are written there
    // instead.
    const char* categoryAxis = named ? "bc" : "bcnst";
    if (p.horizontal)
        plbox(valueAxis, 0, 0, categoryAxis, 0, 0);
    else
        plbox(categoryAxis, 0, 0, valueAxis, 0, 0);
    for (int i = 0; i < std::ssize(p.categories); ++i) {
        // Text on an edge is placed by its share of the axis. With three categories and a window
        // from 0.5 to 3.5, the first stands at (1 - 0.5) / 3, about 0.17.
        const double at = (i + 1 - p.xMin) / (p.xMax - p.xMin);
        if (p.horizontal)
            plmtex("lv", 0.7, at, 1.0, p.categories[i].c_str());
        else
            plmtex("b", 1.5, at, 0.5, p.categories[i].c_str());
    }
    // The titles follow their axes: with horizontal bars the y title goes below and the x title to
    // the side.
    pllab(p.horizontal ? p.yTitle.c_str() : p.xTitle.c_str(), p.horizontal ? p.xTitle.c_str() : p.yTitle.c_str(),
          p.title.c_str());

    int bar = 0;
    for (const SeriesDrawing& s : p.series) {
        plcol0(s.color);
        switch (s.kind) {
            case SeriesKind::VerticalBar:
            case SeriesKind::HorizontalBar: {
                // The bars at one position share 0.8 of it, centred. Two series get a width of 0.4
                // and offsets of -0.4 and 0, so at position 1 they cover 0.6 to 1.0 and 1.0 to
                // 1.4. `p.bars` is at least 1 here, as this series was counted.
                const double width = 0.8 / p.bars, offset = -0.4 + bar * width;
                for (int i = 0; i < s.count; ++i)
                    FillBar(s.x[i] + offset, s.x[i] + offset + width, 0, s.y[i], p.horizontal);
                ++bar;
                break;
            }
            case SeriesKind::Line: plline(s.count, s.x, s.y); break;
            case SeriesKind::Scatter:
                plssym(0, 1.2);
                plpoin(s.count, s.x, s.y, 17);
                break;
            case SeriesKind::Area:
                plfill(static_cast<PLINT>(s.outlineX.size()), s.outlineX.data(), s.outlineY.data());
                break;
        }
        // Back to the colour of the axes, so that labels are not written in that of the series.
        plcol0(1);
        // Labels stand just above their points, or beside the ends of horizontal bars.
        const double gap = (p.yMax - p.yMin) * 0.02;
        for (int i = 0; i < s.count && i < std::ssize(s.labels); ++i) {
            if (p.horizontal)
                plptex(s.y[i] + gap, s.x[i], 1, 0, 0, s.labels[i]);
            else
                plptex(s.x[i], s.y[i] + gap, 1, 0, 0.5, s.labels[i]);
        }
    }

    if (const Legend& l = p.legend; !l.texts.empty()) {
        PLFLT legendWidth = 0, legendHeight = 0;
        // One list of colours serves boxes, lines and symbols alike, as the option of each entry
        // decides which of them is shown.
        pllegend(&legendWidth, &legendHeight, PL_LEGEND_BACKGROUND | PL_LEGEND_BOUNDING_BOX,
                 PL_POSITION_RIGHT | PL_POSITION_TOP | PL_POSITION_INSIDE, 0.02, 0.02, 0.1, 0, 1, 1, 0, 0,
                 static_cast<PLINT>(l.texts.size()), l.options.data(), 1.0, 0.8, 2.0, 0.0, l.textColors.data(),
                 l.texts.data(), l.colors.data(), l.patterns.data(), l.scales.data(), l.widths.data(), l.colors.data(),
                 l.styles.data(), l.widths.data(), l.colors.data(), l.symbolScales.data(), l.symbolNumbers.data(),
                 l.symbols.data());
    }
    // Closes the file, whose size `DrawWithLibrary` looks at next.
    plend();
    return true;
}

/// A range that the window can show: a single value is widened, and a margin is left around the values.
std::pair<double, double> Widened(double low, double high, bool fromZero) {
    // Bars and areas start at 0, so 0 must be in the window even when the values lie far from it.
    if (fromZero) {
        low = std::min(low, 0.0);
        high = std::max(high, 0.0);
    }
    // Equal bounds would make a window of no height: 10 to 10 becomes 5 to 15, and 0 to 0 becomes
    // -1 to 1.
    if (!(high > low)) {
        const double half = low == 0 ? 1 : std::abs(low) / 2;
        return {low - half, high + half};
    }
    const double margin = (high - low) * 0.05;
    // The margin is 5 percent: 20 to 40 becomes 19 to 41. A bound of 0 gets none when bars stand
    // on it, so 0 to 200 becomes 0 to 210.
    return {fromZero && low == 0 ? 0 : low - margin, fromZero && high == 0 ? 0 : high + margin};
}

String SeriesName(const Series& series) {
    const String& table = series.Value(c_datasetParameter);
    // Only the last part of a path is shown: "data/roads.dbf" with the field POP gives "roads.dbf
    // POP".
    const size_t slash = table.find_last_of("/\\");
    return Format("{} {}", slash == String::npos ? table : table.substr(slash + 1), series.Value(c_yParameter));
}

void DrawWithLibrary(const Graph& graph, const std::filesystem::path& path, StringView device, int width, int height) {
    Prepared p{.device = String(device) + "cairo",
               .file = path.string(),
               .title = graph.title,
               .xTitle = graph.xTitle,
               .yTitle = graph.yTitle,
               .width = width,
               .height = height};
    // Reversed on purpose, so that the first point sets both bounds; if they are still reversed
    // after the loop, there was no point.
    double xLow = c_infinity, xHigh = -c_infinity, yLow = c_infinity, yHigh = -c_infinity;
    bool bars = false;
    for (int index = 0; const Series& series : graph.series) {
        const bool isBar = series.kind == SeriesKind::VerticalBar || series.kind == SeriesKind::HorizontalBar;
        bars = bars || isBar || series.kind == SeriesKind::Area;
        p.horizontal = p.horizontal || series.kind == SeriesKind::HorizontalBar;
        p.bars += isBar;
        // The series share one axis, so the longest list of categories names its positions.
        if (series.categories.size() > p.categories.size())
            p.categories = series.categories;
        // The position of the series gives its colour unless it names one. A name that is not
        // found changes nothing.
        int color = index++;
        if (const String& named = series.Value(c_colorParameter); !named.empty()) {
            for (int i = 0; i < std::ssize(ColorNames()); ++i)
                if (EqualsNoCase(ColorNames()[i], named))
                    color = i;
        }
        SeriesDrawing& s = p.series.emplace_back(
            SeriesDrawing{.kind = series.kind,
                          .color = c_firstSeriesColor + color % static_cast<int>(std::size(c_rgb)),
                          .x = series.x.data(),
                          .y = series.y.data(),
                          .count = static_cast<int>(std::min(series.x.size(), series.y.size())),
                          .name = SeriesName(series)});
        for (const String& label : series.labels)
            s.labels.push_back(label.c_str());
        if (s.kind == SeriesKind::Area && s.count > 0) {
            s.outlineX.assign(s.x, s.x + s.count);
            s.outlineY.assign(s.y, s.y + s.count);
            // Closes the shape along the axis, from the last point back to the first: (1, 5), (2,
            // 7) goes on with (2, 0), (1, 0).
            s.outlineX.insert(s.outlineX.end(), {s.x[s.count - 1], s.x[0]});
            s.outlineY.insert(s.outlineY.end(), {0.0, 0.0});
        }
        for (int i = 0; i < s.count; ++i) {
            xLow = std::min(xLow, s.x[i]);
            xHigh = std::max(xHigh, s.x[i]);
            yLow = std::min(yLow, s.y[i]);
            yHigh = std::max(yHigh, s.y[i]);
        }
    }
    // Filled only once `p.series` has stopped growing: growth moves the drawings, and the text of
    // a short name may lie inside the string that is moved.
    if (p.series.size() > 1) {
        Legend& l = p.legend;
        for (const SeriesDrawing& s : p.series) {
            l.options.push_back(s.kind == SeriesKind::Line      ? PL_LEGEND_LINE
                                : s.kind == SeriesKind::Scatter ? PL_LEGEND_SYMBOL
                                                                : PL_LEGEND_COLOR_BOX);
            l.colors.push_back(s.color);
            l.patterns.push_back(0);
            l.styles.push_back(1);
            l.symbolNumbers.push_back(1);
            l.textColors.push_back(1);
            l.scales.push_back(0.8);
            l.widths.push_back(1.0);
            l.symbolScales.push_back(1.0);
            l.texts.push_back(s.name.c_str());
            l.symbols.push_back("#(728)");
        }
    }
    // A graph without points still gets a window, so that its axes and titles can be drawn.
    if (xLow > xHigh) {
        xLow = yLow = 0;
        xHigh = yHigh = 1;
    }
    // Bars stand on whole positions with room for half a bar on either side.
    std::tie(p.xMin, p.xMax) = p.bars > 0 ? std::pair{xLow - 0.5, xHigh + 0.5} : Widened(xLow, xHigh, false);
    std::tie(p.yMin, p.yMax) = Widened(yLow, yHigh, bars);

    std::error_code ignored;
    // An old file must go first, or the check after the drawing could take it for the new one.
    std::filesystem::remove(path, ignored);
    bool drawn = false;
    {
        const std::scoped_lock lock(g_library);
        drawn = DrawPrepared(p);
    }
    // The library can return without an error and still leave no file or an empty one. What is
    // left is removed, so that a failed drawing is not found as an output.
    if (!drawn || !std::filesystem::exists(path) || std::filesystem::file_size(path, ignored) == 0) {
        std::filesystem::remove(path, ignored);
        throw Error(msg::CannotCreateOutput(path.string()), E_FAIL);
    }
}

class Plotter final : public GraphPlotter {
public:
    void Draw(const Graph& graph, const std::filesystem::path& path, StringView device, int width,
              int height) override {
        DrawWithLibrary(graph, path, device, width, height);
    }
};

}  // namespace
}  // namespace kessaline::graph

kessaline::graph::GraphPlotter* KessalineGraphPlotter() {
    // Lives as long as the library and stays its property; callers cannot delete it through
    // `GraphPlotter`, whose destructor is protected.
    static kessaline::graph::Plotter plotter;
    return &plotter;
}
