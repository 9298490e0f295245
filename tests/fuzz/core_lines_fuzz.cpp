// Feeds: the input's first byte as a line cap (1 to 256 bytes), the next two
// as the choice of read sizes (a stream that hands out pieces of 1 to 300
// bytes; bit 14: a hidden start; bit 15: a read error instead of the end), the
// rest as the core's standard output: to a LineReader with that cap and a
// buffer of 1 to 64 bytes, and to read_core_messages with that cap on the
// recording fake (a development run, a core attached, an idle question open).
// Asserts: the reader gives what splitting the whole stream after each "\n"
// gives: a line within the cap whole, a longer one as too_long with its first
// cap bytes (no line ever keeps more), a part line before a read error
// dropped. Whatever the messages, the loop does exactly what it does over the
// stream's lines within the cap handed to it one whole line per read: an
// over-long line is skipped and is no message, and how the stream is cut into
// reads changes nothing.
#include <future>
#include <memory>
#include <vector>

#include "fake/fake_platform.h"
#include "fuzz_target.h"
#include "piece_reader.h"
#include "shell/line_reader.h"
#include "shell/message_loop.h"
#include "shell/shell_state.h"

using namespace velnor;

namespace {

using Status = LineReader::Status;

struct Line {
  Status status;
  std::string text;
  bool operator==(const Line&) const = default;
};

std::vector<Line> expected_lines(std::string_view stream, size_t cap, bool fail_at_end) {
  std::vector<Line> lines;
  while (!stream.empty()) {
    const size_t newline = stream.find('\n');
    if (newline == std::string_view::npos && fail_at_end) break;
    const std::string_view line =
        stream.substr(0, newline == std::string_view::npos ? stream.size() : newline + 1);
    lines.push_back(line.size() <= cap ? Line{Status::line, std::string(line)}
                                       : Line{Status::too_long, std::string(line.substr(0, cap))});
    stream.remove_prefix(line.size());
  }
  lines.push_back({fail_at_end ? Status::failed : Status::end, ""});
  return lines;
}

// The loop's own lines on standard error (skipped lines, fatal errors) would
// flood the fuzzer's log. glibc's stderr is a variable: they go to /dev/null
// while the loop runs; sanitizer reports write to descriptor 2 and still show.
class QuietStderr {
 public:
  QuietStderr() {
    static FILE* const null = std::fopen("/dev/null", "w");
    if (null) stderr = null;
  }
  ~QuietStderr() { stderr = saved_; }

 private:
  FILE* saved_ = stderr;
};

// What a run of the loop left behind, as far as anyone can see it.
struct Outcome {
  std::vector<std::string> calls;
  std::string core_input;
  bool recording, quitting, failing, idle_answered, idle_answer;
  nlohmann::json settings;
  std::string log;
  std::vector<int> exits;
  bool operator==(const Outcome&) const = default;
};

Outcome run_loop(std::unique_ptr<PipeReader> output, bool hidden, size_t cap) {
  // The loop reads no permissions; without them a context is quick to copy.
  static const AppContext context = [] {
    AppContext built = testing::fake_app_context();
    built.acl_manifests.clear();
    built.resolved_acl = {};
    return built;
  }();
  testing::FakeApp f(context);
  f.platform.env_values["VELNOR_CORE"] = {EnvValue::State::set, "dev-core"};
  f.attach_core();
  std::future<bool> idle;
  {
    auto slot = f.shell().idle_request.lock();
    *slot = PendingIdleQuestion{};
    idle = (*slot)->reply.get_future();
  }
  {
    QuietStderr quiet;
    read_core_messages(f.app, std::move(output), {}, hidden, std::chrono::milliseconds(0), cap);
  }
  const bool answered = idle.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  return {f.platform.calls(),         f.core_input(),
          f.shell().recording,        f.shell().quitting,
          f.shell().failing,          answered,
          answered && idle.get(),     *f.shell().settings.lock(),
          *f.shell().core_log.lock(), f.platform.exit_requests};
}

}  // namespace

FUZZ_TARGET(core_lines) {
  if (data.size() < 3) return;
  const size_t cap = size_t{1} + data[0];
  const uint32_t choice = data[1] | (data[2] << 8);
  const bool hidden = choice & 0x4000, fail_at_end = choice & 0x8000;
  const std::string_view stream = fuzz::text(data.subspan(3));
  const auto expected = expected_lines(stream, cap, fail_at_end);

  fuzz::PieceReader pipe(stream, choice, fail_at_end);
  LineReader reader(pipe, 1 + choice % 64, cap);
  std::vector<Line> lines;
  std::string line;
  while (lines.size() < expected.size()) {
    const Status status = reader.next(line);
    FUZZ_CHECK(line.size() <= cap);
    lines.push_back({status, line});
    if (status == Status::end || status == Status::failed) break;
  }
  FUZZ_CHECK(lines == expected);

  std::vector<std::string> whole_lines;
  for (const auto& l : expected)
    if (l.status == Status::line)
      whole_lines.push_back(l.text.ends_with('\n') ? l.text : l.text + "\n");
  const Outcome cut =
      run_loop(std::make_unique<fuzz::PieceReader>(stream, choice, fail_at_end), hidden, cap);
  const Outcome clean =
      run_loop(std::make_unique<testing::FakePipeReader>(whole_lines), hidden, CORE_LINE_LIMIT);
  FUZZ_CHECK(cut == clean);
}
