// Every file behind the status object is read again only when it changed
// (common/file_cache.h): the settings file inside the settings layer (merged
// once per answer), the watch state and the preferences here, each under the
// account's scoped path (app/account_files.h); each path is looked at once
// per answer (FileCacheLook). What the object is made of is
// gathered first; the text is made again only when that differs from the
// last answer's. For the real Assistant table even the gathering is skipped
// while no setting, none of its files, the run record and the month changed
// (Quick below), so an unchanged status costs a few stat calls.
#include "app/status.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "agent/ai_spend.h"
#include "app/account_files.h"
#include "app/account_settings.h"
#include "app/autostart.h"
#include "common/atomic_file.h"
#include "common/env.h"
#include "common/file_cache.h"
#include "common/json_util.h"
#include "common/settings.h"
#include "common/time_util.h"
#include "storage/storage.h"

namespace orvane {
namespace {

double minutes_one_decimal(std::int64_t seconds) {
  return std::round(static_cast<double>(seconds) / 60.0 * 10.0) / 10.0;
}

json optional_text(const std::optional<std::string>& text) { return text ? json(*text) : json(); }

// What the status object takes from the watch state.
struct WatchFacts {
  json last_run;
  bool baseline_set = false;
  json ai_month;
};

// Kept values are compared by address: a kept value is the same object until
// its file changes, and an address cannot come back while it is held.
std::shared_ptr<const WatchFacts> watch_facts(const std::filesystem::path& path) {
  static FileCache<WatchFacts> cache;
  const auto facts = cache.get(path, [](const std::optional<std::string>& text) {
    const json state = json_object_from_text(text);
    return WatchFacts{state.value("last_run", json()), truthy(state.value("last_ts", json())),
                      json_member(state, "ai_month")};
  });
  return facts ? facts : std::make_shared<const WatchFacts>();  // unreadable: an empty state
}

// The preferences record as `ops` loads it, kept while the file and the
// table are the same.
std::shared_ptr<const json> prefs_record(const Assistant& ops, const std::filesystem::path& path) {
  struct Kept {
    const Assistant* ops;
    std::shared_ptr<const json> prefs;
  };
  static FileCache<Kept> cache;
  const auto make = [&](const std::optional<std::string>&) {
    return Kept{&ops, std::make_shared<const json>(ops.load_prefs())};
  };
  auto kept = cache.get(path, make);
  if (kept && kept->ops != &ops) {
    cache.clear();
    kept = cache.get(path, make);
  }
  return kept ? kept->prefs : std::make_shared<const json>(ops.load_prefs());
}

template <typename Run>
bool same_run(const std::optional<Run>& a, const std::optional<Run>& b) {
  if (!a || !b) return !a && !b;
  return a->at == b->at && a->ok == b->ok && a->error == b->error;
}

std::string this_month() { return today().substr(0, 7); }

bool same_runs(const RunRecordView& a, const RunRecordView& b) {
  return same_run(a.feed, b.feed) && same_run(a.watch, b.watch) &&
         a.inbox_summary == b.inbox_summary;
}

// Everything the status object is made of.
struct Inputs {
  const Assistant* ops = nullptr;
  AccountSettings account;
  std::shared_ptr<const WatchFacts> watch;
  bool has_key = false;
  bool background = false;
  std::int64_t refresh_seconds = 0;
  std::int64_t inbox_seconds = 0;
  RunRecordView runs;
  bool auto_send = false;
  std::vector<std::string> kinds;  // sorted
  std::shared_ptr<const json> prefs;
  bool demo = false;
  std::string month;  // "YYYY-MM" of today, for this month's AI spend

