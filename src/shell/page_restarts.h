// Loading the page again after its process ended. A process that died once
// (killed, out of memory, a fault) is replaced and the page loaded again; one
// that ends every time it starts would otherwise be restarted for ever, the
// window blank and a core busy. At most kPageRestarts loads within
// kPageRestartWindowUs are made; past that the window says so instead.
// No GTK here, so the rule is tested without a display.
#pragma once

#include <cstdint>
#include <deque>

namespace shell {

constexpr int kPageRestarts = 3;
constexpr int64_t kPageRestartWindowUs = 60 * 1000 * 1000;

struct PageRestarts {
  std::deque<int64_t> times;  // monotonic microseconds of the loads made, oldest first
};

// The page's process ended at `now_us`: true, and the load counted, when the
// page may be loaded again; false once kPageRestarts loads were made within
// the last kPageRestartWindowUs.
bool page_restart_allowed(PageRestarts& restarts, int64_t now_us);

}  // namespace shell
