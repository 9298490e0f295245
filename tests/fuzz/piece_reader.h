// A pipe that hands out a stream in reads of 1 to 300 bytes, the sizes drawn
// from a seed, and ends or fails once the stream is out.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "platform/platform.h"

namespace velnor::fuzz {

class PieceReader : public PipeReader {
 public:
  PieceReader(std::string_view bytes, uint32_t seed, bool fail_at_end)
      : rest_(bytes), state_(seed), fail_at_end_(fail_at_end) {}

  Result<size_t> read(std::span<uint8_t> buf) override {
    if (rest_.empty()) {
      if (fail_at_end_) return error("Input/output error (os error 5)");
      return size_t{0};
    }
    state_ = state_ * 1103515245u + 12345u;
    const size_t n = std::min({buf.size(), rest_.size(), size_t{1} + (state_ >> 16) % 300});
    std::copy_n(rest_.data(), n, buf.data());
    rest_.remove_prefix(n);
    return n;
  }

 private:
  std::string_view rest_;
  uint32_t state_;
  bool fail_at_end_;
};

}  // namespace velnor::fuzz
