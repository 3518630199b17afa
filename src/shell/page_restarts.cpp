/*
 * Limits reloads with a sliding window: expired load times leave the deque first, then the rest
 * are counted.
 */
#include "shell/page_restarts.h"

namespace shell {

bool page_restart_allowed(PageRestarts& restarts, int64_t now_us) {
  // Stopping at the first recent entry relies on now_us never going backwards between calls.
  while (!restarts.times.empty() && now_us - restarts.times.front() >= kPageRestartWindowUs)
    restarts.times.pop_front();
  if (static_cast<int>(restarts.times.size()) >= kPageRestarts) return false;
  restarts.times.push_back(now_us);
  return true;
}

}  // namespace shell
