#pragma once

#include "host/framework/validation.h"

/// The parameters with which the tools that create an empty feature class begin.
namespace kessaline::NewFeatureClass {

enum Index { OutPath, OutName, ShapeType, Templates, HasM, HasZ, Reference, Count };

void DeclareParameters(ParameterListBuilder& list, const DataType& location, StringView shapeKeywords);

/// Proposes the first template's shape type, or "POLYLINE" where the parameter has no keyword for that.
void DefaultToTemplateShapeType(Validation& validation);

/// The shapes that the values ask for. Templates give Z and M, but never the coordinate system.
GeometryDef Shapes(const ParameterValues& values);

}  // namespace kessaline::NewFeatureClass
