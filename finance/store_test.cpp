/*
 * Exercises the ledger store against real SQLite files and checks its answers, its refusal
 * sentences, the file modes and the exact bytes left in the row. Most tests build a context and a
 * state with the fixture, send them through LedgerStore, and then look at the database with a
 * separate connection. Some plant or rewrite rows through db() behind the store's back, so that
 * the stored text differs from what a store last saved. The longest two run each save twice,
 * through write_line() on one database and write() on another, and require the same outcome and
 * the same row. In those, the scope and revision sent must match the row, or a Conflict would hide
 * the rule under test.
 */
#include "finance/store.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <system_error>
#include <thread>
#include <vector>

#include "common/crypto.h"
#include "finance/errors.h"
#include "finance/ledger.h"
#include "finance/testing/test_fixture.h"

namespace orvane::finance {
namespace {

using testing::FinanceFixture;

// Gives the sentence of a FinanceError, or "" when the call returns normally, so an accepted save
// and a refused one can be compared as plain strings. Exceptions of other types, StorageError
// among them, pass through to the caller.
std::string message_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const FinanceError& e) {
    return e.what();
  }
  return "";
}

TEST(MakeContext, ScopeTeamPlayersAndGames) {
  json ctx =
      make_context(" Treasurer@Example.COM\t", testing::team_document(), testing::team_roster());
  EXPECT_EQ(ctx["scope"], sha256_hex("treasurer@example.com:42"));
  // The first 78 characters hold the scope: 11 for the opening brace, key and quote, 64 hex digits
  // of the hash, and 3 for the closing quote, comma and space. The comparison is on text because
  // it also fixes the order of the keys, which comparing values would not show as clearly.
  EXPECT_EQ(
      dumps(ctx, {.ensure_ascii = false}).substr(78),
      "\"team\": \"Lions U12\", \"club\": \"Riverside\", \"players\": [{\"id\": \"p1\", \"name\": "
      "\"Ann\"}, {\"id\": \"p2\", \"name\": \"Bé\"}], \"games\": [{\"id\": \"game-1\", \"date\": "
      "\"2025-05-01\", \"title\": \"vs Hawks\"}, {\"id\": \"game-3\", \"date\": \"\", \"title\": "
      "\"Game\"}]}");

  // The roster now names team 7 while the team document is for team 42. Its players must not enter
  // the ledger of another team, so the list comes back empty.
  json other_team = testing::team_roster();
  other_team["team_id"] = 7;
  json bare = {{"team_id", "42"}, {"demo", false}};
  EXPECT_EQ(make_context("a@b", testing::team_document(), other_team)["players"], json::array());
  // With only a team id and the demo flag, the missing names fall back to "Your team" and an empty
  // club. The id is given as the string "42" and still hashes as a@b:42.
  EXPECT_EQ(make_context("a@b", bare, json::object()), (json{{"scope", sha256_hex("a@b:42")},
                                                             {"team", "Your team"},
                                                             {"club", ""},
                                                             {"players", json::array()},
                                                             {"games", json::array()}}));

  const std::string refresh = "Refresh your PlayMetrics dashboard before opening Finance.";
  struct Refusal {
    const char* label;
    std::string email;
    json data;
  };
  // The copies are taken before demo is changed on the next line, so each document differs from
  // the good one in a single field.
  json demo = testing::team_document(), no_demo = demo, null_team = demo, no_team = demo;
  demo["demo"] = true;
  no_demo.erase("demo");
  null_team["team_id"] = nullptr;
  no_team.erase("team_id");
  // A missing demo flag is refused just like a true one: the document has to say outright that it
  // is not a demo. A blank email is refused because trimming leaves nothing to build a scope from.
  for (const auto& r : std::vector<Refusal>{{"demo mode", "a@b", demo},
                                            {"demo missing", "a@b", no_demo},
                                            {"null team", "a@b", null_team},
                                            {"no team", "a@b", no_team},
                                            {"blank email", "  ", testing::team_document()},
                                            {"no document", "a@b", json::object()}}) {
    SCOPED_TRACE(r.label);
    EXPECT_EQ(message_of([&] { make_context(r.email, r.data, testing::team_roster()); }), refresh);
  }
}

