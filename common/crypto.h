// Hashing, randomness and comparisons. Thread-safe. The hash is OpenSSL
// libcrypto's SHA-256, linked into the program from libcrypto's static
// archive, so no program loads the shared library for a hash. Random bytes
// come from the kernel's generator (getrandom).
#pragma once

#include <string>
#include <string_view>

namespace orvane {

// SHA-256 of the bytes of `data`, as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view data);

// `count` bytes from the kernel's cryptographic random source. Throws
// std::runtime_error when the source fails.
std::string random_bytes(std::size_t count);

// URL-safe Base64 (RFC 4648 section 5) without padding.
std::string base64url(std::string_view bytes);

// Equality of two byte strings in time independent of where they differ
// (lengths may leak).
bool constant_time_equal(std::string_view a, std::string_view b);

// A random suffix for temporary file names: 12 URL-safe characters.
std::string random_suffix();

}  // namespace orvane
