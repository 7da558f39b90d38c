// The route table and the dispatch over it. Route answers are plain functions
// from an AppRequest to a response; the server only moves bytes.
#include "app/routes.h"

#include <array>
#include <utility>
#include <variant>

#include "app/account_settings.h"
#include "app/autostart.h"
#include "app/autostart_route.h"
#include "app/dashboard_routes.h"
#include "app/send_action.h"
#include "app/task_route.h"
#include "web/body_rules.h"
#include "web/pages.h"
#include "web/response.h"
#include "web/trust.h"

namespace orvane {
namespace {

HttpResponse not_found() { return text_response("not found", 404); }

HttpResponse home_page(const AppRequest& request) {
  return request.app.page_answer(account_settings().configured, request.context);
}

HttpResponse setup_page(const AppRequest& request) {
  return request.app.page_answer(false, request.context);
}

HttpResponse dashboard_page(const AppRequest&) {
  if (auto page = asset("dashboard.html")) return html_response(std::move(*page));
  return text_response("dashboard.html not bundled", 404);
}

HttpResponse setup_account(const AppRequest& request) {
  return json_response(configure_account(request.payload, request.app.login()));
}

// The shared style sheet and header script of the pages.
HttpResponse page_piece(std::string_view name, std::string_view type) {
  auto bytes = asset(name);
  if (!bytes) return not_found();
  HttpResponse response;
  response.status = 200;
  response.content_type = std::string(type);
  response.body = std::move(*bytes);
  return response;
}

HttpResponse app_css(const AppRequest&) { return page_piece("app.css", "text/css; charset=utf-8"); }
HttpResponse app_header(const AppRequest&) {
  return page_piece("app-header.js", "text/javascript; charset=utf-8");
}
// One small drawing serves as the icon of every page, also to browsers that
// ask for it without a link.
HttpResponse favicon(const AppRequest&) { return page_piece("favicon.svg", "image/svg+xml"); }

std::mutex& lock_of(const AppRequest& request) { return *request.context.feed_lock; }

HttpResponse status(const AppRequest& r) { return status_answer(r.app.assistant()); }
HttpResponse data(const AppRequest& r) { return data_answer(r.app.assistant()); }
HttpResponse refresh(const AppRequest& r) {
  return refresh_answer(r.payload, r.app.assistant(), lock_of(r));
}
HttpResponse check(const AppRequest& r) { return check_answer(r.app.assistant(), lock_of(r)); }
HttpResponse baseline(const AppRequest& r) {
  return baseline_answer(r.app.assistant(), lock_of(r));
}
HttpResponse send(const AppRequest& r) {
  return json_response(send_action(r.payload, r.app.assistant(), lock_of(r)));
}
HttpResponse verify(const AppRequest& r) {
  return json_response(verify_action(r.payload, r.app.assistant(), lock_of(r)));
}
HttpResponse preview(const AppRequest& r) {
  return json_response(preview_action(r.payload, r.app.assistant(), lock_of(r)));
}
HttpResponse compose(const AppRequest& r) {
  return json_response(compose_action(r.payload, r.app.assistant(), lock_of(r)));
}
HttpResponse remind(const AppRequest& r) {
  return json_response(remind_action(r.payload, r.app.assistant(), lock_of(r)));
}
HttpResponse autosend(const AppRequest& r) {
  return autosend_answer(r.payload, r.app.assistant(), lock_of(r));
}
HttpResponse prefs(const AppRequest& r) { return prefs_answer(r.payload, r.app.assistant()); }
HttpResponse autostart(const AppRequest& r) {
  return autostart_answer(r.payload, desktop_program());
}

HttpResponse task(const AppRequest& r) { return task_answer(r.payload, lock_of(r)); }

// Every route of the app's own paths. The pages, their shared pieces and the
// two dashboard reads are answered on the I/O thread; everything that may
// wait (the sign-in, the refresh, check, baseline and send, the settings and
// preferences writes) goes to the handler pool.
const std::array<AppRoute, 22> kRoutes = {{
    {.method = "GET", .path = "/", .answer = home_page, .answers_inline = true},
    {.method = "GET", .path = "/index.html", .answer = home_page, .answers_inline = true},
    {.method = "GET", .path = "/setup", .answer = setup_page, .answers_inline = true},
    {.method = "GET", .path = "/dashboard.html", .answer = dashboard_page, .answers_inline = true},
    {.method = "GET", .path = "/app.css", .answer = app_css, .answers_inline = true},
    {.method = "GET", .path = "/app-header.js", .answer = app_header, .answers_inline = true},
    {.method = "GET", .path = "/favicon.ico", .answer = favicon, .answers_inline = true},
    {.method = "GET", .path = "/api/status", .answer = status, .answers_inline = true},
    {.method = "GET", .path = "/dashboard-data.json", .answer = data, .answers_inline = true},
    {.method = "POST", .path = "/api/setup", .check = check_setup_fields, .answer = setup_account},
    {.method = "POST", .path = "/api/refresh", .check = check_refresh_fields, .answer = refresh},
    {.method = "POST", .path = "/api/check", .answer = check},
    {.method = "POST", .path = "/api/baseline", .answer = baseline},
    {.method = "POST", .path = "/api/send", .answer = send},
    {.method = "POST", .path = "/api/verify", .answer = verify},
    {.method = "POST", .path = "/api/preview", .answer = preview},
    {.method = "POST", .path = "/api/compose", .answer = compose},
    {.method = "POST", .path = "/api/remind", .answer = remind},
    {.method = "POST", .path = "/api/autosend", .check = check_autosend_fields, .answer = autosend},
    {.method = "POST", .path = "/api/prefs", .check = check_prefs_fields, .answer = prefs},
    {.method = "POST",
     .path = "/api/autostart",
     .check = check_autostart_fields,
     .answer = autostart},
    {.method = "POST", .path = "/api/task", .check = check_task_fields, .answer = task},
}};

const AppRoute* find_route(std::string_view method, std::string_view path) {
  for (const auto& route : kRoutes) {
    if (route.method == method && route.path == path) return &route;
  }
  return nullptr;
}

}  // namespace

AppHandler::AppHandler(AppHandlerOptions options) : options_(std::move(options)) {}

// The pages' paths ("/", "/index.html", "/setup") all take X-Frame-Options
// DENY, so one message serves each of them.
HttpResponse AppHandler::page_answer(bool redirect, const RequestContext& context) const {
  const std::string_view token =
      context.allow_session_token ? std::string_view(context.token) : std::string_view();
  HttpResponse response = html_response(std::string());
  std::lock_guard lock(pages_mutex_);
  auto& kept = kept_pages_[redirect ? 1 : 0];
  if (!kept || kept->token != token) {
    response.body = redirect ? std::string(kRedirectPage) : options_.setup_page;
    kept = KeptPage{std::string(token), std::make_shared<const std::string>(
                                            serialize_response(response, "/setup", token))};
    response.body = std::string();
  }
  response.message = kept->message;
  return response;
}

HeadDecision AppHandler::on_head(const HttpRequest& head, const RequestContext& context) const {
  if (options_.finance.head) {
    if (auto decision = options_.finance.head(head, context)) return std::move(*decision);
  }
  return head.method == "POST" ? app_post(head, context) : app_get(head, context);
}

bool AppHandler::answers_inline(const HttpRequest& head) const {
  const AppRoute* route = find_route(head.method, head.path);
  return route != nullptr && route->answers_inline;
}

HeadDecision AppHandler::app_get(const HttpRequest& head, const RequestContext& context) const {
  if (auto refusal = trusted_request(head, context, false)) {
    return HeadDecision::answer_now(std::move(*refusal));
  }
  const AppRoute* route = find_route("GET", head.path);
  if (route == nullptr) return HeadDecision::answer_now(not_found());
  const json none;
  return HeadDecision::answer_now(route->answer(AppRequest{head, none, context, *this}));
}

HeadDecision AppHandler::app_post(const HttpRequest& head, const RequestContext& context) const {
  if (auto refusal = trusted_request(head, context, true)) {
    return HeadDecision::answer_now(std::move(*refusal));
  }
  auto length = json_body_length(head);
  if (auto* refusal = std::get_if<HttpResponse>(&length)) {
    return HeadDecision::answer_now(std::move(*refusal));
  }
  HeadDecision decision;
  decision.body_length = std::get<std::size_t>(length);
  decision.then = [this, &context](const HttpRequest& request) -> HttpResponse {
    auto body = json_object_body(request.body);
    if (auto* refusal = std::get_if<HttpResponse>(&body)) return std::move(*refusal);
    const json& payload = std::get<json>(body);
    const AppRoute* route = find_route("POST", request.path);
    if (route != nullptr && route->check != nullptr) {
      if (auto message = route->check(payload)) return error_response(*message, 400);
    }
    if (route == nullptr) return not_found();
    return route->answer(AppRequest{request, payload, context, *this});
  };
  return decision;
}

}  // namespace orvane
