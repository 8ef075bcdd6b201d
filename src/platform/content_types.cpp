#include "platform/content_types.h"

#include <fstream>
#include <map>
#include <sstream>

namespace kessaline {
namespace {

/// Each line is a type and then its extensions; "#" begins a comment. The first type to claim an extension keeps it.
std::map<String, String> ReadContentTypes() {
    std::map<String, String> types;
    std::ifstream file("/etc/mime.types");
    for (String line; std::getline(file, line);) {
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        String type, extension;
        if (!(words >> type))
            continue;
        while (words >> extension)
            types.emplace(ToLower(extension), type);
    }
    return types;
}

}  // namespace

std::optional<String> ContentTypeFromExtension(StringView extension) {
    static const std::map<String, String> c_types = ReadContentTypes();
    if (extension.starts_with('.'))
        extension.remove_prefix(1);
    const auto found = c_types.find(ToLower(extension));
    return found == c_types.end() ? std::nullopt : std::optional(found->second);
}

}  // namespace kessaline
