// The real assistant table. The feed and the AI endpoint choice come from
// agent/. The preferences, the watch pass and the delivery of drafts are bound
// here as they join the tree; until then the members below keep their
// documented behaviour with the smallest local form (no watch pass, no
// delivery, default preferences).
#include "app/assistant.h"

#include <algorithm>
#include <stdexcept>

#include "agent/ai_client.h"
#include "agent/feed.h"
#include "agent/storage.h"
#include "common/crypto.h"
#include "common/env.h"
#include "common/json_util.h"
#include "common/settings.h"
#include "common/text.h"

namespace orvane {
namespace {

const std::vector<std::string> kAutoSendKinds = {"event_change", "availability", "relay"};
const std::vector<std::string> kPrefTones = {"warm", "plain", "brief"};

std::string revision_of(const json& action) {
  json fields = json::object();
  for (const char* key :
       {"audience", "category", "draft", "drafted_at", "id", "src_id", "team_id"}) {
    fields[key] = action.is_object() ? action.value(key, json()) : json();
  }
  return sha256_hex(dumps_line(fields));
}

bool is_team_action(const json& action) {
  if (!action.is_object()) return false;
  if (action.value("audience", json()) != json("team")) return false;
  if (action.value("team_id", json()).is_null()) return false;
  const json category = action.value("category", json());
  if (!category.is_string() ||
      std::find(kAutoSendKinds.begin(), kAutoSendKinds.end(), category.get<std::string>()) ==
          kAutoSendKinds.end())
    return false;
  const json to = action.value("to", json(""));
  const std::string addressee = trim_lower(to.is_string() ? to.get<std::string>() : "");
  return addressee == "team" || addressee == "the team" || addressee == "whole team";
}

bool auto_send_on() {
  load_dotenv();
  return trimmed(env::get_or("PLAYMETRICS_AUTO_SEND")) == "1";
}

std::vector<std::string> enabled_kinds() {
  load_dotenv();
  const std::string text = trim_lower(env::get_or("PLAYMETRICS_AUTO_SEND_KINDS"));
  if (text.empty() || text == "all") return kAutoSendKinds;
  std::vector<std::string> kinds;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const std::string part = trimmed(text.substr(start, comma - start));
    if (std::find(kAutoSendKinds.begin(), kAutoSendKinds.end(), part) != kAutoSendKinds.end())
      kinds.push_back(part);
    start = comma + 1;
  }
  return kinds;
}

json default_prefs() {
  return {{"manager_name", ""}, {"tone", "plain"}, {"team_facts", ""}, {"avoid", ""}};
}

Assistant make_assistant() {
  Assistant ops;
  ops.build_feed = [](bool reset) { return agent::build_feed(reset); };
  ops.run_watch = [](bool) -> json {
    throw std::logic_error("The watch pass is not part of this build.");
  };
  ops.ai_configured = [] { return agent::ai_configured(); };
  ops.action_revision = revision_of;
  ops.team_action = is_team_action;
  ops.still_fresh = [](json&, const json&, std::int64_t) { return true; };
  ops.deliver_action = [](json&, const std::string&) -> json {
    throw std::logic_error("Sending is not part of this build.");
  };
  ops.auto_send_enabled = auto_send_on;
  ops.auto_send_kinds = enabled_kinds;
  ops.all_auto_send_kinds = kAutoSendKinds;
  ops.load_prefs = default_prefs;
  ops.save_prefs = [](const json&) { return default_prefs(); };
  ops.pref_tones = kPrefTones;
  return ops;
}

}  // namespace

const Assistant& assistant() {
  static const Assistant ops = make_assistant();
  return ops;
}

}  // namespace orvane
