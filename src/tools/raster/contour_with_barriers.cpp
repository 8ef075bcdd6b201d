/*
 * Traces contour lines through the first band of a raster, with optional barrier lines, and writes
 * them as polylines with their value and kind. Execute gathers the contour levels from a values
 * file or from the parameters, puts the barriers into the coordinates of the raster's lattice, and
 * lets the engine sweep the raster. A second pass then takes the traced lines back to map
 * coordinates, projects them where the output system differs, and inserts them. The sweep must be
 * complete before the output pass, and the commit comes last, so that an exception on the way
 * leaves the output uncommitted. Validate uses the same helpers for the default interval, the
 * output system and the fields, so what it describes agrees with what Execute creates.
 */
#include <filesystem>

#include "engines/contour/contour_engine.h"
#include "engines/contour/messages.h"
#include "host/data/raster/raster_store.h"
#include "host/geometry/densify.h"
#include "host/geometry/projection.h"
#include "platform/fault.h"
#include "server/messages.h"
#include "server/tool_component.h"
#include "tools/raster/messages.h"
#include "tools/raster/raster_parameters.h"

namespace kessaline {
namespace {

/// Lines written into the staged output at a time.
constexpr int64_t c_linesPerFlush = 512;

// Accepts a value by returning no message. A value that holds no number passes too, so an empty
// optional parameter is not refused here; 0 and -5 are refused, 0.5 is accepted.
Domain AboveZero() {
    return Domain([](const Value& value) -> std::optional<Message> {
        const std::optional<double> number = value.Number();
        if (!number || *number > 0)
            return std::nullopt;
        return Message{msg::OutOfRange.id, Format("{} is out of range. Give a value greater than 0.", value.Text())};
    });
}

/// The interval that about 30 contours over the first band's statistics take; 100 without statistics.
double DefaultContourInterval(const String& rasterPath) {
    // A raster that cannot be opened or read ends at the same 100 as one without statistics, so a
    // caller needs no handling of its own for an Error.
    try {
        const RasterDataset dataset = RasterDataset::Open(rasterPath);
        if (const std::optional<BandStatistics> statistics = dataset.OpenStore()->GetStatistics(0))
            return SuggestContourInterval(statistics->minimum, statistics->maximum);
    } catch (const Error&) {
    }
    return 100;
}

/// The raster's system, or the environment's output coordinate system where one is set.
SpatialReference OutputSystem(const Environment& environment, const SpatialReference& raster) {
    // The environment's system counts only if both it and the raster's are known, as there is no
    // projecting from or to an unknown system.
    if (const std::optional<SpatialReference> target = environment.OutputCoordinateSystem();
        target && !target->IsUnknown() && !raster.IsUnknown())
        return *target;
    return raster;
}

OutputSpec ContourSpec(std::optional<SpatialReference> reference) {
    OutputSpec spec{.shapeType = GeometryType::Polyline, .idName = "OID"};
    // Execute finds these fields by position, Contour as 0 and Type as 1, so their order must not
    // change without the ExtraPosition calls there.
    spec.extraFields = {Field{.name = "Contour", .type = FieldType::Double},
                        Field{.name = "Type", .type = FieldType::Integer}};
    spec.spatialReference = std::move(reference);
    return spec;
}

}  // namespace

class GPContourRasterBarrier final : public ToolComponent<GPContourRasterBarrier> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPContourRasterBarrier",
        .classId = "9BA82988-5F0E-4E3A-9DE0-7937537D4B4A"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Contour with Barriers",
        .summary = "Writes the contour lines of a raster's values, which end where they meet a barrier line and are "
                   "drawn on either side of it from the values of that side only.",
    };

