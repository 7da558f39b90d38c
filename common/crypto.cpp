// Only the types and constants of the OpenSSL headers are used at build time;
// the functions come from dlopen, as libcurl's do (curl_library.cpp).
//
// The hash uses libcrypto's direct SHA-256 functions: the EVP interface would
// first read the OpenSSL configuration file and set up a provider to fetch
// the algorithm from, several times the cost of hashing a short text, for the
// same digest. Random bytes come from the kernel (getrandom), the source
// libcrypto's own generator seeds from, so drawing them needs no libcrypto.
#include "common/crypto.h"

#include <dlfcn.h>
#include <openssl/sha.h>
#include <sys/random.h>

#include <cerrno>
#include <mutex>
#include <stdexcept>

namespace orvane {
namespace {

struct CryptoLibrary {
  int (*sha256_init)(SHA256_CTX*) = nullptr;
  int (*sha256_update)(SHA256_CTX*, const void*, size_t) = nullptr;
  int (*sha256_final)(unsigned char*, SHA256_CTX*) = nullptr;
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
      resolve(library, "SHA256_Init", crypto.sha256_init);
      resolve(library, "SHA256_Update", crypto.sha256_update);
      resolve(library, "SHA256_Final", crypto.sha256_final);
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
  SHA256_CTX context;
  unsigned char digest[SHA256_DIGEST_LENGTH];
  if (crypto.sha256_init(&context) != 1 ||
      crypto.sha256_update(&context, data.data(), data.size()) != 1 ||
      crypto.sha256_final(digest, &context) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * SHA256_DIGEST_LENGTH);
  for (unsigned char byte : digest) {
    out += hex[byte >> 4];
    out += hex[byte & 0xF];
  }
  return out;
}

std::string random_bytes(std::size_t count) {
  std::string out(count, '\0');
  std::size_t filled = 0;
  while (filled < count) {
    // Blocks only until the kernel's generator is first seeded at boot.
    const ssize_t got = ::getrandom(out.data() + filled, count - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("the random source failed");
    }
    filled += static_cast<std::size_t>(got);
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
