// The action lifecycle: a drafted team message from the moment the watch pass
// stores it in the dashboard data document ("actions") until it is sent,
// found stale, or found pointless.
//
// An action is a JSON object. The AI gives id, src_id, urgency, category,
// subject, from, date, to, audience, reach, quote, ask, prepared and draft;
// the system adds drafted_at, team_id and, once a delivery starts,
// delivery_state ("sending", then "sent" or "unknown"), sent_at, auto_sent,
// auto_send_held and auto_send_error. The dashboard adds `revision`
// (action_revision) and `can_send` (team_action) when it serves the document;
// those two are never stored.
//
// Delivery is at most once: the attempt is reserved in the delivery ledger
// (delivery_ledger.h) and committed before the message leaves, and a second
// attempt with the same identity is refused even when the action record was
// lost or drafted again with the same text; the refusal marks the action
// with what the ledger holds, so it never looks sendable again. Nothing is
// ever retried on its own: an attempt left "sending" or "unknown" needs
// checking (delivery_check.h), and only the manager's decision after a look
// that found nothing sends it again, as a new ledger row naming the first.
//
// Automatic sending relays only what the team could already see: a
// schedule change of this pass, a PlayMetrics notification, or a message
// that reached a group; at most AUTO_SEND_PER_CHECK per pass and
// AUTO_SEND_PER_DAY per local day (counted in the ledger); and at most one
// automatic send per source, ever: every ledger row names the source it
// answers, and a source with a row is never sent automatically again, so a
// pass re-run after a crash cannot send a reworded draft of it.
//
// Failures the manager can act on are AgentError with the sentence to show;
// service failures while preparing are ApiError and record nothing. Nothing
// here takes a lock: callers hold the feed lock while they load the queue,
// deliver and save it.
#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/agent_error.h"
#include "common/json_text.h"
#include "common/time_util.h"
#include "playmetrics_mcp/client.h"
#include "storage/storage.h"

