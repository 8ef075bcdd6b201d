#pragma once

#include "host/framework/execution.h"
#include "host/framework/validation.h"

/// What Buffer and Graphic Buffer share: their first three parameters, and the fields that they add.
namespace kessaline {

struct BufferParameters {
    enum Index { InFeatures, OutFeatureClass, DistanceOrField, FirstOwn };

    static void Declare(ParameterListBuilder& list);
    /// Runs the standard checks and refuses a negative distance for points and lines; true when no error stands.
    static bool Check(Validation& validation);
};

inline const Field c_buffDist{.name = "BUFF_DIST", .type = FieldType::Double};

/// A polygon for each feature, with its attributes, its distance and its id. A buffer's outline lies off its
/// feature, so it takes the default height where the feature has heights; it has measures only where the environment
/// asks for them, and each is unknown.
OutputSpec SeparateBuffersSpec(const Environment& environment);

/// Whether buffers have measures: only where the environment asks for them.
bool BuffersHaveMeasures(const Environment& environment);

/// The distance of each feature: one for all, or the number or the text ("5 Meters") in a field.
class BufferDistances {
public:
    BufferDistances(const Execution& run, const FeatureSource& input);

    const std::optional<LinearDistance>& Fixed() const { return m_fixed; }
    std::optional<int> GetField() const { return m_field; }

    /// None where the field is empty. Throws on what is no distance, and on a negative one for points and lines.
    std::optional<LinearDistance> Of(const Feature& feature) const;

private:
    void CheckSign(LinearDistance distance) const;

    std::optional<LinearDistance> m_fixed;
    std::optional<int> m_field;
    bool m_canShrink;
};

/// Distances below this are lost in the resolution of the coordinates.
double SmallestUsableDistance(const SpatialReference& reference);

}  // namespace kessaline
