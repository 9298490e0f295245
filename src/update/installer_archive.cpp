/*
 * Finds where the installer's gzip archive starts from the payload_line number in its script head,
 * then inflates the whole archive once, counting the bytes it yields and keeping the start of the
 * first tar header to check its magic. That count is the unpacked size that room_for_install
 * weighs against the free space. A malformed script, a corrupt or short gzip stream, bytes after
 * it, or content that is not a tar archive gives an error instead.
 */
#include "update/installer_archive.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>

namespace velnor {
namespace {

constexpr std::string_view PAYLOAD_LINE = "\npayload_line=";
// The script in front of the archive is small; a marker further in is not ours.
constexpr size_t MAX_SCRIPT_BYTES = 1 << 20;
constexpr size_t TAR_MAGIC_OFFSET = 257;
constexpr std::string_view TAR_MAGIC = "ustar";

// Lines count from 1, so payload_line=3 skips two newlines and the offset is the byte after the
// second '\n'. The marker is searched only in the first MiB, but the newlines are counted over the
// whole installer.
Result<size_t> payload_offset(std::span<const uint8_t> installer) {
  std::string_view text(reinterpret_cast<const char*>(installer.data()),
                        std::min(installer.size(), MAX_SCRIPT_BYTES));
  if (text.rfind("#!", 0) != 0) return error("it is not a shell script");
  auto at = text.find(PAYLOAD_LINE);
  if (at == std::string_view::npos) return error("it does not say where its archive begins");
  unsigned line = 0;
  const char* digits = text.data() + at + PAYLOAD_LINE.size();
  auto parsed = std::from_chars(digits, text.data() + text.size(), line);
  if (parsed.ec != std::errc() || line < 2)
    return error("it does not say where its archive begins");
  size_t offset = 0;
  for (unsigned n = 1; n < line; ++n) {
    auto end = std::find(installer.begin() + static_cast<std::ptrdiff_t>(offset), installer.end(),
                         uint8_t{'\n'});
    if (end == installer.end()) return error("its archive is missing");
    offset = static_cast<size_t>(end - installer.begin()) + 1;
  }
  return offset;
}

}  // namespace

Result<uint64_t> installer_unpacked_size(std::span<const uint8_t> installer) {
  auto offset = payload_offset(installer);
  if (!offset) return offset.error();
  auto payload = installer.subspan(*offset);
  z_stream stream{};
  // 16 + MAX_WBITS accepts only a gzip wrapper, whose CRC and length trailer zlib checks at the
  // end.
  if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return error("zlib cannot start");
  stream.next_in = const_cast<Bytef*>(payload.data());
  uint64_t total = 0;
  std::array<uint8_t, 65536> out;
  std::string head;  // the first tar header, for its magic
  int status = Z_OK;
  size_t left = payload.size();
  do {
    // avail_in is 32 bits wide: a large archive goes in in slices.
    if (stream.avail_in == 0 && left > 0) {
      stream.avail_in = static_cast<uInt>(std::min<size_t>(left, size_t{1} << 30));
      left -= stream.avail_in;
    }
    stream.next_out = out.data();
    stream.avail_out = out.size();
    status = inflate(&stream, Z_NO_FLUSH);
    const size_t produced = out.size() - stream.avail_out;
    // Only 262 bytes are kept: offset 257 plus the five letters of the magic.
    if (head.size() < TAR_MAGIC_OFFSET + TAR_MAGIC.size())
      head.append(reinterpret_cast<const char*>(out.data()),
                  std::min(produced, TAR_MAGIC_OFFSET + TAR_MAGIC.size() - head.size()));
    total += produced;
    // Z_BUF_ERROR with input to come only asks for the next slice.
  } while (status == Z_OK || (status == Z_BUF_ERROR && left > 0));
  const bool ended = status == Z_STREAM_END;
  // Input left once the stream ends, a second gzip member included, is refused.
  const bool trailing = stream.avail_in > 0 || left > 0;
  inflateEnd(&stream);
  if (!ended) return error("its archive is incomplete or corrupt");
  if (trailing) return error("something follows its archive");
  if (head.size() < TAR_MAGIC_OFFSET + TAR_MAGIC.size() ||
      head.compare(TAR_MAGIC_OFFSET, TAR_MAGIC.size(), TAR_MAGIC) != 0)
    return error("its archive is no tar archive");
  return total;
}

Result<void> room_for_install(const std::filesystem::path& target, uint64_t needed,
                              uint64_t free_bytes) {
  if (free_bytes >= needed) return ok();
  // Rounds up: 1 byte shows as 1 MB, and 1,000,001 bytes as 2 MB.
  auto megabytes = [](uint64_t bytes) { return std::to_string((bytes + 999'999) / 1'000'000); };
  return error("There is not enough free space to install the update in " + target.string() +
               ": it needs " + megabytes(needed) + " MB and " + megabytes(free_bytes) +
               " MB are free.");
}

}  // namespace velnor