namespace orvane::agent {

// The categories that may be sent as whole-team messages, in the order the
// status route publishes them.
inline constexpr std::array<std::string_view, 3> AUTO_SEND_KINDS = {"event_change", "availability",
                                                                    "relay"};
inline constexpr int ACTION_STALE_DAYS = 5;
inline constexpr std::size_t TEAM_MESSAGE_MAX_CHARS = 20000;
inline constexpr std::size_t AUTO_SEND_PER_CHECK = 3;
inline constexpr std::size_t AUTO_SEND_PER_DAY = 10;

inline constexpr const char* ALREADY_ATTEMPTED_MESSAGE =
    "This message was already attempted. Verify delivery in PlayMetrics; it will not be resent.";

// The revision the dashboard must echo before a send: SHA-256 hex of the
// one-line JSON object (keys sorted) of id, src_id, draft, team_id, audience,
// category and drafted_at (missing members as null).
std::string action_revision(const json& action);

// Whether the action may be sent from here as a whole-team message: audience
// "team", a non-null team_id, a category of AUTO_SEND_KINDS, and `to`
// (trimmed, lower-cased) "team", "the team" or "whole team".
bool team_action(const json& action);

// Epoch seconds at which the action leaves the queue. `starts` maps snapshot
// keys to event starts (a JSON object): an action whose src_id is a key with
// a readable start expires at noon UTC of the day after the event's UTC date;
// any other ages out ACTION_STALE_DAYS after its drafted_at (or `fallback`
// when that cannot be read).
double action_expiry(const json& action, const json& starts, double fallback);

// Whether an "event_change" action announces a venue change whose old and
// new places are the same place (its quote "was A -> B", or its draft
// "on B instead of A.").
bool is_noop_venue_action(const json& action);

struct PruneResult {
  json kept = json::array();  // the kept actions, in their order
  std::size_t dropped = 0;    // input length minus kept (non-objects count)
};

// Stamps drafted_at = iso(now) in place on object actions that lack one,
// then keeps those that are objects, not yet expired at `now` and not no-op
// venue changes. `snapshot` is the current schedule snapshot (may be null).
PruneResult prune_stale_actions(json& actions, const json& snapshot, double now);

// PLAYMETRICS_AUTO_SEND (trimmed) is "1". Merges the settings file first.
bool auto_send_enabled();

// The enabled categories from PLAYMETRICS_AUTO_SEND_KINDS: empty, absent or
// "all" gives AUTO_SEND_KINDS; otherwise the comma-separated kinds it names
// ("none" and unknown words give nothing). Merges the settings file first.
std::vector<std::string> auto_send_kinds();

struct TeamMessage {
  std::unique_ptr<PlayMetricsClient> client;  // writes enabled, signed in
  json message;       // {subject, body (HTML), recipient_ids, team_tags, send_now}
  std::string email;  // the client's e-mail as configured, trimmed
  std::string to;     // the team recipient's name, "" when the service gives none
};

// Turns the approved text into the team message for `team_id`: a first line
// "Subject: ..." (any case) gives the subject, else "Team update"; the body
// is HTML-escaped with "<br>" for line breaks. Merges the settings file and
// opens a client with writes enabled; finds the team on the account and its
// one team recipient. Throws AgentError ("Message must contain 1–20,000
// characters.", "This is not a complete team message.", "The draft's team is
// not available on this account. Refresh first.", "Could not uniquely match
// this team's recipient. Send in PlayMetrics.") and ApiError.
TeamMessage prepare_team_message(const json& text, const json& team_id);

// The message of a reply or a reminder (addressees.h): the approved text as
// prepare_team_message shapes it, to the people resolve_addressees finds,
// which must be exactly the names of the action's confirmed_to (what the
// manager confirmed), else AgentError "Who this goes to changed. Preview it
// again before sending.".
TeamMessage prepare_people_message(const json& action, const json& text);

// The subject and the plain body of a team message text, with the length and
// completeness checks of prepare_team_message (the same AgentErrors); no
// service call.
std::pair<std::string, std::string> team_subject_and_body(const json& text);

// Sends `approved_text` for `action` at most once and updates the action in
// place (delivery_state, and on success sent_at and draft = the text sent);
// gives the send_message result. The caller saves the action. Throws
// AgentError for a refusal (nothing recorded), for an identity already in the
// ledger, and for a send that failed in any way ("Delivery needs verification
// in PlayMetrics. Do not retry automatically.", the cause nested; the action
// and the ledger row are then "unknown"); ApiError while preparing.
// The ledger is delivery_ledger_path(data_path(files)).
//
// `manager` and `automatic` are first attempts (the ledger row says which;
// every row names the action's source). An `automatic` attempt is refused,
// in the same ledger transaction as its reservation, when any row of its
// source exists: the action then carries auto_send_held as
// auto_send_actions sets it, and the AgentError names no failure.
// `resend` is the manager's decision after a look in PlayMetrics found
// nothing: the action must be "sending" or "unknown" with check_result "not
// found", and the attempt is a new row (retry_key of the last one) naming
// the one it follows, which stays. A key already in the ledger marks the
// action from its row (delivery_state, sent_at or attempted_at) before the
// refusal ALREADY_ATTEMPTED_MESSAGE. A successful send also records
// message_id (the service's id, when it gives one), sent_to and
// sent_subject on the action.
enum class DeliveryMode { manager, automatic, resend };
json deliver_action(json& action, const json& approved_text, const Clock& clock = system_clock(),
                    const AgentFiles& files = agent_files(),
                    DeliveryMode mode = DeliveryMode::manager);

// The identity key of the action's first delivery attempt for `email`.
std::string action_delivery_key(const json& action, const std::string& email);

// The key of the source the action answers (team, src_id or else id) for
// `email`, as its ledger rows name it.
std::string action_source_key(const json& action, const std::string& email);

// Whether a ledger row or the action's own state says an attempt may have
// reached the team without anyone knowing ("sending" or "unknown").
bool needs_checking(const json& action);

// What this pass's items let the team see already: the change-record keys,
// the notification ids, and each new message's reach.
struct AutoSendSources {
  std::set<std::string> changes;
  std::set<std::string> notifications;
  std::map<std::string, std::string> message_reach;  // message id -> "direct", "group", ...
};

// The sources of a pass: message summaries (id, reach), notification records
// (id) and change records (key), each compared by its text form.
AutoSendSources auto_send_sources(const json& messages, const json& notifications,
                                  const json& changes);

// After a watch pass: prunes `actions` (snapshot, now) and, when automatic
// sending is on, delivers kept whole-team actions of an enabled category
// with their own draft (auto_sent true on success, auto_send_error on an
// AgentError or ApiError). A team action stays a draft with auto_send_held
// = its category when that category is off, "private message" when its
// source is a message that reached only the manager ("direct" or any reach
// but "group" and "broadcast"), "source not found" when its source is none
// of `sources`, and "limit" once AUTO_SEND_PER_CHECK were sent in this call
// or AUTO_SEND_PER_DAY automatic attempts are in the ledger for the local day
// of `now`, and "already sent automatically" ("already sent by you") when
// the ledger holds an automatic (a manager's) attempt from the same source,
// in any state; such an action also takes the state of its own ledger row
// when it has one. Gives the kept list.
json auto_send_actions(json actions, const AutoSendSources& sources, const json& snapshot,
                       double now, const Clock& clock = system_clock(),
                       const AgentFiles& files = agent_files());

}  // namespace orvane::agent
