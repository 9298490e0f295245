// What a second start hands over: its first line on the connection, one JSON
// object {"args":[...],"cwd":"..."}.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "linux/single_instance.h"

namespace velnor {

struct Handover {
  std::vector<std::string> args;
  std::string cwd;
  bool operator==(const Handover&) const = default;
};

// The bytes of one connection, gathered as they arrive until its first line,
// which must end within the first `max_bytes` bytes.
class HandoverLine {
 public:
  enum class Step { more, complete, refused };

  explicit HandoverLine(size_t max_bytes = MAX_HANDOVER_BYTES) : max_bytes_(max_bytes) {}

  // After `complete`, line() is the first line without its "\n"; `refused`:
  // the connection holds no hand-over.
  Step add(std::string_view bytes);
  const std::string& line() const { return data_; }

 private:
  size_t max_bytes_;
  std::string data_;
};

// The line that hands `args` and `cwd` over, "\n" included.
std::string handover_line(const std::vector<std::string>& args, const std::string& cwd);

// A complete line's hand-over: only a JSON object is one; its `args` are the
// strings of its member `args`, its `cwd` the member `cwd` when a string.
std::optional<Handover> read_handover(std::string_view line);

}  // namespace velnor
