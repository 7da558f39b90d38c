// orvane: the desktop launcher (a window over the local app), or with
// "--smoke-test REPORT" its self-check.
#include "launcher/desktop_app.h"

int main(int argc, char** argv) { orvane::desktop_main(argc, argv); }
