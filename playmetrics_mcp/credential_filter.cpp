// The name rule compares from the end of the name: the last letters that are
// not "-" or "_", lower-cased, against each credential ending. No allocation,
// since every member of every tool result passes through it.
#include "playmetrics_mcp/credential_filter.h"

#include <array>
#include <cstddef>
#include <vector>

namespace orvane {
namespace {

constexpr std::array<std::string_view, 9> kCredentialEndings = {
    "token",     "password",      "passwd", "secret",   "apikey",
    "accesskey", "authorization", "cookie", "sessionid"};
constexpr std::size_t kLongestEnding = 13;  // "authorization"

}  // namespace

bool is_credential_name(std::string_view name) {
  // The tail of the name with separators removed and ASCII lower-cased, last
  // letter first.
  std::array<char, kLongestEnding> tail{};
  std::size_t length = 0;
  for (std::size_t i = name.size(); i > 0 && length < tail.size(); --i) {
    char c = name[i - 1];
    if (c == '-' || c == '_') continue;
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    tail[length++] = c;
  }
  for (std::string_view ending : kCredentialEndings) {
    if (ending.size() > length) continue;
    bool same = true;
    for (std::size_t k = 0; k < ending.size() && same; ++k) {
      same = tail[k] == ending[ending.size() - 1 - k];
    }
    if (same) return true;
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
