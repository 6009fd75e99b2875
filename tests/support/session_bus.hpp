#pragma once
// A private D-Bus session bus, with its own accessibility bus, for the children
// of one test process.
//
// Without one, the first GTK program on a shared X server autostarts a session
// bus that inherits that program's environment: the accessibility bus's socket
// then lives in that program's temporary home, and once that home is removed
// every later program on the display warns on stderr that it cannot reach the
// bus (and a sandboxed web view may fail to start its D-Bus proxy). The bus is
// started without DISPLAY so that it never publishes its address on the X
// server's root window for other programs to find after it has gone.
#include <optional>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <gio/gio.h>

namespace vatuno::test {

class SessionBus {
public:
    // Starts the buses and points this process's environment (which children
    // inherit) at them.
    SessionBus() {
        std::string runtime =
            (std::filesystem::temp_directory_path() / "vatuno-bus-XXXXXX").string();
        if (!g_mkdtemp(runtime.data())) {
            throw std::runtime_error("cannot create a runtime folder");
        }
        runtime_ = runtime;

        gchar** env = g_get_environ();
        env = g_environ_unsetenv(env, "DISPLAY");
        env = g_environ_unsetenv(env, "DBUS_SESSION_BUS_ADDRESS");
        env = g_environ_setenv(env, "XDG_RUNTIME_DIR", runtime_.c_str(), TRUE);
        const gchar* argv[] = {"dbus-daemon",   "--session",         "--fork", "--nopidfile",
                               "--print-pid=1", "--print-address=1", nullptr};
        gchar* out = nullptr;
        gint status = 0;
        GError* error = nullptr;
        gboolean spawned =
            g_spawn_sync(nullptr, const_cast<gchar**>(argv), env, G_SPAWN_SEARCH_PATH, nullptr,
                         nullptr, &out, nullptr, &status, &error);
        g_strfreev(env);
        if (!spawned || status != 0) {
            std::string why = error ? error->message : "dbus-daemon failed";
            g_clear_error(&error);
            g_free(out);
            throw std::runtime_error("cannot start a session bus: " + why);
        }
        // The daemon prints its address, then its process id.
        gchar** lines = g_strsplit(out, "\n", 3);
        g_free(out);
        address_ = lines[0] ? lines[0] : "";
        pid_ = lines[0] && lines[1] ? std::atoi(lines[1]) : 0;
        g_strfreev(lines);
        if (address_.empty() || pid_ <= 0) {
            throw std::runtime_error("the session bus gave no address");
        }

        g_setenv("XDG_RUNTIME_DIR", runtime_.c_str(), TRUE);
        g_setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), TRUE);
        // The accessibility bus, started on the session bus; naming it in the
        // environment takes precedence over any address left on the display.
        if (auto a11y = accessibility_address()) {
            g_setenv("AT_SPI_BUS_ADDRESS", a11y->c_str(), TRUE);
        }
    }

    ~SessionBus() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM); // the accessibility bus ends with it
        }
        std::error_code ec;
        std::filesystem::remove_all(runtime_, ec);
    }

    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;

private:
    std::optional<std::string> accessibility_address() const {
        GError* error = nullptr;
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
            address_.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (!bus) {
            g_clear_error(&error);
            return std::nullopt;
        }
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
            G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
        std::optional<std::string> address;
        if (reply) {
            const gchar* text = nullptr;
            g_variant_get(reply, "(&s)", &text);
            address = text;
            g_variant_unref(reply);
        }
        g_clear_error(&error);
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
        return address;
    }

    std::string runtime_;
    std::string address_;
    pid_t pid_ = 0;
};

} // namespace vatuno::test
