// The made-up demo club: its cast, the freshly seeded demo state and the
// templates of the messages that the command line can inject.
//
// Everything here is pure: the seeded state depends only on the time given.
// Every person is invented and every address uses a reserved example domain.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/json_text.h"

namespace orvane::mock {

inline constexpr std::int64_t kTeamId = 999001;
inline constexpr std::int64_t kFirstSeq = 70000;
inline constexpr const char* kTeamName = "U15 Boys Blue";
inline constexpr const char* kAccessKey = "demo-access-key-not-a-secret";
inline constexpr const char* kStatusToken = "demo-session-token-not-a-secret";

struct Person {
  std::string name;  // first word: first name; the rest after the first blank: last name
  std::string email;
};

// The demo manager (the account holder), whose address marks sent messages.
const Person& manager();

// The 14 players' display names, in roster order (player i is entry i - 1).
const std::vector<std::string>& players();

// The epoch time of the next `weekday` (0 = Monday .. 6 =
// Sunday) at `hour`:00 UTC, 1 to 7 days after the UTC day of `epoch` (never
// that same day).
std::int64_t next_weekday(double epoch, int weekday, int hour);

// A fresh demo state seeded at `now` (epoch seconds).
json demo_state(double now);

// One message the command line can inject.
struct InjectTemplate {
  std::string kind;
  Person sender;
  std::string title;
  int reach;
  std::string body;
};

// The messages the command line can inject, one per kind, sorted by kind.
const std::vector<InjectTemplate>& inject_templates();

// The inject kinds, sorted: avail, change, deadline, question, spam, weather.
std::vector<std::string> inject_kinds();

// Splits a display name at its first blank: {first word, rest or ""}.
std::pair<std::string, std::string> split_name(const std::string& name);

// recipient_list of a message reaching `reach` people: 9000 .. 9000 + reach - 1,
// at least one entry.
json recipient_numbers(int reach);

}  // namespace orvane::mock
