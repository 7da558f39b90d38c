/*
 * Reads loosely typed JSON tool arguments into the texts, integers and path segments that requests
 * are built from. Optional lookups go through arg, which answers a missing key or a non-object
 * with one shared null, so its callers need no presence check; require throws instead. Values of
 * the wrong form end in ApiError. The clock pointer is the one piece of state that changes between
 * calls.
 */
#include "playmetrics_mcp/tool_args.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "common/json_util.h"
#include "common/text.h"
#include "playmetrics_mcp/api_error.h"

namespace orvane {
namespace {

// Not owned: an installed clock must outlive its use by the tools.
std::atomic<const Clock*> g_clock{nullptr};

// Takes unsigned char because std::isalnum is undefined for the negative values a plain char can
// hold.
bool segment_char(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~';
}

}  // namespace

const json& arg(const json& args, std::string_view key) {
  static const json null_value;
  if (!args.is_object()) return null_value;
  auto it = args.find(key);
  return it == args.end() ? null_value : *it;
}

bool is_set(const json& args, std::string_view key) { return truthy(arg(args, key)); }

const json* if_set(const json* value) {
  return value != nullptr && truthy(*value) ? value : nullptr;
}

const json& require(const json& args, std::string_view key) {
  if (args.is_object()) {
    auto it = args.find(std::string(key));
    if (it != args.end()) return *it;
  }
  throw MissingArgument(std::string(key));
}

std::string text_arg(const json& args, std::string_view key, const std::string& fallback) {
  const json& value = arg(args, key);
  return truthy(value) ? text_of(value) : fallback;
}

std::int64_t int_value(const json& value, std::string_view name) {
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // The bound stays just under 2^63, since casting a double outside the int64 range is
    // undefined. NaN, infinity and larger values fall through to the throw.
    if (std::isfinite(d) && std::fabs(d) < 9.2e18) return static_cast<std::int64_t>(std::trunc(d));
  }
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_string()) {
    const std::string text = trimmed(value.get_ref<const std::string&>());
    // Checked before strtoll, which would stop at the first bad character and read "4.5" as 4. A
    // sign counts only in front of something, so a lone "-" fails.
    bool digits = !text.empty();
    for (std::size_t i = 0; i < text.size(); ++i) {
      const bool sign = i == 0 && (text[i] == '-' || text[i] == '+') && text.size() > 1;
      if (!sign && !std::isdigit(static_cast<unsigned char>(text[i]))) digits = false;
    }
    if (digits) {
      // strtoll reports overflow through errno but doesn't clear it on success, so an old error
      // would refuse a good number.
      errno = 0;
      const long long n = std::strtoll(text.c_str(), nullptr, 10);
      if (errno == 0) return n;
    }
  }
  throw ApiError(std::string(name) + " must be a whole number.");
}

std::string path_id(const json& id, std::string_view name) {
  std::string text;
  if (id.is_number_integer()) return dumps_line(id);
  if (id.is_string()) {
    text = id.get<std::string>();
  } else if (id.is_number_float()) {
    text = dumps_line(id);
  }
  // Bools, null, lists and objects leave the text empty and fail here. The dot names need their
  // own test because segment_char allows dots.
  bool ok = !text.empty() && text != "." && text != "..";
  for (unsigned char c : text) ok = ok && segment_char(c);
  if (!ok) {
    throw ApiError(
        "Invalid " + std::string(name) +
        ": an id must be an integer or a text of letters, digits, '-', '_', '.' or '~'.");
  }
  return text;
}

std::string text_of(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "";
  // Integers are written exactly, as the serializer does: ids are most of
  // the values asked for as text.
  if (value.is_number_unsigned()) return std::to_string(value.get<std::uint64_t>());
  // Only signed values get here; an unsigned one above INT64_MAX would turn negative.
  if (value.is_number_integer()) return std::to_string(value.get<std::int64_t>());
  return dumps_line(value);
}

std::string joined_name(const json& object, std::string_view first_key, std::string_view last_key) {
  const json& first_part = arg(object, first_key);
  const json& last_part = arg(object, last_key);
  // The space is always added; trimming removes it when a part is empty, so " Ruiz" becomes
  // "Ruiz".
  return trimmed((truthy(first_part) ? text_of(first_part) : "") + " " +
                 (truthy(last_part) ? text_of(last_part) : ""));
}

const Clock& tools_clock() {
  // Loaded once, so the null test and the dereference see the same pointer.
  const Clock* clock = g_clock.load();
  return clock ? *clock : system_clock();
}

void set_tools_clock(const Clock* clock) { g_clock.store(clock); }

}  // namespace orvane
