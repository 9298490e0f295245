/*
 * Parses minisign key and signature files into fixed-size fields and verifies a download with
 * libsodium's Ed25519. A key is the base64 second line of its file: "Ed", an 8-byte id and a
 * 32-byte key. A signature file adds a trusted comment and a 64-byte global signature.
 * verify_signature checks the key ids, then the file signature (over the BLAKE2b-512 digest when
 * prehashed, taken from FileHash if given), then the global signature, then an optional version
 * word in the comment.
 */
#include "update/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <vector>

namespace velnor {
namespace {

constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment: ";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";

// sodium_init is thread-safe and may be called again; -1 means it cannot run.
bool sodium_ready() {
  return sodium_init() >= 0;
}

std::optional<std::vector<uint8_t>> base64_decode(std::string_view text) {
  // Sized for the longest decode: each 4 base64 characters give 3 bytes, plus room for a partial
  // group. A 56-character key line gets 45 bytes for its 42.
  std::vector<uint8_t> out(text.size() / 4 * 3 + 3);
  size_t length = 0;
  const char* end = nullptr;
  // A decode that stops before the end, at an invalid character, counts as failure, so trailing
  // junk is not ignored.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(length);
  return out;
}

// Lines without their "\n" (and a "\r" before it).
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  // A final newline yields no empty last line, while "a\n\nb" yields three lines with an empty
  // middle one.
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

}  // namespace

Result<MinisignPublicKey> parse_public_key_file(std::string_view text) {
  auto ls = lines(text);
  if (ls.size() < 2 || !starts_with(ls[0], UNTRUSTED_PREFIX))
    return error("The update signing key is not a minisign public key.");
  auto raw = base64_decode(ls[1]);
  // 42 bytes: two algorithm letters, an 8-byte key id and a 32-byte key.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd')
    return error("The update signing key is not a valid minisign Ed25519 public key.");
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

Result<MinisignPublicKey> parse_encoded_public_key(std::string_view base64_text) {
  // The carried text decodes to the whole file, comment line included, which is then parsed as if
  // read from disk.
  auto file = base64_decode(base64_text);
  if (!file) return error("The update signing key is not valid base64 text.");
  return parse_public_key_file(
      std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
}

Result<MinisignSignature> parse_signature(std::string_view text) {
  auto ls = lines(text);
  if (ls.size() < 4 || !starts_with(ls[0], UNTRUSTED_PREFIX) || !starts_with(ls[2], TRUSTED_PREFIX))
    return error("The update's signature is not a minisign signature.");
  auto raw = base64_decode(ls[1]);
  auto global = base64_decode(ls[3]);
  // 74 bytes: two algorithm letters, an 8-byte key id and a 64-byte signature.
  if (!raw || raw->size() != 74 || !global || global->size() != 64)
    return error("The update's signature is damaged.");
  MinisignSignature sig;
  if ((*raw)[0] == 'E' && (*raw)[1] == 'D')
    sig.prehashed = true;
  else if ((*raw)[0] == 'E' && (*raw)[1] == 'd')
    sig.prehashed = false;
  else
    return error("The update's signature uses an algorithm this program does not know.");
  std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
  std::memcpy(sig.signature.data(), raw->data() + 10, 64);
  // The comment is kept as it follows its prefix, because the global signature check below covers
  // these bytes.
  sig.trusted_comment = std::string(ls[2].substr(TRUSTED_PREFIX.size()));
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

struct FileHash::State {
  crypto_generichash_state blake2b;
};

// Unkeyed, with the 64-byte output that a prehashed signature was made over.
FileHash::FileHash() : state_(std::make_unique<State>()) {
  crypto_generichash_init(&state_->blake2b, nullptr, 0, crypto_generichash_BYTES_MAX);
}
FileHash::~FileHash() = default;

void FileHash::update(std::span<const uint8_t> piece) {
  crypto_generichash_update(&state_->blake2b, piece.data(), piece.size());
}

Blake2b512 FileHash::finish() {
  Blake2b512 digest{};
  crypto_generichash_final(&state_->blake2b, digest.data(), digest.size());
  return digest;
}

Result<void> check_key_id(const MinisignPublicKey& key, const MinisignSignature& sig) {
  if (sig.key_id != key.key_id)
    return error("The update was signed with a different key than the one this program trusts.");
  return ok();
}

Result<void> verify_signature(const MinisignPublicKey& key, const MinisignSignature& sig,
                              std::span<const uint8_t> data,
                              const std::optional<std::string>& required_version,
                              const std::optional<Blake2b512>& hash) {
  if (!sodium_ready()) return error("The signature check could not start on this system.");
  if (auto same_key = check_key_id(key, sig); !same_key) return same_key;
  int verified;
  // A prehashed signature covers the 64-byte digest, so a digest taken during the download spares
  // hashing the data again. In that case `data` is not read at all.
  if (sig.prehashed) {
    Blake2b512 digest{};
    if (hash) {
      digest = *hash;
    } else {
      crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    }
    verified = crypto_sign_verify_detached(sig.signature.data(), digest.data(), digest.size(),
                                           key.key.data());
  } else {
    verified =
        crypto_sign_verify_detached(sig.signature.data(), data.data(), data.size(), key.key.data());
  }
  if (verified != 0) return error("The update's signature does not match the downloaded file.");
  // Checked only after the file signature passes, so a mismatched file is reported before an
  // altered comment.
  std::vector<uint8_t> global(sig.signature.begin(), sig.signature.end());
  global.insert(global.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), global.data(), global.size(),
                                  key.key.data()) != 0)
    return error("The trusted comment of the update's signature has been altered.");
  if (required_version) {
    // Words must match whole: for version 0.2.0, "version:0.2.0-rc" or "version:0.2.0," does not
    // count.
    std::istringstream words(sig.trusted_comment);
    const std::string wanted = "version:" + *required_version;
    std::string word;
    bool named = false;
    while (words >> word) named = named || word == wanted;
    if (!named)
      return error("The update's signature was not made for version " + *required_version +
                   ", so it may belong to another release.");
  }
  return ok();
}

}  // namespace velnor
