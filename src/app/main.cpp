// shepherdfolio: the command-line entry point. `shepherdfolio rpc` serves the
// ledger's commands as JSON lines on standard input and output; the other
// commands are in cli.h and report_cli.h. `--help` prints the usage on
// standard output (status 0); no command or an unknown one prints it on
// standard error (status 2).
#include <cstring>
#include <iostream>

#include "app/cli.h"
#include "app/report_cli.h"
#include "app/rpc.h"
#include "app/startup.h"

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "rpc") == 0) return rpc::main(argc, argv);
  if (argc >= 2 && cli::is_command(argv[1])) return cli::main(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "report") == 0) return report_cli::main(argc, argv);
  if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
    std::cout << app::kProductName << " " << app::kVersion << "\n";
    return 0;
  }
  constexpr const char* kUsage =
      "usage: shepherdfolio rpc [--db FILE]\n"
      "       shepherdfolio export|restore|import-online|safety-copies ... (--help for each)\n"
      "       shepherdfolio report gifts|summary|pledges|members|donor-totals|year-end (--help)\n"
      "       shepherdfolio --version | --help\n";
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::cout << kUsage
              << "\nThe ledger is the desktop program's own unless --db FILE names another. Messages go to\n"
                 "standard error. Exit status 0 on success, 1 on failure, 2 for a wrong command line.\n";
    return 0;
  }
  if (argc >= 2) std::cerr << "shepherdfolio: There is no command " << argv[1] << "; see the list below.\n";
  std::cerr << kUsage;
  return 2;
}
