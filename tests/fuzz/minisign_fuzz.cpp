// Feeds: the input as a minisign public-key file, as the base64 form of one
// (as the program carries its key) and as a .minisig signature file; each
// signature is checked against minisign_fixture.h's key and signed bytes.
// Asserts: a parsed key written out again parses to the same key; a
// prehashed signature gives the same verdict with the hash taken in pieces;
// a signature that passes the version check also passes without it; one that
// verifies carries a trusted comment that was really signed, and written out
// again it parses to the same signature and still verifies.
#include <sodium.h>

#include <algorithm>
#include <vector>

#include "fuzz_target.h"
#include "minisign_fixture.h"
#include "update/minisign.h"

using namespace velnor;

namespace {

std::string base64(const std::vector<uint8_t>& bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

template <class... Parts>
std::vector<uint8_t> joined(std::initializer_list<uint8_t> head, const Parts&... parts) {
  std::vector<uint8_t> out(head);
  (out.insert(out.end(), parts.begin(), parts.end()), ...);
  return out;
}

std::string key_file(const MinisignPublicKey& key) {
  return "untrusted comment: minisign public key\n" +
         base64(joined({'E', 'd'}, key.key_id, key.key)) + "\n";
}

std::string signature_file(const MinisignSignature& sig) {
  const uint8_t kind = sig.prehashed ? 'D' : 'd';
  return "untrusted comment: signature\n" + base64(joined({'E', kind}, sig.key_id, sig.signature)) +
         "\ntrusted comment: " + sig.trusted_comment + "\n" +
         base64(joined({}, sig.global_signature)) + "\n";
}

bool same(const MinisignSignature& a, const MinisignSignature& b) {
  return a.prehashed == b.prehashed && a.key_id == b.key_id && a.signature == b.signature &&
         a.trusted_comment == b.trusted_comment && a.global_signature == b.global_signature;
}

void check_key_round_trip(const Result<MinisignPublicKey>& key) {
  if (!key) return;
  auto again = parse_public_key_file(key_file(*key));
  FUZZ_CHECK(again && again->key_id == key->key_id && again->key == key->key);
}

}  // namespace

FUZZ_TARGET(minisign) {
  static const MinisignPublicKey fixed_key = *parse_public_key_file(fuzz::MINISIGN_PUBLIC_KEY);
  const std::string_view text = fuzz::text(data);
  check_key_round_trip(parse_public_key_file(text));
  check_key_round_trip(parse_encoded_public_key(text));

  auto sig = parse_signature(text);
  if (!sig) return;
  const std::span<const uint8_t> signed_data(
      reinterpret_cast<const uint8_t*>(fuzz::MINISIGN_SIGNED_DATA.data()),
      fuzz::MINISIGN_SIGNED_DATA.size());
  const bool verified = verify_signature(fixed_key, *sig, signed_data, std::nullopt).has_value();
  if (sig->prehashed) {
    FileHash hash;
    hash.update(signed_data.first(signed_data.size() / 2));
    hash.update(signed_data.subspan(signed_data.size() / 2));
    FUZZ_CHECK(
        verify_signature(fixed_key, *sig, signed_data, std::nullopt, hash.finish()).has_value() ==
        verified);
  }
  if (verify_signature(fixed_key, *sig, signed_data, std::string("0.2.0"))) FUZZ_CHECK(verified);
  if (!verified) return;

  const auto& signed_comments = fuzz::MINISIGN_TRUSTED_COMMENTS;
  FUZZ_CHECK(std::find(std::begin(signed_comments), std::end(signed_comments),
                       sig->trusted_comment) != std::end(signed_comments));
  auto again = parse_signature(signature_file(*sig));
  FUZZ_CHECK(again && same(*again, *sig));
  FUZZ_CHECK(verify_signature(fixed_key, *again, signed_data, std::nullopt));
}
