// The updater service end to end: a real HTTPS server on 127.0.0.1 with a
// certificate made for this run, signatures from the real minisign tool and a
// recording stand-in for the installer start.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "services/updater/updater_service.hpp"
#include "support.hpp"

namespace vatuno::test {
namespace {

using namespace vatuno::updater;

// Records what the service asks of the installer start instead of starting anything. One mutex
// guards both the launch list and the end count, because one test calls the service from a
// std::async thread while the test thread reads these. A single instance is shared through
// runtime() with every service a test builds, so counts add up across services.
class RecordingStarter final : public InstallerStarter {
public:
    // Always returns an empty Result, which counts as success, so install paths go on to call
    // end_process. The launch is pushed by value, so later reads see it as it was passed.
    Result<void> start(const InstallerLaunch& launch) override {
        std::lock_guard lock(mutex_);
        launches_.push_back(launch);
        return {};
    }
    void end_process() override {
        std::lock_guard lock(mutex_);
        ++ended_;
    }
    // Returns a copy taken under the lock, so a caller may index or iterate it while the service
    // is still adding launches.
    std::vector<InstallerLaunch> launches() {
        std::lock_guard lock(mutex_);
        return launches_;
    }
    int ended() {
        std::lock_guard lock(mutex_);
        return ended_;
    }

private:
    std::mutex mutex_;
    std::vector<InstallerLaunch> launches_;
    int ended_ = 0;
};

// The reply's value must hold a Json, or std::get throws. Strings come back without quotes and
// anything else as its JSON text, so an error message can be compared directly with a plain
// literal.
std::string text_of(const ipc::Reply& reply) {
    const Json& v = std::get<Json>(reply.value);
    return v.is_string() ? json_string(v) : dump_json(v);
}

// A failed call's text, or "<ok: value>".
std::string error_of(const ipc::Reply& reply) {
    // Folds success and failure into one string so a single EXPECT_EQ covers both. For example, a
    // successful check that finds no update gives "<ok: null>".
    return reply.ok ? "<ok: " + dump_json(std::get<Json>(reply.value)) + ">" : text_of(reply);
}

// [[name, value], ...] as pages send headers.
Json header_list(std::initializer_list<std::pair<const char*, const char*>> pairs) {
    // Each pair becomes a two-element array. For example, {{"X-Token", "abc"}} gives [["X-Token",
    // "abc"]].
    JsonArray list;
    for (const auto& [name, value] : pairs) {
        list.push_back(JsonArray({name, value}));
    }
    return list;
}

// The service picks the installer kind from a body's leading bytes. kMz's leading "MZ" leads to
// the .exe installer path, and kMsi's fixed 8 leading bytes (length given explicitly) lead to the
// msiexec path. Plain text is refused as an invalid format.
const std::string kMz = "MZ\x90\x00 stand-in installer body";
const std::string kMsi = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + " msi body";

// Suite-wide state is the temp folder, the HTTPS server and two signing keys, made once. Per-test
// state is the fields at the bottom, which runtime() reads, so a test sets them before calling
// service(). SetUp clears the routes and the request log and gives each test its own temp folder,
// so the temp_is_empty checks see only that test's leftovers.
class Updater : public ::testing::Test {
protected:
    // The server and both keys keep their files under dir_. TearDownTestSuite therefore deletes
    // them in reverse order, with dir_ last.
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        server_ = new HttpsServer(dir_->path());
        key_ = new MinisignKey(dir_->path(), "release");
        other_key_ = new MinisignKey(dir_->path(), "other");
    }
    static void TearDownTestSuite() {
        delete other_key_;
        delete key_;
        delete server_;
        delete dir_;
    }
    // counter_ never resets, so successive tests get tmp-0, tmp-1 and so on under the shared
    // folder and never reuse a folder.
    void SetUp() override {
        server_->set_routes(JsonObject());
        server_->clear_requests();
        temp_ = dir_->path() / ("tmp-" + std::to_string(counter_++));
        fs::create_directories(temp_);
    }

    // current_exe, proxy_env and system_root are lambdas over this. They therefore read exe_, env_
    // and system_root_ when the service calls them, not when runtime() runs. temp_dir, ca_file,
    // starter, max_download_bytes and io_module are taken by value at this point, so changes to
    // them only reach services built afterwards.
    UpdaterRuntime runtime() {
        UpdaterRuntime r;
        r.current_exe = [this]() -> Result<fs::path> { return exe_; };
        r.program_args = {"/opt/vatuno/vatuno", "--flag", "two words"};
        r.proxy_env = [this] { return env_; };
        r.system_root = [this] { return system_root_; };
        r.temp_dir = temp_;
        // An empty ca_file leaves the test certificate out of the trust used for requests.
        // CertificateAndHostNameChecks relies on this to see verification fail.
        r.ca_file = trust_test_ca_ ? server_->cert().string() : std::string();
        r.starter = starter_;
        r.max_download_bytes = max_download_;
        r.io_module = io_module_;
        return r;
    }
    // A service initialised with these settings (the public key is added).
    std::unique_ptr<UpdaterService> service(Json settings) {
        // Adds the release key's setting only when the test gave none. settings must be a JSON
        // object, since as_object is called on it.
        if (!(json_find(settings, "pubkey") != nullptr)) {
            settings.as_object()["pubkey"] = key_->pubkey_setting();
        }
        // Every service reports version 1.0.2, so manifests at 1.0.3 are updates and 1.0.1 is
        // older.
        auto s = std::make_unique<UpdaterService>(PackageInfo{"Vatuno", "1.0.2"}, runtime());
        auto init = s->initialize(host_, settings);
        // EXPECT rather than ASSERT, so a failed initialisation is reported but the service is
        // still returned. The test's later calls then fail visibly too.
        EXPECT_TRUE(init) << init.error();
        return s;
    }
    std::unique_ptr<UpdaterService> service_for(std::vector<std::string> endpoints) {
        return service(Json{{"endpoints", boost::json::value_from(endpoints)}});
    }
    // A manifest for `payload` at /pkg.bin under the platform key `key`.
    Json manifest(const std::string& version, const std::string& payload,
                  const std::string& key = "linux-x86_64-nsis", bool legacy = false) {
        // Signs payload with the suite's release key and always points the platform entry at
        // /pkg.bin on server_. Calling this twice with the same arguments gives equal JSON,
        // because the signatures come out the same. UpdateFoundWithRequestHeadersAndMetadata
        // compares rawJson against a second call on that basis.
        return Json{{"version", version},
                    {"notes", "Fixes"},
                    {"pub_date", "2024-05-01T10:20:30Z"},
                    {"platforms",
                     {{key,
                       {{"url", server_->url("/pkg.bin")},
                        {"signature", base64(key_->sign(payload, legacy))}}}}}};
    }
    // Replaces every route, so a route a test set earlier is gone. The payload travels as base64
    // so that arbitrary bytes survive the JSON route table.
    void serve(const Json& manifest_json, const std::string& payload) {
        server_->set_routes(Json{{"/latest.json", {{"body", dump_json(manifest_json)}}},
                                 {"/pkg.bin", {{"body_b64", base64(payload)}}}});
    }
    // check, then the rid of the pending update.
    std::uint32_t checked(UpdaterService& s, Json args = JsonObject()) {
        // Assumes the check found an update: the reply must be an object with a rid. That rid
        // names the PendingUpdate that download and install take.
        auto reply = call(s, "check", args);
        EXPECT_TRUE(reply.ok) << text_of(reply);
        return static_cast<std::uint32_t>(json_uint(json_at(std::get<Json>(reply.value), "rid")));
    }
    // The messages of the page's channel, in order; checks their envelopes
    // and that the channel ended.
    std::vector<Json> events() {
        // Every message must be on channel 7, the "__CHANNEL__:7" tests pass as onEvent, and carry
        // indices counting up from 0. The last message must be the bare end marker, which is not
        // returned. So a call that only ended the channel yields an empty vector, which tests read
        // as no events but the channel ended. With no messages at all, the final EXPECT fails.
        std::vector<Json> out;
        const auto sent = host_.messages();
        for (std::size_t i = 0; i < sent.size(); ++i) {
            const auto& [channel, envelope] = sent[i];
            EXPECT_EQ(channel, 7u);
            EXPECT_EQ(envelope.at("index"), i);
            if (i + 1 == sent.size()) {
                EXPECT_EQ(envelope, Json({{"index", i}, {"end", true}}));
            } else {
                out.push_back(envelope.at("message"));
            }
        }
        EXPECT_FALSE(sent.empty()) << "the channel never ended";
        return out;
    }
    // Downloads and installer folders are made in temp_. An empty folder therefore means a call
    // left nothing behind.
    bool temp_is_empty() const { return fs::is_empty(temp_); }

    // Declared inline static so SetUpTestSuite and TearDownTestSuite can assign them without
    // definitions outside the class.
    static inline TempDir* dir_ = nullptr;
    static inline HttpsServer* server_ = nullptr;
    static inline MinisignKey* key_ = nullptr;
    static inline MinisignKey* other_key_ = nullptr;
    static inline int counter_ = 0;

