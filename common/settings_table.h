// The table of every setting the system reads, and accessors that apply it.
//
// A "start" setting is read from the environment the program was launched
// with (env::launch), so neither the settings file nor a later env::set
// changes it; a "use" setting is read from the current environment at each
// call (callers merge the settings file first with load_dotenv). Flags are on
// only for the exact text "1" (after trimming, for a trimmed setting).
// Credentials must never reach a log line, an answer or a page: callers ask
// `is_credential` and report only whether such a setting is set.
//
// All functions are thread-safe. Naming a setting that is not in the table is
// a programming error and throws std::logic_error.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace orvane {

// A settings value that cannot be used: a multi-line or non-text value given
// to write_env, or a start number that does not parse (the local app turns
// that into its start failure). The text is the user's sentence.
class SettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class SettingRead { kStart, kUse };

// Where a setting's default text lives.
enum class SettingDefault {
  kNone,    // no default: absent reads as ""
  kText,    // `default_text` itself
  kHome,    // `default_text` as a file name in the home folder
  kHalvik,  // `default_text` as a file name in ~/.halvik
};

struct SettingInfo {
  std::string_view name;
  SettingRead read = SettingRead::kUse;
  SettingDefault default_kind = SettingDefault::kNone;
  std::string_view default_text = {};
  bool trimmed = false;            // surrounding white space removed before use
  bool blank_is_default = false;   // an empty value (after trimming) means the default
  bool flag = false;               // on only for "1"
  bool credential = false;         // never logged, answered or shown
  bool lower_case = false;         // lower-cased after trimming
  bool no_trailing_slash = false;  // every trailing "/" removed
};

// Every setting, in a fixed order.
std::span<const SettingInfo> settings_table();

// The table row of `name`; throws std::logic_error when there is none.
const SettingInfo& setting_info(std::string_view name);

// The value to use: read per the table (launch or current environment), then
// trimmed / lower-cased / trailing slashes removed as the row says; the
// default (resolved against the home folder where it is a file name) when the
// key is absent, or when it is blank and the row says blank means default.
std::string setting(std::string_view name);

// Like `setting` but read from the given environment whatever the row says
// (the settings file itself is a use setting for merges and a start setting
// for rewrites).
std::string setting_at(std::string_view name, SettingRead from);

// True when `setting(name)` is not empty.
bool setting_is_set(std::string_view name);

// True only when `setting(name)` is exactly "1".
bool flag(std::string_view name);

// True for the credentials: PLAYMETRICS_PASSWORD, PLAYMETRICS_RELAY_TOKEN,
// ANTHROPIC_API_KEY. False for names outside the table.
bool is_credential(std::string_view name);

// The start numbers. Each throws SettingsError naming the setting when its
// text does not parse.
// PLAYMETRICS_APP_PORT: a whole number 0..65535 (0: any free port).
int app_port();
// PLAYMETRICS_REFRESH_MINUTES times 60, cut toward zero, never under 15.
std::int64_t refresh_period_seconds();
// PLAYMETRICS_INBOX_MINUTES times 60, cut toward zero; 0 (or less): off.
std::int64_t inbox_period_seconds();
// PLAYMETRICS_DASHBOARD_PORT (a use setting): a whole number 0..65535.
int dashboard_port();

// The parsing behind those, for any text: a whole port number, and a period in
// whole seconds from decimal minutes (periods are capped at 10^9 seconds so
// callers can turn them into any std::chrono duration). `name` is used in the
// error text.
int parse_port(std::string_view name, std::string_view text);
std::int64_t parse_period_seconds(std::string_view name, std::string_view text);

}  // namespace orvane
