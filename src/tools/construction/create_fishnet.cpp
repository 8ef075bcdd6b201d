/*
 * Lays out a grid of equal cells, which may be turned, and writes it as long lines or as one
 * polygon per cell, with optional centre points in a second feature class. Validation fills the
 * origin, axis point and corner from a template extent and works out which sizes or counts may be
 * left empty. The run derives a `Fishnet` from the same parameters, checks it against the limits
 * and only then creates any output. All coordinates written come from that one `Fishnet`.
 */
#include "server/parameter_checks.h"
#include "server/tool_component.h"
#include "tools/construction/messages.h"

namespace kessaline {
namespace {

// Bounds the product of rows and columns as well as each count by itself.
constexpr int64_t c_maxCells = 2147483647;

// The steps are vectors, so a turned grid needs no special case. With origin (0, 0), column step
// (10, 0) and row step (0, 5), the node of row 2 and column 3 is (30, 10).
struct Fishnet {
    WKSPoint origin, columnStep, rowStep;
    int64_t rows = 0, columns = 0;

    /// Every corner comes from this one formula, so that neighbours share theirs to the last bit.
    WKSPoint Node(double row, double column) const { return origin + rowStep * row + columnStep * column; }

    // The ring goes up the row step first, then along the column step, and ends by repeating its
    // first node.
    Geometry Cell(double row, double column) const {
        return Geometry::Polygon(std::array{Node(row, column), Node(row + 1, column), Node(row + 1, column + 1),
                                            Node(row, column + 1), Node(row, column)});
    }

    // Half steps reach the centre of a cell, which is why `Node` takes fractions.
    Geometry Label(double row, double column) const { return Geometry::Point(Node(row + 0.5, column + 0.5)); }
};

/// Rounding must not add a cell where they fit exactly, as eleven of 0.1 do into 1.1.
double CellsToCover(double span, double cellSize) {
    // A span of 25 with cells of 10 gives 3. A span of zero, or one whose sign differs from the
    // cell size, still gives one cell.
    return std::max(std::ceil(span / cellSize - 1e-9), 1.0);
}

void CheckLimits(const Fishnet& net, GeometryType type, bool withLabels, StringView path) {
    constexpr int64_t lineBytes = 88, cellBytes = 136, labelBytes = 28, maxShpBytes = 2'000'000'000;
    const bool asLines = type == GeometryType::Polyline;
    // Lines without labels create nothing per cell, so the cell limit does not apply to them.
    // `FishnetOf` has already held each count to `c_maxCells`, so the product of two positive
    // counts fits into 64 bits.
    const int64_t cells = asLines && !withLabels ? 0 : std::max<int64_t>(net.rows * net.columns, 0);
    if (cells > c_maxCells)
        throw Error(msg::TooManyCells(net.rows, net.columns));
    // Lines and labels go to separate outputs, so the larger one decides: 10 by 10 cells need 22 *
    // 88 = 1936 bytes of lines but 100 * 28 = 2800 of labels. For polygons the labels need no
    // look, as a cell takes more bytes than its label.
    const int64_t bytes =
        asLines ? std::max((net.rows + net.columns + 2) * lineBytes, cells * labelBytes) : cells * cellBytes;
    if (GPCatalogPath(path).GetExtension() == "shp" && bytes > maxShpBytes)
        throw Error(msg::FishnetTooLargeForShp(path));
}

String LabelPath(StringView outputPath) {
    const GPCatalogPath output(outputPath);
    const String baseName = output.GetBaseName();
    // The suffix goes in front of the extension: in "d/net.shp" the base name ends at 9 - 7 + 3 =
    // 5, which gives "d/net_label.shp".
    const size_t baseNameEnd = output.Text().size() - output.GetFile().size() + baseName.size();
    return String(output.Text()).insert(baseNameEnd, "_label");
}

void WriteLines(const Fishnet& net, FeatureOutput& output) {
    // Each line crosses the whole grid, and both loops include the far edge: 3 rows and 4 columns
    // make 4 + 5 = 9 lines.
    for (int64_t row = 0; row <= net.rows; ++row)
        output.Insert(Geometry::Line(std::array{net.Node(row, 0), net.Node(row, net.columns)}));
    for (int64_t column = 0; column <= net.columns; ++column)
        output.Insert(Geometry::Line(std::array{net.Node(0, column), net.Node(net.rows, column)}));
}

// `shapeOf` is either `Cell` or `Label`. Both are inserted row by row in the same order, so the
// nth label belongs to the nth polygon.
void WriteCells(Execution& run, const Fishnet& net, Geometry (Fishnet::*shapeOf)(double, double) const,
                FeatureOutput& output) {
    Progressor progress = run.Progress(Format("Writing {}", output.Path()), net.rows);
    for (int64_t row = 0; row < net.rows; ++row) {
        for (int64_t column = 0; column < net.columns; ++column)
            output.Insert((net.*shapeOf)(row, column));
        progress.Step();
    }
}

}  // namespace

class GPCreateFishnet final : public ToolComponent<GPCreateFishnet> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPCreateFishnet",
        .classId = "978F3917-85B7-4A87-9C15-F8E7F36A9C5F"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Create Fishnet",
        .summary = "Writes a grid of rectangular cells, as lines or polygons, with a point at the centre of each. A "
                   "template extent takes the place of the origin, the y-axis point and the opposite corner.",
    };

