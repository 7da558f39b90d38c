// How many times this process's line of ancestors forked since the program
// started: 0 in the first process, bumped in each forked child (pthread_atfork),
// so code that keeps a per-process resource (an open socket, a once-per-process
// sweep) can tell without a system call whether it is still in the process
// that made it. Thread-safe; costs one atomic load.
#pragma once

namespace orvane {

unsigned fork_generation();

}  // namespace orvane
