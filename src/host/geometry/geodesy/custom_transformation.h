#pragma once

#include <filesystem>

#include "host/geometry/geodesy/transformation.h"

namespace kessaline {

/// The method and parameters of a custom transformation, which read and write as
/// "GEOGTRAN[METHOD['Geocentric_Translation'],PARAMETER['X_Axis_Translation',12.5],...]".
/// Translations are meters, rotations and offsets seconds of arc, and the scale difference parts per million.
class TransformationMethod {
public:
    /// A parameter that the text does not hold is 0. Throws for an unknown method and for a value that is no number.
    static TransformationMethod Parse(StringView text);

    String Text() const;

private:
    friend struct CustomTransformation;
    struct Definition;

    const Definition* m_definition = nullptr;
    std::vector<double> m_values;
    String m_grid;
};

/// A datum transformation that the user has defined. Each is a file in the user's data folder.
struct CustomTransformation {
    /// The file of a name, whose case does not matter. None for a name that is empty or could lead anywhere else.
    static std::optional<std::filesystem::path> PathOf(StringView name);
    /// None when there is none of that name; throws when its file is damaged.
    static std::optional<CustomTransformation> Load(StringView name);
    /// Those that can be read, in the order of their names.
    static std::vector<CustomTransformation> LoadAll();

    /// Replaces the one of the same name, whole or not at all.
    void Save() const;
    GeoTransformation Transformation() const;

    String name;
    SpatialReference from, to;
    TransformationMethod method;
};

}  // namespace kessaline
