#include "app/state.h"

bool session_open(const SessionState& s, Instant now) {
  if (!s.unlocked) return false;
  return !s.unlocked_until || now <= *s.unlocked_until;
}
