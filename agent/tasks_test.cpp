#include "agent/tasks.h"

#include <gtest/gtest.h>

#include "common/json_util.h"

namespace orvane::agent {
namespace {

json task(const char* id, const char* title = "t") { return {{"id", id}, {"title", title}}; }

// "list:id,id list:id" for a tasks object, the lists in page order.
std::string layout(const json& tasks) {
  std::string out;
  for (const char* list : TASK_LISTS) {
    out += std::string(out.empty() ? "" : " ") + list + ":";
    bool first = true;
    for (const json& t : tasks[list]) {
      out += (first ? "" : ",") + id_text(t["id"]);
      first = false;
    }
  }
  return out;
}

const json kTasks = {{"now", {task("a"), task("b")}},
                     {"week", {task("c")}},
                     {"later", json::array()},
                     {"done", {task("d")}}};

TEST(MoveTask, MovesBetweenListsAndTicksDone) {
  struct Case {
    const char* id;
    const char* list;
    const char* layout;  // "" : refused
  };
  const Case cases[] = {
      {"a", "done", "now:b week:c later: done:a,d"},
      {"b", "week", "now:a week:c,b later: done:d"},
      {"d", "now", "now:a,b,d week:c later: done:"},
      {"c", "later", "now:a,b week: later:c done:d"},
      {"a", "now", "now:b,a week:c later: done:d"},
      {"zz", "done", ""},
      {"a", "someday", ""},
      {"", "done", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " -> " + c.list);
    auto moved = move_task(kTasks, c.id, c.list, "2025-03-06T10:00:00Z");
    if (!*c.layout) {
      EXPECT_FALSE(moved.has_value());
      continue;
    }
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(layout(*moved), c.layout);
  }
  // Ticked done: when and by whom; put back: no longer done.
  json done = *move_task(kTasks, "a", "done", "2025-03-06T10:00:00Z");
  EXPECT_EQ(done["done"][0]["done_at"], "2025-03-06T10:00:00Z");
  EXPECT_EQ(done["done"][0]["placed"], "done");
  EXPECT_EQ(done["done"][0]["title"], "t");
  json back = *move_task(done, "a", "now", "2025-03-07T10:00:00Z");
  EXPECT_FALSE(back["now"][1].contains("done_at"));
  EXPECT_EQ(back["now"][1]["placed"], "now");
  // Numbers as ids match by their text; missing lists read as empty.
  json numeric = {{"now", {{{"id", 7}}}}};
  EXPECT_EQ(layout(*move_task(numeric, "7", "done", "x")), "now: week: later: done:7");
}

// The model's next answer cannot reopen a ticked task or undo a move.
TEST(KeepPlaced, TheManagersChoicesHoldAgainstTheModel) {
  json previous = *move_task(kTasks, "a", "done", "2025-03-06T10:00:00Z");
  previous = *move_task(previous, "c", "later", "2025-03-06T10:00:00Z");
  struct Case {
    const char* name;
    json answer;
    const char* layout;
  };
  const Case cases[] = {
      {"the model carries everything as it was", previous, "now:b week: later:c done:a,d"},
      {"the model reopens a and moves c back",
       {{"now", {task("a", "new text"), task("b")}},
        {"week", {task("c")}},
        {"later", json::array()},
        {"done", {task("d")}}},
       "now:b week: later:c done:a,d"},
      {"the model drops both, adds e",
       {{"now", {task("b"), task("e")}},
        {"week", json::array()},
        {"later", json::array()},
        {"done", json::array()}},
       "now:b,e week: later:c done:a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json kept = keep_placed(c.answer, previous);
    EXPECT_EQ(layout(kept), c.layout);
    EXPECT_EQ(kept["done"][0]["done_at"], "2025-03-06T10:00:00Z");
  }
  // The model's newer text of a placed task is kept.
  json kept = keep_placed(cases[1].answer, previous);
  EXPECT_EQ(kept["done"][0]["title"], "new text");
  // Nothing placed: the answer passes unchanged.
  EXPECT_EQ(keep_placed(cases[2].answer, kTasks), cases[2].answer);
}

}  // namespace
}  // namespace orvane::agent
