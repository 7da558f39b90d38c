// The status object (GET "/api/status"), computed at each call from what its
// files hold now; each file is read again only when it changed (the watch
// state and the preferences are kept per file, and the preferences per
// Assistant table, whose load_prefs must depend on the file alone). Merges
// the settings file first. Members, in order: api_version 2, configured,
// email, has_key, last_run, baseline_set, background (the autostart entry
// names the desktop program beside this one, autostart.h), auto_minutes,
// inbox_minutes, the background run record (last_auto, last_auto_ok,
// last_auto_error, last_inbox, last_inbox_ok, last_inbox_error,
// last_inbox_summary; null before the first run), auto_send,
// auto_send_kinds (sorted), auto_send_all_kinds, prefs, pref_tones,
// ai_month (this month's model calls, free calls and estimated cost:
// {"month", "calls", "free_calls", "microdollars", "estimate": "$0.04"},
// agent/ai_spend.h), and finally demo (PLAYMETRICS_MOCK is "1"), which the
// pages use for their "Demo team" badge. Credentials never appear in it.
//
// Reads files replaced only whole; takes no lock. Callable from any thread.
#pragma once

#include <memory>
#include <string>

#include "app/assistant.h"
#include "app/run_record.h"
#include "common/json_text.h"

namespace orvane {

json status_object(const Assistant& ops, const RunRecordView& runs);

// dumps_line(status_object(ops, runs)), the text kept from the last call
// while everything the object is made of is the same.
std::string status_text(const Assistant& ops, const RunRecordView& runs);
// The same text as it is kept: the same object while the status is unchanged,
// a new one when anything in it changed. For the real table (assistant())
// the text is given without gathering while the settings (env::generation),
// the stamps of the files it reads, the run record and the month are the
// ones it was made under.
std::shared_ptr<const std::string> kept_status_text(const Assistant& ops,
                                                    const RunRecordView& runs);

}  // namespace orvane
