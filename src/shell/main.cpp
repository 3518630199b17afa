// Entry point of the desktop program. `--version` and `--help` are answered
// before GTK starts, so they need no display; `--help` prints the usage on
// standard output and exits 0.
#include <cstdio>
#include <string_view>

#include "app/startup.h"
#include "shell/shell.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::printf("%s %s\n", app::kProductName, app::kVersion);
    return 0;
  }
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h")) {
    std::printf(
        "usage: shepherdfolio-desktop [--version | --help]\n"
        "Opens the %s window on the ledger in\n"
        "$XDG_DATA_HOME/%s/data/church.sqlite ($XDG_DATA_HOME defaults to ~/.local/share).\n"
        "The command-line program for scripts is shepherdfolio (shepherdfolio --help).\n",
        app::kProductName, app::kAppId);
    return 0;
  }
  return shell::run(argc, argv);
}
