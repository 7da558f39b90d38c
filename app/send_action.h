// Approving and sending one drafted message (POST "/api/send"), looking for
// an uncertain one in PlayMetrics (POST "/api/verify"), and the start-up
// reconciliation of the queue with the delivery ledger.
//
// Every entry point holds the feed lock to the end and first reconciles the
// dashboard data document with the delivery ledger (ops.reconcile_deliveries):
// an action the ledger knows as attempted never reaches the manager as a
// fresh draft. What that changed is written back, even on a refusal.
//
// `send_action(payload)`:
//   1. "approved" must be the JSON value true, "draft" text and "resend",
//      when present, true or false, else {"ok": false, "error": "Explicit
//      approval and the exact message are required."}.
//   2. The action of the document whose "id" equals "action_id" (same type
//      and value), else "Action not found. Refresh the queue."; its team_id
//      must be the document's (as text), else "This draft belongs to a
//      different team. Refresh the queue."; "revision" must be its current
//      revision, else "This draft changed. Refresh and review it again."; it
//      must survive the stale-draft pruning against the watch state's
//      schedule snapshot now, else "This draft is stale. Refresh before
//      sending.".
//   3. With "resend" true (the manager's "It was not sent: send it now"),
//      first a new look in PlayMetrics (ops.verify_delivery): found, or no
//      look possible, refuses with the action as it now stands; only "not
//      found" goes on, to ops.resend_action.
//   4. Otherwise ops.deliver_action with the payload's "draft"; then the
//      whole document is written back: {"ok": true, "result", "action"}.
//      When delivery or that write fails, the document is written once more
//      (a failure of that write is ignored) and the answer is {"ok": false,
//      "error", "action"}, so the recorded delivery state reaches the disk.
// `verify_action(payload)`: {"action_id"}; {"ok": true, "outcome" ("found",
//   "not found", "could not check" or "not needed"), "action"}, the document
//   written back; "Action not found. Refresh the queue." otherwise.
// The payload of a send may also carry "subject" (one line of text: the
//   preview's subject field, sent as the message's subject ahead of "draft")
//   and "to" (a list of texts: the names the confirmation showed, recorded as
//   the action's confirmed_to; a reply or reminder goes to exactly those
//   people or is refused).
// `preview_action(payload)`: {"action_id"}; who a reply or reminder would go
//   to now: {"ok": true, "to", "missing"}, or {"ok": false, "error", "copy":
//   true} when Orvane cannot send it and the manager should copy it.
// `compose_action(payload)`: {"subject", "text"}; stores the manager's own
//   message to the team as a new draft at the head of the queue: {"ok":
//   true, "action"} (with revision and can_send), or {"ok": false, "error"}.
// `remind_action(payload)`: {"event_id"}; stores a reminder to the event's
//   non-responders of the stored document, or gives the open one of that
//   event not yet sent; answered like compose_action.
// `reconcile_queue`: the reconciliation alone, written back when it changed
//   anything (file errors are thrown); gives 1 when it did, else 0.
// Never throws for a refused or failed send. Callable from any thread.
#pragma once

#include <cstddef>
#include <mutex>

#include "app/assistant.h"
#include "common/json_text.h"
#include "common/time_util.h"

namespace orvane {

json send_action(const json& payload, const Assistant& ops, std::mutex& feed_lock,
                 const Clock& clock = system_clock());

json verify_action(const json& payload, const Assistant& ops, std::mutex& feed_lock);

json preview_action(const json& payload, const Assistant& ops, std::mutex& feed_lock);

json compose_action(const json& payload, const Assistant& ops, std::mutex& feed_lock,
                    const Clock& clock = system_clock());

json remind_action(const json& payload, const Assistant& ops, std::mutex& feed_lock,
                   const Clock& clock = system_clock());

std::size_t reconcile_queue(const Assistant& ops, std::mutex& feed_lock);

}  // namespace orvane
