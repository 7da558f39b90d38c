// AgentError: the assistant's error. It carries one finished sentence meant
// for the manager; callers show what() unchanged (the local app answers 400
// with it, the assistant's command line prints "error: <text>"). It is caught
// only at those boundaries. Never put a credential into its text.
#pragma once

#include <stdexcept>
#include <string>

namespace orvane::agent {

class AgentError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace orvane::agent
