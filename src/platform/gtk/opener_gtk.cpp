/*
 * Opens URIs, files and folders with GIO's default applications, runs a named program on a target,
 * and shows files in their folder through the file manager's D-Bus interface. A GError is handed
 * to take_error, which frees it and turns it into a message, and GLib strings and objects are held
 * in unique_ptrs with g_free or g_object_unref. Plain folders and item lists try
 * org.freedesktop.FileManager1 first and fall back to opening the folder's URI with the default
 * application.
 */
#include "platform/gtk/opener_gtk.hpp"

#include <gio/gio.h>

#include <memory>
#include <system_error>

namespace vatuno::platform::gtk {

namespace {

// Deleters that let unique_ptr free GLib strings and release GObjects on every return path.
struct GFree {
    void operator()(void* p) const { g_free(p); }
};
struct GObjectUnref {
    void operator()(void* p) const { g_object_unref(p); }
};
using GText = std::unique_ptr<char, GFree>;
template <class T> using GRef = std::unique_ptr<T, GObjectUnref>;

// Takes ownership of error and frees it; a null error gives "unknown error".
std::string take_error(GError* error) {
    std::string text = error ? error->message : "unknown error";
    g_clear_error(&error);
    return text;
}

std::string file_uri(const std::filesystem::path& path) {
    GRef<GFile> file(g_file_new_for_path(path.c_str()));
    return GText(g_file_get_uri(file.get())).get();
}

Result<void> launch_uri(const std::string& uri) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
        return fail(take_error(error));
    }
    return {};
}

// Calls a method of org.freedesktop.FileManager1 with a list of URIs.
Result<void> file_manager_call(const char* method, const std::vector<std::string>& uris) {
    GError* error = nullptr;
    GRef<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    if (!bus) {
        return fail(take_error(error));
    }
    GVariantBuilder builder;
    // Arguments match (ass): the URI list, then an empty startup id string; the call waits at most
    // 10 000 ms.
    g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
    for (const auto& uri : uris) {
        g_variant_builder_add(&builder, "s", uri.c_str());
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", method, g_variant_new("(ass)", &builder, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    if (!reply) {
        return fail(take_error(error));
    }
    g_variant_unref(reply);
    return {};
}

// A folder that is a real folder, not a link to one.
bool is_plain_folder(const std::string& target) {
    std::error_code ec;
    // symlink_status does not follow links, so a link to a folder is not a plain folder, and any
    // error, such as a missing path, gives false.
    auto status = std::filesystem::symlink_status(target, ec);
    return !ec && std::filesystem::is_directory(status);
}

} // namespace

Result<void> GioLauncher::open_in_default(const std::string& target) {
    // A target with a URI scheme, like "https:", goes straight to its handler; anything else is
    // taken as a path, made absolute and turned into a file URI.
    GText scheme(g_uri_parse_scheme(target.c_str()));
    if (scheme) {
        return launch_uri(target);
    }
    const std::string uri = file_uri(std::filesystem::absolute(target));
    if (is_plain_folder(target)) {
        // A plain folder is shown through ShowFolders; if that call fails, the folder's URI goes
        // to the default application instead.
        if (file_manager_call("ShowFolders", {uri})) {
            return {};
        }
    }
    return launch_uri(uri);
}

Result<void> GioLauncher::open_with_program(const std::string& program, const std::string& target) {
    // Runs the program with the target as its single argument and no shell, so spaces and shell
    // characters stay literal; success only means the process started.
    const char* argv[] = {program.c_str(), target.c_str(), nullptr};
    GError* error = nullptr;
    // GIO reaps the child on its own worker; the program is not waited for.
    GRef<GSubprocess> process(g_subprocess_newv(argv, G_SUBPROCESS_FLAGS_NONE, &error));
    if (!process) {
        return fail(take_error(error));
    }
    return {};
}

Result<void> GioLauncher::show_items(const std::filesystem::path& folder,
                                     const std::vector<std::filesystem::path>& items) {
    // The folder is used only when no file manager answers; each item becomes a file URI for
    // ShowItems.
    std::vector<std::string> uris;
    uris.reserve(items.size());
    for (const auto& item : items) {
        uris.push_back(file_uri(item));
    }
    if (file_manager_call("ShowItems", uris)) {
        return {};
    }
    // No file manager answers on the bus: open the folder itself.
    return launch_uri(file_uri(folder));
}

} // namespace vatuno::platform::gtk
