#include "app/dashboard_routes.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "agent/agent_error.h"
#include "app/account_files.h"
#include "app/run_record.h"
#include "app/status.h"
#include "common/atomic_file.h"
#include "common/error_name.h"
#include "common/file_cache.h"
#include "common/json_util.h"
#include "common/settings.h"
#include "playmetrics_mcp/api_error.h"
#include "storage/storage.h"
#include "web/response.h"

namespace orvane {
namespace {

constexpr std::string_view kDataPath = "/dashboard-data.json";
constexpr std::string_view kStatusPath = "/api/status";
constexpr const char* kNoAi = "No AI configured (key or relay) - set it up first.";

// The result with "ok": true added last (a member already named "ok" keeps
// its place and takes the value).
json with_ok(json result) {
  if (!result.is_object()) result = json::object();
  result["ok"] = true;
  return result;
}

// The errors whose message is meant for the manager as it is.
bool is_user_error(const std::exception& error) {
  return dynamic_cast<const ApiError*>(&error) != nullptr ||
         dynamic_cast<const agent::AgentError*>(&error) != nullptr;
}

bool is_bool_or_absent(const json& payload, const char* key) {
  const auto it = payload.find(key);
  return it == payload.end() || it->is_boolean();
}

// The drafts that need the manager, as Home's header counts them: those that
// can be sent from here now and those whose send needs checking. Sent ones
// and drafts to answer elsewhere don't count.
std::size_t drafts_to_review(const json& document, const Assistant& ops) {
  const json& actions = json_member(document, "actions");
  if (!actions.is_array()) return 0;
  std::size_t count = 0;
  for (const json& action : actions) {
    if (!action.is_object()) continue;
    const json& state = json_member(action, "delivery_state");
    if (state == "sent" || truthy(json_member(action, "sent_at"))) continue;
    if (state == "sending" || state == "unknown" || ops.team_action(action)) ++count;
  }
  return count;
}

HttpResponse watch_answer(const Assistant& ops, std::mutex& feed_lock, bool with_feed, bool reset) {
  if (!ops.ai_configured()) return error_response(kNoAi, 400);
  try {
    std::lock_guard<std::mutex> hold(feed_lock);
    if (with_feed) ops.build_feed(false);
    json result = ops.run_watch(reset);
    // "actions" counts the whole queue; the check's notice counts what needs the manager.
    if (!reset && result.is_object() && json_member(result, "status") == "ok")
      result["to_review"] = drafts_to_review(agent::load_prev_data(), ops);
    return json_response(with_ok(std::move(result)));
  } catch (const std::exception& error) {
    if (is_user_error(error)) return error_response(error.what(), 400);
    return error_response(describe_error(error), 500);
  }
}

}  // namespace

// The whole message is kept with the text it was made from, and made again
// when the status text changed.
HttpResponse status_answer(const Assistant& ops) {
  static std::mutex mutex;
  static std::shared_ptr<const std::string> made_from;  // guarded by mutex
  static std::shared_ptr<const std::string> message;    // guarded by mutex
  const auto text = kept_status_text(ops, background_run_record().snapshot());
  HttpResponse response;
  response.status = 200;
  response.content_type = std::string(kJsonType);
  std::lock_guard lock(mutex);
  if (made_from != text) {
    response.body = *text;
    message = std::make_shared<const std::string>(serialize_response(response, kStatusPath, ""));
    response.body = std::string();
    made_from = text;
  }
  response.message = message;
  return response;
}

HttpResponse data_document_answer(json document, const Assistant& ops) {
  if (auto actions = document.find("actions"); actions != document.end() && actions->is_array()) {
    for (json& action : *actions) {
      if (!action.is_object()) continue;
      action["revision"] = ops.action_revision(action);
      action["can_send"] =
          ops.sendable_action ? ops.sendable_action(action) : ops.team_action(action);
    }
  }
  const int status = document.empty() ? 404 : 200;
  return json_response(document, status);
}

// The answer is kept, as the whole message, with the file it was made from,
// and made again when that file changed or another Assistant table asks.
HttpResponse data_answer(const Assistant& ops) {
  struct Kept {
    const Assistant* ops;
    HttpResponse answer;
  };
  static FileCache<Kept> cache;
  const auto path = account_files()->dashboard_data;
  const auto make = [&](const std::optional<std::string>& text) {
    HttpResponse answer = data_document_answer(json_object_from_text(text), ops);
    answer.message = std::make_shared<const std::string>(serialize_response(answer, kDataPath, ""));
    answer.body = std::string();
    return Kept{&ops, std::move(answer)};
  };
  auto kept = cache.get(path, make);
  if (kept && kept->ops != &ops) {
    cache.clear();
    kept = cache.get(path, make);
  }
  if (kept) return kept->answer;
  return data_document_answer(json::object(), ops);  // unreadable: as no document
}

std::optional<std::string> check_refresh_fields(const json& payload) {
  if (!is_bool_or_absent(payload, "reset")) return "reset must be a boolean.";
  return std::nullopt;
}

HttpResponse refresh_answer(const json& payload, const Assistant& ops, std::mutex& feed_lock) {
  const bool reset = payload.value("reset", json(false)) == json(true);
  try {
    std::lock_guard<std::mutex> hold(feed_lock);
    return json_response(with_ok(ops.build_feed(reset)));
  } catch (const ApiError& error) {
    return error_response(error.what(), 400);
  } catch (const std::exception& error) {
    return error_response(describe_error(error), 500);
  }
}

HttpResponse check_answer(const Assistant& ops, std::mutex& feed_lock) {
  return watch_answer(ops, feed_lock, true, false);
}

HttpResponse baseline_answer(const Assistant& ops, std::mutex& feed_lock) {
  return watch_answer(ops, feed_lock, false, true);
}

std::optional<std::string> check_autosend_fields(const json& payload) {
  const std::string invalid = "Invalid auto-send settings.";
  if (!is_bool_or_absent(payload, "enabled")) return invalid;
  const auto kinds = payload.find("kinds");
  if (kinds == payload.end()) return std::nullopt;
  if (!kinds->is_array()) return invalid;
  // The fixed list of kinds is the same in every Assistant table.
  const auto& known = assistant().all_auto_send_kinds;
  for (const json& kind : *kinds) {
    if (!kind.is_string() ||
        std::find(known.begin(), known.end(), kind.get<std::string>()) == known.end())
      return invalid;
  }
  return std::nullopt;
}

HttpResponse autosend_answer(const json& payload, const Assistant& ops, std::mutex& feed_lock) {
  std::vector<std::pair<std::string, std::string>> updates;
  if (auto enabled = payload.find("enabled"); enabled != payload.end()) {
    updates.emplace_back("PLAYMETRICS_AUTO_SEND", enabled->get<bool>() ? "1" : "0");
  }
  if (auto kinds = payload.find("kinds"); kinds != payload.end()) {
    std::string joined;
    for (const json& kind : *kinds) {
      if (!joined.empty()) joined += ",";
      joined += kind.get<std::string>();
    }
    updates.emplace_back("PLAYMETRICS_AUTO_SEND_KINDS", joined.empty() ? "none" : joined);
  }
  {
    std::lock_guard<std::mutex> hold(feed_lock);
    write_env(updates);
  }
  std::vector<std::string> kinds = ops.auto_send_kinds();
  std::sort(kinds.begin(), kinds.end());
  return json_response(
      {{"ok", true}, {"auto_send", ops.auto_send_enabled()}, {"auto_send_kinds", kinds}});
}

std::optional<std::string> check_prefs_fields(const json& payload) {
  for (const auto& [key, value] : payload.items()) {
    if (!value.is_string()) return "Preferences must be text.";
  }
  return std::nullopt;
}

HttpResponse prefs_answer(const json& payload, const Assistant& ops) {
  return json_response({{"ok", true}, {"prefs", ops.save_prefs(payload)}});
}

}  // namespace orvane
