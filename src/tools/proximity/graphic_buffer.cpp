/*
 * Draws a polygon around each usable input row with the caps, joins and miter limit of a pen
 * stroke, and writes it with the row's attributes. Execute settles the distances and creates the
 * output, PenOf turns the parameters into one Pen in the output's reference, and BufferFeatures
 * has that Pen draw on the worker threads while the rows are inserted on the run's thread. The
 * threads share the Pen, so drawing must not change it. Commit comes after the last row.
 */
#include "host/geometry/densify.h"
#include "host/planar/area_faces.h"
#include "server/field_helpers.h"
#include "server/tool_component.h"
#include "tools/proximity/buffer_parameters.h"
#include "tools/proximity/messages.h"

namespace kessaline {
namespace {

/// Draws the buffers of a run; any thread may use it.
struct Pen {
    BufferStyle style;
    // In the unit of `reference`, as are the tolerance and the distances given to Draw. 0 sets no
    // limit.
    double maxDeviation = 0;
    SpatialReference reference;
    double tolerance = 0;

    Geometry Draw(const Geometry& shape, double distance) const {
        const bool isPoint = shape.Type() == GeometryType::Point;
        // A point never counts as all round, even with round caps and joins, because it has a
        // branch of its own below.
        const bool isAllRound = style.cap == BufferCap::Round && style.join == BufferJoin::Round && !isPoint;
        // Such a distance leaves a polygon as it is, and nothing of a point or a line.
        if (!isAllRound && std::abs(distance) <= std::max(tolerance, SmallestUsableDistance(reference)))
            distance = 0;
        // With a round cap a point becomes a true circle, so neither the deviation nor the vertex
        // count matters to it. A distance that was set to 0 above does not come here.
        if (isPoint && style.cap == BufferCap::Round && distance > 0)
            return Circle(shape.XY().front(), distance);

        // Square, flat, mitered or beveled strokes never work finer than ten tolerances. With a
        // tolerance of 0.001, a deviation of 0 becomes 0.01, while one of 0.5 stays.
        const double deviation = isAllRound ? maxDeviation : std::max(maxDeviation, 10 * tolerance);
        BufferStyle stroke = style;
        // Only an all-round stroke can still have a deviation of 0 beside a positive tolerance,
        // and it then keeps the vertex count that the style came with.
        if (deviation > 0)
            stroke.verticesPerCircle = VerticesPerCircle(distance, deviation);
        // For an all-round stroke the curves of the shape itself are followed to ten tolerances,
        // so a coarse deviation coarsens only the rounding and not the input.
        return TE_Buffer_Shape(Linearize(shape, isAllRound ? 10 * tolerance : deviation), distance, stroke);
    }

    // A single arc leaves the top and returns to it, with the bottom as its other given point, so
    // the ring closes without a further vertex. Center (5, 5) and radius 2 give (5, 7) and (5, 3).
    static Geometry Circle(WKSPoint center, double radius) {
        const Vertex top{center.x, center.y + radius};
        Geometry circle(GeometryType::Polygon);
        circle.BeginPath();
        circle.AddVertex(top);
        circle.AddArc({center.x, center.y - radius}, top);
        return circle;
    }
};

}  // namespace

class GPGraphicBuffer final : public ToolComponent<GPGraphicBuffer>, BufferParameters {
public:
    static constexpr ToolInfo c_info{
        .className = "GPGraphicBuffer",
        .classId = "72FAF599-402B-4CB9-A27F-BC8438AFB6D3"_guid,
        .toolbox = Toolbox::Analysis,
        .title = "Graphic Buffer",
        .summary = "Writes a buffer around each feature, with the ends and corners that a pen would draw.",
    };

private:
    // Must keep the order in which ParameterInfo declares these after the shared parameters,
    // because the values serve as parameter indexes.
    enum OwnIndex { LineCaps = FirstOwn, LineJoins, MiterLimit, MaxDeviation };

    static constexpr Keyword<BufferCap> c_caps[] = {
        {"SQUARE", BufferCap::Square}, {"BUTT", BufferCap::Flat}, {"ROUND", BufferCap::Round}};
    static constexpr Keyword<BufferJoin> c_joins[] = {
        {"MITER", BufferJoin::Miter}, {"BEVEL", BufferJoin::Bevel}, {"ROUND", BufferJoin::Round}};

    void ParameterInfo(ParameterListBuilder& list) const override {
        Declare(list);
        list.Input("line_caps", {470, "Caps Type"}, DataType::Text).Optional("SQUARE").Keywords(c_caps);
        list.Input("line_joins", {471, "Join Type"}, DataType::Text).Optional("MITER").Keywords(c_joins);
        list.Input("miter_limit", {472, "Miter Limit"}, DataType::Double).Optional("10").DependsOn(InFeatures);
        list.Input("max_deviation", {2206, "Maximum Offset Deviation"}, DataType::LinearUnit)
            .Optional("0")
            .DependsOn(InFeatures);
    }

