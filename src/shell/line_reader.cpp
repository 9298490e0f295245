/*
 * Splits a pipe's bytes into lines through one reusable buffer. Between calls, pos_ and len_ mark
 * the unread part of the buffer, so bytes read past one line's end wait there for the next call.
 */
#include "shell/line_reader.h"

#include <algorithm>

namespace velnor {

LineReader::LineReader(PipeReader& pipe, size_t buffer_size, size_t max_line)
    : pipe_(pipe), buffer_(buffer_size), max_line_(max_line) {}

LineReader::Status LineReader::next(std::string& line) {
  line.clear();
  bool too_long = false;
  while (true) {
    // The pipe is read only after every buffered byte has been used.
    if (pos_ == len_) {
      auto read = pipe_.read(buffer_);
      if (!read) {
        line.clear();
        return Status::failed;
      }
      if (*read == 0) {
        // At end of stream, bytes left without a newline still make a last line.
        if (too_long) return Status::too_long;
        return line.empty() ? Status::end : Status::line;
      }
      pos_ = 0;
      len_ = *read;
    }
    const uint8_t* begin = buffer_.data() + pos_;
    const uint8_t* end = buffer_.data() + len_;
    const uint8_t* newline = std::find(begin, end, uint8_t{'\n'});
    const bool complete = newline != end;
    const size_t taken = (complete ? newline + 1 : end) - begin;
    // room can reach zero, after which later bytes of an over-long line are dropped but still
    // consumed. Example: max_line 4 and buffered abcdef plus newline give taken 7 and room 4, so
    // the line is abcd and the status is too_long.
    const size_t room = max_line_ - line.size();
    if (taken > room) too_long = true;
    line.append(reinterpret_cast<const char*>(begin), std::min(taken, room));
    // Advances past the whole span, dropped bytes included, so the next call starts after the
    // newline.
    pos_ += taken;
    if (complete) return too_long ? Status::too_long : Status::line;
  }
}

}  // namespace velnor
