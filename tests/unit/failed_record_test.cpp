/*
 * Tests the update-failure record, a small JSON file named update-failed.json in the platform's
 * local data directory. Each case builds a RecordApp over a fresh temporary directory and puts raw
 * bytes or a special file at the record's path. It then calls read_failed_record,
 * write_failed_record, remove_failed_record or failed_record_path. Reading gives a message only
 * for a size-capped regular file holding a strict object with exactly the asked version. Writing
 * replaces whatever stands at the path with a compact object and leaves no other file behind. A
 * missing or unresolvable directory makes these calls quietly do nothing.
 */
#include "update/failed_record.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "fake/fake_platform.h"
#include "fake/temp_dir.h"

namespace velnor {
namespace {

namespace fs = std::filesystem;

// A FakeApp whose local data directory is a fresh temporary directory.
struct RecordApp {
  // Members are built in declaration order (temp, dir, f), so dir already holds the temp path when
  // it is handed to the fake platform here.
  RecordApp() { f.platform.data_dir = dir; }
  fs::path file() const { return dir / "update-failed.json"; }
  // Raw binary write with no newline added, so each case controls the file's bytes exactly.
  void put(const std::string& bytes) const { std::ofstream(file(), std::ios::binary) << bytes; }
  std::string bytes() const {
    std::ifstream in(file(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  testing::TempDir temp;
  fs::path dir = temp.path();
  testing::FakeApp f;
};

struct ReadCase {
  std::string content;
  // nullopt means no record for that version. An empty string means a record whose message is
  // missing or not a string.
  std::optional<std::string> result;  // read for version "0.2.0"
};

TEST(FailedRecord, ReadNamesOnlyExactlyTheVersionAndOnlyAStrictObject) {
  // Surrounding white space and unknown keys are accepted. A byte-order mark, trailing text, a
  // second value, an embedded NUL, invalid UTF-8, unclosed JSON or a non-object all mean no
  // record. The version must match byte for byte.
  const ReadCase cases[] = {
      {R"({"message":"disk full","version":"0.2.0"})", "disk full"},
      {R"({"version":"0.2.0","message":"disk full","other":1})", "disk full"},
      {"{\"message\":\"disk full\",\"version\":\"0.2.0\"}\n", "disk full"},
      {" \t{\"version\":\"0.2.0\"}\r\n ", ""},
      {R"({"message":7,"version":"0.2.0"})", ""},
      {R"({"message":"x","version":"0.3.0"})", std::nullopt},
      {R"({"message":"x","version":"0.2.0-RC"})", std::nullopt},
      {R"({"message":"x","version":"V0.2.0"})", std::nullopt},
      {R"({"message":"x","version":"v0.2.0"})", std::nullopt},
      {R"({"message":"x","version":" 0.2.0"})", std::nullopt},
      {R"({"message":"x","version":20})", std::nullopt},
      {R"({"message":"x","version":null})", std::nullopt},
      {R"([{"message":"x","version":"0.2.0"}])", std::nullopt},
      {"", std::nullopt},
      {"\xEF\xBB\xBF{\"message\":\"x\",\"version\":\"0.2.0\"}", std::nullopt},
      {R"({"message":"x","version":"0.2.0"} trailing)", std::nullopt},
      {R"({"message":"x","version":"0.2.0"}{})", std::nullopt},
      {std::string(R"({"message":"x","version":"0.2.0"})") + '\0' + "junk", std::nullopt},
      {"{\"message\":\"\xff\",\"version\":\"0.2.0\"}", std::nullopt},
      {R"({"message":"x","version":"0.2.0")", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    RecordApp r;
    r.put(c.content);
    EXPECT_EQ(read_failed_record(r.f.app, "0.2.0"), c.result);
  }
  RecordApp r;
  EXPECT_EQ(read_failed_record(r.f.app, "0.2.0"), std::nullopt);  // no file
}

// What another process could put at the record's place: anything that is not
// a small regular file is no record, and reading it neither waits nor fills memory.
TEST(FailedRecord, OnlyASmallRegularFileIsRead) {
  const std::string record = R"({"message":"disk full","version":"0.2.0"})";
  struct Case {
    const char* name;
    std::function<void(const RecordApp&)> place;
    std::optional<std::string> result;
  };
  // None of these may block or read without bound: opening a FIFO for reading waits for a writer,
  // and /dev/zero never ends.
  const Case cases[] = {
      {"directory", [](const RecordApp& r) { fs::create_directory(r.file()); }, std::nullopt},
      {"FIFO", [](const RecordApp& r) { ASSERT_EQ(mkfifo(r.file().c_str(), 0600), 0); },
       std::nullopt},
      {"link to /dev/zero", [](const RecordApp& r) { fs::create_symlink("/dev/zero", r.file()); },
       std::nullopt},
      {"64 MiB of junk",
       [](const RecordApp& r) { fs::resize_file((r.put("junk"), r.file()), 64 << 20); },
       std::nullopt},
      {"one byte over the cap",
       [&](const RecordApp& r) {
         // Space padding keeps the JSON valid, so only the size decides: MAX_RECORD_BYTES + 1
         // bytes are refused, while exactly MAX_RECORD_BYTES (next case) are read.
         r.put(record + std::string(MAX_RECORD_BYTES - record.size() + 1, ' '));
       },
       std::nullopt},
      {"at the cap",
       [&](const RecordApp& r) {
         r.put(record + std::string(MAX_RECORD_BYTES - record.size(), ' '));
       },
       "disk full"},
      {"link to a record",
       [&](const RecordApp& r) {
         // Reading follows a link to a regular record, unlike writing further below.
         std::ofstream(r.dir / "kept.json", std::ios::binary) << record;
         fs::create_symlink(r.dir / "kept.json", r.file());
       },
       "disk full"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordApp r;
    c.place(r);
    EXPECT_EQ(read_failed_record(r.f.app, "0.2.0"), c.result);
  }
}

TEST(FailedRecord, WriteIsTheCompactObjectAloneAndReplacesAnyEarlierOne) {
  RecordApp r;
  r.put(R"({"message":"an older and much longer failure text","version":"0.1.5"})");
  write_failed_record(r.f.app, "0.2.0", "Access \"denied\"\n(os error 5)");
  // The x delimiter is needed because the expected text contains )" which would close a plain raw
  // string. Keys come out sorted, and the quote and newline stay escaped.
  EXPECT_EQ(r.bytes(), R"x({"message":"Access \"denied\"\n(os error 5)","version":"0.2.0"})x");
  EXPECT_EQ(read_failed_record(r.f.app, "0.2.0"), "Access \"denied\"\n(os error 5)");
  EXPECT_EQ(read_failed_record(r.f.app, "0.1.5"), std::nullopt);
}

TEST(FailedRecord, ALongTextIsShortenedSoTheRecordStaysReadable) {
  RecordApp r;
  // Multi-byte characters and characters that grow when escaped, well past the cap.
  std::string text;
  // Each piece is five raw bytes (1500 in all), and its quote, newline and \x01 each grow when
  // escaped into JSON.
  for (int i = 0; i < 300; ++i) text += "\xC3\xBC\"\n\x01";
  write_failed_record(r.f.app, "0.2.0", text);
  EXPECT_LE(r.bytes().size(), MAX_RECORD_BYTES);
  auto read = read_failed_record(r.f.app, "0.2.0");
  ASSERT_TRUE(read);
  ASSERT_GT(read->size(), 3u);
  // The last three bytes must be the marker that shows a cut. What comes before must be a prefix
  // of the input, so no two-byte character is split, and longer than a quarter of the cap, so the
  // cut keeps a useful amount.
  const std::string kept = read->substr(0, read->size() - 3);
  EXPECT_EQ(read->substr(kept.size()), "\xE2\x80\xA6");
  EXPECT_EQ(text.rfind(kept, 0), 0u) << "the start of the text is kept, whole characters only";
  EXPECT_GT(kept.size(), MAX_RECORD_BYTES / 4);

  // A version too long for any record leaves none rather than one nobody reads.
  write_failed_record(r.f.app, std::string(MAX_RECORD_BYTES, '9'), "x");
  EXPECT_EQ(read_failed_record(r.f.app, "0.2.0"), "" + *read) << "the earlier record stays";
}

TEST(FailedRecord, WritingReplacesWhateverStandsAtItsPlace) {
  for (const bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "FIFO" : "link");
    RecordApp r;
    const fs::path elsewhere = r.dir / "elsewhere.json";
    if (fifo)
      ASSERT_EQ(mkfifo(r.file().c_str(), 0600), 0);  // opening it to write would wait for good
    else
      fs::create_symlink(elsewhere, r.file());
    // The path must end up as a regular file in place of the FIFO or link. The link target is
    // never created, and the directory holds only the record, so no temporary file remains.
    write_failed_record(r.f.app, "0.2.0", "disk full");
    EXPECT_EQ(read_failed_record(r.f.app, "0.2.0"), "disk full");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(r.file())));
    EXPECT_FALSE(fs::exists(elsewhere)) << "the record is not written through a link";
    EXPECT_EQ(std::distance(fs::directory_iterator(r.dir), fs::directory_iterator()), 1)
        << "no temporary file is left";
  }
}

TEST(FailedRecord, MissingPlacesLeaveNoRecordAndRaiseNothing) {
  RecordApp r;
  remove_failed_record(r.f.app);  // no file: quietly nothing
  // A data directory that does not exist is not created by a write.
  r.f.platform.data_dir = r.dir / "missing";
  write_failed_record(r.f.app, "0.2.0", "x");
  EXPECT_FALSE(fs::exists(r.dir / "missing"));
  // After reset() the directory cannot be resolved, so the path is nullopt, and write, remove and
  // read all do nothing without failing.
  r.f.platform.data_dir.reset();  // the data directory cannot be resolved
  EXPECT_EQ(failed_record_path(r.f.app), std::nullopt);
  write_failed_record(r.f.app, "0.2.0", "x");
  remove_failed_record(r.f.app);
  EXPECT_EQ(read_failed_record(r.f.app, "0.2.0"), std::nullopt);
}

TEST(FailedRecord, RemoveDeletesTheFile) {
  RecordApp r;
  write_failed_record(r.f.app, "0.2.0", "x");
  ASSERT_TRUE(fs::exists(r.file()));
  remove_failed_record(r.f.app);
  EXPECT_FALSE(fs::exists(r.file()));
}

}  // namespace
}  // namespace velnor