private:
    // The values index the parameter list, so their order must match the order of the declarations
    // in `ParameterInfo`.
    enum Index {
        OutFeatureClass,
        Origin,
        AxisPoint,
        CellWidth,
        CellHeight,
        RowCount,
        ColumnCount,
        Corner,
        Labels,
        Template,
        OutputType,
        OutLabels
    };

    static constexpr Keyword<GeometryType> c_outputTypes[] = {{"POLYLINE", GeometryType::Polyline},
                                                              {"POLYGON", GeometryType::Polygon}};

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Output("out_feature_class", {2742, "Output Feature Class"}, DataType::FeatureClass);
        list.Input("origin_coord", {3941, "Fishnet Origin Coordinate "}, DataType::Point);
        list.Input("y_axis_coord", {3942, "Y-Axis Coordinate "}, DataType::Point);
        list.Input("cell_width", {2696, "Cell Size Width"}, DataType::Double);
        list.Input("cell_height", {2717, "Cell Size Height"}, DataType::Double);
        list.Input("number_rows", {2718, "Number of Rows"}, DataType::Long);
        list.Input("number_columns", {2734, "Number of Columns"}, DataType::Long);
        list.Input("corner_coord", {2761, "Opposite corner of Fishnet"}, DataType::Point).Optional().Disabled();
        list.Switch("labels", {2762, "Create Label Points"}, "LABELS", "NO_LABELS", true);
        list.Input("template", {5081, "Template Extent"}, DataType::Extent).Optional();
        list.Input("geometry_type", {2574, "Geometry Type"}, DataType::Text)
            .Optional("POLYLINE")
            .Keywords(c_outputTypes);
        list.Derived("out_label", {3006, "Output Labels"}, DataType::FeatureClass);
    }

    void Validate(Validation& validation) override {
        // The template is applied before the general validation, so the texts it sets are checked
        // like typed ones.
        if (const auto area = validation.Get<Extent>(Template);
            area && !area->envelope.IsEmpty() && validation.UpdateValues()) {
            const WKSEnvelope& box = area->envelope;
            validation.Set(Origin, Format("{} {}", box.xMin, box.yMin));
            // Only the direction to this point counts, because `FishnetOf` scales the axis to
            // length 1; any positive offset would give the same upright grid.
            validation.Set(AxisPoint, Format("{} {}", box.xMin, box.yMin + 10));
            validation.Set(Corner, Format("{} {}", box.xMax, box.yMax));
        }
        validation.InternalValidate();
        // Has to follow `InternalValidate`, because it clears or replaces messages on the sizes
        // and counts.
        CheckSizes(validation);
        if (validation.HasError())
            return;
        if (validation.Boolean(Labels))
            validation.Set(OutLabels, LabelPath(validation.Path(OutFeatureClass)));
        validation.PopulateOutputDataElement(OutFeatureClass, {},
                                             SpecOf(validation, validation.Choice(OutputType, c_outputTypes)));
    }

    void Execute(Execution& run) override {
        const Fishnet net = FishnetOf(run);
        const GeometryType type = run.Choice(OutputType, c_outputTypes);
        CheckLimits(net, type, run.Boolean(Labels), run.Path(OutFeatureClass));
        FeatureOutput output = run.CreateFeatureClass(OutFeatureClass, SpecOf(run, type));
        const String labelPath = LabelPath(output.Path());
        // The label path is checked before the first row is written, so an unusable one does not
        // cost the time of writing the grid.
        if (run.Boolean(Labels))
            run.CheckOutput(labelPath);

        if (type == GeometryType::Polyline)
            WriteLines(net, output);
        else
            WriteCells(run, net, &Fishnet::Cell, output);
        if (!run.Boolean(Labels))
            return output.Commit();

        // Neither output is committed until both are finished; an error while the labels are
        // written therefore leaves the grid uncommitted too.
        output.Finish();
        FeatureOutput labels = run.CreateFeatureClass(labelPath, SpecOf(run, GeometryType::Point));
        WriteCells(run, net, &Fishnet::Label, labels);
        labels.Finish();
        output.Commit();
        labels.Commit();
        run.Set(OutLabels, labelPath);
    }

    // A missing number reads as 0, so an empty field and a typed 0 both mean that the value is not
    // given.
    static double Size(const ParameterValues& values, Index index) { return values.Double(index).value_or(0); }
    static bool HasBoth(const ParameterValues& values, Index a, Index b) {
        return Size(values, a) != 0 && Size(values, b) != 0;
    }

    /// With an opposite corner, the cell size can be derived from the counts, or the counts from the cell size.
    static void CheckSizes(Validation& validation) {
        // A pair counts only when complete; a width without a height is no size.
        const bool hasSize = HasBoth(validation, CellWidth, CellHeight),
                   hasCounts = HasBoth(validation, RowCount, ColumnCount);
        for (Index index : {CellWidth, CellHeight, RowCount, ColumnCount}) {
            // A text that could not be read keeps its own message.
            if (Size(validation, index) != 0 || validation.Parameters()[index].readFailure)
                continue;
            // With a corner and a cell size of 10 by 10, empty counts are fine, so complaints
            // about them are removed.
            if (validation.Has(Corner) && (hasSize || hasCounts))
                validation.ClearMessage(index);
            else
                validation.SetBadParameter(index, msg::FishnetSizeMissing(validation.Parameters()[index].label.text));
        }
        // Size and counts together fix the grid, which leaves nothing for a corner to decide; its
        // value is dropped.
        validation.EnableParameter(Corner, !(hasSize && hasCounts));
        if (hasSize && hasCounts) {
            ClearParameterValue(validation, Corner);
            validation.ClearMessage(Corner);
        }
    }

    static Fishnet FishnetOf(const Execution& run) {
        const WKSPoint origin = run.Get<WKSPoint>(Origin).value_or(WKSPoint{});
        // A missing axis point falls back to the origin and so ends in the same error as one
        // placed on it.
        const WKSPoint axis = run.Get<WKSPoint>(AxisPoint).value_or(origin) - origin;
        const double axisLength = std::hypot(axis.x, axis.y);
        if (axisLength == 0)
            throw Error(msg::AxisPointAtOrigin());
        // `right` is `up` turned a quarter clockwise: an axis of (0, 10) gives up (0, 1) and right
        // (1, 0).
        const WKSPoint up{axis.x / axisLength, axis.y / axisLength}, right{up.y, -up.x};

        double width = Size(run, CellWidth), height = Size(run, CellHeight);
        double rows = Size(run, RowCount), columns = Size(run, ColumnCount);
        if (const auto corner = run.Get<WKSPoint>(Corner)) {
            // The corner is measured along the grid's own axes. From origin (0, 0) on an upright
            // grid, a corner at (100, 50) with 4 columns and 5 rows gives cells of 25 by 10. A
            // corner to the left or below gives negative sizes, and the grid grows towards it.
            const WKSPoint span{Dot(*corner - origin, right), Dot(*corner - origin, up)};
            if (!HasBoth(run, CellWidth, CellHeight)) {
                width = span.x / columns;
                height = span.y / rows;
            } else if (!HasBoth(run, RowCount, ColumnCount)) {
                rows = CellsToCover(span.y, height);
                columns = CellsToCover(span.x, width);
            }
        }
        // Also catches a count of 0 used as divisor above, which makes the size infinite or not a
        // number.
        if (!std::isnormal(width) || !std::isnormal(height))
            throw Error(
                msg::FishnetSizeMissing("The cell size").With("The corner must not lie on an axis of the fishnet."));
        // Compared while still floating point, since converting a number too large for the integer
        // type would be undefined.
        if (std::max(rows, columns) > c_maxCells)
            throw Error(msg::TooManyCells(rows, columns));
        return {origin, right * width, up * height, static_cast<int64_t>(rows), static_cast<int64_t>(columns)};
    }

    static OutputSpec SpecOf(const ParameterValues& values, GeometryType type) {
        OutputSpec spec{.shapeType = type, .idName = "OID"};
        // A template without a known coordinate system leaves the spec's reference unset.
        if (const auto area = values.Get<Extent>(Template); area && !area->reference.IsUnknown())
            spec.spatialReference = area->reference;
        return spec;
    }
};

template struct ClassRecordOf<GPCreateFishnet>;

}  // namespace kessaline
