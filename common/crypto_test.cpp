/*
 * Checks the hash and encoding helpers against fixed expected strings, and the random ones by
 * length and uniqueness, since their output cannot be predicted.
 */
#include "common/crypto.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace orvane {
namespace {

TEST(Crypto, Sha256HexOfUtf8Text) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("caf\xc3\xa9"),
            "850f7dc43910ff890f8879c0ed26fe697c93a067ad93a7d50f466a7028a9bf4e");
  // The standard's vectors: one block, two blocks, and many updates' worth.
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // These 56 bytes need a second 64-byte block, because the padding byte and 8-byte length bring
  // them to 65.
  EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(sha256_hex(std::string(1000000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Crypto, Base64UrlWithoutPadding) {
  // The rows cover remainders of 0, 1 and 2 bytes. For fb ff the six-bit groups are 62, 63 and 60,
  // giving "-_8".
  const std::pair<std::string, std::string> rows[] = {
      {"", ""},        {"f", "Zg"},         {"fo", "Zm8"},
      {"foo", "Zm9v"}, {"\xfb\xff", "-_8"}, {"\xfb\xff\xfe", "-__-"}};
  for (const auto& [in, out] : rows) {
    SCOPED_TRACE(out);
    EXPECT_EQ(base64url(in), out);
  }
  // 32 bytes make ten full groups (40 characters) plus two bytes (3 more), hence 43.
  EXPECT_EQ(base64url(random_bytes(32)).size(), 43u);
}

TEST(Crypto, RandomBytesDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) seen.insert(random_suffix());
  EXPECT_EQ(seen.size(), 50u);
}

TEST(Crypto, ConstantTimeEqual) {
  EXPECT_TRUE(constant_time_equal("token", "token"));
  EXPECT_TRUE(constant_time_equal("", ""));
  // Only the last byte differs, so the loop must reach the end to notice it.
  EXPECT_FALSE(constant_time_equal("token", "tokeN"));
  EXPECT_FALSE(constant_time_equal("token", "token2"));
  EXPECT_FALSE(constant_time_equal("", "x"));
}

}  // namespace
}  // namespace orvane