private:
    // These are positions, in the order of the calls in ParameterInfo, and the two must be changed
    // together.
    enum Index {
        InRaster,
        OutContourFeatureClass,
        InBarrierFeatures,
        InContourType,
        InContourValuesFile,
        ExplicitOnly,
        InBaseContour,
        InContourInterval,
        InIndexedContourInterval,
        InContourList,
        InZFactor
    };

    void ParameterInfo(ParameterListBuilder& list) const override {
        const std::vector<GeometryType> lines{GeometryType::Polyline, GeometryType::Polygon};
        list.Input("in_raster", {3147, "Input Raster"}, RasterInputType());
        list.Output("out_contour_feature_class", {3854, "Output Contour Features"}, DataType::FeatureClass)
            .ShapeTypes(lines);
        list.Input("in_barrier_features", {3855, "Input Barrier Features"}, DataType::FeatureLayer)
            .Optional()
            .ShapeTypes(lines);
        list.Input("in_contour_type", {3856, "Type of Contours"}, DataType::Text)
            .Optional("POLYLINES")
            .Keywords("POLYLINES,POLYGONS");
        list.Input("in_contour_values_file", {3857, "File Containing Contour Value Specifications"}, DataType::File)
            .Optional();
        list.Switch("explicit_only", {3858, "Enter Explicit Contour Values Only"}, "EXPLICIT_VALUES_ONLY",
                    "NO_EXPLICIT_VALUES_ONLY", false);
        list.Input("in_base_contour", {3863, "Base Contour"}, DataType::Double).Optional("0");
        list.Input("in_contour_interval", {3859, "Contour Interval"}, DataType::Double).Optional().Within(AboveZero());
        list.Input("in_indexed_contour_interval", {3860, "Indexed Contour Interval"}, DataType::Double)
            .Optional("0")
            .Within(Domain::Range(0, c_infinity));
        list.Input("in_contour_list", {3861, "Explicit Contour Values"}, DataType::MultiValue(DataType::Double))
            .Optional();
        list.Input("in_z_factor", {3862, "Factor Applied to Raster Z-values"}, DataType::Double)
            .Optional("1")
            .Within(AboveZero());
    }

    void Validate(Validation& validation) override {
        if (validation.UpdateValues())
            validation.GenerateDefaultOutputPath(OutContourFeatureClass, InRaster);
        validation.InternalValidate();
        const bool withFile = validation.Has(InContourValuesFile);
        if (withFile) {
            // A values file replaces all five of these, as Execute takes its levels from the file
            // alone. The z factor stays enabled because it is applied in either case.
            for (int index : {ExplicitOnly, InBaseContour, InContourInterval, InIndexedContourInterval, InContourList})
                validation.EnableParameter(index, false);
            if (!std::filesystem::exists(std::filesystem::path(validation.Text(InContourValuesFile)))) {
                validation.SetBadParameter(InContourValuesFile,
                                           msg::ContourFileMissing(validation.Text(InContourValuesFile)));
                return;
            }
        } else {
            const bool explicitOnly = validation.Boolean(ExplicitOnly);
            for (int index : {InBaseContour, InContourInterval, InIndexedContourInterval})
                validation.EnableParameter(index, !explicitOnly);
            // An interval is proposed only for a raster that has changed and passed its checks,
            // and only while the user has given no interval, so a typed value is not overwritten.
            if (validation.IsAltered(InRaster) && !validation.IsValidated(InRaster) &&
                !validation.IsAltered(InContourInterval) && validation.Has(InRaster) && !validation.HasError(InRaster))
                validation.Set(InContourInterval, NumberText(DefaultContourInterval(validation.Path(InRaster))));
        }
        if (validation.HasError())
            return;
        // The reference stays empty when the raster is not given or cannot be opened; the output
        // is then still described, without a coordinate system.
        std::optional<SpatialReference> reference;
        if (validation.Has(InRaster) && validation.Element(InRaster)) {
            try {
                reference = OutputSystem(validation.GetEnvironment(),
                                         OpenRasterParameter(validation, InRaster).GetSpatialReference());
            } catch (const Error&) {
            }
        }
        validation.PopulateOutputDataElement(OutContourFeatureClass, {}, ContourSpec(reference));
    }

    void Execute(Execution& run) override {
        const RasterDataset dataset = OpenRasterParameter(run, InRaster);
        const SpatialReference reference = dataset.GetSpatialReference();
        const double zFactor = run.Double(InZFactor).value_or(1);
        // The run draws contour lines whichever type was asked for; it must not pass them off as polygons.
        if (EqualsNoCase(run.Text(InContourType), "POLYGONS"))
            run.Warn(Format("{} writes contour lines, not polygons: the output holds polylines. Use Feature To "
                            "Polygon on them for areas between contours.",
                            c_info.title));

        ContourLevelSet levels;
        if (run.Has(InContourValuesFile)) {
            const String& path = run.Text(InContourValuesFile);
            if (!std::filesystem::exists(std::filesystem::path(path)))
                throw Error(msg::ContourFileMissing(path), E_INVALIDARG);
            // The result is the number of the line that could not be read, and 0 means that the
            // whole file was taken.
            if (const int line = levels.ReadValuesFile(path))
                throw Error(msg::BadContourLine(line), E_INVALIDARG);
        } else {
            if (!run.Boolean(ExplicitOnly)) {
                // A missing interval is derived here as well, since the proposal made in Validate
                // may not have taken place.
                const double interval = run.Has(InContourInterval) ? run.Double(InContourInterval).value_or(0)
                                                                   : DefaultContourInterval(dataset.Path());
                const double base = run.Double(InBaseContour).value_or(0),
                             index = run.Double(InIndexedContourInterval).value_or(0);
                // Zero adds no series. The indexed interval is 0 by default, so index contours
                // appear only when asked for.
                if (interval != 0)
                    levels.AddSeries(-1, ContourKind::Interval, interval, base);
                if (index != 0)
                    levels.AddSeries(-1, ContourKind::Index, index, base);
            }
            // The bounds start inverted so that the first value sets both. For the texts 10, abc
            // and 40, the second is skipped, levels 10 and 40 are added, and the range becomes 10
            // to 40. With no explicit value the range stays inverted.
            double low = c_infinity, high = -c_infinity;
            for (const String& text : run.Texts(InContourList)) {
                const std::optional<double> value = ParseDouble(text);
                if (!value)
                    continue;
                levels.AddLevel(*value, ContourKind::Explicit);
                low = std::min(low, *value);
                high = std::max(high, *value);
            }
            levels.ExpandSeriesInRange(low, high, true, true);
        }
        run.CheckTrackCancel();

        // The raster as doubles, cut to the environment's extent with a cell to spare.
        Raster raster(dataset);
        raster.SelectBands(std::array{0});
        raster.SetPixelType(PixelType::F64);
        // A raster without a NoData value gets the largest double in its place. The engine is
        // given the same number below, so both must come from this one variable.
        const double noData = dataset.NoData(0).value_or(c_largestDouble);
        raster.SetNoData(noData);
        const RasterGrid& grid = dataset.Grid();
        if (const std::optional<WKSEnvelope> area = run.ProcessingExtentIn(raster.GetSpatialReference())) {
            WKSEnvelope box = *area;
            // With cells of 10, an extent from 100 to 200 becomes 90 to 210. A contour is placed
            // between neighbouring cells, so those at the edge need the ones just outside.
            box = {box.xMin - grid.cellWidth, box.yMin - grid.cellHeight, box.xMax + grid.cellWidth,
                   box.yMax + grid.cellHeight};
            raster.SetClipArea(box, std::nullopt);
        }
        // Taken after the clip, because the rows, columns and corner used from here on must be
        // those of the cut raster and not of the dataset.
        const RasterGrid& view = raster.Grid();

        // Statistics known before the sweep fix the range; the z factor scales them as it scales the cells.
        if (const std::optional<BandStatistics> statistics = dataset.OpenStore()->GetStatistics(0)) {
            // With a z factor of 2, statistics of 100 to 500 give a range of 200 to 1000, so the
            // levels are in scaled units. The factor is above 0, which keeps low below high.
            const double low = statistics->minimum * zFactor, high = statistics->maximum * zFactor;
            // The run fails only if the series yield nothing in the range and no other level is
            // held.
            if (!levels.ExpandSeriesInRange(low, high, true, true) && levels.Empty())
                throw Error(msg::NoContourLevel(), E_INVALIDARG);
            levels.SetStatisticsKnown(true);
        }

        // Lattice coordinates put the centre of cell (row r, column c) at (c + 1, rows - r).
        const double x0 = view.left - view.cellWidth / 2, y0 = view.Bottom() - view.cellHeight / 2;
        std::shared_ptr<BarrierLattice> barriers;
        if (run.Has(InBarrierFeatures)) {
            const FeatureSource input = FeaturesOverRaster(run, InBarrierFeatures, reference);
            std::vector<std::vector<WKSPoint>> paths;
            for (Row& row : run.Read(input.OnlyShapes())) {
                if (row.shape.IsEmpty())
                    continue;
                // Each part becomes a path of its own, so that separate parts are not joined by a
                // segment that the barrier does not have. Curves are turned into straight segments
                // first, as a path holds only points.
                for (const Geometry& part : Linearize(row.shape).Parts()) {
                    std::vector<WKSPoint>& path = paths.emplace_back();
                    for (WKSPoint point : part.XY())
                        path.push_back({(point.x - x0) / view.cellWidth, (point.y - y0) / view.cellHeight});
                }
            }
            // Without a usable shape the pointer stays null, just as when no barrier parameter is
            // given.
            if (!paths.empty())
                barriers = std::make_shared<BarrierLattice>(std::move(paths), view.rows, view.columns);
        }

        const SpatialReference target = OutputSystem(run.GetEnvironment(), reference);
        std::optional<Projector> projector;
        // Built before the output is created, so that a transformation that cannot be made stops
        // the run first. An empty projector means that the lines are written in the raster's own
        // system.
        if (!target.SameCoordinateSystem(reference))
            OnFailure(msg::TransformationFailed(), [&] { projector.emplace(reference, target); });
        FeatureOutput output = run.CreateFeatureClass(OutContourFeatureClass, ContourSpec(target));
        const bool sizeGuard = GPCatalogPath(output.Path()).GetExtension() == "shp";
        const int contourField = output.ExtraPosition(0), typeField = output.ExtraPosition(1);

        RasterReader reader(raster);
        // The engine asks for blocks of whole rows through this callback. It holds the reader and
        // the view by reference, so both must live until the sweep is over.
        const ContourRaster cells{view.rows, view.columns, noData, [&](int64_t first, int64_t count, double* values) {
                                      reader.Read(0, {0, first, view.columns, count}, values);
                                  }};
        ContourBarrierEngine engine(levels, zFactor, barriers);
        try {
            Progressor progress = run.Progress("Processing Raster", view.rows + 1);
            engine.TraceRaster(cells, sizeGuard, [&] { progress.Step(); });
        } catch (const std::bad_alloc&) {
            // Said as any want of memory is, alone.
            throw;
        } catch (const Error&) {
            // An Error already carries its own message and status, so it leaves unchanged instead
            // of reaching the general handler below.
            throw;
        } catch (const std::exception& error) {
            // Whatever else stops the sweep fails the run: the lines traced so far are not written.
            NoteForDeveloper(error);
            throw Error(msg::OutOfMemory(), E_FAIL);
        }
        run.CheckTrackCancel();

        // The output pass: a failure that it names itself is followed by 520.
        Progressor progress = run.Progress("Output Features", engine.PieceCount());
        // Tells the handler at the end that write has already reported the failure, so that it is
        // not reported twice.
        bool insertFailed = false;
        int64_t inserted = 0;
        // What is written, and what fails to be, is known every 512 lines.
        const auto write = [&](const std::function<void()>& step) {
            try {
                step();
            } catch (const Error& error) {
                // An abort is the end of the run and not a failed insert, so it is passed on
                // without a report.
                if (error.Status() != E_ABORT) {
                    run.ReportError(msg::CannotInsert(output.Path()));
                    insertFailed = true;
                }
                throw;
            }
        };
        const auto writeLine = [&](ContourLine&& line) {
            Geometry shape(GeometryType::Polyline);
            for (std::vector<WKSPoint>& part : line.parts) {
                // Undoes the lattice mapping used for the barriers: with x0 at 95 and cells of 10,
                // a lattice x of 1 returns to 105. The points are changed in place, which is
                // allowed because the line is handed over by the engine.
                for (WKSPoint& point : part)
                    point = {x0 + point.x * view.cellWidth, y0 + point.y * view.cellHeight};
                shape.Append(Geometry::Line(part));
            }
            // Projection has to follow the step back to map coordinates, as the projector expects
            // the raster's system and not lattice units.
            if (projector)
                projector->Project(shape);
            output.Set(contourField, line.value);
            output.Set(typeField, static_cast<int64_t>(line.kind));
            write([&] {
                output.Insert(std::move(shape));
                // The count rises only after an insert that succeeded. Of 1300 lines, flushes
                // follow the 512th and the 1024th, and the remaining 276 wait for the flush after
                // the loop.
                if (++inserted % c_linesPerFlush == 0)
                    output.Flush();
            });
        };
        try {
            engine.WriteContourFeatures([&] { progress.Step(ContourBarrierEngine::c_piecesPerPoll); }, writeLine);
            // Goes through write as well, so that a failure of the last, partly filled batch is
            // reported like that of an insert.
            write([&] { output.Flush(); });
        } catch (const std::bad_alloc&) {
            throw Error(msg::OutOfMemory(), E_OUTOFMEMORY);
        } catch (const Error& error) {
            // A cancelled run and a lack of memory keep their own status; other errors are
            // reported once and then replaced by the engine's failure message.
            if (error.Status() == E_ABORT || error.Status() == E_OUTOFMEMORY)
                throw;
            if (!insertFailed)
                run.ReportError(error.GetMessage());
            throw Error(msg::EngineFailed(error.what()), E_FAIL);
        }
        // Reached only when every line is inserted and flushed, since each handler above throws.
        output.Commit();
    }
};

template struct ClassRecordOf<GPContourRasterBarrier>;

}  // namespace kessaline
