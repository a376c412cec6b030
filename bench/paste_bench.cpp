// Wall time of paste_text_to_app on a real X display against the sum of its
// fixed pauses, measured side by side in one run: the overhead (clipboard
// handover, activation, reading the front application, posting keys) is the
// difference. Needs a display with a window manager: run by bench/paste.sh.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string_view>
#include <thread>
#include <vector>

#include "core/process.hpp"
#include "core/unavailable.hpp"
#include "delivery/clipboard.hpp"
#include "delivery/desktop.hpp"
#include "delivery/paste.hpp"
#include "platform/linux/gtk_clipboard.hpp"
#include "platform/linux/x11_desktop.hpp"

namespace {

using namespace dorvel;
using Clock = std::chrono::steady_clock;

constexpr const char* kTargetId = "dorvel-bench-target";

struct Session {
  std::shared_ptr<Desktop> desktop;
  std::shared_ptr<Clipboard> clipboard;
  std::shared_ptr<WindowHost> windows = unavailable_windows();
  ChildProcess target;
  ChildProcess other;
  std::thread gtk_thread;

  static ChildProcess terminal(const char* name) {
    SpawnOptions options;
    options.argv = {"xterm", "-name", name, "-e", "sh", "-c", "stty -icanon -echo; exec cat > /dev/null"};
    options.stderr_mode = Stdio::Null;
    return std::move(ChildProcess::spawn(options).value());
  }

  Session() {
    desktop = open_x11_desktop().value();
    // The application's own clipboard, served by a GTK main loop on its
    // own thread as in the running application.
    std::promise<void> ready;
    gtk_thread = std::thread([&ready] {
      gtk_init(nullptr, nullptr);
      ready.set_value();
      gtk_main();
    });
    ready.get_future().wait();
    clipboard = make_gtk_main_loop_clipboard();
    target = terminal(kTargetId);
    other = terminal("dorvel-bench-other");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // First use reads the desktop entries and the keyboard map; the running
    // application has done that long before its first paste.
    (void)paste_text_to_app(*desktop, *clipboard, *windows, PasteRequest{"warm-up", "Bench", kTargetId, false});
  }
  ~Session() {
    g_main_context_invoke(nullptr, [](gpointer) -> gboolean { gtk_main_quit(); return G_SOURCE_REMOVE; }, nullptr);
    gtk_thread.join();
  }
};

Session& session() {
  static Session instance;
  return instance;
}

void paste_to_app(benchmark::State& state, bool submit) {
  Session& s = session();
  std::chrono::milliseconds floor = paste_waits::kActivationToPaste + paste_waits::kAfterLastKey;
  if (submit) floor += paste_waits::kPasteToSubmit;
  double total_ms = 0;
  std::vector<double> each_ms;
  for (auto _ : state) {
    state.PauseTiming();
    // Another window in front, as when the user dictated from elsewhere.
    (void)s.desktop->activate_application("dorvel-bench-other");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    state.ResumeTiming();
    auto start = Clock::now();
    auto response =
        paste_text_to_app(*s.desktop, *s.clipboard, *s.windows, PasteRequest{"benchmark text", "Bench", kTargetId, submit});
    each_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    total_ms += each_ms.back();
    if (!response) {
      state.SkipWithError(response.error().c_str());
      return;
    }
    if (response->activation_method != std::string("raise ") + kTargetId) {
      state.SkipWithError(("target not raised: " + response->activation_method).c_str());
      return;
    }
  }
  double mean_ms = total_ms / static_cast<double>(state.iterations());
  state.counters["floor_ms"] = static_cast<double>(floor.count());
  state.counters["wall_ms"] = mean_ms;
  state.counters["overhead_ms"] = mean_ms - static_cast<double>(floor.count());
  state.counters["wall_per_floor"] = mean_ms / static_cast<double>(floor.count());
  std::sort(each_ms.begin(), each_ms.end());
  state.counters["median_ms"] = each_ms.empty() ? 0.0 : each_ms[each_ms.size() / 2];
}

void BM_PasteTextToApp(benchmark::State& state) { paste_to_app(state, false); }
void BM_PasteTextToAppWithSubmit(benchmark::State& state) { paste_to_app(state, true); }

BENCHMARK(BM_PasteTextToApp)->Iterations(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PasteTextToAppWithSubmit)->Iterations(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// The paste without Return against its goal, as one line.
class SummaryReporter final : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_name.function_name != "BM_PasteTextToApp" || run.error_occurred) continue;
      const double median = run.counters.at("median_ms").value, floor = run.counters.at("floor_ms").value;
      std::printf("summary: goal the paste itself (clipboard written to text in the target, no Return) under 100 ms "
                  "median on X11: %s (median %.0f ms of %lld, of which fixed pauses %.0f ms; the rest %.1f ms)\n",
                  median < 100 ? "met" : "not met", median, static_cast<long long>(run.iterations), floor,
                  median - floor);
      std::fflush(stdout);
    }
  }
};

int main(int argc, char** argv) {
  // It moves the keyboard focus and types, so it runs only on the private
  // display bench/paste.sh starts, never on a developer's own desktop.
  const char* private_display = std::getenv("DORVEL_PASTE_BENCH_DISPLAY");
  const char* display = std::getenv("DISPLAY");
  if (private_display == nullptr || display == nullptr || std::string_view(private_display) != display) {
    std::puts("paste_bench: runs on the private display of bench/paste.sh");
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
