// Feeds: the input's first two bytes as the choice of read sizes (a stream
// that hands out pieces of 1 to 300 bytes, and bit 15: a read error instead
// of the end), the rest as the core's standard error, to collect_core_stderr.
// Asserts: however the stream is cut into reads, the tail is what splitting
// the whole stream at "\n" gives: its newest 30 lines (a part line after a
// read error dropped), each decoded as lossy UTF-8 and trimmed of white space
// at its end only.
#include <deque>
#include <memory>

#include "base/text.h"
#include "fuzz_target.h"
#include "piece_reader.h"
#include "shell/core_process.h"
#include "shell/shell_state.h"

using namespace velnor;

namespace {

std::deque<std::string> expected_tail(std::string_view stream, bool fail_at_end) {
  std::deque<std::string> tail;
  while (!stream.empty()) {
    const size_t end = stream.find('\n');
    if (end == std::string_view::npos && fail_at_end) break;
    std::string line = utf8_lossy(stream.substr(0, end));
    line.resize(trim_end(line).size());
    tail.push_back(std::move(line));
    if (tail.size() > CORE_STDERR_LINES) tail.pop_front();
    stream.remove_prefix(end == std::string_view::npos ? stream.size() : end + 1);
  }
  return tail;
}

}  // namespace

FUZZ_TARGET(stderr_tail) {
  if (data.size() < 2) return;
  const uint32_t choice = data[0] | (data[1] << 8);
  const bool fail_at_end = choice & 0x8000;
  const std::string_view stream = fuzz::text(data.subspan(2));

  auto core = std::make_shared<AppCore>();
  App app(core);
  app.manage(std::make_shared<Shell>());
  collect_core_stderr(app, std::make_unique<fuzz::PieceReader>(stream, choice, fail_at_end));

  const auto tail = *shell_state(app).core_stderr_tail.lock();
  FUZZ_CHECK(tail == expected_tail(stream, fail_at_end));
}
