// The finance routes are a function of the request: the server moves bytes,
// this file decides. Errors are sorted into the three answers the page knows
// (409 conflict or not yet available, 400 fix-it, 503 storage) only here; a
// std::logic_error is a fault of this program: 500 with its type and message.
#include "finance/routes.h"

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/atomic_file.h"
#include "common/error_name.h"
#include "common/json_util.h"
#include "common/paths.h"
#include "finance/context.h"
#include "finance/errors.h"
#include "finance/line_form.h"
#include "web/body_rules.h"
#include "web/response.h"

namespace orvane::finance {
namespace {

// Compared with `>`, so a body nested exactly 200 deep still passes.
constexpr std::size_t kMaxDepth = 200;
const char* const kLoadFailed =
    "Finance could not be loaded. Your saved records have not been replaced.";
const char* const kSaveFailed = "Save could not be confirmed. Reload Finance before retrying.";

// `path` is compared whole with the request path, `file` is taken under the resource folder, and
// `type` becomes the Content-Type.
struct PageFile {
  std::string_view path;
  const char* file;
  const char* type;
};

// A request path is only compared with these rows and never becomes part of a file name:
// "/finance/../dashboard.html" matches no row.
constexpr PageFile kPages[] = {
    {"/finance", "finance/index.html", "text/html; charset=utf-8"},
    {"/finance.html", "finance/index.html", "text/html; charset=utf-8"},
    {"/finance/ledger.js", "finance/ledger.js", "text/javascript; charset=utf-8"},
    {"/finance/workspace.js", "finance/workspace.js", "text/javascript; charset=utf-8"},
};

// The finance page's own error shape: {"error": message}.
HttpResponse error_answer(const std::string& message, int status) {
  return json_response({{"error", message}}, status);
}

// One mutex for the whole process, made on first use; calls whose context has no feed lock all
// share it.
std::mutex& own_lock() {
  static std::mutex lock;
  return lock;
}

// Runs `work` under the app's feed lock (or a lock of our own without one).
template <typename Work>
auto under_feed_lock(const RequestContext& context, Work&& work) {
  // The guard lives until `work` has made its result. The mutex is not recursive, so `work` must
  // not take the same lock again.
  std::lock_guard guard(context.feed_lock ? *context.feed_lock : own_lock());
  return work();
}

HttpResponse serve_page(const PageFile& page, const FinanceConfig& config) {
  auto body = read_file(config.resources / page.file);
  if (!body) return error_answer(kLoadFailed, 503);
  HttpResponse response;
  response.content_type = page.type;
  response.body = std::move(*body);
  return response;
}

// Building the context and reading the store happen under one hold of the lock, so no other holder
// comes between them. finance_head lets only two paths through to here, which is why any path but
// "/api/finance" can mean recovery.
HttpResponse serve_api(const HttpRequest& head, const RequestContext& context,
                       const FinanceConfig& config) {
  try {
    json result = under_feed_lock(context, [&] {
      json ledger_context = finance::context(config.files);
      return head.path == "/api/finance" ? config.store.read(ledger_context)
                                         : config.store.recovery(ledger_context);
    });
    return json_response(result);
  } catch (const FinanceError& e) {
    // Conflict is a FinanceError too, so one clause gives 409 for both on a GET.
    return error_answer(e.what(), 409);
  } catch (const std::logic_error& e) {
    return error_answer(describe_error(e), 500);
  } catch (const std::exception&) {
    return error_answer(kLoadFailed, 503);
  }
}

HttpResponse handle_post(const HttpRequest& request, const RequestContext& context,
                         const FinanceConfig& config) {
  // A save is read as its stored form, without building the whole state; a
  // restore, or a body that form does not take, is parsed. Refused before
  // parsing: nothing builds, copies or compares a value nested deeper than
  // the ledger ever needs.
  const bool save = request.path == "/api/finance";
  std::optional<LineForm> line;
  if (save) line = line_form(request.body, STATE_ENTRIES_PATH);
  // Both branches are needed. An object around 300 nested arrays still has a line form, with depth
  // 301, and is refused by that number; 600 arrays are past what line_form takes, so the text
  // itself is measured.
  if (line ? line->depth > kMaxDepth : json_text_deeper_than(request.body, kMaxDepth)) {
    return error_answer("JSON nesting is too deep.", 400);
  }
  json payload;
  bool object;
  if (line) {
    // The form drops leading blanks and is not empty, so its first character tells an object from
    // any other value.
    object = line->text.front() == '{';
  } else {
    // Broken text gives a discarded value here, so it ends in the same 400 as a list or a number.
    payload = try_parse_json(request.body);
    object = !payload.is_discarded() && payload.is_object();
  }
  if (!object) return error_answer("JSON object required.", 400);
  try {
    json result = under_feed_lock(context, [&] {
      json ledger_context = finance::context(config.files);
      // A restore has no `line`, so `payload` was parsed above. The last return is reached only by
      // a save that line_form declined, for instance one with a repeated key.
      if (!save) return config.store.restore(ledger_context, payload);
      if (line) return config.store.write_line(ledger_context, std::move(*line), request.body);
      return config.store.write(ledger_context, std::move(payload));
    });
    return json_response(result);
  } catch (const Conflict& e) {
    // Conflict must be caught before its base FinanceError, or a stale save would answer 400.
    // json::exception likewise stands before std::exception, or a field of the wrong type would
    // answer 503.
    return error_answer(e.what(), 409);
  } catch (const FinanceError& e) {
    return error_answer(e.what(), 400);
  } catch (const json::exception&) {
    return error_answer("Invalid finance request.", 400);
  } catch (const std::logic_error& e) {
    return error_answer(describe_error(e), 500);
  } catch (const std::exception&) {
    return error_answer(kSaveFailed, 503);
  }
}

// An answer ends the request; std::nullopt lets it go on.
std::optional<HttpResponse> refused(const HttpRequest& head, const RequestContext& context,
                                    bool write) {
  if (!context.trust) return std::nullopt;
  return context.trust(head, context, write);
}

}  // namespace

FinanceConfig FinanceConfig::standard() {
  return {LedgerStore(default_db_path()), agent::agent_files(), resource_dir()};
}

std::optional<HeadDecision> finance_head(const HttpRequest& head, const RequestContext& context,
                                         const FinanceConfig& config) {
  const std::string& path = head.path;
  if (head.method == "GET") {
    const PageFile* page = nullptr;
    for (const auto& p : kPages) {
      if (p.path == path) page = &p;
    }
    bool api = path == "/api/finance" || path == "/api/finance/recovery";
    // Other paths are let go before the trust check, so that check answers only for finance paths.
    if (!page && !api) return std::nullopt;
    if (auto refusal = refused(head, context, false)) return HeadDecision::answer_now(*refusal);
    return HeadDecision::answer_now(page ? serve_page(*page, config)
                                         : serve_api(head, context, config));
  }
  if (head.method != "POST" || (path != "/api/finance" && path != "/api/finance/restore")) {
    return std::nullopt;
  }
  // The checks run in a fixed order, and the first that fails gives the answer: a bad token is
  // reported even when the media type is wrong too.
  if (auto refusal = refused(head, context, true)) return HeadDecision::answer_now(*refusal);
  if (media_type(head.header("Content-Type")) != kJsonType) {
    return HeadDecision::answer_now(error_answer("JSON required.", 400));
  }
  const auto length = content_length(head, MAX_STATE_BYTES);
  if (!length || *length == 0 || head.has_header("Transfer-Encoding")) {
    return HeadDecision::answer_now(error_answer("Invalid request size.", 400));
  }
  HeadDecision decision;
  decision.body_length = *length;
  // The continuation keeps references, so `context` and `config` must outlive the returned
  // decision.
  decision.then = [&context, &config](const HttpRequest& request) {
    return handle_post(request, context, config);
  };
  return decision;
}

std::optional<HeadDecision> finance_routes(const HttpRequest& head, const RequestContext& context) {
  // Static also because the decision returned below may still refer to it after this call.
  static const FinanceConfig config = FinanceConfig::standard();
  return finance_head(head, context, config);
}

}  // namespace orvane::finance
