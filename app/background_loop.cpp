// The loop's runs (feed refresh, watch pass) arrive with the background loop
// itself; until then the start point starts nothing.
#include "app/background_loop.h"

namespace orvane {

void start_background_loop() {}

}  // namespace orvane
