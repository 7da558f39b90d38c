// The ledger's error channel.
//
// FinanceError carries one finished sentence for the treasurer; the finance
// routes pass it to the page unchanged. Conflict marks a save or restore that
// was based on a revision that is no longer the stored one (another tab or
// process saved first); the routes answer it with 409.
// Both are thrown by the ledger, the store and the context, and caught only by
// the finance routes (or a test).
#pragma once

#include <stdexcept>
#include <string>

namespace orvane::finance {

class FinanceError : public std::runtime_error {
 public:
  explicit FinanceError(const std::string& message) : std::runtime_error(message) {}
};

class Conflict : public FinanceError {
 public:
  explicit Conflict(const std::string& message) : FinanceError(message) {}
};

}  // namespace orvane::finance
