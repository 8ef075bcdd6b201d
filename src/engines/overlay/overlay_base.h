#pragma once

#include <deque>

#include "host/framework/execution.h"
#include "host/planar/tiled_overlay.h"

namespace kessaline {

/// One input of an engine. Its position among the inputs is the class number of its features.
struct InputObject {
    FeatureSource source;
    int rank = 1;  ///< the lower rank stays put
};

/// The inputs' sources, as an `OutputSpec` lists them.
std::vector<TableSource> SourcesOf(std::span<const InputObject> inputs);

/// The tolerance that a run in `reference` works with, in its unit: the reference's own, unless one that is not
/// negative is asked for. That is refused when it is too large, and raised, with a warning, when it is too small. The
/// reference's own of the unknown system, which neither a tolerance asked for nor the XYTolerance environment set, is
/// warned of: it is 0.001 in whatever unit the coordinates are, which may be far more than a millimetre.
double SettleTolerance(Execution& run, std::optional<LinearDistance> asked, const SpatialReference& reference);

/// Tells the user which features, if any, have no extent within the tolerance, and so what: "were deleted".
void WarnOfCollapsed(Execution& run, const FeatureSource& source, std::span<const ObjectId> ids, StringView fate);
/// The same of polygons whose rings have extent but cancel out (`OverlayOptions::onCancel`).
void WarnOfCancelled(Execution& run, const FeatureSource& source, std::span<const ObjectId> ids, StringView fate);

/// Calls `visit` with each way to pick one source of every class in a lineage; of a class that lies on the sides of
/// a line, one for each side. An empty lineage has one combination, which is empty.
void ForEachCombination(std::span<const Source> lineage, const std::function<void(std::span<const Source>)>& visit);

/// What every engine has between its datasets and the topology engine. It reads each input once, giving the shapes
/// to a graph and keeping the values that will be wanted, and later writes results with the values of their lineage:
///
///     OverlayBase base(run, inputs, output);
///     TE_Areas_Overlay(base.ReadInputs(), options, [&](TE_Feature& result) { base.Write(result, output); });
class OverlayBase {
public:
    enum class Polygons { AsAreas, AsOutlines };

    /// A row whose shape has gone to the graph.
    struct KeptRow {
        Row row;
        double measure = 0;  ///< the area, length or number of points that the shape had, once repaired
    };

    /// Works in `reference`, with its tolerance, and keeps no values yet.
    OverlayBase(Execution& run, std::vector<InputObject> inputs, const SpatialReference& reference);
    /// Works in the reference of an output that was made like the inputs, and keeps the values that it maps.
    OverlayBase(Execution& run, std::vector<InputObject> inputs, const TableOutput& output);

    Execution& GetRun() const { return m_run; }
    std::span<const InputObject> Inputs() const { return m_inputs; }
    /// In the unit of the reference; see `SettleTolerance`. Without one, `ReadInputs` takes the reference's own and
    /// warns of it as `SettleTolerance` does.
    void SetTolerance(double tolerance) {
        m_tolerance = tolerance;
        m_toleranceSet = true;
    }
    /// For operations on shapes that come from elsewhere too.
    TE_Context Context() const;

    /// Has `ReadInputs` give the graph each curve as chords within `deviation` of it, for results that hold none.
    void StraightenCurves(double deviation) { m_straightenWithin = deviation; }
    /// Has `ReadInputs` keep the rows of an input, with these fields among their values.
    void KeepRows(int input, std::span<const int> fields = {});
    /// Measures the shapes of the rows kept of `input` as the graph reads them (`KeptRow::measure`), which takes
    /// longer than reading them where rings cross. Kept fields whose values go by share are measured without asking.
    void MeasureKeptRows(int input) { m_classes[input].measured = true; }
    /// Features without a shape are left out.
    TE_Graph ReadInputs(Polygons polygons = Polygons::AsAreas);
    /// What `ReadInputsOrPlaces` gives: the graph of the inputs where they hold no more vertices than were asked for,
    /// and else where each feature lies, in the order of adding.
    struct GraphOrPlaces {
        std::optional<TE_Graph> graph;
        std::vector<TE_Placed_Feature> places;
    };
    /// `ReadInputs`, for an overlay that may be done piece by piece, which reads the shapes again (`ReadAgain`).
    GraphOrPlaces ReadInputsOrPlaces(Polygons polygons, size_t mostVertices);
    /// Adds the shapes of these features to the graph, as `ReadInputs` did.
    void ReadAgain(std::span<const Source> features, Polygons polygons, TE_Graph& graph);
    /// How many features of an input went to the graph.
    size_t FeatureCount(int input) const { return m_classes[input].ids.size(); }
    /// Their ids, in ascending order.
    std::span<const ObjectId> IdsOf(int input) const { return m_classes[input].ids; }
    /// The position of a feature among those.
    size_t PositionOf(const Source& feature) const;

    /// Only for inputs whose rows are kept.
    const KeptRow& RowOf(const Source& feature) const {
        return m_classes[feature.classNumber].rows[PositionOf(feature)];
    }
    const std::deque<KeptRow>& RowsOf(int input) const { return m_classes[input].rows; }
    /// The share that a piece has of a kept feature; 1 for a piece of another dimension.
    double RatioOf(const Source& feature, const Geometry& piece) const;

    /// Asks memory for the kept rows that the results name, all at once, ahead of writing them.
    void Prefetch(std::span<const TE_Feature> results) const;

    /// Fills the output's row from one feature, for a piece of it.
    void CopyAttributes(const Source& feature, const Geometry& piece, TableOutput& output) const;
    /// Writes a result once for each combination of its lineage, and takes its shape.
    void Write(TE_Feature& result, TableOutput& output);

private:
    /// A shape as the graph takes it.
    Geometry& Prepared(Row& row) const;
    void Add(TE_Graph& graph, const Geometry& shape, const Source& source, Polygons polygons) const;

    struct Class {
        std::optional<std::vector<int>> keptFields;
        bool measured = false;
        std::vector<ObjectId> ids;
        std::deque<KeptRow> rows;
    };

    Execution& m_run;
    std::vector<InputObject> m_inputs;
    SpatialReference m_reference;
    double m_tolerance;
    bool m_toleranceSet = false;
    std::optional<double> m_straightenWithin;
    std::vector<Class> m_classes;
    Progressor m_writing;
};

/// The area, the length or the number of points of a shape.
double MeasureOf(const Geometry& shape);

}  // namespace kessaline
