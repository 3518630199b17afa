// A value reachable only under its lock, and the proof that the lock is held.
//
// `Guarded<T>` pairs a value with its mutex. `take` returns a `Held<T>`, the
// only way to reach the value; a function that needs the lock takes a
// `Held<T>&` instead of a plain reference, so it cannot be called without it.
// A lock whose holder leaves by an exception is broken for the rest of the
// process: every later `take` fails with the message the caller names.
#pragma once

#include <exception>
#include <expected>
#include <mutex>
#include <string>

template <class T>
struct Guarded {
  std::mutex mutex;
  bool broken = false;  // written and read only under `mutex`
  T value;
};

// A held lock. Released while an exception unwinds, it breaks the lock.
template <class T>
struct Held {
  Guarded<T>* guarded;
  std::unique_lock<std::mutex> lock;
  int exceptions_at_take;

  Held(Guarded<T>& g, std::unique_lock<std::mutex> l)
      : guarded(&g), lock(std::move(l)), exceptions_at_take(std::uncaught_exceptions()) {}
  Held(Held&&) = default;
  ~Held() {
    if (lock.owns_lock() && std::uncaught_exceptions() > exceptions_at_take) guarded->broken = true;
  }
  T& operator*() { return guarded->value; }
  T* operator->() { return &guarded->value; }
};

template <class T>
std::expected<Held<T>, std::string> take(Guarded<T>& g, const char* broken_message) {
  std::unique_lock<std::mutex> l(g.mutex);
  if (g.broken) return std::unexpected(std::string(broken_message));
  return Held<T>(g, std::move(l));
}
