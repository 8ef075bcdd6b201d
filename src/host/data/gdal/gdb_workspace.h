#pragma once

#include "host/data/workspace.h"

namespace kessaline {

WorkspacePtr OpenGdb(const String& path);
/// An empty one, which appears whole.
void CreateGdb(const String& path);

}  // namespace kessaline
