// Keeps credentials out of tool results and log lines: the service answers
// some reads with session tokens or keys beside the profile (GET /auth/status
// carries the session token), its error answers may echo them, and a tool
// result goes to an AI client and its model.
//
// A member is a credential by the shape of its name, not by a list of names:
// compared case-blind with every "-" and "_" removed, the name is or ends with
// token, password, passwd, secret, apikey, accesskey, authorization, cookie
// or sessionid. So `refresh_token`, `apiKey`, `X-Api-Key` and `PASSWORD` are
// hidden, while names that only count or describe (`token_count`,
// `password_set`, `has_key`, `tokens`) stay readable.
// Pure functions; thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/json_text.h"

namespace orvane {

// The text that stands in for a hidden value.
inline constexpr const char* HIDDEN_VALUE = "(hidden)";

// The name rule compares from the end of the name, skipping "-" and "_" and
// folding ASCII case, against each credential ending whose last two letters
// are the name's. No allocation, and most names are refused by their last two
// letters alone, since every member of every tool result passes through it.
// It is constexpr so that a name fixed in the code is decided at compile time
// (fixed_key below).

namespace credential_rule {

inline constexpr std::array<std::string_view, 9> kCredentialEndings = {
    "token",     "password",      "passwd", "secret",   "apikey",
    "accesskey", "authorization", "cookie", "sessionid"};

// Two letters in one number, the last in the low byte.
constexpr std::uint16_t letter_pair(char before_last, char last) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(before_last) << 8 |
                                    static_cast<unsigned char>(last));
}

// The last two letters of each ending, so most names are refused by nine
// comparisons of one number.
inline constexpr std::array<std::uint16_t, kCredentialEndings.size()> kEndingTails = [] {
  std::array<std::uint16_t, kCredentialEndings.size()> tails{};
  for (std::size_t i = 0; i < tails.size(); ++i) {
    const std::string_view e = kCredentialEndings[i];
    tails[i] = letter_pair(e[e.size() - 2], e[e.size() - 1]);
  }
  return tails;
}();

constexpr bool separator(char c) { return c == '-' || c == '_'; }

// ASCII letters lower-cased; the endings hold lower-case letters only.
constexpr char folded(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether `name` without its separators ends with `ending`, case-blind.
constexpr bool ends_with_folded(std::string_view name, std::string_view ending) {
  std::size_t i = name.size();
  for (std::size_t k = ending.size(); k > 0; --k) {
    do {
      if (i == 0) return false;
    } while (separator(name[--i]));
    if (folded(name[i]) != ending[k - 1]) return false;
  }
  return true;
}

}  // namespace credential_rule

// True when a member of this name holds a credential (the rule above).
constexpr bool is_credential_name(std::string_view name) {
  using namespace credential_rule;
  // The last two letters, separators skipped, decide which endings can match.
  std::size_t i = name.size();
  char last[2] = {0, 0};
  for (char& letter : last) {
    while (i > 0 && separator(name[i - 1])) --i;
    if (i == 0) return false;  // shorter than every ending
    letter = folded(name[--i]);
  }
  const std::uint16_t tail = letter_pair(last[1], last[0]);
  unsigned candidates = 0;  // one bit per ending; compared without branches
  for (std::size_t k = 0; k < kEndingTails.size(); ++k) {
    candidates |= static_cast<unsigned>(kEndingTails[k] == tail) << k;
  }
  for (std::size_t k = 0; candidates != 0; ++k, candidates >>= 1) {
    if ((candidates & 1u) != 0 && ends_with_folded(name, kCredentialEndings[k])) return true;
  }
  return false;
}

// A member name fixed in the tool code with the rule's decision made at
// compile time: a writer given is_credential_name as its filter hides the
// value exactly as it would after checking the name itself.
consteval DecidedKey fixed_key(std::string_view name) {
  return DecidedKey(name, is_credential_name(name));
}

// Replaces, at any depth, the value of every object member whose name is a
// credential's by HIDDEN_VALUE; the member keeps its place. Walks without
// recursion, so any depth is safe. Never throws (beyond allocation).
void hide_credentials(json& value);

}  // namespace orvane
