// One curl easy handle per transport: it keeps the cookie engine and the
// connection cache across requests. The handle is never reset (a reset turns
// the cookie engine off), so each exchange sets every per-request option.
//
// libcurl is loaded on first need (common/curl_library.h): the handle is made
// at the first exchange or cookie-jar read, so a transport that is built but
// never used (demo mode) costs nothing. Cookie lines added before then wait in
// a list and go into the handle, in order, right after it is made.
#include "common/http_client.h"

#include "common/curl_library.h"
#include "common/env.h"
#include "common/text.h"

namespace orvane {
namespace {

struct BodySink {
  std::string* body;
  std::size_t limit;  // 0: none
};

// Returning less than was given makes curl end the exchange with an error.
size_t collect_body(char* data, size_t size, size_t count, void* target) {
  auto* sink = static_cast<BodySink*>(target);
  if (sink->limit != 0 && sink->body->size() + size * count > sink->limit) return 0;
  sink->body->append(data, size * count);
  return size * count;
}

// Header lines of the final answer: a new status line (after 100 Continue)
// starts the list again.
size_t collect_header(char* data, size_t size, size_t count, void* target) {
  auto* headers = static_cast<HeaderList*>(target);
  std::string_view line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    headers->clear();
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    headers->emplace_back(std::string(trim_http(line.substr(0, colon))),
                          std::string(trim_http(line.substr(colon + 1))));
  }
  return size * count;
}

struct SlistDeleter {
  const CurlLibrary* curl;
  void operator()(curl_slist* list) const { curl->slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

}  // namespace

std::string HttpResult::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equals_ignore_case(key, name)) return value;
  }
  return "";
}

std::string url_without_query(std::string_view url) {
  return std::string(url.substr(0, url.find('?')));
}

struct CurlTransport::Impl {
  bool cookie_engine = true;
  std::size_t max_body_bytes = 0;
  const CurlLibrary* curl = nullptr;         // set with `handle`
  CURL* handle = nullptr;                    // made on first need
  std::vector<std::string> pending_cookies;  // added while `handle` is null

  ~Impl() {
    if (handle != nullptr) curl->easy_cleanup(handle);
  }

  // The easy handle, made (and libcurl loaded) on the first call. Throws
  // HttpTransportError when libcurl can't be loaded or initialised.
  CURL* ensure_handle() {
    if (handle != nullptr) return handle;
    const CurlLibrary& api = curl_library();
    CURL* made = api.easy_init();
    if (made == nullptr) throw HttpTransportError("could not initialise libcurl");
    curl = &api;
    handle = made;
    if (cookie_engine) api.easy_setopt(made, CURLOPT_COOKIEFILE, "");  // on, nothing read
    api.easy_setopt(made, CURLOPT_PROTOCOLS_STR, "http,https");
    api.easy_setopt(made, CURLOPT_FOLLOWLOCATION, 0L);
    api.easy_setopt(made, CURLOPT_NOSIGNAL, 1L);
    api.easy_setopt(made, CURLOPT_WRITEFUNCTION, collect_body);
    api.easy_setopt(made, CURLOPT_HEADERFUNCTION, collect_header);
    for (const std::string& line : pending_cookies) {
      api.easy_setopt(made, CURLOPT_COOKIELIST, line.c_str());
    }
    pending_cookies.clear();
    return made;
  }
};

CurlTransport::CurlTransport(bool cookie_engine) : impl_(std::make_unique<Impl>()) {
  impl_->cookie_engine = cookie_engine;
}

CurlTransport::~CurlTransport() = default;

void CurlTransport::set_max_body_bytes(std::size_t limit) { impl_->max_body_bytes = limit; }

