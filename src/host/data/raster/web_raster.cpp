#include "host/data/raster/web_raster.h"

#include "host/data/files/http.h"
#include "host/data/gdal/web_access.h"
#include "host/data/raster/raster_format.h"
#include "platform/error.h"

namespace kessaline {

bool IsWebAddress(StringView text) {
    return BeginsWithWebScheme(Trim(text));
}

bool BeginsWithWebScheme(StringView text) {
    const String lower = ToLower(text.substr(0, 8));
    return lower.starts_with("http://") || lower.starts_with("https://");
}

bool BeginsWithHttp(StringView text) {
    return ToLower(text.substr(0, 7)) == "http://";
}

std::optional<String> ImageServiceAddress(StringView text) {
    const String copy(text.substr(std::min(text.find_first_not_of(' '), text.size())));
    const String lower = ToLower(copy);
    const size_t server = lower.find("/imageserver");
    if (!lower.starts_with("http") || server == String::npos || server < 8)
        return std::nullopt;
    if (const size_t rest = lower.find("/rest/"); rest != String::npos)
        return copy.substr(0, rest) + copy.substr(rest + 5);
    return String(text);
}

bool IsHttpImageServiceAddress(StringView text) {
    const size_t server = ToLower(text).find("/imageserver");
    return BeginsWithHttp(text) && server != String::npos && server > 0;
}

std::optional<String> WebRasterAddress(StringView text) {
    StringView address = Trim(text);
    // The format library's own name for a file read in ranges from a server; it is read here through the same
    // requests as the address alone, which ask the server for nothing but the file.
    constexpr StringView c_rangedPrefix = "/vsicurl/";
    if (StartsWithNoCase(address, c_rangedPrefix))
        address.remove_prefix(c_rangedPrefix.size());
    if (!BeginsWithWebScheme(address))
        return std::nullopt;
    return String(address);
}

RasterDataset OpenWebRaster(StringView address) {
    const String own(Trim(address));
    const auto at = [&](String storage) {
        return RasterDataset::OpenAt(
            {.catalogPath = own, .storagePath = std::move(storage), .format = RasterFormatOfKeyword("")});
    };
    try {
        // In ranges where the server hands them out, so that each reader fetches only the blocks that it reads.
        return at(c_webAccessPrefix + own);
    } catch (const Error& error) {
        if (error.IsCancellation())
            throw;
        try {
            return at(own);
        } catch (const Error& error) {
            if (error.IsCancellation())
                throw;
            throw Error(Format("No raster can be read at {}: {}", WithoutPassword(own), error.what()), error.Status());
        }
    }
}

}  // namespace kessaline
