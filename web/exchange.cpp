/*
 * Carries one HTTP request from its bytes to an answer. start_exchange parses the head and puts it
 * to the handler, which either answers at once or leaves a decision; finish_exchange then runs
 * that decision with the body in place. A step whose finished is set must go no further.
 * run_exchange drives these stages over a caller's read function, and a result with no answer
 * means there is nothing to send.
 */
#include "web/exchange.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include "common/error_name.h"
#include "web/body_rules.h"
#include "web/response.h"

namespace orvane {
namespace {

// Must be called from a catch block: the bare throw re-raises the exception being handled, and
// without one the program would end.
void report_handler_error() {
  std::string line = "Error while answering a request: ";
  try {
    throw;
  } catch (const std::exception& error) {
    line += qualified_error_type_name(error);
    line += ": ";
    line += error.what();
  } catch (...) {
    line += "unknown exception";
  }
  line += '\n';
  // One fwrite for the finished line keeps reports from several threads from mixing within a line.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

ExchangeResult answer(const HttpResponse& response, std::string_view path,
                      const RequestContext& context, bool unread) {
  ExchangeResult result;
  // A ready-made message is passed on as it is, without serialising; otherwise the token goes in
  // only if the context allows it.
  if (response.message) {
    result.kept = response.message;
  } else {
    result.answer =
        serialize_response(response, path, context.allow_session_token ? context.token : "");
  }
  result.unread_input = unread;
  return result;
}

HeadStep finished(ExchangeResult result) {
  HeadStep step;
  step.finished = std::move(result);
  return step;
}

}  // namespace

ExchangeResult head_too_large(const RequestContext& context) {
  return answer(text_response("Request header too large", 431), "", context, true);
}

ExchangeResult server_busy(const RequestContext& context, std::string_view path) {
  return answer(error_response("Orvane is busy. Try again in a moment.", 503), path, context, true);
}

HeadStep read_head_step(const RequestContext& context, std::string_view head, HeadParser& parser,
                        std::size_t buffered) {
  ParsedHead parsed = parse_request_head(head, parser);
  if (!parsed.request) {
    return finished(
        answer(text_response(parsed.error_text, parsed.error_status), "", context, true));
  }
  HeadStep step;
  step.request = std::move(*parsed.request);
  step.buffered = buffered;
  const HttpRequest& request = step.request;
  // Refused here, so that ask_handler is reached with GET or POST alone.
  if (request.method != "GET" && request.method != "POST") {
    return finished(answer(text_response("Unsupported method", 501), request.path, context, true));
  }
  return step;
}

void ask_handler(const RequestHandler& handler, const RequestContext& context, HeadStep& step,
                 const HeadParser& parser) {
  const HttpRequest& request = step.request;
  try {
    step.decision = handler.on_head(request, context);
  } catch (...) {
    report_handler_error();
    // This overwrites step and with it the object request refers to, so the function must return
    // at once.
    step = finished({});
    return;
  }
  HeadDecision& decision = step.decision;
  if (decision.answer) {
    // Bytes already buffered or still announced count as unread. With no Content-Length the value
    // is 0; a malformed one gives 1 through value_or, so it counts as unread too.
    const bool unread = step.buffered > 0 || content_length(request, SIZE_MAX).value_or(1) > 0;
    step.finished = answer(*decision.answer, request.path, context, unread);
    return;
  }
  // The body is read by the request's own framing; a route that asks for
  // another length than the one announced gets no body at all.
  if (!decision.then ||
      (decision.body_length > 0 && parser.content_length() != decision.body_length)) {
    step = finished({});
  }
}

HeadStep start_exchange(const RequestHandler& handler, const RequestContext& context,
                        std::string_view head, HeadParser& parser, std::size_t buffered) {
  HeadStep step = read_head_step(context, head, parser, buffered);
  if (!step.finished) ask_handler(handler, context, step, parser);
  return step;
}

ExchangeResult finish_exchange(const RequestContext& context, HeadStep& step, bool unread) {
  try {
    // then is not empty here: ask_handler finishes a step that has neither an answer nor a then.
    const HttpResponse response = step.decision.then(step.request);
    return answer(response, step.request.path, context, unread);
  } catch (...) {
    report_handler_error();
    return {};
  }
}

namespace {

ExchangeResult exchange_over(const RequestHandler& handler, const RequestContext& context,
                             const ReadMore& read_more) {
  std::string buffer;
  HeadScanner scanner;
  std::optional<std::size_t> head_end;
  while (!(head_end = scanner.scan(buffer))) {
    // Tested only while the head's end is missing, so body bytes that arrived along with a
    // complete head are not counted.
    if (buffer.size() > kMaxHeadBytes) return head_too_large(context);
    if (!read_more(buffer)) return {};
  }
  HeadParser parser;
  HeadStep step = start_exchange(handler, context, std::string_view(buffer).substr(0, *head_end),
                                 parser, buffer.size() - *head_end);
  if (step.finished) return std::move(*step.finished);

  std::string rest = buffer.substr(*head_end);
  if (step.decision.body_length > 0) {
    // The body parser takes over the head parser's state, and with it the announced framing.
    BodyParser body(std::move(parser));
    body.body_limit(step.decision.body_length);
    for (;;) {
      boost::beast::error_code ec;
      const std::size_t used = body.put(boost::asio::buffer(rest), ec);
      // put may consume just part of rest; what it leaves is offered again once read_more has
      // added to it, and bytes past the body stay for the unread test below.
      rest.erase(0, used);
      if (body.is_done()) break;
      if (ec && ec != boost::beast::http::error::need_more) return {};
      if (!read_more(rest)) return {};
    }
    step.request.body = std::move(body.get().body());
  }
  return finish_exchange(context, step, !rest.empty());
}

}  // namespace

ExchangeResult run_exchange(const RequestHandler& handler, const RequestContext& context,
                            const ReadMore& read_more) {
  ExchangeResult result = exchange_over(handler, context, read_more);
  // Copies a kept message into answer, so callers of this function have one field to look at.
  if (result.kept) {
    result.answer = *result.kept;
    result.kept.reset();
  }
  return result;
}

ExchangeResult run_exchange_on(const RequestHandler& handler, const RequestContext& context,
                               std::string input) {
  bool given = false;
  return run_exchange(handler, context, [&](std::string& buffer) {
    // The input is handed over whole, once; a second call means the request was incomplete, and
    // false ends the exchange with an empty result.
    if (given || input.empty()) return false;
    given = true;
    buffer += input;
    return true;
  });
}

}  // namespace orvane