TEST_F(FinanceFixture, StoredTextKeepsNonAsciiAndRevisionsCount) {
  json ctx = ledger_context();
  json state = state_with({opening("o1", 100, "Bank", "caf\u00e9 \u2014 d\u00e9p\u00f4t")});
  EXPECT_EQ(store_.write(ctx, {{"scope", ctx["scope"]}, {"revision", 0}, {"state", state}}),
            (json{{"ok", true}, {"revision", 1}}));
  // The row is read over a separate connection, past the store, so the check sees the bytes on
  // disk and not the store's own reading of them.
  SQLite::Database d(db_path_.string());
  SQLite::Statement q(d, "SELECT revision, state FROM ledgers");
  // An ASSERT, because reading a column without a row would throw and bury the real failure.
  ASSERT_TRUE(q.executeStep());
  EXPECT_EQ(q.getColumn(0).getInt64(), 1);
  EXPECT_EQ(q.getColumn(1).getString(), state_text(state));
  EXPECT_NE(q.getColumn(1).getString().find("\"note\": \"café — dépôt\""), std::string::npos);
}

TEST_F(FinanceFixture, OversizedAndNonFiniteStatesAreRefusedBeforeTheDatabase) {
  json ctx = ledger_context();
  json big = state_with({});
  // The padding alone is 2,000,000 bytes, so with the quotes, keys and the rest of the state the
  // text is certain to be over the limit.
  big["padding"] = std::string(MAX_STATE_BYTES, 'x');
  EXPECT_EQ(message_of([&] {
              store_.write(ctx, {{"scope", ctx["scope"]}, {"revision", 0}, {"state", big}});
            }),
            "Ledger is too large. Export a backup before continuing.");
  json nan_state = state_with({});
  // JSON has no NaN, and nlohmann's dump writes one as null. Without the refusal the budget figure
  // would silently become null in the stored text.
  nan_state["budget"]["Team Meals"] = std::nan("");
  EXPECT_EQ(message_of([&] {
              store_.write(ctx, {{"scope", ctx["scope"]}, {"revision", 0}, {"state", nan_state}});
            }),
            "Ledger values must be finite numbers.");
  // Both refusals come before db() is called, which would have created the file. This holds only
  // as long as nothing earlier in the test opens the database.
  EXPECT_FALSE(std::filesystem::exists(db_path_));
}

TEST_F(FinanceFixture, DatabaseIsOwnerOnlyEvenWhenItExistedWider) {
  const auto mode = orvane::testing::file_mode;
  store_.read(ledger_context());
  EXPECT_EQ(mode(db_path_.parent_path()), 0700u);
  EXPECT_EQ(mode(db_path_), 0600u);

  ::chmod(db_path_.c_str(), 0644);
  // Constructing a store only keeps the path, so the folder "a" can still be made afterwards. "a"
  // exists before the read and "b" does not, and it is the newly created "b" whose 0700 is
  // checked.
  LedgerStore nested(home_.path() / "a" / "b" / "ledger.db");
  std::filesystem::create_directories(home_.path() / "a");
  store_.read(ledger_context());
  nested.read(ledger_context());
  // The file was widened to 0644 after it had been created, so this 0600 can only come from the
  // mode being set again at the later open.
  EXPECT_EQ(mode(db_path_), 0600u);
  EXPECT_EQ(mode(home_.path() / "a" / "b"), 0700u);
  EXPECT_EQ(mode(home_.path() / "a" / "b" / "ledger.db"), 0600u);
}

TEST_F(FinanceFixture, LinkAtTheDatabasePathIsRefusedAndItsTargetUntouched) {
  const auto mode = orvane::testing::file_mode;
  std::filesystem::create_directories(db_path_.parent_path());
  const auto target = home_.path() / "elsewhere.txt";
  { std::ofstream(target) << "not a ledger"; }
  ::chmod(target.c_str(), 0644);
  // The target is 0644 and holds text that is no database. Following the link would show either as
  // a mode changed to 0600 or as altered contents, which is why both are checked after the refused
  // read and the refused write.
  std::filesystem::create_symlink(target, db_path_);
  json ctx = ledger_context();
  EXPECT_THROW(store_.read(ctx), std::system_error);
  EXPECT_THROW(
      store_.write(ctx, {{"scope", ctx["scope"]}, {"revision", 0}, {"state", state_with({})}}),
      std::system_error);
  EXPECT_EQ(mode(target), 0644u);
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "not a ledger");
  EXPECT_TRUE(std::filesystem::is_symlink(db_path_));
}

TEST_F(FinanceFixture, UnreadableStoredStateIsAStorageErrorNotAnEmptyLedger) {
  json ctx = ledger_context();
  // db() creates the tables itself, so a row can be planted before the store has ever been used.
  db(db_path_, Lock::kWrite, [&](SQLite::Database& d) {
    SQLite::Statement put(d, "INSERT INTO ledgers VALUES (?, 3, '{not json')");
    put.bind(1, ctx["scope"].get<std::string>());
    put.exec();
  });
  EXPECT_THROW(store_.read(ctx), StorageError);
  // The save names revision 3, the one planted. With any other number the store would report a
  // Conflict and the unreadable text would not be what stops it. Treating that text as an empty
  // ledger would let this save overwrite the history.
  EXPECT_THROW(
      store_.write(ctx, {{"scope", ctx["scope"]}, {"revision", 3}, {"state", state_with({})}}),
      StorageError);
}

