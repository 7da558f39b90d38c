#include "agent/ai_spend.h"

#include <cstdio>

#include "common/text.h"

namespace orvane::agent {
namespace {

long long count_of(const json& record, const char* key) {
  if (!record.is_object()) return 0;
  auto it = record.find(key);
  return it != record.end() && it->is_number_integer() ? it->get<long long>() : 0;
}

}  // namespace

long long usage_microdollars(const AiUsage& usage) {
  if (usage.free) return 0;
  return usage.input_tokens * 3 + usage.output_tokens * 15;
}

json month_record(const json& record, const std::string& month) {
  const bool same = record.is_object() && record.value("month", json()) == json(month);
  return {{"month", month},
          {"calls", same ? count_of(record, "calls") : 0},
          {"free_calls", same ? count_of(record, "free_calls") : 0},
          {"microdollars", same ? count_of(record, "microdollars") : 0}};
}

json add_usage(const json& record, const AiUsage& usage, const std::string& month) {
  json out = month_record(record, month);
  out["calls"] = out["calls"].get<long long>() + 1;
  if (usage.free) out["free_calls"] = out["free_calls"].get<long long>() + 1;
  out["microdollars"] = out["microdollars"].get<long long>() + usage_microdollars(usage);
  return out;
}

std::optional<long long> limit_cents(std::string_view text) {
  std::string_view t = trim(text);
  if (!t.empty() && t.front() == '$') t = trim(t.substr(1));
  if (t.empty()) return std::nullopt;
  long long dollars = 0, cents = 0;
  std::size_t i = 0, whole = 0;
  for (; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i, ++whole) {
    if (whole >= 7) return std::nullopt;
    dollars = dollars * 10 + (t[i] - '0');
  }
  if (whole == 0) return std::nullopt;
  if (i < t.size()) {
    if (t[i] != '.') return std::nullopt;
    std::size_t decimals = 0;
    for (++i; i < t.size(); ++i, ++decimals) {
      if (t[i] < '0' || t[i] > '9' || decimals >= 2) return std::nullopt;
      cents = cents * 10 + (t[i] - '0');
    }
    if (decimals == 1) cents *= 10;
  }
  const long long total = dollars * 100 + cents;
  if (total > 100000LL * 100) return std::nullopt;
  return total;
}

std::string cents_text(long long cents) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld.%02lld", cents / 100, cents % 100);
  return buf;
}

std::string spend_text(long long microdollars) {
  return "$" + cents_text((microdollars + 9999) / 10000);
}

std::optional<std::string> limit_refusal(const json& record, const std::string& month,
                                         const std::string& limit) {
  const auto cents = limit_cents(limit);
  if (!cents) return std::nullopt;
  const long long spent = month_record(record, month)["microdollars"].get<long long>();
  if (spent < *cents * 10000) return std::nullopt;
  return "This month's AI spend (about " + spend_text(spent) + ") has reached your limit of $" +
         cents_text(*cents) +
         ", so Orvane made no AI call and drafted nothing. New messages wait for the next "
         "check; raise or clear the limit under \"How drafts are written\" on Home to check "
         "them now.";
}

}  // namespace orvane::agent
