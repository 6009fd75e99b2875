// Whatever a service sends to a page, through the real other side: the real
// application (join_harness) plays each join in its main window through the
// shipped page scripts, and this test checks what the page saw, case by case.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "../support/child.hpp"
#include "../support/session_bus.hpp"
#include "../updater/support.hpp"

namespace vatuno::test {
namespace {

using json = vatuno::Json;
namespace u = vatuno::test;

// The installer the feed offers, sent in three pieces.
const std::string kPayload = "MZ" + std::string(4000, 'a') + std::string(3000, 'b') + "end";

// What the harness reported for each case: its "setup" and "result" lines.
struct Seen {
    // Filled only from report lines that carry a "setup" member, which the harness writes before a
    // case's native work; for cases without native work it stays a default json.
    json setup;
    json result;
};

// The harness runs once for the whole suite in SetUpTestSuite, and each test only reads what it
// reported. The state sits in static pointers because gtest makes a new fixture object for each
// test, and TearDownTestSuite deletes it.
class Joins : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        bus_ = new vatuno::test::SessionBus;
        dir_ = new u::TempDir();
        server_ = new u::HttpsServer(dir_->path());
        // The key signs kPayload for the manifest entry, and its pubkey_setting becomes the
        // harness's second argument.
        key_ = new u::MinisignKey(dir_->path(), "release");
        const json entry = {{"url", server_->url("/pkg.bin")},
                            {"signature", u::base64(key_->sign(kPayload))}};
        // The same entry sits under three platform keys, so a lookup under any of them finds the
        // one package.
        const json manifest = {
            {"version", "9.0.0"},
            {"notes", "joins"},
            {"platforms",
             {{"linux-x86_64-nsis", entry}, {"linux-x86_64", entry}, {"windows-x86_64", entry}}}};
        // kPayload is 2 + 4000 + 3000 + 3 = 7005 bytes, sent as pieces of 1000, 4000 and the
        // remaining 2005 bytes. The updater-download row expects its progress chunks to add back
        // up to 7005.
        server_->set_routes(json{
            {"/latest.json", {{"body", dump_json(manifest)}}},
            {"/pkg.bin",
             {{"pieces",
               {kPayload.substr(0, 1000), kPayload.substr(1000, 4000), kPayload.substr(5000)}}}}});

        PrivateHome home;
        Child child({JOIN_HARNESS, server_->url("/latest.json"), key_->pubkey_setting()},
                    home.environment());
        // child.wait(240) bounds the run. HarnessRanEveryCaseAndEnded checks its exit status,
        // signal and timeout, and stderr is kept for failure messages.
        ended_ = new vatuno::test::Ended(child.wait(240));
        err_ = new std::string(child.err());
        seen_ = new std::map<std::string, Seen>;
        std::istringstream lines(child.out());
        for (std::string line; std::getline(lines, line);) {
            // Only lines beginning with '{' are reports; any other stdout output is skipped.
            if (!line.starts_with('{')) {
                continue;
            }
            json report = parse_json(line).value();
            // operator[] creates the entry on a case's first line, so a case with native work
            // fills setup and result of one Seen from its two lines.
            Seen& s = (*seen_)[json_string(vatuno::json_at(report, "case"))];
            if ((json_find(report, "setup") != nullptr)) {
                s.setup = report.at("setup");
            } else {
                s.result = vatuno::json_at(report, "result");
            }
        }
    }
    static void TearDownTestSuite() {
        delete seen_;
        delete err_;
        delete ended_;
        delete key_;
        delete server_;
        delete dir_;
        delete bus_;
    }

    // A case that never reported adds a failure carrying the child's stderr. operator[] then
    // inserts a default Seen, so the row's checks run against default JSON.
    static const Seen& seen(const std::string& name) {
        EXPECT_TRUE(seen_->contains(name)) << name << " never reported; stderr:\n" << *err_;
        return (*seen_)[name];
    }

    static inline vatuno::test::SessionBus* bus_ = nullptr;
    static inline u::TempDir* dir_ = nullptr;
    static inline u::HttpsServer* server_ = nullptr;
    static inline u::MinisignKey* key_ = nullptr;
    static inline vatuno::test::Ended* ended_ = nullptr;
    static inline std::string* err_ = nullptr;
    static inline std::map<std::string, Seen>* seen_ = nullptr;
};

