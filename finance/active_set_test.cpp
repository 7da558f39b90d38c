#include "finance/active_set.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>

namespace orvane::finance {
namespace {

// The ids' index is sized from the book; a walk that sees more ids than the
// book was announced with still finds each one, and only once.
TEST(ActiveSet, FindsEveryIdSeenPastTheSizeItWasMadeFor) {
  ActiveSet active({20250101});
  std::deque<std::string> ids;
  std::deque<ActiveEntry> records;
  for (int i = 0; i < 1000; ++i) {
    ids.push_back("id-" + std::to_string(i));
    ASSERT_TRUE(active.first_sight(ids.back())) << ids.back();
    ActiveEntry record;
    record.type = EntryType::kOpening;
    record.day = 20250101;
    record.amount = 10;
    record.id = ids.back();
    record.account = std::string_view("Bank");
    records.push_back(record);
    if (i % 2 == 0) active.activate(records.back());
  }
  for (int i = 0; i < 1000; ++i) {
    SCOPED_TRACE(ids[i]);
    EXPECT_FALSE(active.first_sight(ids[i]));
    const ActiveEntry* found = active.find(std::string_view(ids[i]));
    EXPECT_EQ(found, i % 2 == 0 ? &records[i] : nullptr);
  }
  EXPECT_EQ(active.find(std::string_view("id-1000")), nullptr);
  EXPECT_EQ(active.find(std::nullopt), nullptr);
  EXPECT_EQ(active.balance(0), 500 * 10);

  // A reversed entry is seen but no longer active, and its money is gone.
  active.deactivate(records[0]);
  EXPECT_EQ(active.find(std::string_view(ids[0])), nullptr);
  EXPECT_FALSE(active.first_sight(ids[0]));
  EXPECT_EQ(active.balance(0), 499 * 10);
  EXPECT_EQ(active.balance_on(0, 20250101), 499 * 10);
}

}  // namespace
}  // namespace orvane::finance
