/*
 * Plays the desktop's notification service on a given bus, on a thread of its own. The constructor
 * starts that thread, which connects, exports the object, takes the name and reports back through
 * a promise before it runs its main loop; the loop then hands incoming method calls to the
 * handler. Recorded calls are shared with the test's threads under one mutex, and a condition
 * variable wakes those waiting for them. Clicks go the other way, as signals sent from the test's
 * thread.
 */
#include "tests/fakes/fake_notification_server.h"

#include <gio/gio.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace orvane::testing {
namespace {

constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// GDBus checks incoming calls against this description, so a method not declared here, or one
// called with other argument types, does not reach on_call. The input types of Notify must stay in
// step with the format string that on_call unpacks them with.
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)";

}  // namespace

struct FakeNotificationServer::Impl {
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  // Set on the server thread before the constructor's promise is fulfilled and not changed after
  // that, so other threads read it without the mutex.
  GDBusConnection* connection = nullptr;
  std::thread thread;

  mutable std::mutex mutex;
  mutable std::condition_variable arrived;
  std::vector<NotifyCall> calls;  // guarded by mutex

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                      gpointer data) {
    auto* self = static_cast<Impl*>(data);
    const std::string name = method;
    if (name == "GetCapabilities") {
      // The ^as format reads the array up to its null entry, so the nullptr must stay last.
      const gchar* caps[] = {"actions", "body", "body-markup", nullptr};
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
    } else if (name == "GetServerInformation") {
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(ssss)", "fake", "orvane-tests", "1.0", "1.2"));
    } else if (name == "CloseNotification") {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    } else {
      // The three other declared methods are answered above, so this is Notify. The & in the
      // formats borrows strings from the parameters, hence the copies into call; the two iterators
      // are allocated and must be freed.
      NotifyCall call;
      const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
      guint32 replaces = 0;
      gint timeout = 0;
      GVariantIter* actions = nullptr;
      GVariantIter* hints = nullptr;
      g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app, &replaces, &icon, &summary, &body,
                    &actions, &hints, &timeout);
      call.app_name = app;
      call.icon = icon;
      call.summary = summary;
      call.body = body;
      const gchar* action = nullptr;
      while (g_variant_iter_next(actions, "&s", &action)) call.actions.emplace_back(action);
      const gchar* key = nullptr;
      GVariant* value = nullptr;
      while (g_variant_iter_next(hints, "{&sv}", &key, &value)) {
        // Hints of other types, such as a byte or a boolean, are dropped. The iterator hands out a
        // new reference to each value, so the unref below runs for kept and dropped hints alike.
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
          call.text_hints[key] = g_variant_get_string(value, nullptr);
        }
        g_variant_unref(value);
      }
      g_variant_iter_free(actions);
      g_variant_iter_free(hints);
      {
        std::lock_guard lock(self->mutex);
        // Ids follow the position in calls: the first is 1, the third 3, whatever id the caller
        // asked to replace. The record is stored before the reply goes out, so a client whose
        // Notify has returned finds it in calls().
        call.id = static_cast<std::uint32_t>(self->calls.size() + 1);
        self->calls.push_back(call);
        self->arrived.notify_all();
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", call.id));
    }
  }
};

FakeNotificationServer::FakeNotificationServer(const std::string& bus_address)
    : impl_(std::make_unique<Impl>()) {
  std::promise<std::string> ready;
  auto started = ready.get_future();
  impl_->thread = std::thread([this, bus_address, &ready] {
    Impl& s = *impl_;
    // Must come before the object is registered: GDBus delivers an object's calls to the context
    // that was the thread's default at registration.
    g_main_context_push_thread_default(s.context);
    GError* error = nullptr;
    s.connection = g_dbus_connection_new_for_address_sync(
        bus_address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    std::string problem;
    if (s.connection != nullptr) {
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
      static const GDBusInterfaceVTable vtable = {Impl::on_call, nullptr, nullptr, {}};
      g_dbus_connection_register_object(s.connection, kPath, node->interfaces[0], &vtable, &s,
                                        nullptr, &error);
      g_dbus_node_info_unref(node);
      GVariant* owned = g_dbus_connection_call_sync(
          s.connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", kInterface, 4u), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
      if (owned != nullptr) {
        guint32 reply = 0;
        g_variant_get(owned, "(u)", &reply);
        g_variant_unref(owned);
        if (reply != 1) problem = "the notification name is taken";
      }
    }
    if (error != nullptr) {
      problem = error->message;
      g_error_free(error);
    }
    // An empty text means success. The promise lives on the constructor's stack, so the thread
    // must not touch it after this.
    ready.set_value(problem);
    if (!problem.empty()) return;
    g_main_loop_run(s.loop);
    g_main_context_pop_thread_default(s.context);
  });
  const std::string problem =
      started.wait_for(std::chrono::seconds(10)) == std::future_status::ready ? started.get()
                                                                              : "timed out";
  if (!problem.empty()) {
    impl_->thread.join();
    throw std::runtime_error("fake notification server: " + problem);
  }
}

FakeNotificationServer::~FakeNotificationServer() {
  // on_call works on the Impl, so the loop has to end and the thread be joined before the
  // connection, loop and context are released.
  g_main_loop_quit(impl_->loop);
  impl_->thread.join();
  if (impl_->connection != nullptr) {
    g_dbus_connection_close_sync(impl_->connection, nullptr, nullptr);
    g_object_unref(impl_->connection);
  }
  g_main_loop_unref(impl_->loop);
  g_main_context_unref(impl_->context);
}

std::vector<NotifyCall> FakeNotificationServer::calls() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->calls;
}

bool FakeNotificationServer::wait_for_calls(std::size_t count,
                                            std::chrono::milliseconds limit) const {
  std::unique_lock lock(impl_->mutex);
  // Waiting releases the mutex, which lets on_call record. Returns at once when enough calls are
  // already there; at the limit it gives whether the count was reached by then.
  return impl_->arrived.wait_for(lock, limit, [&] { return impl_->calls.size() >= count; });
}

void FakeNotificationServer::click(std::uint32_t id, const std::string& action) {
  // The null destination broadcasts the signal on the bus. The id is not compared with the
  // recorded calls. The flush sends the signal out before click returns.
  g_dbus_connection_emit_signal(impl_->connection, nullptr, kPath, kInterface, "ActionInvoked",
                                g_variant_new("(us)", id, action.c_str()), nullptr);
  g_dbus_connection_flush_sync(impl_->connection, nullptr, nullptr);
}

}  // namespace orvane::testing
