/*
 * Turns sort fields into plain values that a general row sort can compare. The constructor of
 * FeatureSort prepares the frame of the curve if it is needed and opens the rows; Next then
 * appends the key values behind a row's own, and Keys tells at which positions they stand. Next
 * and Keys must agree on the layout: two values for a shape, one for another field, in the order
 * of the sort fields.
 */
#include "tools/datasets/sort_keys.h"

#include "platform/collation.h"

namespace kessaline {
namespace {

constexpr int c_peanoLevel = 64;

/// How far along the curve a point of the unit square lies, in [0, 1).
double PeanoKey(int level, double x, double y) {
    // The recursion ends at the last level or at the corner (1, 1), whose place is exactly 0.5.
    if (level == 0 || (x == 1 && y == 1))
        return 0.5;
    // The quadrants are numbered along the curve: lower left 0, upper left 1, upper right 2, lower
    // right 3.
    const int quadrant = x <= 0.5 ? (y > 0.5 ? 1 : 0) : (y <= 0.5 ? 3 : 2);
    // Folds the quadrant onto the unit square, with the centre of the parent at (0, 0) and its
    // outer corner at (1, 1).
    const double within = PeanoKey(level - 1, 2 * std::abs(x - 0.5), 2 * std::abs(y - 0.5));
    // Odd quadrants are run through backwards, so that the curve goes on where the last quadrant
    // ended. The corner (0, 1) is in quadrant 1 and folds to (1, 1), so it gets (1 + 0.5 - 0.5) /
    // 4 = 0.25.
    const double along = (quadrant + (quadrant % 2 == 1 ? 1 - within : within) - 0.5) * 0.25;
    // The start of quadrant 0 falls below zero and wraps to the end: (0.5, 0) gives (0 + 0.25 -
    // 0.5) / 4 = -0.0625, hence 0.9375.
    return along - std::floor(along);
}

/// The smallest square that has the extent of the shapes in its middle. An extent without width or height has 1.
WKSEnvelope PeanoFrame(Execution& run, const TableSource& source) {
    WKSEnvelope extent;
    for (const Feature& feature : run.Read(source.OnlyShapes()))
        extent.Include(feature.shape.Envelope());
    // A 0 is replaced so that the side, by which PlaceOf divides, is not 0. An extent of 10 by 4
    // from (0, 0) gets side 10 and the corner (0, -3).
    const double width = extent.Width() == 0 ? 1 : extent.Width(), height = extent.Height() == 0 ? 1 : extent.Height();
    const double side = std::max(width, height);
    const WKSPoint corner{extent.xMin - (side - width) / 2, extent.yMin - (side - height) / 2};
    return {corner.x, corner.y, corner.x + side, corner.y + side};
}

Variant AttributeKey(const Variant& value, FieldType type) {
    if (value.IsText())
        return CollationKey(value.Text());
    if (!value.IsNull())
        return value;
    if (type == FieldType::Date)
        return *DateTime::FromSerial(0);
    return IsNumericType(type) ? Variant(0) : Variant("");
}

}  // namespace

FeatureSort::FeatureSort(Execution& run, const TableSource& source, std::vector<SortKey> fields, SpatialMethod method)
    : m_fields(source.GetFields()), m_sortFields(std::move(fields)), m_method(method) {
    const auto isSpatial = [&](const SortKey& key) { return IsSpatial(key); };
    // The frame costs a read of the shapes before the real one, so it is made only when PlaceOf
    // will need it.
    if (method == SpatialMethod::Peano && std::ranges::any_of(m_sortFields, isSpatial))
        m_frame = PeanoFrame(run, source);
    m_rows.emplace(run.Read(source));
}

bool FeatureSort::Next(Row& row) {
    // Cuts off the values appended for the previous row when the caller passes the same row again;
    // otherwise they would pile up and the positions from Keys would be wrong.
    row.values.resize(m_fields.size());
    if (!m_rows->Next(row))
        return false;
    for (const SortKey& key : m_sortFields) {
        if (IsSpatial(key)) {
            const auto [first, second] = PlaceOf(row.shape);
            row.values.insert(row.values.end(), {first, second});
        } else {
            row.values.push_back(AttributeKey(row[key.field], m_fields[key.field].type));
        }
    }
    return true;
}

std::vector<SortKey> FeatureSort::Keys() const {
    std::vector<SortKey> keys;
    // With 5 fields, sorting by shape descending and then by a name gives the positions 5 and 6,
    // both descending, and 7.
    for (int position = m_fields.Count(); const SortKey& key : m_sortFields) {
        for (int values = IsSpatial(key) ? 2 : 1; values > 0; --values)
            keys.push_back({position++, key.descending});
    }
    return keys;
}

std::pair<double, double> FeatureSort::PlaceOf(const Geometry& shape) const {
    const WKSEnvelope box = shape.Envelope();
    // A shape without points sorts as (0, 0), and the Peano case below can rely on a first point.
    if (box.IsEmpty())
        return {0, 0};
    switch (m_method) {
        // Negating a coordinate puts the larger one first in ascending order: a top edge at 10
        // gives -10 and comes before one at 5.
        case SpatialMethod::UpperLeft: return {-box.yMax, box.xMin};
        case SpatialMethod::UpperRight: return {-box.yMax, -box.xMax};
        case SpatialMethod::LowerLeft: return {box.yMin, box.xMin};
        case SpatialMethod::LowerRight: return {box.yMin, -box.xMax};
        case SpatialMethod::Peano: break;
    }
    // On the curve a shape stands where its first point does, whatever its size. The second value
    // is 0 because a shape takes up two positions.
    const WKSPoint first = shape.XY().front();
    return {
        PeanoKey(c_peanoLevel, (first.x - m_frame.xMin) / m_frame.Width(), (first.y - m_frame.yMin) / m_frame.Height()),
        0};
}

}  // namespace kessaline
