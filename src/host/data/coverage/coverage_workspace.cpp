#include "host/data/coverage/coverage.h"
#include "host/data/gdal_formats.h"
#include "host/data/messages.h"
#include "platform/error.h"

namespace kessaline {

WorkspaceFactory CoverageWorkspaceFactory() {
    return {.format = DataFormat::Coverage,
            .isContainer =
                [](const String& path, StringView extension) {
                    std::error_code ignored;
                    return extension == "e00" && std::filesystem::is_regular_file(path, ignored);
                },
            .isPlainContainer = [](const String& path) { return coverage::IsCoverage(path); },
            .open = [](const String& path) -> WorkspacePtr { return Gdal().OpenCoverage(path); }};
}

}  // namespace kessaline
