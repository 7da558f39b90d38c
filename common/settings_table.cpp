// The one settings table. A row names how the value is read (launch or
// current environment), how its text is cleaned and what its default is.
// Numbers are parsed by from_chars on the trimmed text; a leading "+" is
// accepted, as is usual for such settings.
#include "common/settings_table.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <filesystem>

#include "common/env.h"
#include "common/paths.h"
#include "common/settings_text.h"

namespace orvane {
namespace {

using enum SettingRead;
using enum SettingDefault;

// Blank PLAYMETRICS_FIREBASE_API_KEY: the service client uses its built-in key,
// so no default text here. The start settings that point the outside services
// elsewhere default to "" (the built-in addresses).
constexpr std::array kTable = {
    SettingInfo{.name = "PLAYMETRICS_EMAIL", .trimmed = true},
    SettingInfo{.name = "PLAYMETRICS_PASSWORD", .credential = true},
    SettingInfo{.name = "PLAYMETRICS_FIREBASE_API_KEY", .trimmed = true, .blank_is_default = true},
    SettingInfo{.name = "PLAYMETRICS_ENABLE_WRITES", .flag = true},
    SettingInfo{.name = "PLAYMETRICS_COOKIE_FILE", .trimmed = true},
    SettingInfo{.name = "PLAYMETRICS_BUILD_VERSION",
                .read = kStart,
                .default_kind = kText,
                .default_text = "76233e4517f3bb07907006be2b880de82e2cb43c",
                .trimmed = true,
                .blank_is_default = true},
    SettingInfo{.name = "PLAYMETRICS_DEBUG", .flag = true},
    SettingInfo{.name = "PLAYMETRICS_MOCK", .flag = true},
    SettingInfo{.name = "PLAYMETRICS_MOCK_FILE",
                .read = kStart,
                .default_kind = kHome,
                .default_text = ".playmetrics-mock.json",
                .trimmed = true,
                .blank_is_default = true},
    SettingInfo{.name = "PLAYMETRICS_ENV_FILE",
                .default_kind = kHome,
                .default_text = ".env",
                .blank_is_default = true},
    SettingInfo{.name = "PLAYMETRICS_APP_PORT",
                .read = kStart,
                .default_kind = kText,
                .default_text = "8765"},
    SettingInfo{.name = "PLAYMETRICS_APP_NO_BROWSER", .flag = true},
    SettingInfo{.name = "PLAYMETRICS_REFRESH_MINUTES",
                .read = kStart,
                .default_kind = kText,
                .default_text = "90"},
    SettingInfo{.name = "PLAYMETRICS_INBOX_MINUTES",
                .read = kStart,
                .default_kind = kText,
                .default_text = "180"},
    SettingInfo{
        .name = "PLAYMETRICS_DASHBOARD_PORT", .default_kind = kText, .default_text = "8765"},
    SettingInfo{.name = "PLAYMETRICS_WATCH_STATE",
                .read = kStart,
                .default_kind = kHome,
                .default_text = ".playmetrics-watch-state.json",
                .blank_is_default = true},
    SettingInfo{.name = "PLAYMETRICS_DASHBOARD_DATA",
                .read = kStart,
                .default_kind = kHalvik,
                .default_text = "dashboard-data.json",
                .blank_is_default = true},
    SettingInfo{.name = "PLAYMETRICS_PREFS",
                .read = kStart,
                .default_kind = kHome,
                .default_text = ".playmetrics-prefs.json",
                .blank_is_default = true},
    SettingInfo{.name = "PLAYMETRICS_ROSTER_SNAP",
                .read = kStart,
                .default_kind = kHome,
                .default_text = ".playmetrics-roster-snap.json",
                .blank_is_default = true},
    SettingInfo{.name = "HALVIK_FINANCE_DB",
                .read = kStart,
                .default_kind = kHalvik,
                .default_text = "finance.sqlite3",
                .blank_is_default = true},
    SettingInfo{.name = "PLAYMETRICS_RELAY_URL", .trimmed = true, .no_trailing_slash = true},
    SettingInfo{.name = "PLAYMETRICS_RELAY_TOKEN", .trimmed = true, .credential = true},
    SettingInfo{.name = "ANTHROPIC_API_KEY", .trimmed = true, .credential = true},
    SettingInfo{.name = "ANTHROPIC_MODEL",
                .read = kStart,
                .default_kind = kText,
                .default_text = "claude-sonnet-5"},
    SettingInfo{.name = "PLAYMETRICS_AUTO_SEND", .trimmed = true, .flag = true},
    SettingInfo{.name = "PLAYMETRICS_AUTO_SEND_KINDS", .trimmed = true, .lower_case = true},
    SettingInfo{.name = "SSL_CERT_FILE"},
    SettingInfo{.name = "PLAYMETRICS_API_BASE", .read = kStart},
    SettingInfo{.name = "PLAYMETRICS_APP_ORIGIN", .read = kStart},
    SettingInfo{.name = "PLAYMETRICS_IDENTITY_TOOLKIT_URL", .read = kStart},
    SettingInfo{.name = "PLAYMETRICS_SECURE_TOKEN_URL", .read = kStart},
    SettingInfo{.name = "ANTHROPIC_BASE_URL", .read = kStart},
};

// Gives a pointer into the static table, so it stays valid for the whole run, or null for an
// unknown name. setting_info turns that null into an exception, while is_credential answers false.
const SettingInfo* find_row(std::string_view name) {
  for (const SettingInfo& row : kTable) {
    if (row.name == name) return &row;
  }
  return nullptr;
}

// Home-based defaults are resolved at each call instead of being stored in the table.
// PLAYMETRICS_DASHBOARD_DATA, for example, becomes dashboard-data.json inside halvik_dir().
std::string default_value(const SettingInfo& row) {
  switch (row.default_kind) {
    case kNone:
      return "";
    case kText:
      return std::string(row.default_text);
    case kHome:
      return (std::filesystem::path(env::home()) / row.default_text).string();
    case kHalvik:
      return (halvik_dir() / row.default_text).string();
  }
  // Reached only by a value outside the enumerators, since each listed kind returns above.
  return "";
}

// The order matters: trimming first exposes a slash that white space would hide. With both rules
// on, "a/b// " becomes "a/b//" and then "a/b".
std::string clean(const SettingInfo& row, std::string value) {
  if (row.trimmed) value = std::string(settings_text::trim(value));
  if (row.lower_case) {
    // Only ASCII letters change, whatever the locale, so the bytes of multi-byte UTF-8 characters
    // pass through intact.
    std::transform(value.begin(), value.end(), value.begin(), [](unsigned char c) {
      return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
  }
  // A value made only of slashes ends up empty.
  if (row.no_trailing_slash) {
    while (!value.empty() && value.back() == '/') value.pop_back();
  }
  return value;
}

// Builds the error for the caller to throw. The message quotes the text as given, before trimming,
// so this must not be used for a credential's value.
SettingsError number_error(std::string_view name, std::string_view text, std::string_view what) {
  return SettingsError(std::string(name) + " must be " + std::string(what) + ", not \"" +
                       std::string(text) + "\".");
}

// The trimmed text without one leading "+".
std::string_view number_text(std::string_view text) {
  std::string_view trimmed = settings_text::trim(text);
  // std::from_chars does not accept a leading "+" itself. Only one is dropped, so "++5" becomes
  // "+5" and still fails to parse.
  if (!trimmed.empty() && trimmed.front() == '+') trimmed.remove_prefix(1);
  return trimmed;
}

// In nanoseconds this is 10^18, which still fits a signed 64-bit count (about 9.2 * 10^18).
constexpr std::int64_t kMaxPeriodSeconds = 1'000'000'000;

}  // namespace

std::span<const SettingInfo> settings_table() { return kTable; }

const SettingInfo& setting_info(std::string_view name) {
  const SettingInfo* row = find_row(name);
  if (row == nullptr) throw std::logic_error("unknown setting " + std::string(name));
  return *row;
}

std::string setting(std::string_view name) { return setting_at(name, setting_info(name).read); }

// Unlike setting, this ignores the row's own read field, but cleaning and defaults still follow
// the row.
std::string setting_at(std::string_view name, SettingRead from) {
  const SettingInfo& row = setting_info(name);
  std::string key(name);
  std::optional<std::string> raw = from == kStart ? env::launch(key) : env::get(key);
  // An absent key takes the default as it stands, without passing through clean.
  if (!raw) return default_value(row);
  std::string value = clean(row, std::move(*raw));
  // Tested after cleaning, so a value of spaces counts as blank only in a trimmed row; for
  // PLAYMETRICS_PREFS, which is not trimmed, the spaces are kept as the value.
  if (value.empty() && row.blank_is_default) return default_value(row);
  return value;
}

// A row with a non-empty default counts as set even when its key is absent.
bool setting_is_set(std::string_view name) { return !setting(name).empty(); }

// "true" and "yes" read as off. " 1" is on for PLAYMETRICS_AUTO_SEND, whose row is trimmed, but
// off for PLAYMETRICS_DEBUG, whose row is not.
bool flag(std::string_view name) { return setting(name) == "1"; }

bool is_credential(std::string_view name) {
  const SettingInfo* row = find_row(name);
  return row != nullptr && row->credential;
}

int parse_port(std::string_view name, std::string_view text) {
  std::string_view digits = number_text(text);
  int port = -1;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  // Comparing end with the end of the text refuses partial matches such as "80a", where parsing
  // stops after "80". A number like 70000 fits an int and is refused by the range test, while one
  // too large for an int is reported through ec.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || port < 0 ||
      port > 65535) {
    throw number_error(name, text, "a whole number from 0 to 65535");
  }
  return port;
}

std::int64_t parse_period_seconds(std::string_view name, std::string_view text) {
  std::string_view digits = number_text(text);
  double minutes = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), minutes,
                                   std::chars_format::general);
  // The general format takes "1.5" and "1e3", but also "inf" and "nan", which the isfinite test
  // refuses. "0x10" fails because parsing stops at the "x".
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() ||
      !std::isfinite(minutes)) {
    throw number_error(name, text, "a number of minutes");
  }
  // 1.5 minutes gives 90 seconds, and 0.33 gives 19.8, cut to 19. The limits are applied while the
  // value is still a double, because converting one outside the integer's range is undefined; a
  // product that overflows to infinity is also caught by the cap.
  double seconds = std::trunc(minutes * 60.0);
  if (seconds > static_cast<double>(kMaxPeriodSeconds)) return kMaxPeriodSeconds;
  if (seconds < -static_cast<double>(kMaxPeriodSeconds)) return -kMaxPeriodSeconds;
  return static_cast<std::int64_t>(seconds);
}

// A key that is set but empty does not fall back to 8765, because its row lacks blank_is_default;
// the empty text reaches parse_port, which throws.
int app_port() { return parse_port("PLAYMETRICS_APP_PORT", setting("PLAYMETRICS_APP_PORT")); }

int dashboard_port() {
  return parse_port("PLAYMETRICS_DASHBOARD_PORT", setting("PLAYMETRICS_DASHBOARD_PORT"));
}

// The default of 90 minutes gives 5400 seconds. An input of 0.1 gives 6 and is raised to 15, as
// are zero and negative periods, so this period cannot be switched off.
std::int64_t refresh_period_seconds() {
  return std::max<std::int64_t>(15, parse_period_seconds("PLAYMETRICS_REFRESH_MINUTES",
                                                         setting("PLAYMETRICS_REFRESH_MINUTES")));
}

// Negative periods become 0, so callers have a single value to test for off. The default of 180
// minutes gives 10800 seconds.
std::int64_t inbox_period_seconds() {
  return std::max<std::int64_t>(
      0, parse_period_seconds("PLAYMETRICS_INBOX_MINUTES", setting("PLAYMETRICS_INBOX_MINUTES")));
}

}  // namespace orvane
