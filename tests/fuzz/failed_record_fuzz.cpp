// Feeds: the input as the bytes of update-failed.json in a temporary data
// directory, to read_failed_record for the version the file names (or
// "0.2.0"); when the input holds a NUL byte, also the bytes before it as a
// version and those after it as an error text to write_failed_record, in a
// directory without a record, and the result back to read_failed_record.
// Asserts: a file gives a message only when it is at most MAX_RECORD_BYTES,
// starts with no byte order mark and is one JSON object (nothing after it,
// not even behind a NUL byte) whose `version` is a string equal to the
// version asked for, and then it is `message` or empty; asked for any other
// version, or with junk after the object, it gives nothing, and written again
// it reads back the same. A written record fits the reader's cap and reads
// back with its version and the whole error text, or, where that does not
// fit, the longest start of it that fits in whole characters, ended with "…";
// a version too long for a record with its text or "…" leaves none, and one
// that is not valid UTF-8 is never found.
#include <fstream>
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "fake/fake_platform.h"
#include "fake/temp_dir.h"
#include "fuzz_target.h"
#include "update/failed_record.h"

using namespace velnor;

namespace {

const std::string ELLIPSIS = "\xE2\x80\xA6";

// In memory where the system has a place for it: on a disk, ext4 writes a
// file that replaces another back at once, and runs take three times as long.
std::filesystem::path record_parent() {
  std::error_code ec;
  return std::filesystem::is_directory("/dev/shm", ec) ? "/dev/shm"
                                                       : std::filesystem::temp_directory_path();
}

struct RecordPlace {
  RecordPlace() { f.platform.data_dir = dir.path(); }
  void put(std::string_view bytes) const {
    std::ofstream(*failed_record_path(f.app), std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  testing::TempDir dir{record_parent()};
  testing::FakeApp f;
};

size_t record_size(const std::string& version, const std::string& message) {
  return nlohmann::json{{"message", message}, {"version", version}}
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
      .size();
}

// The length of the UTF-8 character that starts `text`.
size_t first_character(std::string_view text) {
  size_t n = 1;
  while (n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) ++n;
  return n;
}

void check_read(const RecordPlace& place, std::string_view bytes) {
  const auto parsed = nlohmann::json::parse(bytes, nullptr, false);
  std::string version = "0.2.0";
  if (parsed.is_object() && parsed.contains("version") && parsed["version"].is_string())
    version = parsed["version"];

  place.put(bytes);
  const auto message = read_failed_record(place.f.app, version);
  // The JSON reader itself stops at a NUL byte as at the end of the text.
  const bool strict = bytes.size() <= MAX_RECORD_BYTES && !bytes.starts_with("\xEF\xBB\xBF") &&
                      bytes.find('\0') == std::string_view::npos && parsed.is_object() &&
                      parsed.contains("version") && parsed["version"] == version;
  FUZZ_CHECK(message.has_value() == strict);
  if (!message) return;
  const auto member = parsed.find("message");
  FUZZ_CHECK(*message == (member != parsed.end() && member->is_string() ? member->get<std::string>()
                                                                        : std::string()));
  FUZZ_CHECK(!read_failed_record(place.f.app, version + "x"));
  if (!version.empty()) FUZZ_CHECK(!read_failed_record(place.f.app, ""));
  if (bytes.size() < MAX_RECORD_BYTES) {
    place.put(std::string(bytes) + "x");
    FUZZ_CHECK(!read_failed_record(place.f.app, version));
  }
  if (record_size(version, *message) <= MAX_RECORD_BYTES) {
    write_failed_record(place.f.app, version, *message);
    FUZZ_CHECK(read_failed_record(place.f.app, version) == message);
  }
}

void check_write(const RecordPlace& place, const std::string& version, const std::string& text) {
  remove_failed_record(place.f.app);
  write_failed_record(place.f.app, version, text);
  const auto message = read_failed_record(place.f.app, version);
  // Written with U+FFFD in place of invalid bytes, such a version is not named.
  if (!is_valid_utf8(version)) {
    FUZZ_CHECK(!message);
    return;
  }
  if (record_size(version, text) > MAX_RECORD_BYTES &&
      record_size(version, ELLIPSIS) > MAX_RECORD_BYTES) {
    FUZZ_CHECK(!message);
    FUZZ_CHECK(!std::filesystem::exists(*failed_record_path(place.f.app)));
    return;
  }
  FUZZ_CHECK(message);
  FUZZ_CHECK(is_valid_utf8(*message));
  if (!is_valid_utf8(text)) return;  // kept with U+FFFD in place of the invalid bytes
  if (*message == text) {
    FUZZ_CHECK(record_size(version, text) <= MAX_RECORD_BYTES);
    return;
  }
  FUZZ_CHECK(message->ends_with(ELLIPSIS));
  const std::string_view kept = std::string_view(*message).substr(0, message->size() - 3);
  FUZZ_CHECK(text.starts_with(kept));
  // The longest start that fits: one more character would not.
  const std::string_view next = std::string_view(text).substr(kept.size());
  FUZZ_CHECK(!next.empty());
  FUZZ_CHECK(record_size(version, std::string(kept) +
                                      std::string(next.substr(0, first_character(next))) +
                                      ELLIPSIS) > MAX_RECORD_BYTES);
}

}  // namespace

FUZZ_TARGET(failed_record) {
  static const RecordPlace place;
  const std::string_view bytes = fuzz::text(data);
  check_read(place, bytes);
  if (const size_t nul = bytes.find('\0'); nul != std::string_view::npos)
    check_write(place, std::string(bytes.substr(0, nul)), std::string(bytes.substr(nul + 1)));
}
