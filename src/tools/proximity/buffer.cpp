/*
 * Buffers features and writes the areas either one per feature or merged by group. Execute builds
 * a FeatureBuffers from the parameters, creates the output, and sends the rows through ForEach,
 * which hands back finished buffers one at a time. WriteSeparately inserts each as it comes;
 * WriteDissolved first sorts the rows by the dissolve fields, so that equal values are neighbours,
 * and collects the buffers in DissolvedBuffers. That class holds groups until enough vertices
 * wait, then merges and inserts them, so a last Flush is needed after the rows run out.
 */
#include "host/data/table_sort.h"
#include "host/geometry/set_operators.h"
#include "host/planar/tiled_dissolve.h"
#include "server/field_helpers.h"
#include "server/parameter_checks.h"
#include "server/tool_component.h"
#include "tools/proximity/feature_buffers.h"
#include "tools/proximity/messages.h"

namespace kessaline {
namespace {

/// Merges the buffers of each group, which arrive one group after another, and writes the results in that order.
class DissolvedBuffers {
public:
    /// With `outsideOnly`, what the polygons of a group cover is left out of its buffer, and not only what each
    /// polygon covers of its own buffer.
    DissolvedBuffers(Execution& run, FeatureOutput& output, bool outsideOnly)
        : m_run(run),
          m_output(output),
          m_tolerance(run.XYToleranceOf(output.GetSpatialReference())),
          m_outsideOnly(outsideOnly) {}

    // Comparing with the last group alone is enough, because the results arrive group by group.
    // The result is taken apart: its buffer, its shape where needed and then the feature itself
    // move into the group.
    void Add(FeatureBuffers::Result& result) {
        if (m_groups.empty() || m_groups.back().number != result.group) {
            // Flushing waits until a new group starts, so a group is never written in two pieces;
            // one group may therefore hold far more than a million vertices.
            if (m_waitingVertices > c_verticesPerFlush)
                Flush();
            m_groups.push_back({.number = result.group});
        }
        Group& group = m_groups.back();
        m_waitingVertices += result.buffer.VertexCount();
        group.vertices += result.buffer.VertexCount();
        group.buffers.push_back(std::move(result.buffer));
        // A negative distance leaves the band inside the polygon, which must stay.
        if (m_outsideOnly && result.recordedDistance > 0)
            group.polygons.push_back(std::move(result.feature.shape));
        // The last feature stands for the whole group when attributes are copied; the listed
        // fields agree within a group, except an object ID, which is then that of this feature.
        group.last = std::move(result.feature);
        // Merging part-way bounds the memory; the doubling keeps an outline that grows from being merged too often.
        if (group.vertices > c_verticesPerMerge + 2 * group.mergedVertices) {
            // With nothing merged yet this is reached above 64 million vertices; if the merged
            // outline keeps 10 million, the next merge waits until the group passes 84 million.
            Merge(group, m_run.Poller());
            group.vertices = group.mergedVertices = group.buffers.front().VertexCount();
            group.buffers = group.buffers.front().Parts();
        }
    }

    /// Small groups share the threads; a large one has them to itself, and can be cancelled meanwhile.
    void Flush() {
        // Groups under 125,000 vertices are merged here, each call touching only its own entry;
        // the loop below then finds them with a single buffer, so its Merge returns at once.
        ParallelFor(m_groups.size(), [&](size_t i) {
            if (m_groups[i].vertices < c_verticesPerFlush / 8)
                Merge(m_groups[i], {});
        });
        for (Group& group : m_groups) {
            Merge(group, m_run.Poller());
            // Needs the single geometry that Merge leaves at the front, since it subtracts from
            // that one alone.
            LeaveOutPolygons(group);
            // Nothing may remain, for instance where a group's polygons cover its whole buffer;
            // such a group gets a warning and no row.
            if (group.buffers.front().IsEmpty()) {
                m_run.Warn(msg::DissolvedBufferIsEmpty());
                continue;
            }
            m_output.CopyAttributes(group.last);
            m_output.Insert(std::move(group.buffers.front()));
        }
        m_groups.clear();
        m_waitingVertices = 0;
    }

private:
    static constexpr size_t c_verticesPerFlush = 1'000'000, c_verticesPerMerge = 64'000'000;

