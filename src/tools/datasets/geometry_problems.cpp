/*
 * Supplies the tests and texts for judging the geometry of stored features. Callers can refuse
 * unsuitable formats, read the shapes as stored and ask whether a shape is null or needs the
 * simplicity test. EnvelopeCheck stands apart: it opens a table's recorded envelopes once and then
 * compares one shape at a time with them.
 */
#include "tools/datasets/geometry_problems.h"

#include "host/data/joined_table.h"
#include "tools/datasets/messages.h"

namespace kessaline {

StringView ProblemText(GeometryProblem problem) {
    using enum GeometryProblem;
    switch (problem) {
        case IncorrectRingOrdering: return "incorrect ring ordering";
        case IncorrectSegmentOrientation: return "incorrect segment orientation";
        case ShortSegments: return "short segments";
        case SelfIntersections: return "self intersections";
        case UnclosedRings: return "unclosed rings";
        case EmptyParts: return "empty parts";
        case MismatchedAttributes: return "Mismatched attributes";
        case DiscontinuousParts: return "Discontinuous parts";
        case EmptyZValues: return "empty Z values";
        case DuplicateVertex: return "Duplicate vertex";
    }
    // Reached by any problem that has no case above.
    return "non simple";
}

void RequireCheckableFormat(Validation& validation, int index) {
    using enum DataFormat;
    constexpr DataFormat c_formats[] = {Shp, Gpkg, Gdb, Mdb, Memory};
    for (const Value& input : validation[index].Members()) {
        const DataElement* element = input.Element();
        // An error that the parameter already has is kept, and members without an element are
        // passed over.
        if (element && !validation.HasError(index) && std::ranges::count(c_formats, element->format) == 0)
            validation.SetBadParameter(index, msg::FormatCannotBeChecked(element->path));
    }
}

FeatureSource ShapesAsStored(const FeatureSource& source) {
    FeatureSource shapes = source.OnlyShapes();
    shapes.filter.shapesAsStored = true;
    return shapes;
}

bool IsNullShape(const Geometry& shape) {
    // IsEmpty comes first, so that a point has a vertex when front() reads it.
    return shape.IsEmpty() || (shape.Type() == GeometryType::Point && !IsFinite(shape.XY().front()));
}

bool NeedsSimplicityTest(const GeometryDef& definition) {
    return definition.type != GeometryType::Point && !(definition.type == GeometryType::Multipoint && definition.hasZ);
}

EnvelopeCheck::EnvelopeCheck(const TablePtr& table) : m_tolerance(table->GetSpatialReference().XYTolerance()) {
    // If the table under any joins records no envelopes, m_recorded stays empty and IsBad returns
    // false for every shape.
    if (const auto* capability = dynamic_cast<const RecordedEnvelopes*>(BaseTable(table).get()))
        m_recorded = capability->OpenRecordedEnvelopes();
}

// Each envelope must contain the other within the tolerance. With 0.1 and a recorded x range of 0
// to 10, a shape from 0 to 10.05 passes, while one from 0 to 9 is bad, as the record is too large.
// An empty shape or an absent record is not bad.
bool EnvelopeCheck::IsBad(ObjectId oid, const WKSEnvelope& ofShape) const {
    const auto recorded = m_recorded && !ofShape.IsEmpty() ? m_recorded(oid) : std::nullopt;
    return recorded &&
           !(recorded->Expanded(m_tolerance).Contains(ofShape) && ofShape.Expanded(m_tolerance).Contains(*recorded));
}

}  // namespace kessaline
