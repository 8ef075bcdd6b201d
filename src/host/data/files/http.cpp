#include "host/data/files/http.h"

#include <cstdio>
#include <mutex>

#include <curl/curl.h>

#include "host/data/files/file.h"

namespace kessaline {

bool IsServerAddress(StringView text) {
    return StartsWithNoCase(text, "http://") || StartsWithNoCase(text, "https://") || StartsWithNoCase(text, "ftp://");
}

void DownloadFile(StringView address, const std::filesystem::path& target, StringView agent) {
    static std::once_flag started;
    std::call_once(started, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    const std::filesystem::path partial = target.string() + ".partial";
    std::FILE* file = std::fopen(partial.c_str(), "wb");
    if (!file)
        throw FileError("create", partial);
    CURL* curl = curl_easy_init();
    char problem[CURL_ERROR_SIZE] = "";
    const String url(address), name(agent);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, name.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, file);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, problem);
    // An error page is no file of the raster.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https,ftp");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https,ftp");
    const CURLcode result = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    const bool written = std::fclose(file) == 0;
    if (result != CURLE_OK || !written) {
        RemoveFile(partial);
        throw Error(Format("Cannot download {}: {}.", address,
                           result != CURLE_OK ? String(problem[0] ? problem : curl_easy_strerror(result))
                                              : String("the file could not be written")),
                    E_FAIL);
    }
    MoveFile(partial, target);
}

}  // namespace kessaline
