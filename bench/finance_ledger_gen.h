// A generated 10,000-entry ledger for the finance benchmarks: every entry
// type, 2,000 transfers and 500 reversals, valid from the start. Rounds of 20
// entries (4 transfers, 1 reversal, 4 payments, 3 charges, 3 expenses, 1
// settlement, 2 fundraising, 2 allocations), the first round opening the 8
// accounts instead of its payments, charges and first fundraising.
#pragma once

#include <string>
#include <vector>

#include "common/json_text.h"
#include "finance/ledger.h"

namespace orvane::finance::bench {

// Turns a zero-based day count from 2025-01-01 into a date by taking off whole months: day 59
// loses 31 and 28 and gives 2025-03-01. February has 28 days here, which fits the default 500
// rounds, as they end at day 332, 2025-11-29.
inline std::string bench_date(int day) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int year = 2025, month = 0;
  while (day >= kDays[month]) {
    day -= kDays[month];
    if (++month == 12) month = 0, ++year;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", year % 10000, month + 1, day + 1);
  return text;
}

inline json bench_context(int players = 18) {
  json list = json::array();
  for (int i = 0; i < players; ++i) {
    list.push_back({{"id", "p" + std::to_string(i)}, {"name", "Player " + std::to_string(i)}});
  }
  return {{"players", list}};
}

// The generated state; `note` pads every entry (to size a state for the save
// benchmark).
inline json bench_state(const std::string& note = "", int rounds = 500) {
  json context = bench_context();
  json state = initial(context);
  const json& players = context["players"];
  json& entries = state["book"]["entries"];
  // A given note goes on last and replaces an entry's own, such as the reversal's "entered twice".
  auto add = [&](json e) {
    if (!note.empty()) e["note"] = note;
    entries.push_back(std::move(e));
  };
  auto player = [&](int i) { return players[i % players.size()]["id"]; };
  auto expense = [&](const std::string& id, const std::string& date, const std::string& account,
                     int k) {
    // Three shares of 300 add up to the 900 of the expense, so the amounts must change together;
    // with 18 players, k to k + 2 are three different ones.
    json allocations = json::array();
    for (int p = 0; p < 3; ++p)
      allocations.push_back({{"playerId", player(k + p)}, {"amount", 300}});
    json e = {{"id", id},          {"type", "expense"},          {"amount", 900},
              {"date", date},      {"account", account},         {"category", CATEGORIES[k % 12]},
              {"payee", "Vendor"}, {"allocations", allocations}, {"receiptRequired", true}};
    if (account == PAYABLE) e["receipt"] = "R-" + id;
    return e;
  };
  for (int r = 0; r < rounds; ++r) {
    // Integer division puts three rounds on two days: rounds 0 to 5 fall on days 0, 0, 1, 2, 2, 3,
    // so dates never go back.
    std::string d = bench_date(r * 2 / 3);
    std::string p = "r" + std::to_string(r) + "-";
    if (r == 0) {
      // Each opening amount dwarfs the roughly 3.2 million that the default 500 rounds move out in
      // total, so no account comes near zero.
      for (const auto& a : ACCOUNTS) {
        add({{"id", "open-" + a},
             {"type", "opening"},
             {"amount", 1'000'000'000},
             {"date", d},
             {"account", a}});
      }
    } else {
      for (int i = 0; i < 4; ++i) {
        add({{"id", p + "pay" + std::to_string(i)},
             {"type", "payment"},
             {"amount", 2500 + i},
             {"date", d},
             {"account", ACCOUNTS[(r + i) % 8]},
             {"playerId", player(r + i)},
             {"method", "check"}});
      }
      for (int i = 0; i < 3; ++i) {
        add({{"id", p + "chg" + std::to_string(i)},
             {"type", "charge"},
             {"amount", 4000},
             {"date", d},
             {"playerId", player(r * 3 + i)}});
      }
      add({{"id", p + "f0"},
           {"type", "fundraising"},
           {"amount", 5000},
           {"date", d},
           {"account", ACCOUNTS[r % 8]},
           {"source", "Bake sale"}});
    }
    add({{"id", p + "f1"},
         {"type", "fundraising"},
         {"amount", 3000},
         {"date", d},
         {"account", "Venmo"},
         {"source", "Car wash " + std::to_string(r % 5)}});
    // Round 0 has no bake sale yet, so it draws on its own car wash, which raised 3000 and gives
    // 1000 here and 500 below.
    add({{"id", p + "a0"},
         {"type", "allocation"},
         {"amount", 1000},
         {"date", d},
         {"playerId", player(r)},
         {"source", r == 0 ? "Car wash 0" : "Bake sale"}});
    add({{"id", p + "a1"},
         {"type", "allocation"},
         {"amount", 500},
         {"date", d},
         {"playerId", player(r + 1)},
         {"source", "Car wash " + std::to_string(r % 5)}});
    // e0 is settled by s0 below, e1 stays unsettled, and e2, booked on one of the accounts, is
    // taken back by the reversal. Both later entries repeat the 900, so the amounts must change
    // together.
    add(expense(p + "e0", d, PAYABLE, r));
    add(expense(p + "e1", d, PAYABLE, r + 1));
    add(expense(p + "e2", d, ACCOUNTS[r % 8], r + 2));
    add({{"id", p + "s0"},
         {"type", "settlement"},
         {"amount", 900},
         {"date", d},
         {"account", "Bank"},
         {"claimId", p + "e0"}});
    // Each transfer runs between neighbouring accounts, so its two sides always differ: in round
    // 7, i = 0 has from at index 7 and account at index 0.
    for (int i = 0; i < 4; ++i) {
      add({{"id", p + "t" + std::to_string(i)},
           {"type", "transfer"},
           {"amount", 700 + i},
           {"date", d},
           {"account", ACCOUNTS[(r + i + 1) % 8]},
           {"from", ACCOUNTS[(r + i) % 8]}});
    }
    add({{"id", p + "rev"},
         {"type", "reversal"},
         {"amount", 900},
         {"date", d},
         {"reversalOf", p + "e2"},
         {"note", "entered twice"}});
  }
  return state;
}

}  // namespace orvane::finance::bench
