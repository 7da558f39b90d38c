// The finance routes inside the local app's web server.
//
//   GET  /finance, /finance.html          the page (HTML; the writer adds the token script)
//   GET  /finance/ledger.js, /finance/workspace.js
//   GET  /api/finance                     LedgerStore::read
//   GET  /api/finance/recovery            LedgerStore::recovery
//   POST /api/finance                     LedgerStore::write
//   POST /api/finance/restore             LedgerStore::restore
//
// Every request first passes the app's trust check (write for POST). A POST
// body is judged from its headers before it is read: media type
// "application/json" (else 400 "JSON required."), Content-Length 1 to
// 2,000,000 and no Transfer-Encoding (else 400 "Invalid request size."), then
// a JSON object (else 400 "JSON object required."). API work runs under the
// feed lock. Answers are {"error": message} on failure: 409 for a Conflict or
// a ledger that cannot be opened yet (GET), 400 for anything the treasurer can
// fix (POST), 503 for storage trouble.
// Thread-safe (no per-request state).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>

#include "common/http_message.h"
#include "finance/store.h"
#include "storage/storage.h"
#include "web/request_context.h"

namespace orvane::finance {

struct FinanceConfig {
  LedgerStore store;                // the ledger database
  agent::AgentFiles files;          // where the context's documents live
  std::filesystem::path resources;  // the program's resource folder
  static FinanceConfig standard();  // default_db_path(), agent_files(), resource_dir()
};

// The finance answer for `head`, or std::nullopt when the path is not one of
// the finance paths (method and path up to "?").
std::optional<HeadDecision> finance_head(const HttpRequest& head, const RequestContext& context,
                                         const FinanceConfig& config);

// finance_head over one process-wide FinanceConfig::standard() (made on first
// use): the finance hook the local app registers.
std::optional<HeadDecision> finance_routes(const HttpRequest& head, const RequestContext& context);

}  // namespace orvane::finance
