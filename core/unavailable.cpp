#include "core/unavailable.hpp"

#include <string>

namespace dorvel {

namespace {

class NoWindows final : public WindowHost {
 public:
  bool has_window(std::string_view) override { return false; }
  bool show(std::string_view) override { return false; }
  bool unminimize(std::string_view) override { return false; }
  bool focus(std::string_view) override { return false; }
  bool hide(std::string_view) override { return false; }
  void exit(int) override {}
};

class NoLoginStart final : public LoginStart {
 public:
  std::expected<void, std::string> apply(bool) override { return std::unexpected(std::string(kLoginStartUnavailable)); }
};

}  // namespace

std::shared_ptr<WindowHost> unavailable_windows() { return std::make_shared<NoWindows>(); }

std::shared_ptr<LoginStart> unavailable_login_start() { return std::make_shared<NoLoginStart>(); }

}  // namespace dorvel
