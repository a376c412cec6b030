#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/json.hpp"

namespace dorvel {

// What a page may do to a window: the read-only queries and a few changes.
// Everything else (set size, focus, close, drag, set title, ...) is refused.
bool is_permitted_window_op(std::string_view op);

std::string window_op_not_permitted(std::string_view op);
std::string window_not_found(std::string_view label);

// The arguments a permitted op needs: {x, y} numbers for setPosition, a
// boolean `value` for the set* flags. The error names the op and the field.
std::expected<void, std::string> check_window_op_args(std::string_view op, const Json& args);

}  // namespace dorvel
