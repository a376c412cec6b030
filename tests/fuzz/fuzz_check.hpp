#pragma once

#include <cstdio>
#include <cstdlib>

// A property every input must keep. Aborts, so that libFuzzer (and the
// replay in the test command) report the input that broke it.
#define FUZZ_CHECK(condition)                                                               \
  do {                                                                                      \
    if (!(condition)) {                                                                     \
      std::fprintf(stderr, "%s:%d: property does not hold: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                         \
    }                                                                                       \
  } while (0)
