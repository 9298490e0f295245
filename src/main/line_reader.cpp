/*
 * Splits a pipe's bytes into lines through one reused buffer. The unread bytes between pos_ and
 * len_ carry over from call to call, so one read can serve many lines.
 */
#include "main/line_reader.h"

#include <algorithm>

namespace velnor {

LineReader::LineReader(PipeReader& pipe, size_t buffer_size) : pipe_(pipe), buffer_(buffer_size) {}

LineReader::Status LineReader::next(std::string& line) {
  line.clear();
  while (true) {
    if (pos_ == len_) {
      auto read = pipe_.read(buffer_);
      if (!read) {
        line.clear();
        return Status::failed;
      }
      // On a zero read a pending partial line is returned first, and only the call after it
      // reports end.
      if (*read == 0) return line.empty() ? Status::end : Status::line;
      pos_ = 0;
      len_ = *read;
    }
    const uint8_t* begin = buffer_.data() + pos_;
    const uint8_t* end = buffer_.data() + len_;
    const uint8_t* newline = std::find(begin, end, uint8_t{'\n'});
    const bool complete = newline != end;
    const uint8_t* stop = complete ? newline + 1 : end;
    line.append(reinterpret_cast<const char*>(begin), stop - begin);
    pos_ += stop - begin;
    if (complete) return Status::line;
  }
}

}  // namespace velnor
