#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

namespace dorvel {

// The way between the core and one window's page, whatever draws the page.
// The page's bridge script is given a secret token (see bridge_protocol);
// scripts for the page wait while it loads and go out, in order, once it can
// listen; nothing reaches, or is taken from, a page that is not of the
// application's own origin. The toolkit supplies two primitives: whether the
// page now shown is ours, and running a script in it. One thread (the UI's).
class PageChannel {
 public:
  struct Page {
    std::function<bool()> is_ours;
    std::function<void(const std::string& script)> run_script;
  };
  // Scripts kept for a page that is not listening yet; past this the oldest
  // go, so a page that never loads cannot grow the queue without end.
  static constexpr std::size_t kMaxPending = 256;

  explicit PageChannel(Page page);

  // Empty when no secret could be made: then every message is refused, a
  // window without a bridge being better than a bridge any frame can use.
  const std::string& token() const { return token_; }

  // A new document began to load: until it is ready, scripts wait.
  void load_started() { ready_ = false; }
  // The document finished loading, or spoke first.
  void became_ready();
  // A script for the page: run now, kept until the page listens, or dropped
  // when the page shown is not ours.
  void send(std::string script);
  // A message the page posted: whether it goes to the router. A page that
  // speaks has its bridge, so what waited for it goes first, ahead of the
  // answer to this message.
  bool accept_message();

  bool ready() const { return ready_; }
  std::size_t pending() const { return pending_.size(); }

 private:
  Page page_;
  std::string token_;
  bool ready_ = false;
  std::deque<std::string> pending_;
};

}  // namespace dorvel
