// Only the types and constants of the OpenSSL headers are used at build time;
// the three functions come from dlopen, as libcurl's do (curl_library.cpp).
#include "common/crypto.h"

#include <dlfcn.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <mutex>
#include <stdexcept>

namespace orvane {
namespace {

struct CryptoLibrary {
  decltype(&EVP_Digest) digest = nullptr;
  decltype(&EVP_sha256) sha256 = nullptr;
  decltype(&RAND_bytes) rand_bytes = nullptr;
};

template <typename Fn>
void resolve(void* library, const char* name, Fn& slot) {
  slot = reinterpret_cast<Fn>(::dlsym(library, name));
  if (slot == nullptr) throw std::runtime_error(std::string("libcrypto has no ") + name);
}

const CryptoLibrary& crypto_library() {
  static std::once_flag once;
  static CryptoLibrary crypto;
  static std::string failure;  // set once, under `once`; read-only afterwards
  std::call_once(once, [] {
    void* library = ::dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      const char* reason = ::dlerror();
      failure =
          std::string("libcrypto could not be loaded: ") + (reason ? reason : "libcrypto.so.3");
      return;
    }
    try {
      resolve(library, "EVP_Digest", crypto.digest);
      resolve(library, "EVP_sha256", crypto.sha256);
      resolve(library, "RAND_bytes", crypto.rand_bytes);
    } catch (const std::exception& e) {
      failure = std::string("libcrypto could not be loaded: ") + e.what();
      crypto = {};
    }
  });
  if (!failure.empty()) throw std::runtime_error(failure);
  return crypto;
}

}  // namespace

std::string sha256_hex(std::string_view data) {
  const CryptoLibrary& crypto = crypto_library();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (crypto.digest(data.data(), data.size(), digest, &len, crypto.sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 0xF];
  }
  return out;
}

std::string random_bytes(std::size_t count) {
  std::string out(count, '\0');
  if (count > 0 && crypto_library().rand_bytes(reinterpret_cast<unsigned char*>(out.data()),
                                               static_cast<int>(count)) != 1) {
    throw std::runtime_error("the random source failed");
  }
  return out;
}

std::string base64url(std::string_view bytes) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
  } else if (rest == 2) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                       (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
  }
  return out;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Every byte is looked at, whatever the first difference; the volatile
  // accumulator keeps the compiler from stopping early.
  volatile unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    diff = static_cast<unsigned char>(
        diff | (static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i])));
  }
  return diff == 0;
}

std::string random_suffix() { return base64url(random_bytes(9)); }

}  // namespace orvane
