// The library handle is never closed: the table is used until exit, and
// libcurl's global state (TLS back end, resolver) must not be torn down while
// a transport might still be alive.
#include "common/curl_library.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

#include "common/http_client.h"

namespace orvane {
namespace {

constexpr const char* kLoadFailure = "libcurl could not be loaded: ";

template <typename Function>
void resolve(void* library, const char* name, Function& target) {
  void* symbol = ::dlsym(library, name);
  if (symbol == nullptr) {
    throw HttpTransportError(std::string(kLoadFailure) + "missing function " + name);
  }
  target = reinterpret_cast<Function>(symbol);
}

}  // namespace

CurlLibrary load_curl_library(const char* soname) {
  void* library = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* reason = ::dlerror();
    throw HttpTransportError(std::string(kLoadFailure) + (reason ? reason : soname));
  }
  CurlLibrary curl;
  try {
    resolve(library, "curl_global_init", curl.global_init);
    resolve(library, "curl_easy_init", curl.easy_init);
    resolve(library, "curl_easy_setopt", curl.easy_setopt);
    resolve(library, "curl_easy_perform", curl.easy_perform);
    resolve(library, "curl_easy_getinfo", curl.easy_getinfo);
    resolve(library, "curl_easy_cleanup", curl.easy_cleanup);
    resolve(library, "curl_easy_strerror", curl.easy_strerror);
    resolve(library, "curl_slist_append", curl.slist_append);
    resolve(library, "curl_slist_free_all", curl.slist_free_all);
  } catch (...) {
    ::dlclose(library);
    throw;
  }
  return curl;
}

const CurlLibrary& curl_library() {
  static std::once_flag once;
  static CurlLibrary curl;
  static std::string failure;  // set once, under `once`; read-only afterwards
  std::call_once(once, [] {
    try {
      CurlLibrary loaded = load_curl_library("libcurl.so.4");
      if (const CURLcode code = loaded.global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK) {
        failure = std::string(kLoadFailure) + loaded.easy_strerror(code);
        return;
      }
      curl = loaded;
    } catch (const HttpTransportError& error) {
      failure = error.what();
    }
  });
  if (!failure.empty()) throw HttpTransportError(failure);
  return curl;
}

}  // namespace orvane
