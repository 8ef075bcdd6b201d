/*
 * Copies polygon features while leaving out rings that are too small, judged by an area, a share
 * of the feature's outer area, or both. Execute turns the parameters into one PartRules, then for
 * each feature checks the vertices, repairs the shape, measures every ring on its own and appends
 * the rings that stay to a new polygon. Measuring depends on ring order, because a ring with holes
 * is recognized by the hole that follows it. The rules and the features must share the output's
 * spatial reference, since the thresholds are in the units that RingMeasure returns.
 */
#include "host/geometry/centroid.h"
#include "host/geometry/densify.h"
#include "host/geometry/predicates.h"
#include "host/geometry/projection.h"
#include "host/geometry/shape_check.h"
#include "host/geometry/usable_positions.h"
#include "server/field_helpers.h"
#include "server/tool_component.h"
#include "tools/overlay/messages.h"

namespace kessaline {
namespace {

// Decides which thresholds ReadRules fills in and whether a ring must be under one of them or
// under both.
enum class Condition { Area, Percent, AreaAndPercent, AreaOrPercent };

constexpr Keyword<Condition> c_conditions[] = {{"AREA", Condition::Area},
                                               {"PERCENT", Condition::Percent},
                                               {"AREA_AND_PERCENT", Condition::AreaAndPercent},
                                               {"AREA_OR_PERCENT", Condition::AreaOrPercent}};

/// Keeps a ring of just the given size, however its area is rounded.
constexpr double c_justBelow = 0.99999999;

/// Measures rings in the units of their coordinates or, for longitudes and latitudes, in square meters.
class RingMeasure {
public:
    // Without a projector, AreaOf takes the planar area in squared coordinate units.
    RingMeasure() = default;
    explicit RingMeasure(const SpatialReference& geographic)
        : m_toEqualArea(Projector(geographic, CreateEqualAreaPCS(geographic))),
          m_step(geographic.ToUnits(LinearDistance{0.5, LinearUnit::DecimalDegrees})) {}

    // The result is positive for holes too, so callers can compare it with thresholds and with
    // other rings directly.
    double AreaOf(const Geometry& ring) const {
        if (!m_toEqualArea)
            return std::abs(ring.Area());
        // Projecting moves only vertices, so a long edge needs extra ones to keep its course. With
        // a step of half a degree, an edge of 10 degrees is cut into about 20 pieces.
        Geometry image = Densify(ring, {.length = m_step});
        // A ring taken from a hole can run the other way round and have a negative area. Turning
        // it here, before projecting, lets the result be returned without std::abs.
        if (image.Area() < 0)
            image.ReversePath(0);
        m_toEqualArea->Project(image);
        return image.Area();
    }

private:
    // The cylindrical equal-area projection is built on the ellipsoid of the data itself, so areas
    // come out in square meters of that ellipsoid. ReadRules converts its threshold to square
    // meters to match.
    static SpatialReference CreateEqualAreaPCS(const SpatialReference& geographic) {
        const auto [semiMajorAxis, flattening] = geographic.GetEllipsoid();
        return SpatialReference::Parse(Format("+proj=cea +a={} +f={} +type=crs", semiMajorAxis, flattening));
    }

    std::optional<Projector> m_toEqualArea;
    double m_step = 0;
};

// The thresholds of one run, in the same units as the areas from `measure`. ReadRules sets both
// together, and changing one without the other would make IsSmall compare unlike units.
struct PartRules {
    RingMeasure measure;
    /// A threshold of 0 is met by no ring.
    double area = 0, fraction = 0;
    // When false, either threshold is enough. That also serves AREA and PERCENT alone, because the
    // threshold not in use is 0.
    bool needsBoth = false;
    bool containedOnly = true;

