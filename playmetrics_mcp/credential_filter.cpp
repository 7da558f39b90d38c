// Hides credentials in a tree; the name rule itself is in the header.
#include "playmetrics_mcp/credential_filter.h"

#include <vector>

namespace orvane {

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
