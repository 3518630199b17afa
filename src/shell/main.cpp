// Entry point of the desktop program. `--version` is answered before GTK
// starts, so it needs no display.
#include <cstdio>
#include <string_view>

#include "app/startup.h"
#include "shell/shell.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::printf("%s %s\n", app::kProductName, app::kVersion);
    return 0;
  }
  return shell::run(argc, argv);
}
