// The assembled program end to end: the shipped binary and start-up harnesses
// (app_harness.cpp) run as child processes in private homes under the X server.
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "util/json.hpp"
#include <gtest/gtest.h>

#include <algorithm>

#include "../support/child.hpp"
#include "../support/session_bus.hpp"
#include "assets/asset_table.hpp"
#include "context/app_context.hpp"
#include "x_server.hpp"

namespace vatuno::test {
namespace {

using json = vatuno::Json;
namespace fs = std::filesystem;

// Every child of this test process talks to one private session bus.
class PrivateBus : public ::testing::Environment {
public:
    void SetUp() override { bus_ = std::make_unique<vatuno::test::SessionBus>(); }
    void TearDown() override { bus_.reset(); }

private:
    std::unique_ptr<vatuno::test::SessionBus> bus_;
};
[[maybe_unused]] const auto* const kPrivateBus =
    ::testing::AddGlobalTestEnvironment(new PrivateBus);

constexpr int kFatal = 101;
constexpr int kStartSeconds = 120; // sanitizer builds start slowly
constexpr std::string_view kDownloadPage =
    "https://developer.microsoft.com/en-us/microsoft-edge/webview2/";

std::vector<json> report_lines(const std::string& out) {
    std::vector<json> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(vatuno::parse_json(line).value_or(json()));
    }
    return lines;
}

std::vector<std::string> text_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::string describe(const Ended& end, Child& child) {
    return "exited=" + std::to_string(end.exited) + " status=" + std::to_string(end.status) +
           " signal=" + std::to_string(end.signal) + " timed_out=" + std::to_string(end.timed_out) +
           "\nstdout:\n" + child.out() + "\nstderr:\n" + child.err();
}

template <class Check> bool eventually(Child& child, int seconds, Check check) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline && child.running()) {
        if (check()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

bool near(unsigned long rgb, unsigned long expected) {
    for (int shift : {0, 8, 16}) {
        long a = static_cast<long>((rgb >> shift) & 0xff);
        long b = static_cast<long>((expected >> shift) & 0xff);
        if (std::abs(a - b) > 6) {
            return false;
        }
    }
    return true;
}

// --- the shipped program -------------------------------------------------------

// The program's own error output: what the web engine's helper processes log
// (GLib's "\n(WebKitWebProcess:pid): ..." lines, e.g. when the program ends
// while a helper is still connecting to the session bus) is theirs, not ours.
std::string own_errors(const std::string& err) {
    std::vector<std::string> kept;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("(WebKitWebProcess:") || line.starts_with("(WebKitNetworkProcess:")) {
            if (!kept.empty() && kept.back().empty()) {
                kept.pop_back();
            }
            continue;
        }
        kept.push_back(line);
    }
    std::string out;
    for (const auto& line : kept) {
        out += line + "\n";
    }
    return out;
}

// Starts the shipped program in `home` and waits for its window; the page has
// rendered once the window's top-left corner shows the style sheet's gradient
// (it starts at #f0f9ff). Then closes the window and expects a clean exit.
// Returns what the program wrote of its own on stderr.
std::string paint_then_close(XServer& x, const PrivateHome& home) {
    Child child({VATUNO_BINARY}, home.environment());

    std::optional<Window> window;
    if (!eventually(child, kStartSeconds, [&] {
            window = x.toplevel(child.pid(), "Vatuno");
            return window.has_value();
        })) {
        ADD_FAILURE() << describe(child.wait(5), child);
        return "";
    }
    EXPECT_EQ(x.size(*window), std::make_pair(1280, 800));

    std::optional<unsigned long> corner;
    EXPECT_TRUE(eventually(child, kStartSeconds,
                           [&] {
                               corner = x.pixel(*window, 2, 2);
                               return corner && near(*corner, 0xf0f9ff);
                           }))
        << "corner pixel " << std::hex << corner.value_or(0);

    x.close(*window);
    Ended end = child.wait(60);
    EXPECT_TRUE(end.exited && end.status == 0) << describe(end, child);
    return own_errors(child.err());
}

TEST(ShippedProgram, OpensTheVatunoWindowPaintsThePageAndExitsZeroWhenClosed) {
    XServer x;
    ASSERT_TRUE(x) << "no X server (DISPLAY)";
    PrivateHome home;
    EXPECT_EQ(paint_then_close(x, home), "");
}