    bool IsSmall(double ringArea, double outerArea) const {
        // With an area of 10, a fraction of 0.05 and an outer area of 1000, a ring of 20 is over
        // the first limit but under the second, 50. It is small if either will do, and not small
        // if both are needed.
        const bool byArea = ringArea < area, byFraction = ringArea < fraction * outerArea;
        return needsBoth ? byArea && byFraction : byArea || byFraction;
    }
};

// One ring of a polygon, kept as a polygon of its own so that it can be measured, located and
// appended separately.
struct PartRecord {
    Geometry ring;
    double area = 0;
    bool isOuter = false;
    /// Of an outer ring: that it lies within no other.
    bool isTopLevel = false;
};

/// An outer ring can lie only within one that has holes.
void FindTopLevelRings(std::vector<PartRecord>& parts) {
    // Entries keep the positions of `parts`, so that an index hit leads straight back to its
    // record. Rings without holes keep a default envelope.
    std::vector<WKSEnvelope> withHoles(parts.size());
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        // Relies on the holes coming directly after their outer ring, so looking at the next
        // record is enough.
        if (parts[i].isOuter && !parts[i + 1].isOuter)
            withHoles[i] = parts[i].ring.Envelope();
    }
    const SpatialIndex index(withHoles);
    // A locator is built the first time its ring is a candidate, then reused for the parts after
    // it.
    std::map<size_t, PointLocator> locators;
    for (PartRecord& part : parts) {
        const auto surrounds = [&](size_t other) {
            const PartRecord& around = parts[other];
            // The strict comparison also stops a ring from being found within itself, and it runs
            // before the costlier point test. One label point is enough because repaired rings do
            // not cross. `around.ring` has no holes, so an island in a hole counts as inside.
            return around.area > part.area &&
                   locators.try_emplace(other, around.ring).first->second.Locate(LabelPoint(part.ring)) ==
                       Location::Inside;
        };
        part.isTopLevel = part.isOuter && !index.Any(part.ring.Envelope(), surrounds);
    }
}

std::vector<PartRecord> MeasureParts(const Geometry& polygon, const RingMeasure& measure) {
    std::vector<PartRecord> parts;
    for (size_t path = 0; path < polygon.PathCount(); ++path) {
        // The reference holds only until the next emplace_back, which may move the records.
        PartRecord& part = parts.emplace_back(polygon.EmptyLike(GeometryType::Polygon));
        part.ring.AddPath(polygon, path);
        part.area = measure.AreaOf(part.ring);
        part.isOuter = polygon.IsExteriorRing(path);
    }
    // Has to come after the loop, as it compares areas and looks ahead to the next ring.
    FindTopLevelRings(parts);
    return parts;
}

/// Rings that cross themselves or each other have no sound area of their own, so such a shape is repaired first, into
/// what an odd number of its rings surround. Unknown heights alone are no reason to change a shape.
Geometry Repaired(const Geometry& polygon, const SpatialReference& reference) {
    const auto problem = CheckShape(polygon, reference);
    if (!problem || problem == GeometryProblem::EmptyZValues)
        return polygon;
    Geometry repaired = polygon;
    RepairShape(repaired, reference);
    return repaired;
}

/// What lies within a small ring is smaller still and goes with it, so the rings that stay form a sound polygon.
Geometry EliminateParts(const Geometry& polygon, const PartRules& rules) {
    // A polygon of one ring is returned unchanged, however small it is. The test also makes sure
    // that parts.front() exists below.
    if (polygon.PathCount() < 2)
        return polygon;
    const std::vector<PartRecord> parts = MeasureParts(polygon, rules.measure);
    double outerArea = 0;
    const PartRecord* largest = &parts.front();
    // The outer area must be complete before any ring is judged by its share, hence two passes.
    // Holes are not subtracted and islands are not added: a ring of 100 with a hole of 4 and an
    // island of 1 in it gives 100.
    for (const PartRecord& part : parts) {
        outerArea += part.isTopLevel ? part.area : 0;
        if (part.isOuter && part.area > largest->area)
            largest = &part;
    }

    Geometry rest = polygon.EmptyLike(GeometryType::Polygon);
    for (const PartRecord& part : parts) {
        // The largest outer ring stays whatever the limits are, so a feature is not emptied. With
        // outer rings of 100 and 3, a hole of 2 and an area limit of 5, ANY leaves just the ring
        // of 100, while CONTAINED_ONLY leaves 100 and 3.
        if (&part == largest || (rules.containedOnly && part.isTopLevel) || !rules.IsSmall(part.area, outerArea))
            rest.Append(part.ring);
    }
    return rest;
}

}  // namespace

class GPEliminatePolygonPart final : public ToolComponent<GPEliminatePolygonPart> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPEliminatePolygonPart",
        .classId = "47E10CCD-AC23-4969-A712-C6D933EEF2D4"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Eliminate Polygon Part",
        .summary = "Copies polygons without the holes and islands that are smaller than an area, or than a percentage "
                   "of their feature's outer area.",
    };

