// The send route and its two companions. Each one reconciles the document
// with the delivery ledger before it looks at an action, because a crash can
// leave the ledger ahead of the document; whatever the reconciliation
// changed is written back even when the request is then refused.
#include "app/send_action.h"

#include <cmath>
#include <exception>

#include "agent/addressees.h"
#include "common/crypto.h"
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

json* find_action(json& document, const json& wanted) {
  auto actions = document.find("actions");
  if (actions == document.end() || !actions->is_array()) return nullptr;
  for (json& entry : *actions) {
    if (entry.is_object() && entry.contains("id") && same_value(entry["id"], wanted)) return &entry;
  }
  return nullptr;
}

// The document loaded and brought in line with the ledger; `changed` says
// whether it must be written back.
struct Queue {
  json document;
  bool changed = false;
};

Queue load_queue(const Assistant& ops) {
  Queue queue{agent::load_prev_data()};
  queue.changed = ops.reconcile_deliveries(queue.document) > 0;
  return queue;
}

// `answer` after writing back what the reconciliation changed (a write
// failure then only delays the change until the next reconciliation).
json after_writing(const Queue& queue, json answer) {
  if (queue.changed) {
    try {
      write_document(queue.document);
    } catch (const std::exception&) {
    }
  }
  return answer;
}

bool one_line_text(const json& value) {
  return value.is_string() &&
         value.get_ref<const std::string&>().find_first_of("\r\n") == std::string::npos;
}

bool text_list(const json& value) {
  if (!value.is_array()) return false;
  for (const json& item : value) {
    if (!item.is_string()) return false;
  }
  return true;
}

// A new draft stored at the head of the queue, answered as the page sees it.
json store_new_action(Queue& queue, json action, const Assistant& ops) {
  json& actions = queue.document["actions"];
  if (!actions.is_array()) actions = json::array();
  actions.insert(actions.begin(), action);
  write_document(queue.document);
  action["revision"] = ops.action_revision(action);
  action["can_send"] = ops.sendable_action ? ops.sendable_action(action) : false;
  return {{"ok", true}, {"action", std::move(action)}};
}

std::string unique_suffix(const Clock& clock) {
  return std::to_string(static_cast<std::int64_t>(std::floor(clock.now()))) + "-" +
         random_suffix().substr(0, 6);
}

constexpr const char* kFoundAlready =
    "It had already reached the team: Orvane found it among your sent messages in PlayMetrics, "
    "so it was not sent again.";
constexpr const char* kCouldNotLook =
    "Orvane could not look in PlayMetrics, so nothing was sent. Try again in a moment.";

}  // namespace

