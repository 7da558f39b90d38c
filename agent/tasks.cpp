// Tasks are matched by the text form of their "id"; a task without one can
// not be moved. The lists keep every other member of a task as it is.
#include "agent/tasks.h"

#include <map>
#include <set>
#include <vector>

#include "common/json_util.h"

namespace orvane::agent {
namespace {

std::string id_of(const json& task) {
  if (!task.is_object()) return "";
  auto it = task.find("id");
  return it == task.end() || it->is_null() ? "" : id_text(*it);
}

// The four lists, each a list (a missing or malformed one reads as empty).
json normalised(const json& tasks) {
  json out = json::object();
  for (const char* list : TASK_LISTS) {
    const json& value = tasks.is_object() && tasks.contains(list) ? tasks[list] : json();
    out[list] = value.is_array() ? value : json::array();
  }
  return out;
}

}  // namespace

bool is_task_list(std::string_view name) {
  for (const char* list : TASK_LISTS) {
    if (name == list) return true;
  }
  return false;
}

std::optional<json> move_task(const json& tasks, const std::string& id, const std::string& list,
                              const std::string& now_iso) {
  if (id.empty() || !is_task_list(list)) return std::nullopt;
  json out = normalised(tasks);
  std::optional<json> task;
  for (const char* name : TASK_LISTS) {
    json kept = json::array();
    for (const json& entry : out[name]) {
      if (!task && id_of(entry) == id) {
        task = entry;
      } else {
        kept.push_back(entry);
      }
    }
    out[name] = std::move(kept);
  }
  if (!task) return std::nullopt;
  (*task)["placed"] = list;
  if (list == "done") {
    (*task)["done_at"] = now_iso;
    out["done"].insert(out["done"].begin(), std::move(*task));
  } else {
    task->erase("done_at");
    out[list].push_back(std::move(*task));
  }
  // Members beyond the four lists stay as they were.
  if (tasks.is_object()) {
    for (const auto& [key, value] : tasks.items()) {
      if (!is_task_list(key)) out[key] = value;
    }
  }
  return out;
}

json keep_placed(const json& new_tasks, const json& previous_tasks) {
  const json previous = normalised(previous_tasks);
  // The manager's choices: id -> the previous task as the manager left it.
  std::vector<std::pair<std::string, json>> placed;
  std::set<std::string> placed_ids;
  for (const char* name : TASK_LISTS) {
    for (const json& task : previous[name]) {
      const std::string id = id_of(task);
      if (id.empty()) continue;
      const json& where = task.value("placed", json());
      if (!where.is_string() || !is_task_list(where.get<std::string>())) continue;
      if (where.get<std::string>() != name) continue;  // only where it still is
      if (placed_ids.insert(id).second) placed.emplace_back(id, task);
    }
  }
  if (placed.empty() || !new_tasks.is_object()) return new_tasks;

  json out = normalised(new_tasks);
  std::map<std::string, json> from_model;
  for (const char* name : TASK_LISTS) {
    json kept = json::array();
    for (const json& task : out[name]) {
      const std::string id = id_of(task);
      if (placed_ids.count(id)) {
        from_model.emplace(id, task);
      } else {
        kept.push_back(task);
      }
    }
    out[name] = std::move(kept);
  }
  // Placed tasks go back in the order they had, the model's newer text kept.
  for (const char* name : TASK_LISTS) {
    json front = json::array();
    for (const auto& [id, previous_task] : placed) {
      if (previous_task["placed"] != name) continue;
      auto found = from_model.find(id);
      json task = found == from_model.end() ? previous_task : found->second;
      task["placed"] = name;
      if (previous_task.contains("done_at")) task["done_at"] = previous_task["done_at"];
      if (std::string(name) != "done") task.erase("done_at");
      front.push_back(std::move(task));
    }
    if (std::string(name) == "done") {
      for (json& task : out[name]) front.push_back(std::move(task));
      out[name] = std::move(front);
    } else {
      for (json& task : front) out[name].push_back(std::move(task));
    }
  }
  for (const auto& [key, value] : new_tasks.items()) {
    if (!is_task_list(key)) out[key] = value;
  }
  return out;
}

}  // namespace orvane::agent
