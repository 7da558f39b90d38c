// The window on a private X display: its fixed layout (with a screenshot for
// people to look at), the page buttons before and after ready, the poll of the
// queue, the failure texts and Quit.
#include "launcher/launcher_window.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Output.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <X11/Xutil.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include "launcher/worker.h"
#include "tests/support/xvfb.h"

// Font lookups in fontconfig and Xft keep caches for the life of the process.
extern "C" const char* __lsan_default_suppressions() {
  // LeakSanitizer finds this hook by its fixed name. Each "leak:" line drops reports whose
  // allocation stack passes through the named library; other leaks in the process are still
  // reported.
  return "leak:libfontconfig.so\nleak:libXft.so\nleak:libX11.so\n";
}

namespace orvane {
namespace {

using testing::Xvfb;

// Each test gets its own queue and an already shown window. Instead of starting a browser or
// writing a file, the two actions append to opened_ and recorded_, so a test can compare exact
// addresses and their order.
class LauncherWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // One X server serves the whole suite because FLTK keeps the display connection it opens
    // first. Its name must be set before the first show(), which opens that connection.
    xvfb_ = new Xvfb();
    Fl::display(xvfb_->display().c_str());
  }
  static void TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
  }

  void SetUp() override {
    window_ = std::make_unique<LauncherWindow>(
        queue_,
        WindowActions{
            .open_url = [this](const std::string& url) { opened_.push_back(url); },
            .record_address = [this](const std::string& url) { recorded_.push_back(url); }});
    window_->show();
    settle();
  }

  // Lets FLTK map and draw the window.
  static void settle() {
    // Fl::wait returns early when an event arrives, so this takes at most about 0.2 seconds (20 x
    // 0.01). The flush then draws what is still marked as damaged.
    for (int i = 0; i < 20; ++i) Fl::wait(0.01);
    Fl::flush();
  }

  // Clicks "Manager", "Treasurer" and "Setup" through their widgets' callbacks.
  void press_all_pages() {
    // Running the callbacks directly needs no mouse events or coordinates. The order of the labels
    // is the order in which addresses reach opened_.
    for (const char* label : {"Manager", "Treasurer", "Setup"}) button(label)->do_callback();
  }

  // Compares whole labels, so "Orvane" does not match "Quit Orvane". Widgets without a label are
  // skipped, and a missing label is recorded as a test failure.
  Fl_Widget* button(const std::string& label) {
    for (Fl_Widget* widget : widgets()) {
      if (widget->label() != nullptr && label == widget->label()) return widget;
    }
    ADD_FAILURE() << "no button " << label;
    return nullptr;
  }

  // The window's children from top to bottom (the frame's content).
  std::vector<Fl_Widget*> widgets() {
    // The order in which children were added is the order the layout test indexes: 3 to 5 are the
    // page buttons and 7 is Quit.
    std::vector<Fl_Widget*> all;
    Fl_Window& w = window_->window();
    for (int i = 0; i < w.children(); ++i) all.push_back(w.child(i));
    return all;
  }

  // Saves what the display shows of the window as a binary PPM file.
  void screenshot(const std::string& name) {
    settle();
    Fl_Window& w = window_->window();
    // fl_read_image reads from the current drawing window, so the window has to be made current
    // first.
    w.make_current();
    // Given a null buffer, FLTK allocates one with new[], which is why delete[] frees it below.
    // Without an alpha value it holds three bytes per pixel, just what the P6 format wants: 510 x
    // 310 x 3 = 474300 bytes.
    uchar* pixels = fl_read_image(nullptr, 0, 0, w.w(), w.h());
    ASSERT_NE(pixels, nullptr);
    const char* tmp = std::getenv("ORVANE_TEST_TMP");
    std::filesystem::path dir = tmp && *tmp ? tmp : "/tmp";
    std::filesystem::create_directories(dir);
    std::ofstream out(dir / name, std::ios::binary);
    out << "P6\n" << w.w() << " " << w.h() << "\n255\n";
    out.write(reinterpret_cast<const char*>(pixels),
              static_cast<std::streamsize>(w.w()) * w.h() * 3);
    delete[] pixels;
  }

  static Xvfb* xvfb_;
  LauncherQueue queue_;
  std::vector<std::string> opened_;
  std::vector<std::string> recorded_;
  // Declared last so that it is destroyed first: the window refers to queue_, and its actions
  // write to opened_ and recorded_.
  std::unique_ptr<LauncherWindow> window_;
};

Xvfb* LauncherWindowTest::xvfb_ = nullptr;