    RecordingHost host_;
    // Made fresh for each test object, so launches and end counts never carry over from an earlier
    // test.
    std::shared_ptr<RecordingStarter> starter_ = std::make_shared<RecordingStarter>();
    fs::path exe_ = "/opt/vatuno/vatuno";
    fs::path temp_;
    EnvTable env_;
    // Used as the prefix of msiexec's path. With "/windows" the program becomes
    // "/windows\\System32\\msiexec.exe", which is absolute on this POSIX host because it begins
    // with a slash.
    std::optional<std::string> system_root_ = "/windows";
    bool trust_test_ca_ = true;
    // Left empty, the service applies its default limit, which DownloadsOverTheSizeLimitAreRefused
    // shows to be 1073741824 bytes.
    std::optional<std::uint64_t> max_download_;
    // An empty path makes the service look for the module beside the program. The last part of
    // AMissingOrBrokenNetworkModuleIsAnErrorForThePage uses this.
    fs::path io_module_ = VATUNO_IO_MODULE;
};

// Both failures come from initialize itself. A plain http endpoint is refused even when a pubkey
// is given, and a missing pubkey is reported even with a valid empty endpoint list.
TEST_F(Updater, InvalidSettingsStopInitialisation) {
    UpdaterService s(PackageInfo{"Vatuno", "1.0.2"}, runtime());
    EXPECT_EQ(
        s.initialize(host_, Json{{"endpoints", {"http://127.0.0.1/x"}}, {"pubkey", "K"}}).error(),
        "Error deserializing 'plugins.updater' within the application configuration: The "
        "configured updater endpoint must use a secure protocol like `https`.");
    EXPECT_EQ(s.initialize(host_, Json{{"endpoints", JsonArray()}}).error(),
              "Error deserializing 'plugins.updater' within the application configuration: "
              "missing field `pubkey`");
}

// The key order is compared, so the reply object must keep the order the service inserted its keys
// in. The PendingUpdate lookup at the end proves the rid was registered in the host's resource
// table.
TEST_F(Updater, UpdateFoundWithRequestHeadersAndMetadata) {
    serve(manifest("1.0.3", kMz), kMz);
    auto s = service_for({server_->url("/latest.json")});
    auto reply = call(*s, "check", Json{{"headers", header_list({{"X-Token", "abc"}})}});
    ASSERT_TRUE(reply.ok) << text_of(reply);
    const Json& meta = std::get<Json>(reply.value);
    std::vector<std::string> keys;
    for (const auto& [k, v] : meta.as_object()) {
        keys.push_back(k);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"rid", "currentVersion", "version", "date", "body",
                                              "rawJson"}));
    EXPECT_EQ(meta.at("currentVersion"), "1.0.2");
    EXPECT_EQ(meta.at("version"), "1.0.3");
    EXPECT_EQ(meta.at("date"), "2024-05-01T10:20:30Z");
    EXPECT_EQ(meta.at("body"), "Fixes");
    // rawJson is the whole manifest as the feed sent it, not only the fields the reader uses.
    EXPECT_EQ(meta.at("rawJson"), manifest("1.0.3", kMz)); // Ed25519 signatures are deterministic
    EXPECT_TRUE(host_.resources().get_as<PendingUpdate>(
        static_cast<std::uint32_t>(json_uint(meta.at("rid")))));

    auto requests = server_->requests();
    ASSERT_EQ(requests.size(), 1u);
    // The feed request carries Accept: application/json and the service's own User-Agent, with the
    // page's headers added to them.
    EXPECT_EQ(requests.at(0).at("headers").at("Accept"), "application/json");
    EXPECT_EQ(requests.at(0).at("headers").at("User-Agent"), "shell-updater/2.10.0");
    EXPECT_EQ(requests.at(0).at("headers").at("X-Token"), "abc");

    // The page's own Accept replaces the default one.
    server_->clear_requests();
    // The page sends "accept" in lower case and the default "Accept" disappears. The replacement
    // is therefore by case-insensitive name, not a second header.
    call(*s, "check", Json{{"headers", header_list({{"accept", "text/plain"}})}});
    EXPECT_EQ(server_->requests().at(0).at("headers").at("accept"), "text/plain");
    EXPECT_FALSE((json_find(server_->requests().at(0).at("headers"), "Accept") != nullptr));
}

// Endpoints are tried in order. A 204 answer means no update and ends the search, so the second
// address is never requested. When every endpoint fails, the first send error is reported rather
// than the 404 behind it. A 404 alone gives the generic message, and a body that is not JSON gives
// the decoding error.
TEST_F(Updater, AnswerKindsPerEndpoint) {
    const std::string feed = server_->url("/latest.json");
    const std::string missing = server_->url("/missing.json");
    const std::string unreachable = "https://127.0.0.1:1/latest.json";
    server_->set_routes(Json{{"/latest.json", {{"status", 204}}}});
    auto no_content = service_for({feed, server_->url("/never.json")});
    EXPECT_EQ(error_of(call(*no_content, "check", JsonObject())), "<ok: null>");
    // The request log was cleared in SetUp and only this check has run, so one entry shows
    // /never.json was never asked.
    EXPECT_EQ(server_->requests().size(), 1u); // later endpoints are not asked

    auto refused_then_404 = service_for({unreachable, missing});
    EXPECT_EQ(error_of(call(*refused_then_404, "check", JsonObject())),
              "error sending request for url (https://127.0.0.1:1/latest.json)");
    auto only_404 = service_for({missing});
    EXPECT_EQ(error_of(call(*only_404, "check", JsonObject())),
              "Could not fetch a valid release JSON from the remote");

    server_->set_routes(Json{{"/latest.json", {{"body", "<html>not json</html>"}}}});
    EXPECT_EQ(error_of(call(*service_for({feed, missing}), "check", JsonObject())),
              "error decoding response body");

    // A manifest error is remembered; a later good manifest forgets it.
    server_->set_routes(Json{{"/bad.json", {{"body", R"({"version": "1.0.3"})"}}},
                             {"/latest.json", {{"body", dump_json(manifest("1.0.3", kMz))}}}});
    EXPECT_EQ(
        error_of(call(*service_for({server_->url("/bad.json"), missing}), "check", JsonObject())),
        "the `url` field was not set on the updater response");
    // A bad manifest first and a good one second succeeds: the remembered manifest error is
    // dropped once a later endpoint answers well.
    EXPECT_TRUE(call(*service_for({server_->url("/bad.json"), feed}), "check", JsonObject()).ok);

    auto none = service(Json{{"endpoints", JsonArray()}});
    EXPECT_EQ(error_of(call(*none, "check", JsonObject())),
              "Updater does not have any endpoints set.");
    // The feed now serves a valid newer manifest, so the check gets as far as needing a folder
    // next to the program. "vatuno" has no folder part, which gives the extract path error.
    exe_ = "vatuno";
    EXPECT_EQ(error_of(call(*service_for({feed}), "check", JsonObject())),
              "Failed to determine updater package extract path.");
}

// Each body replaces the feed on the same service, so each error must come from that manifest
// alone. An uppercase "V" prefix is refused, while VersionsAndPlatformCandidates shows lowercase
// "vv1.0.3" read as a version. A pub_date whose day does not exist in its month is refused even
// though its format is right.
TEST_F(Updater, ManifestErrorsReachThePage) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"notes": "x"})", "missing field `version`"},
        {R"({"version": "V1.2.3", "url": "https://h/x", "signature": "S"})",
         "unexpected character 'V' while parsing major version number"},
        {R"({"version": "1.2.3", "url": "https://h/x"})",
         "the `signature` field was not set on the updater response"},
        {R"({"version": "1.2.3"})", "the `url` field was not set on the updater response"},
        {R"({"version": "1.2.3", "pub_date": "2024-02-30T00:00:00Z", "url": "https://h/x", "signature": "S"})",
         "invalid value for `pub_date`: the 'day' component is out of range"},
    };
    auto s = service_for({server_->url("/latest.json")});
    for (const auto& [body, text] : cases) {
        server_->set_routes(Json{{"/latest.json", {{"body", body}}}});
        EXPECT_EQ(error_of(call(*s, "check", JsonObject())), text) << body;
    }
}

// A manifest nested past the JSON limit (here in a member the reader does not
// know) fails the check with the decoding error; one at the limit is read.
TEST_F(Updater, ManifestNestingLimit) {
    auto s = service_for({server_->url("/latest.json")});
    for (std::size_t depth : {512u, 513u, 100'000u}) {
        SCOPED_TRACE(depth);
        std::string body = dump_json(manifest("1.0.3", kMz));
        body.pop_back();
        body += ",\"extra\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']') + "}";
        server_->set_routes(Json{{"/latest.json", {{"body", body}}}});
        auto reply = call(*s, "check", JsonObject());
        if (depth <= 512) {
            ASSERT_TRUE(reply.ok) << text_of(reply);
            EXPECT_EQ(dump_json(std::get<Json>(reply.value).at("rawJson").at("extra")),
                      std::string(depth - 1, '[') + std::string(depth - 1, ']'));
        } else {
            EXPECT_EQ(error_of(reply), "error decoding response body");
        }
    }
}

// A feed up to the limit is read, one byte more is refused while it arrives,
// whatever frames the body.
TEST_F(Updater, FeedSizeLimit) {
    auto s = service_for({server_->url("/latest.json")});
    const std::string manifest_text = dump_json(manifest("1.0.3", kMz));
    const std::string too_large =
        "request or response body error: the release feed is larger than the limit of " +
        std::to_string(kMaxFeedBytes) + " bytes";
    const std::pair<const char*, Json> framings[] = {
        {"Content-Length", JsonObject()},
        {"chunked", {{"transfer_coding", "chunked"}}},
        {"connection end", {{"content_length", nullptr}}},
    };
    // The sizes are one byte under the limit, exactly at it, and one byte over it. Only the last
    // may fail.
    for (const std::uint64_t size : {kMaxFeedBytes - 1, kMaxFeedBytes, kMaxFeedBytes + 1}) {
        // The manifest, padded with blanks before its closing brace.
        std::string body = manifest_text;
        // Inserts size minus the manifest's length blanks before the final brace, so the body is
        // exactly size bytes and still valid JSON. This needs the manifest text to be shorter than
        // kMaxFeedBytes - 1.
        body.insert(body.size() - 1, size - body.size(), ' ');
        const fs::path file = temp_ / ("feed-" + std::to_string(size));
        write_file(file, body);
        for (const auto& [framing, route] : framings) {
            Json feed = route;
            // The padded body is served from a file through body_file instead of sitting inline in
            // the route table.
            feed.as_object()["body_file"] = file.string();
            server_->set_routes(Json{{"/latest.json", feed}});
            auto reply = call(*s, "check", JsonObject());
            if (size <= kMaxFeedBytes) {
                ASSERT_TRUE(reply.ok) << size << ", " << framing << ": " << text_of(reply);
                EXPECT_EQ(std::get<Json>(reply.value).at("version"), "1.0.3");
            } else {
                EXPECT_EQ(error_of(reply), too_large) << size << ", " << framing;
            }
        }
    }
}

