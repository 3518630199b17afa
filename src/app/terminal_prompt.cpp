#include "app/terminal_prompt.h"

#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <iostream>

namespace cli {

namespace {

// The terminal as it was before the prompt, for the signal handlers. Only
// the prompt's own thread sets them, before the handlers are installed.
termios g_saved{};
termios g_quiet{};
volatile sig_atomic_t g_asking = 0;

constexpr int kEndingSignals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

struct sigaction g_before[NSIG];

void restore_terminal() { ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved); }

// Gives the terminal back, then lets the signal do what it would have done.
void on_ending_signal(int sig) {
  if (g_asking) restore_terminal();
  ::sigaction(sig, &g_before[sig], nullptr);
  ::raise(sig);
}

void on_stop(int) {
  if (g_asking) restore_terminal();
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGTSTP, &dfl, nullptr);
  ::raise(SIGTSTP);  // stops here until SIGCONT
  struct sigaction again {};
  again.sa_handler = on_stop;
  ::sigemptyset(&again.sa_mask);
  ::sigaction(SIGTSTP, &again, nullptr);
  if (g_asking) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_quiet);
}

// The handlers while the prompt is up, and the previous ones after.
struct Handlers {
  struct sigaction stop_before {};
  Handlers() {
    struct sigaction a {};
    a.sa_handler = on_ending_signal;
    ::sigemptyset(&a.sa_mask);
    for (int sig : kEndingSignals) ::sigaction(sig, &a, &g_before[sig]);
    struct sigaction s {};
    s.sa_handler = on_stop;
    ::sigemptyset(&s.sa_mask);
    ::sigaction(SIGTSTP, &s, &stop_before);
  }
  ~Handlers() {
    for (int sig : kEndingSignals) ::sigaction(sig, &g_before[sig], nullptr);
    ::sigaction(SIGTSTP, &stop_before, nullptr);
  }
};

}  // namespace

bool can_ask() { return ::isatty(STDIN_FILENO) == 1; }

std::expected<std::string, std::string> ask_secret(const std::string& prompt, const std::string& what) {
  bool quiet = ::tcgetattr(STDIN_FILENO, &g_saved) == 0;
  std::string line;
  bool got = false;
  {
    Handlers handlers;
    if (quiet) {
      g_quiet = g_saved;
      g_quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      g_asking = 1;
      ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_quiet);
    }
    std::cerr << prompt << std::flush;
    got = static_cast<bool>(std::getline(std::cin, line));
    if (quiet) {
      restore_terminal();
      g_asking = 0;
    }
  }
  std::cerr << "\n";
  if (!got) return std::unexpected("Nothing was entered; type the " + what + " and press Enter.");
  return line;
}

}  // namespace cli
