// Feeds: the input's first byte as a cap on the hand-over line (1 to 256
// bytes), the next two as the choice of read sizes (1 to 300 bytes a read),
// the rest as what a peer sends on a single-instance connection: to
// HandoverLine as the listener reads it, then its line to read_handover.
// Asserts: a connection holds a hand-over line exactly when a "\n" comes
// within its first cap bytes, however the bytes arrive, and the line is the
// bytes before it; nothing past the cap is ever kept. Only
// a line that is a JSON object gives a hand-over, and the line that
// handover_line writes for it reads back as the same hand-over.
#include <nlohmann/json.hpp>

#include "fuzz_target.h"
#include "linux/handover_message.h"
#include "piece_reader.h"

using namespace velnor;

FUZZ_TARGET(handover) {
  if (data.size() < 3) return;
  const size_t cap = size_t{1} + data[0];
  const uint32_t choice = data[1] | (data[2] << 8);
  const std::string_view stream = fuzz::text(data.subspan(3));

  fuzz::PieceReader peer(stream, choice, false);
  HandoverLine line(cap);
  uint8_t buf[4096];  // as the listener reads
  std::optional<std::string> complete;
  for (bool open = true; open;) {
    const size_t n = *peer.read(buf);
    if (n == 0) break;
    const auto step = line.add(fuzz::text({buf, n}));
    FUZZ_CHECK(line.line().size() <= cap);
    if (step == HandoverLine::Step::complete) complete = line.line();
    open = step == HandoverLine::Step::more;
  }
  const size_t newline = stream.find('\n');
  FUZZ_CHECK(complete.has_value() == (newline < cap));
  if (!complete) return;
  FUZZ_CHECK(*complete == stream.substr(0, newline));

  const auto handover = read_handover(*complete);
  FUZZ_CHECK(handover.has_value() == nlohmann::json::parse(*complete, nullptr, false).is_object());
  if (!handover) return;
  const std::string written = handover_line(handover->args, handover->cwd);
  FUZZ_CHECK(written.find('\n') == written.size() - 1);
  FUZZ_CHECK(read_handover(std::string_view(written).substr(0, written.size() - 1)) == handover);
}