// Of the transfer codings only chunked is undone: any other would make the
// bytes kept many times the bytes received and counted (a few hundred
// kilobytes of gzip are hundreds of megabytes), so the feed and the package
// are refused before their bodies.
TEST_F(Updater, TransferCodingsOtherThanChunkedAreRefused) {
    // A transfer coding other than chunked must fail both the check and the download before any
    // body is read. The error names the first coding listed, so "gzip, chunked" reports gzip.
    // Plain chunked is expected to give an empty error text, which means success.
    auto s = service_for({server_->url("/latest.json")});
    const std::string feed = dump_json(manifest("1.0.3", kMz));
    const std::pair<const char*, const char*> codings[] = {
        {"gzip, chunked", "gzip"},
        {"gzip", "gzip"},
        {"deflate, chunked", "deflate"},
        {"chunked", nullptr},
    };
    for (const auto& [coding, refused] : codings) {
        SCOPED_TRACE(coding);
        const std::string error =
            refused ? std::string("request or response body error: unsupported transfer coding `") +
                          refused + "` (only chunked is accepted)"
                    : std::string();
        server_->set_routes(Json{{"/latest.json", {{"body", feed}, {"transfer_coding", coding}}}});
        auto check = call(*s, "check", JsonObject());
        EXPECT_EQ(check.ok ? std::string() : text_of(check), error);

        server_->set_routes(
            Json{{"/latest.json", {{"body", feed}}},
                 {"/pkg.bin", {{"body_b64", base64(kMz)}, {"transfer_coding", coding}}}});
        // The feed route just set carries no coding, so this check succeeds in every case and only
        // the package request meets the coding.
        const Json args{{"rid", checked(*s)}, {"onEvent", "__CHANNEL__:7"}};
        host_.clear_messages();
        auto download = call(*s, "download", args);
        if (refused) {
            EXPECT_EQ(error_of(download), error);
            // A refused package produces no event, yet events() still requires the channel's end
            // marker. Nothing may reach temp_.
            EXPECT_TRUE(events().empty());
            EXPECT_TRUE(temp_is_empty());
        } else {
            ASSERT_TRUE(download.ok) << text_of(download);
            const auto rid = static_cast<std::uint32_t>(json_uint(std::get<Json>(download.value)));
            EXPECT_EQ(read_file(host_.resources().get_as<DownloadedBytes>(rid)->file), kMz);
            // Closing the bytes resource removes its folder, as
            // DownloadLivesInAPrivateFileUntilClosed shows. This keeps temp_ empty for the next
            // case's temp_is_empty check.
            host_.resources().close(rid);
        }
    }
}

// Each pair says whether the version counts as newer than 1.0.2. Equal, lower and prerelease
// versions are not. Build metadata ("1.0.2+7") is, and so is a lowercase-v-prefixed 1.0.3.
TEST_F(Updater, VersionsAndPlatformCandidates) {
    auto s = service_for({server_->url("/latest.json")});
    const std::pair<const char*, bool> versions[] = {{"1.0.2", false},
                                                     {"1.0.1", false},
                                                     {"1.0.2-beta", false},
                                                     {"1.0.2+7", true},
                                                     {"vv1.0.3", true}};
    for (const auto& [version, update] : versions) {
        serve(manifest(version, kMz), kMz);
        auto reply = call(*s, "check", JsonObject());
        ASSERT_TRUE(reply.ok) << text_of(reply);
        EXPECT_EQ(!std::get<Json>(reply.value).is_null(), update) << version;
    }
    serve(manifest("1.0.1", kMz), kMz);
    // allowDowngrades makes an older release an update.
    auto down = call(*s, "check", Json{{"allowDowngrades", true}});
    ASSERT_TRUE(down.ok);
    EXPECT_EQ(std::get<Json>(down.value).at("version"), "1.0.1");

    // A manifest with only "linux-x86_64" is found because the lookup tries "linux-x86_64-nsis"
    // first and then "linux-x86_64". The error below lists both.
    serve(manifest("1.0.3", kMz, "linux-x86_64"), kMz); // second candidate
    EXPECT_TRUE(call(*s, "check", JsonObject()).ok);
    // The missing platform is an error even though 0.9.0 would not be an update.
    // DownloadAddressMustBeHttpsUnlessInsecureTransportIsAllowed shows that the download address
    // check, in contrast, gives way to an older version.
    serve(manifest("0.9.0", kMz, "windows-x86_64"), kMz); // neither, and older
    EXPECT_EQ(error_of(call(*s, "check", JsonObject())),
              "None of the fallback platforms `[\"linux-x86_64-nsis\", \"linux-x86_64\"]` were "
              "found in the response `platforms` object");
}

// In the endpoint, {{target}} becomes "linux" by default or the page's target, and
// {{current_version}} becomes 1.0.2. The request log proves both substitutions.
TEST_F(Updater, PlaceholdersAndTarget) {
    auto s = service_for({server_->url("/feed/{{target}}/{{current_version}}")});
    server_->set_routes(
        Json{{"/feed/linux/1.0.2", {{"body", dump_json(manifest("1.0.3", kMz))}}},
             {"/feed/custom/1.0.2", {{"body", dump_json(manifest("1.0.3", kMz, "custom"))}}}});
    EXPECT_TRUE(call(*s, "check", JsonObject()).ok);
    EXPECT_TRUE(call(*s, "check", Json{{"target", "custom"}}).ok);
    EXPECT_EQ(server_->requests().at(0).at("path"), "/feed/linux/1.0.2");
    EXPECT_EQ(server_->requests().at(1).at("path"), "/feed/custom/1.0.2");
    // The page's target is the only key looked up.
    server_->set_routes(Json{{"/feed/custom/1.0.2",
                              {{"body", dump_json(manifest("1.0.3", kMz, "linux-x86_64-nsis"))}}}});
    // With a page target, only that key is looked up: a manifest holding just the default
    // "linux-x86_64-nsis" key fails, and there is no fallback list.
    EXPECT_EQ(error_of(call(*s, "check", Json{{"target", "custom"}})),
              "the platform `custom` was not found in the response `platforms` object");
}

// Every failure here comes from the page's arguments alone, so the empty request log at the end
// shows none of them reached the network.
TEST_F(Updater, BadArgumentsFailBeforeAnyRequest) {
    auto s = service_for({server_->url("/latest.json")});
    EXPECT_EQ(error_of(call(*s, "check", Json{{"headers", header_list({{"X-A", "line\nfeed"}})}})),
              "failed to parse header value");
    EXPECT_EQ(error_of(call(*s, "check", Json{{"headers", header_list({{"Bad Name", "v"}})}})),
              "invalid HTTP header name");
    EXPECT_EQ(error_of(call(*s, "check", Json{{"timeout", "soon"}})),
              "invalid args `timeout` for command `check`: invalid type: string \"soon\", "
              "expected u64");
    EXPECT_FALSE(call(*s, "check", Json{{"proxy", "not a url"}}).ok);
    EXPECT_TRUE(server_->requests().empty());
}

TEST_F(Updater, CertificateAndHostNameChecks) {
    serve(manifest("1.0.3", kMz), kMz);
    const std::string feed = server_->url("/latest.json");
    trust_test_ca_ = false; // the system store does not know the test certificate
    EXPECT_EQ(error_of(call(*service_for({feed}), "check", JsonObject())),
              "error sending request for url (" + feed + ")");
    EXPECT_TRUE(call(*service(Json{{"endpoints", {feed}}, {"dangerousAcceptInvalidCerts", true}}),
                     "check", JsonObject())
                    .ok);

    trust_test_ca_ = true; // trusted, but issued for 127.0.0.1 only
    const std::string by_name =
        "https://localhost:" + std::to_string(server_->port()) + "/latest.json";
    EXPECT_EQ(error_of(call(*service_for({by_name}), "check", JsonObject())),
              "error sending request for url (" + by_name + ")");
    EXPECT_TRUE(
        call(*service(Json{{"endpoints", {by_name}}, {"dangerous-accept-invalid-hostnames", true}}),
             "check", JsonObject())
            .ok);
}

