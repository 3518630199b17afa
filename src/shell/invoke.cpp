// The invoke operation: window.webkit.messageHandlers.invoke.postMessage(
// {cmd, args}) returns a promise that resolves with the command's JSON result
// or rejects with its message. Calls are accepted only while the view shows
// the application's own page. Commands run on the call worker in arrival
// order (an asynchronous one goes on to a worker of its own), never on the UI
// thread, so the window paints while they work; every reply goes back through
// the main loop, because replies and JSC values belong to the UI thread.
//
// Two things happen here before a call reaches the bridge: choose_file is
// answered by the shell itself (chosen_files.cpp), and for a file command the
// token the page got from it is replaced by the chosen file's path. Arguments
// WebKit cannot turn into JSON text are refused with a message saying so.
//
// A result travels as its JSON text and is parsed in the page: WebKit copies a
// reply string in about a millisecond per megabyte, while an object reply is
// copied value by value (16 ms for 100 contributions, seconds for thousands of
// members). A script injected before the page's own wraps postMessage so that
// its promise still resolves with the parsed value.
#include <functional>
#include <string>

#include "shell/assets.h"
#include "shell/shell.h"

namespace shell {
namespace {

// A reply waiting to be sent, with the JSC context its value is made in.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

PendingReply hold_reply(WebKitScriptMessageReply* reply, JSCContext* context) {
  return {webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(context))};
}

void release(PendingReply& p) {
  webkit_script_message_reply_unref(p.reply);
  g_object_unref(p.context);
}

void send_reply(const PendingReply& p, const bridge::Reply& result) {
  if (!result) {
    webkit_script_message_reply_return_error_message(p.reply, result.error().c_str());
    return;
  }
  JSCValue* value = jsc_value_new_string(p.context, result->c_str());
  webkit_script_message_reply_return_value(p.reply, value);
  g_object_unref(value);
}

struct LateReply {
  PendingReply pending;
  bridge::Reply result;
};

gboolean send_late_reply(gpointer data) {
  auto* late = static_cast<LateReply*>(data);
  send_reply(late->pending, late->result);
  release(late->pending);
  delete late;
  return G_SOURCE_REMOVE;
}

// Runs one call whose reply is held in `pending` (the reference passes to
// here). The command runs on the call worker; its reply is sent from the main
// loop.
void serve(Shell& shell, const std::string& cmd, const std::string& args_json, PendingReply pending) {
  if (!shell.state) {
    bridge::Reply failed =
        std::unexpected(shell.startup_error.empty() ? std::string("ShepherdFolio Desktop did not start.")
                                                    : shell.startup_error);
    send_reply(pending, failed);
    release(pending);
    return;
  }
  AppState* state = shell.state.get();
  bridge::Runtime* runtime = &shell.runtime;
  shell.calls.post([state, runtime, cmd, args_json, pending] {
    bridge::dispatch(*state, *runtime, cmd, args_json, [pending](bridge::Reply result) {
      g_idle_add_full(G_PRIORITY_DEFAULT, send_late_reply, new LateReply{pending, std::move(result)},
                      nullptr);
    });
  });
}

// The JSON text of object[name]: empty when it is absent, undefined or null.
// A value WebKit cannot turn into JSON text (one too large, or not plain
// data) is an error, never taken for an absent one.
std::expected<std::string, std::string> property_json(JSCValue* object, const char* name,
                                                      const std::string& cmd) {
  JSCValue* v = jsc_value_object_get_property(object, name);
  std::expected<std::string, std::string> json;
  if (v && !jsc_value_is_undefined(v) && !jsc_value_is_null(v)) {
    char* text = jsc_value_to_json(v, 0);
    if (text)
      json = std::string(text);
    else
      json = std::unexpected("The arguments of " + cmd +
                             " could not be passed to the program: they are too large or not plain data.");
    g_free(text);
  }
  if (v) g_object_unref(v);
  return json;
}

struct HandlerData {
  Shell* shell;
  WebKitWebView* view;
};

gboolean on_invoke(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                   gpointer user_data) {
  auto* data = static_cast<HandlerData*>(user_data);
  const char* uri = webkit_web_view_get_uri(data->view);
  if (!uri || !is_app_uri(uri)) {
    webkit_script_message_reply_return_error_message(reply,
                                                     "Calls are accepted only from the application's page.");
    return TRUE;
  }
  if (!jsc_value_is_object(message)) {
    webkit_script_message_reply_return_error_message(reply, "invoke expects an object {cmd, args}.");
    return TRUE;
  }
  JSCValue* cmd_value = jsc_value_object_get_property(message, "cmd");
  bool cmd_ok = cmd_value && jsc_value_is_string(cmd_value);
  std::string cmd;
  if (cmd_ok) {
    char* text = jsc_value_to_string(cmd_value);
    cmd = text ? text : "";
    g_free(text);
  }
  if (cmd_value) g_object_unref(cmd_value);
  if (!cmd_ok) {
    webkit_script_message_reply_return_error_message(reply, "invoke expects a command name in cmd.");
    return TRUE;
  }
  Shell& shell = *data->shell;
  JSCValue* args_value = jsc_value_object_get_property(message, "args");
  if (cmd == "choose_file") {
    PendingReply pending = hold_reply(reply, jsc_value_get_context(message));
    choose_file(shell, args_value, [pending](std::string json) mutable {
      send_reply(pending, json);
      release(pending);
    });
    if (args_value) g_object_unref(args_value);
    return TRUE;
  }
  auto with_path = put_chosen_path(shell, cmd, args_value);
  if (args_value) g_object_unref(args_value);
  if (!with_path) {
    webkit_script_message_reply_return_error_message(reply, with_path.error().c_str());
    return TRUE;
  }
  auto args_json = property_json(message, "args", cmd);
  if (!args_json) {
    webkit_script_message_reply_return_error_message(reply, args_json.error().c_str());
    return TRUE;
  }
  std::string args = args_json->empty() ? std::string("{}") : std::move(*args_json);

  PendingReply pending = hold_reply(reply, jsc_value_get_context(message));
  if (!shell.started) {
    shell.queued.push_back({std::move(cmd), std::move(args), pending.reply, pending.context});
    return TRUE;
  }
  serve(shell, cmd, args, pending);
  return TRUE;
}

void free_handler_data(gpointer data, GClosure*) { delete static_cast<HandlerData*>(data); }

// Runs before the page's scripts: resolves each call with the parsed result.
constexpr const char* kInvokeScript = R"js((() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.invoke;
  if (!handler) return;
  const proto = Object.getPrototypeOf(handler);
  const post = proto.postMessage;
  proto.postMessage = function postMessage(message) {
    return post.call(this, message).then((text) => JSON.parse(text));
  };
})();)js";

}  // namespace

void connect_invoke(Shell& shell, WebKitUserContentManager* manager, WebKitWebView* view) {
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, "invoke", nullptr);
  WebKitUserScript* script =
      webkit_user_script_new(kInvokeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  g_signal_connect_data(manager, "script-message-with-reply-received::invoke", G_CALLBACK(on_invoke),
                        new HandlerData{&shell, view}, free_handler_data, GConnectFlags(0));
}

void flush_queued_calls(Shell& shell) {
  std::vector<QueuedCall> calls = std::move(shell.queued);
  shell.queued.clear();
  for (QueuedCall& c : calls) serve(shell, c.cmd, c.args_json, PendingReply{c.reply, c.context});
}

}  // namespace shell