json send_action(const json& payload, const Assistant& ops, std::mutex& feed_lock,
                 const Clock& clock) {
  const json approved = payload.value("approved", json());
  const json draft = payload.value("draft", json());
  const json resend = payload.value("resend", json(false));
  const json subject = payload.value("subject", json());
  const json to = payload.value("to", json());
  if (approved != json(true) || !draft.is_string() || !resend.is_boolean() ||
      !(subject.is_null() || one_line_text(subject)) || !(to.is_null() || text_list(to))) {
    return refusal("Explicit approval and the exact message are required.");
  }
  // The subject field of the preview is the message's first line.
  const std::string text = subject.is_null() ? draft.get<std::string>()
                                             : "Subject: " + subject.get<std::string>() + "\n" +
                                                   draft.get<std::string>();

  std::lock_guard<std::mutex> hold(feed_lock);
  Queue queue = load_queue(ops);
  json& document = queue.document;
  json* action = find_action(document, payload.value("action_id", json()));
  if (action == nullptr)
    return after_writing(queue, refusal("Action not found. Refresh the queue."));
  if (id_text(action->value("team_id", json())) != id_text(document.value("team_id", json()))) {
    return after_writing(queue,
                         refusal("This draft belongs to a different team. Refresh the queue."));
  }
  if (payload.value("revision", json()) != json(ops.action_revision(*action))) {
    return after_writing(queue, refusal("This draft changed. Refresh and review it again."));
  }
  const json state = agent::load_state();
  const auto now = static_cast<std::int64_t>(std::floor(clock.now()));
  if (!ops.still_fresh(*action, state.value("schedule_snap", json()), now)) {
    return after_writing(queue, refusal("This draft is stale. Refresh before sending."));
  }

  if (resend == json(true)) {
    // The manager's decision stands only on a look made now.
    const std::string outcome = ops.verify_delivery(*action);
    if (outcome != "not found") {
      queue.changed = true;
      return after_writing(queue, {{"ok", false},
                                   {"error", outcome == "found" ? kFoundAlready : kCouldNotLook},
                                   {"action", *action}});
    }
  }

  // The names the manager confirmed: a reply or a reminder goes to exactly
  // these people or not at all.
  if (to.is_null()) {
    action->erase("confirmed_to");
  } else {
    (*action)["confirmed_to"] = to;
  }
  try {
    json result =
        resend == json(true) ? ops.resend_action(*action, text) : ops.deliver_action(*action, text);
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

json verify_action(const json& payload, const Assistant& ops, std::mutex& feed_lock) {
  std::lock_guard<std::mutex> hold(feed_lock);
  Queue queue = load_queue(ops);
  json* action = find_action(queue.document, payload.value("action_id", json()));
  if (action == nullptr)
    return after_writing(queue, refusal("Action not found. Refresh the queue."));
  const std::string outcome = ops.verify_delivery(*action);
  if (outcome != "not needed") queue.changed = true;
  return after_writing(queue, {{"ok", true}, {"outcome", outcome}, {"action", *action}});
}

std::size_t reconcile_queue(const Assistant& ops, std::mutex& feed_lock) {
  std::lock_guard<std::mutex> hold(feed_lock);
  Queue queue = load_queue(ops);
  if (queue.changed) write_document(queue.document);
  return queue.changed ? 1 : 0;
}

json preview_action(const json& payload, const Assistant& ops, std::mutex& feed_lock) {
  std::lock_guard<std::mutex> hold(feed_lock);
  Queue queue = load_queue(ops);
  json* action = find_action(queue.document, payload.value("action_id", json()));
  if (action == nullptr)
    return after_writing(queue, refusal("Action not found. Refresh the queue."));
  try {
    json people = ops.preview_addressees(*action);
    people["ok"] = true;
    return after_writing(queue, people);
  } catch (const std::exception& error) {
    return after_writing(queue, {{"ok", false}, {"error", error.what()}, {"copy", true}});
  }
}

json compose_action(const json& payload, const Assistant& ops, std::mutex& feed_lock,
                    const Clock& clock) {
  std::lock_guard<std::mutex> hold(feed_lock);
  Queue queue = load_queue(ops);
  try {
    json action = agent::make_own_message(
        payload.value("subject", json()), payload.value("text", json()),
        queue.document.value("team_id", json()), iso(clock.now()), unique_suffix(clock));
    return store_new_action(queue, std::move(action), ops);
  } catch (const agent::AgentError& error) {
    return after_writing(queue, {{"ok", false}, {"error", error.what()}});
  }
}

json remind_action(const json& payload, const Assistant& ops, std::mutex& feed_lock,
                   const Clock& clock) {
  std::lock_guard<std::mutex> hold(feed_lock);
  Queue queue = load_queue(ops);
  const json event_id = payload.value("event_id", json());
  if (!event_id.is_string()) return after_writing(queue, refusal("Choose an event."));
  // One open reminder per event: asking again shows the one not yet sent.
  for (const json& action : list_view(json_member(queue.document, "actions"))) {
    if (action.is_object() && json_member(action, "category") == "reminder" &&
        json_member(action, "event_id") == event_id &&
        !json_member(action, "delivery_state").is_string()) {
      json shown = action;
      shown["revision"] = ops.action_revision(shown);
      shown["can_send"] = ops.sendable_action ? ops.sendable_action(shown) : false;
      return after_writing(queue, {{"ok", true}, {"action", std::move(shown)}});
    }
  }
  try {
    json action = agent::make_reminder(queue.document, event_id.get<std::string>(),
                                       iso(clock.now()), unique_suffix(clock));
    return store_new_action(queue, std::move(action), ops);
  } catch (const agent::AgentError& error) {
    return after_writing(queue, {{"ok", false}, {"error", error.what()}});
  }
}

}  // namespace orvane
