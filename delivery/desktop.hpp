#pragma once

#include <expected>
#include <optional>
#include <string>

namespace dorvel {

// The application that has the keyboard focus, as the desktop reports it
// (untrimmed; the paste-target rules below decide what counts).
struct FrontmostApp {
  std::string name;
  std::optional<std::string> bundle_id;  // the desktop-file id, when one matches
  std::optional<int> pid;
};

// The desktop session as text delivery needs it: which application is in
// front, and whether this process may send synthetic input to it. The Linux
// implementation reads EWMH and uses XTEST; tests script one.
class Desktop {
 public:
  virtual ~Desktop() = default;
  // nullopt when no application is in front (or it has no name).
  virtual std::expected<std::optional<FrontmostApp>, std::string> frontmost_application() = 0;
  // The Linux meaning of the Accessibility trust: synthetic key events can
  // be delivered on this display.
  virtual bool synthetic_input_available() = 0;
};

}  // namespace dorvel
