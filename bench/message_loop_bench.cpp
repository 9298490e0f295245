// The core message loop's handling of `status` and `settings` lines, in
// messages per second, on the recording fake (no GTK main loop involved).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>

#include "fake/fake_platform.h"
#include "shell/message_loop.h"
#include "shell/shell_state.h"

namespace {

using velnor::testing::FakeApp;

constexpr int LINES = 4096;

// The same bytes again and again, read in the loop's own buffer size.
class RepeatingPipe : public velnor::PipeReader {
 public:
  // Keeps only a reference, so the string must outlive the pipe; each benchmark passes a
  // function-local static.
  explicit RepeatingPipe(const std::string& bytes) : bytes_(bytes) {}
  velnor::Result<size_t> read(std::span<uint8_t> buf) override {
    // Gives as much of the rest as fits; once pos_ reaches the end every later read returns 0.
    const size_t n = std::min(buf.size(), bytes_.size() - pos_);
    std::memcpy(buf.data(), bytes_.data() + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  const std::string& bytes_;
  size_t pos_ = 0;
};

std::string repeated(const std::string& a, const std::string& b) {
  std::string out;
  // LINES/2 = 2048 pairs of a and b, 4096 lines in all, each ending in a newline.
  for (int i = 0; i < LINES / 2; ++i) out += a + "\n" + b + "\n";
  return out;
}

void run(benchmark::State& state, const std::string& input, bool with_meeting_item) {
  FakeApp f;
  f.platform.env_values["VELNOR_CORE"] = {velnor::EnvValue::State::set, "bench"};
  f.shell().quitting = true;  // the end of each pass is expected
  // The item is installed once, before the timed passes, and stays there through all of them.
  if (with_meeting_item)
    *f.shell().meeting_item.lock() = std::make_shared<velnor::MenuItem>(
        velnor::MenuItem{"meeting", "Start meeting", true, false});
  for (auto _ : state) {
    // A fresh pipe per pass starts at byte 0, so every pass reads the same 4096 lines.
    velnor::read_core_messages(f.app, std::make_unique<RepeatingPipe>(input), {}, false);
    // Keeps the fake's recorded calls from piling up over the passes.
    f.platform.clear_calls();
  }
  // Counting lines as items turns the report into messages per second.
  state.SetItemsProcessed(state.iterations() * LINES);
}

void BM_StatusLines(benchmark::State& state) {
  // Static so the bytes are built once and outlive each pipe that refers to them.
  static const std::string input =
      repeated(R"({"type":"status","recording":true})", R"({"type":"status","recording":false})");
  run(state, input, false);
}

void BM_StatusLinesRetitlingTheMeetingItem(benchmark::State& state) {
  static const std::string input =
      repeated(R"({"type":"status","recording":true})", R"({"type":"status","recording":false})");
  run(state, input, true);
}

void BM_SettingsLines(benchmark::State& state) {
  static const std::string input = repeated(
      R"({"type":"settings","tray":false,"on_top":true,"start_hidden":false,"autostart":false})",
      R"({"type":"settings","tray":false,"on_top":false,"start_hidden":true,"autostart":false})");
  run(state, input, false);
}

BENCHMARK(BM_StatusLines);
BENCHMARK(BM_StatusLinesRetitlingTheMeetingItem);
BENCHMARK(BM_SettingsLines);

}  // namespace

BENCHMARK_MAIN();
