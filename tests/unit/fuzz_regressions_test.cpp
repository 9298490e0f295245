// Replays the fuzz targets' kept inputs through the targets themselves, under
// the normal build and under ASan/UBSan: the seed corpus of each target and
// every input that once broke a parser's promise (tests/fuzz/regressions/).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "fuzz/minisign_fixture.h"
#include "update/minisign.h"

#if defined(__SANITIZE_ADDRESS__)
// Defined only when AddressSanitizer is on, detected through either the GCC macro or the Clang
// feature test; without it the replay cannot see allocation sizes, and the size limit below is
// never enforced.
#define VELNOR_ALLOCATION_HOOKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELNOR_ALLOCATION_HOOKS 1
#endif
#endif

#ifdef VELNOR_ALLOCATION_HOOKS
// Sanitizer runtime entry point that calls the given functions on every allocation and free; the
// test treats a nonzero result as the hooks being installed.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void*, size_t),
                                                         void (*)(const volatile void*));
#endif

namespace velnor::fuzz {
namespace {

namespace fs = std::filesystem;

// Thrown by check_failed so that a broken check inside a target body unwinds back to the replay
// loop, which reports it against the input's path and goes on to the next input.
struct CheckFailed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A function-local static is built on first use, so register_target calls made while other files'
// statics are being initialized find the map ready whatever the order; the sorted map also fixes
// the order of the test names.
std::map<std::string, Body>& targets() {
  static std::map<std::string, Body> registered;
  return registered;
}

// The fuzzing runs make any allocation above this a fault (tools/fuzz.sh);
// the replay holds the kept inputs to the same where the sanitizer lets it see
// allocations.
constexpr size_t MALLOC_LIMIT = size_t{128} << 20;
// Holds the largest single allocation seen, not a running total; the replay resets it to zero
// before each input.
std::atomic<size_t> largest_allocation{0};

#ifdef VELNOR_ALLOCATION_HOOKS
// Raises largest_allocation to size with a compare-and-swap loop; a failed exchange reloads seen,
// so with seen 10 and size 50 the loop stores 50, but if another thread has stored 80 meanwhile,
// seen becomes 80 and the loop stops.
void on_malloc(const volatile void*, size_t size) {
  size_t seen = largest_allocation.load(std::memory_order_relaxed);
  while (size > seen && !largest_allocation.compare_exchange_weak(seen, size)) {
  }
}
// Does nothing, but the install call takes a free hook alongside the malloc hook.
void on_free(const volatile void*) {}
#endif

// A missing directory gives an empty list. Names starting with a dot are skipped, and the sort
// fixes the replay order across runs.
std::vector<fs::path> files_in(const fs::path& dir) {
  std::vector<fs::path> out;
  if (fs::is_directory(dir))
    for (const auto& entry : fs::directory_iterator(dir))
      if (entry.is_regular_file() && entry.path().filename().string()[0] != '.')
        out.push_back(entry.path());
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<uint8_t> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Binary mode keeps every byte as stored, with no newline translation.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> target_names() {
  std::vector<std::string> names;
  for (const auto& [name, body] : targets()) names.push_back(name);
  return names;
}

class FuzzInputs : public ::testing::TestWithParam<std::string> {};

TEST_P(FuzzInputs, KeepTheParsersPromises) {
#ifdef VELNOR_ALLOCATION_HOOKS
  // Static, so the hooks are installed once however many target instances run.
  static const bool hooked = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;
  ASSERT_TRUE(hooked);
#endif
  const fs::path root = VELNOR_FUZZ_DIR;
  const auto seeds = files_in(root / "corpus" / GetParam());
  // EXPECT rather than ASSERT, so a target without seeds still has its regressions replayed.
  EXPECT_FALSE(seeds.empty()) << "every target has a seed corpus";
  auto inputs = seeds;
  for (const auto& kept : files_in(root / "regressions" / GetParam())) inputs.push_back(kept);

  // at() cannot miss here, because the parameters come from the same registry through
  // target_names.
  const Body body = targets().at(GetParam());
  for (const auto& path : inputs) {
    const auto bytes = read_bytes(path);
    // Reset per input, so each input is held to the limit on its own.
    largest_allocation = 0;
    try {
      // Only CheckFailed is caught here, to name the failing input; any other exception leaves the
      // test and gtest reports it.
      body(bytes);
    } catch (const CheckFailed& e) {
      ADD_FAILURE() << path << ": " << e.what();
    }
    // Without allocation hooks the value stays 0, so this check always passes in the normal build.
    EXPECT_LE(largest_allocation.load(), MALLOC_LIMIT) << path;
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzInputs, ::testing::ValuesIn(target_names()),
                         [](const auto& info) { return info.param; });

// A regressions folder whose name matches no registered target would never be replayed by
// KeepTheParsersPromises.
TEST(FuzzInputs, EveryRegressionDirectoryBelongsToATarget) {
  const fs::path dir = fs::path(VELNOR_FUZZ_DIR) / "regressions";
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.is_directory()) {
      EXPECT_TRUE(targets().count(entry.path().filename().string())) << entry.path();
    }
}

// Without a seed that verifies, the minisign target would never reach its
// checks of verified signatures.
TEST(FuzzInputs, MinisignSeedSignaturesVerifyAgainstTheFixtureKey) {
  const auto key = parse_public_key_file(MINISIGN_PUBLIC_KEY);
  ASSERT_TRUE(key);
  const std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(MINISIGN_SIGNED_DATA.data()),
                                      MINISIGN_SIGNED_DATA.size());
  int signatures = 0;
  for (const auto& path : files_in(fs::path(VELNOR_FUZZ_DIR) / "corpus" / "minisign")) {
    if (path.extension() != ".minisig") continue;
    const auto bytes = read_bytes(path);
    auto sig = parse_signature(std::string(bytes.begin(), bytes.end()));
    ASSERT_TRUE(sig) << path;
    // Signed data, fixture key and the trusted version string "0.2.0" must match for
    // verify_signature to accept the signature.
    EXPECT_TRUE(verify_signature(*key, *sig, data, std::string("0.2.0"))) << path;
    ++signatures;
  }
  // At least two .minisig seeds must verify; non-signature files in the corpus are skipped.
  EXPECT_GE(signatures, 2);
}

}  // namespace

// emplace keeps the first body under a name, so a second registration with the same name returns
// false and changes nothing.
bool register_target(const char* name, Body body) {
  return targets().emplace(name, body).second;
}

// The message reads "file:line: fuzz check failed: condition" and is what the replay prints next
// to the input's path.
void check_failed(const char* condition, const char* file, int line) {
  throw CheckFailed(std::string(file) + ":" + std::to_string(line) +
                    ": fuzz check failed: " + condition);
}

}  // namespace velnor::fuzz
