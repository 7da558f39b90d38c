// The line is the stored form: members separated by ", ", a key and its
// value by ": ", strings escaped only where they must be. A string with an
// escape is decoded by the JSON reader; nested values are skipped.
#include "finance/saved_entry.h"

#include <charconv>
#include <cstdint>
#include <utility>

#include "common/json_reader.h"
#include "common/time_util.h"
#include "finance/ledger.h"

namespace orvane::finance {
namespace {

// Walks forward over one line without copying: tokens are views into it. A take() that fails
// leaves the position alone, but a failed token call may leave it mid-token or one past the end,
// so the caller has to give up on the line then.
class LineCursor {
 public:
  explicit LineCursor(std::string_view line) : s_(line) {}

  bool take(char c) {
    if (i_ >= s_.size() || s_[i_] != c) return false;
    ++i_;
    return true;
  }
  bool take(std::string_view word) {
    if (s_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }
  bool at(char c) const { return i_ < s_.size() && s_[i_] == c; }
  bool done() const { return i_ == s_.size(); }

  // A string token (quotes included) and whether it holds an escape.
  bool string_token(std::string_view& token, bool& escaped) {
    const std::size_t start = i_;
    if (!take('"')) return false;
    escaped = false;
    while (i_ < s_.size() && s_[i_] != '"') {
      // A backslash steps over two characters, so the quote in `"a\"b"` does not end the token. If
      // the line ends in a backslash, i_ lands one past the size; take() tests with >= and fails
      // there.
      if (s_[i_] == '\\') escaped = true, ++i_;
      ++i_;
    }
    if (!take('"')) return false;
    token = s_.substr(start, i_ - start);
    return true;
  }

  // Any value; `token` is its text.
  bool value_token(std::string_view& token, bool& escaped) {
    escaped = false;
    if (at('"')) return string_token(token, escaped);
    const std::size_t start = i_;
    int depth = 0;
    // Ends at the comma or closing bracket that belongs to the enclosing object and leaves it
    // unread. In `[1, 2], "x"` the first comma is at depth 1 and is passed; the second is at depth
    // 0 and stops the walk.
    while (i_ < s_.size()) {
      const char c = s_[i_];
      // Strings are consumed whole, so brackets and commas inside them do not count.
      if (c == '"') {
        std::string_view inner;
        bool unused;
        if (!string_token(inner, unused)) return false;
        continue;
      }
      if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (depth == 0) break;
        --depth;
      } else if (c == ',' && depth == 0) {
        break;
      }
      ++i_;
    }
    // Refuses a nested value still open at the end of the line, and an empty value; callers may
    // thus read the token's first character.
    if (depth != 0 || i_ == start) return false;
    token = s_.substr(start, i_ - start);
    return true;
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

}  // namespace

std::optional<SavedEntry> read_saved_entry(std::string_view line,
                                           std::deque<std::string>& decoded) {
  SavedEntry saved;
  ActiveEntry& e = saved.entry;
  // Held apart until the whole line is read, since keys may come in any order. A repeated key
  // overwrites the earlier value.
  TextField id, type, date;
  std::string_view amount;
  // The field a key names; nullptr for the keys the walk does not read.
  auto slot = [&](std::string_view key) -> TextField* {
    // The length picks the few names worth comparing; "amount" never gets here, as the loop takes
    // it first.
    switch (key.size()) {
      case 2:
        return key == "id" ? &id : nullptr;
      case 4:
        return key == "type"   ? &type
               : key == "date" ? &date
               : key == "from" ? &e.from
               : key == "note" ? &saved.correction.note
                               : nullptr;
      case 6:
        return key == "gameId" ? &e.game : key == "source" ? &e.source : nullptr;
      case 7:
        return key == "account"   ? &e.account
               : key == "claimId" ? &e.claim
               : key == "receipt" ? &e.receipt
                                  : nullptr;
      case 10:
        return key == "reversalOf" ? &saved.correction.reversal_of : nullptr;
      default:
        return nullptr;
    }
  };
  LineCursor cursor(line);
  if (!cursor.take('{')) return std::nullopt;
  if (!cursor.at('}')) {
    do {
      std::string_view key, value;
      bool escaped_key, escaped;
      if (!cursor.string_token(key, escaped_key) || !cursor.take(": ") ||
          !cursor.value_token(value, escaped)) {
        return std::nullopt;
      }
      // `continue` goes to the loop's condition, so the separator is still consumed.
      if (escaped_key) continue;  // none of the keys below needs an escape
      key = key.substr(1, key.size() - 2);
      // Kept as raw text: a quoted amount retains its quote and fails the number parse below.
      if (key == "amount") {
        amount = value;
        continue;
      }
      TextField* field = slot(key);
      if (!field) continue;
      if (value.front() != '"') {
        *field = std::nullopt;  // not text: as if absent
      } else if (!escaped) {
        *field = value.substr(1, value.size() - 2);
      } else {
        auto text = read_json_fast(value);
        if (!text || !text->is_string()) return std::nullopt;
        // A deque's push_back leaves its existing elements in place, so views into earlier decoded
        // strings stay valid.
        decoded.push_back(std::move(text->get_ref<std::string&>()));
        *field = std::string_view(decoded.back());
      }
    } while (cursor.take(", "));
  }
  // Also refuses text after the closing brace.
  if (!cursor.take('}') || !cursor.done()) return std::nullopt;

  e.type = type ? entry_type(*type) : EntryType::kUnknown;
  // The parse must use up the whole token: `12x` stops at the x, so `end` falls short and the
  // entry is refused. A missing amount is an empty view, refused below too.
  auto [end, error] = std::from_chars(amount.data(), amount.data() + amount.size(), e.amount);
  e.day = date ? date_number(*date) : 0;
  const bool sourced = e.type == EntryType::kFundraising || e.type == EntryType::kAllocation;
  if (!id || e.type == EntryType::kUnknown || amount.empty() || error != std::errc() ||
      end != amount.data() + amount.size() || e.amount < 1 || e.amount > MAX_AMOUNT || e.day == 0 ||
      (sourced && !e.source)) {
    return std::nullopt;
  }
  e.id = *id;
  return saved;
}

}  // namespace orvane::finance
