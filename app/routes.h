// The local app's request handler and its one route table.
//
// Every request goes first to the finance hook (when one is registered), which
// takes the finance paths; any other request goes to the app's own routes:
//   GET  (trust check as a read)  "/", "/index.html": the setup page, or the
//        redirect page once the account is configured; "/setup": the setup
//        page; "/dashboard.html": the page file, or 404 "dashboard.html not
//        bundled"; anything else 404 "not found".
//        The shared look of the pages, "/app.css", "/app-header.js" and the
//        icon "/favicon.ico" (an SVG drawing), from the page files; the dashboard and watch reads
//        (dashboard_routes.h).
//   POST (trust check as a write, then the body rules of body_rules.h, then
//        the route's field check) "/api/setup": configure_account; the
//        dashboard and watch routes (dashboard_routes.h); "/api/autostart"
//        (autostart_route.h); "/api/task": the manager's move of a task
//        (task_route.h); any other path 404 "not found".
//
// Finance hook (AppHandlerOptions::finance; the local app passes
// finance::finance_routes; finance code needs only web/request_context.h):
//   FinanceHook{.head = [](const HttpRequest& head, const RequestContext& ctx)
//                           -> std::optional<HeadDecision> { ... }}
// `head` sees every request first (request line and headers, body unread).
// It gives std::nullopt for a request that is not one of its paths, and
// otherwise a HeadDecision: an answer now, or a body length to read and the
// continuation that answers the whole request. It runs the trust check itself
// through `ctx.trust(head, ctx, write)` and takes `*ctx.feed_lock` where it
// needs it. Answers go through the common response writer (X-Frame-Options
// "SAMEORIGIN" for "/finance" and "/finance.html").
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/assistant.h"
#include "app/setup_route.h"
#include "common/json_text.h"
#include "web/request_context.h"

namespace orvane {

struct FinanceHook {
  std::function<std::optional<HeadDecision>(const HttpRequest& head, const RequestContext& context)>
      head;
};

// What one app route sees.
struct AppRequest {
  const HttpRequest& http;
  const json& payload;  // the POST body's object; null for GET
  const RequestContext& context;
  const class AppHandler& app;
};

// One row of the route table.
struct AppRoute {
  std::string_view method;  // "GET" or "POST"
  std::string_view path;
  // POST only: the field check; a message for a 400 answer, or std::nullopt.
  std::optional<std::string> (*check)(const json& payload) = nullptr;
  HttpResponse (*answer)(const AppRequest& request) = nullptr;
  // Answered on the server's I/O thread, without the hand-off to the handler
  // pool: only routes that never wait (no lock, no network, no fsync).
  bool answers_inline = false;
};

struct AppHandlerOptions {
  std::string setup_page;  // the setup page text (read once at start)
  LoginTester login = test_login;
  FinanceHook finance;  // empty: no finance routes
  // The assistant's operations behind the dashboard routes (null: the real
  // ones); must outlive the handler.
  const Assistant* assistant = nullptr;
};

class AppHandler : public RequestHandler {
 public:
  explicit AppHandler(AppHandlerOptions options);

  HeadDecision on_head(const HttpRequest& head, const RequestContext& context) const override;
  // True for the GET routes marked answers_inline in the table.
  bool answers_inline(const HttpRequest& head) const override;

  // The setup page (or, with `redirect`, the redirect page) as its whole
  // message, the token script in place for `context`: both are fixed for the
  // run, so each is made once and kept (again when another token asks).
  HttpResponse page_answer(bool redirect, const RequestContext& context) const;
  const LoginTester& login() const { return options_.login; }
  const Assistant& assistant() const {
    return options_.assistant != nullptr ? *options_.assistant : orvane::assistant();
  }

 protected:
  // The app's own GET and POST handling (after the finance hook passed).
  HeadDecision app_get(const HttpRequest& head, const RequestContext& context) const;
  HeadDecision app_post(const HttpRequest& head, const RequestContext& context) const;

 private:
  AppHandlerOptions options_;
  struct KeptPage {
    std::string token;  // the token in its script ("" for none)
    std::shared_ptr<const std::string> message;
  };
  mutable std::mutex pages_mutex_;
  mutable std::optional<KeptPage> kept_pages_[2];  // guarded by pages_mutex_; setup, redirect
};

}  // namespace orvane
