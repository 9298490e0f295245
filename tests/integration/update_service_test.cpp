// The real updater against a loopback HTTPS server, with keys and signatures
// made by minisign at test time.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "base/private_file.h"
#include "fake/fake_platform.h"
#include "fake/ordinary_user.h"
#include "fake/test_installer.h"
#include "integration/update_server_fixture.h"
#include "update/http_updater.h"
#include "update/minisign.h"

namespace velnor {
namespace {

using namespace std::chrono_literals;
using testing::read_text;
using testing::write_text;

constexpr const char* PAYLOAD = "Velnor-0.2.0.sh";

// Fixture shared by the whole suite: one server, its two keys, the payload and its good signature
// are static and made once. Each test gets its own f, so calls recorded on the fake platform never
// carry over between tests.
class UpdateService : public ::testing::Test {
 protected:
  // Runs once before any test. The order matters: the payload must exist before it is read back
  // and signed, and the signature must exist before latest.json can carry it. Only the "trusted"
  // key is ever handed to the updater; "other" exists to sign the wrong-key case.
  static void SetUpTestSuite() {
    server = new testing::UpdateServer();
    trusted_key_file = server->make_key("trusted");
    server->make_key("other");
    testing::shell("head -c 300000 /dev/urandom > " + testing::quoted(server->root() / PAYLOAD));
    // Read back at once, so payload holds exactly the bytes the server serves from its root.
    payload = read_text(server->root() / PAYLOAD);
    std::string tampered = payload;
    // Flipping one bit in the middle keeps tampered.sh the same length as the payload. A length
    // check cannot tell them apart; the tampered-file case expects the signature comparison to
    // reject it.
    tampered[150000] ^= 1;
    write_text(server->root() / "tampered.sh", tampered);
    // The trusted comment names the file and version 0.2.0. It must match the literal PAYLOAD
    // name, so changing PAYLOAD means changing this text too.
    good_sig = sign(PAYLOAD, "timestamp:1 file:Velnor-0.2.0.sh version:0.2.0");
    server->manifest("latest.json", "0.2.0", server->base() + "/" + PAYLOAD, good_sig);
  }
  // server is the only heap object the suite owns; it was created in SetUpTestSuite.
  static void TearDownTestSuite() { delete server; }

  // legacy selects the older signature form used by AcceptsTheLegacySignatureForm. key picks which
  // of the two keys made in SetUpTestSuite signs.
  static std::string sign(const std::string& file, const std::string& comment, bool legacy = false,
                          const std::string& key = "trusted") {
    return server->sign(key, file, comment, legacy);
  }

  // Current version 0.1.0, so the served 0.2.0 is newer. Platform linux-x86_64 matches the build
  // key the manifests use. A 1 s stall timeout makes the stalling routes fail fast, and the
  // server's own CA bundle is passed because the test authority is not in the system store.
  HttpUpdaterSettings settings(const std::string& manifest_path) const {
    HttpUpdaterSettings s;
    s.endpoint = server->base() + manifest_path;
    s.key = *parse_public_key_file(trusted_key_file);
    s.current = *Version::parse("0.1.0");
    s.platform = "linux-x86_64";
    s.stall_timeout = 1s;
    s.ca_bundle = server->ca_bundle().string();
    s.installer_args = {"--passive"};
    return s;
  }

  // Each call builds a new updater from s on the fixture's fake platform and runs one check.
  // Success holding nullptr means no newer version was offered; an error is a failed check.
  Result<std::unique_ptr<Update>> check(const HttpUpdaterSettings& s) {
    return make_http_updater(f.platform, s)->check();
  }

  // The update that a manifest offering `url` with `signature` yields.
  std::unique_ptr<Update> offer(const std::string& url, const std::string& signature,
                                HttpUpdaterSettings s = {}) {
    // Static, so the count runs for the life of the test binary across fixture instances. Each
    // call therefore writes and reads a manifest name no other case has used.
    static int n = 0;
    const std::string name = "offer-" + std::to_string(++n) + ".json";
    server->manifest(name, "0.2.0", url, signature);
    // A default-constructed s (empty endpoint) is replaced by the standard settings. A caller's s
    // keeps its own timeouts, caps and flags. Either way, the endpoint is then pointed at the new
    // manifest, which is why callers may pass settings("").
    if (s.endpoint.empty()) s = settings("/" + name);
    s.endpoint = server->base() + "/" + name;
    auto found = check(s);
    // EXPECT rather than ASSERT, because a function returning a value cannot use ASSERT. Callers
    // check the returned pointer with ASSERT_TRUE.
    EXPECT_TRUE(found) << found.error().text;
    return found ? std::move(*found) : nullptr;
  }