    struct Group {
        int64_t number = 0;
        std::vector<Geometry> buffers;
        /// Those of the features buffered outside only, in the output's reference.
        std::vector<Geometry> polygons;
        size_t vertices = 0, mergedVertices = 0;
        Feature last;
    };

    void Merge(Group& group, Poll poll) const {
        if (group.buffers.size() == 1)
            return;
        Geometry merged =
            TE_Areas_Dissolve_Tiled(std::move(group.buffers), {m_tolerance, std::move(poll)}, Validity::Known);
        group.buffers.clear();
        group.buffers.push_back(std::move(merged));
    }

    void LeaveOutPolygons(Group& group) const {
        if (group.polygons.empty())
            return;
        // Subtracting the polygons together also clears a neighbour: where A's buffer runs into
        // polygon B of the same group, leaving out A alone would keep that strip. They are passed
        // without Validity::Known, which Merge gives only for buffers.
        const Geometry covered = TE_Areas_Dissolve_Tiled(std::move(group.polygons), {m_tolerance, m_run.Poller()});
        group.buffers.front() = Difference(group.buffers.front(), covered);
    }

    Execution& m_run;
    FeatureOutput& m_output;
    double m_tolerance;
    bool m_outsideOnly;
    std::vector<Group> m_groups;
    size_t m_waitingVertices = 0;
};

}  // namespace

class GPBuffer final : public ToolComponent<GPBuffer>, BufferParameters {
public:
    static constexpr ToolInfo c_info{
        .className = "GPBuffer",
        .classId = "A93E2580-C52D-4C94-AEB4-A9F1635AEEFD"_guid,
        .toolbox = Toolbox::Analysis,
        .title = "Buffer",
        .summary = "Writes the area within a distance of each feature, and can dissolve those areas into one another.",
    };

private:
    // Continues after the three shared parameters, so LineSide is 3 and Method is 7; the order has
    // to match ParameterInfo, where Declare adds the shared ones first.
    enum OwnIndex { LineSide = FirstOwn, LineEndType, DissolveOption, DissolveField, Method };

    // OUTSIDE_ONLY maps to the same side as FULL; Execute tells them apart by the text and sets
    // outsideOnly.
    static constexpr Keyword<Side> c_sides[] = {
        {"FULL", Side::None}, {"LEFT", Side::Left}, {"RIGHT", Side::Right}, {"OUTSIDE_ONLY", Side::None}};
    static constexpr Keyword<BufferCap> c_ends[] = {{"ROUND", BufferCap::Round}, {"FLAT", BufferCap::Flat}};

    void ParameterInfo(ParameterListBuilder& list) const override {
        using enum FieldType;
        Declare(list);
        list.Input("line_side", {2154, "Side Type"}, DataType::Text).Optional("FULL").Keywords(c_sides).Disabled();
        list.Input("line_end_type", {2152, "End Type"}, DataType::Text)
            .Optional("ROUND")
            .Keywords(c_ends)
            .Disabled()
            .Note("FLAT squares each end of a line off across its last segment. Where that segment is shorter than "
                  "the distance and turns, the band of the segment before it still reaches as far as that segment "
                  "goes, squared off across it: every place within the distance of a segment, measured square to "
                  "it, is in the buffer.");
        list.Input("dissolve_option", {2150, "Dissolve Type"}, DataType::Text)
            .Optional("NONE")
            .Keywords("NONE,ALL,LIST");
        list.Input("dissolve_field", {2149, "Dissolve Field(s)"}, DataType::MultiValue(DataType::Field))
            .Optional()
            .DependsOn(InFeatures)
            .FieldTypes({SmallInteger, Integer, BigInteger, Single, Double, Text, Date, Oid, Guid});
        list.Input("method", {361, "Method"}, DataType::Text).Optional("PLANAR").Keywords("GEODESIC,PLANAR");
    }

