// CurlLibrary: libcurl's entry points, loaded from "libcurl.so.4" at run time
// on first need instead of linked into every program. Programs that never
// make an HTTP exchange (demo mode, the MCP handshake) then start without
// loading libcurl and the dozens of libraries it depends on.
//
// curl_library() loads and initialises libcurl once per process (thread-safe)
// and returns the table; when the library or one of its functions is missing
// it throws HttpTransportError("libcurl could not be loaded: <reason>"), on
// that call and every later one. The table stays valid until the process ends.
//
// Only the types and constants of <curl/curl.h> are used at build time.
#pragma once

#include <curl/curl.h>

namespace orvane {

struct CurlLibrary {
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  decltype(&curl_easy_setopt) easy_setopt = nullptr;  // variadic, as in curl.h
  decltype(&curl_easy_perform) easy_perform = nullptr;
  decltype(&curl_easy_getinfo) easy_getinfo = nullptr;  // variadic, as in curl.h
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;
};

const CurlLibrary& curl_library();

// Opens the shared library `soname` and resolves every entry of the table
// (no global initialisation). Throws HttpTransportError("libcurl could not be
// loaded: ...") naming what is missing. Used by curl_library() and by tests.
CurlLibrary load_curl_library(const char* soname);

}  // namespace orvane
