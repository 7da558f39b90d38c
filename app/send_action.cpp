#include "app/send_action.h"

#include <cmath>
#include <exception>

#include "common/json_util.h"
#include "storage/storage.h"

namespace orvane {
namespace {

json refusal(const char* message) { return {{"ok", false}, {"error", message}}; }

// Equal JSON values of the same JSON type (a number never equals true or a text).
bool same_value(const json& a, const json& b) {
  if (a.is_number() != b.is_number() || a.is_boolean() != b.is_boolean()) return false;
  return a == b;
}

void write_document(const json& document) {
  agent::atomic_json(agent::agent_files().dashboard_data, document);
}

}  // namespace

json send_action(const json& payload, const Assistant& ops, std::mutex& feed_lock,
                 const Clock& clock) {
  const json approved = payload.value("approved", json());
  const json draft = payload.value("draft", json());
  if (approved != json(true) || !draft.is_string()) {
    return refusal("Explicit approval and the exact message are required.");
  }

  std::lock_guard<std::mutex> hold(feed_lock);
  json document = agent::load_prev_data();
  json* action = nullptr;
  if (auto actions = document.find("actions"); actions != document.end() && actions->is_array()) {
    const json wanted = payload.value("action_id", json());
    for (json& entry : *actions) {
      if (entry.is_object() && entry.contains("id") && same_value(entry["id"], wanted)) {
        action = &entry;
        break;
      }
    }
  }
  if (action == nullptr) return refusal("Action not found. Refresh the queue.");
  if (id_text(action->value("team_id", json())) != id_text(document.value("team_id", json()))) {
    return refusal("This draft belongs to a different team. Refresh the queue.");
  }
  if (payload.value("revision", json()) != json(ops.action_revision(*action))) {
    return refusal("This draft changed. Refresh and review it again.");
  }
  const json state = agent::load_state();
  const auto now = static_cast<std::int64_t>(std::floor(clock.now()));
  if (!ops.still_fresh(*action, state.value("schedule_snap", json()), now)) {
    return refusal("This draft is stale. Refresh before sending.");
  }

  try {
    json result = ops.deliver_action(*action, draft.get<std::string>());
    write_document(document);
    return {{"ok", true}, {"result", std::move(result)}, {"action", *action}};
  } catch (const std::exception& error) {
    try {
      write_document(document);
    } catch (const std::exception&) {
      // The first error is the one to report.
    }
    return {{"ok", false}, {"error", error.what()}, {"action", *action}};
  }
}

}  // namespace orvane
