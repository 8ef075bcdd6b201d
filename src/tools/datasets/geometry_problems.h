#pragma once

#include "host/data/recorded_envelopes.h"
#include "host/framework/validation.h"
#include "host/geometry/shape_check.h"

/// What Check Geometry and Repair Geometry share.
namespace kessaline {

/// So many findings on one feature class are also shown as warnings.
inline constexpr int64_t c_problemsWarnedOf = 25;

inline constexpr StringView c_badEnvelope = "bad envelope";

StringView ProblemText(GeometryProblem problem);

/// Refuses a parameter that names features in a format whose shapes cannot be judged as they are stored.
void RequireCheckableFormat(Validation& validation, int index);

/// Only the shapes of a source, before a reader has tidied them.
FeatureSource ShapesAsStored(const FeatureSource& source);

/// Whether a shape has no vertex, or is a point that is nowhere.
bool IsNullShape(const Geometry& shape);

/// Points have nothing to get wrong, and those of a multipoint with Z may well lie above each other.
bool NeedsSimplicityTest(const GeometryDef& definition);

/// Compares shapes with the envelopes that their format has stored for them. For the calling thread only.
class EnvelopeCheck {
public:
    explicit EnvelopeCheck(const TablePtr& table);

    bool IsBad(ObjectId oid, const WKSEnvelope& ofShape) const;

private:
    RecordedEnvelopes::Lookup m_recorded;
    double m_tolerance;
};

}  // namespace kessaline
