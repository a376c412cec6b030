#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <chrono>
#include <mutex>
#include <thread>

namespace dorvel {

// Runs posted work one item at a time, in the order it was posted, on a
// thread of its own. Commands from the pages run here, so a long command
// (a transcription, a paste) never freezes the windows or the clipboard.
class CommandThread {
 public:
  CommandThread();
  ~CommandThread();
  CommandThread(const CommandThread&) = delete;
  CommandThread& operator=(const CommandThread&) = delete;

  void post(std::function<void()> work);

  // Stops taking work and lets the thread finish the item it runs; waits for
  // it no longer than `patience`, after which the thread is left to end on
  // its own (a command stuck in a long wait must not hold up the exit).
  void stop(std::chrono::milliseconds patience);

 private:
  // Shared with the thread, which may outlive this object after stop().
  struct State {
    std::mutex mutex;
    std::condition_variable ready;
    std::condition_variable exited;
    std::deque<std::function<void()>> queue;
    bool stopping = false;
    bool exited_loop = false;
  };
  static void run(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace dorvel