// A settings file nested far past the JSON limit is unreadable: the program
// starts with an empty store, shows its window and ends normally when closed
// (the exit save must not walk the nesting). The exit save replaces the file
// after keeping its bytes beside it, and says so in one warning.
TEST(ShippedProgram, StartsAndExitsOnASettingsFileNestedTwoHundredThousandDeep) {
    XServer x;
    ASSERT_TRUE(x) << "no X server (DISPLAY)";
    PrivateHome home;
    const fs::path folder = home.root() / "config" / "com.kelbrimar.vatuno";
    fs::create_directories(folder);
    std::ofstream(folder / "settings.json")
        << "{\"school_key\": \"riverside-high\", \"deep\": " << std::string(200'000, '[')
        << std::string(200'000, ']') << "}";
    const std::string errors = paint_then_close(x, home);
    // Whether the page opened the store before the window closed is a race:
    // only an open store is saved at exit. When it was, the file it could not
    // read is kept beside, and one warning names the copy; else nothing.
    std::vector<std::string> kept;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with("settings.json.unreadable-")) {
            kept.push_back(entry.path().filename().string());
        }
    }
    if (kept.empty()) {
        EXPECT_EQ(errors, "");
        return;
    }
    ASSERT_EQ(kept.size(), 1u);
    const auto warning = errors.find("WARNING");
    ASSERT_NE(warning, std::string::npos) << errors;
    EXPECT_EQ(errors.find("WARNING", warning + 1), std::string::npos) << errors;
    EXPECT_NE(errors.find(kept.front()), std::string::npos) << errors;
}

TEST(ShippedProgram, WithoutAWindowSystemEndsWith101) {
    PrivateHome home;
    Child child({VATUNO_BINARY}, home.environment({"DISPLAY", "WAYLAND_DISPLAY"}));
    Ended end = child.wait(kStartSeconds);
    EXPECT_TRUE(end.exited && end.status == kFatal) << describe(end, child);
    auto lines = text_lines(child.err());
    ASSERT_EQ(lines.size(), 1u) << child.err();
    EXPECT_TRUE(lines.at(0).starts_with("error while running the application: ")) << lines.at(0);
    EXPECT_NE(lines.at(0).find("display"), std::string::npos) << lines.at(0);
}

// --- a normal start through the harness ------------------------------------------

struct Start {
    json thread, windows, key;
};

Start start_and_read_key() {
    PrivateHome home;
    Child child({APP_HARNESS, "first-load"}, home.environment());
    Ended end = child.wait(kStartSeconds);
    EXPECT_TRUE(end.exited && end.status == 0) << describe(end, child);
    EXPECT_EQ(own_errors(child.err()), "");
    Start start;
    for (const json& line : report_lines(child.out())) {
        const std::string event = vatuno::json_string(vatuno::json_at(line, "event"));
        (event == "context-thread" ? start.thread
         : event == "windows"      ? start.windows
                                   : start.key) = line;
    }
    return start;
}

TEST(NormalStart, TwoStartsDrawDifferentKeysThatThePageSendsAndTheShellAccepts) {
    const std::string z85 =
        "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
    std::set<std::string> keys;
    for (int i = 0; i < 2; ++i) {
        Start start = start_and_read_key();

        // The context is built on its own named thread with an 8 MiB stack.
        EXPECT_EQ(vatuno::json_uint(vatuno::json_at(start.thread, "stack")), 8u * 1024 * 1024)
            << start.thread;
        EXPECT_NE(vatuno::json_string(vatuno::json_at(start.thread, "name")).find("context"),
                  std::string::npos)
            << start.thread;

        EXPECT_EQ(vatuno::json_string(vatuno::json_at(start.windows, "title")), "Vatuno");
        EXPECT_EQ(vatuno::json_uint(vatuno::json_at(start.windows, "width")), 1280);
        EXPECT_EQ(vatuno::json_uint(vatuno::json_at(start.windows, "height")), 800);

        ASSERT_EQ(vatuno::json_string(vatuno::json_at(start.key, "event")), "key") << start.key;
        const std::string key = vatuno::json_string(vatuno::json_at(start.key, "key"));
        EXPECT_EQ(key.size(), 20u) << start.key;
        EXPECT_EQ(key.find_first_not_of(z85), std::string::npos) << key;
        // The shell answered the call that carried the key.
        EXPECT_EQ(start.key.at("answer"), "Hello, harness! You've been greeted from C++!")
            << start.key;
        keys.insert(key);
    }
    EXPECT_EQ(keys.size(), 2u);
}

// --- fatal start-up failures -------------------------------------------------------

TEST(StartupFailure, AContextThatFailsToBuildEndsWith101AfterTheThreadsMessage) {
    for (const std::string variant : {"dev-url", "version"}) {
        SCOPED_TRACE(variant);
        // The error the real build gives for this input.
        auto inputs = vatuno::context::compiled_inputs();
        (variant == "dev-url" ? inputs.dev_url : inputs.version) = "not valid";
        auto built =
            vatuno::context::build_app_context(vatuno::assets::embedded_asset_table(), inputs);
        ASSERT_FALSE(built.has_value());

        PrivateHome home;
        Child child({APP_HARNESS, "context-failure", variant}, home.environment());
        Ended end = child.wait(kStartSeconds);
        EXPECT_TRUE(end.exited && end.status == kFatal) << describe(end, child);
        auto lines = text_lines(child.err());
        ASSERT_EQ(lines.size(), 2u) << child.err();
        EXPECT_NE(lines.at(0).find(built.error()), std::string::npos) << lines.at(0);
        EXPECT_EQ(lines.at(1), "the generated application context failed during its creation");
        EXPECT_TRUE(child.err().ends_with("\n"));
        EXPECT_EQ(child.out(), ""); // no window, no dialog
    }
}

