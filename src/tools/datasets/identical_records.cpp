#include "tools/datasets/identical_records.h"

#include <unordered_map>

#include "host/data/table_sort.h"
#include "host/geometry/spatial_index.h"
#include "platform/parallel.h"
#include "server/messages.h"

namespace kessaline {
namespace {

constexpr int c_inDataset = 0;
/// Positions after that of the fields.
enum Offset { XYTolerance = 1, ZTolerance };

/// The size of a unit of an unknown coordinate system is unknown too, so its default tolerances mean nothing.
VertexTolerances TolerancesOf(const SpatialReference& reference) {
    if (reference.IsUnknown())
        return {};
    return {reference.XYTolerance(), reference.Z().tolerance, reference.M().tolerance};
}

/// A point that moves no more than the sides of the envelope do. It is off centre and at no corner, so that
/// concentric rings and lines from one origin do not all get the same.
WKSEnvelope AnchorOf(const Geometry& shape) {
    constexpr double c_share = 0.381966;
    const WKSEnvelope box = shape.Envelope();
    if (box.IsEmpty())
        return box;
    return EnvelopeOf({std::lerp(box.xMin, box.xMax, c_share), std::lerp(box.yMin, box.yMax, c_share)});
}

}  // namespace

void AddComparisonParameters(ParameterListBuilder& list) {
    using enum FieldType;
    list.Input("fields", {2195, "Field(s)"}, DataType::MultiValue(DataType::Field))
        .FieldTypes({SmallInteger, Integer, Single, Double, Text, Date, Geometry, Guid})
        .DependsOn(c_inDataset);
    list.Input("xy_tolerance", {2179, "XY Tolerance"}, DataType::LinearUnit)
        .Optional()
        .DefaultEnvironment(GPEnvConstants::c_XYTolerance)
        .DependsOn(c_inDataset);
    list.Input("z_tolerance", {2188, "Z Tolerance"}, DataType::Double).Optional("0");
}

void EnableTolerances(Validation& validation, int fields) {
    const bool comparesShapes = std::ranges::any_of(validation[fields].Members(), [](const Value& member) {
        return member.As<Field>() && member.As<Field>()->type == FieldType::Geometry;
    });
    validation.EnableParameter(fields + XYTolerance, comparesShapes);
    validation.EnableParameter(fields + ZTolerance, comparesShapes);
}

DupFeatureFinder::DupFeatureFinder(Execution& run, int fields)
    : m_run(run), m_source(run.DecodeTableView(c_inDataset)) {
    m_attributes = m_source.FieldIndexes(run.Texts(fields));
    if (m_attributes.empty())
        throw Error(msg::ValueNeeded("The list of fields"), E_INVALIDARG);
    m_comparesShapes = std::erase_if(m_attributes, [&](int field) {
                           return m_source.GetFields()[field].type == FieldType::Geometry;
                       }) > 0;
    if (!m_comparesShapes)
        return;

    m_source = run.UpdateQueryFilterByAOI(m_source);
    const SpatialReference& reference = m_source.GetSpatialReference();
    m_tolerances = TolerancesOf(reference);
    m_tolerances.xy = std::max(m_tolerances.xy, run.Distance(fields + XYTolerance, reference).value_or(0));
    m_tolerances.z = std::max(m_tolerances.z, run.Double(fields + ZTolerance).value_or(0));
}

std::vector<DupFeatureFinder::Entry> DupFeatureFinder::FindDuplicates(bool onlyDuplicates) {
    m_onlyDuplicates = onlyDuplicates;
    if (m_comparesShapes && m_source.ShapeType() == GeometryType::Multipatch) {
        m_run.Warn(Format("{} holds multipatches, which are not compared.", m_source.text));
        return {};
    }

    // Records that few values tell apart are grouped as they come, which spares sorting them; where more values
    // differ than are held so, they are sorted as below.
    if (!m_comparesShapes) {
        Rows rows = m_run.Read(m_source.Only(m_attributes, false));
        if (GroupByValues(rows)) {
            std::ranges::stable_sort(m_entries, {}, &Entry::reference);
            return std::move(m_entries);
        }
    }
    // Sorting comes first even where shapes are compared, so that a stack of features that differ in their
    // attributes is never searched.
    const std::vector<SortKey> keys = AscendingKeys(m_attributes);
    Rows rows = m_run.Read(m_source.Only(m_attributes, m_comparesShapes));
    // Where only shapes are compared, all records are one group already, and sorting them would only take memory.
    const CursorPtr sorted = keys.empty() ? nullptr : SortRows(rows, keys, {[&] { m_run.Tick(); }});
    Cursor& ordered = sorted ? *sorted : rows;
    std::vector<Feature> features;
    // Then the one group holds them all, and its list is made once rather than moved again and again as it grows.
    if (!sorted && m_comparesShapes)
        features.reserve(static_cast<size_t>(std::max<int64_t>(m_source.Count(), 0)));
    std::vector<ObjectId> ids;
    Row first, row;
    for (bool more = ordered.Next(row); more; features.clear(), ids.clear()) {
        first.values = row.values;
        for (; more && CompareRows(first, row, keys) == 0; more = ordered.Next(row)) {
            m_run.Tick();
            if (!m_comparesShapes)
                ids.push_back(row.oid);
            else if (IsGeometryValid(row.shape))
                features.push_back({.oid = row.oid, .shape = std::move(row.shape)});
        }
        if (m_comparesShapes)
            MatchShapes(features);
        else
            AddGroup(ids.front(), std::span(ids).subspan(1));
    }
    std::ranges::stable_sort(m_entries, {}, &Entry::reference);
    return std::move(m_entries);
}

bool DupFeatureFinder::GroupByValues(Cursor& rows) {
    // Groups as many as this take little memory beside the rows' ids.
    constexpr size_t c_mostGroups = size_t{1} << 16;
    std::unordered_map<std::vector<Variant>, size_t, VariantHash> groupOf;
    std::vector<std::vector<ObjectId>> groups;
    std::vector<Variant> values(m_attributes.size());
    for (Row row; rows.Next(row);) {
        m_run.Tick();
        for (size_t i = 0; i < m_attributes.size(); ++i)
            values[i] = std::move(row[m_attributes[i]]);
        const auto [group, isNew] = groupOf.try_emplace(values, groups.size());
        if (isNew && groups.size() == c_mostGroups)
            return false;
        if (isNew)
            groups.emplace_back();
        groups[group->second].push_back(row.oid);
    }
    // The first record read of a group heads it, as the first of equal records does once they are sorted.
    for (const std::vector<ObjectId>& ids : groups)
        AddGroup(ids.front(), std::span(ids).subspan(1));
    return true;
}

void DupFeatureFinder::MatchShapes(std::span<const Feature> features) {
    std::vector<WKSEnvelope> anchors(features.size());
    ParallelFor(features.size(), [&](size_t i) { anchors[i] = AnchorOf(features[i].shape); });
    const SpatialIndex index(anchors);
    const auto windowOf = [&](size_t i) { return anchors[i].Expanded(2 * m_tolerances.xy); };

    // Most features are like no other. Which ones have a twin is asked first, on all threads and of neighbours in the
    // plane one after another, so that the search in the order of the ids below, whose steps hang on each other, runs
    // only where a group can form. An item that the index does not list is searched below as it always was.
    std::vector<uint8_t> hasTwin(features.size(), 1);
    const std::span<const uint32_t> nearby = index.Items();
    constexpr size_t c_block = size_t{1} << 16;
    for (size_t start = 0; start < nearby.size(); start += c_block) {
        m_run.CheckTrackCancel();
        const std::span<const uint32_t> block = nearby.subspan(start, std::min(c_block, nearby.size() - start));
        ParallelFor(block.size(), [&](size_t k) {
            const uint32_t i = block[k];
            hasTwin[i] = index.Any(windowOf(i), [&](uint32_t other) {
                return other != i && AreIdentical(features[i].shape, features[other].shape, m_tolerances);
            });
        });
    }

    std::vector<bool> isDuplicate(features.size());
    std::vector<ObjectId> members;
    for (size_t i = 0; i < features.size(); ++i) {
        m_run.Tick();
        if (isDuplicate[i])
            continue;
        if (!hasTwin[i]) {
            AddGroup(features[i].oid, {});
            continue;
        }
        members.clear();
        index.Search(windowOf(i), [&](size_t other) {
            if ((other > i || isDuplicate[other]) &&
                AreIdentical(features[i].shape, features[other].shape, m_tolerances)) {
                isDuplicate[other] = true;
                members.push_back(features[other].oid);
            }
        });
        std::ranges::sort(members);
        AddGroup(features[i].oid, members);
    }
}

void DupFeatureFinder::AddGroup(ObjectId reference, std::span<const ObjectId> members) {
    if (members.empty() && m_onlyDuplicates)
        return;
    m_groupCount += !members.empty();
    m_memberCount += members.size();
    for (ObjectId member : members)
        m_entries.push_back({reference, member});
    m_entries.push_back({reference, reference});
}

}  // namespace kessaline