    void Validate(Validation& validation) override {
        // Indexed by the dimension plus one, so that an unknown shape type, -1, gets the full
        // list: polygons, 2, read entry 3 and may choose FULL or OUTSIDE_ONLY.
        constexpr StringView sidesByDimension[] = {"FULL,LEFT,RIGHT,OUTSIDE_ONLY", "FULL", "FULL,LEFT,RIGHT",
                                                   "FULL,OUTSIDE_ONLY"};
        const int dimension = Dimension(validation.ShapeType(InFeatures));
        const bool byFields = validation.Text(DissolveOption) == "LIST";
        validation.GenerateDefaultOutputPath(OutFeatureClass, InFeatures);
        validation.SetDomain(LineSide, Domain::Keywords(sidesByDimension[dimension + 1]));
        validation.EnableParameter(LineSide, dimension != 0);
        validation.EnableParameter(LineEndType, dimension == 1 || dimension < 0);
        validation.EnableParameter(DissolveField, byFields);
        if (!byFields)
            ClearParameterValue(validation, DissolveField);
        if (Check(validation))
            validation.PopulateOutputDataElement(OutFeatureClass, InFeatures, Spec(validation));
    }

    void Execute(Execution& run) override {
        const FeatureSource input = run.DecodeFeatureLayer(InFeatures);
        const bool isLine = input.ShapeType() == GeometryType::Polyline;
        FeatureBuffers buffers(run, input,
                               {.style = {.side = run.Choice(LineSide, c_sides),
                                          .outsideOnly = run.Text(LineSide) == "OUTSIDE_ONLY",
                                          .cap = isLine ? run.Choice(LineEndType, c_ends) : BufferCap::Round},
                                .geodesic = run.Text(Method) == "GEODESIC",
                                .reference = run.OutputSpatialReference(OutFeatureClass, input)});
        OutputSpec spec = Spec(run);
        spec.like = {input};
        FeatureOutput output = run.CreateFeatureClass(OutFeatureClass, spec);
        if (Dissolves(run))
            WriteDissolved(run, input, input.FieldIndexes(spec.listedFields), buffers, output);
        else
            WriteSeparately(run, input, buffers, output);
        output.Commit();
    }

    static bool Dissolves(const ParameterValues& values) {
        return values.Text(DissolveOption) == "ALL" || values.Text(DissolveOption) == "LIST";
    }

    static OutputSpec Spec(const ParameterValues& values) {
        if (!Dissolves(values))
            return SeparateBuffersSpec(values.GetEnvironment());
        return {.attributes = AttributeMode::Listed,
                .listedFields = values.Text(DissolveOption) == "LIST" ? DistinctFieldNames(values.Texts(DissolveField))
                                                                      : StringArray(),
                .shapeType = GeometryType::Polygon,
                .hasM = BuffersHaveMeasures(values.GetEnvironment())};
    }

    static void WriteSeparately(Execution& run, const FeatureSource& input, FeatureBuffers& buffers,
                                FeatureOutput& output) {
        Rows rows = run.Read(input);
        buffers.ForEach(rows, {}, [&](FeatureBuffers::Result& result) {
            output.CopyAttributes(result.feature);
            output.Set(c_buffDist, result.recordedDistance);
            output.Set(c_origFid, result.feature.oid);
            output.Insert(std::move(result.buffer));
        });
    }

    static void WriteDissolved(Execution& run, const FeatureSource& input, std::vector<int> fields,
                               FeatureBuffers& buffers, FeatureOutput& output) {
        // The distance field must be read even when nothing is dissolved by it, because ForEach
        // takes each feature's distance from the row.
        std::vector<int> wanted = fields;
        if (const auto distanceField = buffers.Distances().GetField())
            wanted.push_back(*distanceField);
        Rows unsorted = run.Read(input.Only(std::move(wanted), true));

        // The id is carried along, but it does not keep buffers apart.
        std::erase_if(fields, [&](int field) { return input.GetFields()[field].type == FieldType::Oid; });
        // Without keys, as for ALL or when the only listed field is the object ID, every row falls
        // in one group and no sort is needed.
        std::vector<SortKey> keys;
        for (int field : fields)
            keys.push_back({field});
        // ForEach compares a row only with the group before it, so unsorted values A, B, A would
        // give three groups instead of two.
        Rows rows = keys.empty() ? std::move(unsorted) : run.Read(SortRows(unsorted, keys, {.poll = run.Poller()}));

        DissolvedBuffers dissolved(run, output, buffers.Style().outsideOnly);
        buffers.ForEach(rows, fields, [&](FeatureBuffers::Result& result) { dissolved.Add(result); });
        // Add never flushes the group it is filling, so after any result at least the last group
        // still waits here.
        dissolved.Flush();
    }
};

template struct ClassRecordOf<GPBuffer>;

}  // namespace kessaline
