// Lines of bytes from a pipe, read through one fixed buffer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace velnor {

class LineReader {
 public:
  enum class Status { line, end, failed };

  LineReader(PipeReader& pipe, size_t buffer_size);

  // Fills `line` with the next line's bytes, its "\n" included when it has
  // one; a last line may end with the stream instead. After `failed` the
  // partly read line is gone.
  Status next(std::string& line);

 private:
  PipeReader& pipe_;
  std::vector<uint8_t> buffer_;
  size_t pos_ = 0;
  size_t len_ = 0;
};

}  // namespace velnor
