// The desktop launcher against real GIO: default applications come from a
// .desktop file in a temporary XDG data folder that records what it was given,
// and the file manager is a D-Bus object on a private session bus.
#include <gtest/gtest.h>

#include <gio/gio.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "../support/temp_home.hpp"
#include "platform/gtk/opener_gtk.hpp"

namespace vatuno::test {
namespace {

using namespace vatuno::platform::gtk;

namespace fs = std::filesystem;

// A file that does not exist yet reads as an empty string, which wait_for counts as zero lines.
std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// HOME and the XDG folders in a temporary folder, with one application that
// handles https, folders and the test scheme by appending its arguments to
// the file "opened".
class Desktop {
public:
    // XDG_DATA_DIRS and XDG_CONFIG_DIRS point at a folder that is never made, and
    // XDG_CURRENT_DESKTOP is empty. GIO then finds no system-wide or desktop-specific applications
    // or defaults.
    Desktop() {
        fs::create_directories(root() / "data/applications");
        ::setenv("XDG_DATA_DIRS", (root() / "none").c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", (root() / "none").c_str(), 1);
        ::setenv("XDG_CURRENT_DESKTOP", "", 1);
        // The recorder appends each argument on its own line to opened, so one launch with one
        // target adds exactly one line for wait_for to count.
        write_script(recorder(), "printf '%s\\n' \"$@\" >> " + opened().string());
        // %u hands the program one URI or local path per launch, and MimeType lets it claim https
        // addresses and folders.
        std::ofstream(root() / "data/applications/vatuno-record.desktop")
            << "[Desktop Entry]\nType=Application\nName=Record\nExec=" << recorder().string()
            << " %u\nMimeType=x-scheme-handler/https;inode/directory;\n";
        // Makes the recorder the default for both types, so open_in_default and the folder
        // fallback both reach it.
        std::ofstream(root() / "config/mimeapps.list")
            << "[Default Applications]\nx-scheme-handler/https=vatuno-record.desktop\n"
               "inode/directory=vatuno-record.desktop\n";
    }
    // owner_all replaces the permission bits with read, write and execute for the owner, so the
    // script can be launched directly.
    void write_script(const fs::path& path, const std::string& body) const {
        std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
        fs::permissions(path, fs::perms::owner_all);
    }
    fs::path recorder() const { return root() / "record.sh"; }
    fs::path opened() const { return root() / "opened"; }
    const fs::path& root() const { return home_.root(); }

    // The launched program runs on its own; wait (bounded) for its record.
    std::string wait_for(const fs::path& file, std::size_t lines) const {
        // Polls up to 200 times at 50 ms, about ten seconds, returning as soon as the file holds
        // at least `lines` newlines. After that it returns whatever is there, so a failed
        // comparison shows it.
        for (int i = 0; i < 200; ++i) {
            std::string text = read_file(file);
            if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) {
                return text;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return read_file(file);
    }

private:
    // The variables set in the constructor are not restored when a Desktop ends; each test makes
    // its own Desktop, which sets them again.
    test::TempHome home_{"vatuno-gio"};
};

TEST(GioLauncher, OpensAddressWithDefaultApplication) {
    Desktop desktop;
    GioLauncher launcher;
    // The query and fragment must reach the recorder unchanged, as one argument.
    auto opened = launcher.open_in_default("https://vatuno.kelbrimar.com/a?b=c#d");
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(desktop.wait_for(desktop.opened(), 1), "https://vatuno.kelbrimar.com/a?b=c#d\n");
}

TEST(GioLauncher, UnknownSchemeFailsWithGioText) {
    Desktop desktop;
    GioLauncher launcher;
    // No application in the test's folders claims this scheme. Only a non-empty error text is
    // required, not its wording.
    auto opened = launcher.open_in_default("x-vatuno-nothing:abc");
    ASSERT_FALSE(opened);
    EXPECT_FALSE(opened.error().empty());
}

TEST(GioLauncher, ProgramGetsTargetAsOneArgumentWithoutShell) {
    Desktop desktop;
    GioLauncher launcher;
    auto out = desktop.root() / "args";
    auto program = desktop.root() / "viewer.sh";
    // The viewer writes its argument count and then each argument, all separated by '|'.
    // "1|target|" shows that the target, with its space and ';', arrived as one argument, and the
    // absent pwned file shows the text after ';' never ran in a shell.
    desktop.write_script(program, "printf '%s|' \"$#\" \"$@\" >> " + out.string() + "; echo >> " +
                                      out.string());
    const std::string target =
        "https://a.example/x?q=1 ; touch " + (desktop.root() / "pwned").string();
    auto opened = launcher.open_with_program(program.string(), target);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(desktop.wait_for(out, 1), "1|" + target + "|\n");
    EXPECT_FALSE(fs::exists(desktop.root() / "pwned"));
    // A program path that does not exist makes open_with_program fail.
    EXPECT_FALSE(launcher.open_with_program((desktop.root() / "missing").string(), "x"));
}

// The bus address names a socket that does not exist and is set before the launcher is made. No
// file manager answers, so the folder itself, not the item, goes to the default application.
TEST(GioLauncher, WithoutFileManagerOpensTheFolder) {
    Desktop desktop;
    ::setenv("DBUS_SESSION_BUS_ADDRESS",
             ("unix:path=" + (desktop.root() / "no-bus").string()).c_str(), 1);
    GioLauncher launcher;
    fs::create_directories(desktop.root() / "docs");
    auto shown = launcher.show_items(desktop.root() / "docs", {desktop.root() / "docs/a.pdf"});
    ASSERT_TRUE(shown) << shown.error();
    // GIO hands a local file to a %u program as its path.
    EXPECT_EQ(desktop.wait_for(desktop.opened(), 1), (desktop.root() / "docs").string() + "\n");
}

// A file manager on a private session bus that records its calls.
class FileManagerBus {
public:
    // Starts a dbus-daemon in root and reads the address it prints on stdout. It points
    // DBUS_SESSION_BUS_ADDRESS there, so a launcher made afterwards uses this bus, then serves on
    // its own thread and returns once serve signals ready.
    explicit FileManagerBus(const fs::path& root) {
        const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr};
        GError* error = nullptr;
        int out = -1;
        if (!g_spawn_async_with_pipes(root.c_str(), const_cast<char**>(argv), nullptr,
                                      G_SPAWN_SEARCH_PATH, nullptr, nullptr, &pid_, nullptr, &out,
                                      nullptr, &error)) {
            ADD_FAILURE() << error->message;
            g_clear_error(&error);
            return;
        }
        std::string address;
        char c;
        while (::read(out, &c, 1) == 1 && c != '\n') {
            address += c;
        }
        ::close(out);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        thread_ = std::thread([this, address] { serve(address); });
        std::unique_lock lock(mutex_);
        ready_cv_.wait(lock, [this] { return ready_; });
    }
    // Quits the serve loop from this thread and joins it, so the connection is closed and freed,
    // then stops the daemon. If spawning failed, loop_ is null, no thread started and pid_ is
    // still 0, so every step is skipped.
    ~FileManagerBus() {
        if (loop_) {
            g_main_loop_quit(loop_);
        }
        if (thread_.joinable()) {
            thread_.join();
        }
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            g_spawn_close_pid(pid_);
        }
    }
    // Returns a copy taken under mutex_, because the method handler appends on the serve thread.
    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    void serve(const std::string& address) {
        // A fresh context pushed as this thread's default makes the connection and its method
        // calls dispatch in this thread's loop, not on the test's thread.
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        loop_ = g_main_loop_new(context, FALSE);
        // MESSAGE_BUS_CONNECTION makes the connection register with the bus, which the RequestName
        // call below needs.
        GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        GDBusNodeInfo* node =
            g_dbus_node_info_new_for_xml("<node><interface name='org.freedesktop.FileManager1'>"
                                         "<method name='ShowItems'><arg type='as' "
                                         "direction='in'/><arg type='s' direction='in'/></method>"
                                         "<method name='ShowFolders'><arg type='as' "
                                         "direction='in'/><arg type='s' direction='in'/></method>"
                                         "</interface></node>",
                                         nullptr);
        // Both methods share this handler. It records the method name, then each URI of the first
        // argument, space separated, ignores the second argument and replies with no value.
        static const GDBusInterfaceVTable vtable = {
            [](GDBusConnection*, const char*, const char*, const char*, const char* method,
               GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
                GVariant* uris = g_variant_get_child_value(parameters, 0);
                std::string call = method;
                for (gsize i = 0; i < g_variant_n_children(uris); ++i) {
                    const char* uri = nullptr;
                    g_variant_get_child(uris, i, "&s", &uri);
                    call += std::string(" ") + uri;
                }
                g_variant_unref(uris);
                {
                    auto* bus = static_cast<FileManagerBus*>(self);
                    std::lock_guard lock(bus->mutex_);
                    bus->calls_.push_back(call);
                }
                g_dbus_method_invocation_return_value(invocation, nullptr);
            },
            nullptr,
            nullptr,
            {}};
        g_dbus_connection_register_object(connection, "/org/freedesktop/FileManager1",
                                          node->interfaces[0], &vtable, this, nullptr, nullptr);
        // Flags 0 ask for the well-known name with no options; the reply's content is not checked.
        GVariant* reply = g_dbus_connection_call_sync(
            connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", "org.freedesktop.FileManager1", 0u), nullptr,
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (reply) {
            g_variant_unref(reply);
        }
        {
            // ready_ is set only after the object is registered and RequestName has returned, so
            // the constructor returns after both.
            std::lock_guard lock(mutex_);
            ready_ = true;
        }
        ready_cv_.notify_all();
        g_main_loop_run(loop_);
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
        g_object_unref(connection);
        g_dbus_node_info_unref(node);
        g_main_loop_unref(loop_);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    GPid pid_ = 0;
    std::thread thread_;
    // serve writes this before setting ready_, so the destructor sees it once the constructor has
    // returned.
    GMainLoop* loop_ = nullptr;
    // Guards ready_ and calls_, which the serve thread writes and the test thread reads.
    std::mutex mutex_;
    std::condition_variable ready_cv_;
    bool ready_ = false;
    std::vector<std::string> calls_;
};

TEST(GioLauncher, FileManagerShowsItemsAndFolders) {
    Desktop desktop;
    FileManagerBus bus(desktop.root());
    GioLauncher launcher;
    const auto docs = desktop.root() / "docs";
    fs::create_directories(docs);
    // Two items in one folder must give a single ShowItems call carrying both file URIs, with the
    // space in "b c.pdf" escaped as %20.
    auto shown = launcher.show_items(docs, {docs / "a.pdf", docs / "b c.pdf"});
    ASSERT_TRUE(shown) << shown.error();
    // A plain folder opened by default is shown by the file manager too.
    auto opened = launcher.open_in_default(docs.string());
    ASSERT_TRUE(opened) << opened.error();
    const std::string uri = "file://" + docs.string();
    EXPECT_EQ(bus.calls(),
              (std::vector<std::string>{"ShowItems " + uri + "/a.pdf " + uri + "/b%20c.pdf",
                                        "ShowFolders " + uri}));
    // With no opened file, the recorder was never launched: both requests went to the file
    // manager.
    EXPECT_FALSE(fs::exists(desktop.opened()));
}

} // namespace
} // namespace vatuno::test
