// command_table_json: prints the command table as JSON on standard output
// (the layout is in app/command_table_json.h). Built with the tests; the
// page's contract test finds it through SF_COMMAND_TABLE_BIN.
#include <cstdio>

#include "app/command_table_json.h"

int main() {
  std::string text = bridge::command_table_json() + "\n";
  return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0 ? 0 : 1;
}
