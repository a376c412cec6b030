#pragma once

#include <optional>

namespace dorvel {

// The clipboard owner process (`dorvel --clipboard-owner`) of a Wayland
// session whose compositor has data-control: it serves what `dorvel invoke`
// copied until something else is copied, as the GTK owner does on X11.
// nullopt, having done nothing, when the compositor has no data-control.
std::optional<int> run_wayland_clipboard_owner();

}  // namespace dorvel