HttpResult CurlTransport::send(const std::string& method, const std::string& url,
                               const HeaderList& headers, const std::string& body,
                               double timeout_seconds) {
  CURL* curl = impl_->ensure_handle();
  const CurlLibrary& api = *impl_->curl;
  api.easy_setopt(curl, CURLOPT_URL, url.c_str());
  const long timeout_ms = static_cast<long>(timeout_seconds * 1000);
  api.easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms);
  api.easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
  if (const auto bundle = env::get("SSL_CERT_FILE"); bundle && !bundle->empty()) {
    api.easy_setopt(curl, CURLOPT_CAINFO, bundle->c_str());
  }

  // Every per-request option is set on every call (the handle is reused).
  const bool sends_body = !body.empty() || (method != "GET" && method != "HEAD");
  api.easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  api.easy_setopt(curl, CURLOPT_NOBODY, method == "HEAD" ? 1L : 0L);
  if (sends_body) {
    api.easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    api.easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  }
  const bool custom = method != "HEAD" && (sends_body ? method != "POST" : method != "GET");
  api.easy_setopt(curl, CURLOPT_CUSTOMREQUEST, custom ? method.c_str() : nullptr);

  // curl adds "Accept: */*" and "Expect: 100-continue" by itself; a caller's
  // header replaces the former, and the latter is switched off. "Name;" sends
  // a header with an empty value ("Name:" would remove it).
  Slist list(nullptr, SlistDeleter{&api});
  auto append = [&api, &list](const std::string& line) {
    curl_slist* grown = api.slist_append(list.get(), line.c_str());
    if (grown == nullptr) throw std::bad_alloc();
    list.release();
    list.reset(grown);
  };
  bool has_content_type = false;
  for (const auto& [name, value] : headers) {
    if (equals_ignore_case(name, "Content-Type")) has_content_type = true;
    append(value.empty() ? name + ";" : name + ": " + value);
  }
  append("Expect:");
  if (sends_body && !has_content_type) append("Content-Type:");
  api.easy_setopt(curl, CURLOPT_HTTPHEADER, list.get());

  HttpResult result;
  BodySink sink{&result.body, impl_->max_body_bytes};
  api.easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  api.easy_setopt(curl, CURLOPT_HEADERDATA, &result.headers);
  char error_text[CURL_ERROR_SIZE] = {};
  api.easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);

  const CURLcode code = api.easy_perform(curl);
  api.easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  api.easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  api.easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
  api.easy_setopt(curl, CURLOPT_HEADERDATA, nullptr);
  if (code != CURLE_OK) {
    // curl's detail can quote the URL; keep only its reason.
    std::string reason = api.easy_strerror(code);
    std::string detail = error_text;
    if (!detail.empty() && detail.find('?') == std::string::npos) reason += " (" + detail + ")";
    // Bytes of the request already written: the peer was reached and the
    // failure is one of waiting for or reading the answer.
    long request_size = 0;
    api.easy_getinfo(curl, CURLINFO_REQUEST_SIZE, &request_size);
    throw HttpTransportError(reason, request_size > 0);
  }
  long status = 0;
  api.easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  result.status = static_cast<int>(status);
  return result;
}

std::vector<std::string> CurlTransport::cookie_lines() {
  if (impl_->handle == nullptr && impl_->pending_cookies.empty()) return {};
  CURL* curl = nullptr;
  try {
    curl = impl_->ensure_handle();
  } catch (const HttpTransportError&) {
    return impl_->pending_cookies;  // no libcurl: the jar is what was added
  }
  const CurlLibrary& api = *impl_->curl;
  std::vector<std::string> lines;
  curl_slist* cookies = nullptr;
  if (api.easy_getinfo(curl, CURLINFO_COOKIELIST, &cookies) != CURLE_OK) return lines;
  for (curl_slist* item = cookies; item != nullptr; item = item->next)
    lines.emplace_back(item->data);
  api.slist_free_all(cookies);
  return lines;
}

void CurlTransport::add_cookie_line(const std::string& line) {
  if (impl_->handle == nullptr) {
    impl_->pending_cookies.push_back(line);
  } else {
    impl_->curl->easy_setopt(impl_->handle, CURLOPT_COOKIELIST, line.c_str());
  }
}

}  // namespace orvane
