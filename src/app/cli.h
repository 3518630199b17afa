// The command line for scripts, beside `shepherdfolio rpc`:
//   shepherdfolio export --out FILE [--encrypt [--password-file F]]
//   shepherdfolio export --auto [--password-file F]   (app/auto_backup_cli.h)
//   shepherdfolio restore FILE [--merge] [--password-file F | --encrypted] [--pin-file F]
//   shepherdfolio import-online FILE [--preview | --replace] [--pin-file F]
//   shepherdfolio safety-copies [--restore N] [--pin-file F]
//   shepherdfolio verify FILE [--password-file F]
// Every command but verify (which opens no ledger) takes --db FILE (default:
// the application's own ledger), which must exist, and every command takes
// --help (the usage on standard output, status 0). An option given twice is a
// wrong command line. Commands that change the ledger (restore, import-online
// without --preview, safety-copies --restore) first check the administrator
// PIN, read from --pin-file or asked on the terminal without echo; a wrong PIN
// changes nothing. A password or PIN file holds the secret on its first line.
// A sealed export's password typed on the terminal is asked twice, and one
// under 10 characters is confirmed. A prompt left by Ctrl-C or another signal
// gives the terminal back as it was (terminal_prompt.h). A ledger kept private
// while locked needs the PIN for export --out (and the reports, report_cli.h);
// export --auto runs without it (its backup is sealed with its own password,
// as from cron, and takes no --pin-file), and verify opens no ledger.
//
// Messages are sentences saying what to do (cli_messages.h) and go to
// standard error; data (a preview, the list of safety copies) to standard
// output; a progress line to standard error only when it is a terminal. Exit
// status: 0 on success, 1 when the command failed, 2 for a wrong command line.
#pragma once

namespace cli {

// Whether `name` is one of the commands above.
bool is_command(const char* name);

// Runs argv[1] with its options; returns the exit status.
int main(int argc, char** argv);

}  // namespace cli
