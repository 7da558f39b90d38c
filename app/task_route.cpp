/*
 * Checks a task move and applies it to the dashboard data document. check_task_fields must pass
 * first, because task_answer reads both fields as text without testing them again.
 */
#include "app/task_route.h"

#include "agent/tasks.h"
#include "storage/storage.h"
#include "web/response.h"

namespace orvane {

std::optional<std::string> check_task_fields(const json& payload) {
  const json id = payload.value("id", json());
  const json list = payload.value("list", json());
  if (!id.is_string() || id.get<std::string>().empty() || !list.is_string() ||
      !agent::is_task_list(list.get<std::string>())) {
    return "Choose a task and one of its lists.";
  }
  return std::nullopt;
}

HttpResponse task_answer(const json& payload, std::mutex& feed_lock, const Clock& clock) {
  std::lock_guard<std::mutex> hold(feed_lock);
  // The load, the move and the write share one hold of the lock; otherwise a change saved between
  // them by another holder would be overwritten.
  json document = agent::load_prev_data();
  auto moved =
      agent::move_task(document.value("tasks", json::object()), payload["id"].get<std::string>(),
                       payload["list"].get<std::string>(), iso(clock.now()));
  if (!moved) {
    return json_response(
        {{"ok", false}, {"error", "This task is no longer on the list. Refresh the page."}});
  }
  document["tasks"] = *moved;
  agent::atomic_json(agent::agent_files().dashboard_data, document);
  return json_response({{"ok", true}, {"tasks", *moved}});
}

}  // namespace orvane
