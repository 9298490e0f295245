// Lines of bytes from a pipe, read through one fixed buffer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace velnor {

class LineReader {
 public:
  enum class Status { line, too_long, end, failed };

  // No line keeps more than `max_line` bytes, whatever the pipe carries.
  LineReader(PipeReader& pipe, size_t buffer_size, size_t max_line);

  // Fills `line` with the next line's bytes, its "\n" included when it has
  // one; a last line may end with the stream instead. A line of more than
  // `max_line` bytes is `too_long`: `line` holds its first `max_line` bytes,
  // and the rest up to its end is read and dropped. After `failed` the partly
  // read line is gone.
  Status next(std::string& line);

 private:
  PipeReader& pipe_;
  std::vector<uint8_t> buffer_;
  size_t max_line_;
  size_t pos_ = 0;
  size_t len_ = 0;
};

}  // namespace velnor
