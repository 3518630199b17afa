// The command line for scripts, beside `shepherdfolio rpc`:
//   shepherdfolio export --out FILE [--encrypt [--password-file F]]
//   shepherdfolio export --auto [--password-file F]   (app/auto_backup_cli.h)
//   shepherdfolio restore FILE [--merge] [--password-file F | --encrypted] [--pin-file F]
//   shepherdfolio import-online FILE [--preview | --replace] [--pin-file F]
//   shepherdfolio safety-copies [--restore N] [--pin-file F]
//   shepherdfolio verify FILE [--password-file F]
// Every command but verify (which opens no ledger) takes --db FILE (default:
// the application's own ledger), which must exist, and --help. Commands that change the ledger (restore,
// import-online without
// --preview, safety-copies --restore) first check the administrator PIN, read
// from --pin-file or asked on the terminal without echo; a wrong PIN changes
// nothing. A password or PIN file holds the secret on its first line.
//
// Messages go to standard error; data (a preview, the list of safety copies)
// to standard output; a progress line to standard error only when it is a
// terminal. Exit status: 0 on success, 1 when the command failed, 2 for a
// wrong command line.
#pragma once

namespace cli {

// Whether `name` is one of the commands above.
bool is_command(const char* name);

// Runs argv[1] with its options; returns the exit status.
int main(int argc, char** argv);

}  // namespace cli
