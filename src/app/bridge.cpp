/*
 * Turns a command name and JSON text into one reply, a result or a message. The name is looked up
 * in a table gathered from the subject tables, the JSON is decoded into one slot for each argument
 * the command lists, and the command's bind step packs those slots into a call that owns its data.
 * The call then runs behind a guard that takes the locks its access asks for and turns exceptions
 * into messages, either on the caller's thread or on a worker that Runtime counts and joins. Slots
 * keep list order, because binding goes by position.
 */
#include "app/bridge.h"

#include <exception>
#include <future>

#include "app/session.h"
#include "lib/json_reader.h"
#include "lib/json_writer.h"

namespace bridge {

const std::vector<Command>& command_table() {
  // Built once, on the first call, and not changed afterwards, so pointers into it stay valid;
  // find_command hands them out and workers hold on to them.
  static const std::vector<Command> table = [] {
    std::vector<Command> t;
    for (auto part : {session_commands(), ledger_commands(), backup_commands(), online_import_commands(),
                      statement_pdf_commands(), auto_backup_commands()})
      t.insert(t.end(), part.begin(), part.end());
    return t;
  }();
  return table;
}

const char* access_name(Access a) {
  switch (a) {
    case Access::Read: return "read";
    case Access::Write: return "write";
    case Access::ReplaceLedger: return "replace_ledger";
    case Access::Session: return "session";
  }
  return "read";
}

const Command* find_command(std::string_view name) {
  for (const Command& c : command_table())
    if (name == c.name) return &c;
  return nullptr;
}

namespace {

const char* expected_text(ArgKind k) {
  switch (k) {
    case ArgKind::Text: return "a string";
    case ArgKind::OptText: return "a string or null";
    case ArgKind::Int64: return "i64";
    case ArgKind::Int32: return "i32";
    case ArgKind::OptInt64: return "i64 or null";
    case ArgKind::Bool: return "a boolean";
    case ArgKind::Texts: return "a sequence of strings";
    case ArgKind::Records: return "a sequence of maps";
  }
  return "a value";
}

// What was found, for a type mismatch: `integer 5`, `string "5"`, ...
std::string found_text(json::Value v) {
  switch (v.type()) {
    case json::Type::Null: return "null";
    case json::Type::Bool: return std::string("boolean `") + (v.boolean() ? "true" : "false") + "`";
    case json::Type::Number:
      return std::string(v.is_integer_literal() ? "integer `" : "floating point `") + std::string(v.raw()) +
             "`";
    case json::Type::String: return "a string";
    case json::Type::Array: return "a sequence";
    case json::Type::Object: return "a map";
  }
  return "a value";
}

std::string reject(const Command& cmd, const char* key, const std::string& reason) {
  return std::string("invalid args `") + key + "` for command `" + cmd.name + "`: " + reason;
}

bool optional_kind(ArgKind k) { return k == ArgKind::OptText || k == ArgKind::OptInt64; }

using Reason = std::expected<void, std::string>;

// Declared ahead because it and decode_value call each other for arrays of records. The missing
// callback supplies the message for an absent required key.
Reason decode_fields(const std::vector<ArgSpec>& wanted, json::Value obj, std::vector<Arg>& out,
                     const std::function<std::string(const ArgSpec&)>& missing);

// Decodes one present value of the kind `want.kind` into `a`; the reason of a
// mismatch otherwise.
Reason decode_value(const ArgSpec& want, json::Value v, Arg& a) {
  auto mismatch = [&](json::Value found, const char* expected) {
    return std::unexpected("invalid type: " + found_text(found) + ", expected " + expected);
  };
  switch (want.kind) {
    case ArgKind::Text:
    case ArgKind::OptText:
      if (!v.is_string()) return mismatch(v, expected_text(want.kind));
      a.text = v.string();
      break;
    case ArgKind::Int64:
    case ArgKind::OptInt64:
    case ArgKind::Int32: {
      // The test is on how the number is written: 5.0 is refused here as a wrong type, while
      // 3000000000 passes for the Int64 kinds and fails the range check below for Int32.
      if (!v.is_integer_literal()) return mismatch(v, expected_text(want.kind));
      std::optional<int64_t> n = v.integer();
      bool fits = n && (want.kind != ArgKind::Int32 || (*n >= INT32_MIN && *n <= INT32_MAX));
      if (!fits)
        return std::unexpected("invalid value: integer `" + std::string(v.raw()) + "`, expected " +
                               expected_text(want.kind));
      a.integer = *n;
      break;
    }
    case ArgKind::Bool:
      if (!v.is_bool()) return mismatch(v, expected_text(want.kind));
      a.boolean = v.boolean();
      break;
    case ArgKind::Texts: {
      if (!v.is_array()) return mismatch(v, expected_text(want.kind));
      a.texts.reserve(v.size());
      size_t n = 0;
      for (json::Value item : v.elements()) {
        ++n;
        if (!item.is_string())
          return std::unexpected("item " + std::to_string(n) + ": invalid type: " + found_text(item) +
                                 ", expected a string");
        a.texts.push_back(item.string());
      }
      break;
    }
    case ArgKind::Records: {
      if (!v.is_array()) return mismatch(v, expected_text(want.kind));
      a.rows.reserve(v.size());
      size_t n = 0;
      for (json::Value item : v.elements()) {
        std::string row = "row " + std::to_string(++n) + ": ";
        if (!item.is_object())
          return std::unexpected(row + "invalid type: " + found_text(item) + ", expected a map");
        std::vector<Arg> fields;
        // Yields one Arg per wanted field in that order, which the setter of a Records field
        // relies on when it reads row[i].
        auto r = decode_fields(want.fields, item, fields, [](const ArgSpec& f) {
          return std::string("missing required key `") + f.key + "`";
        });
        if (!r) return std::unexpected(row + r.error());
        a.rows.push_back(std::move(fields));
      }
      break;
    }
  }
  a.present = true;
  return {};
}

// Decodes the fields `wanted` of the object `obj` in order; the first missing
// or mistyped one ends with its reason. Inside a record a field's reason
// names its key; a command's own arguments are named by reject().
Reason decode_fields(const std::vector<ArgSpec>& wanted, json::Value obj, std::vector<Arg>& out,
                     const std::function<std::string(const ArgSpec&)>& missing) {
  out.reserve(wanted.size());
  for (const ArgSpec& want : wanted) {
    Arg a;
    std::optional<json::Value> v = obj.find(want.key);
    // A null is accepted as absent only for the optional kinds; for a required one it goes on to
    // decode_value and fails there as a wrong type.
    if (!v || (optional_kind(want.kind) && v->is_null())) {
      if (!optional_kind(want.kind)) return std::unexpected(missing(want));
      // The slot is filled even without a value, with present left false, so the later ones keep
      // their positions.
      out.push_back(std::move(a));
      continue;
    }
    if (auto r = decode_value(want, *v, a); !r)
      return std::unexpected(std::string("`") + want.key + "`: " + r.error());
    out.push_back(std::move(a));
  }
  return {};
}

}  // namespace

std::expected<Args, std::string> decode_args(const Command& cmd, std::string_view args_json) {
  if (args_json.empty()) args_json = "{}";
  // doc and obj live only in this function, while the decoded Args hold strings of their own, so a
  // call can run after the JSON text is gone.
  auto doc = json::parse(args_json);
  if (!doc)
    return std::unexpected("invalid args for command `" + std::string(cmd.name) + "`: " + doc.error());
  json::Value obj = json::root(*doc);
  if (!obj.is_object())
    return std::unexpected("invalid args for command `" + std::string(cmd.name) +
                           "`: invalid type: " + found_text(obj) + ", expected a map");
  Args out;
  out.reserve(cmd.args.size());
  // Mirrors decode_fields but words its errors through reject(), so the command and key stand in
  // front of the reason; a change to how absent or null values are treated belongs in both loops.
  for (const ArgSpec& arg : cmd.args) {
    Arg a;
    std::optional<json::Value> v = obj.find(arg.key);
    if (!v || (optional_kind(arg.kind) && v->is_null())) {
      if (!optional_kind(arg.kind))
        return std::unexpected(
            reject(cmd, arg.key, std::string("command ") + cmd.name + " missing required key " + arg.key));
      out.push_back(std::move(a));
      continue;
    }
    if (auto r = decode_value(arg, *v, a); !r) return std::unexpected(reject(cmd, arg.key, r.error()));
    out.push_back(std::move(a));
  }
  return out;
}

Runtime::~Runtime() {
  wait_idle();
  // Waiting for the count is not enough: a worker still holds the mutex and notifies after its
  // decrement, so it must be joined before the members it uses are destroyed.
  for (auto& t : threads)
    if (t.joinable()) t.join();
}

void Runtime::spawn(std::function<void()> task) {
  std::lock_guard<std::mutex> l(mutex);
  // Counted before the thread exists and under the mutex, so wait_idle() cannot see zero between
  // the spawn and the start of the task.
  ++running;
  threads.emplace_back([this, task = std::move(task)] {
    task();
    std::lock_guard<std::mutex> l2(mutex);
    --running;
    idle.notify_all();
  });
}

void Runtime::wait_idle() {
  std::unique_lock<std::mutex> l(mutex);
  idle.wait(l, [this] { return running == 0; });
}

namespace {

constexpr const char* kUnlockToImport = "Unlock with admin PIN to import.";

// The checks and locks of the command's access, then its handler.
Reply execute(AppState& state, const Command& cmd, const Bound& call) {
  Context ctx{state};
  // held stays null on this path, so a Session handler must not call db().
  if (cmd.access == Access::Session) return call.run(ctx);
  if (cmd.access == Access::Write) {
    auto actor = commands::require_write(state);
    if (!actor) return std::unexpected(actor.error());
    ctx.actor = std::move(*actor);
  }
  // The rules run before the database is asked for, so bad arguments are refused without waiting
  // for other work to finish.
  if (call.check)
    if (Check ok = call.check(); !ok) return std::unexpected(ok.error());
  // conn lives until execute returns, so the database stays locked through the handler and the
  // reading of the settings after it.
  auto conn = take_db(state);
  if (!conn) return std::unexpected(conn.error());
  if (cmd.access == Access::ReplaceLedger) {
    // The session lock is confined to this block and is free again when the handler runs.
    auto session = take_session(state);
    if (!session) return std::unexpected(session.error());
    if (!session_open(**session, state.clock(), idle_limit(state)))
      return std::unexpected(std::string(kUnlockToImport));
  }
  if (cmd.access == Access::Read && !cmd.open_while_private && state.security.private_while_locked.load()) {
    auto session = take_session(state);
    if (!session) return std::unexpected(session.error());
    if (!session_open(**session, state.clock(), idle_limit(state)))
      return std::unexpected(std::string(kPrivateWhileLocked));
  }
  ctx.held = &*conn;
  Reply r = call.run(ctx);
  // A restore or a put-back brings the ledger's own settings with it: the
  // idle minutes and the privacy kept in AppState are read again from what
  // now stands (a failure leaves them; the next bootstrap state reads again).
  if (cmd.access == Access::ReplaceLedger) (void)commands::load_security_settings(*conn, state);
  return r;
}

// Any command but a read or one marked keeps_members may change the members
// the finder searches; the next search reads them again, whether this one
// succeeded or not. (A gift saved, a row of a batch typed: the next member
// search would otherwise read and fold every member again.)
bool may_change_members(const Command& cmd) { return cmd.access != Access::Read && !cmd.keeps_members; }

struct MembersChangedAfter {
  AppState& state;
  bool changing;
  ~MembersChangedAfter() {
    if (changing) commands::members_changed(state.member_search);
  }
};

Reply run_guarded(AppState& state, const Command& cmd, const Bound& call) {
  // Declared outside the try, so its destructor runs after execute has given its locks back, on a
  // normal return and after an exception alike.
  MembersChangedAfter after{state, may_change_members(cmd)};
  try {
    if (!cmd.poll) commands::note_activity(state);
    return execute(state, cmd, call);
  } catch (const std::exception& e) {
    return std::unexpected(std::string("Internal error in command ") + cmd.name + ": " + e.what());
  } catch (...) {
    return std::unexpected(std::string("Internal error in command ") + cmd.name + ".");
  }
}

}  // namespace

void dispatch(AppState& state, Runtime& runtime, std::string_view name, std::string_view args_json,
              std::function<void(Reply)> done) {
  const Command* cmd = find_command(name);
  if (!cmd) {
    done(std::unexpected("Command " + std::string(name) + " not found"));
    return;
  }
  dispatch_command(state, runtime, *cmd, args_json, std::move(done));
}

void dispatch_command(AppState& state, Runtime& runtime, const Command& cmd, std::string_view args_json,
                      std::function<void(Reply)> done) {
  // Decoding happens on the caller's thread also for asynchronous commands, so a bad argument is
  // answered before a worker is started.
  auto args = decode_args(cmd, args_json);
  if (!args) {
    done(std::unexpected(args.error()));
    return;
  }
  Bound call = cmd.bind(std::move(*args));
  if (!cmd.async) {
    done(run_guarded(state, cmd, call));
    return;
  }
  // The worker keeps a pointer to cmd and a reference to state, so both must outlive it; an entry
  // of command_table() does.
  const Command* c = &cmd;
  runtime.spawn(
      [c, &state, call = std::move(call), done = std::move(done)] { done(run_guarded(state, *c, call)); });
}

Reply call(AppState& state, std::string_view name, std::string_view args_json) {
  Runtime runtime;
  std::promise<Reply> p;
  auto f = p.get_future();
  dispatch(state, runtime, name, args_json, [&p](Reply r) { p.set_value(std::move(r)); });
  // Returns at once for a synchronous command, whose reply is already in the promise, and
  // otherwise waits for the worker.
  return f.get();
}

}  // namespace bridge