TEST_F(FinanceFixture, ParallelSavesOfOneRevisionHaveExactlyOneWinner) {
  json ctx = ledger_context();
  constexpr int kWriters = 20;
  std::atomic<int> ok{0}, conflicts{0}, other{0};
  std::vector<std::thread> writers;
  for (int i = 0; i < kWriters; ++i) {
    // The index is captured by value because the loop goes on changing it while the threads run.
    // Each writer therefore sends its own state, but all of them name revision 0.
    writers.emplace_back([&, i] {
      LedgerStore own(db_path_);  // each writer its own connection
      json payload = {
          {"scope", ctx["scope"]},
          {"revision", 0},
          {"state",
           state_with({opening("o" + std::to_string(i), 100 + i, i % 2 ? "Venmo" : "Bank")})}};
      try {
        own.write(ctx, payload);
        ++ok;
      } catch (const Conflict&) {
        // A writer that gets the lock after the winner finds revision 1 where it named 0. With 20
        // writers that means one success and 19 conflicts.
        ++conflicts;
      } catch (...) {
        // An exception leaving a thread function ends the whole process, so anything unexpected,
        // such as a lock wait that ran out, is counted here and reported after the join.
        ++other;
      }
    });
  }
  for (auto& t : writers) t.join();
  EXPECT_EQ(ok.load(), 1);
  EXPECT_EQ(conflicts.load(), kWriters - 1);
  EXPECT_EQ(other.load(), 0);
  EXPECT_EQ(store_.read(ctx)["revision"], 1);
}

// A save as the finance route makes it: the page's compact body read as its
// stored form.
json save_line(const LedgerStore& store, const json& ctx, const json& payload) {
  // The same body goes to line_form() and to write_line(), which needs the form and the text it
  // was made from to agree. A body without a form raises a plain runtime_error, not a
  // FinanceError, so message_of() does not take it for a refusal by the ledger.
  std::string body = dumps_compact(payload);
  auto line = line_form(body, STATE_ENTRIES_PATH);
  if (!line) throw std::runtime_error("no line form");
  return store.write_line(ctx, std::move(*line), body);
}

TEST_F(FinanceFixture, SaveJudgesTheStoredTextNotWhatThisProcessLastSavedOrRead) {
  // The process keeps the parse of the last state it saved or read; another
  // process then replaces the row with a longer history at the same revision.
  for (bool by_read : {false, true}) {
    SCOPED_TRACE(by_read ? "parse kept by a read" : "parse kept by a save");
    // Empties the table so that the second pass starts from revision 0 again; the first one leaves
    // a row at revision 2.
    db(db_path_, Lock::kWrite, [](SQLite::Database& d) { d.exec("DELETE FROM ledgers"); });
    LedgerStore store(db_path_);
    json ctx = ledger_context();
    json one = state_with({opening("o1", 100)});
    save_line(store, ctx, {{"scope", ctx["scope"]}, {"revision", 0}, {"state", one}});
    if (by_read) {
      // Saved through another LedgerStore, which has a cache of its own, so `store` learns of
      // revision 2 only through the read that follows.
      LedgerStore(db_path_).write(ctx, {{"scope", ctx["scope"]}, {"revision", 1}, {"state", one}});
      EXPECT_EQ(store.read(ctx)["revision"], 2);
    }
    const int revision = by_read ? 2 : 1;
    json two = state_with({opening("o1", 100), opening("o2", 5, "Venmo")});
    // Only the state is rewritten. Had the revision moved too, the next save would fail as a
    // Conflict, and nothing would show whether the stored text itself was looked at.
    db(db_path_, Lock::kWrite, [&](SQLite::Database& d) {
      SQLite::Statement put(d, "UPDATE ledgers SET state = ? WHERE scope = ?");
      put.bind(1, state_text(two));
      put.bind(2, ctx["scope"].get<std::string>());
      put.exec();
    });
    // `one` is exactly what this store last saved, so judged by its kept lines the save would
    // change nothing. Judged by the row it drops o2, and that is the refusal expected.
    EXPECT_EQ(
        message_of([&] {
          save_line(store, ctx, {{"scope", ctx["scope"]}, {"revision", revision}, {"state", one}});
        }),
        "Ledger history cannot be deleted; use a correction.");
    EXPECT_EQ(store.read(ctx)["state"], two);
    // Saved against what was read: the append is judged against `two`.
    json three =
        state_with({opening("o1", 100), opening("o2", 5, "Venmo"), opening("o3", 7, "Zelle")});
    EXPECT_EQ(
        save_line(store, ctx, {{"scope", ctx["scope"]}, {"revision", revision}, {"state", three}}),
        json({{"ok", true}, {"revision", revision + 1}}));
  }
}

