#include "platform/collation.h"

#include <locale>
#include <stdexcept>

namespace kessaline {
namespace {

std::locale UserCollation() {
    try {
        return std::locale(std::locale::classic(), "", std::locale::collate);
    } catch (const std::runtime_error&) {
        // The environment names a locale that is not installed.
        return std::locale::classic();
    }
}

}  // namespace

String CollationKey(StringView text) {
    static const std::locale locale = UserCollation();
    static const auto& collate = std::use_facet<std::collate<char>>(locale);
    return collate.transform(text.data(), text.data() + text.size());
}

}  // namespace kessaline
