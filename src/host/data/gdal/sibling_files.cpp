#include "host/data/gdal/sibling_files.h"

#include <cstdlib>
#include <filesystem>

#include "host/data/files/file.h"

namespace kessaline {

SiblingFiles::SiblingFiles(const String& path) {
    // Where the user has GDAL look for each sidecar by its name already, or lists only a folder without its files.
    if (const char* own = CPLGetConfigOption("GDAL_DISABLE_READDIR_ON_OPEN", nullptr);
        (own && CPLTestBool(own)) || !IsRegularFile(path))
        return;
    const int limit = std::atoi(CPLGetConfigOption("GDAL_READDIR_LIMIT_ON_OPEN", "1000"));
    // A folder that changes as the run goes, such as one that it fills, GDAL lists itself, where it needs to.
    const std::shared_ptr<const FolderNames> names = NamesInFolderIfKept(std::filesystem::path(path).parent_path());
    if (!names)
        return;
    // The folder's own entries, which GDAL counts.
    if (limit > 0 && names->Names().size() + 2 > static_cast<size_t>(limit)) {
        m_disabled = true;
        m_before = CPLGetThreadLocalConfigOption("GDAL_DISABLE_READDIR_ON_OPEN", "");
        CPLSetThreadLocalConfigOption("GDAL_DISABLE_READDIR_ON_OPEN", "YES");
        return;
    }
    m_list.AddString(".");
    m_list.AddString("..");
    for (const String& name : names->Names())
        m_list.AddString(name.c_str());
}

SiblingFiles::~SiblingFiles() {
    if (m_disabled)
        CPLSetThreadLocalConfigOption("GDAL_DISABLE_READDIR_ON_OPEN", m_before.empty() ? nullptr : m_before.c_str());
}

}  // namespace kessaline
