// The core's log lines in GLib's structured log: the fields a journal would
// receive, and what the default writer shows on the standard streams with and
// without G_MESSAGES_DEBUG (a child program, log_probe, writes the lines).
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <glib.h>

#include "platform/gtk/log_glib.hpp"

namespace vatuno::test {
namespace {

using vatuno::LogField;
using vatuno::LogLevel;
using vatuno::platform::gtk::glib_logger;

struct Streams {
    std::string out, err;
};

// The probe's streams, run with G_MESSAGES_DEBUG set to `messages_debug` (or unset).
Streams run_probe(const char* messages_debug) {
    gchar** envp = g_get_environ();
    envp = g_environ_unsetenv(envp, "G_MESSAGES_DEBUG");
    if (messages_debug) {
        envp = g_environ_setenv(envp, "G_MESSAGES_DEBUG", messages_debug, TRUE);
    }
    std::string probe = LOG_PROBE;
    char* argv[] = {probe.data(), nullptr};
    gchar* out = nullptr;
    gchar* err = nullptr;
    gint status = 0;
    EXPECT_TRUE(g_spawn_sync(nullptr, argv, envp, G_SPAWN_DEFAULT, nullptr, nullptr, &out, &err,
                             &status, nullptr));
    g_strfreev(envp);
    Streams s{out ? out : "", err ? err : ""};
    g_free(out);
    g_free(err);
    return s;
}

bool has(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

TEST(LogGlib, StreamsFollowTheLevelAndG_MESSAGES_DEBUG) {
    const Streams quiet = run_probe(nullptr);
    EXPECT_FALSE(has(quiet.out + quiet.err, "probe debug line"));
    EXPECT_FALSE(has(quiet.out + quiet.err, "probe info line"));
    EXPECT_TRUE(has(quiet.err, "vatuno-WARNING **"));
    EXPECT_TRUE(has(quiet.err, "probe warning line"));
    EXPECT_TRUE(has(quiet.err, "probe error line"));

    const Streams debug = run_probe("vatuno");
    EXPECT_TRUE(has(debug.out + debug.err, "vatuno-DEBUG"));
    EXPECT_TRUE(has(debug.out + debug.err, "probe debug line"));
    EXPECT_TRUE(has(debug.out + debug.err, "probe info line"));

    // Another program's domain does not show ours.
    const Streams other = run_probe("somebody-else");
    EXPECT_FALSE(has(other.out + other.err, "probe debug line"));
}

// What a journal receives: every field, under the program's domain.
std::vector<std::map<std::string, std::string>>* captured = nullptr;

GLogWriterOutput capture(GLogLevelFlags, const GLogField* fields, gsize n, gpointer) {
    std::map<std::string, std::string> line;
    for (gsize i = 0; i < n; ++i) {
        line[fields[i].key] = fields[i].length < 0
                                  ? std::string(static_cast<const char*>(fields[i].value))
                                  : std::string(static_cast<const char*>(fields[i].value),
                                                static_cast<std::size_t>(fields[i].length));
    }
    captured->push_back(std::move(line));
    return G_LOG_WRITER_HANDLED;
}

TEST(LogGlib, StructuredFields) {
    std::vector<std::map<std::string, std::string>> lines;
    captured = &lines;
    g_log_set_writer_func(capture, nullptr, nullptr); // once per process: this test only
    const LogField fields[] = {{"STORE_PATH", "/home/a/settings.json"}};
    glib_logger().write(LogLevel::error, "failed to save store x with error y", fields);
    glib_logger().write(LogLevel::debug, "Asset `a` not found; fallback to a.html");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], (std::map<std::string, std::string>{
                            {"GLIB_DOMAIN", "vatuno"},
                            {"PRIORITY", "3"},
                            {"MESSAGE", "failed to save store x with error y"},
                            {"STORE_PATH", "/home/a/settings.json"}}));
    EXPECT_EQ(lines[1]["PRIORITY"], "7");
    EXPECT_EQ(lines[1]["GLIB_DOMAIN"], "vatuno");
}

} // namespace

} // namespace vatuno::test
