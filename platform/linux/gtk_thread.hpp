#pragma once

#include <glib.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace dorvel::gtk_thread {

// GTK and most of GLib's desktop facilities (windows, the clipboard, the
// display) may only be touched from the thread that runs the default main
// context. These helpers are the one way the Linux backend gets there: post()
// when nobody waits for the work, call() and call_for() when someone does.

// Whether the caller is that thread (or no loop runs, as in the CLI, where
// the caller may use the context directly).
inline bool is_gtk_thread() {
  GMainContext* context = g_main_context_default();
  if (g_main_context_is_owner(context)) return true;
  if (g_main_context_acquire(context)) {
    // Nobody runs the loop: whoever calls is as good as its owner.
    g_main_context_release(context);
    return true;
  }
  return false;
}

namespace detail {
inline gboolean run_once(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}
inline void destroy(gpointer data) { delete static_cast<std::function<void()>*>(data); }
}  // namespace detail

// Runs `work` on the GTK thread: at once when the caller is that thread (or
// nobody runs the loop), otherwise later, without waiting for it. Work posted
// while the application quits may never run.
inline void post(std::function<void()> work) {
  g_main_context_invoke_full(g_main_context_default(), G_PRIORITY_DEFAULT, detail::run_once,
                             new std::function<void()>(std::move(work)), detail::destroy);
}

// Runs `work` on the GTK thread and returns its result; runs it directly when
// the caller is that thread. The caller must not hold anything the GTK thread
// may wait for. When the main loop goes away before running the work (the
// application is quitting), the result is a default-constructed one.
template <class F>
  requires std::is_void_v<std::invoke_result_t<F&>> || std::is_default_constructible_v<std::invoke_result_t<F&>>
auto call(F&& work) -> std::invoke_result_t<F&> {
  using R = std::invoke_result_t<F&>;
  if (is_gtk_thread()) return work();
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  post([promise, &work] {
    if constexpr (std::is_void_v<R>) {
      work();
      promise->set_value();
    } else {
      promise->set_value(work());
    }
  });
  try {
    return future.get();
  } catch (const std::future_error&) {
    if constexpr (!std::is_void_v<R>) return R{};
  }
}

// Runs `work` on the GTK thread and returns its result, waiting at most
// `patience` for it: nothing when that thread is too busy to answer in time or
// the application quits before it runs the work. The work is kept until it
// has run or been dropped, so it may outlive a caller that gave up waiting.
template <class F>
  requires(!std::is_void_v<std::invoke_result_t<F&>>)
auto call_for(std::chrono::milliseconds patience, F work) -> std::optional<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  post([promise, work = std::move(work)]() mutable { promise->set_value(work()); });
  if (future.wait_for(patience) != std::future_status::ready) return std::nullopt;
  try {
    return future.get();
  } catch (const std::future_error&) {
    return std::nullopt;
  }
}

}  // namespace dorvel::gtk_thread
