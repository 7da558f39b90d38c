// Finding the Firebase web key that the PlayMetrics web app ships in its own
// pages, for a sign-in when none is configured. The key is public (every
// visitor's browser gets it); reading it saves the manager a trip through
// developer tools.
//
// `find_firebase_key`: GETs the web app's start page (origin + "/") and then
// the scripts it names on the same origin (at most `max_scripts`, in page
// order), and gives the first text matching the Firebase web key pattern
// ("AIza" and 35 of A-Z a-z 0-9 "_" "-", standing alone). The pages are only
// read as text, nothing in them is run. Every answer is cut off past
// `max_bytes`, and the whole search stops at `total_seconds` (each request
// gets what is left, at most `request_seconds`). Script addresses that leave
// the origin, or hold anything but plain URL characters, are skipped.
// Gives std::nullopt when no key turns up or the web app can't be reached.
// Never throws for what the web app answers. Thread-safe for distinct
// transports.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/http_client.h"
#include "common/time_util.h"

namespace orvane {

struct KeySearchLimits {
  std::size_t max_bytes = 4 * 1024 * 1024;
  std::size_t max_scripts = 24;
  double total_seconds = 12;
  double request_seconds = 6;
};

std::optional<std::string> find_firebase_key(HttpTransport& transport, const std::string& origin,
                                             const KeySearchLimits& limits = {},
                                             const Clock& clock = system_clock());

// The first Firebase web key in `text`, or std::nullopt.
std::optional<std::string> firebase_key_in(std::string_view text);

// The same-origin script addresses a page names, absolute, in page order,
// without repeats. `origin` is "scheme://host[:port]" without a trailing "/".
std::vector<std::string> same_origin_scripts(std::string_view page, const std::string& origin);

// The search against the configured web app origin (PLAYMETRICS_APP_ORIGIN)
// with a libcurl transport that has no cookie jar.
std::optional<std::string> find_web_app_key();

}  // namespace orvane
