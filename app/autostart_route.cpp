/*
 * Checks the body of the start-at-login switch, then carries the switch out and reports the
 * result. check_autostart_fields has to pass first, because autostart_answer reads "enabled" as a
 * boolean without looking again. Failures while writing or removing the entry become 500 answers
 * instead of leaving as exceptions.
 */
#include "app/autostart_route.h"

#include <exception>
#include <system_error>

#include "app/autostart.h"
#include "web/response.h"

namespace orvane {

std::optional<std::string> check_autostart_fields(const json& payload) {
  const auto it = payload.find("enabled");
  if (it == payload.end() || !it->is_boolean()) return "Invalid start-at-login setting.";
  return std::nullopt;
}

HttpResponse autostart_answer(const json& payload, const std::filesystem::path& program) {
  try {
    if (payload["enabled"].get<bool>()) {
      std::error_code ec;
      // Tested before anything is written, so a missing program leaves the old entry alone. With
      // the error code, a path that cannot be examined counts as missing instead of throwing.
      if (!std::filesystem::is_regular_file(program, ec)) {
        return error_response(
            "Could not change Orvane's start at login: " + program.string() + " is missing.", 500);
      }
      enable_autostart(program);
    } else {
      disable_autostart();
    }
  } catch (const std::system_error& error) {
    return error_response(
        "Could not change Orvane's start at login: " + error.code().message() + ".", 500);
  } catch (const std::exception& error) {
    return error_response("Could not change Orvane's start at login: " + std::string(error.what()),
                          500);
  }
  json answer = json::object();
  answer["ok"] = true;
  // Read back from the entry itself, not echoed from the request.
  answer["background"] = autostart_names(program);
  return json_response(answer);
}

}  // namespace orvane
