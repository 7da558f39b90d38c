// The manager's own moves of the tasks on Home: tick a task done, put it back,
// or move it between Now, This week and Later. The tasks object is the
// dashboard data document's "tasks" ({"now", "week", "later", "done"}, lists of
// task objects with an "id"); the triage prompt hands it to the model as the
// previous tasks, so a task ticked done goes to the next check as done.
//
// `move_task` gives the tasks object with the task moved, or std::nullopt when
// no task has that id (compared by text form). A task moved to "done" goes
// first in that list and gets "done_at" (the time given); moved to another
// list it goes last and loses "done_at". Either way it records the list the
// manager chose in "placed", so `keep_placed` can hold it there.
//
// `keep_placed` takes the model's new tasks and the previous ones, and gives
// the new tasks with every task the manager placed back in the list the
// manager chose (carried over from the previous tasks when the model dropped
// it), so a model answer never reopens a ticked task or undoes a move. Other
// tasks stay as the model gave them. Pure functions, thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/json_text.h"

namespace orvane::agent {

// The four lists in their order on the page.
inline constexpr const char* TASK_LISTS[] = {"now", "week", "later", "done"};

bool is_task_list(std::string_view name);

std::optional<json> move_task(const json& tasks, const std::string& id, const std::string& list,
                              const std::string& now_iso);

json keep_placed(const json& new_tasks, const json& previous_tasks);

}  // namespace orvane::agent
