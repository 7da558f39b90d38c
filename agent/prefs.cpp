// A stored value that is not text (a hand-edited file) is read as its JSON
// text; limits are applied to the trimmed value, counted in code points.
#include "agent/prefs.h"

#include <algorithm>

#include "agent/ai_spend.h"
#include "common/atomic_file.h"
#include "common/json_util.h"
#include "common/text.h"
#include "common/utf8.h"

namespace orvane::agent {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kToneWarm =
    "warm and personal but still concise - a short friendly opener is fine";
constexpr std::string_view kTonePlain = "plain and direct, first person, no flourish";
constexpr std::string_view kToneBrief =
    "as short as possible - often one or two sentences, skip the niceties";

// Trimming comes before cutting, so outer blanks never use up the limit. A cut that falls right
// after an inner blank keeps that blank at the end.
std::string cut(const std::string& value, std::size_t limit) {
  return std::string(utf8_prefix(trim(value), limit));
}

// The comparison is between JSON values, so null, a number or an unknown word simply fails both
// tests and gets the plain wording.
std::string_view tone_line(const json& tone) {
  if (tone == "warm") return kToneWarm;
  if (tone == "brief") return kToneBrief;
  return kTonePlain;
}

}  // namespace

// Built once on first use and handed out by reference. A key added here needs a matching line in
// load_prefs, which builds its record field by field.
const json& PREFS_DEFAULT() {
  static const json defaults = {{"manager_name", ""},
                                {"tone", "plain"},
                                {"team_facts", ""},
                                {"avoid", ""},
                                {"desktop_notifications", "on"},
                                {"ai_monthly_limit", ""}};
  return defaults;
}

// The type test has to come first, since get_ref throws on a value that is not a string.
bool is_pref_tone(const json& value) {
  return value.is_string() && std::find(PREF_TONES.begin(), PREF_TONES.end(),
                                        value.get_ref<const std::string&>()) != PREF_TONES.end();
}

fs::path prefs_path(const AgentFiles& files) { return storage_path(files.prefs, files); }

// Builds a fresh record instead of editing the stored one, so unknown keys drop out and each known
// key gets a usable value.
json load_prefs(const AgentFiles& files) {
  json stored = json::object();
  try {
    stored = read_json_object(prefs_path(files));
  } catch (const std::exception&) {
    stored = json::object();
  }
  // The lookups below need an object, so any other JSON value is treated like an empty file.
  if (!stored.is_object()) stored = json::object();
  // The contains test keeps operator[] from adding a null "tone" to the stored object.
  const json tone = stored.contains("tone") ? stored["tone"] : json();
  json prefs = json::object();
  prefs["manager_name"] = cut(id_text_of(stored, "manager_name"), PREF_NAME_LIMIT);
  prefs["tone"] = is_pref_tone(tone) ? tone : json("plain");
  prefs["team_facts"] = cut(id_text_of(stored, "team_facts"), PREF_FACTS_LIMIT);
  prefs["avoid"] = cut(id_text_of(stored, "avoid"), PREF_AVOID_LIMIT);
  // Just the exact text "off" switches notifications off; an absent key or a JSON false reads as
  // "on".
  prefs["desktop_notifications"] =
      id_text_of(stored, "desktop_notifications") == "off" ? "off" : "on";
  // A typed "$5" comes out as "5.00", while "lots" gives no amount and so "".
  const auto limit = limit_cents(id_text_of(stored, "ai_monthly_limit"));
  prefs["ai_monthly_limit"] = limit ? cents_text(*limit) : "";
  return prefs;
}

json save_prefs(const json& patch, const AgentFiles& files) {
  json record = load_prefs(files);
  if (patch.is_object()) {
    // These texts are trimmed but not cut or checked here; load_prefs does that on reading. A
    // limit typed as " $5 " is therefore written as "$5".
    for (const char* key : {"manager_name", "team_facts", "avoid", "ai_monthly_limit"}) {
      if (patch.contains(key)) record[key] = trimmed(id_text_of(patch, key));
    }
    if (const auto tone = patch.find("tone"); tone != patch.end() && is_pref_tone(*tone)) {
      record["tone"] = *tone;
    }
    // A JSON true is not the text "on", so it leaves the stored switch as it was.
    if (const auto notify = patch.find("desktop_notifications");
        notify != patch.end() && (*notify == "on" || *notify == "off")) {
      record["desktop_notifications"] = *notify;
    }
  }
  atomic_json(files.prefs, record, files);
  // The record is already written by now, so a failure to change the mode is dropped rather than
  // reported as a failed save.
  std::error_code ignored;
  fs::permissions(prefs_path(files), fs::perms::owner_read | fs::perms::owner_write,
                  fs::perm_options::replace, ignored);
  // Reading back gives the caller the cut and normalised values, which can differ from the record
  // just written.
  return load_prefs(files);
}

std::string prefs_block(const json& prefs) {
  if (!prefs.is_object() || prefs.empty()) return "";
  const std::string name = id_text_of(prefs, "manager_name");
  const std::string facts = id_text_of(prefs, "team_facts");
  const std::string avoid = id_text_of(prefs, "avoid");
  const json tone = prefs.contains("tone") ? prefs["tone"] : json();
  // A plain tone says nothing on its own. Once a name, facts or an avoid text is set, the tone
  // line is written even for "plain".
  if (name.empty() && facts.empty() && avoid.empty() && (tone.is_null() || tone == "plain")) {
    return "";
  }
  std::string block = "TEAM PREFERENCES set by this manager - follow these in every draft:";
  if (!name.empty()) {
    block += "\n- The manager is " + name +
             ". Write in their first person and sign off with their name.";
  }
  block += "\n- Tone: " + std::string(tone_line(tone)) + ".";
  if (!facts.empty()) {
    block +=
        "\n- Standing facts about this team - use them, never contradict them, and never pad a "
        "draft with advice they already cover:\n" +
        facts;
  }
  // No line break follows, because build_prompt adds the one that separates the block from the
  // next section.
  if (!avoid.empty()) block += "\n- Never put in a draft: " + avoid;
  return block;
}

}  // namespace orvane::agent
