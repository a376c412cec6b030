#include "shell/page_channel.hpp"

#include <cstdio>

#include "core/bridge_protocol.hpp"

namespace dorvel {

PageChannel::PageChannel(Page page) : page_(std::move(page)) {
  if (auto token = new_bridge_token()) {
    token_ = std::move(*token);
  } else {
    std::fprintf(stderr, "%s\n", token.error().c_str());
  }
}

void PageChannel::became_ready() {
  if (ready_) return;
  ready_ = true;
  std::deque<std::string> waiting;
  waiting.swap(pending_);
  // A page that navigated elsewhere gets none of what was meant for ours.
  if (!page_.is_ours()) return;
  for (const auto& script : waiting) page_.run_script(script);
}

void PageChannel::send(std::string script) {
  if (ready_) {
    if (page_.is_ours()) page_.run_script(script);
    return;
  }
  if (pending_.size() == kMaxPending) pending_.pop_front();
  pending_.push_back(std::move(script));
}

bool PageChannel::accept_message() {
  // A page that navigated elsewhere (it cannot, but a frame might try) must
  // not reach the bridge, nor count as ours being ready.
  if (!page_.is_ours()) return false;
  became_ready();
  return true;
}

}  // namespace dorvel
