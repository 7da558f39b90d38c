// One curl easy handle per transport: it keeps the cookie engine and the
// connection cache across requests. The handle is never reset (a reset turns
// the cookie engine off), so each exchange sets every per-request option.
#include "common/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "common/env.h"

namespace orvane {
namespace {

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t collect_body(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

std::string trim(std::string_view text) {
  const auto* blanks = " \t\r\n";
  const auto begin = text.find_first_not_of(blanks);
  if (begin == std::string_view::npos) return "";
  const auto end = text.find_last_not_of(blanks);
  return std::string(text.substr(begin, end - begin + 1));
}

// Header lines of the final answer: a new status line (after 100 Continue)
// starts the list again.
size_t collect_header(char* data, size_t size, size_t count, void* target) {
  auto* headers = static_cast<HeaderList*>(target);
  std::string_view line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    headers->clear();
  } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
    headers->emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }
  return size * count;
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

}  // namespace

std::string HttpResult::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return value;
  }
  return "";
}

std::string url_without_query(std::string_view url) {
  return std::string(url.substr(0, url.find('?')));
}

struct CurlTransport::Impl {
  CURL* handle = nullptr;
};

CurlTransport::CurlTransport(bool cookie_engine) : impl_(std::make_unique<Impl>()) {
  global_init();
  impl_->handle = curl_easy_init();
  if (impl_->handle == nullptr) throw std::runtime_error("could not initialise libcurl");
  CURL* curl = impl_->handle;
  if (cookie_engine) curl_easy_setopt(curl, CURLOPT_COOKIEFILE, "");  // on, nothing read
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect_header);
}

CurlTransport::~CurlTransport() { curl_easy_cleanup(impl_->handle); }

HttpResult CurlTransport::send(const std::string& method, const std::string& url,
                               const HeaderList& headers, const std::string& body,
                               double timeout_seconds) {
  CURL* curl = impl_->handle;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  const long timeout_ms = static_cast<long>(timeout_seconds * 1000);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
  if (const auto bundle = env::get("SSL_CERT_FILE"); bundle && !bundle->empty()) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, bundle->c_str());
  }

  // Every per-request option is set on every call (the handle is reused).
  const bool sends_body = !body.empty() || (method != "GET" && method != "HEAD");
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_NOBODY, method == "HEAD" ? 1L : 0L);
  if (sends_body) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  }
  const bool custom = method != "HEAD" && (sends_body ? method != "POST" : method != "GET");
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, custom ? method.c_str() : nullptr);

  // curl adds "Accept: */*" and "Expect: 100-continue" by itself; a caller's
  // header replaces the former, and the latter is switched off. "Name;" sends
  // a header with an empty value ("Name:" would remove it).
  Slist list;
  auto append = [&list](const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) throw std::bad_alloc();
    list.release();
    list.reset(grown);
  };
  bool has_content_type = false;
  for (const auto& [name, value] : headers) {
    if (same_name(name, "Content-Type")) has_content_type = true;
    append(value.empty() ? name + ";" : name + ": " + value);
  }
  append("Expect:");
  if (sends_body && !has_content_type) append("Content-Type:");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list.get());

  HttpResult result;
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &result.body);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &result.headers);
  char error_text[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);

  const CURLcode code = curl_easy_perform(curl);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, nullptr);
  if (code != CURLE_OK) {
    // curl's detail can quote the URL; keep only its reason.
    std::string reason = curl_easy_strerror(code);
    std::string detail = error_text;
    if (!detail.empty() && detail.find('?') == std::string::npos) reason += " (" + detail + ")";
    throw HttpTransportError(reason);
  }
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  result.status = static_cast<int>(status);
  return result;
}

std::vector<std::string> CurlTransport::cookie_lines() {
  std::vector<std::string> lines;
  curl_slist* cookies = nullptr;
  if (curl_easy_getinfo(impl_->handle, CURLINFO_COOKIELIST, &cookies) != CURLE_OK) return lines;
  for (curl_slist* item = cookies; item != nullptr; item = item->next)
    lines.emplace_back(item->data);
  curl_slist_free_all(cookies);
  return lines;
}

void CurlTransport::add_cookie_line(const std::string& line) {
  curl_easy_setopt(impl_->handle, CURLOPT_COOKIELIST, line.c_str());
}

}  // namespace orvane
