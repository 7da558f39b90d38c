// Approving and sending one drafted message (POST "/api/send").
//
// `send_action(payload)`:
//   1. "approved" must be the JSON value true and "draft" text, else
//      {"ok": false, "error": "Explicit approval and the exact message are required."}.
//   2. Under the feed lock to the end: the action of the dashboard data
//      document whose "id" equals "action_id" (same type and value), else
//      "Action not found. Refresh the queue."; its team_id must be the
//      document's (as text), else "This draft belongs to a different team.
//      Refresh the queue."; "revision" must be its current revision, else
//      "This draft changed. Refresh and review it again."; it must survive the
//      stale-draft pruning against the watch state's schedule snapshot now,
//      else "This draft is stale. Refresh before sending.".
//   3. deliver_action with the payload's "draft", then the whole document
//      written back: {"ok": true, "result": the delivery's result, "action":
//      the action as it now stands}. When delivery or that write fails, the
//      document is written once more (a failure of that write is ignored) and
//      the answer is {"ok": false, "error": the error's message, "action"}, so
//      the recorded delivery state reaches the disk either way.
// Never throws for a refused or failed send. Callable from any thread.
#pragma once

#include <mutex>

#include "app/assistant.h"
#include "common/json_text.h"
#include "common/time_util.h"

namespace orvane {

json send_action(const json& payload, const Assistant& ops, std::mutex& feed_lock,
                 const Clock& clock = system_clock());

}  // namespace orvane
