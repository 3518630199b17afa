// The command bridge: one transport-neutral dispatcher between a caller (the
// window's web view, or the headless rpc mode) and the command functions.
//
// A call is a command name and a JSON object of camelCase arguments. The reply
// is either the result as compact JSON text (snake_case keys in each record's
// fixed order; null for nothing) or one message string.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lib/state.h"

namespace bridge {

// JSON text of the result, or the message.
using Reply = std::expected<std::string, std::string>;

enum class ArgKind {
  Text,     // a JSON string
  OptText,  // a JSON string or null; absent counts as null
  Int64,    // a JSON number without fraction or exponent, signed 64-bit
  Int32,    // the same within the signed 32-bit range
  OptInt64, // as Int64, or null; absent counts as null
  Bool,     // true or false
};

struct ArgSpec {
  const char* key;
  ArgKind kind;
};

// One decoded argument. `present` is false for a null or absent optional.
struct Arg {
  bool present = false;
  std::string text;
  int64_t integer = 0;
  bool boolean = false;

  std::optional<std::string> opt_text() const {
    return present ? std::optional<std::string>(text) : std::nullopt;
  }
  std::optional<int64_t> opt_integer() const {
    return present ? std::optional<int64_t>(integer) : std::nullopt;
  }
};

using Args = std::vector<Arg>;

struct Command {
  const char* name;
  std::vector<ArgSpec> args;  // in decoding order
  Reply (*run)(AppState&, const Args&);
  bool async = false;  // runs on a worker thread instead of the caller's
};

// The whole table: the subject tables below, concatenated.
const std::vector<Command>& command_table();
const Command* find_command(std::string_view name);

// Subject tables, each defined beside its commands.
std::span<const Command> session_commands();
std::span<const Command> ledger_commands();
std::span<const Command> backup_commands();
std::span<const Command> online_import_commands();

// Worker threads for asynchronous commands. wait_idle() blocks until every
// spawned task has finished.
struct Runtime {
  std::mutex mutex;
  std::condition_variable idle;
  int running = 0;
  std::vector<std::thread> threads;

  Runtime() = default;
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime();

  void spawn(std::function<void()> task);
  void wait_idle();
};

// Decodes `args_json` (an object; empty text counts as {}) for `cmd`. The
// first missing or mistyped argument ends decoding with its message.
std::expected<Args, std::string> decode_args(const Command& cmd, std::string_view args_json);

// Runs one call. Synchronous commands run on the calling thread and `done` is
// called before dispatch returns. An asynchronous command runs on a worker of
// `runtime`, and `done` is called on that worker when it ends. `done` is called
// exactly once. An exception escaping a command becomes a rejection.
// `args_json` is decoded before dispatch returns; it need not outlive the call.
void dispatch(AppState& state, Runtime& runtime, std::string_view name, std::string_view args_json,
              std::function<void(Reply)> done);

// dispatch() once the command is found.
void dispatch_command(AppState& state, Runtime& runtime, const Command& cmd, std::string_view args_json,
                      std::function<void(Reply)> done);

// The same for synchronous use (tests): waits for an asynchronous command.
Reply call(AppState& state, std::string_view name, std::string_view args_json = "{}");

}  // namespace bridge
