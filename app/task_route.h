// POST "/api/task": the manager ticks a task done, puts it back or moves it
// between Now, This week and Later on Home.
//
//   {"id": text, "list": "now" | "week" | "later" | "done"}
//   field check: 400 "Choose a task and one of its lists." otherwise
//   under the feed lock: the dashboard data document's "tasks" with the task
//   moved (agent/tasks.h), written back atomically; 200 {"ok": true,
//   "tasks": the tasks as written}; a task that is no longer there: 200
//   {"ok": false, "error": "This task is no longer on the list. Refresh the
//   page."} and nothing is written. A failed write is thrown on (the request
//   ends without an answer, the old document stays). Callable from any
//   request thread.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "common/http_message.h"
#include "common/json_text.h"
#include "common/time_util.h"

namespace orvane {

std::optional<std::string> check_task_fields(const json& payload);

HttpResponse task_answer(const json& payload, std::mutex& feed_lock,
                         const Clock& clock = system_clock());

}  // namespace orvane
