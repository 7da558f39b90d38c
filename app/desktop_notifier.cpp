// Every libnotify call happens on the notifier's own thread, inside its GLib
// main context (pushed as that thread's default, so libnotify's D-Bus proxy
// delivers ActionInvoked and NotificationClosed there). A notification object
// stays referenced until the server reports it closed, since its action
// callback lives on it.
#include "app/desktop_notifier.h"

#include <libnotify/notify.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/env.h"
#include "common/log.h"

namespace orvane {
namespace {

constexpr const char* kAppName = "Orvane";
constexpr const char* kIconName = "orvane";

bool session_bus_known() {
  if (!env::get_or("DBUS_SESSION_BUS_ADDRESS").empty()) return true;
  const std::string runtime = env::get_or("XDG_RUNTIME_DIR");
  if (runtime.empty()) return false;
  struct stat info {};
  return ::stat((runtime + "/bus").c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

std::string escaped_markup(const std::string& text) {
  gchar* escaped = g_markup_escape_text(text.c_str(), static_cast<gssize>(text.size()));
  std::string out = escaped;
  g_free(escaped);
  return out;
}

}  // namespace

struct LibnotifyNotifier::Impl {
  std::function<void(const std::string&)> open_url;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::thread thread;
  std::once_flag started;

  std::mutex mutex;
  std::condition_variable changed;
  std::size_t handed = 0;   // guarded by mutex
  std::size_t dealt = 0;    // guarded by mutex
  std::size_t shown = 0;    // guarded by mutex
  std::size_t dropped = 0;  // guarded by mutex
  std::atomic<bool> reported{false};

  struct Job {
    Impl* self;
    DesktopNotice notice;
  };
  struct Click {
    Impl* self;
    std::string url;
  };

  void start() {
    context = g_main_context_new();
    loop = g_main_loop_new(context, FALSE);
    thread = std::thread([this] {
      g_main_context_push_thread_default(context);
      g_main_loop_run(loop);
      g_main_context_pop_thread_default(context);
    });
  }

  void report_once(const std::string& why) {
    if (!reported.exchange(true)) debug("desktop notifications not shown:", why);
  }

  void finish(bool ok) {
    std::lock_guard lock(mutex);
    ++dealt;
    ++(ok ? shown : dropped);
    changed.notify_all();
  }

  static void clicked(NotifyNotification*, char*, gpointer data) {
    auto* click = static_cast<Click*>(data);
    if (click->self->open_url) click->self->open_url(click->url);
  }

  static void free_click(gpointer data) { delete static_cast<Click*>(data); }

  static void closed(NotifyNotification* notification, gpointer) { g_object_unref(notification); }

  bool deliver(const DesktopNotice& notice) {
    if (!session_bus_known()) {
      report_once("no session bus");
      return false;
    }
    if (!notify_is_initted() && !notify_init(kAppName)) {
      report_once("libnotify could not start");
      return false;
    }
    NotifyNotification* notification = notify_notification_new(
        notice.title.c_str(), escaped_markup(notice.body).c_str(), kIconName);
    notify_notification_set_app_name(notification, kAppName);
    notify_notification_set_hint(notification, "desktop-entry", g_variant_new_string("orvane"));
    notify_notification_set_category(notification, "im.received");
    if (!notice.url.empty()) {
      notify_notification_add_action(notification, "default", "Open in Orvane", clicked,
                                     new Click{this, notice.url}, free_click);
    }
    GError* error = nullptr;
    if (!notify_notification_show(notification, &error)) {
      report_once(error != nullptr ? error->message : "no notification server");
      if (error != nullptr) g_error_free(error);
      g_object_unref(notification);
      return false;
    }
    g_signal_connect(notification, "closed", G_CALLBACK(closed), nullptr);
    return true;
  }

  static gboolean run_job(gpointer data) {
    auto* job = static_cast<Job*>(data);
    job->self->finish(job->self->deliver(job->notice));
    return G_SOURCE_REMOVE;
  }

  static void free_job(gpointer data) { delete static_cast<Job*>(data); }
};

LibnotifyNotifier::LibnotifyNotifier(std::function<void(const std::string&)> open_url)
    : impl_(std::make_unique<Impl>()) {
  impl_->open_url = std::move(open_url);
}

LibnotifyNotifier::~LibnotifyNotifier() {
  if (impl_->loop == nullptr) return;
  g_main_loop_quit(impl_->loop);
  impl_->thread.join();
  g_main_loop_unref(impl_->loop);
  g_main_context_unref(impl_->context);
}

void LibnotifyNotifier::show(const DesktopNotice& notice) {
  std::call_once(impl_->started, [this] { impl_->start(); });
  {
    std::lock_guard lock(impl_->mutex);
    ++impl_->handed;
  }
  g_main_context_invoke_full(impl_->context, G_PRIORITY_DEFAULT, Impl::run_job,
                             new Impl::Job{impl_.get(), notice}, Impl::free_job);
}

void LibnotifyNotifier::flush() {
  std::unique_lock lock(impl_->mutex);
  impl_->changed.wait(lock, [this] { return impl_->dealt == impl_->handed; });
}

std::size_t LibnotifyNotifier::shown() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->shown;
}

std::size_t LibnotifyNotifier::dropped() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->dropped;
}

}  // namespace orvane
