#include "host/data/folder/folder_workspace.h"
#include "host/data/gpkg/gpkg_factory.h"
#include "host/data/memory/memory_workspace.h"
#include "host/data/workspace_factory.h"

namespace kessaline {

std::span<const WorkspaceFactory> WorkspaceFactories() {
    static const WorkspaceFactory factories[] = {
        MemoryWorkspaceFactory(),
        FolderWorkspaceFactory(),
        GpkgWorkspaceFactory(),
        {DataFormat::Gdb, [](const String&, StringView extension) { return extension == "gdb"; }},
        {DataFormat::Database, [](const String&, StringView extension) { return extension == "brv"; }},
        {DataFormat::Mdb, [](const String&, StringView extension) { return extension == "mdb"; }},
    };
    return factories;
}

}  // namespace kessaline
