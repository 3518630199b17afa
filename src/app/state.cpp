/*
 * Judges a session by its flag, end and last activity; locking it is left to the caller.
 */
#include "app/state.h"

bool session_open(const SessionState& s, Instant now, std::chrono::minutes idle) {
  if (!s.unlocked) return false;
  if (s.unlocked_until && now > *s.unlocked_until) return false;
  // Without recorded activity a session does not idle out.
  if (idle.count() > 0 && s.last_activity && now - *s.last_activity > idle) return false;
  return true;
}

std::chrono::minutes idle_limit(const AppState& state) {
  return std::chrono::minutes(state.security.idle_lock_minutes.load());
}