// proxy_env is the only source of proxies: HTTPS_PROXY and ALL_PROXY apply to https addresses,
// HTTP_PROXY does not, NO_PROXY accepts a CIDR range, and a set REQUEST_METHOD disables
// HTTPS_PROXY. The page's proxy overrides the environment, including its NO_PROXY. In the last
// case the unreachable environment proxy is never tried.
TEST_F(Updater, EnvironmentAndPageProxies) {
    ConnectProxy proxy(temp_);
    serve(manifest("1.0.3", kMz), kMz);
    const std::string feed = server_->url("/latest.json");
    // The proxy records CONNECT targets as host:port, so a proxied request shows up as this
    // string.
    const std::string target = "127.0.0.1:" + std::to_string(server_->port());
    // Each case: the environment, the page's proxy, whether the proxy sees the request.
    const struct {
        EnvTable env;
        std::optional<std::string> page;
        bool proxied;
    } cases[] = {
        {{{"HTTPS_PROXY", proxy.url()}}, {}, true},
        {{{"ALL_PROXY", proxy.url()}}, {}, true},
        {{{"HTTP_PROXY", proxy.url()}}, {}, false}, // for http addresses only
        {{{"HTTPS_PROXY", proxy.url()}, {"NO_PROXY", "127.0.0.0/8"}}, {}, false},
        {{{"HTTPS_PROXY", proxy.url()}, {"REQUEST_METHOD", "GET"}}, {}, false},
        {{}, proxy.url(), true},
        {{{"HTTPS_PROXY", "http://127.0.0.1:1"}, {"NO_PROXY", "127.0.0.0/8"}}, proxy.url(), true},
    };
    for (const auto& c : cases) {
        env_ = c.env;
        proxy.clear();
        server_->clear_requests();
        JsonObject args;
        if (c.page) {
            args["proxy"] = *c.page;
        }
        auto s = service_for({feed});
        auto reply = call(*s, "check", args);
        ASSERT_TRUE(reply.ok) << text_of(reply);
        // The server sees the feed request exactly once either way: through the proxy it arrives
        // over a tunnel, not as a second request.
        EXPECT_EQ(server_->paths(), std::vector<std::string>{"/latest.json"});
        EXPECT_EQ(proxy.targets(),
                  c.proxied ? std::vector<std::string>{target} : std::vector<std::string>{})
            << (c.page ? "page proxy" : c.env.begin()->first);
        if (c.page) {
            // The download keeps the check's proxy.
            const auto rid =
                static_cast<std::uint32_t>(json_uint(std::get<Json>(reply.value).at("rid")));
            // The download is not given a proxy, yet the proxy records a second CONNECT. The proxy
            // chosen at check time is therefore stored with the pending update.
            ASSERT_TRUE(call(*s, "download", Json{{"rid", rid}, {"onEvent", "__CHANNEL__:7"}}).ok);
            EXPECT_EQ(proxy.targets(), (std::vector<std::string>{target, target}));
        }
    }
    // A page proxy that does not answer fails the request.
    env_.clear();
    EXPECT_EQ(error_of(call(*service_for({feed}), "check", Json{{"proxy", "http://127.0.0.1:1"}})),
              "error sending request for url (" + feed + ")");
    // The HTTP library never reads proxies from the process environment itself.
    proxy.clear();
    // Real environment variables, both spellings. env_ was cleared above, so if anything read
    // these the proxy would see a target.
    setenv("HTTPS_PROXY", proxy.url().c_str(), 1);
    setenv("https_proxy", proxy.url().c_str(), 1);
    const bool ok = call(*service_for({feed}), "check", JsonObject()).ok;
    // The variables are removed before the expectations so that later tests never run with them
    // set.
    unsetenv("HTTPS_PROXY");
    unsetenv("https_proxy");
    EXPECT_TRUE(ok);
    EXPECT_TRUE(proxy.targets().empty());
}

// Only the server's own answer is read as its answer: a proxy that refuses
// CONNECT, or opens a tunnel in which TLS then fails, makes a send error of
// that address, and the next feed is asked.
TEST_F(Updater, RefusedOrFailedTunnelsAreSendErrors) {
    ConnectProxy proxy(temp_);
    const std::string port = std::to_string(server_->port());
    // Addresses by name meet the proxy's failure, by number a sound tunnel.
    const std::string failing = "localhost:" + port;
    const std::string failing_feed = "https://" + failing + "/latest.json";
    const std::string sound_feed = server_->url("/latest.json");
    Json m = manifest("1.0.3", kMz);
    m.at("platforms").at("linux-x86_64-nsis").as_object()["url"] =
        "https://" + failing + "/pkg.bin";
    serve(m, kMz);
    const Json args{{"proxy", proxy.url()}};
    const Json failures[] = {
        {{"status", 502}}, {{"status", 403}}, {{"status", 407}}, {{"tunnel", "junk"}}};
    for (const Json& failure : failures) {
        SCOPED_TRACE(dump_json(failure));
        proxy.set_rules(Json{{failing, failure}});
        // A proxy answering 502, 403 or 407, or a tunnel whose TLS fails, must read as a send
        // error for that address, not as the server's answer.
        EXPECT_EQ(error_of(call(*service_for({failing_feed}), "check", args)),
                  "error sending request for url (" + failing_feed + ")");

        proxy.clear();
        auto s = service_for({failing_feed, sound_feed});
        auto reply = call(*s, "check", args);
        ASSERT_TRUE(reply.ok) << text_of(reply);
        // Both CONNECT attempts are recorded in order: the failing name first, then the numeric
        // address that served the feed.
        EXPECT_EQ(proxy.targets(), (std::vector<std::string>{failing, "127.0.0.1:" + port}));

        host_.clear_messages();
        const auto rid =
            static_cast<std::uint32_t>(json_uint(std::get<Json>(reply.value).at("rid")));
        // The download fails the same way and emits no event, but the channel still ends, which
        // events() checks.
        EXPECT_EQ(error_of(call(*s, "download", Json{{"rid", rid}, {"onEvent", "__CHANNEL__:7"}})),
                  "error sending request for url (https://" + failing + "/pkg.bin)");
        EXPECT_TRUE(events().empty());
    }
    // Each round reaches the server only through the sound feed, one /latest.json per failure
    // kind. The failing tunnels never delivered a request.
    EXPECT_EQ(server_->paths(), std::vector<std::string>(std::size(failures), "/latest.json"));
}

// The payload is 35 bytes: "MZ" and 8 'a' make 10, then 20 'b' and 5 'c'. It is served in three
// pieces of 10, 20 and 5 bytes, and each piece becomes its own Progress event between Started
// (contentLength 35) and Finished.
TEST_F(Updater, DownloadReportsPiecesThenVerifies) {
    const std::string payload = "MZ" + std::string(8, 'a') + std::string(20, 'b') + "ccccc";
    auto s = service_for({server_->url("/latest.json")});
    server_->set_routes(Json{
        {"/latest.json", {{"body", dump_json(manifest("1.0.3", payload))}}},
        {"/pkg.bin",
         {{"pieces", {payload.substr(0, 10), payload.substr(10, 20), payload.substr(30, 5)}}}}});
    // The headers given at check time are stored with the pending update and reused by downloads
    // unless replaced.
    const auto rid = checked(*s, Json{{"headers", header_list({{"X-Token", "abc"}})}});
    server_->clear_requests();
    auto reply = call(*s, "download", Json{{"rid", rid}, {"onEvent", "__CHANNEL__:7"}});
    ASSERT_TRUE(reply.ok) << text_of(reply);
    EXPECT_EQ(
        events(),
        (std::vector<Json>{parse_json(R"({"event":"Started","data":{"contentLength":35}})").value(),
                           parse_json(R"({"event":"Progress","data":{"chunkLength":10}})").value(),
                           parse_json(R"({"event":"Progress","data":{"chunkLength":20}})").value(),
                           parse_json(R"({"event":"Progress","data":{"chunkLength":5}})").value(),
                           parse_json(R"({"event":"Finished"})").value()}));
    auto bytes = host_.resources().get_as<DownloadedBytes>(
        static_cast<std::uint32_t>(json_uint(std::get<Json>(reply.value))));
    ASSERT_TRUE(bytes);
    EXPECT_EQ(read_file(bytes->file), payload);
    const Json headers = server_->requests().at(0).at("headers");
    EXPECT_EQ(headers.at("Accept"), "application/octet-stream");
    EXPECT_EQ(headers.at("X-Token"), "abc"); // the check's headers by default
    EXPECT_EQ(headers.at("User-Agent"), "shell-updater/2.10.0");

    // The page's headers replace the stored ones for this download only.
    server_->clear_requests();
    host_.clear_messages();
    // Passing headers replaces the stored set as a whole, so X-Token is absent rather than merged.
    // The timeout is accepted as a plain number of milliseconds.
    ASSERT_TRUE(call(*s, "download",
                     Json{{"rid", rid},
                          {"onEvent", "__CHANNEL__:7"},
                          {"headers", header_list({{"X-Other", "1"}})},
                          {"timeout", 30000}})
                    .ok);
    EXPECT_FALSE((json_find(server_->requests().at(0).at("headers"), "X-Token") != nullptr));
    EXPECT_EQ(server_->requests().at(0).at("headers").at("X-Other"), "1");
}