  static testing::UpdateServer* server;
  // The trusted public key file's path, the payload's exact served bytes, and the payload's
  // signature by the trusted key with the full file/version comment.
  static std::string trusted_key_file, payload, good_sig;
  testing::FakeApp f;
};

testing::UpdateServer* UpdateService::server = nullptr;
std::string UpdateService::trusted_key_file, UpdateService::payload, UpdateService::good_sig;

// Only a version ordering strictly above the current 0.1.0 is offered. 0.1.1-rc.1 is above 0.1.0,
// while 0.1.0-rc.1 sorts below it. 0.1.0+build.7 ties with 0.1.0, because build metadata takes no
// part in precedence, so it is not offered either.
TEST_F(UpdateService, OffersOnlyAStrictlyNewerVersion) {
  struct Case {
    const char* version;
    bool offered;
  };
  for (auto [version, offered] :
       {Case{"0.2.0", true}, Case{"0.1.1-rc.1", true}, Case{"0.1.0", false},
        Case{"0.1.0-rc.1", false}, Case{"0.0.9", false}, Case{"0.1.0+build.7", false}}) {
    SCOPED_TRACE(version);
    // Each round overwrites v.json, so the check that follows reads only this round's version.
    server->manifest("v.json", version, server->base() + "/" + PAYLOAD, good_sig);
    auto found = check(settings("/v.json"));
    ASSERT_TRUE(found) << found.error().text;
    // "Not offered" is a successful check with a null update, not an error.
    ASSERT_EQ(*found != nullptr, offered);
    if (offered) {
      EXPECT_EQ((*found)->version(), version);
    }
  }
}

// Every case must fail the check. The message is matched by substring, so each case pins only the
// distinctive part of its text.
TEST_F(UpdateService, BadManifestsAndAddressesAreClearErrors) {
  write_text(server->root() / "notjson.json", R"({"version":)");
  write_text(server->root() / "array.json", R"(["0.2.0"])");
  write_text(server->root() / "noversion.json", R"({"platforms":{}})");
  write_text(server->root() / "badversion.json", R"({"version":"0.2","platforms":{}})");
  write_text(
      server->root() / "noplatform.json",
      R"({"version":"0.2.0","platforms":{"windows-x86_64":{"url":"https://x/y","signature":"s"}}})");
  write_text(server->root() / "nosig.json",
             R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"https://x/y"}}})");
  server->manifest("httpurl.json", "0.2.0", "http://127.0.0.1/Velnor.sh", good_sig);
  // One byte over MAX_MANIFEST_BYTES, which the expected message gives as 1048576. The error
  // therefore reads 1048577 announced against 1048576 accepted.
  write_text(server->root() / "huge.json", std::string(MAX_MANIFEST_BYTES + 1, ' '));
  // 900000 opening brackets stay under the size cap but nest far deeper than any real manifest.
  // The expected outcome is the plain "not JSON" error.
  write_text(server->root() / "deep.json", std::string(900'000, '['));
  const std::string port = server->base().substr(server->base().rfind(':'));
  struct Case {
    std::string endpoint;
    const char* error;
  };
  const Case cases[] = {
      {"/notjson.json", "release manifest is not valid: it is not JSON"},
      {"/array.json", "it is not a JSON object"},
      {"/noversion.json", "it names no version"},
      {"/badversion.json", "its version \"0.2\" is not a semantic version"},
      {"/noplatform.json", "has no build for this system (linux-x86_64)"},
      {"/nosig.json", "the linux-x86_64 build has no signature"},
      {"/httpurl.json",
       "offers the update at an address that is not https: http://127.0.0.1/Velnor.sh"},
      {"/huge.json",
       "announced 1048577 bytes for the release manifest, which is more than the updater accepts "
       "(1048576 bytes)"},
      {"/endless", "more than 1048576 bytes for the release manifest"},
      {"/deep.json", "it is not JSON"},
      {"/status/404", "answered the request for the release manifest with HTTP status 404"},
      {"/status/500", "with HTTP status 500"},
      {"/redirect-http/latest.json", "to an address that is not https, so it was refused"},
      {"/stall-headers/latest.json", "stopped sending the release manifest"},
      {"http://127.0.0.1" + port + "/latest.json", "is not an https address"},
      {"https://127.0.0.1:1/latest.json", "Could not connect to the update server"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    // Endpoints beginning with "/" are paths on the test server. Full addresses replace the
    // endpoint outright, after settings("") has filled in everything else.
    auto s = settings(c.endpoint.rfind("/", 0) == 0 ? c.endpoint : "");
    if (c.endpoint.rfind("/", 0) != 0) s.endpoint = c.endpoint;
    auto found = check(s);
    ASSERT_FALSE(found);
    EXPECT_NE(found.error().text.find(c.error), std::string::npos) << found.error().text;
  }
}

// The redirect is followed when the test CA bundle is given. With the bundle removed, the same
// check fails verification, so trust in the server comes only from ca_bundle.
TEST_F(UpdateService, TrustsOnlyItsCertificateStoreAndFollowsHttpsRedirects) {
  auto s = settings("/redirect/latest.json");
  auto found = check(s);
  ASSERT_TRUE(found) << found.error().text;
  EXPECT_NE(*found, nullptr);

  s.ca_bundle.reset();  // the system's store does not know the test authority
  found = check(s);
  ASSERT_FALSE(found);
  EXPECT_NE(found.error().text.find("identity could not be verified"), std::string::npos)
      << found.error().text;
}

TEST_F(UpdateService, ARequestTimeOutBoundsTheCheckAndTheDownload) {
  auto s = settings("/stall-headers/latest.json");
  // The stall timeout is raised out of reach, so only the 300 ms request timeout can end the
  // stalled request.
  s.stall_timeout = 30s;
  s.timeout = 300ms;
  const auto started = std::chrono::steady_clock::now();
  auto found = check(s);
  ASSERT_FALSE(found);
  EXPECT_NE(found.error().text.find("did not deliver the release manifest within 300 ms"),
            std::string::npos)
      << found.error().text;

  // The check itself needs a working timeout. The download's timeout is lowered afterwards on the
  // update alone, so only the download hits it.
  auto s2 = settings("");
  s2.stall_timeout = 30s;
  s2.timeout = 30s;
  auto update = offer(server->base() + "/stall/" + PAYLOAD, good_sig, s2);
  ASSERT_TRUE(update);
  update->set_timeout(300ms);
  auto bytes = update->download({}, {});
  ASSERT_FALSE(bytes);
  EXPECT_NE(bytes.error().text.find("did not deliver the update within 300 ms"), std::string::npos)
      << bytes.error().text;
  // started was taken before the manifest check, so this one bound covers both timed-out requests
  // together.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
}

// "/nolength/" serves the payload without a declared length. Progress reports total as the payload
// size for "/" and as nullopt otherwise.
TEST_F(UpdateService, DownloadsAndVerifiesWithAndWithoutADeclaredLength) {
  for (const char* prefix : {"/", "/nolength/"}) {
    SCOPED_TRACE(prefix);
    auto update = offer(server->base() + prefix + PAYLOAD, good_sig);
    ASSERT_TRUE(update);
    uint64_t received = 0;
    std::set<std::optional<uint64_t>> totals;
    bool finished = false;
    auto bytes = update->download(
        [&](uint64_t length, std::optional<uint64_t> total) {
          // The sum of reported chunk lengths must equal the payload size, so every byte is
          // reported exactly once.
          received += length;
          totals.insert(total);
        },
        [&] { finished = true; });
    ASSERT_TRUE(bytes) << bytes.error().text;
    EXPECT_EQ(std::string(bytes->begin(), bytes->end()), payload);
    EXPECT_EQ(received, payload.size());
    EXPECT_TRUE(finished);
    const std::optional<uint64_t> declared =
        std::string(prefix) == "/" ? std::optional<uint64_t>(payload.size()) : std::nullopt;
    // A set holding exactly one value means total was the same on every progress call.
    EXPECT_EQ(totals, (std::set<std::optional<uint64_t>>{declared}));
  }
}

// The whole download is held in memory: what the server sends beyond the cap,
// or announces beyond it, ends the download before it is held.
TEST_F(UpdateService, TheDownloadStopsAtItsCap) {
  struct Case {
    std::string path;
    uint64_t cap;
    std::string error;
  };
  // 1 << 20 is 1048576. /endless never ends, so it is cut once more than the cap has arrived. The
  // /declared cases are refused from the announced length alone. The last case uses
  // MAX_DOWNLOAD_BYTES, which the message states as 1073741824.
  const Case cases[] = {
      {"/endless", 1 << 20,
       "The update server sent more than 1048576 bytes for the update, which is more than the "
       "updater accepts."},
      {"/declared/1048577", 1 << 20,
       "The update server announced 1048577 bytes for the update, which is more than the updater "
       "accepts (1048576 bytes)."},
      {"/declared/1099511627776", MAX_DOWNLOAD_BYTES,
       "The update server announced 1099511627776 bytes for the update, which is more than the "
       "updater accepts (1073741824 bytes)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto s = settings("");
    s.max_download_bytes = c.cap;
    auto update = offer(server->base() + c.path, good_sig, s);
    ASSERT_TRUE(update);
    uint64_t received = 0;
    auto bytes = update->download([&](uint64_t length, auto) { received += length; }, {});
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().text, c.error);
    EXPECT_LE(received, c.cap);
    // An announced length over the cap is refused before a single progress report.
    if (c.path.starts_with("/declared")) {
      EXPECT_EQ(received, 0u) << "refused before any of it was taken";
    }
  }
  // A release of exactly the cap is fine.
  auto s = settings("");
  // A cap exactly the payload's size with no declared length: the count reaches the cap and the
  // download still succeeds. Only going beyond the cap is refused.
  s.max_download_bytes = payload.size();
  auto update = offer(server->base() + "/nolength/" + PAYLOAD, good_sig, s);
  ASSERT_TRUE(update);
  auto bytes = update->download({}, {});
  ASSERT_TRUE(bytes) << bytes.error().text;
  EXPECT_EQ(bytes->size(), payload.size());
}

TEST_F(UpdateService, AcceptsTheLegacySignatureForm) {
  // legacy selects the older signature form. The comment carries only the version field, with no
  // file or timestamp.
  auto update = offer(server->base() + "/" + PAYLOAD, sign(PAYLOAD, "version:0.2.0", true));
  ASSERT_TRUE(update);
  auto bytes = update->download({}, {});
  EXPECT_TRUE(bytes) << bytes.error().text;
}

TEST_F(UpdateService, RefusesEveryDownloadThatIsNotExactlyTheSignedRelease) {
  std::string altered_comment = good_sig;
  // 13 is the length of "version:0.2.0", swapped for the same-length "version:0.2.1". The
  // signature block stays intact, so only the trusted-comment check can catch the change.
  altered_comment.replace(altered_comment.find("version:0.2.0"), 13, "version:0.2.1");
  const std::string url = server->base() + "/" + PAYLOAD;
  struct Case {
    const char* name;
    std::string url, signature;
    const char* error;
  };
  // "version only inside a word" has "myversion:0.2.0" and "version:0.2.0x": each contains the
  // text, but neither is an exact version field, so the check must match whole fields.
  const Case cases[] = {
      // Signed with another key: refused before a byte is fetched (the address would stall).
      {"wrong key", server->base() + "/stall-headers/x",
       sign(PAYLOAD, "version:0.2.0", false, "other"), "signed with a different key"},
      {"tampered file", server->base() + "/tampered.sh", good_sig,
       "does not match the downloaded file"},
      {"signed for another version", url, sign(PAYLOAD, "file:Velnor-0.2.1.sh version:0.2.1"),
       "was not made for version 0.2.0"},
      {"version only inside a word", url, sign(PAYLOAD, "myversion:0.2.0 version:0.2.0x"),
       "was not made for version 0.2.0"},
      {"altered trusted comment", url, altered_comment,
       "trusted comment of the update's signature has been altered"},
      {"signature that is no signature", url, "untrusted comment: x\nAAAA\n",
       "is not a minisign signature"},
      {"truncated transfer", server->base() + "/truncated/" + PAYLOAD, good_sig,
       "broke before the update was complete"},
      {"stalled transfer", server->base() + "/stall/" + PAYLOAD, good_sig,
       "stopped sending the update"},
      {"redirect to http", server->base() + "/redirect-http/" + PAYLOAD, good_sig,
       "not https, so it was refused"},
      {"missing file", server->base() + "/missing.sh", good_sig, "with HTTP status 404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case still gets an offer from the check; each refusal shows up only when download
    // runs.
    auto update = offer(c.url, c.signature);
    ASSERT_TRUE(update);
    auto bytes = update->download({}, {});
    ASSERT_FALSE(bytes);
    EXPECT_NE(bytes.error().text.find(c.error), std::string::npos) << bytes.error().text;
  }
  // After all these refusals, no installer was ever started.
  EXPECT_FALSE(f.platform.called("spawn_detached"));
}

TEST_F(UpdateService, WithoutTheVersionRequirementAnyCommentWillDo) {
  auto s = settings("");
  // With the requirement off, a comment naming 9.9.9 against a 0.2.0 manifest still downloads.
  s.require_signed_version = false;
  auto update = offer(server->base() + "/" + PAYLOAD, sign(PAYLOAD, "version:9.9.9"), s);
  ASSERT_TRUE(update);
  EXPECT_TRUE(update->download({}, {}));
}

// The install tests: a real installer, an installation folder and a $TMPDIR of their own.
class Install : public UpdateService {
 protected:
  // Order: build the installer, make the installation folder and a private tmp, then point
  // resources and the fake arguments at them. TMPDIR is saved and redirected so installer copies
  // land under work/tmp. clear_calls runs last, so each test sees only its own install's platform
  // calls.
  void SetUp() override {
    installer = testing::make_test_installer(work.path() / "made");
    std::filesystem::create_directories(work.path() / "opt" / "velnor");
    std::filesystem::create_directories(work.path() / "tmp");
    f.platform.resources = work.path() / "opt" / "velnor";
    f.platform.arguments = {"velnor", "--hidden"};
    const char* tmp = std::getenv("TMPDIR");
    saved_tmpdir = tmp ? std::optional<std::string>(tmp) : std::nullopt;
    setenv("TMPDIR", (work.path() / "tmp").c_str(), 1);
    update = offer(server->base() + "/" + PAYLOAD, good_sig);
    ASSERT_TRUE(update);
    f.platform.clear_calls();
  }
  // Restores TMPDIR exactly, unsetting it if it was unset before, so later tests see the original
  // environment.
  void TearDown() override {
    if (saved_tmpdir)
      setenv("TMPDIR", saved_tmpdir->c_str(), 1);
    else
      unsetenv("TMPDIR");
  }
  static ByteBuffer bytes(const std::string& s) { return ByteBuffer(s.begin(), s.end()); }
  // Failing installs must leave work/tmp empty, i.e. no installer copy remains.
  bool tmp_empty() const { return std::filesystem::is_empty(work.path() / "tmp"); }

  testing::TempDir work;
  testing::TestInstaller installer;
  std::optional<std::string> saved_tmpdir;
  std::unique_ptr<Update> update;
};

TEST_F(Install, HandsAPrivateCopyToThePassiveInstallerAndEndsTheProcess) {
  ASSERT_TRUE(update->install(bytes(installer.bytes)));
  auto calls = f.platform.calls();
  // Exactly three calls, in order: spawn the installer, clean up, exit with status 0.
  ASSERT_EQ(calls.size(), 3u);
  const std::string prefix = "spawn_detached /bin/sh [";
  ASSERT_EQ(calls[0].rfind(prefix, 0), 0u) << calls[0];
  // The copy's path is the text between the prefix and the first ']'.
  const std::string file = calls[0].substr(prefix.size(), calls[0].find(']') - prefix.size());
  // Installer arguments first, then --target with the installation folder and --wait-pid with this
  // process. --remove-installer follows, and after "--" come the app's arguments minus the first.
  // From {"velnor","--hidden"}, only --hidden is passed on.
  EXPECT_EQ(calls[0], prefix + file + "] [--passive] [--target] [" + f.platform.resources.string() +
                          "] [--wait-pid] [" + std::to_string(own_process_id()) +
                          "] [--remove-installer] [--] [--hidden]");
  EXPECT_EQ(std::vector<std::string>(calls.begin() + 1, calls.end()),
            (std::vector<std::string>{"cleanup", "exit_process 0"}));
  EXPECT_EQ(read_text(file), installer.bytes);
  // The copy sits in its own directory one level below TMPDIR, and that directory must have mode
  // 0700.
  EXPECT_EQ(std::filesystem::path(file).parent_path().parent_path(), work.path() / "tmp");
  struct stat dir_info {};
  ASSERT_EQ(stat(std::filesystem::path(file).parent_path().c_str(), &dir_info), 0);
  EXPECT_EQ(dir_info.st_mode & 0777, 0700u);
  // Nothing but the installer: the writability probe left nothing behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(work.path() / "opt"), {}), 1);
}

TEST_F(Install, WhatWouldFailTheInstallerIsAnErrorBeforeTheProcessEnds) {
  std::string truncated = installer.bytes.substr(0, installer.bytes.size() - 10);
  // A regular file; using it as the parent of the installation folder fails with "Not a
  // directory".
  testing::write_text(work.path() / "a-file", "");
  struct Case {
    const char* name;
    std::string installer;
    std::filesystem::path folder;
    std::string error;
  };
  // Both failures must be found before anything is spawned or the process ends, and no copy may
  // stay in tmp.
  const Case cases[] = {
      {"truncated installer", truncated, f.platform.resources,
       "The update's installer is damaged: its archive is incomplete or corrupt"},
      {"folder that cannot be written", installer.bytes, work.path() / "a-file" / "velnor",
       "The update cannot be installed in " + (work.path() / "a-file" / "velnor").string() + ": " +
           (work.path() / "a-file").string() + " cannot be written: Not a directory (os error 20)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    f.platform.resources = c.folder;
    auto installed = update->install(bytes(c.installer));
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().text, c.error);
    EXPECT_FALSE(f.platform.called("spawn_detached"));
    EXPECT_FALSE(f.platform.called("exit_process"));
    EXPECT_TRUE(tmp_empty());
  }
}

TEST_F(Install, AnInstallationThatCannotBeReplacedIsAnErrorBeforeTheProcessEnds) {
  const auto folder = f.platform.resources;
  // The nested folder lets the second case show that writability is checked inside the
  // installation too, not only at its top folder.
  std::filesystem::create_directories(folder / ".versions" / "0.1.0.abcdef" / "core");
  struct Case {
    const char* name;
    std::filesystem::path read_only;
  };
  const Case cases[] = {
      {"the installation folder", folder},
      {"a folder inside it", folder / ".versions" / "0.1.0.abcdef" / "core"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // 0555 removes write permission for everyone. as_ordinary_user runs the install without root,
    // which would ignore mode bits.
    std::filesystem::permissions(c.read_only, std::filesystem::perms(0555));
    const std::string outcome = testing::as_ordinary_user([&] {
      auto installed = update->install(bytes(installer.bytes));
      return installed ? std::string("handed to the installer") : installed.error().text;
    });
    // Restored before asserting, so a failure cannot leave a read-only folder that breaks the next
    // case or the removal of work.
    std::filesystem::permissions(c.read_only, std::filesystem::perms(0755));
    EXPECT_EQ(outcome, "The update cannot be installed in " + folder.string() + ": " +
                           c.read_only.string() +
                           " cannot be written: Permission denied (os error 13)");
    EXPECT_TRUE(tmp_empty());
  }
}

TEST_F(Install, AnInstallerThatCannotStartIsAnErrorAndLeavesNoCopyBehind) {
  // Makes the fake spawn fail with this text. The error must carry it, the process must not exit,
  // and the copy must be gone.
  f.platform.spawn_detached_error = "Permission denied (os error 13)";
  auto installed = update->install(bytes(installer.bytes));
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().text,
            "The installer could not be started: Permission denied (os error 13)");
  EXPECT_FALSE(f.platform.called("exit_process"));
  EXPECT_TRUE(tmp_empty());
}

TEST_F(UpdateService, TheCarriedKeyIsTheBase64OfTheWholePublicKeyFile) {
  // -w0 gives one unbroken line of base64 covering the whole public key file. Decoding it must
  // yield the same key as parsing the file directly.
  testing::shell("base64 -w0 " + testing::quoted(server->dir() / "trusted.pub") + " > " +
                 testing::quoted(server->dir() / "trusted.b64"));
  auto key = parse_encoded_public_key(read_text(server->dir() / "trusted.b64"));
  ASSERT_TRUE(key) << key.error().text;
  EXPECT_EQ(key->key, parse_public_key_file(trusted_key_file)->key);
  // Well-formed base64 whose content is not a public key file must be refused.
  EXPECT_FALSE(parse_encoded_public_key("bm90IGEga2V5Cg=="));
}

}  // namespace
}  // namespace velnor