// The harness's runner calls exit(0) once it steps past the last case of its table; a timeout, a
// signal or any other status fails here.
TEST_F(Joins, HarnessRanEveryCaseAndEnded) {
    EXPECT_TRUE(ended_->exited && ended_->status == 0 && !ended_->timed_out)
        << "status " << ended_->status << " signal " << ended_->signal << "\n"
        << *err_;
}

// One row per kind of message a service sends to a page.
TEST_F(Joins, EveryMessageReachesThePage) {
    struct Row {
        const char* name;
        std::function<void(const Seen&)> check;
    };
    const Row rows[] = {
        {"updater-download",
         [](const Seen& s) {
             const json& r = s.result;
             ASSERT_TRUE((json_find(r, "events") != nullptr)) << dump_json(r);
             const json& events = r.at("events");
             ASSERT_GE(json_size(events), 3u) << dump_json(events);
             EXPECT_EQ(
                 events.as_array().front(),
                 json({{"event", "Started"}, {"data", {{"contentLength", kPayload.size()}}}}));
             EXPECT_EQ(events.as_array().back(), json({{"event", "Finished"}}));
             std::size_t bytes = 0;
             // Every event between the first and the last must be Progress, and their chunkLength
             // values must add up to 7005. Their count is checked only through the total being at
             // least three events.
             for (std::size_t i = 1; i + 1 < json_size(events); ++i) {
                 EXPECT_EQ(events.at(i).at("event"), "Progress") << i;
                 bytes +=
                     static_cast<std::size_t>(json_uint(events.at(i).at("data").at("chunkLength")));
             }
             EXPECT_EQ(bytes, kPayload.size());
             // One callback is registered while download runs, and none may remain registered once
             // Finished has come.
             EXPECT_EQ(r.at("channels"), 1);
             EXPECT_EQ(r.at("registered"), 0) << "the download's channel callback stayed";
         }},
        {"updater-download-refused",
         [](const Seen& s) {
             const json& r = s.result;
             // With the page's timeout of -1 the download is refused before any event, and the
             // error text must mention timeout.
             EXPECT_EQ(r.at("events"), JsonArray());
             EXPECT_NE(json_string(r.at("error")).find("timeout"), std::string::npos)
                 << dump_json(r);
             EXPECT_EQ(r.at("channels"), 1);
             EXPECT_EQ(r.at("registered"), 0) << "the refused download's channel callback stayed";
         }},
        {"menu-action",
         [](const Seen& s) {
             // setup comes from the first page body, before the native side activates the menu
             // item twice; before and after are counted around item.close().
             EXPECT_EQ(s.setup.at("channels"), 1) << dump_json(s.setup);
             EXPECT_EQ(s.result.at("chosen"), json({"join-item", "join-item"}))
                 << dump_json(s.result);
             EXPECT_EQ(s.result.at("before"), 1);
             EXPECT_EQ(s.result.at("after"), 0) << "the closed item's channel callback stayed";
         }},
        {"store-change",
         [](const Seen& s) {
             // The delete arrives as an undefined value, which the page records as "gone".
             EXPECT_EQ(s.result,
                       parse_json(R"([["colour","green"],["size",3],["colour","gone"]])").value());
         }},
        {"store-change-proto",
         [](const Seen& s) {
             // "__proto__" must be an own key holding the parsed member, while the value's
             // prototype stays Object.prototype and no inherited "polluted" appears.
             EXPECT_EQ(s.result, parse_json(R"({"keys":["__proto__","x"],"plain":true,)"
                                            R"("inner":{"polluted":true},"polluted":false})")
                                     .value());
         }},
        {"event-emit",
         [](const Seen& s) {
             // The emit to "elsewhere" (n 3) and the one after stop (n 4) must not appear, and the
             // once listener keeps only its first payload.
             EXPECT_EQ(s.result.at("seen"),
                       parse_json(R"([["join-event",{"n":1}],["join-event",{"n":2}]])").value());
             EXPECT_EQ(s.result.at("once"), JsonArray({1}));
         }},
    };
    for (const Row& row : rows) {
        // An ASSERT inside a check returns from that lambda only, so later rows still run, each
        // failure labelled with its row's name.
        SCOPED_TRACE(row.name);
        row.check(seen(row.name));
    }
}

} // namespace

} // namespace vatuno::test
