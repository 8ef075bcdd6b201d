#pragma once

// The functions of libcurl that the host calls. libcurl brings TLS, SSH and more with it, and loading them would slow
// the start of every run, so it is linked only with a small library of its own (http_client/), which the first call
// of `Curl()` loads: runs that reach no server never load it.

#include <curl/curl.h>

#include "platform/library_table.h"

namespace kessaline {

/// Each member is the libcurl function of its name after "curl_", in camel case. The defaults are taken only where the
/// table is made, in the library that links libcurl, which has also started libcurl by then.
struct HttpClient {
    decltype(&curl_easy_cleanup) easyCleanup = curl_easy_cleanup;
    decltype(&curl_easy_getinfo) easyGetinfo = curl_easy_getinfo;
    decltype(&curl_easy_init) easyInit = curl_easy_init;
    decltype(&curl_easy_perform) easyPerform = curl_easy_perform;
    decltype(&curl_easy_reset) easyReset = curl_easy_reset;
    decltype(&curl_easy_setopt) easySetopt = curl_easy_setopt;
    decltype(&curl_easy_strerror) easyStrerror = curl_easy_strerror;
    decltype(&curl_free) free = curl_free;
    decltype(&curl_mime_addpart) mimeAddpart = curl_mime_addpart;
    decltype(&curl_mime_data) mimeData = curl_mime_data;
    decltype(&curl_mime_filedata) mimeFiledata = curl_mime_filedata;
    decltype(&curl_mime_free) mimeFree = curl_mime_free;
    decltype(&curl_mime_init) mimeInit = curl_mime_init;
    decltype(&curl_mime_name) mimeName = curl_mime_name;
    decltype(&curl_slist_append) slistAppend = curl_slist_append;
    decltype(&curl_slist_free_all) slistFreeAll = curl_slist_free_all;
    decltype(&curl_url) url = curl_url;
    decltype(&curl_url_cleanup) urlCleanup = curl_url_cleanup;
    decltype(&curl_url_get) urlGet = curl_url_get;
    decltype(&curl_url_set) urlSet = curl_url_set;
};

/// Gives the request the limits of `ServerWaitSeconds`: a connection within them, and no longer than them with less
/// than a byte a second. It leaves the process's signals alone, as requests on several threads must.
void LimitServerWaits(CURL* curl);

}  // namespace kessaline

/// `Curl()` loads libcurl on the first call; throws, naming what is missing, where it is not installed.
KESSALINE_LIBRARY_TABLE(HttpClient, Curl, "libkessaline_http_client.so", "web and FTP servers")
