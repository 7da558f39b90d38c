/*
 * Verifies a sign-in by reading the account through a service client, then writes the credentials
 * to the settings. The login check and the key search come in as callables, so a caller can
 * replace them. The login callable takes only an email and a password, so a new sign-in key has to
 * be in the settings before it runs, and it stays there when the login fails. Refused input, a
 * failed sign-in and a failed write come back as JSON answers with "ok" false.
 */
#include "app/setup_route.h"

#include <exception>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "app/feed_lock.h"
#include "app/firebase_key.h"
#include "common/env.h"
#include "common/json_util.h"
#include "common/settings.h"
#include "common/text.h"
#include "playmetrics_mcp/client.h"
#include "playmetrics_mcp/constants.h"

namespace orvane {
namespace {

std::string text_member(const json& payload, const char* key) {
  const auto it = payload.find(key);
  return it != payload.end() && it->is_string() ? it->get<std::string>() : std::string();
}

json failure(std::string_view message) {
  json result = json::object();
  result["ok"] = false;
  result["error"] = std::string(message);
  return result;
}

std::string previous_email() {
  if (auto current = env::get("PLAYMETRICS_EMAIL"); current && !current->empty()) return *current;
  const auto stored = read_env();
  const auto it = stored.find("PLAYMETRICS_EMAIL");
  return it == stored.end() ? std::string() : it->second;
}

// A key made only of blanks counts as none; a non-empty built-in default counts as configured.
bool firebase_key_configured() {
  return !trimmed(env::get_or("PLAYMETRICS_FIREBASE_API_KEY")).empty() ||
         !DEFAULT_FIREBASE_API_KEY().empty();
}

}  // namespace

json test_login(const std::string& email, const std::string& password) {
  try {
    ClientOptions options;
    options.enable_writes = false;
    options.email = email;
    options.password = password;
    PlayMetricsClient client(std::move(options));
    const json account = client.account();
    json result = json::object();
    result["ok"] = true;
    // The json default hands on a value of another type as it is, where a string default would
    // throw. value() itself needs an object, hence the guard.
    result["name"] = account.is_object() ? account.value("first_name", json("")) : json("");
    const json teams = as_list(account.is_object() ? account.value("teams", json()) : json());
    if (teams.empty() || !teams[0].is_object()) {
      result["team"] = "(no team found)";
    } else {
      result["team"] = teams[0].value("name", json());
    }
    return result;
  } catch (const std::exception& error) {
    return failure(error.what());
  } catch (...) {
    return failure("Sign-in failed.");
  }
}

// Absent fields pass. configure_account does not call this check and reads a non-text field as
// empty.
std::optional<std::string> check_setup_fields(const json& payload) {
  for (const char* key : {"email", "password", "anthropic_key", "firebase_key"}) {
    const auto it = payload.find(key);
    if (it == payload.end()) continue;
    if (!it->is_string()) return "Invalid credentials.";
    const auto& text = it->get_ref<const std::string&>();
    if (text.find_first_of("\r\n") != std::string::npos) return "Invalid credentials.";
  }
  return std::nullopt;
}

json configure_account(const json& payload, const LoginTester& login, const KeyFinder& find_key) {
  const std::string email = trimmed(text_member(payload, "email"));
  const std::string password = text_member(payload, "password");
  if (email.empty() || password.empty()) {
    return failure("Enter your PlayMetrics email and password.");
  }

  // This mutex is not recursive, so login and find_key must not take the feed lock themselves.
  std::lock_guard<std::mutex> hold(feed_lock());
  const std::string given_key = trimmed(text_member(payload, "firebase_key"));
  const bool key_from_page = !given_key.empty() && !flag("PLAYMETRICS_MOCK");
  // A key from the page is used even when one is configured, so it can replace a wrong one.
  if (!flag("PLAYMETRICS_MOCK") && (key_from_page || !firebase_key_configured())) {
    std::optional<std::string> key =
        key_from_page ? given_key : (find_key ? find_key() : find_web_app_key());
    if (!key) {
      json needed = failure(
          "Orvane could not find PlayMetrics' sign-in key by itself. Follow the steps on this "
          "page to add it, then sign in again.");
      needed["firebase_key_needed"] = true;
      return needed;
    }
    try {
      write_env({{"PLAYMETRICS_FIREBASE_API_KEY", *key}});
    } catch (const SettingsError& error) {
      return failure(error.what());
    } catch (const std::runtime_error&) {
      return failure("The sign-in key could not be saved. Your previous settings are unchanged.");
    }
  }
  json result = login(email, password);
  // Comparing as json keeps a non-boolean "ok" from throwing: 1 or "yes" counts as a failed
  // sign-in.
  if (!result.is_object() || result.value("ok", json(false)) != json(true)) {
    if (key_from_page && result.is_object()) result["firebase_key_needed"] = true;
    return result;
  }

  std::vector<std::pair<std::string, std::string>> updates = {
      {"PLAYMETRICS_EMAIL", email},
      {"PLAYMETRICS_PASSWORD", password},
  };
  // Has to run before write_env replaces the old address. With nothing stored, "" differs from the
  // new email, so a first setup also writes "0".
  if (lower_ascii(trimmed(previous_email())) != lower_ascii(email))
    updates.emplace_back("PLAYMETRICS_AUTO_SEND", "0");
  if (payload.contains("anthropic_key")) {
    updates.emplace_back("ANTHROPIC_API_KEY", trimmed(text_member(payload, "anthropic_key")));
  }
  try {
    write_env(updates);
  } catch (const SettingsError& error) {
    return failure(error.what());
  } catch (const std::runtime_error&) {
    return failure(
        "Login verified, but settings could not be saved. Your previous settings are unchanged.");
  }
  return result;
}

}  // namespace orvane