TEST_F(LauncherWindowTest, FixedLayoutWithEveryTextVisible) {
  Fl_Window& w = window_->window();
  EXPECT_STREQ(w.label(), "Orvane");
  EXPECT_EQ(w.w(), 510);
  EXPECT_EQ(w.h(), 310);
  EXPECT_EQ(w.resizable(), nullptr);
  // Reads back the size hints FLTK gave the X server. Equal minimum and maximum sizes are what
  // tell a window manager that the window cannot be resized.
  XSizeHints hints{};
  long supplied = 0;
  ASSERT_TRUE(XGetWMNormalHints(fl_display, fl_xid(&w), &hints, &supplied));
  EXPECT_TRUE(hints.flags & PMinSize);
  EXPECT_TRUE(hints.flags & PMaxSize);
  EXPECT_EQ(hints.min_width, 510);
  EXPECT_EQ(hints.max_width, 510);
  EXPECT_EQ(hints.min_height, 310);
  EXPECT_EQ(hints.max_height, 310);

  // Set the longest status text: it must fit as well as the first one.
  queue_.push(LauncherReady{"http://127.0.0.1:8765/", [] {}});
  window_->poll();

  const auto all = widgets();
  // An assertion, not an expectation, because the loop and the fixed indices below would read past
  // the end of a shorter list.
  ASSERT_EQ(all.size(), 8u);
  // A null entry skips the literal label check. The status and the note are compared with texts
  // instead, and the address entry has no expected label.
  const char* labels[] = {"Orvane",    nullptr, nullptr, "Manager",
                          "Treasurer", "Setup", nullptr, "Quit Orvane"};
  const std::string texts[] = {
      "Orvane", std::string(kReadyText),    "",           "Manager", "Treasurer",
      "Setup",  std::string(kKeepOpenText), "Quit Orvane"};
  // Starts at the margin, so the first widget must begin at y = 24 or lower down.
  int previous_bottom = 24;
  for (std::size_t i = 0; i < all.size(); ++i) {
    Fl_Widget* widget = all[i];
    SCOPED_TRACE(texts[i].empty() ? "entry" : texts[i]);
    if (labels[i] != nullptr) {
      EXPECT_STREQ(widget->label(), labels[i]);
    }
    // Inside the 24-pixel margin.
    EXPECT_GE(widget->x(), 24);
    EXPECT_LE(widget->x() + widget->w(), 510 - 24);
    EXPECT_LE(widget->y() + widget->h(), 310 - 24);
    // Rows go down the window; the three page buttons share one row.
    const bool same_row = i == 4 || i == 5;
    if (same_row) {
      EXPECT_EQ(widget->y(), all[3]->y());
      EXPECT_EQ(widget->x(), all[i - 1]->x() + all[i - 1]->w() + 8);
    } else {
      EXPECT_GE(widget->y(), previous_bottom);
      previous_bottom = widget->y() + widget->h();
    }
    if (!texts[i].empty() && widget->label() != nullptr) {
      EXPECT_EQ(texts[i], widget->label());
      // fl_measure uses the current font, so the widget's own font and size must be set before
      // measuring.
      fl_font(widget->labelfont(), widget->labelsize());
      // A nonzero width makes fl_measure wrap the text at that width; zero measures it unwrapped.
      // A wrapped label can therefore fail by height, an unwrapped one by its natural width.
      int text_w = widget->align() & FL_ALIGN_WRAP ? widget->w() : 0;
      int text_h = 0;
      fl_measure(widget->label(), text_w, text_h);
      EXPECT_LE(text_w, widget->w());
      EXPECT_LE(text_h, widget->h());
    }
  }
  // Labels are left-aligned, the wrapped ones at 455 pixels; Quit sits at the right edge.
  EXPECT_EQ(all[1]->w(), 455);
  EXPECT_EQ(all[6]->w(), 455);
  EXPECT_TRUE(all[0]->align() & FL_ALIGN_LEFT);
  EXPECT_EQ(all[0]->labelsize(), 25);
  EXPECT_EQ(all[0]->labelfont(), FL_HELVETICA_BOLD);
  EXPECT_EQ(all[7]->x() + all[7]->w(), 510 - 24);
  EXPECT_EQ(all[2]->w(), 510 - 48);                      // the address entry stretches across
  EXPECT_NE(dynamic_cast<Fl_Output*>(all[2]), nullptr);  // read-only
  screenshot("launcher-window-ready.ppm");
}

TEST_F(LauncherWindowTest, PageButtonsDoNothingBeforeReady) {
  EXPECT_EQ(window_->status(), kStartingText);
  press_all_pages();
  window_->poll();  // nothing queued
  EXPECT_TRUE(opened_.empty());
  EXPECT_EQ(window_->address(), "");
  screenshot("launcher-window-starting.ppm");
}

