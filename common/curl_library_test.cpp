/*
 * Checks that libcurl is loaded on demand and that load failures are reported usefully. The first
 * test watches the process's loaded libraries around a transport's first request to a local fake
 * server. The second calls the loader directly with unsuitable library names, then compares a good
 * table with the shared one.
 */
#include "common/curl_library.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "common/http_client.h"
#include "tests/fakes/fake_http_server.h"

namespace orvane {
namespace {

// RTLD_NOLOAD returns a handle only if the library is already resident, so asking does not load
// it. A successful call still takes a reference, which dlclose gives back.
bool curl_is_loaded() {
  void* handle = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_NOLOAD);
  if (handle != nullptr) ::dlclose(handle);
  return handle != nullptr;
}

// Each test runs in its own process under ctest, so nothing else has loaded
// libcurl before this one looks.
TEST(CurlLibrary, LoadedAtTheFirstExchangeNotWhenATransportIsMade) {
  // curl_library() never closes its handle, so once loaded in this process the library stays
  // loaded and the check below could not hold.
  if (curl_is_loaded()) GTEST_SKIP() << "libcurl was loaded by an earlier test in this process";
  testing::FakeHttpServer server(
      [](const testing::RecordedRequest&) { return testing::json_reply(nullptr); });
  CurlTransport transport;
  transport.add_cookie_line("127.0.0.1\tFALSE\t/\tFALSE\t0\tsid\tv1");
  EXPECT_FALSE(curl_is_loaded());

  // The cookie added before loading goes out with the first request.
  EXPECT_EQ(transport.send("GET", server.base_url() + "/", {}, "", 10).status, 200);
  EXPECT_TRUE(curl_is_loaded());
  EXPECT_EQ(server.requests().at(0).header("Cookie"), "sid=v1");
  EXPECT_EQ(transport.cookie_lines().size(), 1u);
}

TEST(CurlLibrary, LoadFailuresNameTheirReason) {
  struct Case {
    const char* soname;
    std::string reason;  // expected within what()
  };
  // The first name fails in dlopen; the second opens but lacks the first function that the loader
  // resolves.
  const Case cases[] = {
      {"libno-such-library-here.so.4", "libno-such-library-here.so.4"},
      {"libc.so.6", "missing function curl_global_init"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.soname);
    try {
      load_curl_library(c.soname);
      ADD_FAILURE() << "loaded";
    } catch (const HttpTransportError& error) {
      const std::string text = error.what();
      EXPECT_EQ(text.rfind("libcurl could not be loaded: ", 0), 0u) << text;
      EXPECT_NE(text.find(c.reason), std::string::npos) << text;
    }
  }
  const CurlLibrary curl = load_curl_library("libcurl.so.4");
  EXPECT_NE(curl.slist_free_all, nullptr);
  EXPECT_STREQ(curl.easy_strerror(CURLE_OK), curl_library().easy_strerror(CURLE_OK));
}

}  // namespace
}  // namespace orvane
