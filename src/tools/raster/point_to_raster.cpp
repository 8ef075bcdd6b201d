/*
 * Turns point features into a one-band raster by gathering the points that fall in each cell under
 * a chosen statistic. Execute settles where the values come from, reads the features into memory
 * while growing their extent, lays a grid over the area, lists for each work window the features
 * that touch it, and then lets the raster writer ask for windows, each computed by a fresh
 * FeatureRasterizer. PointValuesOf and PixelTypeOf serve both OutputCells and Execute, so the type
 * announced beforehand follows the same rules as the run. The pixel type has to be final before
 * the raster shape and write options are built, because both take it over.
 */
#include <algorithm>
#include <bit>
#include <cstring>

#include "engines/rasterize/feature_rasterizer.h"
#include "host/data/raster/raster.h"
#include "platform/messages.h"
#include "server/tool_component.h"
#include "tools/raster/messages.h"
#include "tools/raster/raster_parameters.h"
#include "tools/raster/shapes_to_raster.h"

namespace kessaline {
namespace {

/// An array of values in a BLOB, little-endian: the element type (3 32-bit integers, 7 32-bit floats, 9 64-bit
/// floats), the count, then the values.
struct BlobValues {
    int32_t type = 0;
    // Widened to double whatever the stored element type; 32-bit integers and 32-bit floats both
    // fit in a double without loss.
    std::vector<double> values;
};

// Reads a T from bytes that need not be aligned for it, which is why it copies with memcpy instead
// of casting the pointer. The caller must make sure that sizeof(T) bytes are there.
template <class T>
T Little(const uint8_t* bytes) {
    T value;
    std::memcpy(&value, bytes, sizeof value);
    if constexpr (std::endian::native == std::endian::big) {
        auto* raw = reinterpret_cast<uint8_t*>(&value);
        std::reverse(raw, raw + sizeof value);
    }
    return value;
}

// Gives nothing for a value that is not a BLOB, a header cut short, an unknown element type, a
// negative count or fewer bytes than the count calls for. Three 32-bit floats, type 7, need 8 + 4
// * 3 = 20 bytes; bytes beyond those are ignored. A count of 0 is valid and gives an empty array.
std::optional<BlobValues> ReadBlobValues(const Variant& value) {
    if (value.GetKind() != Variant::Kind::Bytes)
        return std::nullopt;
    const Blob& bytes = value.Bytes();
    if (bytes.size() < 8)
        return std::nullopt;
    BlobValues array{Little<int32_t>(bytes.data()), {}};
    const int32_t count = Little<int32_t>(bytes.data() + 4);
    // A width of 0 marks an element type that is not known, which the next test refuses.
    const size_t width = array.type == 9 ? 8 : array.type == 7 || array.type == 3 ? 4 : 0;
    // The sign is tested before the cast to size_t, which would turn -1 into a huge number. The
    // length test is what keeps the loop below inside the BLOB.
    if (width == 0 || count < 0 || bytes.size() < 8 + width * static_cast<size_t>(count))
        return std::nullopt;
    const uint8_t* at = bytes.data() + 8;
    for (int32_t i = 0; i < count; ++i, at += width)
        array.values.push_back(array.type == 9   ? Little<double>(at)
                               : array.type == 7 ? Little<float>(at)
                                                 : Little<int32_t>(at));
    return array;
}

/// The pixel type of the arrays of values in a BLOB whose element type is `type`.
PixelType PixelTypeOfBlob(int32_t type) {
    // Whatever is neither 9 nor 7 comes out as S32, so callers pass only a type that
    // ReadBlobValues has accepted.
    return type == 9 ? PixelType::F64 : type == 7 ? PixelType::F32 : PixelType::S32;
}

/// Features whose value arrays gave trouble: how many, and the first.
struct BlobTrouble {
    int64_t count = 0;
    int first = -1;
    // The count before the increment decides: ids 12 and then 40 leave count at 2 and first at 12.
    void Add(int id) { first = count++ == 0 ? id : first; }
};

}  // namespace

class GPPoint2Raster final : public ToolComponent<GPPoint2Raster> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPPoint2Raster",
        .classId = "69D19000-EC86-4BAA-B625-A5D4FC437D94"_guid,
        .toolbox = Toolbox::Conversion,
        .title = "Point to Raster",
        .summary = "Writes a raster whose cells hold the most frequent value, the sum, mean, standard deviation, "
                   "maximum, minimum, range or count of the points that fall in them.",
    };

