/*
 * Copies the arguments and environment into owned strings, then collects pointers to them; the
 * strings must be in place first, since growth would move them.
 */
#include "tests/support/exec_args.h"

namespace orvane::testing {

ExecArgs::ExecArgs(const std::vector<std::string>& argv,
                   const std::map<std::string, std::string>& env)
    : argv_text_(argv) {
  for (const auto& [key, value] : env) env_text_.push_back(key + "=" + value);
  for (auto& a : argv_text_) args_.push_back(a.data());
  for (auto& e : env_text_) envp_.push_back(e.data());
  args_.push_back(nullptr);
  envp_.push_back(nullptr);
}

}  // namespace orvane::testing
