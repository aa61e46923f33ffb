// What every fuzz target shares: the engine's host for fuzzing, which says
// nothing and asks nothing, and a guard that ends one input where the
// engine's fatal exit would end the process.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "platform/error_state.h"

// Thrown by the fuzzing host's fatal_stop_handling, after the engine has
// recorded the exit code and closed its files: the process would end here.
struct FatalStop {
  int code;
};

// The answer to the password question: a password, or nullptr for Cancel.
extern const char* g_fuzz_password;

// Runs body with a clean error state; a fatal exit inside it ends it.
template <typename Body>
void run_guarded(Body body) {
  reset_error_state();
  try {
    body();
  } catch (const FatalStop&) {
  }
}

// A fault that must never happen, whatever the input: a crash the fuzzer
// reports with the input that led to it.
#define FUZZ_CHECK(condition)                                                   \
  do {                                                                          \
    if (!(condition)) fuzz_check_failed(#condition, __FILE__, __LINE__);        \
  } while (0)
[[noreturn]] void fuzz_check_failed(const char* condition, const char* file, int line);

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