// Every failure path here must leave no file, no launch, no end_process call and no
// DownloadedBytes resource. A 404 fails before any event. A body that arrives but does not verify
// still emits Finished first, so verification happens after the transfer is done.
TEST_F(Updater, DownloadFailuresLeaveNothing) {
    auto s = service_for({server_->url("/latest.json")});
    server_->set_routes(Json{{"/latest.json", {{"body", dump_json(manifest("1.0.3", kMz))}}}});
    const auto rid = checked(*s);
    const Json args{{"rid", rid}, {"onEvent", "__CHANNEL__:7"}};
    EXPECT_EQ(error_of(call(*s, "download", args)),
              "`Download request failed with status: 404 Not Found`");
    EXPECT_TRUE(events().empty()); // no event, but the channel ends
    host_.clear_messages();

    server_->set_routes(Json{{"/latest.json", {{"body", dump_json(manifest("1.0.3", kMz))}}},
                             {"/pkg.bin", {{"body", ""}}}});
    EXPECT_EQ(error_of(call(*s, "download", args)), "The signature verification failed");
    EXPECT_EQ(events(), std::vector<Json>{parse_json(R"({"event":"Finished"})").value()});

    host_.clear_messages();
    serve(manifest("1.0.3", kMz), kMz + "tampered");
    EXPECT_EQ(error_of(call(*s, "download_and_install", args)),
              "The signature verification failed");
    EXPECT_EQ(events().back(), parse_json(R"({"event":"Finished"})").value());
    // events() rereads the host's messages, so calling it twice gives the same list. The announced
    // length is the tampered body's: kMz plus the 8 bytes of "tampered".
    EXPECT_EQ(events().front().at("data").at("contentLength"), kMz.size() + 8);

    // Signed by another key.
    Json foreign = manifest("1.0.3", kMz);
    // Swaps in a signature made with the other key over the right bytes. This yields the distinct
    // wrong-key message instead of the generic verification failure.
    foreign.at("platforms").at("linux-x86_64-nsis").as_object()["signature"] =
        base64(other_key_->sign(kMz));
    serve(foreign, kMz);
    EXPECT_EQ(
        error_of(call(*s, "download", Json{{"rid", checked(*s)}, {"onEvent", "__CHANNEL__:7"}})),
        "The signature was created with a different key than the one provided");

    EXPECT_TRUE(temp_is_empty());
    EXPECT_TRUE(starter_->launches().empty());
    EXPECT_EQ(starter_->ended(), 0);
    // No DownloadedBytes was added: the next id is the next pending update's.
    const auto before = host_.resources().add(std::make_shared<ipc::Resource>());
    for (ipc::ResourceId id = 1; id < before; ++id) {
        EXPECT_FALSE(host_.resources().get_as<DownloadedBytes>(id)) << id;
    }
}

// An unknown rid, a missing rid and a missing onEvent are all refused. The first still ends the
// page's channel. Missing arguments are reported with the argument and command names.
TEST_F(Updater, ResourceIdsAndRequiredArguments) {
    auto s = service_for({server_->url("/latest.json")});
    EXPECT_EQ(error_of(call(*s, "download", Json{{"rid", 99}, {"onEvent", "__CHANNEL__:7"}})),
              "The resource id 99 is invalid.");
    EXPECT_TRUE(events().empty()); // a refused download still ends the page's channel
    host_.clear_messages();
    EXPECT_EQ(
        error_of(call(*s, "download", Json{{"onEvent", "__CHANNEL__:7"}})),
        "invalid args `rid` for command `download`: command download missing required key rid");
    EXPECT_EQ(error_of(call(*s, "download_and_install", Json{{"rid", 1}})),
              "invalid args `onEvent` for command `download_and_install`: command "
              "download_and_install missing required key onEvent");
    serve(manifest("1.0.3", kMz), kMz);
    const auto rid = checked(*s);
    // A pending update is not downloaded bytes.
    EXPECT_EQ(error_of(call(*s, "install", Json{{"updateRid", rid}, {"bytesRid", rid}})),
              "The resource id " + std::to_string(rid) + " is invalid.");
    // handle returns false for a command name the service does not know, instead of answering it.
    EXPECT_FALSE(s->handle(
        *std::make_unique<ipc::Invocation>(ipc::Invocation{"unknown", JsonObject(), {}, {}, {}})));
}

// Install launches the installer, then calls end_process exactly once. The argument list is /P /R
// /UPDATE /ARGS followed by the program's arguments without its own path. The parameters string
// quotes only the argument that holds a space.
TEST_F(Updater, InstallStartsTheNsisInstaller) {
    auto s = service_for({server_->url("/latest.json")});
    serve(manifest("1.0.3", kMz), kMz);
    const auto rid = checked(*s);
    auto bytes = call(*s, "download", Json{{"rid", rid}, {"onEvent", "__CHANNEL__:7"}});
    ASSERT_TRUE(bytes.ok) << text_of(bytes);
    auto reply =
        call(*s, "install", Json{{"updateRid", rid}, {"bytesRid", std::get<Json>(bytes.value)}});
    ASSERT_TRUE(reply.ok) << text_of(reply);

    ASSERT_EQ(starter_->launches().size(), 1u);
    EXPECT_EQ(starter_->ended(), 1);
    const InstallerLaunch launch = starter_->launches().at(0);
    EXPECT_EQ(launch.parameters, "/P /R /UPDATE /ARGS --flag \"two words\"");
    EXPECT_EQ(launch.args,
              (std::vector<std::string>{"/P", "/R", "/UPDATE", "/ARGS", "--flag", "two words"}));
    EXPECT_EQ(launch.program.filename(), "Vatuno-1.0.3-installer.exe");
    const std::string folder = launch.program.parent_path().filename().string();
    // The folder name is the prefix followed by exactly six more characters. Only the length and
    // prefix are checked, not which characters.
    ASSERT_EQ(folder.size(), std::string("Vatuno-1.0.3-updater-").size() + 6) << folder;
    EXPECT_TRUE(folder.starts_with("Vatuno-1.0.3-updater-")) << folder;
    EXPECT_EQ(launch.program.parent_path().parent_path(), temp_);
    EXPECT_EQ(read_file(launch.program), kMz);
    // Both resources stay for the page to close.
    EXPECT_TRUE(host_.resources().get_as<PendingUpdate>(rid));
}

// Builds an archive with python3's zipfile in the suite folder, not temp_, so temp_is_empty checks
// are unaffected. Each entry's content is "MZ " plus its name. Names are pasted inside single
// quotes in a shell command, so they must contain no quote characters. The earlier archive is
// removed first and the new bytes are returned.
std::string make_zip(const fs::path& dir, const std::vector<std::string>& names) {
    const fs::path zip = dir / "archive.zip";
    fs::remove(zip);
    std::string list;
    for (const auto& n : names) {
        list += "'" + n + "',";
    }
    run("python3 -c \"import zipfile; z = zipfile.ZipFile('" + zip.string() +
        "', 'w'); [z.writestr(n, 'MZ ' + n) for n in [" + list + "]]; z.close()\"");
    return read_file(zip);
}

// msiexec is started by its absolute path from SYSTEMROOT or not at all (a
// bare name would start whatever the working folder holds): without one, an
// MSI package is refused, and nothing is left behind.
TEST_F(Updater, DownloadAndInstallStartsMsiexecByItsAbsolutePathOnly) {
    const std::string in_zip = make_zip(dir_->path(), {"setup.msi"});
    const std::string unset = "an MSI package cannot be installed on this system: SYSTEMROOT is "
                              "not set, so msiexec has no absolute path";
    const struct {
        std::optional<std::string> root;
        std::string package;
        std::string error;
    } refused[] = {
        {std::nullopt, kMsi, unset},
        {std::nullopt, in_zip, unset},
        {"C:\\Windows", kMsi,
         "an MSI package cannot be installed on this system: msiexec's path "
         "`C:\\Windows\\System32\\msiexec.exe` is not absolute"},
    };
    for (const auto& c : refused) {
        system_root_ = c.root;
        auto s = service_for({server_->url("/latest.json")});
        serve(manifest("1.0.3", c.package), c.package);
        EXPECT_EQ(error_of(call(*s, "download_and_install",
                                Json{{"rid", checked(*s)}, {"onEvent", "__CHANNEL__:7"}})),
                  c.error);
        EXPECT_TRUE(temp_is_empty());
    }
    EXPECT_TRUE(starter_->launches().empty());

    system_root_ = "/windows";
    auto s = service(Json{{"endpoints", {server_->url("/latest.json")}},
                          {"windows", {{"installerArgs", {"/l*v", "log.txt"}}}}});
    // This manifest's signature is made with sign's legacy option, and the download still
    // verifies.
    serve(manifest("1.0.3", kMsi, "linux-x86_64-nsis", true), kMsi);
    auto reply =
        call(*s, "download_and_install", Json{{"rid", checked(*s)}, {"onEvent", "__CHANNEL__:7"}});
    ASSERT_TRUE(reply.ok) << text_of(reply);
    ASSERT_EQ(starter_->launches().size(), 1u);
    const InstallerLaunch launch = starter_->launches().at(0);
    // The program is SYSTEMROOT joined with a backslash path, exactly as built, with no further
    // normalisation.
    EXPECT_EQ(launch.program, "/windows\\System32\\msiexec.exe");
    ASSERT_GE(launch.args.size(), 2u);
    EXPECT_EQ(launch.args.at(0), "/i");
    EXPECT_EQ(fs::path(launch.args.at(1)).filename(), "Vatuno-1.0.3-installer.msi");
    // The settings' installerArgs come after /passive /promptrestart. The program's arguments go
    // into LAUNCHAPPARGS with every inner quote doubled, so "two words" turns into ""two words""
    // inside the outer quotes.
    EXPECT_EQ(launch.parameters, "/i \"" + launch.args.at(1) +
                                     "\" /passive /promptrestart /l*v log.txt AUTOLAUNCHAPP=True "
                                     "LAUNCHAPPARGS=\"--flag \"\"two words\"\"\"");
    EXPECT_EQ(starter_->ended(), 1);
}

