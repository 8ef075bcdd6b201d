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

const std::locale& UserLocale() {
    static const std::locale locale = UserCollation();
    return locale;
}

}  // namespace

String CollationKey(StringView text) {
    static const auto& collate = std::use_facet<std::collate<char>>(UserLocale());
    return collate.transform(text.data(), text.data() + text.size());
}

bool CollatesByCodePoint() {
    static const bool byCodePoint = [] {
        // A locale of one category is named by it alone; else each category is named after its own.
        std::string name = UserLocale().name();
        constexpr std::string_view category = "LC_COLLATE=";
        if (const size_t at = name.find(category); at != std::string::npos) {
            name = name.substr(at + category.size());
            name = name.substr(0, name.find(';'));
        }
        for (const char* ordinal : {"C", "POSIX", "C.UTF-8", "C.utf8"}) {
            if (name == ordinal)
                return true;
        }
        return false;
    }();
    return byCodePoint;
}

}  // namespace kessaline
