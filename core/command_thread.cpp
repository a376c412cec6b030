#include "core/command_thread.hpp"

#include "core/system.hpp"

namespace dorvel {

CommandThread::CommandThread() : state_(std::make_shared<State>()), thread_([state = state_] { run(state); }) {}

CommandThread::~CommandThread() { stop(std::chrono::milliseconds(1000)); }

void CommandThread::post(std::function<void()> work) {
  {
    std::lock_guard lock(state_->mutex);
    if (state_->stopping) return;
    state_->queue.push_back(std::move(work));
  }
  state_->ready.notify_one();
}

void CommandThread::run(std::shared_ptr<State> state) {
  system::name_this_thread("dorvel-commands");
  while (true) {
    std::function<void()> work;
    {
      std::unique_lock lock(state->mutex);
      state->ready.wait(lock, [&] { return state->stopping || !state->queue.empty(); });
      if (state->stopping) break;
      work = std::move(state->queue.front());
      state->queue.pop_front();
    }
    work();
  }
  std::lock_guard lock(state->mutex);
  state->exited_loop = true;
  state->exited.notify_all();
}

void CommandThread::stop(std::chrono::milliseconds patience) {
  if (!thread_.joinable()) return;
  bool finished;
  {
    std::unique_lock lock(state_->mutex);
    state_->stopping = true;
    state_->queue.clear();
    state_->ready.notify_all();
    finished = state_->exited.wait_for(lock, patience, [this] { return state_->exited_loop; });
  }
  if (finished) {
    thread_.join();
  } else {
    // A command stuck in a long wait must not hold up the exit; the thread
    // keeps its own share of the state and ends on its own.
    thread_.detach();
  }
}

}  // namespace dorvel
