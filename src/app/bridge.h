// The command bridge: one transport-neutral dispatcher between a caller (the
// window's web view, or the headless rpc mode) and the command functions.
//
// A call is a command name and a JSON object of camelCase arguments. The reply
// is either the result as compact JSON text (snake_case keys in each record's
// fixed order; null for nothing) or one message string.
//
// Each entry of the command table names its arguments (decoded by key into the
// command's argument struct), its access and its handler. Dispatch of a call:
// find the command ("Command NAME not found"), decode its arguments (the first
// missing or mistyped one ends the call), note the activity (commands::
// note_activity, all but polls), then by access: the write check, the argument
// rules, the database lock (and for restores the session check; for reads
// that show giving, the private-while-locked check), and the handler with the
// locked database. Nothing is locked before decoding.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/state.h"

namespace bridge {

// JSON text of the result, or the message.
using Reply = std::expected<std::string, std::string>;

enum class ArgKind {
  Text,      // a JSON string
  OptText,   // a JSON string or null; absent counts as null
  Int64,     // a JSON number without fraction or exponent, signed 64-bit
  Int32,     // the same within the signed 32-bit range
  OptInt64,  // as Int64, or null; absent counts as null
  Bool,      // true or false
  Texts,     // an array of JSON strings (possibly empty)
  Records,   // an array of objects, each decoded by key like a command's arguments
};

// What a command may touch, and so what dispatch checks and locks before its
// handler runs. Locks are taken database first, session second.
enum class Access {
  // Needs no session. Runs with the database locked.
  Read,
  // Changes the ledger. First the write check `commands::require_write` (session
  // lock only, released again; "Unlock with your admin PIN to make changes."),
  // then the command's argument rules, then the database lock. The handler gets
  // the session's actor.
  Write,
  // Replaces the ledger from a backup. The database lock, then the session
  // lock: the session must be open ("Unlock with admin PIN to import.").
  ReplaceLedger,
  // Opens or closes the PIN session and takes its own locks in the same order:
  // setup_church hashes the PIN holding none, lock_session needs only the
  // session lock.
  Session,
};

const char* access_name(Access a);  // "read", "write", "replace_ledger", "session"

struct ArgSpec {
  const char* key;
  ArgKind kind;
  std::vector<ArgSpec> fields = {};  // a record's keys, in decoding order (Records)
};

// One decoded argument. `present` is false for a null or absent optional.
struct Arg {
  bool present = false;
  std::string text;
  int64_t integer = 0;
  bool boolean = false;
  std::vector<std::string> texts;      // Texts
  std::vector<std::vector<Arg>> rows;  // Records: each row's fields in the order of its ArgSpecs

  std::optional<std::string> opt_text() const {
    return present ? std::optional<std::string>(text) : std::nullopt;
  }
  std::optional<int64_t> opt_integer() const {
    return present ? std::optional<int64_t>(integer) : std::nullopt;
  }
};

// The decoded arguments in the order of the command's ArgSpecs.
using Args = std::vector<Arg>;

// What dispatch hands a handler.
struct Context {
  AppState& state;
  Held<db::Db>* held = nullptr;  // the database, locked by dispatch (not for Session commands)
  std::string actor;             // the session's actor (Write commands)

  Held<db::Db>& db() { return *held; }
};

using Check = std::expected<void, std::string>;

// One accepted call: the arguments are in the command's argument struct.
struct Bound {
  std::function<Check()> check;        // the argument rules; empty when there are none
  std::function<Reply(Context&)> run;  // the handler
};

struct Command {
  const char* name;
  Access access;
  std::vector<ArgSpec> args;          // in decoding order
  std::function<Bound(Args&&)> bind;  // puts decoded arguments into the argument struct
  bool async = false;                 // runs on a worker thread instead of the caller's
  // Changes the ledger but writes neither members nor households (gifts,
  // pledges, funds, drafts, settings, the session): the members the finder
  // holds stay as they are. Any other command but a read makes the next
  // search read them again.
  bool keeps_members = false;
  // A read that shows no giving (no names, amounts or reports): answered
  // while the ledger is private and locked. Every other read is then refused.
  bool open_while_private = false;
  // A poll of long work (its progress, its Cancel): not a sign that someone
  // is at work, so it does not hold the idle lock off.
  bool poll = false;
};

// The table entry `c`, marked as keeping the members (Command::keeps_members).
inline Command keeps_members(Command c) {
  c.keeps_members = true;
  return c;
}

// The table entry `c`, marked as showing no giving (Command::open_while_private).
inline Command open_while_private(Command c) {
  c.open_while_private = true;
  return c;
}

// The table entry `c`, marked as a poll (Command::poll).
inline Command poll(Command c) {
  c.poll = true;
  return c;
}

// The refusal of a read that shows giving while the ledger is private and locked.
inline constexpr const char* kPrivateWhileLocked =
    "This ledger is private while locked: unlock it with your admin PIN to see it.";

// Where one argument of a command goes: a member of its argument struct `A`.
// The member's type gives the argument's kind: std::string is text,
// std::optional<std::string> optional text, int64_t, int32_t, optional int64_t
// and bool the others; std::vector<std::string> an array of texts, and
// std::vector<R> with the fields of R an array of records, each decoded by
// key into an R as a command's arguments are.
template <class A>
struct Field {
  const char* key;
  ArgKind kind;
  std::function<void(A&, Arg&)> set;
  std::vector<ArgSpec> fields = {};

