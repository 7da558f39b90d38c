// The name rule compares from the end of the name, skipping "-" and "_" and
// folding ASCII case, against each credential ending whose last two letters
// are the name's. No allocation, and most names are refused by their last two
// letters alone, since every member of every tool result passes through it.
#include "playmetrics_mcp/credential_filter.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvane {
namespace {

constexpr std::array<std::string_view, 9> kCredentialEndings = {
    "token",     "password",      "passwd", "secret",   "apikey",
    "accesskey", "authorization", "cookie", "sessionid"};

// Two letters in one number, the last in the low byte.
constexpr std::uint16_t letter_pair(char before_last, char last) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(before_last) << 8 |
                                    static_cast<unsigned char>(last));
}

// The last two letters of each ending, so most names are refused by nine
// comparisons of one number.
constexpr std::array<std::uint16_t, kCredentialEndings.size()> kEndingTails = [] {
  std::array<std::uint16_t, kCredentialEndings.size()> tails{};
  for (std::size_t i = 0; i < tails.size(); ++i) {
    const std::string_view e = kCredentialEndings[i];
    tails[i] = letter_pair(e[e.size() - 2], e[e.size() - 1]);
  }
  return tails;
}();

bool separator(char c) { return c == '-' || c == '_'; }

// ASCII letters lower-cased; the endings hold lower-case letters only.
char folded(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether `name` without its separators ends with `ending`, case-blind.
bool ends_with_folded(std::string_view name, std::string_view ending) {
  std::size_t i = name.size();
  for (std::size_t k = ending.size(); k > 0; --k) {
    do {
      if (i == 0) return false;
    } while (separator(name[--i]));
    if (folded(name[i]) != ending[k - 1]) return false;
  }
  return true;
}

}  // namespace

bool is_credential_name(std::string_view name) {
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

void hide_credentials(json& value) {
  std::vector<json*> pending{&value};
  while (!pending.empty()) {
    json* node = pending.back();
    pending.pop_back();
    if (node->is_object()) {
      for (auto it = node->begin(); it != node->end(); ++it) {
        if (is_credential_name(it.key())) {
          *it = HIDDEN_VALUE;
        } else if (it->is_structured()) {
          pending.push_back(&*it);
        }
      }
    } else if (node->is_array()) {
      for (json& item : *node) {
        if (item.is_structured()) pending.push_back(&item);
      }
    }
  }
}

}  // namespace orvane