private:
    // These serve as parameter numbers, so their order has to match the list that
    // FeatureRasterParameters builds in ParameterInfo.
    enum Index { InFeatures, ValueField, OutRasterdataset, CellAssignment, PriorityField, Cellsize };

    void ParameterInfo(ParameterListBuilder& list) const override {
        FeatureRasterParameters(list, {GeometryType::Point, GeometryType::Multipoint},
                                "MOST_FREQUENT,SUM,MEAN,STANDARD_DEVIATION,MAXIMUM,MINIMUM,RANGE,COUNT", true);
    }

    void Validate(Validation& validation) override {
        if (validation.UpdateValues())
            validation.GenerateDefaultOutputPath(OutRasterdataset, InFeatures);
        // The object id field is offered only while the user has not chosen a value field, so a
        // choice already made is not overwritten.
        if (!validation.IsAltered(ValueField) && validation.Element(InFeatures)) {
            if (const auto oid = validation.Element(InFeatures)->schema.fields.NameOf(FieldType::Oid))
                validation.Set(ValueField, *oid);
        }
        // Multipoints may take one value for each point from an array in a BLOB.
        if (const DataElement* input = validation.Element(InFeatures);
            input && input->schema.geometry.type == GeometryType::Multipoint)
            validation.SetDomain(
                ValueField,
                Domain::FieldTypes({FieldType::SmallInteger, FieldType::Integer, FieldType::Single, FieldType::Double,
                                    FieldType::Text, FieldType::Oid, FieldType::Geometry, FieldType::Blob}));
        // Has to follow the SetDomain call, so that a BLOB field of multipoints is judged against
        // the wider domain, and come before the test below, which looks for the error it may leave
        // on the value field.
        validation.InternalValidate();
        // The points' own heights or measures stand in for a field where the input has them.
        if (const DataElement* input = validation.Element(InFeatures); input && validation.HasError(ValueField)) {
            // Shape.Z and Shape.M are forgiven only where the input has heights or measures, while
            // plain Shape is forgiven regardless.
            const String& field = validation.Text(ValueField);
            if ((EqualsNoCase(field, "Shape.Z") && input->schema.geometry.hasZ) ||
                (EqualsNoCase(field, "Shape.M") && input->schema.geometry.hasM) || EqualsNoCase(field, "Shape"))
                validation.ClearMessage(ValueField);
        }
        CheckFeatureRasterParameters(validation);
    }

    /// Where the values come from: a field, the points' Z or M, or nothing for COUNT.
    struct PointValues {
        std::optional<int> field;
        FieldType type = FieldType::Integer;
        bool useZ = false, useM = false;
    };
    // Decides by name first: Shape.Z and Shape.M return before the field lookup, which would
    // otherwise throw when the input has no field so named. COUNT returns early too, so its value
    // field is never looked up and need not exist.
    static PointValues PointValuesOf(const ParameterValues& values, const FeatureSource& input,
                                     PointStatistic statistic) {
        const String& field = values.Text(ValueField);
        PointValues origin{.useZ = EqualsNoCase(field, "Shape.Z"), .useM = EqualsNoCase(field, "Shape.M")};
        if (statistic == PointStatistic::Count || origin.useZ || origin.useM)
            return origin;
        origin.field = input.FindField(field);
        if (!origin.field)
            throw Error(msg::FieldNotFound(field, input.Name()), E_INVALIDARG);
        origin.type = input.GetFields()[*origin.field].type;
        // A field of geometry type stands for the points' own coordinates: Z where the input has
        // heights, else M. Clearing the field index keeps the geometry column from being read as a
        // number later, while type stays Geometry.
        if (origin.type == FieldType::Geometry) {
            origin.useZ = input.GetGeometryDef().hasZ;
            origin.useM = !origin.useZ;
            origin.field.reset();
        }
        return origin;
    }

    /// The pixel type of values other than arrays in a BLOB: whole numbers unless the values or the statistic are
    /// real. Whole numbers beyond 32 bits, which a field of 64 bits may hold, turn them into 64-bit reals once read.
    static PixelType PixelTypeOf(const PointValues& origin, PointStatistic statistic) {
        const bool own = origin.useZ || origin.useM;
        const bool real = own || origin.type == FieldType::Single || origin.type == FieldType::Double ||
                          statistic == PointStatistic::Mean || statistic == PointStatistic::StandardDeviation;
        // A SmallInteger field under MAXIMUM gives S16, while Integer, Oid and Text fields give
        // S32.
        if (!real)
            return origin.type == FieldType::SmallInteger && statistic != PointStatistic::Count ? PixelType::S16
                                                                                                : PixelType::S32;
        // Only a Double field yields F64. An Integer field under MEAN gives F32, and so do the
        // points' own heights and measures.
        return origin.type == FieldType::Double && !own ? PixelType::F64 : PixelType::F32;
    }

    /// One band of the type that the values take; for arrays in a BLOB, that of the first feature's array, which the
    /// run refuses where it cannot be read.
    std::optional<RasterCells> OutputCells(const Validation& validation, int parameter) const override {
        if (parameter != OutRasterdataset)
            return std::nullopt;
        // Uses the same fallback as Execute; if the two differed, the announced pixel type could
        // disagree with the one written.
        const PointStatistic statistic =
            PointStatisticOfKeyword(validation.Text(CellAssignment)).value_or(PointStatistic::MostFrequent);
        const FeatureSource input = validation.DecodeFeatureLayer(InFeatures);
        const PointValues origin = PointValuesOf(validation, input, statistic);
        if (origin.type != FieldType::Blob || !origin.field)
            return RasterCells{.pixelType = PixelTypeOf(origin, statistic)};
        // Only the first row is fetched, since its array alone settles the type. The row is
        // indexed by the field's own index, even though a single field is asked for.
        const CursorPtr rows = input.Everywhere().Only({*origin.field}).Search();
        Row row;
        const std::optional<BlobValues> array = rows->Next(row) ? ReadBlobValues(row[*origin.field]) : std::nullopt;
        return array ? std::optional(RasterCells{.pixelType = PixelTypeOfBlob(array->type)}) : std::nullopt;
    }

    // A feature as kept in memory between reading and rasterizing. With a plain field, value holds
    // for all its points and values stays empty; with Z, M or BLOB arrays, value stays 0 and
    // values has exactly one entry for each point.
    struct Feature {
        int id;
        double value, priority;
        std::vector<WKSPoint> points;
        /// Of each point, where the points carry their own.
        std::vector<double> values;
    };

    void Execute(Execution& run) override {
        const FeatureSource input = run.DecodeFeatureLayer(InFeatures);
        const String& output = run.Path(OutRasterdataset);
        run.CheckOutput(output);
        const PointStatistic statistic =
            PointStatisticOfKeyword(run.Text(CellAssignment)).value_or(PointStatistic::MostFrequent);
        const bool count = statistic == PointStatistic::Count;

        const String& field = run.Text(ValueField);
        const PointValues origin = PointValuesOf(run, input, statistic);
        const std::optional<int> fieldIndex = origin.field;
        const FieldType type = origin.type;
        const bool useZ = origin.useZ, useM = origin.useM;
        // PointValuesOf leaves the type at Integer unless it looked up a field, so COUNT over a
        // BLOB field is not treated as arrays.
        const bool blob = type == FieldType::Blob && fieldIndex;
        // The first feature's array sets the type of value that every array is to hold.
        int32_t blobType = 0;
        // A separate read before the main loop, because the pixel type and the check of each later
        // array both depend on this type. An input without rows ends here as well, with the same
        // error as an unreadable array.
        if (blob) {
            Rows first = run.Read(input.Everywhere().Only({*fieldIndex}));
            Row row;
            const std::optional<BlobValues> array = first.Next(row) ? ReadBlobValues(row[*fieldIndex]) : std::nullopt;
            if (!array)
                throw Error(msg::UnreadableFirstBlob(field), E_FAIL);
            blobType = array->type;
        }
        const bool own = useZ || useM || blob;
        const bool text = !count && type == FieldType::Text;
        // Priorities matter only to the most frequent value; under other statistics the field is
        // neither read nor able to drop features through its nulls.
        const bool priorities = statistic == PointStatistic::MostFrequent && !run.Text(PriorityField).empty() &&
                                !EqualsNoCase(run.Text(PriorityField), "NONE");
        const std::optional<int> priorityIndex =
            priorities ? std::optional(input.FieldIndex(run.Text(PriorityField))) : std::nullopt;

        PixelType pixelType = blob ? PixelTypeOfBlob(blobType) : PixelTypeOf(origin, statistic);
        // The lowest number of each integer type marks cells without data; F32 and F64 share one
        // marker.
        double noData = pixelType == PixelType::S16   ? -32768
                        : pixelType == PixelType::S32 ? -2147483648.0
                                                      : -3.4028234663852886e38;

        // The extent: the environment's, else the input's; whole cells of the size. The cells lie in the output
        // coordinate system where the environment gives one.
        const Environment& environment = run.GetEnvironment();
        const std::optional<SpatialReference> target = environment.OutputCoordinateSystem();
        const SpatialReference reference = target && !target->IsUnknown() ? *target : input.GetSpatialReference();
        std::optional<WKSEnvelope> extent = run.ProcessingExtentIn(reference);
        StringValueTable texts;
        std::vector<Feature> features;
        // Starts inside out, so the first point sets all four sides. If no point is read it stays
        // inverted and the area test further down refuses it.
        WKSEnvelope found{c_infinity, c_infinity, -c_infinity, -c_infinity};
        int running = 0;
        std::vector<int> fields;
        if (fieldIndex)
            fields.push_back(*fieldIndex);
        if (priorityIndex)
            fields.push_back(*priorityIndex);
        BlobTrouble unreadable, countsDiffer, typesDiffer;
        for (const Row& row : run.Read(input.Only(fields, true).Usable(), reference)) {
            if (row.shape.IsEmpty())
                continue;
            // Rows without an object id are numbered 1, 2, 3 in reading order, so ids are never
            // negative and -1 can mean "none" in BlobTrouble.
            Feature feature{.id = row.oid >= 0 ? static_cast<int>(row.oid) : ++running, .value = 0, .priority = 0};
            if (priorityIndex) {
                const std::optional<double> priority = row[*priorityIndex].ToDouble();
                // A feature skipped here, or below for a null or non-numeric value or an
                // unreadable array, never reaches the loop that grows the extent, so it does not
                // widen the raster either.
                if (!priority)
                    continue;
                feature.priority = *priority;
            }
            if (fieldIndex && !blob) {
                const Variant& value = row[*fieldIndex];
                if (value.IsNull())
                    continue;
                if (text) {
                    // Cells hold a number that stands for the text. The same table goes to
                    // AddTextColumn at the end, which is how the numbers get their texts back.
                    feature.value = texts.IndexOf(value.ToText()) + 1;
                } else if (const std::optional<double> number = value.ToDouble()) {
                    feature.value = *number;
                } else {
                    continue;
                }
            }
            const auto xy = row.shape.XY();
            feature.points.assign(xy.begin(), xy.end());
            if (blob) {
                const std::optional<BlobValues> array = ReadBlobValues(row[*fieldIndex]);
                if (!array) {
                    unreadable.Add(feature.id);
                    continue;
                }
                // Points without a value of the first feature's type count nowhere.
                if (array->type != blobType) {
                    // Only the first such feature is recorded, and the warning at the end is
                    // decided by its id. The feature itself stays, with NaN for each point, so its
                    // points still count towards the extent.
                    if (typesDiffer.first < 0)
                        typesDiffer.Add(feature.id);
                    feature.values.assign(feature.points.size(), c_nan);
                } else {
                    if (array->values.size() != feature.points.size())
                        countsDiffer.Add(feature.id);
                    feature.values = array->values;
                    // Makes values as long as points: with 5 points and 3 values the last two
                    // points get NaN, and with 5 points and 7 values the last two values are
                    // dropped.
                    feature.values.resize(feature.points.size(), c_nan);
                }
            } else if (own) {
                const auto values = useZ ? row.shape.Z() : row.shape.M();
                feature.values.assign(values.begin(), values.end());
                feature.values.resize(feature.points.size(), c_nan);
            }
            for (const WKSPoint& point : feature.points) {
                found.xMin = std::min(found.xMin, point.x);
                found.yMin = std::min(found.yMin, point.y);
                found.xMax = std::max(found.xMax, point.x);
                found.yMax = std::max(found.yMax, point.y);
            }
            features.push_back(std::move(feature));
        }
        // Whole numbers of a field of 64 bits, as a .gpkg holds them, that lie beyond 32 bits are kept as 64-bit reals.
        if (pixelType == PixelType::S32 && !blob && !own && !count &&
            std::ranges::any_of(features, [](const Feature& feature) {
                // Written as a negated range test so that NaN counts as outside too. A single
                // value of 3000000000 is enough to move the whole raster to F64.
                return !(feature.value >= -2147483648.0 && feature.value <= 2147483647.0);
            })) {
            pixelType = PixelType::F64;
            noData = -3.4028234663852886e38;
        }
        // An extent from the environment wins over that of the points, even where it leaves some
        // of them out.
        const WKSEnvelope area = extent.value_or(found);
        // The negated form also refuses NaN. A single point gives an area of no width or height,
        // which passes.
        if (!(area.xMax >= area.xMin) || !(area.yMax >= area.yMin))
            throw Error(msg::NoExtent(), E_INVALIDARG);
        const double cell =
            run.Has(Cellsize) ? CellSizeOfText(run.Text(Cellsize)) : DefaultFeatureCellSize(environment, area);
        if (!(cell > 0))
            throw Error(msg::CellSizeNotPositive(), E_INVALIDARG);
        const RasterGrid grid = GridOver(area, cell, environment, reference);
        const RasterShape shape{.grid = grid,
                                .bands = 1,
                                .pixelType = pixelType,
                                .noData = {noData},
                                .wkt = reference.Wkt(SpatialReference::WktDialect::Version1),
                                .placed = true};
        // Stored in the tiles that the tile size setting asks for, else in those of every new raster.
        RasterWriteOptions options{.workColumns = c_featureWorkCells,
                                   .workRows = c_featureWorkCells,
                                   .statistics = true,
                                   .attributeTable = !IsFloatingPoint(pixelType)};
        ApplyCompressionEnvironment(environment, options);
        // The points of each window of the blocks, found once.
        constexpr int64_t work = c_featureWorkCells;
        // Rounds up, so a last, partly filled window counts: one column more than work gives 2
        // windows across.
        const int64_t across = (grid.columns + work - 1) / work;
        std::vector<std::vector<size_t>> byBlock(static_cast<size_t>(across * ((grid.rows + work - 1) / work)));
        const double margin = 1e-6 * cell;
        for (size_t i = 0; i < features.size(); ++i) {
            // A set, because several points of a multipoint may share a window; listing the
            // feature twice there would add its points twice and distort counts and sums.
            std::set<int64_t> blocks;
            for (const WKSPoint& point : features[i].points) {
                const double column = grid.ColumnAt(point.x), row = grid.RowAt(point.y);
                // Tries the position shifted both ways on each axis, so a point on or very near a
                // window's edge is listed in the windows on both sides and rounding cannot lose
                // it.
                for (const double c : {column - margin, column + margin})
                    for (const double r : {row - margin, row + margin}) {
                        const auto bc = static_cast<int64_t>(std::floor(c / work));
                        const auto br = static_cast<int64_t>(std::floor(r / work));
                        // Points outside the grid, as a smaller environment extent leaves them,
                        // fall in no window and are dropped here.
                        if (bc >= 0 && br >= 0 && bc < across && br * across + bc < std::ssize(byBlock))
                            blocks.insert(br * across + bc);
                    }
            }
            for (const int64_t block : blocks)
                byBlock[static_cast<size_t>(block)].push_back(i);
        }
        // Blocks that no point meets are not written.
        options.emptyBlock = [&](int64_t block) { return byBlock[static_cast<size_t>(block)].empty(); };
        // The pyramids are built before the cells appear, and appear with them.
        options.beforePublishing = [&](const RasterDataset& rasterized) {
            BuildEnvironmentPyramids(run, rasterized, "Creating pyramids...");
        };
        run.CheckMayCommit();
        Progressor rasterizing = run.Progress("Rasterizing...");
        // The points of a window, as the engine that gives its cells.
        const auto burn = [&](const CellWindow& window) {
            FeatureRasterizer engine({cell, cell}, statistic);
            StartFeatureBlock(engine, grid, window, pixelType, noData);
            // byBlock is filled by window row * across + window column, so FeatureWindowNumber
            // must number windows the same way. A listed feature is added with all its points, not
            // just those in this window.
            for (const size_t i : byBlock[static_cast<size_t>(FeatureWindowNumber(grid, window))]) {
                const Feature& feature = features[i];
                engine.AddPoints(feature.points, feature.values, feature.id, feature.value, feature.priority);
            }
            return engine;
        };
        // The cells go as they are stored, where the type holds the values, without being values first.
        const RasterDataset written = WriteRaster(
            output, shape, options, [&] { rasterizing.Step(); },
            [&](const CellWindow& window, int64_t, int, std::span<double> cells) { burn(window).WriteCells(cells); },
            [&](const CellWindow& window, int, std::span<std::byte> cells) {
                return burn(window).WriteStoredCells(cells);
            });
        if (countsDiffer.count > 0)
            run.Warn(msg::BlobCountsDiffer(countsDiffer.count, countsDiffer.first));
        if (typesDiffer.first >= 0)
            run.Warn(msg::BlobTypesDiffer(0, typesDiffer.first));
        if (unreadable.count > 0)
            run.Warn(msg::UnreadableBlobs(unreadable.count, unreadable.first));
        // A text field implies that fieldIndex is set. MEAN and STANDARD_DEVIATION make the raster
        // real, which leaves it without an attribute table to take the column.
        if (text && options.attributeTable)
            AddTextColumn(run, written, input.GetFields()[*fieldIndex].name, texts);
    }
};

template struct ClassRecordOf<GPPoint2Raster>;

}  // namespace kessaline