// A stored entry this process would never have written (put there by hand or
// by another program) is judged in full again, as the parsed path judges it.
TEST_F(FinanceFixture, StoredEntriesTheLinePathCannotTakeAsSavedAreJudgedInFull) {
  json ctx = ledger_context();
  struct Case {
    const char* name;
    json stored_entry;
    const char* message;
  };
  // 100.0 equals 100 in value but is written as a real number, and amounts have to be integers.
  json real_amount = opening("o1", 100);
  real_amount["amount"] = 100.0;
  json bad_date = opening("o1", 100);
  bad_date["date"] = "2025-02-30";
  const std::vector<Case> cases = {
      {"real amount", real_amount, "Amount must be positive integer cents."},
      {"bad date", bad_date, "Invalid transaction date."},
      {"unknown type",
       {{"id", "x"}, {"type", "gift"}, {"amount", 1}, {"date", "2025-01-01"}},
       "Unknown transaction type."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json stored = state_with({c.stored_entry});
    db(db_path_, Lock::kWrite, [&](SQLite::Database& d) {
      // The scope is the primary key, so each case replaces the row of the one before and starts
      // at revision 1.
      SQLite::Statement put(d, "INSERT OR REPLACE INTO ledgers VALUES (?, 1, ?)");
      put.bind(1, ctx["scope"].get<std::string>());
      put.bind(2, state_text(stored));
      put.exec();
    });
    // The candidate repeats the stored entry unchanged and adds a valid one. The stored entry's
    // bytes therefore match, yet the message has to be about that entry: equal bytes alone do not
    // prove that it was ever judged.
    json next = stored;
    next["book"]["entries"].push_back(opening("o2", 5, "Venmo"));
    json payload = {{"scope", ctx["scope"]}, {"revision", 1}, {"state", next}};
    EXPECT_EQ(message_of([&] { save_line(store_, ctx, payload); }), c.message);
    EXPECT_EQ(message_of([&] { store_.write(ctx, payload); }), c.message);
  }
}

// The save path as it was: nlohmann's parser on the page's body, the whole
// state validated and serialised again, beside the route's path (the body's
// stored form, only entries that are not a saved entry's bytes read, the
// stored lines kept from the last save or read anew after a restart). Both
// must give the same answer or the same sentence and leave the same bytes.
TEST_F(FinanceFixture, SavesAnswerAndStoreAsTheUncachedNlohmannPath) {
  json ctx = ledger_context();
  // The row as "revision:state", or "" when the table is empty. Comparing two of these catches a
  // differing revision as well as a differing byte. The query needs no scope, since this test
  // saves under a single one.
  auto row = [&](const std::filesystem::path& path) {
    std::string text;
    db(path, Lock::kRead, [&](SQLite::Database& d) {
      SQLite::Statement q(d, "SELECT revision || ':' || state FROM ledgers");
      if (q.executeStep()) text = q.getColumn(0).getString();
    });
    return text;
  };
  // The two allocations add up to the amount, 400 + 500 = 900. An empty receipt leaves the key out
  // altogether, which is not the same to the ledger as a blank one.
  auto expense = [](const std::string& id, const std::string& account, const std::string& receipt) {
    json e = {{"id", id},
              {"type", "expense"},
              {"amount", 900},
              {"date", "2025-01-03"},
              {"account", account},
              {"category", "Team Meals"},
              {"payee", "Caf\u00e9 \u2014 Deli"},
              {"allocations",
               {{{"playerId", "p1"}, {"amount", 400}}, {{"playerId", "p2"}, {"amount", 500}}}},
              {"receiptRequired", true}};
    if (!receipt.empty()) e["receipt"] = receipt;
    return e;
  };
  // The cases below address these entries by position: 1 is o2, 2 is pay1, 3 is chg1 and 6 is e1,
  // so a new entry belongs at the end. Several depend on each other: s1 settles e1, rev1 reverses
  // e2, and a1 spends 1,000 of the 3,000 raised by f1.
  std::vector<json> base = {
      opening("o1", 10'000),
      opening("o2", 500, "Venmo"),
      {{"id", "pay1"},
       {"type", "payment"},
       {"amount", 2'500},
       {"date", "2025-01-02"},
       {"account", "Bank"},
       {"playerId", "p1"}},
      {{"id", "chg1"},
       {"type", "charge"},
       {"amount", 4'000},
       {"date", "2025-01-02"},
       {"playerId", "p2"}},
      {{"id", "f1"},
       {"type", "fundraising"},
       {"amount", 3'000},
       {"date", "2025-01-02"},
       {"account", "Venmo"},
       {"source", "Bake sale"}},
      {{"id", "a1"},
       {"type", "allocation"},
       {"amount", 1'000},
       {"date", "2025-01-02"},
       {"playerId", "p1"},
       {"source", "Bake sale"}},
      expense("e1", "Payable", "R-1"),
      expense("e2", "Bank", ""),
      {{"id", "s1"},
       {"type", "settlement"},
       {"amount", 900},
       {"date", "2025-01-04"},
       {"account", "Bank"},
       {"claimId", "e1"}},
      {{"id", "t1"},
       {"type", "transfer"},
       {"amount", 700},
       {"date", "2025-01-04"},
       {"account", "Zelle"},
       {"from", "Venmo"}},
      {{"id", "rev1"},
       {"type", "reversal"},
       {"amount", 900},
       {"date", "2025-01-05"},
       {"reversalOf", "e2"},
       {"note", "twice"}},
  };
  struct Case {
    const char* name;
    std::function<void(json& state)> change;
    const char* message;  // "" for an accepted save
  };
  // Both helpers return a function that runs much later, in the loop, so they capture their
  // arguments by value.
  auto append = [](json e) { return [e](json& s) { s["book"]["entries"].push_back(e); }; };
  auto entry = [](std::size_t i, const char* key, json value) {
    return [=](json& s) { s["book"]["entries"][i][key] = value; };
  };
  // The order matters, because an accepted change stays in the state for the cases after it: the
  // second escaped id is a duplicate only because the first was saved. The amounts follow from the
  // base entries. Venmo holds at most 500 + 3,000 - 700 = 2,800, so a transfer of 5,000 is too
  // much; the bake sale has 2,000 left, so allocating 2,001 is one cent over.
  const std::vector<Case> cases = {
      {"saved amount", entry(2, "amount", 2'501), "Financial changes require a reversal."},
      {"deleted", [](json& s) { s["book"]["entries"].erase(s["book"]["entries"].size() - 1); },
       "Ledger history cannot be deleted; use a correction."},
      {"roster", [](json& s) { s["players"][0]["name"] = "Other"; },
       "The ledger roster cannot be replaced. Reload Finance."},
      {"budget", [](json& s) { s["budget"]["Extra"] = 0; }, "Invalid budget categories."},
      {"identity", [](json& s) { s["book"]["version"] = 2; }, "Ledger identity cannot change."},
      {"duplicate id", append(opening("o1", 5, "Zelle")), "Duplicate or invalid transaction ID."},
      {"zero amount", append(opening("o3", 0, "Zelle")), "Amount must be positive integer cents."},
      {"bad date",
       append(json({{"id", "x"},
                    {"type", "charge"},
                    {"amount", 1},
                    {"date", "2025-02-30"},
                    {"playerId", "p1"}})),
       "Invalid transaction date."},
      {"unknown type",
       append(json({{"id", "x"}, {"type", "gift"}, {"amount", 1}, {"date", "2025-02-01"}})),
       "Unknown transaction type."},
      {"second settlement",
       append(json({{"id", "s2"},
                    {"type", "settlement"},
                    {"amount", 900},
                    {"date", "2025-01-06"},
                    {"account", "Bank"},
                    {"claimId", "e1"}})),
       "Reimbursement already paid."},
      {"overdrawn",
       append(json({{"id", "t2"},
                    {"type", "transfer"},
                    {"amount", 5'000},
                    {"date", "2025-01-06"},
                    {"account", "Bank"},
                    {"from", "Venmo"}})),
       "Transfer exceeds the recorded source balance on that date."},
      {"over-allocated",
       append(json({{"id", "a2"},
                    {"type", "allocation"},
                    {"amount", 2'001},
                    {"date", "2025-01-06"},
                    {"playerId", "p2"},
                    {"source", "Bake sale"}})),
       "Fundraising allocations exceed received funds."},
      {"claim receipt blanked", entry(6, "receipt", " "),
       "A settled reimbursement must retain its receipt reference."},
      {"reversing a settled claim",
       append(json({{"id", "rev2"},
                    {"type", "reversal"},
                    {"amount", 900},
                    {"date", "2025-01-06"},
                    {"reversalOf", "e1"},
                    {"note", "no"}})),
       "Reverse reimbursement payment before its expense."},
      {"saved amount as a real", entry(2, "amount", 2'500.0),
       "Amount must be positive integer cents."},
      {"claim receipt removed", [](json& s) { s["book"]["entries"][6].erase("receipt"); },
       "Reimbursement requires an unpaid expense and receipt reference."},
      {"saved entry's keys reordered",
       [](json& s) {
         json& e = s["book"]["entries"][3];
         // The keys are put back in reverse, so the entry has the same values but different bytes.
         // It can no longer pass as the stored entry's own text and must be parsed, and it is then
         // accepted because nothing financial changed. The copy is built aside since `e` is still
         // being read.
         json reordered = json::object();
         for (auto it = e.rbegin(); it != e.rend(); ++it) reordered[it.key()] = it.value();
         e = reordered;
       },
       ""},
      {"saved entry as a list", [](json& s) { s["book"]["entries"][1] = json::array(); },
       "Financial changes require a reversal."},
      {"new entry not an object", append(json("x")), "Invalid transaction."},
      {"id with escapes",
       append(json({{"id", "q\"\n\x01\u00e9"},
                    {"type", "charge"},
                    {"amount", 7},
                    {"date", "2025-01-07"},
                    {"playerId", "p2"}})),
       ""},
      {"same escaped id again",
       append(json({{"id", "q\"\n\x01\u00e9"},
                    {"type", "charge"},
                    {"amount", 8},
                    {"date", "2025-01-07"},
                    {"playerId", "p2"}})),
       "Duplicate or invalid transaction ID."},
      {"receipt added", entry(2, "receipt", "R-pay"), ""},
      {"reported mark", entry(3, "reported", true), ""},
      {"non-ASCII append",
       append(json({{"id", "pay2"},
                    {"type", "payment"},
                    {"amount", 1},
                    {"date", "2025-01-07"},
                    {"account", "Zelle"},
                    {"playerId", "p2"},
                    {"note", "caf\u00e9 \u2713 \U0001F600"}})),
       ""},
  };

  // The write() path gets its own database; in a shared one the first save would raise the
  // revision and turn the second into a Conflict.
  const std::filesystem::path old_db = home_.path() / "old.sqlite3";
  json state = state_with(base);
  int revision = 0;
  // The route's path: the body read as its stored form. Odd saves come from
  // a fresh store (nothing kept from the save before, as after a restart),
  // and bodies alternate between the page's compact text and an indented one.
  int saves = 0;
  auto save_new = [&](const json& payload) {
    ++saves;
    // Over four saves this goes through every pairing of body and store: save 1 is compact from a
    // fresh store, 2 indented from store_, 3 indented from a fresh one, 4 compact from store_.
    // Because fresh stores save in between, the lines store_ kept can be older than the row, as in
    // the repeated escaped id, which is save 22 after a fresh store wrote save 21.
    std::string body = saves % 4 < 2 ? dumps_compact(payload) : dumps_file(payload);
    auto line = line_form(body, STATE_ENTRIES_PATH);
    if (!line) ADD_FAILURE() << "no line form";
    // The lambda returns a string, so it cannot use ASSERT, which returns nothing. It records the
    // failure and leaves before the empty optional is used.
    if (!line) return std::string("no line form");
    LedgerStore fresh(db_path_);
    const LedgerStore& store = saves % 2 ? fresh : store_;
    return message_of([&] { store.write_line(ctx, std::move(*line), body); });
  };
  // A new store for each save, so nothing is kept between calls, and the body goes through text
  // and back so that write() receives what a parser would give it.
  auto save_old = [&](const json& payload) {
    std::string body = dumps_compact(payload);
    return message_of([&] { LedgerStore(old_db).write(ctx, json::parse(body)); });
  };
  json first = {{"scope", ctx["scope"]}, {"revision", 0}, {"state", state}};
  ASSERT_EQ(save_new(first), "");
  ASSERT_EQ(save_old(first), "");
  revision = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json candidate = state;
    c.change(candidate);
    json payload = {{"scope", ctx["scope"]}, {"revision", revision}, {"state", candidate}};
    std::string now = save_new(payload);
    EXPECT_EQ(now, c.message);
    EXPECT_EQ(save_old(payload), now);
    // Checked for refused saves too: a refusal must leave both rows as they were.
    EXPECT_EQ(row(db_path_), row(old_db));
    // Only an accepted save moves the state and the revision on. If these fell behind the row,
    // every later case would end as a Conflict.
    if (now.empty()) {
      state = candidate;
      ++revision;
    }
    // The cases build on one another, so after a mismatch the rest would only repeat it.
    if (HasFailure()) return;
  }
  // Five of the cases are accepted, so the row ends at revision 6, holding the text that
  // serialising the final state afresh would give.
  EXPECT_EQ(row(db_path_), std::to_string(revision) + ":" + state_text(state));
}

// After a restart the stored text is compared, a piece at a time, with the
// body's state less its new entries; whenever it is not that, byte for byte
// (another frame, another history, another form), the stored text is read
// whole. Every way gives the parsed path's answer and bytes.
TEST_F(FinanceFixture, FirstSaveAfterARestartReadsTheStoredTextInPlaceOrWhole) {
  json ctx = ledger_context();
  const std::vector<json> saved = {opening("o1", 100), opening("o2", 50, "Venmo")};
  const json added = opening("o3", 70, "Zelle");
  auto with = [&](std::vector<json> entries, const std::function<void(json&)>& change) {
    json state = state_with(std::move(entries));
    if (change) change(state);
    return state;
  };
  struct Case {
    const char* name;
    std::string stored;  // the row's text
    json candidate;
    const char* message;  // "" for an accepted save
  };
  const std::string stored = state_text(state_with(saved));
  // The same state without the spaces after commas and colons: equal when parsed, but not byte for
  // byte.
  std::string compact = dumps_compact(state_with(saved));
  std::string same_size = stored;
  // The search finds o1's amount, and both texts are 13 characters long, so the stored text keeps
  // its size. A comparison by length alone would miss the change.
  same_size.replace(same_size.find("\"amount\": 100"), 13, "\"amount\": 900");
  // A stored text of several pieces (twenty payments with long notes), its
  // last entry past the first 64 KiB.
  std::vector<json> long_saved = {opening("o1", 100)};
  // Twenty notes of 3,900 characters make 78,000 bytes, more than 64 KiB (65,536), which pushes
  // the final o2 past the first piece.
  for (int k = 0; k < 20; ++k) {
    long_saved.push_back({{"id", "p" + std::to_string(k)},
                          {"type", "payment"},
                          {"amount", 10},
                          {"date", "2025-01-02"},
                          {"account", "Bank"},
                          {"playerId", "p1"},
                          {"note", std::string(3900, 'n')}});
  }
  long_saved.push_back(opening("o2", 50, "Venmo"));
  const std::string long_stored = state_text(state_with(long_saved));
  std::string long_same_size = long_stored;
  // Searched from the end, since o2 is the last entry. The assertion after it keeps the case
  // honest: if the notes were shortened, the change would fall in the first piece and the later
  // ones would go untested.
  const std::size_t last_amount = long_same_size.rfind("\"amount\": 50");
  ASSERT_GT(last_amount, std::size_t{64 * 1024});
  long_same_size.replace(last_amount, 12, "\"amount\": 90");
  std::vector<json> long_more = long_saved;
  long_more.push_back(added);
  const json long_state = state_with(long_more);
  // Each case starts from its own planted row at revision 1, so unlike a running history the order
  // here does not matter. The last one drops the closing brace of the stored text, and its message
  // is that of a StorageError.
  const std::vector<Case> cases = {
      {"one entry added", stored, state_with({saved[0], saved[1], added}), ""},
      {"one added to a long stored text", long_stored, long_state, ""},
      {"a long stored text changed past its first piece", long_same_size, long_state,
       "Financial changes require a reversal."},
      {"three added", state_text(state_with({})), state_with({saved[0], saved[1], added}), ""},
      {"the same state again", stored, state_with(saved), ""},
      {"budget changed too", stored,
       with({saved[0], saved[1], added}, [](json& s) { s["budget"]["Team Meals"] = 5; }), ""},
      {"payment plan added too", stored,
       with({saved[0], saved[1], added},
            [](json& s) {
              s["paymentPlan"] = {{"upfront", 1}, {"later", 2}};
            }),
       ""},
      {"saved receipt added", stored,
       with({saved[0], saved[1], added}, [](json& s) { s["book"]["entries"][0]["receipt"] = "R"; }),
       ""},
      {"stored in another form", compact, state_with({saved[0], saved[1], added}), ""},
      {"a stored amount of the same length", same_size, state_with({saved[0], saved[1], added}),
       "Financial changes require a reversal."},
      {"an entry put before the saved ones", stored, state_with({added, saved[0], saved[1]}),
       "Financial changes require a reversal."},
      {"a saved entry deleted", stored, state_with({saved[0]}),
       "Ledger history cannot be deleted; use a correction."},
      {"stored text not JSON", stored.substr(0, stored.size() - 1),
       state_with({saved[0], saved[1], added}), "stored ledger is not a JSON object"},
  };
  const std::filesystem::path old_db = home_.path() / "old.sqlite3";
  auto put = [&](const std::filesystem::path& path, const std::string& text) {
    db(path, Lock::kWrite, [&](SQLite::Database& d) {
      // Replacing the row also puts the revision back to 1, whatever the case before it saved.
      SQLite::Statement q(d, "INSERT OR REPLACE INTO ledgers VALUES (?, 1, ?)");
      q.bind(1, ctx["scope"].get<std::string>());
      q.bind(2, text);
      q.exec();
    });
  };
  auto row = [&](const std::filesystem::path& path) {
    std::string text;
    db(path, Lock::kRead, [&](SQLite::Database& d) {
      SQLite::Statement q(d, "SELECT revision || ':' || state FROM ledgers");
      if (q.executeStep()) text = q.getColumn(0).getString();
    });
    return text;
  };
  // The sentence, or the storage error's.
  auto outcome = [](const std::function<void()>& call) -> std::string {
    // message_of() handles a FinanceError and lets a StorageError through to the catch here.
    // Either way the two save paths can be compared by their text.
    try {
      return message_of(call);
    } catch (const StorageError& e) {
      return e.what();
    }
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put(db_path_, c.stored);
    put(old_db, c.stored);
    const json payload = {{"scope", ctx["scope"]}, {"revision", 1}, {"state", c.candidate}};
    // The temporary store has an empty cache, which is the position of a process that has just
    // started: it has only the row to compare the body with.
    const std::string now = outcome([&] { save_line(LedgerStore(db_path_), ctx, payload); });
    EXPECT_EQ(now, c.message);
    EXPECT_EQ(outcome([&] { LedgerStore(old_db).write(ctx, payload); }), now);
    EXPECT_EQ(row(db_path_), row(old_db));
    if (now.empty()) {
      // Both rows being equal would not show that they are right, so an accepted save is also
      // compared with the candidate's own text, at revision 1 + 1 = 2.
      EXPECT_EQ(row(db_path_), "2:" + state_text(c.candidate));
    }
  }

  // The state this store saved last, then the row rewritten behind its back
  // at the same revision and size: the next save is judged by the row.
  SCOPED_TRACE("the row rewritten after this store's save");
  put(db_path_, stored);
  const LedgerStore kept(db_path_);
  const json three = state_with({saved[0], saved[1], added});
  ASSERT_EQ(outcome([&] {
              save_line(kept, ctx, {{"scope", ctx["scope"]}, {"revision", 1}, {"state", three}});
            }),
            "");
  std::string rewritten = state_text(three);
  // o3 becomes 90 in the row while `kept` still holds the lines with 70. Length and revision stay
  // the same, so neither can give the change away.
  rewritten.replace(rewritten.find("\"amount\": 70"), 12, "\"amount\": 90");
  db(db_path_, Lock::kWrite, [&](SQLite::Database& d) {
    SQLite::Statement q(d, "UPDATE ledgers SET state = ?");
    q.bind(1, rewritten);
    q.exec();
  });
  // The other database still has the row of the last case, so it is replaced outright with the
  // same text and revision 2.
  db(old_db, Lock::kWrite, [&](SQLite::Database& d) {
    SQLite::Statement q(d, "INSERT OR REPLACE INTO ledgers VALUES (?, 2, ?)");
    q.bind(1, ctx["scope"].get<std::string>());
    q.bind(2, rewritten);
    q.exec();
  });
  // Against the kept lines this would be a plain append of o4. Against the row it changes o3 from
  // 90 back to 70, so it has to be refused; accepting it would silently undo the other writer's
  // change.
  const json four = {{"scope", ctx["scope"]},
                     {"revision", 2},
                     {"state", state_with({saved[0], saved[1], added, opening("o4", 5, "Cash")})}};
  const std::string now = outcome([&] { save_line(kept, ctx, four); });
  EXPECT_EQ(now, "Financial changes require a reversal.");
  EXPECT_EQ(outcome([&] { LedgerStore(old_db).write(ctx, four); }), now);
  EXPECT_EQ(row(db_path_), row(old_db));
}

TEST_F(FinanceFixture, FailedUnitOfWorkRollsBack) {
  json ctx = ledger_context();
  // The insert itself succeeds, and the exception comes after it, inside the same transaction.
  // db() must both undo the insert and let the FinanceError reach the caller.
  EXPECT_THROW(db(db_path_, Lock::kWrite,
                  [&](SQLite::Database& d) {
                    d.exec("INSERT INTO restore_history (scope, backup) VALUES ('s', '{}')");
                    throw FinanceError("stop");
                  }),
               FinanceError);
  db(db_path_, Lock::kRead, [](SQLite::Database& d) {
    // Counted in a new unit of work with its own connection, which sees only what was committed.
    EXPECT_EQ(d.execAndGet("SELECT COUNT(*) FROM restore_history").getInt(), 0);
  });
}

}  // namespace
}  // namespace orvane::finance