// The archive must hold an entry at its top level ending exactly in ".exe". "SETUP.EXE" differs in
// case and "sub/inner.exe" sits in a folder, so the first archive has no installer.
TEST_F(Updater, ZipArchivesNeedAnExactTopLevelExtension) {
    auto s = service_for({server_->url("/latest.json")});
    const std::string capitals =
        make_zip(dir_->path(), {"readme.txt", "SETUP.EXE", "sub/inner.exe"});
    serve(manifest("1.0.3", capitals), capitals);
    EXPECT_EQ(error_of(call(*s, "download_and_install",
                            Json{{"rid", checked(*s)}, {"onEvent", "__CHANNEL__:7"}})),
              "binary for the current target not found in the archive");
    EXPECT_TRUE(starter_->launches().empty());

    const std::string good = make_zip(dir_->path(), {"docs/readme.txt", "setup.exe"});
    serve(manifest("1.0.3", good), good);
    ASSERT_TRUE(
        call(*s, "download_and_install", Json{{"rid", checked(*s)}, {"onEvent", "__CHANNEL__:7"}})
            .ok);
    ASSERT_EQ(starter_->launches().size(), 1u);
    // The entry is written out under its own name and launched. Its content "MZ setup.exe" shows
    // the right entry was taken.
    EXPECT_EQ(starter_->launches().at(0).program.filename(), "setup.exe");
    EXPECT_EQ(read_file(starter_->launches().at(0).program), "MZ setup.exe");

    const std::string escaping = make_zip(dir_->path(), {"../evil.exe"});
    serve(manifest("1.0.3", escaping), escaping);
    EXPECT_FALSE(
        call(*s, "download_and_install", Json{{"rid", checked(*s)}, {"onEvent", "__CHANNEL__:7"}})
            .ok);
    // An entry naming a parent folder fails the install, and nothing appears beside the extraction
    // folder.
    EXPECT_FALSE(fs::exists(temp_ / "evil.exe"));

    // Starts like a zip but is not one. It must fail without the page getting a launch.
    const std::string junk = "PK\x03\x04 not really a zip";
    serve(manifest("1.0.3", junk), junk);
    EXPECT_FALSE(
        call(*s, "download_and_install", Json{{"rid", checked(*s)}, {"onEvent", "__CHANNEL__:7"}})
            .ok);
    const std::string text = "plain text";
    serve(manifest("1.0.3", text), text);
    EXPECT_EQ(error_of(call(*s, "download_and_install",
                            Json{{"rid", checked(*s)}, {"onEvent", "__CHANNEL__:7"}})),
              "invalid updater binary format");
}

// Relative redirects are followed on the same server for both the feed and the package. The path
// log proves the exact hops in order. HttpsServer with false is a server without TLS, as the http
// address it yields is used below.
TEST_F(Updater, RedirectsAreFollowedOverHttpsOnly) {
    HttpsServer plain(temp_, false);
    auto s = service_for({server_->url("/releases/latest/download/latest.json")});
    Json m = manifest("1.0.3", kMz);
    m.at("platforms").at("linux-x86_64-nsis").as_object()["url"] = server_->url("/download/pkg");
    server_->set_routes(Json{{"/releases/latest/download/latest.json", {{"redirect", "/asset"}}},
                             {"/asset", {{"body", dump_json(m)}}},
                             {"/download/pkg", {{"redirect", "/cdn/pkg.bin"}}},
                             {"/cdn/pkg.bin", {{"body_b64", base64(kMz)}}}});
    auto reply = call(*s, "check", JsonObject());
    ASSERT_TRUE(reply.ok) << text_of(reply);
    EXPECT_EQ(std::get<Json>(reply.value).at("rawJson"), m);
    const auto rid = static_cast<std::uint32_t>(json_uint(std::get<Json>(reply.value).at("rid")));
    auto bytes = call(*s, "download", Json{{"rid", rid}, {"onEvent", "__CHANNEL__:7"}});
    ASSERT_TRUE(bytes.ok) << text_of(bytes);
    EXPECT_EQ(read_file(host_.resources()
                            .get_as<DownloadedBytes>(
                                static_cast<std::uint32_t>(json_uint(std::get<Json>(bytes.value))))
                            ->file),
              kMz);
    EXPECT_EQ(server_->paths(),
              (std::vector<std::string>{"/releases/latest/download/latest.json", "/asset",
                                        "/download/pkg", "/cdn/pkg.bin"}));

    // A redirect from https to plain http is not followed.
    server_->set_routes(Json{{"/releases/latest/download/latest.json", {{"redirect", "/asset"}}},
                             {"/asset", {{"body", dump_json(m)}}},
                             {"/download/pkg", {{"redirect", plain.url("/pkg.bin")}}}});
    plain.set_routes(Json{{"/pkg.bin", {{"body_b64", base64(kMz)}}}});
    // A redirect from https to plain http fails the download, and the plain server never receives
    // a request.
    EXPECT_FALSE(call(*s, "download", Json{{"rid", rid}, {"onEvent", "__CHANNEL__:7"}}).ok);
    EXPECT_TRUE(plain.requests().empty());
}

// A plain http package address fails the check itself when the release is newer. No PendingUpdate
// exists, and id 1 would be the first one this test registered.
TEST_F(Updater, DownloadAddressMustBeHttpsUnlessInsecureTransportIsAllowed) {
    HttpsServer plain(temp_, false);
    Json m = manifest("1.0.3", kMz);
    m.at("platforms").at("linux-x86_64-nsis").as_object()["url"] = plain.url("/pkg.bin");
    server_->set_routes(Json{{"/latest.json", {{"body", dump_json(m)}}}});
    plain.set_routes(Json{{"/pkg.bin", {{"body_b64", base64(kMz)}}}});

    auto strict = service_for({server_->url("/latest.json")});
    EXPECT_EQ(error_of(call(*strict, "check", JsonObject())),
              "The update's download URL must use a secure protocol like `https`.");
    EXPECT_FALSE(host_.resources().get_as<PendingUpdate>(1));
    // Nothing to download: a release that is not newer is still no update.
    m.as_object()["version"] = "1.0.1";
    server_->set_routes(Json{{"/latest.json", {{"body", dump_json(m)}}}});
    // An older release with the same insecure address is simply no update, since the address is
    // only checked for an update.
    EXPECT_EQ(error_of(call(*strict, "check", JsonObject())), "<ok: null>");
    EXPECT_TRUE(plain.requests().empty());

    m.as_object()["version"] = "1.0.3";
    server_->set_routes(Json{{"/latest.json", {{"body", dump_json(m)}}}});
    // dangerousInsecureTransportProtocol lifts the https rule for the package address, and the
    // plain server then serves the download.
    auto lifted = service(Json{{"endpoints", {server_->url("/latest.json")}},
                               {"dangerousInsecureTransportProtocol", true}});
    const auto rid = checked(*lifted);
    auto bytes = call(*lifted, "download", Json{{"rid", rid}, {"onEvent", "__CHANNEL__:7"}});
    ASSERT_TRUE(bytes.ok) << text_of(bytes);
    EXPECT_EQ(plain.paths(), std::vector<std::string>{"/pkg.bin"});
}

// Each download lands in its own folder under temp_, with a folder mode of 0700 and a file mode of
// 0600. Closing the resource removes that folder.
TEST_F(Updater, DownloadLivesInAPrivateFileUntilClosed) {
    auto s = service_for({server_->url("/latest.json")});
    serve(manifest("1.0.3", kMz), kMz);
    const auto rid = checked(*s);
    auto reply = call(*s, "download", Json{{"rid", rid}, {"onEvent", "__CHANNEL__:7"}});
    ASSERT_TRUE(reply.ok) << text_of(reply);
    const auto bytes_rid = static_cast<std::uint32_t>(json_uint(std::get<Json>(reply.value)));
    const fs::path file = host_.resources().get_as<DownloadedBytes>(bytes_rid)->file;
    EXPECT_EQ(file.parent_path().parent_path(), temp_);
    EXPECT_TRUE(file.parent_path().filename().string().starts_with("Vatuno-1.0.3-download-"));
    EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(file.parent_path()).permissions(), fs::perms::owner_all);
    EXPECT_EQ(read_file(file), kMz);

    // A second download is a file of its own; closing one removes only it.
    auto again = call(*s, "download", Json{{"rid", rid}, {"onEvent", "__CHANNEL__:7"}});
    ASSERT_TRUE(again.ok);
    host_.resources().close(bytes_rid);
    EXPECT_FALSE(fs::exists(file.parent_path()));
    const auto again_rid = static_cast<std::uint32_t>(json_uint(std::get<Json>(again.value)));
    const fs::path other = host_.resources().get_as<DownloadedBytes>(again_rid)->file;
    EXPECT_EQ(read_file(other), kMz);

    // Installing copies it into the installer's folder, then drops the download.
    ASSERT_TRUE(call(*s, "install", Json{{"updateRid", rid}, {"bytesRid", again_rid}}).ok);
    ASSERT_EQ(starter_->launches().size(), 1u);
    EXPECT_EQ(read_file(starter_->launches().at(0).program), kMz);
    EXPECT_FALSE(fs::exists(other.parent_path()));
}