  Field(const char* k, std::string A::*m)
      : key(k), kind(ArgKind::Text), set([m](A& a, Arg& v) { a.*m = std::move(v.text); }) {}
  Field(const char* k, std::optional<std::string> A::*m)
      : key(k), kind(ArgKind::OptText), set([m](A& a, Arg& v) { a.*m = v.opt_text(); }) {}
  Field(const char* k, int64_t A::*m)
      : key(k), kind(ArgKind::Int64), set([m](A& a, Arg& v) { a.*m = v.integer; }) {}
  Field(const char* k, int32_t A::*m)
      : key(k), kind(ArgKind::Int32), set([m](A& a, Arg& v) { a.*m = static_cast<int32_t>(v.integer); }) {}
  Field(const char* k, std::optional<int64_t> A::*m)
      : key(k), kind(ArgKind::OptInt64), set([m](A& a, Arg& v) { a.*m = v.opt_integer(); }) {}
  Field(const char* k, bool A::*m)
      : key(k), kind(ArgKind::Bool), set([m](A& a, Arg& v) { a.*m = v.boolean; }) {}
  Field(const char* k, std::vector<std::string> A::*m)
      : key(k), kind(ArgKind::Texts), set([m](A& a, Arg& v) { a.*m = std::move(v.texts); }) {}
  template <class R>
  Field(const char* k, std::vector<R> A::*m, std::vector<Field<R>> record) : key(k), kind(ArgKind::Records) {
    for (const Field<R>& f : record) fields.push_back({f.key, f.kind, f.fields});
    set = [m, record = std::move(record)](A& a, Arg& v) {
      std::vector<R>& out = a.*m;
      out.clear();
      out.reserve(v.rows.size());
      for (std::vector<Arg>& row : v.rows) {
        R r{};
        for (size_t i = 0; i < record.size(); ++i) record[i].set(r, row[i]);
        out.push_back(std::move(r));
      }
    };
  }
};

template <class A>
using Handler = Reply (*)(Context&, const A&);
template <class A>
using Rules = Check (*)(const A&);

// A table entry whose arguments are decoded by key into `A`.
template <class A>
Command command(const char* name, Access access, std::vector<Field<A>> fields, Handler<A> handler,
                Rules<A> rules = nullptr, bool async = false) {
  Command c{name, access, {}, {}, async};
  for (const Field<A>& f : fields) c.args.push_back({f.key, f.kind, f.fields});
  c.bind = [fields = std::move(fields), handler, rules](Args&& args) {
    auto a = std::make_shared<A>();
    for (size_t i = 0; i < fields.size(); ++i) fields[i].set(*a, args[i]);
    std::shared_ptr<const A> bound = std::move(a);
    Bound b;
    if (rules) b.check = [bound, rules] { return rules(*bound); };
    b.run = [bound, handler](Context& ctx) { return handler(ctx, *bound); };
    return b;
  };
  return c;
}

// The whole table: the subject tables below, concatenated.
const std::vector<Command>& command_table();
const Command* find_command(std::string_view name);

// Subject tables, each in its own file.
std::span<const Command> session_commands();
std::span<const Command> ledger_commands();
std::span<const Command> backup_commands();
std::span<const Command> online_import_commands();
std::span<const Command> auto_backup_commands();
std::span<const Command> statement_pdf_commands();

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
// first missing or mistyped argument ends decoding with its message:
//   invalid args `KEY` for command `NAME`: REASON
// where inside an array REASON begins with the place: "item 2: ..." for an
// array of texts, "row 2: ..." for an array of records, and within a row the
// key ("row 2: missing required key `memberId`", "row 2: `amountCents`:
// invalid type: a string, expected i64").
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
