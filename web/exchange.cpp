#include "web/exchange.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <typeinfo>

#include "web/body_rules.h"
#include "web/request_parser.h"
#include "web/response.h"

namespace orvane {
namespace {

// Reading stops once this much is buffered without a whole head.
constexpr std::size_t kHeadReadLimit = kMaxHeadBytes + 1;

std::string type_name(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(
      abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(type.name());
}

void report_handler_error() {
  std::string line = "Error while answering a request: ";
  try {
    throw;
  } catch (const std::exception& error) {
    line += type_name(typeid(error));
    line += ": ";
    line += error.what();
  } catch (...) {
    line += "unknown exception";
  }
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

ExchangeResult answer(const HttpResponse& response, std::string_view path,
                      const RequestContext& context, bool unread) {
  ExchangeResult result;
  result.answer =
      serialize_response(response, path, context.allow_session_token ? context.token : "");
  result.unread_input = unread;
  return result;
}

}  // namespace

ExchangeResult run_exchange(const RequestHandler& handler, const RequestContext& context,
                            const ReadMore& read_more) {
  std::string buffer;
  std::optional<std::size_t> head_end;
  while (!(head_end = find_head_end(buffer))) {
    if (buffer.size() >= kHeadReadLimit) {
      return answer(text_response("Request header too large", 431), "", context, true);
    }
    if (!read_more(buffer)) return {};
  }

  ParsedHead parsed = parse_request_head(std::string_view(buffer).substr(0, *head_end));
  if (!parsed.request) {
    return answer(text_response(parsed.error_text, parsed.error_status), "", context, true);
  }
  HttpRequest& request = *parsed.request;
  if (request.method != "GET" && request.method != "POST") {
    return answer(text_response("Unsupported method", 501), request.path, context, true);
  }

  try {
    HeadDecision decision = handler.on_head(request, context);
    const std::size_t already = buffer.size() - *head_end;
    if (decision.answer) {
      const bool unread = already > 0 || content_length(request, SIZE_MAX).value_or(1) > 0;
      return answer(*decision.answer, request.path, context, unread);
    }
    if (!decision.then) return {};
    while (buffer.size() - *head_end < decision.body_length) {
      if (!read_more(buffer)) return {};
    }
    request.body = buffer.substr(*head_end, decision.body_length);
    const bool unread = buffer.size() - *head_end > decision.body_length;
    const HttpResponse response = decision.then(request);
    return answer(response, request.path, context, unread);
  } catch (...) {
    report_handler_error();
    return {};
  }
}

ExchangeResult run_exchange_on(const RequestHandler& handler, const RequestContext& context,
                               std::string input) {
  bool given = false;
  return run_exchange(handler, context, [&](std::string& buffer) {
    if (given || input.empty()) return false;
    given = true;
    buffer += input;
    return true;
  });
}

}  // namespace orvane
