#include "playmetrics_mcp/credential_filter.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

namespace orvane {
namespace {

constexpr std::array<std::string_view, 7> kCredentialMembers = {
    "token", "idToken", "refreshToken", "accessToken", "access_key", "accessKey", "password"};

bool is_credential(std::string_view key) {
  return std::find(kCredentialMembers.begin(), kCredentialMembers.end(), key) !=
         kCredentialMembers.end();
}

}  // namespace

void hide_credentials(json& value) {
  std::vector<json*> pending{&value};
  while (!pending.empty()) {
    json* node = pending.back();
    pending.pop_back();
    if (node->is_object()) {
      for (auto it = node->begin(); it != node->end(); ++it) {
        if (is_credential(it.key())) {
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
