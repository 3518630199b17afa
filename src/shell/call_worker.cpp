// The thread that runs the page's calls (see CallWorker in shell.h).
#include "shell/shell.h"

namespace shell {

// Waits until the tasks already queued have run.
CallWorker::~CallWorker() { stop(); }

void CallWorker::post(std::function<void()> task) {
  std::lock_guard<std::mutex> lock(mutex);
  tasks.push_back(std::move(task));
  // The thread starts with the first task, so an unused worker costs none.
  if (!thread.joinable()) {
    thread = std::thread([this] {
      for (;;) {
        std::function<void()> next;
        {
          std::unique_lock<std::mutex> held(mutex);
          wake.wait(held, [this] { return stopping || !tasks.empty(); });
          if (tasks.empty()) return;  // stopping, nothing left
          next = std::move(tasks.front());
          tasks.pop_front();
        }
        // Runs without the lock, so a task may itself post another.
        next();
      }
    });
  }
  wake.notify_one();
}

void CallWorker::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    stopping = true;
  }
  wake.notify_one();
  // The lock is released by now; the worker needs it to finish.
  if (thread.joinable()) thread.join();
}

}  // namespace shell
