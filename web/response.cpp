/*
 * Builds HTTP answers in two stages: small makers fill an HttpResponse with status, content type
 * and body, and serialize_response turns it into the bytes to send. The content type set in the
 * first stage decides in the second whether the token script goes in. The script is added before
 * the body is measured, so the announced length fits what is sent. Nothing is kept between calls.
 */
#include "web/response.h"

#include <array>
#include <utility>

namespace orvane {
namespace {

constexpr std::string_view kHeadEnd = "</head>";

std::string_view frame_option(std::string_view path) {
  return path == "/finance" || path == "/finance.html" ? "SAMEORIGIN" : "DENY";
}

}  // namespace

std::string with_token_script(std::string_view body, std::string_view token) {
  std::string script = "<script>window.__HALVIK_TOKEN=";
  script += dumps_line(json(std::string(token)));
  script += ";</script>";
  const auto at = body.find(kHeadEnd);
  std::string out;
  // This is the exact final size, so the appends below need no second allocation.
  out.reserve(body.size() + script.size());
  if (at == std::string_view::npos) {
    out += script;
    out += body;
  } else {
    // The marker itself stays in the second part: in "<head>a</head>" it is found at 7, so the
    // script lands between "<head>a" and "</head>".
    out += body.substr(0, at);
    out += script;
    out += body.substr(at);
  }
  return out;
}

std::string_view reason_phrase(int status) {
  // The size must follow the entries: one too many does not compile, one too few leaves a {0, ""}
  // pair that would answer for status 0. The order is free, as the search is linear.
  static constexpr std::array<std::pair<int, std::string_view>, 16> kReasons = {{
      {200, "OK"},
      {400, "Bad Request"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {409, "Conflict"},
      {413, "Content Too Large"},
      {415, "Unsupported Media Type"},
      {431, "Request Header Fields Too Large"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {503, "Service Unavailable"},
      {505, "HTTP Version Not Supported"},
      {302, "Found"},
      {204, "No Content"},
      {408, "Request Timeout"},
  }};
  for (const auto& [code, text] : kReasons) {
    if (code == status) return text;
  }
  return "Unknown";
}

std::string serialize_response(const HttpResponse& response, std::string_view path,
                               std::string_view token) {
  // A prefix test, because the type may carry parameters such as "; charset=utf-8".
  const bool inject = !token.empty() && response.content_type.starts_with("text/html");
  const std::string injected = inject ? with_token_script(response.body, token) : std::string();
  // Both choices are const strings that live to the end of the function, so this binds to one of
  // them without copying a body.
  const std::string& body = inject ? injected : response.body;

  std::string out;
  out.reserve(body.size() + 320);
  out += "HTTP/1.0 ";
  out += std::to_string(response.status);
  out += ' ';
  out += reason_phrase(response.status);
  out += "\r\nContent-Type: ";
  out += response.content_type;
  out += "\r\nContent-Length: ";
  out += std::to_string(body.size());
  out += "\r\nCache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nX-Frame-Options: ";
  out += frame_option(path);
  out += "\r\nReferrer-Policy: no-referrer\r\n";
  // These lines are added to the fixed ones above; a name used twice is written twice.
  for (const auto& [name, value] : response.headers) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  out += "\r\n";
  out += body;
  return out;
}

HttpResponse json_response(const json& value, int status) {
  HttpResponse response;
  response.status = status;
  response.content_type = std::string(kJsonType);
  response.body = dumps_line(value);
  return response;
}

HttpResponse text_response(std::string body, int status) {
  HttpResponse response;
  response.status = status;
  response.content_type = std::string(kTextType);
  response.body = std::move(body);
  return response;
}

HttpResponse html_response(std::string body, int status) {
  HttpResponse response;
  response.status = status;
  response.content_type = std::string(kHtmlType);
  response.body = std::move(body);
  return response;
}

HttpResponse error_response(std::string_view message, int status) {
  json value = json::object();
  // "ok" is set first because the order shows in the written text, which the tests compare byte
  // for byte.
  value["ok"] = false;
  value["error"] = std::string(message);
  return json_response(value, status);
}

}  // namespace orvane
