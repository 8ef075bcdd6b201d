/*
 * Builds the one table of workspace formats; a new format joins it by a factory in this list,
 * placed with regard to which entries may claim the same paths.
 */
#include "host/data/cad/cad_workspace.h"
#include "host/data/coverage/coverage.h"
#include "host/data/folder/folder_workspace.h"
#include "host/data/gdal_formats.h"
#include "host/data/gpkg/gpkg_factory.h"
#include "host/data/memory/memory_workspace.h"
#include "host/data/postgres/postgres_workspace.h"
#include "host/data/workspace_factory.h"

namespace kessaline {

std::span<const WorkspaceFactory> WorkspaceFactories() {
    // Made on the first call and kept until the program ends, so the returned span stays valid.
    static const WorkspaceFactory factories[] = {
        MemoryWorkspaceFactory(),
        FolderWorkspaceFactory(),
        GpkgWorkspaceFactory(),
        GdbWorkspaceFactory(),
        PostgresWorkspaceFactory(),
        {DataFormat::Mdb, [](const String&, StringView extension) { return extension == "mdb"; }},
        CadWorkspaceFactory(),
        CoverageWorkspaceFactory(),
        VectorFileWorkspaceFactory(),
    };
    return factories;
}

}  // namespace kessaline
