// The dashboard and watch routes as functions from a request's payload to an
// answer; the route table (routes.cpp) binds them to their paths after the
// trust check and the POST body rules.
//
//   GET  "/api/status"          200 with the status object (status.h); the
//        whole message is kept while the status text is the same
//   GET  "/dashboard-data.json" the dashboard data document, every action
//        given "revision" and "can_send" on the way out (never stored); 200
//        when it has a member, else 404 with {}. The answer is kept and made
//        again only when the file changed (action_revision and team_action
//        must depend on the action alone).
//   POST "/api/refresh"         {"reset": bool?}; build_feed under the feed
//        lock; 200 with its result and "ok": true; ApiError 400 with its
//        message, anything else 500 with kind and message
//   POST "/api/check", "/api/baseline"  400 "No AI configured (key or relay) -
//        set it up first." without an AI endpoint; else under one hold of the
//        feed lock: check = build_feed then run_watch, baseline = run_watch
//        with reset; 200 with the watch result and "ok": true; the assistant's
//        or the service's error 400 with its message, others 500 kind and message
//   POST "/api/send"            200 with send_action's result (send_action.h)
//   POST "/api/autosend"        {"enabled": bool?, "kinds": [kind...]?}; the
//        settings rewritten under the feed lock; 200 {"ok", "auto_send",
//        "auto_send_kinds" (sorted)} read after the write
//   POST "/api/prefs"           every value text; save_prefs without the lock;
//        200 {"ok": true, "prefs": as saved}
// Error answers are {"ok": false, "error": text}. A settings or preferences
// write that fails inside autosend or prefs is thrown on: the request ends
// without an answer. Callable from any request thread.
#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "app/assistant.h"
#include "common/http_message.h"
#include "common/json_text.h"

namespace orvane {

HttpResponse status_answer(const Assistant& ops);
HttpResponse data_answer(const Assistant& ops);
// The data answer for a document as read (what data_answer keeps).
HttpResponse data_document_answer(json document, const Assistant& ops);
HttpResponse refresh_answer(const json& payload, const Assistant& ops, std::mutex& feed_lock);
HttpResponse check_answer(const Assistant& ops, std::mutex& feed_lock);
HttpResponse baseline_answer(const Assistant& ops, std::mutex& feed_lock);
HttpResponse autosend_answer(const json& payload, const Assistant& ops, std::mutex& feed_lock);
HttpResponse prefs_answer(const json& payload, const Assistant& ops);

// Field checks: the 400 message, or std::nullopt when the payload may go on.
std::optional<std::string> check_refresh_fields(const json& payload);
std::optional<std::string> check_autosend_fields(const json& payload);
std::optional<std::string> check_prefs_fields(const json& payload);

}  // namespace orvane
