// The desktop launcher's start: `orvane` with no arguments opens the window;
// exactly "--smoke-test REPORT" runs the self-check (launcher/self_check.h)
// and ends with its result; exactly "--background" is the start at login
// (app/autostart.h): the same lock, log and local app as the window path
// below, with no window and no browser, until SIGINT/SIGTERM; when another
// instance holds the lock it ends with 0 at once. Exactly "--demo" runs the
// offline demo (the demo script over the programs beside this one, files in
// ~/.local/share/orvane-demo); "--help" prints the usage. Other arguments are
// ignored.
//
// The window path: SSL_CERT_FILE defaults to the system's certificate bundle;
// the window is created; the per-user folder prepared; when another instance
// holds the lock, the browser is sent to its recorded address or the
// information box shown, and the process ends with 0 without touching the
// log. Otherwise standard output and error go to the desktop log,
// PLAYMETRICS_APP_NO_BROWSER is set to "1", the worker starts the local app
// and the window runs until quit. The process then ends at once with 0: the
// worker, the background loop and request threads end with it.
//
// Does not return (ends the process itself). Call from main() only.
#pragma once

namespace orvane {

[[noreturn]] void desktop_main(int argc, char** argv);

// The first system certificate bundle that exists, or "" when none does.
const char* system_certificate_bundle();

}  // namespace orvane
