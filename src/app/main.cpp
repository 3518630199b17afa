// shepherdfolio: the command-line entry point. `shepherdfolio rpc` serves the
// ledger's commands as JSON lines on standard input and output.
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
  std::cerr << "usage: shepherdfolio rpc [--db FILE]\n"
               "       shepherdfolio export|restore|import-online|safety-copies ... (--help for each)\n"
               "       shepherdfolio report gifts|summary|pledges|members|donor-totals|year-end (--help)\n"
               "       shepherdfolio --version\n";
  return 2;
}
