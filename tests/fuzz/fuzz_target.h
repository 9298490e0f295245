// A fuzz target is one function of the input bytes that checks the promises
// of the parser it feeds. Built with libFuzzer (VELNOR_LIBFUZZER) it is the
// fuzzer's entry point; in the unit tests it is registered by name, so that
// the inputs kept under regressions/ are replayed through the same code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velnor::fuzz {

using Input = std::span<const uint8_t>;
using Body = void (*)(Input);

// A broken promise: under libFuzzer a crash it reports with the input; in
// the unit tests an exception that fails the replayed case.
[[noreturn]] void check_failed(const char* condition, const char* file, int line);

bool register_target(const char* name, Body body);

inline std::string_view text(Input data) {
  return {reinterpret_cast<const char*>(data.data()), data.size()};
}

// Every character behind a backslash: a pattern that matches `text` literally.
inline std::string escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    out += '\\';
    out += c;
  }
  return out;
}

}  // namespace velnor::fuzz

#define FUZZ_CHECK(condition) \
  ((condition) ? void(0) : ::velnor::fuzz::check_failed(#condition, __FILE__, __LINE__))

#ifdef VELNOR_LIBFUZZER
#define FUZZ_TARGET(name)                                                   \
  static void fuzz_body(::velnor::fuzz::Input);                             \
  extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { \
    fuzz_body({data, size});                                                \
    return 0;                                                               \
  }                                                                         \
  static void fuzz_body(::velnor::fuzz::Input data)
#else
#define FUZZ_TARGET(name)                                     \
  static void fuzz_body(::velnor::fuzz::Input);               \
  [[maybe_unused]] static const bool fuzz_registered_##name = \
      ::velnor::fuzz::register_target(#name, fuzz_body);      \
  static void fuzz_body(::velnor::fuzz::Input data)
#endif
