/*
 * Simplifies lines or polygons for tools that differ by a layout of parameter positions, field
 * names and shape type. Execute reads the settings, creates the outputs and the geometry cache,
 * and starts the partitions. For each one ProcessPartition fills the cache, simplifies its
 * contents and passes them to Store, which clips, mends, projects and writes the features.
 * EndPartitions then copies what no partition held, going by m_written. The callbacks share their
 * state through members, so Execute must set these before the first partition.
 */
#include "tools/generalization/simplify_base.h"

#include "host/data/catalog.h"
#include "host/framework/output_schema.h"
#include "host/geometry/centroid.h"
#include "host/geometry/geodesy/transformation.h"
#include "host/geometry/predicates.h"
#include "host/geometry/restore.h"
#include "host/geometry/set_operators.h"
#include "host/geometry/shape_check.h"
#include "server/output_location.h"
#include "tools/generalization/messages.h"

namespace kessaline {
namespace {

// The parameter's keywords and the value that Execute reads back both come from this table, so
// that they cannot drift apart.
constexpr Keyword<SimplifyAlgorithm> c_algorithms[] = {{"POINT_REMOVE", SimplifyAlgorithm::PointRemove},
                                                       {"BEND_SIMPLIFY", SimplifyAlgorithm::BendSimplify},
                                                       {"WEIGHTED_AREA", SimplifyAlgorithm::WeightedArea}};

// Write gives this field and the next the run's one tolerance, so in each row the two are equal.
const Field c_minimumTolerance{.name = "MinSimpTol", .type = FieldType::Double};
const Field c_maximumTolerance{.name = "MaxSimpTol", .type = FieldType::Double};

/// roads gives roads_Pnt beside it.
String PointOutputPath(StringView output) {
    return SiblingOutputPath(output, "_Pnt");
}

// Paths are compared in canonical form and without regard to case, so two layers over one table
// match whatever the layers are called. If either source has no table, the answer is no.
bool SameDataset(const FeatureSource& a, const FeatureSource& b) {
    return a.table && b.table && EqualsNoCase(CanonicalPath(a.table->Path()), CanonicalPath(b.table->Path()));
}

}  // namespace

SpatialReference ReferenceToWorkIn(Execution& run, const FeatureSource& input) {
    // The shapes are worked at the tolerance that the output is given.
    SpatialReference reference = WithEnvironmentTolerance(input.GetSpatialReference(), run.GetEnvironment());
    // This test comes before the milder one, so that an unknown system ends the run instead of
    // drawing a warning alone.
    if (reference.IsUnknown())
        throw Error(msg::NotProjected(input.text));
    if (!reference.IsProjected())
        run.Warn(msg::NotProjected(input.text));
    return reference;
}

// The four are declared in the order of Index, whose values serve as their positions. The
// positions of all later parameters come from m_layout.
void GPKAVOSimplifyFunctionBase::DeclareFirstParameters(ParameterListBuilder& list) const {
    list.Input("in_features", {2632, "Input Features"}, DataType::FeatureLayer).ShapeTypes({m_layout.shapeType});
    list.Output("out_feature_class", {2742, "Output Feature Class"}, DataType::FeatureClass);
    list.Input("algorithm", {2706, "Simplification Algorithm"}, DataType::Text)
        .Keywords(c_algorithms)
        .Default("POINT_REMOVE");
    list.Input("tolerance", {2578, "Simplification Tolerance"}, DataType::LinearUnit).DependsOn(InFeatures);
}

// The point output is not entered by the user: its path is worked out from the main output's,
// first in Validate and again in Execute.
void GPKAVOSimplifyFunctionBase::DeclareLastParameters(ParameterListBuilder& list) const {
    list.Derived("out_point_feature_class", {2751, "Output Point Feature Class"}, DataType::FeatureClass);
    list.Input("in_barriers", {31251, "Input Barriers Layers"}, DataType::MultiValue(DataType::FeatureLayer))
        .Optional();
}

void GPKAVOSimplifyFunctionBase::Validate(Validation& validation) {
    validation.GenerateDefaultOutputPath(OutFeatureClass, InFeatures);
    if (!validation.InternalValidate())
        return;
    // The number is tested as given, since its sign does not depend on the unit. A tolerance
    // without a value passes here; Execute turns it into 0 and throws.
    if (validation.Has(Tolerance) && validation.Get<LinearDistance>(Tolerance) &&
        validation.Get<LinearDistance>(Tolerance)->value <= 0)
        validation.SetBadParameter(Tolerance, msg::SimplificationToleranceNotPositive());
    // A tool whose layout names no minimum area skips this test. An area of 0 is accepted.
    if (m_layout.minimumArea && validation.Get<ArealMeasure>(*m_layout.minimumArea) &&
        validation.Get<ArealMeasure>(*m_layout.minimumArea)->value < 0)
        validation.SetBadParameter(*m_layout.minimumArea, msg::MinimumAreaNegative());
    if (validation.Has(m_layout.barriers) && validation.Has(InFeatures)) {
        validation.Check(m_layout.barriers, [&] {
            const FeatureSource input = validation.DecodeFeatureLayer(InFeatures);
            for (const FeatureSource& barrier : validation.DecodeFeatureLayers(m_layout.barriers)) {
                if (SameDataset(input, barrier)) {
                    // This is no error, because Execute leaves the layer out of the barriers and
                    // goes on. One match is enough for the warning, so the loop ends there.
                    validation.SetWarningParameter(m_layout.barriers, msg::InputIsBarrier());
                    break;
                }
            }
        });
    }
    if (validation.HasError())
        return;
    // The point output lies beside the output, whether or not the run will keep collapsed points.
    if (validation.UpdateValues() && validation.Has(OutFeatureClass))
        validation.Set(m_layout.pointOutput, PointOutputPath(validation.Path(OutFeatureClass)));
    validation.PopulateOutputDataElement(OutFeatureClass, InFeatures)
        .EnsureField({.name = String(m_layout.idField), .type = FieldType::Integer})
        .EnsureField({.name = String(m_layout.flagField), .type = FieldType::SmallInteger})
        .EnsureField(c_maximumTolerance)
        .EnsureField(c_minimumTolerance);
}

void GPKAVOSimplifyFunctionBase::Execute(Execution& run) {
    m_input = run.DecodeFeatureLayer(InFeatures);
    m_reference = ReferenceToWorkIn(run, m_input);

    // The members outlive a run, so what an earlier one left has to go.
    m_barriers.clear();
    for (FeatureSource& barrier : run.DecodeFeatureLayers(m_layout.barriers)) {
        // A barrier over the input's own table would enter the cache a second time, as a source
        // class of its own, so it is dropped here with a warning.
        if (SameDataset(m_input, barrier))
            run.Warn(msg::InputIsBarrier());
        else
            m_barriers.push_back(std::move(barrier));
    }

    m_settings = {};
    m_settings.algorithm = run.Choice(Algorithm, c_algorithms);
    m_settings.tolerance = run.Distance(Tolerance, m_reference).value_or(0);
    // Written as a negation so that a tolerance that is not a number is refused too, along with 0,
    // negatives and a missing value.
    if (!(m_settings.tolerance > 0))
        throw Error(msg::SimplificationToleranceNotPositive());
    m_settings.polygons = m_layout.shapeType == GeometryType::Polygon;
    if (m_layout.minimumArea) {
        const ArealMeasure area = run.Get<ArealMeasure>(*m_layout.minimumArea).value_or(ArealMeasure{});
        if (area.value < 0)
            throw Error(msg::MinimumAreaNegative());
        // Only a positive area is converted to the square units of the working system; 0 stays 0.
        m_settings.minimumArea = area.value > 0 ? m_reference.ToUnits(area) : 0;
    }
    if (m_settings.algorithm == SimplifyAlgorithm::WeightedArea) {
        m_settings.weightedArea.tuning = ReadWeightedAreaTuning([&](StringView name, StringView text) {
            run.Warn(Format("The setting {} reads \"{}\", which is no usable number; 1.0 stands for it.", name, text));
        });
        // The quantum is an area, the square of the tolerance: 0.001 gives 0.000001. A system
        // whose tolerance is not positive counts as 0.0001, which keeps the quantum above 0.
        const double resolution = m_reference.XYTolerance() > 0 ? m_reference.XYTolerance() : 0.0001;
        m_settings.weightedArea.quantum = resolution * resolution;
        m_settings.weightedArea.polygons = m_settings.polygons;
    }

    const Field idField{.name = String(m_layout.idField), .type = FieldType::Integer};
    const Field flagField{.name = String(m_layout.flagField), .type = FieldType::SmallInteger};
    // Write finds the first two extra fields by position, so the id must stay first and the flag
    // second.
    FeatureOutput output = run.CreateFeatureClass(
        OutFeatureClass, {.like = {m_input},
                          .shapeType = m_layout.shapeType,
                          .extraFields = {idField, flagField, c_maximumTolerance, c_minimumTolerance}});
    std::optional<FeatureOutput> points;
    m_output = &output;
    m_points = nullptr;
    // The outputs are the run's own: whatever ends it, nothing of them stays behind in the tool.
    struct Forget {
        std::function<void()> forget;
        ~Forget() { forget(); }
    } const forget{[this] {
        // The guard is declared after both outputs and so is destroyed before them, also when an
        // exception leaves Execute. The pointers are therefore cleared while what they point to
        // still exists.
        m_output = m_points = nullptr;
        m_cache.reset();
    }};
    // Collapsed points are kept unless the switch is explicitly off: a switch without a value
    // counts as on.
    if (!run.Has(m_layout.collapsedPoints) || run.Boolean(m_layout.collapsedPoints)) {
        // The points take the coordinate system of the created output, since they pass through the
        // same projector as the shapes. A run in which nothing collapses is normal, so an empty
        // point output draws no warning.
        const OutputSpec spec{.like = {m_input},
                              .attributes = AttributeMode::None,
                              .shapeType = GeometryType::Point,
                              .extraFields = {idField},
                              .spatialReference = m_output->GetSpatialReference(),
                              .warnIfEmpty = false};
        // m_points stays null when no points are kept, and Store tests it before it makes one.
        m_points = &points.emplace(run.CreateFeatureClass(PointOutputPath(output.Path()), spec));
    }
    // The projector can only be built once the output exists, because its target is the system
    // that the output was really given.
    m_toOutput.emplace(run.ProjectorBetween(m_reference, m_output->GetSpatialReference()));
    m_written.clear();

    m_cache = std::make_unique<GeometryCache>();
    m_cache->SetSnapDistance(m_reference.XYTolerance());
    // The input is added first and is class 0; the barriers follow in the order of m_barriers.
    // ProcessPartition loads them under the same numbers, so the two orders must match.
    m_cache->AddSourceClass(m_input.Name(), true);
    for (const FeatureSource& barrier : m_barriers)
        m_cache->AddSourceClass(barrier.Name(), false);

    // The partition callbacks run inside this call, so the settings, outputs, projector and cache
    // must all be ready by now.
    ExecuteForPartitions(run, m_reference, m_input.table->Extent(), 0.0);
    // Both outputs are finished before either is committed, so if finishing the points throws, the
    // main output is not committed either.
    output.Finish();
    if (points)
        points->Finish();
    output.Commit();
    if (points) {
        points->Commit();
        run.Set(m_layout.pointOutput, points->Path());
    } else {
        run.Set(m_layout.pointOutput, "");
    }
}

// One cache serves all partitions in turn: it is emptied, given the partition's shape and loaded,
// and only after FinishLoading is the simplification built on it.
void GPKAVOSimplifyFunctionBase::ProcessPartition(Execution& run, const Partition& partition) {
    m_cache->Clear();
    m_cache->SetPartition(partition.shape);
    LoadPartition(run, *m_cache, 0, m_input, m_reference, partition, !partition.shape);
    // Class 0 is the input, so barrier i goes in as i + 1: three barriers take the classes 1, 2
    // and 3.
    for (size_t i = 0; i < m_barriers.size(); ++i)
        LoadPartition(run, *m_cache, static_cast<int>(i) + 1, m_barriers[i], m_reference, partition, false);
    m_cache->FinishLoading(false);
    run.CheckTrackCancel();

    Simplification simplification(*m_cache, m_settings);
    simplification.Run([&] { run.Tick(); });
    for (String& line : simplification.Report())
        run.Inform(std::move(line));
    Store(run, partition, simplification);
}

void GPKAVOSimplifyFunctionBase::Store(Execution& run, const Partition& partition, Simplification& simplification) {
    const double minimumLength = m_reference.XYTolerance();
    // A group's area is computed once and kept, so that the threads below only read it.
    if (m_settings.polygons) {
        for (const ElementId feature : m_cache->FeaturesOf(0))
            simplification.GroupArea(feature);
    }
    // Carries one feature's result from the callback that computes it to the one that writes it.
    // At most one of shape and point is set; with neither, no row is written for the feature.
    struct Stored {
        std::optional<Geometry> shape;
        std::optional<Geometry> point;
        bool crossing = false, mended = false;
    };
    // The first callback may run on several threads, so it only builds shapes and leaves the
    // outputs alone. Warnings and inserts belong in the second.
    TransformHeldFeatures(
        run, *m_cache, m_input, m_reference, partition, m_written,
        [&](const Row& row, ElementId feature, uint32_t bits) {
            Stored stored;
            Geometry shape = simplification.BuildFeatureGeometry(feature, minimumLength);
            // Nothing is left of the feature after simplification. It becomes a point if points
            // are kept and is dropped otherwise.
            if (shape.IsEmpty() || shape.PathCount() == 0) {
                if (m_points) {
                    // A line collapses to its first vertex, with that vertex's height and measure; a polygon to its
                    // label point, with those of the nearest place on its outline.
                    const Geometry& input = row.shape;
                    Geometry point = input.EmptyLike(GeometryType::Point);
                    if (m_settings.polygons) {
                        point = Geometry::Point(LabelPoint(input));
                        CarryZAndMAlong(point, input);
                    } else {
                        point.AddVertex(input.VertexAt(0));
                    }
                    // Height and measure are taken before this step, while the point and the input
                    // are still in the same coordinate system.
                    m_toOutput->Project(point, row.oid);
                    stored.point = std::move(point);
                }
                return stored;
            }
            // The area tested is that of the feature's group, before any clipping, so a polygon is
            // not dropped because its share of this partition is small. With a minimum of 50, a
            // group of 40 leaves neither a shape nor a point.
            if (m_settings.polygons && simplification.GroupArea(feature) < m_settings.minimumArea)
                return stored;
            // Clipping comes before the check below, so that what is checked and mended is the
            // piece that will be written.
            if (partition.shape && (bits & cache_bits::c_crossing))
                shape = ClipToPartition(partition, feature, std::move(shape), simplification);
            // A polygon that crossed itself, as it came or as simplified, is mended, and the user told.
            if (m_settings.polygons && !shape.IsEmpty() &&
                CheckShape(shape, m_reference) == GeometryProblem::SelfIntersections) {
                RepairShape(shape, m_reference);
                stored.mended = true;
            }
            if (!shape.IsEmpty()) {
                stored.crossing = simplification.CrossesOthers(feature);
                // The cache knows only x and y: a kept vertex takes its height and measure back from the input,
                // one made at a partition's edge those of its share of the input.
                CarryZAndMAlong(shape, row.shape);
                m_toOutput->Project(shape, row.oid);
                stored.shape = std::move(shape);
            }
            return stored;
        },
        [&](const Row& row, Stored& stored) {
            // A mended feature without a shape is one that the repair left empty, so the user is
            // told that it was lost.
            if (stored.mended)
                run.Warn(stored.shape ? msg::SimplifiedShapeMended(row.oid) : msg::SimplifiedShapeLost(row.oid));
            if (stored.point) {
                // The id is the only extra field in the spec of the points, hence position 0.
                m_points->Set(m_points->ExtraPosition(0), row.oid);
                m_points->Insert(std::move(*stored.point));
            } else if (stored.shape) {
                // The first callback has already projected the shape, so Write must not do it
                // again.
                Write(row, std::move(*stored.shape), stored.crossing, false);
            }
        });
}

void GPKAVOSimplifyFunctionBase::Write(const Row& row, Geometry shape, bool crossing, bool project) {
    if (project)
        m_toOutput->Project(shape, row.oid);
    // The input's attributes are copied first and the tool's own fields set afterwards, so that no
    // copied value can replace a result.
    m_output->CopyAttributes(row);
    m_output->Set(m_output->ExtraPosition(0), row.oid);
    m_output->Set(m_output->ExtraPosition(1), crossing ? 1 : 0);
    m_output->Set(c_maximumTolerance, m_settings.tolerance);
    m_output->Set(c_minimumTolerance, m_settings.tolerance);
    m_output->Insert(std::move(shape));
}

/// A line is cut at the vertices that were put on the boundary, so its pieces from two partitions meet exactly there;
/// a polygon is intersected with the partition, which has those vertices too.
Geometry GPKAVOSimplifyFunctionBase::ClipToPartition(const Partition& partition, ElementId feature, Geometry shape,
                                                     const Simplification& simplification) const {
    if (m_settings.polygons)
        return Intersect(shape, simplification.PartitionWithCrossings(), GeometryType::Polygon);
    const PointLocator inside(*partition.shape);
    // For lines the shape passed in is not used: the pieces are gathered from the cached vertices,
    // whose marks tell where the partition ends.
    Geometry clipped(GeometryType::Polyline);
    IdList ids;
    for (size_t part = 0; part < m_cache->PartCount(feature); ++part) {
        ids.clear();
        m_cache->GetPartIds(feature, part, ElementKind::Vertex, ids);
        // The cache still lists the vertices that the simplification removed. Left in, they would
        // bring the original course of the line back.
        std::erase_if(ids, [&](ElementId v) { return m_cache->Vertices().GetFlag(v, simplify_flags::c_removed); });
        std::vector<WKSPoint> run;
        // Ends the current piece. A single vertex, as where a line only touches the boundary,
        // makes no path and is discarded.
        const auto flush = [&] {
            if (run.size() >= 2) {
                clipped.BeginPath();
                for (const WKSPoint point : run)
                    clipped.AddPoint(point);
            }
            run.clear();
        };
        for (size_t i = 0; i < ids.size(); ++i) {
            const uint32_t bits = m_cache->GetAttributes(ElementKind::Vertex, ids[i]);
            if (bits & cache_bits::c_outside) {
                flush();
                continue;
            }
            // Two neighbouring vertices can both be kept while the line between them runs outside,
            // so the midpoint decides. Take an L-shaped partition with arms 4 wide and 10 long
            // from the origin: between (8, 4) and (4, 8) the midpoint (6, 6) lies outside. One
            // piece then ends at (8, 4), and the next starts at (4, 8).
            if (!run.empty() && (bits & cache_bits::c_crossing) &&
                inside.Locate((run.back() + m_cache->Point(ids[i])) * 0.5) == Location::Outside)
                flush();
            run.push_back(m_cache->Point(ids[i]));
        }
        flush();
    }
    return clipped;
}

/// Features that no partition holds are kept as they are rather than lost.
void GPKAVOSimplifyFunctionBase::EndPartitions(Execution& run) {
    // These shapes are still in the working system, so Write is told to project them. Their
    // crossing flag is 0, and their tolerance fields hold the run's tolerance like all other rows.
    CopyUnpartitioned(run, m_input, m_reference, m_written,
                      [&](const Row& row) { Write(row, row.shape, false, true); });
}

}  // namespace kessaline