TEST(StartupFailure, AConfigurationThreadThatCannotStartEndsWith101) {
    PrivateHome home;
    Child child({APP_HARNESS, "thread-failure"}, home.environment());
    Ended end = child.wait(kStartSeconds);
    EXPECT_TRUE(end.exited && end.status == kFatal) << describe(end, child);
    auto lines = text_lines(child.err());
    ASSERT_EQ(lines.size(), 1u) << child.err();
    EXPECT_TRUE(lines.at(0).starts_with("unable to create thread with 8MiB stack")) << lines.at(0);
    EXPECT_GT(lines.at(0).size(),
              std::string_view("unable to create thread with 8MiB stack").size());
    EXPECT_EQ(child.out(), "");
}

TEST(StartupFailure, InvalidUpdaterSettingsStopTheBuildWithoutWindowOrDialog) {
    PrivateHome home;
    Child child({APP_HARNESS, "updater-settings"}, home.environment());
    Ended end = child.wait(kStartSeconds);
    EXPECT_TRUE(end.exited && end.status == kFatal) << describe(end, child);
    auto lines = text_lines(child.err());
    ASSERT_EQ(lines.size(), 1u) << child.err();
    EXPECT_NE(lines.at(0).find("running the application"), std::string::npos) << lines.at(0);
    EXPECT_NE(lines.at(0).find("Error deserializing 'plugins.updater' within the application "
                               "configuration: "),
              std::string::npos)
        << lines.at(0);
    EXPECT_EQ(child.out(), "");
}

// --- the missing runtime --------------------------------------------------------------

// Makes a recording program the default handler of https addresses in `home`.
fs::path install_recording_browser(const PrivateHome& home) {
    const fs::path record = home.root() / "opened";
    const fs::path program = home.root() / "browser.sh";
    std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record.string() << "'\n";
    fs::permissions(program, fs::perms::owner_all);
    fs::create_directories(home.root() / "data" / "applications");
    std::ofstream(home.root() / "data" / "applications" / "vatuno-test-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recording browser\nExec=" << program.string()
        << " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\nNoDisplay=true\n";
    std::ofstream(home.root() / "config" / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=vatuno-test-browser.desktop\n"
           "x-scheme-handler/http=vatuno-test-browser.desktop\n";
    return record;
}

TEST(RuntimeMissing, ShowsTheErrorDialogWhoseLinkOpensTheBrowserThenEndsWith101) {
    PrivateHome home;
    const fs::path opened = install_recording_browser(home);
    Child child({APP_HARNESS, "runtime-missing", opened.string()}, home.environment());
    Ended end = child.wait(kStartSeconds);
    EXPECT_TRUE(end.exited && end.status == kFatal) << describe(end, child);

    const std::string err = child.err();
    EXPECT_TRUE(err.starts_with("Failed to setup app: ")) << err;
    EXPECT_TRUE(err.ends_with("Could not find the webview runtime, make sure it is installed\n"))
        << err;
    EXPECT_EQ(text_lines(err).size(), 1u) << err;

    auto lines = report_lines(child.out());
    ASSERT_EQ(lines.size(), 3u) << child.out(); // the dialog once, then it closed; no window
    const json& dialog = lines.at(0);
    EXPECT_EQ(dialog.at("event"), "dialog");
    EXPECT_EQ(lines.at(1).at("event"), "after-link");
    EXPECT_EQ(lines.at(2).at("event"), "dialog-closed");
    EXPECT_EQ(dialog.at("title"), "Error");
    EXPECT_EQ(dialog.at("modal"), true);
    EXPECT_EQ(dialog.at("owner"), false);
    EXPECT_EQ(dialog.at("error_icon"), true);
    EXPECT_EQ(dialog.at("texts"),
              vatuno::JsonArray({std::string("Could not find the WebView2 Runtime.\n\n"
                                             "Make sure it is installed or download it from ") +
                                 std::string(kDownloadPage) +
                                 "\n\nYou may have it installed on another user account, but it is "
                                 "not available for this one.\n"}))
        << dialog;
    EXPECT_EQ(vatuno::json_string(dialog.at("href")), kDownloadPage);
    ASSERT_EQ(vatuno::json_size(dialog.at("buttons")), 1u) << dialog;
    EXPECT_EQ(dialog.at("buttons").at(0).at("response"), -5 /* GTK_RESPONSE_OK */);
    // A click on the link is handled, hands the address to the default
    // browser and leaves the dialog open.
    EXPECT_EQ(dialog.at("link_handled"), true);
    EXPECT_EQ(lines.at(1).at("open"), true);
    std::ifstream record(opened);
    std::string first;
    std::getline(record, first);
    EXPECT_EQ(first, kDownloadPage);
}

} // namespace

} // namespace vatuno::test
