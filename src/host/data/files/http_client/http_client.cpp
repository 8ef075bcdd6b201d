/*
 * Starts libcurl once, before the one lasting table of its functions is made.
 */
#include "host/data/files/http_client.h"

const kessaline::HttpClient* KessalineHttpClient() {
    static const kessaline::HttpClient client = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return kessaline::HttpClient();
    }();
    return &client;
}
