#pragma once

#include "host/data/workspace.h"

namespace kessaline {

bool IsVectorFile(const String& path);
/// Whether a driver of any kind names `extension`, without its dot, among its files' extensions.
bool IsReadExtension(const String& extension);

/// The name of the table of a layer: one that a path can hold, "Layer" for a layer without a name.
String TableNameOfLayer(const String& layerName);

/// A file of any format that GDAL reads, as a read-only workspace. Each layer is a table whose ids count its features
/// from 1. A layer that mixes points, lines and areas is a table for each: "roads_Point", "roads_Polyline".
WorkspacePtr OpenVectorFile(const String& path, DataFormat format = DataFormat::Other);

}  // namespace kessaline
