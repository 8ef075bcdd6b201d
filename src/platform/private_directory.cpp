/*
 * Makes a folder named after the effective user, then vets whatever stands there.
 */
#include "platform/private_directory.h"

#include <sys/stat.h>
#include <unistd.h>

#include "platform/string.h"

namespace kessaline {

std::optional<std::filesystem::path> PrivateTemporaryDirectory() {
    std::error_code failure;
    const auto folder = std::filesystem::temp_directory_path(failure) / Format("kessaline-user{}", geteuid());
    if (failure)
        return std::nullopt;
    // The result is ignored because the folder may remain from an earlier run.
    mkdir(folder.c_str(), S_IRWXU);
    struct stat found {};
    // `lstat` does not follow links, so a symbolic link fails `S_ISDIR`.
    const bool isPrivate = lstat(folder.c_str(), &found) == 0 && S_ISDIR(found.st_mode) && found.st_uid == geteuid() &&
                           (found.st_mode & (S_IRWXG | S_IRWXO)) == 0;
    return isPrivate ? std::optional(folder) : std::nullopt;
}

}  // namespace kessaline
