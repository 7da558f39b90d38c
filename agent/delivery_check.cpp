// The team message of an attempt is read from its ledger row, where it was
// stored before the send, so the text the manager approved is looked for
// even when a crash lost the document's copy. Rows of older ledgers carry no
// message: the action's own draft stands in for it.
#include "agent/delivery_check.h"

#include <cmath>
#include <filesystem>
#include <optional>

#include "agent/actions.h"
#include "agent/addressees.h"
#include "agent/delivery_ledger.h"
#include "agent/sent_match.h"
#include "common/env.h"
#include "common/json_util.h"
#include "common/settings.h"
#include "common/text.h"
#include "playmetrics_mcp/api_error.h"
#include "playmetrics_mcp/client.h"

namespace orvane::agent {
namespace {

// The settings file is merged before the lookup, so an address kept there is found too. Trimming
// matters because the address is hashed into the delivery key: one stray space would give another
// key, and the row would be missed.
std::string configured_email() {
  load_dotenv();
  return trimmed(env::get_or("PLAYMETRICS_EMAIL"));
}

std::filesystem::path ledger_file(const AgentFiles& files) {
  return delivery_ledger_path(data_path(files));
}

// The attempt's message: the stored one, else one made from the draft.
std::optional<SentAttempt> attempt_of(const json& action, const DeliveryRow* row) {
  SentAttempt attempt;
  attempt.team_id = json_member(action, "team_id");
  attempt.recipient_ids = json::array();
  // Stays null without a row or stored text, and goes back to null when the text does not parse,
  // so these cases share the draft branch below.
  json message;
  if (row != nullptr && !row->message.empty()) {
    try {
      message = parse_json(row->message);
    } catch (const std::exception&) {
      message = nullptr;
    }
  }
  if (message.is_object()) {
    attempt.subject = id_text(json_member(message, "subject"));
    attempt.body_html = id_text(json_member(message, "body"));
    attempt.recipient_ids = as_list(json_member(message, "recipient_ids"));
  } else {
    // This branch leaves recipient_ids an empty list. An AgentError gives no attempt at all, which
    // verify_delivery records as "could not check" without asking the service.
    try {
      auto [subject, body] = team_subject_and_body(json_member(action, "draft"));
      attempt.subject = subject;
      attempt.body_html = team_body_html(body);
    } catch (const AgentError&) {
      return std::nullopt;
    }
  }
  std::int64_t at = 0;
  const std::string stamp = row != nullptr ? row->at : id_text(json_member(action, "attempted_at"));
  // A stamp that does not parse gives 0, so the look covers the whole listing rather than skipping
  // messages.
  attempt.since = parse_iso(stamp, at) ? static_cast<double>(at) : 0;
  return attempt;
}

// What a sent row adds to the action: its subject as sent and how it went.
void note_sent_row(json& action, const DeliveryRow& row) {
  if (row.how == "auto") action["auto_sent"] = true;
  if (row.message.empty() || action.contains("sent_subject")) return;
  try {
    const json message = parse_json(row.message);
    if (json_member(message, "subject").is_string()) action["sent_subject"] = message["subject"];
  } catch (const std::exception&) {
    // An unreadable copy only loses the subject line of the Sent list.
  }
}

}  // namespace

std::size_t reconcile_deliveries(json& document, const AgentFiles& files) {
  // A bare array of actions works as well as a document holding one; anything else fails the
  // is_array test below and changes nothing.
  json& actions =
      document.is_object() && document.contains("actions") ? document["actions"] : document;
  // The file is tested before DeliveryLedger is constructed, because its constructor creates a
  // missing file.
  if (!actions.is_array() || !std::filesystem::exists(ledger_file(files))) return 0;
  const std::string email = configured_email();
  DeliveryLedger ledger(ledger_file(files));
  std::size_t changed = 0;
  for (json& action : actions) {
    if (!sendable_action(action) || json_member(action, "delivery_state") == "sent") continue;
    std::optional<DeliveryRow> row = ledger.latest(action_delivery_key(action, email));
    if (!row) continue;
    // The copy lets the end of the loop count real differences, so a second run over the same
    // ledger gives 0.
    const json before = action;
    if (row->state == "sent") {
      action["delivery_state"] = "sent";
      if (!truthy(json_member(action, "sent_at"))) action["sent_at"] = row->at;
      if (!row->message_id.empty()) action["message_id"] = row->message_id;
      note_sent_row(action, *row);
    } else {
      const std::string state = row->state == "sending" ? "sending" : "unknown";
      // Must be compared before attempted_at is overwritten below. A result of an earlier look
      // says nothing about a newer attempt, so it is dropped; with equal times it is kept.
      if (json_member(action, "attempted_at") != row->at) {
        // A newer attempt than the one last looked for.
        action.erase("check_result");
        action.erase("checked_at");
        action.erase("check_error");
      }
      action["delivery_state"] = state;
      action["attempted_at"] = row->at;
    }
    if (action != before) ++changed;
  }
  return changed;
}

CheckOutcome verify_delivery(json& action, PlayMetricsClient& client, const Clock& clock,
                             const AgentFiles& files) {
  if (!needs_checking(action)) return CheckOutcome::not_needed;
  std::optional<DeliveryRow> row;
  // The ledger is opened in its own block, so no connection stays open while the service is asked.
  if (std::filesystem::exists(ledger_file(files))) {
    DeliveryLedger ledger(ledger_file(files));
    row = ledger.latest(action_delivery_key(action, configured_email()));
  }
  const std::string checked_at = iso(clock.now());
  std::optional<SentAttempt> attempt = attempt_of(action, row ? &*row : nullptr);
  auto failed = [&](const std::string& why) {
    action["check_result"] = "could not check";
    action["check_error"] = why;
    action["checked_at"] = checked_at;
    return CheckOutcome::failed;
  };
  if (!attempt) return failed("The attempt's message could not be read back.");

  SentMatch match;
  try {
    // Starts a little before the attempt to allow for clocks that differ. The clamp covers an
    // unreadable time: 0 minus the slack would be negative.
    const auto since = static_cast<long long>(
        std::floor(std::max(0.0, attempt->since - SENT_MATCH_SLACK_SECONDS)));
    const json listing = client.get("/comm/messages/updates/" + std::to_string(since));
    match = match_sent(listing, *attempt);
    // The second request is made just when the listing alone gives no match but leaves candidates
    // whose bodies are needed. Their ids are joined with commas, as in "12,15".
    if (match.message_id.is_null() && !match.need_bodies.empty()) {
      std::string ids;
      for (const json& id : match.need_bodies) ids += (ids.empty() ? "" : ",") + id_text(id);
      const json bodies =
          client.get("/comm/messages/populate", {{"ids", ids}, {"populate", "body"}});
      match = match_sent(listing, *attempt, bodies);
    }
  } catch (const ApiError& error) {
    return failed(error.what());
  }

  // delivery_state is left alone here, so the action stays uncertain; an error left by an earlier
  // failed look is cleared.
  if (match.message_id.is_null()) {
    action["check_result"] = "not found";
    action["checked_at"] = checked_at;
    action.erase("check_error");
    return CheckOutcome::not_found;
  }
  std::int64_t when = 0;
  const std::string sent_at = parse_iso(match.sent_at, when) ? match.sent_at : checked_at;
  action["delivery_state"] = "sent";
  action["sent_at"] = sent_at;
  action["message_id"] = match.message_id;
  action["verified"] = true;
  action["checked_at"] = checked_at;
  action.erase("check_result");
  action.erase("check_error");
  // The row is marked by its own id, not by the action's key: latest() may have followed retries
  // to a later row of the chain.
  if (row) {
    note_sent_row(action, *row);
    DeliveryLedger(ledger_file(files)).mark_sent(row->id, sent_at, id_text(match.message_id));
  }
  return CheckOutcome::found;
}

}  // namespace orvane::agent
