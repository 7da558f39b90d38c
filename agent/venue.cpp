// Names and addresses are compared as sets of their [a-z0-9] runs, found by
// one scan over the bytes: the bytes of a non-ASCII letter separate runs just
// as the letter itself does.
#include "agent/venue.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <numbers>

#include "common/json_util.h"
#include "common/text.h"

namespace orvane::agent {
namespace {

// Calls `take` with every maximal run of [a-z0-9] in the lower-cased text;
// every other byte (the bytes of non-ASCII letters too) separates runs.
template <typename Take>
void alnum_runs(std::string_view text, Take take) {
  // The buffer takes only lowered bytes that passed the range tests, so a run handed to `take` is
  // never empty. `take` sees this buffer itself, which is cleared right after, so a taker must
  // copy what it keeps.
  std::string run;
  for (const char c : text) {
    // Lowering by hand touches ASCII only and ignores the locale; bytes above 127 stay as they are
    // and fail both range tests below.
    const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if ((lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9')) {
      run += lower;
    } else if (!run.empty()) {
      take(run);
      run.clear();
    }
  }
  // A run at the very end has no separator after it to hand it over: without this line "Downs 25"
  // would lose its 25.
  if (!run.empty()) take(run);
}

bool all_digits(const std::string& token) {
  return std::all_of(token.begin(), token.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Picks the pure numbers: 25 is one, a mixed token such as 2a is not and so escapes the number
// check of same_venue.
std::set<std::string> digit_tokens(const std::set<std::string>& tokens) {
  std::set<std::string> out;
  for (const std::string& token : tokens) {
    if (all_digits(token)) out.insert(token);
  }
  return out;
}

// std::includes needs both ranges sorted alike, which std::set gives. An empty set is nested in
// every other, so callers must rule out empty sets first.
bool nested(const std::set<std::string>& a, const std::set<std::string>& b) {
  return std::includes(a.begin(), a.end(), b.begin(), b.end()) ||
         std::includes(b.begin(), b.end(), a.begin(), a.end());
}

// A coordinate as a number: a JSON number, or a text that reads as one whole.
std::optional<double> coordinate(const json& value) {
  if (value.is_number()) return value.get<double>();
  if (!value.is_string()) return std::nullopt;
  const std::string text = trimmed(value.get_ref<const std::string&>());
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  // strtod sets errno on overflow but never clears it; a leftover ERANGE would reject a good
  // number.
  errno = 0;
  const double number = std::strtod(text.c_str(), &end);
  // The whole text must be consumed, so "36.0N" is refused, and ERANGE refuses "1e999". "nan" and
  // "inf" do pass here; the finite checks in distance_meters stop them.
  if (end != text.c_str() + text.size() || errno == ERANGE) return std::nullopt;
  return number;
}

std::set<std::string> address_words(std::string_view text) {
  std::set<std::string> words;
  alnum_runs(text, [&words](const std::string& run) { words.insert(run); });
  return words;
}

}  // namespace

const std::set<std::string>& _VENUE_FILLER() {
  // Built once on first use, which the language makes thread-safe, and only read afterwards.
  // Entries must be lower-case [a-z0-9] runs, or venue_tokens can never match them.
  static const std::set<std::string> words = {"at",     "of",      "rec",     "the",       "area",
                                              "club",   "park",    "field",   "parks",     "center",
                                              "centre", "county",  "fields",  "ground",    "soccer",
                                              "sports", "complex", "grounds", "recreation"};
  return words;
}

std::set<std::string> venue_tokens(std::string_view text) {
  std::set<std::string> tokens;
  alnum_runs(text, [&tokens](const std::string& run) {
    if (!_VENUE_FILLER().contains(run)) tokens.insert(run);
  });
  return tokens;
}

bool same_venue(std::string_view a, std::string_view b) {
  const std::set<std::string> left = venue_tokens(a);
  const std::set<std::string> right = venue_tokens(b);
  if (left.empty() || right.empty()) return true;
  // Nesting alone would accept "Riverside 3" against "Riverside 3 4", so the numbers are compared
  // first. A number on one side only also refuses: {25} differs from the empty set.
  if (digit_tokens(left) != digit_tokens(right)) return false;
  return nested(left, right);
}

std::optional<double> distance_meters(const json& lat1, const json& lng1, const json& lat2,
                                      const json& lng2) {
  const auto a = coordinate(lat1), b = coordinate(lng1), c = coordinate(lat2), d = coordinate(lng2);
  if (!a || !b || !c || !d) return std::nullopt;
  constexpr double kRadians = std::numbers::pi / 180;
  const double phi1 = *a * kRadians, phi2 = *c * kRadians;
  const double dphi = (*c - *a) * kRadians, dlambda = (*d - *b) * kRadians;
  const double h = std::pow(std::sin(dphi / 2), 2) +
                   std::cos(phi1) * std::cos(phi2) * std::pow(std::sin(dlambda / 2), 2);
  // Keeps the argument of sqrt and asin within [0, 1]; NaN from a "nan" or "inf" coordinate ends
  // here too.
  if (!std::isfinite(h) || h < 0 || h > 1) return std::nullopt;
  // 12742000 is twice the Earth radius in metres. Two points 0.001 degrees of latitude apart come
  // out at about 111.2 m.
  const double metres = 12742000 * std::asin(std::sqrt(h));
  if (!std::isfinite(metres)) return std::nullopt;
  return metres;
}

std::string normalized_address(std::string_view text) {
  std::string out;
  alnum_runs(text, [&out](const std::string& run) {
    if (!out.empty()) out += ' ';
    out += run;
  });
  return out;
}

std::string venue_relation(const json& old_entry, const json& new_entry) {
  // An entry without a signature gets one holding its location text.
  json made_a, made_b;
  // The result refers either into the entry or to `made`, so made_a and made_b must outlive a and
  // b, and each side needs its own.
  auto signature = [](const json& entry, json& made) -> const json& {
    const json& loc = json_member(entry, "loc");
    if (loc.is_object()) return loc;
    made = json{{"name", id_text_of(entry, "location")}};
    return made;
  };
  // The signature's name, else the location text (a name of blanks is a
  // name, and so reads as unknown once trimmed).
  auto name_of = [](const json& sig, const json& entry) {
    std::string name = id_text_of(sig, "name");
    if (name.empty()) name = id_text_of(entry, "location");
    return trimmed(name);
  };
  const json& a = signature(old_entry, made_a);
  const json& b = signature(new_entry, made_b);

  const json &id_a = json_member(a, "field_id"), id_b = json_member(b, "field_id");
  // Ids compare as text, so 501 equals "501". Once both sides have one the answer is final,
  // whatever the names say.
  if (truthy(id_a) && truthy(id_b)) return id_text(id_a) == id_text(id_b) ? "same" : "moved";

  const auto pitch_a = venue_tokens(id_text_of(a, "pitch"));
  const auto pitch_b = venue_tokens(id_text_of(b, "pitch"));
  // Nesting without the number check: {pitch, 2} contains {2} and is the same, {2a} against {3}
  // has moved.
  if (!pitch_a.empty() && !pitch_b.empty()) return nested(pitch_a, pitch_b) ? "same" : "moved";

  const json &lat_a = json_member(a, "lat"), lng_a = json_member(a, "lng");
  const json &lat_b = json_member(b, "lat"), lng_b = json_member(b, "lng");
  if (!lat_a.is_null() && !lng_a.is_null() && !lat_b.is_null() && !lng_b.is_null()) {
    // No distance, as for a latitude of "north", is no verdict: control falls through to the
    // addresses.
    if (const auto metres = distance_meters(lat_a, lng_a, lat_b, lng_b)) {
      return *metres <= SAME_PLACE_METRES ? "same" : "moved";
    }
  }

  const auto words_a = address_words(id_text_of(a, "address"));
  const auto words_b = address_words(id_text_of(b, "address"));
  // Address words keep the filler. {100, main, st} lies within {100, main, st, franklin}, so an
  // address with the town added stays the same.
  if (!words_a.empty() && !words_b.empty()) return nested(words_a, words_b) ? "same" : "moved";

  const std::string name_a = name_of(a, old_entry), name_b = name_of(b, new_entry);
  if (name_a.empty() || name_b.empty()) return "unknown";
  return same_venue(name_a, name_b) ? "same" : "moved";
}

}  // namespace orvane::agent
