/*
 * Turns the command table into one JSON text: a single writer passes from the command loop into a
 * recursive argument writer, so the output follows table order.
 */
#include "app/command_table_json.h"

#include "app/bridge.h"
#include "lib/json_writer.h"

namespace bridge {

namespace {

// OptText gives "text" just as Text does; the "optional" field in write_args keeps the two apart.
const char* kind_name(ArgKind k) {
  switch (k) {
    case ArgKind::Text:
    case ArgKind::OptText: return "text";
    case ArgKind::Int64:
    case ArgKind::OptInt64: return "int64";
    case ArgKind::Int32: return "int32";
    case ArgKind::Bool: return "bool";
    case ArgKind::Texts: return "texts";
    case ArgKind::Records: return "records";
  }
  // Reached only by a kind without a case above.
  return "text";
}

void write_args(JsonWriter& w, const std::vector<ArgSpec>& args) {
  w.begin_array();
  for (const ArgSpec& a : args) {
    w.begin_object();
    w.field("key", a.key);
    w.field("kind", kind_name(a.kind));
    w.field("optional", a.kind == ArgKind::OptText || a.kind == ArgKind::OptInt64);
    // A record's own fields are ArgSpecs too, so the same function writes them, one level deeper.
    if (a.kind == ArgKind::Records) {
      w.key("fields");
      write_args(w, a.fields);
    }
    w.end_object();
  }
  w.end_array();
}

}  // namespace

std::string command_table_json() {
  JsonWriter w;
  w.begin_object();
  w.key("commands");
  w.begin_array();
  for (const Command& c : command_table()) {
    w.begin_object();
    w.field("name", c.name);
    w.field("access", access_name(c.access));
    w.key("args");
    write_args(w, c.args);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return w.out;
}

}  // namespace bridge