  bool operator==(const Inputs& o) const {
    return ops == o.ops && account.email == o.account.email &&
           account.configured == o.account.configured && watch == o.watch && has_key == o.has_key &&
           background == o.background && refresh_seconds == o.refresh_seconds &&
           inbox_seconds == o.inbox_seconds && same_runs(runs, o.runs) &&
           auto_send == o.auto_send && kinds == o.kinds && prefs == o.prefs && demo == o.demo &&
           month == o.month;
  }
};

Inputs gather(const Assistant& ops, const RunRecordView& runs) {
  const MergeOnce one_merge;     // the operations below merge again
  const FileCacheLook one_look;  // the settings file is kept twice: one stat for both
  Inputs in;
  in.ops = &ops;
  in.account = account_settings();  // merges the settings file
  const auto files = account_files();
  in.watch = watch_facts(files->watch_state);
  in.has_key = ops.ai_configured();
  in.background = autostart_names(desktop_program());
  in.refresh_seconds = refresh_period_seconds();
  in.inbox_seconds = std::max<std::int64_t>(0, inbox_period_seconds());
  in.runs = runs;
  in.auto_send = ops.auto_send_enabled();
  in.kinds = ops.auto_send_kinds();
  std::sort(in.kinds.begin(), in.kinds.end());
  in.prefs = prefs_record(ops, files->prefs);
  in.demo = flag("PLAYMETRICS_MOCK");
  in.month = this_month();
  return in;
}

json make_status(const Inputs& in) {
  const RunRecordView& runs = in.runs;
  json status = json::object();
  status["api_version"] = 2;
  status["configured"] = in.account.configured;
  status["email"] = in.account.email;
  status["has_key"] = in.has_key;
  status["last_run"] = in.watch->last_run;
  status["baseline_set"] = in.watch->baseline_set;
  status["background"] = in.background;
  status["auto_minutes"] = minutes_one_decimal(in.refresh_seconds);
  status["inbox_minutes"] = minutes_one_decimal(in.inbox_seconds);
  status["last_auto"] = runs.feed ? json(runs.feed->at) : json();
  status["last_auto_ok"] = runs.feed ? json(runs.feed->ok) : json();
  status["last_auto_error"] = runs.feed ? optional_text(runs.feed->error) : json();
  status["last_inbox"] = runs.watch ? json(runs.watch->at) : json();
  status["last_inbox_ok"] = runs.watch ? json(runs.watch->ok) : json();
  status["last_inbox_error"] = runs.watch ? optional_text(runs.watch->error) : json();
  status["last_inbox_summary"] = optional_text(runs.inbox_summary);
  status["auto_send"] = in.auto_send;
  status["auto_send_kinds"] = in.kinds;
  status["auto_send_all_kinds"] = in.ops->all_auto_send_kinds;
  status["prefs"] = *in.prefs;
  status["pref_tones"] = in.ops->pref_tones;
  // This month's model calls and their estimated cost (the demo model's free).
  json spend = agent::month_record(in.watch->ai_month, in.month);
  spend["estimate"] = agent::spend_text(spend["microdollars"].get<long long>());
  status["ai_month"] = spend;
  status["demo"] = in.demo;
  return status;
}

}  // namespace

json status_object(const Assistant& ops, const RunRecordView& runs) {
  return make_status(gather(ops, runs));
}

namespace {

// The kept text of the real Assistant table with what it was made under:
// every setting (the environment's change counter), the stamps of the files
// it reads (the settings file as merged and as read back, the watch state,
// the preferences, the autostart entry; their paths follow from the
// settings), the run record and the month. The real table reads nothing
// else, so while all of these are the same the text is the same and the
// answer costs a counter, five looks at most and a compare. A table made
// elsewhere (a test's fake) can read anything: it always gathers.
struct Quick {
  std::uint64_t env_generation = 0;
  std::vector<std::filesystem::path> paths;  // without repeats
  std::vector<FileCacheCore::Stamp> stamps;  // of paths, looked at before the text was made
  RunRecordView runs;
  std::string month;
  std::shared_ptr<const std::string> text;
};

std::mutex quick_mutex;
std::shared_ptr<const Quick> quick;  // guarded by quick_mutex

// The kept text when nothing it was made under changed, else nullptr.
std::shared_ptr<const std::string> quick_text(const RunRecordView& runs) {
  std::shared_ptr<const Quick> kept;
  {
    std::lock_guard lock(quick_mutex);
    kept = quick;
  }
  if (!kept || kept->env_generation != env::generation()) return nullptr;
  for (std::size_t i = 0; i < kept->paths.size(); ++i) {
    const auto stamp = FileCacheCore::look(kept->paths[i]);
    if (!stamp || !(*stamp == kept->stamps[i])) return nullptr;
  }
  if (!same_runs(kept->runs, runs) || kept->month != this_month()) return nullptr;
  return kept->text;
}

// What the text about to be made is made under, read before it is made: a
// change made meanwhile leaves the kept key behind the files, so the next
// answer gathers again. Nullopt when a file cannot be looked at; throws
// when a path cannot be made (no home folder).
std::optional<Quick> quick_key(const RunRecordView& runs) {
  load_dotenv();  // a merge now counts before the counter is read
  Quick key;
  key.env_generation = env::generation();
  const auto files = account_files();
  for (auto path : {env_file_path(), env_file_path_for_rewrite(), files->watch_state, files->prefs,
                    autostart_path()}) {
    if (std::find(key.paths.begin(), key.paths.end(), path) != key.paths.end()) continue;
    const auto stamp = FileCacheCore::look(path);
    if (!stamp) return std::nullopt;
    key.paths.push_back(std::move(path));
    key.stamps.push_back(*stamp);
  }
  key.runs = runs;
  key.month = this_month();
  return key;
}

std::shared_ptr<const std::string> gathered_text(const Assistant& ops, const RunRecordView& runs) {
  static std::mutex mutex;
  static std::optional<Inputs> kept_inputs;             // guarded by mutex
  static std::shared_ptr<const std::string> kept_text;  // guarded by mutex
  Inputs in = gather(ops, runs);
  {
    std::lock_guard lock(mutex);
    if (kept_inputs == in) return kept_text;
  }
  auto text = std::make_shared<const std::string>(dumps_line(make_status(in)));
  std::lock_guard lock(mutex);
  kept_inputs = std::move(in);
  kept_text = text;
  return text;
}

}  // namespace

std::shared_ptr<const std::string> kept_status_text(const Assistant& ops,
                                                    const RunRecordView& runs) {
  if (&ops != &assistant()) return gathered_text(ops, runs);
  if (auto text = quick_text(runs)) return text;
  std::optional<Quick> key;
  try {
    key = quick_key(runs);
  } catch (const std::exception&) {
    // No home folder: the gathering below answers (or fails) as it always did; nothing is kept.
  }
  auto text = gathered_text(ops, runs);
  if (key) {
    key->text = text;
    auto made = std::make_shared<const Quick>(std::move(*key));
    std::lock_guard lock(quick_mutex);
    quick = std::move(made);
  }
  return text;
}

std::string status_text(const Assistant& ops, const RunRecordView& runs) {
  return *kept_status_text(ops, runs);
}

}  // namespace orvane
