#pragma once

#include <expected>
#include <utility>

// Failures are values here, and most functions hand a callee's failure up
// unchanged. These say so in one line instead of three:
//
//   DORVEL_TRY(save(path, state));               // any std::expected, void too
//   DORVEL_TRY_LET(auto text, read_text(path));  // declares text from its value
//
// The enclosing function returns std::expected<U, E>. The expression is
// evaluated once and kept where it is: a temporary is not moved, a named
// expected is neither copied nor moved from. On failure its error is moved
// (copied, from a named one) into the return. `auto x` takes the value (moved
// out of a temporary); `const auto& x` refers to it in place. One
// DORVEL_TRY_LET a line: its hidden result is named after the line. A
// failure that is reworded on its way up keeps its hand-written `if`.
//
// Statements rather than an expression (`auto x = TRY(f());` as a GNU
// statement expression): returning from inside an aggregate initializer that
// way skips the destructors of the members already built, with g++ 12 and
// clang 16 alike.

#define DORVEL_TRY(...)                                                              \
  do {                                                                               \
    if (auto&& dorvel_try_result_ = (__VA_ARGS__); !dorvel_try_result_)              \
      return std::unexpected(DORVEL_TRY_FORWARD_(dorvel_try_result_).error());       \
  } while (false)

#define DORVEL_TRY_LET(declaration, ...) \
  DORVEL_TRY_LET_(DORVEL_TRY_NAME_(dorvel_try_result_, __LINE__), declaration, __VA_ARGS__)

#define DORVEL_TRY_LET_(result, declaration, ...)                            \
  auto&& result = (__VA_ARGS__);                                             \
  if (!result) return std::unexpected(DORVEL_TRY_FORWARD_(result).error());  \
  declaration = *DORVEL_TRY_FORWARD_(result)

#define DORVEL_TRY_FORWARD_(name) std::forward<decltype(name)>(name)
#define DORVEL_TRY_NAME_(prefix, line) DORVEL_TRY_JOIN_(prefix, line)
#define DORVEL_TRY_JOIN_(prefix, line) prefix##line