// The program ends without running destructors, so the service removes its
// downloads' folders on the way out: one the page still holds and one still
// arriving, but not an installer's folder. A closed download's folder goes
// at once, even while a task (an install under way) still holds it.
TEST_F(Updater, DownloadFoldersGoWhenClosedAndWhenTheProgramEnds) {
    auto s = service_for({server_->url("/latest.json")});
    serve(manifest("1.0.3", kMz), kMz);
    const auto rid = checked(*s);
    const Json args{{"rid", rid}, {"onEvent", "__CHANNEL__:7"}};
    const auto download = [&] {
        auto reply = call(*s, "download", args);
        EXPECT_TRUE(reply.ok) << text_of(reply);
        return static_cast<std::uint32_t>(json_uint(std::get<Json>(reply.value)));
    };

    const auto closed = download();
    const auto held = host_.resources().get_as<DownloadedBytes>(closed);
    ASSERT_TRUE(fs::exists(held->file));
    host_.resources().close(closed);
    // held still refers to the resource after close, which is why its folder path can be checked
    // here.
    EXPECT_FALSE(fs::exists(held->folder));

    const auto kept = download();
    const fs::path kept_folder = host_.resources().get_as<DownloadedBytes>(kept)->folder;
    // A third download feeds the install. That install drops this download's folder while kept's
    // folder remains until on_exit.
    ASSERT_TRUE(call(*s, "install", Json{{"updateRid", rid}, {"bytesRid", download()}}).ok);
    ASSERT_EQ(starter_->launches().size(), 1u);
    const fs::path installer_folder = starter_->launches().at(0).program.parent_path();
    server_->set_routes(Json{{"/pkg.bin", {{"pieces", {"MZ still", " arriving"}}}}});
    host_.clear_messages();
    auto arriving = std::async(std::launch::async, [&] { return call(*s, "download", args); });
    // Polls for up to 3000 times 10 ms, about 30 seconds, until the arriving download has sent its
    // first message.
    for (int i = 0; i < 3000 && host_.messages().empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_FALSE(host_.messages().empty()) << "the download never started";
    s->on_exit();
    const auto left = [&] {
        std::vector<fs::path> out;
        for (const auto& entry : fs::directory_iterator(temp_)) {
            out.push_back(entry.path());
        }
        return out;
    };
    EXPECT_EQ(left(), std::vector<fs::path>{installer_folder});
    // on_exit removes the folder but leaves the resource registered.
    EXPECT_TRUE(host_.resources().get_as<DownloadedBytes>(kept)); // the process ends with it
    EXPECT_FALSE(fs::exists(kept_folder));
    EXPECT_FALSE(arriving.get().ok);
    // Checked again after the arriving download has failed, so its ending must not recreate a
    // folder.
    EXPECT_EQ(left(), std::vector<fs::path>{installer_folder});
}

// With a 1000-byte limit, the 3000-byte body's announced length is refused before Started, so
// there are no events and no file. Without a length, the download starts with a null contentLength
// and fails once more than 1000 bytes have arrived. The events already sent stay, with no
// Finished, and the partial file is removed.
TEST_F(Updater, DownloadsOverTheSizeLimitAreRefused) {
    max_download_ = 1000;
    const std::string big = "MZ" + std::string(2998, 'x');
    const std::string limit_text = "the update is larger than the download limit of 1000 bytes";
    auto s = service_for({server_->url("/latest.json")});
    const Json args{{"onEvent", "__CHANNEL__:7"}};
    // Announced over the limit: refused before the first event.
    server_->set_routes(Json{{"/latest.json", {{"body", dump_json(manifest("1.0.3", big))}}},
                             {"/pkg.bin", {{"body_b64", base64(big)}}}});
    Json with_rid = args;
    with_rid.as_object()["rid"] = checked(*s);
    host_.clear_messages();
    EXPECT_EQ(error_of(call(*s, "download", with_rid)), limit_text);
    EXPECT_TRUE(events().empty());
    // No length: refused when the bytes pass the limit; what was sent stands.
    server_->set_routes(
        Json{{"/latest.json", {{"body", dump_json(manifest("1.0.3", big))}}},
             {"/pkg.bin", {{"body_b64", base64(big)}, {"content_length", nullptr}}}});
    host_.clear_messages();
    EXPECT_EQ(error_of(call(*s, "download", with_rid)), limit_text);
    const auto unannounced = events();
    ASSERT_FALSE(unannounced.empty());
    EXPECT_EQ(unannounced.front(),
              parse_json(R"({"event":"Started","data":{"contentLength":null}})").value());
    EXPECT_NE(unannounced.back().at("event"), "Finished");
    EXPECT_TRUE(temp_is_empty());

    // The default limit refuses a server that announces 2 GiB, without
    // setting anything aside for it.
    max_download_.reset();
    auto fresh = service_for({server_->url("/latest.json")});
    server_->set_routes(
        Json{{"/latest.json", {{"body", dump_json(manifest("1.0.3", kMz))}}},
             {"/pkg.bin", {{"body_b64", base64(kMz)}, {"content_length", "2147483648"}}}});
    with_rid.as_object()["rid"] = checked(*fresh);
    host_.clear_messages();
    EXPECT_EQ(error_of(call(*fresh, "download", with_rid)),
              "the update is larger than the download limit of 1073741824 bytes");
    EXPECT_TRUE(temp_is_empty());
}

// Only the plain digits "10" and a leading-plus "+10" are taken as the announced length. Each
// other form is reported as null while the 10 bytes are still read to the connection's end,
// verified and stored.
TEST_F(Updater, AnnouncedLengthFormsThroughTheHttpClient) {
    const std::string payload = "MZ12345678"; // 10 bytes
    auto s = service_for({server_->url("/latest.json")});
    // The header as sent (the server then closes the connection), and the
    // announced length that the page sees.
    const std::pair<std::string, Json> cases[] = {
        {"10", 10},       {"+10", 10},      {"+", nullptr},
        {"1a0", nullptr}, {"-10", nullptr}, {"123456789012345678901", nullptr},
    };
    for (const auto& [header, announced] : cases) {
        server_->set_routes(
            Json{{"/latest.json", {{"body", dump_json(manifest("1.0.3", payload))}}},
                 {"/pkg.bin", {{"body", payload}, {"content_length", header}}}});
        host_.clear_messages();
        auto reply = call(*s, "download", Json{{"rid", checked(*s)}, {"onEvent", "__CHANNEL__:7"}});
        ASSERT_TRUE(reply.ok) << header << ": " << text_of(reply);
        const auto got = events();
        ASSERT_GE(got.size(), 3u) << header;
        EXPECT_EQ(got.front(),
                  (Json{{"event", "Started"}, {"data", {{"contentLength", announced}}}}))
            << header;
        std::uint64_t total = 0;
        // Skips the first event (Started) and the last (Finished), so the sum covers exactly the
        // Progress chunk lengths.
        for (std::size_t i = 1; i + 1 < got.size(); ++i) {
            total += json_uint(got[i].at("data").at("chunkLength"));
        }
        EXPECT_EQ(total, payload.size()) << header;
        const auto bytes_rid = static_cast<std::uint32_t>(json_uint(std::get<Json>(reply.value)));
        EXPECT_EQ(read_file(host_.resources().get_as<DownloadedBytes>(bytes_rid)->file), payload)
            << header;
        // Closing the bytes removes their folder before the next case, so the final temp_is_empty
        // only sees the short download.
        host_.resources().close(bytes_rid);
    }
    // A connection that ends before the announced length is a body error.
    server_->set_routes(Json{{"/latest.json", {{"body", dump_json(manifest("1.0.3", payload))}}},
                             {"/pkg.bin", {{"body", payload}, {"content_length", "100"}}}});
    const Json short_args{{"rid", checked(*s)}, {"onEvent", "__CHANNEL__:7"}};
    host_.clear_messages();
    // Announcing 100 bytes and sending 10 is a body error. The last event is Progress and the
    // partial file is gone.
    EXPECT_EQ(error_of(call(*s, "download", short_args)), "request or response body error");
    const auto cut = events();
    ASSERT_FALSE(cut.empty());
    EXPECT_EQ(cut.back().at("event"), "Progress"); // no Finished
    EXPECT_TRUE(temp_is_empty());
}

// A zero timeout fails as a send error before the server logs any request, for both the check and
// the download. A download without a timeout on the same pending update then succeeds.
TEST_F(Updater, ZeroTimeoutFailsAtOnce) {
    auto s = service_for({server_->url("/latest.json")});
    serve(manifest("1.0.3", kMz), kMz);
    EXPECT_EQ(error_of(call(*s, "check", Json{{"timeout", 0}})),
              "error sending request for url (" + server_->url("/latest.json") + ")");
    EXPECT_TRUE(server_->requests().empty());
    const auto rid = checked(*s);
    server_->clear_requests();
    EXPECT_EQ(error_of(call(*s, "download",
                            Json{{"rid", rid}, {"onEvent", "__CHANNEL__:7"}, {"timeout", 0}})),
              "error sending request for url (" + server_->url("/pkg.bin") + ")");
    EXPECT_TRUE(server_->requests().empty());
    EXPECT_TRUE(events().empty());
    EXPECT_TRUE(call(*s, "download", Json{{"rid", rid}, {"onEvent", "__CHANNEL__:7"}}).ok);
}

// Owner-only folders and files, whatever the umask of the run.
constexpr fs::perms kPrivateFolder = fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec;

// Creates the folder, then sets its mode explicitly to 0755, so the umask never decides it.
// Returns the path so the call can be chained into a file path.
fs::path private_folder(const fs::path& folder) {
    fs::create_directories(folder);
    fs::permissions(folder, kPrivateFolder);
    return folder;
}

// The module's own file, its folder and each folder above it are checked before any request. The
// file and its folder must be writable only by the owner, while a sticky folder such as /tmp is
// accepted above but not as the module's own folder. A link is checked both where it sits and
// where it points.
TEST_F(Updater, AMissingOrBrokenNetworkModuleIsAnErrorForThePage) {
    serve(manifest("1.0.3", kMz), kMz);
    // temp_ is set to 0755 because it is a folder above every module below, and a group-writable
    // temp_ would fail the sound cases.
    fs::permissions(temp_, kPrivateFolder);
    const fs::path real = VATUNO_IO_MODULE;
    const fs::path junk = temp_ / "junk.so";
    std::ofstream(junk) << "not a shared object";
    fs::permissions(junk, fs::perms::owner_read | fs::perms::owner_write);
    // A shared object without the module's entry (the C library's math part).
    const fs::path foreign = "/lib/x86_64-linux-gnu/libm.so.6";
    const auto copy_with = [&](const fs::path& to, fs::perms added) {
        fs::copy_file(real, to);
        fs::permissions(to, added, fs::perm_options::add);
        return to;
    };
    const fs::path open_to_all = copy_with(temp_ / "open.so", fs::perms::others_write);
    const fs::path open_to_group = copy_with(temp_ / "group.so", fs::perms::group_write);
    // Folders that others may write: the group's, and a shared one like /tmp.
    const fs::path group_folder = private_folder(temp_ / "group");
    fs::permissions(group_folder, fs::perms::group_write, fs::perm_options::add);
    const fs::path in_group_folder = copy_with(group_folder / "io.so", fs::perms::none);
    const fs::path sticky_folder = private_folder(temp_ / "sticky");
    // Mode 1777, writable by everyone with the sticky bit, like /tmp.
    fs::permissions(sticky_folder, fs::perms::all | fs::perms::sticky_bit);
    const fs::path in_sticky_folder = copy_with(sticky_folder / "io.so", fs::perms::none);
    // Links: from a sound folder to a module in an open one, and back.
    const fs::path safe_folder = private_folder(temp_ / "safe");
    const fs::path link_out = safe_folder / "out.so";
    fs::create_symlink(in_group_folder, link_out);
    const fs::path link_in = sticky_folder / "in.so";
    // in.so sits in the sticky folder and points at a module in a sound folder. The expected error
    // names the sticky folder, so the link's own folder is checked and not only its target's.
    fs::create_symlink(copy_with(safe_folder / "io.so", fs::perms::none), link_in);
    // Sound folders below an open one, a shared one, and a link into the first.
    const fs::path below_group =
        copy_with(private_folder(group_folder / "inner") / "io.so", fs::perms::none);
    const fs::path below_sticky =
        copy_with(private_folder(sticky_folder / "inner") / "io.so", fs::perms::none);
    const fs::path link_below_group = private_folder(temp_ / "safe3") / "io.so";
    fs::create_symlink(below_group, link_below_group);
    const std::string open_above =
        "a folder above the updater's network module is one others may change: ";
    const std::string open_file =
        "the updater's network module is not a file only its owner may change: ";
    const std::string open_folder =
        "the folder of the updater's network module is not one only its owner may change: ";
    struct Case {
        fs::path module;
        std::string error;
    };
    std::vector<Case> cases{
        {temp_ / "absent.so",
         "the updater's network module is missing: " + (temp_ / "absent.so").string()},
        {"vatuno-updater-io.so",
         "the updater's network module has no absolute path: vatuno-updater-io.so"},
        {junk, "the updater's network module could not be loaded: "},
        {foreign, "the updater's network module is not one: " + foreign.string()},
        {open_to_all, open_file + open_to_all.string()},
        {open_to_group, open_file + open_to_group.string()},
        {temp_, open_file + temp_.string()},
        {in_group_folder, open_folder + group_folder.string()},
        {in_sticky_folder, open_folder + sticky_folder.string()},
        {link_out, open_folder + group_folder.string()},
        {link_in, open_folder + sticky_folder.string()},
        {below_group, open_above + group_folder.string()},
        {link_below_group, open_above + group_folder.string()},
    };
    // Files and folders of another user than root or the program's own
    // (the user nobody stands for any other): only root can make them.
    if (::geteuid() == 0) {
        const uid_t nobody = 65534;
        const fs::path foreign_file = copy_with(temp_ / "nobody.so", fs::perms::none);
        // Changing owner to uid 65534 needs root, hence the geteuid check around these cases.
        ASSERT_EQ(::chown(foreign_file.c_str(), nobody, 0), 0);
        const fs::path foreign_folder = private_folder(temp_ / "nobody");
        ASSERT_EQ(::chown(foreign_folder.c_str(), nobody, 0), 0);
        const fs::path in_foreign_folder = copy_with(foreign_folder / "io.so", fs::perms::none);
        cases.push_back({foreign_file, "the updater's network module belongs to neither root nor "
                                       "this program's user: " +
                                           foreign_file.string()});
        cases.push_back({in_foreign_folder, "the folder of the updater's network module belongs to "
                                            "neither root nor this program's user: " +
                                                foreign_folder.string()});
        const fs::path below_foreign =
            copy_with(private_folder(foreign_folder / "inner") / "io.so", fs::perms::none);
        cases.push_back({below_foreign, "a folder above the updater's network module belongs to "
                                        "neither root nor this program's user: " +
                                            foreign_folder.string()});
    }
    for (const auto& c : cases) {
        io_module_ = c.module;
        auto s = service_for({server_->url("/latest.json")});
        // error_of is called a second time only to print a failing case, so that second check runs
        // only when the expectation fails.
        EXPECT_TRUE(error_of(call(*s, "check", Json(JsonObject()))).starts_with(c.error))
            << c.module << ": " << error_of(call(*s, "check", Json(JsonObject())));
    }
    // No case reached the server, so each module check fails the check before the feed is
    // requested.
    EXPECT_TRUE(server_->requests().empty());

    // A module behind a link between sound folders loads, and so does one in
    // a sound folder below a shared one like /tmp.
    const fs::path link_safe = private_folder(temp_ / "safe2") / "io.so";
    fs::create_symlink(safe_folder / "io.so", link_safe);
    // Loads through a link whose own folder and target's folder are both sound, and from a sound
    // folder under the sticky one.
    for (const fs::path& sound : {link_safe, below_sticky}) {
        io_module_ = sound;
        EXPECT_TRUE(
            call(*service_for({server_->url("/latest.json")}), "check", Json(JsonObject())).ok)
            << sound;
    }

    // The module is looked up beside the program by a fixed relative path.
    io_module_.clear();
    // With no module path, the service joins io_module_from_program() to the program's folder.
    // lexically_normal removes any "..", so the expected text is the normalised path.
    exe_ = temp_ / "bin" / "vatuno";
    auto s = service_for({server_->url("/latest.json")});
    const fs::path expected = (temp_ / "bin" / io_module_from_program()).lexically_normal();
    // The missing-file error appends the system's message.
    EXPECT_EQ(error_of(call(*s, "check", Json(JsonObject()))),
              "the updater's network module is missing: " + expected.string() +
                  ": No such file or directory");
    // The module is copied in after the service was built and the next check succeeds, so the
    // module is looked up at call time, not at initialize.
    fs::copy_file(real, private_folder(expected.parent_path()) / expected.filename());
    EXPECT_TRUE(call(*s, "check", Json(JsonObject())).ok);
}

// Root's files pass for every user; the program's own user's for that user only.
TEST(IoModulePlace, OwnerIsRootOrTheProgramsUser) {
    const fs::path ours = VATUNO_IO_MODULE;
    struct stat st {};
    ASSERT_EQ(::stat(ours.c_str(), &st), 0);
    const uid_t owner = st.st_uid;
    EXPECT_TRUE(check_io_module_place(ours, owner));
    // When the module is owned by root, owner + 1 would still be accepted, so the refusal is only
    // checked for a non-root owner.
    if (owner != 0) {
        EXPECT_EQ(check_io_module_place(ours, owner + 1).error(),
                  "the updater's network module belongs to neither root nor this program's "
                  "user: " +
                      ours.string());
    }
    // canonical resolves any links in the system path, so the check sees the real file and its
    // real folders.
    const fs::path system_library = fs::canonical("/lib/x86_64-linux-gnu/libm.so.6");
    EXPECT_TRUE(check_io_module_place(system_library, 0));
    EXPECT_TRUE(check_io_module_place(system_library, 12345));
}

// ProcessInstallerStarter passes each argument to the program as is, with no shell. The script
// writes its arguments to a temporary file and renames it, so the result file appears whole and
// the polling loop never reads a partial list.
TEST(ProcessStarter, StartsTheProgramWithItsArgumentListAndNoShell) {
    TempDir dir;
    const fs::path out = dir.path() / "args.txt";
    const fs::path script = dir.path() / "installer";
    write_file(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                           out.string() + ".tmp'\nmv '" + out.string() + ".tmp' '" + out.string() +
                           "'\n");
    fs::permissions(script, fs::perms::owner_all);
    ProcessInstallerStarter starter;
    // Arguments with spaces, command substitution and a semicolon must arrive as literal strings.
    // The missing "pwned" file below shows the substitution was never run.
    ASSERT_TRUE(starter.start({script, {"/P", "two words", "$(touch pwned)", ";rm -rf x"}, ""}));
    // Waits up to 500 times 10 ms, about 5 seconds, for the script to finish.
    for (int i = 0; i < 500 && !fs::exists(out); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(read_file(out), "/P\ntwo words\n$(touch pwned)\n;rm -rf x\n");
    EXPECT_FALSE(fs::exists(dir.path() / "pwned"));
    // A missing program fails start with the system's error text instead of succeeding and failing
    // later.
    EXPECT_EQ(starter.start({dir.path() / "missing", {}, ""}).error(), "No such file or directory");
}

// A relative name would start what the working folder holds.
TEST(ProcessStarter, NeverStartsAProgramByARelativeName) {
    // The working folder holds an executable msiexec.exe, yet a bare name and a "./" name are both
    // refused before any start.
    TempDir dir;
    write_file(dir.path() / "msiexec.exe", "#!/bin/sh\ntouch ran\n");
    fs::permissions(dir.path() / "msiexec.exe", fs::perms::owner_all);
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    ProcessInstallerStarter starter;
    const auto bare = starter.start({"msiexec.exe", {"/i", "x.msi"}, ""});
    const auto relative = starter.start({"./msiexec.exe", {}, ""});
    // The previous working folder is restored before the assertions, so an ASSERT that returns
    // early does not leave the process inside a folder that TempDir then removes.
    fs::current_path(before);
    ASSERT_FALSE(bare);
    EXPECT_EQ(bare.error(), "the installer's program has no absolute path: msiexec.exe");
    ASSERT_FALSE(relative);
    EXPECT_EQ(relative.error(), "the installer's program has no absolute path: ./msiexec.exe");
}

} // namespace
} // namespace vatuno::test