TEST_F(LauncherWindowTest, ReadyShowsRecordsAndOpensTheAddress) {
  queue_.push(LauncherReady{"http://127.0.0.1:8766/", [] {}});
  window_->poll();
  EXPECT_EQ(window_->address(), "http://127.0.0.1:8766/");
  EXPECT_EQ(window_->status(), kReadyText);
  EXPECT_EQ(recorded_, std::vector<std::string>{"http://127.0.0.1:8766/"});
  EXPECT_EQ(opened_, std::vector<std::string>{"http://127.0.0.1:8766/"});
  // The ready event itself opened the address once. Clearing that entry leaves just the three
  // clicks to compare.
  opened_.clear();
  press_all_pages();
  EXPECT_EQ(opened_,
            (std::vector<std::string>{"http://127.0.0.1:8766/", "http://127.0.0.1:8766/finance",
                                      "http://127.0.0.1:8766/setup"}));
}

TEST_F(LauncherWindowTest, FailuresShowTheirTextAndLeaveTheButtonsIdle) {
  // Both messages go through the same window, so the second round also shows that a later failure
  // replaces the earlier text.
  for (auto message : {kNoPortMessage, kStartFailedMessage}) {
    SCOPED_TRACE(message);
    queue_.push(LauncherFailed{std::string(message)});
    window_->poll();
    EXPECT_EQ(window_->status(), message);
    press_all_pages();
    EXPECT_TRUE(opened_.empty());
    EXPECT_TRUE(recorded_.empty());
  }
  screenshot("launcher-window-failed.ppm");
}

TEST_F(LauncherWindowTest, PollingPicksUpWhatTheWorkerPutsLaterOneItemPerPoll) {
  window_->start_polling();
  // Both items are pushed back to back about 100 ms after polling began, so a poll that drained
  // the whole queue would skip past "first" and fail the comparison below.
  std::thread worker([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    queue_.push(LauncherFailed{"first"});
    queue_.push(LauncherReady{"http://127.0.0.1:8767/", [] {}});
  });
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::string> seen;
  // Fl::wait runs the polling timer on this thread. The 10-second limit turns a poll that does not
  // happen into a failed check instead of a hang.
  while (window_->address().empty() &&
         std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
    Fl::wait(0.02);
    // Stores changes of status, not every sample. Since it runs after the wait, the pass in which
    // the address appears also records kReadyText before the loop ends.
    if (seen.empty() || seen.back() != window_->status()) seen.push_back(window_->status());
  }
  worker.join();
  EXPECT_EQ(window_->address(), "http://127.0.0.1:8767/");
  // Each poll takes one item: "first" was shown before the address arrived.
  EXPECT_EQ(seen, (std::vector<std::string>{std::string(kStartingText), "first",
                                            std::string(kReadyText)}));
}

TEST_F(LauncherWindowTest, QuitStopsTheServerOnItsOwnThreadAndClosesTheWindow) {
  const struct {
    const char* name;
    bool close_button;
  } cases[] = {{"Quit Orvane", false}, {"the window's close button", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::promise<std::thread::id> stopped_on;
    std::promise<void> release;
    auto released = release.get_future().share();
    // The shutdown reports its thread and then blocks until release is set. If quit() ran it on
    // the window's thread, the test would hang in the callback. The shared future is copied
    // because std::function needs a copyable callable, which a promise is not.
    queue_.push(LauncherReady{"http://127.0.0.1:8768/", [&stopped_on, released] {
                                stopped_on.set_value(std::this_thread::get_id());
                                released.wait();  // a server slow to stop does not hold the window
                              }});
    // The second case reuses the window that the first one hid, so it must be shown again.
    // start_polling() polls at once, which hands over this round's shutdown before the click.
    window_->show();
    window_->start_polling();
    ASSERT_TRUE(window_->window().shown());
    if (c.close_button) {
      // FLTK runs the window's own callback when the window manager asks it to close.
      window_->window().do_callback();
    } else {
      button("Quit Orvane")->do_callback();
    }
    // Checked while the shutdown is still blocked, which proves that hiding does not wait for the
    // server.
    EXPECT_FALSE(window_->window().shown());
    auto stopper = stopped_on.get_future();
    ASSERT_EQ(stopper.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_NE(stopper.get(), std::this_thread::get_id());
    release.set_value();
  }
}

TEST_F(LauncherWindowTest, QuitBeforeReadyClosesTheWindow) {
  button("Quit Orvane")->do_callback();
  EXPECT_FALSE(window_->window().shown());
  EXPECT_EQ(Fl::first_window(), nullptr);  // Fl::run() would return now
}

}  // namespace
}  // namespace orvane