    void Validate(Validation& validation) override {
        const int dimension = Dimension(validation.ShapeType(InFeatures));
        validation.GenerateDefaultOutputPath(OutFeatureClass, InFeatures);
        // Points are not offered BUTT, since a flat cap draws nothing around a point. Polygons
        // have no ends and points no corners, which is why the caps or the joins are switched off
        // for them.
        validation.SetDomain(LineCaps, Domain::Keywords(dimension == 0 ? "SQUARE,ROUND" : "SQUARE,BUTT,ROUND"));
        validation.EnableParameter(LineCaps, dimension != 2);
        validation.EnableParameter(LineJoins, dimension != 0);
        if (Check(validation))
            validation.PopulateOutputDataElement(OutFeatureClass, InFeatures,
                                                 SeparateBuffersSpec(validation.GetEnvironment()));
        // 0 is allowed and is the default; only a value below it is refused.
        if (const auto deviation = validation.Get<LinearDistance>(MaxDeviation); deviation && deviation->value < 0)
            validation.SetBadParameter(MaxDeviation, msg::ValueTooSmall(deviation->Text()));
    }

    void Execute(Execution& run) override {
        const FeatureSource input = run.DecodeFeatureLayer(InFeatures);
        const int dimension = Dimension(input.ShapeType());
        const BufferDistances distances(run, input);
        // A polygon may be buffered by 0, as that leaves its area in place. The test sees only a
        // distance that is the same for all rows; one that varies by row is handled feature by
        // feature.
        if (dimension != 2 && distances.Fixed() && distances.Fixed()->value == 0)
            throw Error(msg::ZeroBufferDistance());
        OutputSpec spec = SeparateBuffersSpec(run.GetEnvironment());
        spec.like = {input};
        FeatureOutput output = run.CreateFeatureClass(OutFeatureClass, spec);

        // The pen needs the reference that the output really got, so the output has to be created
        // first.
        const Pen pen = PenOf(run, output.GetSpatialReference());
        // The distances are taken in the output's coordinates, which may be another system than the input's.
        const String measured = input.GetSpatialReference() == pen.reference ? input.text : run.Text(OutFeatureClass);
        // Points with a flat cap would give nothing, so no feature is read and the output is
        // committed without rows.
        if (dimension > 0 || pen.style.cap != BufferCap::Flat)
            BufferFeatures(run, input.ProjectedTo(pen.reference), distances, pen, measured, output);
        output.Commit();
    }

    // A cap or join that the run does not have counts as round, so a polygon without a cap value
    // can still be all round by its joins alone. The fallback of 10 repeats the declared default
    // of the miter limit.
    static Pen PenOf(Execution& run, const SpatialReference& reference) {
        return {.style = {.cap = run.Has(LineCaps) ? run.Choice(LineCaps, c_caps) : BufferCap::Round,
                          .join = run.Has(LineJoins) ? run.Choice(LineJoins, c_joins) : BufferJoin::Round,
                          .miterLimit = run.Double(MiterLimit).value_or(10)},
                .maxDeviation = run.Distance(MaxDeviation, reference).value_or(0),
                .reference = reference,
                .tolerance = run.XYToleranceOf(reference)};
    }

    /// Every feature gets a row, with an empty shape where it has no buffer.
    static void BufferFeatures(Execution& run, const FeatureSource& input, const BufferDistances& distances,
                               const Pen& pen, StringView measured, FeatureOutput& output) {
        // Carries a feature's outcome from the drawing thread to the inserting one. The buffer
        // starts as an empty polygon, which is what gets inserted when there is no distance or no
        // shape.
        struct Drawn {
            std::optional<LinearDistance> given;
            std::optional<double> distance;
            Geometry buffer{GeometryType::Polygon};
        };
        const auto draw = [&](const Feature& feature) {
            Drawn drawn{.given = distances.Of(feature)};
            if (drawn.given)
                drawn.distance = pen.reference.ToUnits(*drawn.given);
            // Skipping empty shapes also keeps Pen::Circle from asking for the first position of a
            // point that has none.
            if (drawn.distance && !feature.shape.IsEmpty())
                drawn.buffer =
                    OnFailure(msg::CannotBuffer(feature.oid), [&] { return pen.Draw(feature.shape, *drawn.distance); });
            return drawn;
        };
        run.Transform(input.Usable(), draw, [&](const Feature& feature, Drawn& drawn) {
            if (drawn.given)
                // Said on the run's thread, where a length that is taken as degrees is said once.
                run.ToUnits(*drawn.given, pen.reference, measured, "distance");
            else
                run.Warn(msg::FeatureHasNoDistance(feature.oid));
            if (feature.shape.IsEmpty())
                run.Warn(msg::FeatureHasNoShape(feature.oid));
            output.CopyAttributes(feature);
            // Holds the distance in the output's unit, so 1 kilometer is 1000 in a metric system.
            // It is the converted value even where Pen::Draw took it as 0, and it is 0 where the
            // row had no distance.
            output.Set(c_buffDist, drawn.distance.value_or(0));
            output.Set(c_origFid, feature.oid);
            output.Insert(std::move(drawn.buffer));
        });
    }
};

template struct ClassRecordOf<GPGraphicBuffer>;

}  // namespace kessaline