private:
    // The order must match that of the calls in ParameterInfo, because these values are used as
    // parameter positions.
    enum Index { InFeatures, OutFeatureClass, ConditionKeyword, PartArea, PartAreaPercent, PartOption };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_features", {2632, "Input Features"}, DataType::FeatureLayer).ShapeTypes({GeometryType::Polygon});
        list.Output("out_feature_class", {2742, "Output Feature Class"}, DataType::FeatureClass);
        list.Input("condition", {129, "Condition"}, DataType::Text).Keywords(c_conditions).Optional("AREA");
        list.Input("part_area", {127, "Area"}, DataType::ArealUnit).Optional("0").DependsOn(InFeatures);
        list.Input("part_area_percent", {128, "Percentage"}, DataType::Double)
            .Optional("0")
            .Within(Domain::Range(0, 100));
        list.Switch("part_option", {130, "Eliminate contained parts only"}, "CONTAINED_ONLY", "ANY", true);
    }

    static ArealMeasure AreaOf(const ParameterValues& values) {
        return values.Get<ArealMeasure>(PartArea).value_or(ArealMeasure{});
    }
    static double PercentOf(const ParameterValues& values) { return values.Double(PartAreaPercent).value_or(0); }

    void Validate(Validation& validation) override {
        validation.GenerateDefaultOutputPath(OutFeatureClass, InFeatures);
        // Describes the same extra field that Execute adds, so that later steps can already refer
        // to it.
        if (validation.InternalValidate())
            validation.PopulateOutputDataElement(OutFeatureClass, InFeatures).EnsureField(c_origFid);

        const Condition condition = validation.Choice(ConditionKeyword, c_conditions);
        validation.EnableParameter(PartArea, condition != Condition::Percent);
        validation.EnableParameter(PartAreaPercent, condition != Condition::Area);
        if (AreaOf(validation).value < 0)
            validation.SetBadParameter(PartArea, msg::ValueTooSmall(validation.Text(PartArea)));
        // Only a warning here, but ReadRules throws the same message if the value is still 0 when
        // the tool runs.
        if (condition == Condition::AreaAndPercent && AreaOf(validation).value == 0)
            validation.SetWarningParameter(PartArea, msg::AreaAndPercentNeeded());
        if (condition == Condition::AreaAndPercent && PercentOf(validation) == 0)
            validation.SetWarningParameter(PartAreaPercent, msg::AreaAndPercentNeeded());
    }

    // `reference` must be that of the shapes to be measured, which is why Execute passes the
    // output's.
    static PartRules ReadRules(const Execution& run, const SpatialReference& reference) {
        const Condition condition = run.Choice(ConditionKeyword, c_conditions);
        // The value of a disabled parameter is ignored, so an area left over from another
        // condition has no effect under PERCENT. The same goes for the percentage under AREA.
        const ArealMeasure area =
            condition == Condition::Percent ? ArealMeasure{0, ArealUnit::SquareMeters} : AreaOf(run);
        const double percent = condition == Condition::Area ? 0 : PercentOf(run);
        if (condition == Condition::AreaAndPercent && (area.value == 0 || percent == 0))
            throw Error(msg::AreaAndPercentNeeded());
        if (condition == Condition::AreaOrPercent && area.value == 0 && percent == 0)
            throw Error(msg::AreaOrPercentNeeded());

        // An area without a unit is in those of the coordinates, even if they are degrees.
        const bool onTheEarth = reference.IsGeographic() && (area.unit != ArealUnit::Unknown || area.value == 0);
        // On the earth, 2 hectares become 20000 square meters and a limit of 19999.9998. A
        // percentage of 5 becomes a fraction of 0.0499999995.
        return {
            .measure = onTheEarth ? RingMeasure(reference) : RingMeasure(),
            .area = (onTheEarth ? area.value * SquareMetersPerUnit(area.unit) : reference.ToUnits(area)) * c_justBelow,
            .fraction = percent / 100 * c_justBelow,
            .needsBoth = condition == Condition::AreaAndPercent,
            .containedOnly = run.Boolean(PartOption)};
    }

    void Execute(Execution& run) override {
        const FeatureSource input = run.DecodeFeatureLayer(InFeatures);
        FeatureOutput output = run.CreateFeatureClass(OutFeatureClass, {.like = {input}, .extraFields = {c_origFid}});
        const PartRules rules = ReadRules(run, output.GetSpatialReference());

        run.Transform(
            input.ProjectedTo(output.GetSpatialReference()),
            [&](const Feature& feature) {
                // Runs before the repair, so the error can name the feature as it came from the
                // input.
                RequireUsableVertices(feature.shape,
                                      [&] { return Format("feature {} of {}", feature.oid, input.text); });
                return EliminateParts(Repaired(feature.shape, output.GetSpatialReference()), rules);
            },
            [&](const Feature& feature, Geometry& rest) {
                // A feature without a valid remaining shape gets no row at all, not even one with
                // its attributes.
                if (!IsGeometryValid(rest))
                    return;
                output.CopyAttributes(feature);
                output.Set(c_origFid, feature.oid);
                output.Insert(std::move(rest));
            });
        output.Commit();
    }
};

template struct ClassRecordOf<GPEliminatePolygonPart>;

}  // namespace kessaline
