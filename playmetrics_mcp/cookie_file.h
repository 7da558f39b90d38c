// The persistent PlayMetrics cookie file and its conversion to and from the
// HTTP transport's cookie jar (curl's Netscape cookie lines).
//
// File format: libwww-perl's cookie jar text. First line "#LWP-Cookies-2.0";
// then one line per cookie: "Set-Cookie3: " name=value; path="..."; domain=...;
// path_spec; secure; expires="YYYY-MM-DD hh:mm:ssZ" (or discard for a
// session-only cookie); HttpOnly; version=0. A value that is not a plain word
// is written in double quotes with backslash escapes; attributes are separated
// by "; ". Files are written atomically with mode 0600.
// All functions are pure or touch only the named file; thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane {

struct StoredCookie {
  std::string name;
  std::string value;
  std::string domain;  // a leading "." marks a domain cookie (subdomains match)
  std::string path = "/";
  bool secure = false;
  bool http_only = false;
  std::optional<std::int64_t> expires;  // epoch seconds; none: session-only

  bool same_slot(const StoredCookie& other) const {
    return name == other.name && domain == other.domain && path == other.path;
  }
};

// curl's Netscape line -> cookie; std::nullopt for a line that is not one.
std::optional<StoredCookie> cookie_from_netscape(std::string_view line);
// Cookie -> curl's Netscape line (expires 0 for session-only).
std::string netscape_line(const StoredCookie& cookie);

// The whole file text for these cookies.
std::string lwp_text(const std::vector<StoredCookie>& cookies);
// Parses file text; std::nullopt when it is malformed (wrong first line, or a
// cookie line without name or domain). Session-only and expired cookies kept.
std::optional<std::vector<StoredCookie>> parse_lwp(std::string_view text);

// Reads the file; a missing, unreadable or malformed file gives no cookies.
std::vector<StoredCookie> load_cookie_file(const std::filesystem::path& path);
// Replaces the file atomically (mode 0600), first removing temporaries that
// earlier saves killed part way left beside it. Throws std::exception on failure.
void save_cookie_file(const std::filesystem::path& path, const std::vector<StoredCookie>& cookies);

}  // namespace orvane
