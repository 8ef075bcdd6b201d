#pragma once

#include "host/data/schema.h"
#include "host/geometry/geodesy/notation.h"

namespace kessaline {

/// How a keyword of Convert Coordinate Notation lays a notation out in fields.
struct NotationFormat {
    enum class Layout { OneField, TwoFields, TwoNumbers, Shape };

    /// A text that is no keyword stands for decimal degrees in two fields.
    static NotationFormat Of(StringView keyword);
    /// Whether it is "DD", "DDM", "DMS" or "UTM", which are accepted but not offered.
    static bool IsShortForm(StringView keyword);

    /// One field, or that of the latitude and that of the longitude.
    Fields OutputFields() const;
    /// The values of those fields; none when the place cannot be written.
    std::vector<Variant> Write(WKSPoint place, Ellipsoid ellipsoid) const;

    Notation notation = Notation::DecimalDegrees;
    Layout layout = Layout::TwoFields;
    /// What the names of its output fields begin with.
    String fieldBase;
};

}  // namespace kessaline
