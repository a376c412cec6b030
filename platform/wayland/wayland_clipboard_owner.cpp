#include "platform/wayland/wayland_clipboard_owner.hpp"

#include <chrono>
#include <csignal>
#include <mutex>
#include <thread>
#include <vector>

#include "delivery/paste.hpp"
#include "platform/linux/clipboard_owner_protocol.hpp"
#include "platform/wayland/data_control_clipboard.hpp"

namespace dorvel {

namespace {

using namespace std::chrono_literals;

// How long a paste's target may take to ask for the text once the chord is
// on its way; the caller gives up well before.
constexpr auto kFetchWatch = 10s;
// How often the owner looks whether its text is still the selection.
constexpr auto kServingPoll = 200ms;

// The answers come from the request thread and from fetch watchers.
std::mutex g_answer_mutex;
void answer(std::string_view line) {
  std::lock_guard lock(g_answer_mutex);
  owner_answer(line);
}

void serve_until_replaced(WaylandClipboard& clipboard) {
  while (clipboard.serving()) std::this_thread::sleep_for(kServingPoll);
}

int serve_paste(WaylandClipboard& clipboard, const OwnerRequest& request) {
  auto offer = clipboard.offer_for_paste(request.text, {.keep_previous = request.keep_previous});
  if (!offer) {
    answer("error " + offer.error());
    return 1;
  }
  std::shared_ptr<PasteOffer> paste = std::move(*offer);
  answer("owned");
  std::vector<std::thread> watchers;
  while (auto line = read_owner_line()) {
    if (*line == "expect") {
      paste->expect_fetch();
      watchers.emplace_back([paste] {
        if (!paste->wait_for_fetch(kFetchWatch)) return;
        answer("fetched");
        answer(paste->wait_until_placed(paste_waits::kPlaceBeforeSubmit) ? "placed" : "placed unknown");
      });
    } else if (*line == "primary") {
      auto offered = paste->offer_on_primary();
      answer(offered ? std::string("owned") : "error " + offered.error());
    }
  }
  // The caller is done with this paste; the selections stay served (and
  // the earlier contents come back, where they were kept).
  for (auto& watcher : watchers) watcher.join();
  detach_owner_streams();
  serve_until_replaced(clipboard);
  return 0;
}

}  // namespace

std::optional<int> run_wayland_clipboard_owner() {
  auto connection = WaylandConnection::connect();
  if (!connection) return std::nullopt;
  auto clipboard = WaylandClipboard::create(*connection);
  if (!clipboard) return std::nullopt;
  answer("ready");
  // A caller that goes away must not take this process with it while it
  // still serves the text.
  std::signal(SIGPIPE, SIG_IGN);
  auto request = read_owner_request();
  if (!request) return 0;
  if (request->paste) return serve_paste(**clipboard, *request);
  if (auto set = (*clipboard)->set_text(request->text); !set) {
    answer("error " + set.error());
    return 1;
  }
  answer("owned");
  detach_owner_streams();
  serve_until_replaced(**clipboard);
  return 0;
}

}  // namespace dorvel
