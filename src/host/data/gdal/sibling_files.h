#pragma once

#include <cpl_string.h>

#include "platform/string.h"

namespace kessaline {

/// The names beside a file among which GDAL looks for its sidecars as it identifies or opens it, from a listing of its
/// folder that is kept while the folder does not change (`KeptNamesInFolder`): GDAL would list the folder again each
/// time, which costs a run that opens or replaces many files of one large folder a listing for each. As GDAL does
/// itself, a folder of more entries than it lists at an open has each sidecar looked for by its name, on this thread
/// while this lives. A path that is no file, such as a folder, a subdataset or one that GDAL reads through its own
/// file systems, is left to GDAL.
class SiblingFiles {
public:
    explicit SiblingFiles(const String& path);
    SiblingFiles(const SiblingFiles&) = delete;
    SiblingFiles& operator=(const SiblingFiles&) = delete;
    ~SiblingFiles();

    /// None where GDAL is to look for itself.
    char** List() { return m_list.empty() ? nullptr : m_list.List(); }

private:
    CPLStringList m_list;
    bool m_disabled = false;
    String m_before;
};

}  // namespace kessaline
