#include <charconv>

#include <pugixml.hpp>

#include "host/data/raster/raster_tables.h"

namespace kessaline {

std::optional<std::vector<BandStatistics>> ReadStatisticsFile(const String& path) {
    pugi::xml_document document;
    // Nothing that the file names is fetched or expanded.
    if (!document.load_file(path.c_str(), pugi::parse_default & ~pugi::parse_doctype))
        return std::nullopt;
    const pugi::xml_node root = document.select_node("//RasterStatistics").node();
    std::vector<BandStatistics> bands;
    for (const pugi::xml_node band : root.children("Band")) {
        // The longest leading number counts; text without one gives 0.
        const auto number = [&](const char* name) {
            const StringView text = Trim(band.child(name).text().get());
            double value = 0;
            std::from_chars(text.data(), text.data() + text.size(), value);
            return value;
        };
        bands.push_back({number("min"), number("max"), number("mean"), number("stddev")});
    }
    return bands;
}

}  // namespace kessaline
