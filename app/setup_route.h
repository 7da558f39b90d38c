// The setup route (POST "/api/setup"): checks a PlayMetrics sign-in and, when
// it works, stores it in the settings file.
//
// `configure_account(payload)`:
//   1. "email" trimmed and "password" as given (absent: empty); either empty
//      gives {"ok": false, "error": "Enter your PlayMetrics email and
//      password."} and nothing else happens.
//   2. Under the feed lock for the rest. Outside demo mode, when no Firebase
//      web key is configured: a "firebase_key" the page sent (trimmed, not
//      empty) is stored as PLAYMETRICS_FIREBASE_API_KEY; otherwise `find_key`
//      looks for the key in the PlayMetrics web app's own pages
//      (firebase_key.h) and stores what it finds. When neither gives a key the
//      answer is {"ok": false, "error": "Orvane could not find PlayMetrics'
//      sign-in key by itself. Follow the steps on this page to add it, then sign in
//      again.", "firebase_key_needed": true} and nothing else is stored.
//      Then `login` (test_login by default) with these credentials. A failed
//      sign-in is answered as it is (with "firebase_key_needed" true when the
//      page sent a key, so its field stays in view); nothing more is stored.
//   3. Stores, in this order, PLAYMETRICS_EMAIL, PLAYMETRICS_PASSWORD,
//      PLAYMETRICS_AUTO_SEND "0" when the previous e-mail (environment when not
//      empty, else the settings file) differs from the new one (trimmed, any
//      case), and ANTHROPIC_API_KEY trimmed whenever the payload has
//      "anthropic_key" (even empty), with write_env (which takes the config
//      lock after the feed lock). An I/O failure answers {"ok": false,
//      "error": "Login verified, but settings could not be saved. Your previous
//      settings are unchanged."}; a value write_env refuses answers its sentence.
//   4. Answers the sign-in result.
// `test_login(email, password)`: a new service client with writes off and
// these credentials reads the account record: {"ok": true, "name": its
// "first_name" ("" when absent), "team": the "name" of the first of its
// "teams" read as a list, or "(no team found)"}; any error gives {"ok": false,
// "error": its message}. Never throws; the password never reaches the answer.
//
// Callable from any request thread.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "common/json_text.h"

namespace orvane {

using LoginTester = std::function<json(const std::string& email, const std::string& password)>;
// Finds the web app's Firebase key (find_web_app_key by default).
using KeyFinder = std::function<std::optional<std::string>()>;

json test_login(const std::string& email, const std::string& password);

json configure_account(const json& payload, const LoginTester& login = test_login,
                       const KeyFinder& find_key = {});

// The field check of the route: each of "email", "password",
// "anthropic_key" and "firebase_key" that is present must be text without CR
// or LF. Gives
// "Invalid credentials." when one is not, else std::nullopt.
std::optional<std::string> check_setup_fields(const json& payload);

}  // namespace orvane
