// The command channel without a web view: request checks, message parsing,
// routing, replies, the channel service and `greet`.
#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "../support/service_host.hpp"
#include "ipc/channel.hpp"
#include "ipc/greet.hpp"
#include "ipc/invoke_key.hpp"
#include "ipc/message.hpp"
#include "ipc/protocol.hpp"
#include "ipc/resources_service.hpp"
#include "ipc/router.hpp"
#include "ipc/scripts.hpp"
#include "ipc/words.hpp"
#include "util/base64.hpp"
#include "util/json.hpp"

using vatuno::json_find;

using vatuno::dump_json;
using vatuno::json_uint;
using vatuno::parse_json;

using namespace vatuno::ipc;

namespace vatuno::test {
namespace {

// The key the router under test is built with: twenty characters, the length the key test expects
// of drawn keys.
constexpr const char* kKey = "0123456789abcdefghij";

std::string text_of(const Bytes& bytes) {
    return {bytes.begin(), bytes.end()};
}

// The full header set check_protocol_request accepts; each refusal case removes or replaces one
// header of it.
HeaderList good_headers() {
    return {{"Content-Type", "application/json"},
            {"Shell-Invoke-Key", kKey},
            {"Origin", "shell://localhost"},
            {"Shell-Callback", "1"},
            {"Shell-Error", "2"}};
}

// The final true says a web view is present; the "no web view" case sets it to false.
ProtocolRequest post(HeaderList headers, std::string body = "{}") {
    return {"POST", "/greet", std::move(headers), Bytes(body.begin(), body.end()), true};
}

// Removes every header whose name matches exactly and appends the new value if one is given;
// nullopt only removes.
HeaderList with(HeaderList headers, const std::string& name, std::optional<std::string> value) {
    std::erase_if(headers, [&](const auto& h) { return h.first == name; });
    if (value) {
        headers.emplace_back(name, *value);
    }
    return headers;
}

// Every protocol answer, accepted or refused, must carry these CORS headers.
void expect_cors(const HttpResponse& r) {
    EXPECT_EQ(r.header("access-control-allow-origin"), "*");
    EXPECT_EQ(r.header("Access-Control-Expose-Headers"), "Shell-Response");
}

// Collects the one answer of a call.
struct Answer {
    // Shared so the copy captured by the responder writes into the same slot the test reads, even
    // after Answer is returned by value from route.
    std::shared_ptr<std::optional<Reply>> reply = std::make_shared<std::optional<Reply>>();
    Responder responder() const {
        return Responder([r = reply](Reply value) { *r = std::move(value); });
    }
    // False when no reply has arrived yet.
    bool ok() const { return reply->has_value() && (*reply)->ok; }
    // Only valid after a reply holding JSON has arrived; check reply first.
    Json json() const { return std::get<Json>((**reply).value); }
};

// A service that echoes what it received.
class Probe final : public Service {
public:
    explicit Probe(std::string name = "probe") : name_(std::move(name)) {}
    std::string_view name() const override { return name_; }
    bool handle(Invocation& call) override {
        if (call.command == "echo") {
            Json out = {{"command", call.command},
                        {"origin", call.caller.origin},
                        {"local", call.caller.local}};
            if (auto* json = std::get_if<Json>(&call.payload)) {
                out.as_object()["payload"] = *json;
            }
            call.responder.resolve(out);
            return true;
        }
        if (call.command == "bytes") {
            call.responder.resolve_bytes({0, 1, 254, 255});
            return true;
        }
        return false;
    }

private:
    std::string name_;
};

class FakeHost final : public vatuno::test::TestHost {
public:
    // Records each channel message with its channel id; a bytes message would throw at std::get.
    std::vector<std::pair<std::uint32_t, Json>> sent;
    void send_on_channel(const Caller&, std::uint32_t id, Body message) override {
        sent.emplace_back(id, std::get<Json>(message));
    }
    std::string_view identifier() const override { return "com.example.test"; }
};

// Callback 1 and error 2 match the Shell-Callback and Shell-Error values of good_headers.
Call make_call(std::string command, Body payload = JsonObject(), std::string key = kKey) {
    Call call;
    call.command = std::move(command);
    call.callback = 1;
    call.error = 2;
    call.origin = "shell://localhost";
    call.payload = std::move(payload);
    call.invoke_key = std::move(key);
    return call;
}

class RouterTest : public ::testing::Test {
protected:
    RouterTest()
        : router(kKey, {"shell://localhost", "shell://localhost/index.html", {"shell", "ipc"}}) {
        router.register_service(std::make_shared<Probe>());
        router.register_service(router.channel_service());
        router.set_app_handler(app_invoke_handler);
    }
    // Fails the test if the router does not accept the call; the reply is then read from the
    // returned Answer.
    Answer route(Call call, Caller caller = {}) {
        Answer answer;
        EXPECT_TRUE(router.route(std::move(call), std::move(caller), answer.responder()));
        return answer;
    }
    Router router;
};

} // namespace

// Fifty draws must give fifty distinct keys using only the listed alphabet; key comparison fails
// on a length difference as well as on a differing character.
TEST(InvokeKey, IsTwentyZ85CharactersAndFreshEachTime) {
    const std::string z85 = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                            ".-:+=^!/*?&<>()[]{}@%$#";
    std::set<std::string> keys;
    for (int i = 0; i < 50; ++i) {
        std::string key = draw_invoke_key();
        ASSERT_EQ(key.size(), kInvokeKeyLength);
        EXPECT_EQ(key.find_first_not_of(z85), std::string::npos);
        keys.insert(key);
    }
    EXPECT_EQ(keys.size(), 50u);
    EXPECT_TRUE(invoke_keys_equal("abc", "abc"));
    EXPECT_FALSE(invoke_keys_equal("abc", "abd"));
    EXPECT_FALSE(invoke_keys_equal("abc", "abcd"));
}

// Methods other than POST and OPTIONS get 405; every other refusal is 500 with plain text and CORS
// headers.
TEST(ProtocolChecks, EveryRefusalHasItsStatusAndText) {
    struct Case {
        const char* what;
        ProtocolRequest request;
        int status;
        std::string body;
    };
    const auto h = good_headers();
    const std::vector<Case> cases = {
        {"GET", {"GET", "/greet", h, {}, true}, 405, "only POST and OPTIONS are allowed"},
        {"PUT", {"PUT", "/greet", h, {}, true}, 405, "only POST and OPTIONS are allowed"},
        {"no web view",
         {"POST", "/greet", h, {}, false},
         500,
         "failed to acquire webview reference"},
        {"bad content type", post(with(h, "Content-Type", "json")), 500, "unknown content type"},
        {"no key", post(with(h, "Shell-Invoke-Key", {})), 500, "missing Shell-Invoke-Key header"},
        {"key not ASCII", post(with(h, "Shell-Invoke-Key", "k\xc3\xa9y")), 500,
         "Shell-Invoke-Key header value must be a string"},
        {"no Origin", post(with(h, "Origin", {})), 500, "missing Origin header"},
        {"Origin not ASCII", post(with(h, "Origin", "https://\xc3\xa9.example")), 500,
         "Origin header value must be a string"},
        {"Origin null", post(with(h, "Origin", "null")), 500, "Origin header is not a valid URL"},
        {"Origin relative", post(with(h, "Origin", "/index.html")), 500,
         "Origin header is not a valid URL"},
        {"no callback", post(with(h, "Shell-Callback", {})), 500, "missing Shell-Callback header"},
        {"callback not ASCII", post(with(h, "Shell-Callback", "\x01\xff")), 500,
         "Shell-Callback header value must be a string"},
        {"callback text", post(with(h, "Shell-Callback", "abc")), 500,
         "Shell-Callback header value must be a numeric string"},
        {"callback negative", post(with(h, "Shell-Callback", "-1")), 500,
         "Shell-Callback header value must be a numeric string"},
        {"callback too big", post(with(h, "Shell-Callback", "4294967296")), 500,
         "Shell-Callback header value must be a numeric string"},
        {"callback empty", post(with(h, "Shell-Callback", "")), 500,
         "Shell-Callback header value must be a numeric string"},
        {"no error id", post(with(h, "Shell-Error", {})), 500, "missing Shell-Error header"},
        {"error not ASCII", post(with(h, "Shell-Error", "\xc3\xa9")), 500,
         "Shell-Error header value must be a string"},
        {"error text", post(with(h, "Shell-Error", "1.5")), 500,
         "Shell-Error header value must be a numeric string"},
        {"text/plain body", post(with(h, "Content-Type", "text/plain")), 500,
         "content type text/plain is not implemented"},
        // The first failing check decides: content type, key, Origin, callback, error, body.
        {"key before Origin", post(with(with(h, "Origin", {}), "Shell-Invoke-Key", {})), 500,
         "missing Shell-Invoke-Key header"},
        {"Origin before callback", post(with(with(h, "Shell-Callback", {}), "Origin", {})), 500,
         "missing Origin header"},
        {"headers before body", post(with(h, "Shell-Error", {}), "{not json"), 500,
         "missing Shell-Error header"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto checked = check_protocol_request(c.request);
        // Every case must be refused rather than turned into a call.
        ASSERT_TRUE(std::holds_alternative<HttpResponse>(checked));
        const auto& r = std::get<HttpResponse>(checked);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.header("Content-Type"), "text/plain");
        EXPECT_EQ(text_of(r.body), c.body);
        expect_cors(r);
    }
}

TEST(ProtocolChecks, OptionsAndBadJson) {
    // OPTIONS is answered 200 even with no headers and no web view, allowing any request header.
    auto options = std::get<HttpResponse>(check_protocol_request({"OPTIONS", "/x", {}, {}, false}));
    EXPECT_EQ(options.status, 200);
    EXPECT_TRUE(options.body.empty());
    EXPECT_EQ(options.header("Access-Control-Allow-Headers"), "*");
    expect_cors(options);

    // A body that is not valid JSON is refused with the JSON library's own parse error text.
    auto bad = std::get<HttpResponse>(check_protocol_request(post(good_headers(), "{\"a\":")));
    EXPECT_EQ(bad.status, 500);
    EXPECT_TRUE(text_of(bad.body).starts_with("[json.exception.parse_error.101]"))
        << text_of(bad.body);
}

TEST(ProtocolChecks, AcceptedRequestBecomesACall) {
    // The content type is matched on its essence, ignoring case and parameters; the extra header
    // appears in the call under a lower-case name.
    auto headers = with(good_headers(), "Content-Type", "Application/JSON; charset=\"utf-8\"");
    headers.emplace_back("X-Extra", "yes");
    ProtocolRequest request = post(headers, R"({"name":"x"})");
    // The path loses its leading slash and is percent-decoded; the lone byte from "%FF" becomes
    // the replacement character EF BF BD.
    request.path = "/plugin%3Astore%7Cset%FF";
    auto call = std::get<Call>(check_protocol_request(request));
    EXPECT_EQ(call.command, "plugin:store|set\xEF\xBF\xBD");
    EXPECT_EQ(call.callback, 1u);
    EXPECT_EQ(call.error, 2u);
    EXPECT_EQ(call.origin, "shell://localhost");
    EXPECT_EQ(call.invoke_key, kKey);
    EXPECT_EQ(std::get<Json>(call.payload), Json({{"name", "x"}}));
    EXPECT_EQ(call.headers.at("x-extra"), "yes");
    EXPECT_FALSE(call.via_message);

    // No content type: raw bytes, kept exactly.
    auto raw = post(with(good_headers(), "Content-Type", {}), std::string("\0\xff", 2));
    // Without a content type the body is kept as bytes, including a NUL.
    auto raw_call = std::get<Call>(check_protocol_request(raw));
    EXPECT_EQ(std::get<Bytes>(raw_call.payload), (Bytes{0, 255}));
}

// The limit kMaxCallBytes is inclusive for both content types: a body of exactly that size is
// read, one byte more is refused with both sizes in the text.
TEST(ProtocolChecks, BodiesUpToTheLimitAreRead) {
    const std::string refusal = "request body of " + std::to_string(kMaxCallBytes + 1) +
                                " bytes is larger than the channel's limit of " +
                                std::to_string(kMaxCallBytes) + " bytes";
    const struct {
        std::string type;
        std::size_t size;
        bool read;
    } cases[] = {{"application/octet-stream", kMaxCallBytes, true},
                 {"application/octet-stream", kMaxCallBytes + 1, false},
                 {"application/json", kMaxCallBytes, true},
                 {"application/json", kMaxCallBytes + 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type + " " + std::to_string(c.size));
        // A JSON text of that size: one long string.
        std::string body(c.size, 'a');
        // Quotes at both ends make the JSON case one string of exactly c.size bytes.
        body.front() = body.back() = '"';
        auto checked =
            check_protocol_request(post(with(good_headers(), "Content-Type", c.type), body));
        if (c.read) {
            EXPECT_TRUE(std::holds_alternative<Call>(checked));
        } else {
            auto& answer = std::get<HttpResponse>(checked);
            EXPECT_EQ(answer.status, 500);
            EXPECT_EQ(text_of(answer.body), refusal);
        }
    }
}

TEST(ProtocolChecks, LossyDecoding) {
    // Malformed escapes such as "%zz" and the cut "%4" are kept as they are.
    EXPECT_EQ(percent_decode_lossy("a%20b%zz%4"), "a b%zz%4");
    EXPECT_EQ(utf8_lossy("ok \xC3\xA9"), "ok \xC3\xA9");
    EXPECT_EQ(utf8_lossy("\xE2\x82"), "\xEF\xBF\xBD");             // truncated: one replacement
    EXPECT_EQ(utf8_lossy("\xC0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD"); // overlong: two
    EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"); // surrogate
    EXPECT_EQ(media_type_essence("text/plain;charset=UTF-8"), "text/plain");
    // An empty subtype or a parameter without "=" gives no essence.
    EXPECT_EQ(media_type_essence("text/"), std::nullopt);
    EXPECT_EQ(media_type_essence("a/b; x"), std::nullopt);
}

// Protocol replies are status 200 whether the call succeeded or not; Shell-Response tells which,
// and bytes go as octet-stream.
TEST(ProtocolReply, ResultsErrorsAndBytes) {
    auto ok = protocol_reply({true, Json{{"a", 1}}});
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.header("Shell-Response"), "ok");
    EXPECT_EQ(ok.header("Content-Type"), "application/json");
    EXPECT_EQ(text_of(ok.body), R"({"a":1})");
    expect_cors(ok);

    auto error = protocol_reply({false, Json("Command x not found")});
    EXPECT_EQ(error.status, 200);
    EXPECT_EQ(error.header("Shell-Response"), "error");
    EXPECT_EQ(text_of(error.body), R"("Command x not found")");

    auto bytes = protocol_reply({true, Bytes{0, 1, 255}});
    EXPECT_EQ(bytes.header("Shell-Response"), "ok");
    EXPECT_EQ(bytes.header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(bytes.body, (Bytes{0, 1, 255}));

    // Invalid UTF-8 from a service never breaks the answer.
    auto bad = protocol_reply({true, Json("\xff")});
    EXPECT_EQ(text_of(bad.body), "\"\xEF\xBF\xBD\"");
}

// Reply text is written by hand for strings; it must be the JSON library's
// own text for every string, well-formed or not.
TEST(ReplyText, StringsAreWrittenAsTheJsonLibraryWritesThem) {
    // All 32 control characters from 0 to 0x1F, each of which the JSON text must escape.
    std::string every_control;
    for (int c = 0; c < 0x20; ++c) {
        every_control += static_cast<char>(c);
    }
    const std::vector<std::string> cases = {
        "",
        "plain",
        every_control + "\"\\/\x7f end",
        "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF \xEF\xBF\xBF",
        // Not UTF-8: a stray tail, overlong forms, a surrogate, past U+10FFFF,
        // a cut sequence at the end.
        "a\x80"
        "b",
        "\xC0\xAF",
        "\xE0\x80\xAF",
        "\xED\xA0\x80",
        "\xF4\x90\x80\x80",
        "\xF0\x9F\x98",
        std::string("nul\0inside", 10),
    };
    // Each case must come out byte for byte as dump_json writes it.
    for (const auto& text : cases) {
        const Json value(text);
        EXPECT_EQ(text_of(protocol_reply({true, value}).body), dump_json(value))
            << testing::PrintToString(text);
    }
}

TEST_F(RouterTest, WrongKeyIsDroppedWithOneLineThatNamesNoKey) {
    const std::string wrong = "ABCDEFGHIJabcdefghij";
    bool answered = false;
    ::testing::internal::CaptureStderr();
    bool routed = router.route(make_call("greet", Json{{"name", "x"}}, wrong), {},
                               Responder([&](Reply) { answered = true; }));
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(routed);
    EXPECT_FALSE(answered);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("wrong invoke key"), std::string::npos);
    EXPECT_EQ(err.find(wrong), std::string::npos);
    EXPECT_EQ(err.find(kKey), std::string::npos);
}

TEST_F(RouterTest, CallsOfADocumentTheViewDoesNotShowAreRefusedOnceTheKeyIsRight) {
    Caller stale;
    // current_document false: with the right key, app and plugin commands are both refused with
    // the ACL text.
    stale.current_document = false;
    for (const std::string command : {"greet", "plugin:probe|echo"}) {
        auto answer = route(make_call(command, Json{{"name", "x"}}), stale);
        ASSERT_TRUE(answer.reply->has_value()) << command;
        EXPECT_EQ(answer.json(), Json("Command " + command + " not allowed by ACL"));
    }
    // A wrong key is still dropped without an answer.
    bool answered = false;
    ::testing::internal::CaptureStderr();
    // The key is checked before the document, so a wrong key still gets no answer.
    EXPECT_FALSE(router.route(make_call("greet", Json{{"name", "x"}}, "ABCDEFGHIJabcdefghij"),
                              stale, Responder([&](Reply) { answered = true; })));
    ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(answered);
}

TEST_F(RouterTest, NotFoundTexts) {
    // Names are case-sensitive. "plugin:<name>|<command>" reports an unknown plugin by name; with
    // no "|" the command name is empty, hence the double space.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"nope", "Command nope not found"},
        {"Greet", "Command Greet not found"},
        {"plugin:sql|load", "plugin sql not found"},
        {"plugin:probe|missing", "Command missing not found"},
        {"plugin:probe", "Command  not found"},
        {"plugin:|x", "plugin  not found"},
    };
    for (const auto& [command, text] : cases) {
        SCOPED_TRACE(command);
        auto answer = route(make_call(command));
        ASSERT_TRUE(answer.reply->has_value());
        EXPECT_FALSE(answer.ok());
        EXPECT_EQ(answer.json(), Json(text));
    }
    // Only the text between the first and second "|" names the command.
    auto answer = route(make_call("plugin:probe|echo|extra"));
    EXPECT_TRUE(answer.ok());
    EXPECT_EQ(answer.json().at("command"), "echo");
}

TEST_F(RouterTest, Greet) {
    const std::string prefix = "invalid args `name` for command `greet`: ";
    // The name must be a string member of an object payload; extra members are ignored and the
    // name is inserted without escaping. An array payload counts as a missing key, and a bytes
    // payload has its own text.
    const std::vector<std::tuple<std::string, Body, bool, std::string>> cases = {
        {"name", Json{{"name", "Ada"}}, true, "Hello, Ada! You've been greeted from C++!"},
        {"empty name", Json{{"name", ""}}, true, "Hello, ! You've been greeted from C++!"},
        {"extra members", Json{{"x", 1}, {"name", " <b>\"q\" "}}, true,
         "Hello,  <b>\"q\" ! You've been greeted from C++!"},
        {"no payload", JsonObject(), false, prefix + "command greet missing required key name"},
        {"not an object", JsonArray({"name"}), false,
         prefix + "command greet missing required key name"},
        {"bytes", Bytes{1, 2}, false,
         prefix + "command greet expected a value for key name but the IPC call used a bytes "
                  "payload"},
        {"number", Json{{"name", 5}}, false,
         prefix + "invalid type: integer `5`, expected a string"},
        {"null", Json{{"name", nullptr}}, false, prefix + "invalid type: null, expected a string"},
        {"object", Json{{"name", JsonObject()}}, false,
         prefix + "invalid type: map, expected a string"},
    };
    for (const auto& [what, payload, ok, text] : cases) {
        SCOPED_TRACE(what);
        auto answer = route(make_call("greet", payload));
        ASSERT_TRUE(answer.reply->has_value());
        EXPECT_EQ(answer.ok(), ok);
        EXPECT_EQ(answer.json(), Json(text));
    }
}

TEST_F(RouterTest, GrantCheckSeesCommandAndOriginClass) {
    std::vector<std::pair<std::string, Caller>> seen;
    // The check runs once for each call with the command text and the caller as the router filled
    // it in; a failure's text becomes the reply.
    router.set_grant_check(
        [&](std::string_view command, const Caller& caller) -> vatuno::Result<void> {
            seen.emplace_back(std::string(command), caller);
            if (command.starts_with("plugin:probe")) {
                return vatuno::fail("Command " + std::string(command) + " not allowed by ACL");
            }
            return {};
        });
    Call remote = make_call("plugin:probe|echo");
    remote.origin = "https://vatuno.kelbrimar.com/school?x=1";
    Caller caller;
    caller.window_label = "main";
    // The origin comes from the call, local is computed from it, and the window label given with
    // the caller is kept.
    auto refused = route(remote, caller);
    EXPECT_EQ(refused.json(), Json("Command plugin:probe|echo not allowed by ACL"));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen.at(0).second.origin, "https://vatuno.kelbrimar.com/school?x=1");
    EXPECT_FALSE(seen.at(0).second.local);
    EXPECT_EQ(seen.at(0).second.window_label, "main");

    auto greeted = route(make_call("greet", Json{{"name", "x"}}));
    EXPECT_TRUE(greeted.ok());
    EXPECT_TRUE(seen.back().second.local);
}

// Scheme and host match without regard to case; a port, a longer host or user info makes the
// origin remote, as do other schemes, "null" and an empty origin.
TEST(OriginClass, LocalAndRemote) {
    OriginRules rules{"shell://localhost", "shell://localhost/app/index.html", {"shell", "ipc"}};
    const std::vector<std::pair<std::string, bool>> cases = {
        {"shell://localhost", true},
        {"SHELL://LocalHost/index.html", true},
        {"ipc://localhost", true},
        {"shell://localhost:8080", false},
        {"shell://localhost.evil.com", false},
        {"shell://user@localhost", false},
        {"http://localhost", false},
        {"https://vatuno.kelbrimar.com", false},
        {"null", false},
        {"", false},
    };
    // The router, which knows the common local origins by heart, classes
    // every origin exactly as the full check does.
    Router router(kKey, rules);
    bool seen_local = false;
    router.set_grant_check([&](std::string_view, const Caller& caller) -> vatuno::Result<void> {
        seen_local = caller.local;
        return {};
    });
    for (const auto& [origin, local] : cases) {
        EXPECT_EQ(is_local_origin(origin, rules), local) << origin;
        Call call;
        call.command = "nope";
        call.invoke_key = kKey;
        call.origin = origin;
        // Starting from the opposite value proves the grant check ran and set it.
        seen_local = !local;
        router.route(call, {}, Responder([](Reply) {}));
        EXPECT_EQ(seen_local, local) << origin;
    }
    // With a start page on http, the same scheme, host and port with a path under its folder
    // "/app" is local; another path or port is not.
    OriginRules dev{"shell://localhost", "http://127.0.0.1:1420/app/start.html", {}};
    EXPECT_TRUE(is_local_origin("http://127.0.0.1:1420/app/other", dev));
    EXPECT_TRUE(is_local_origin("http://127.0.0.1:1420/app", dev));
    EXPECT_FALSE(is_local_origin("http://127.0.0.1:1420/other", dev));
    EXPECT_FALSE(is_local_origin("http://127.0.0.1:1421/app/x", dev));
    // same_origin ignores path, query and host case, but not the port.
    EXPECT_TRUE(same_origin("https://a.example/x", "https://A.example/y?z"));
    EXPECT_FALSE(same_origin("https://a.example", "https://a.example:444"));
}

TEST_F(RouterTest, ServiceRegistrationReplacesAndAppends) {
    // Replacing "probe" removes the old entry and appends the new one, so the order becomes
    // channel, other, probe.
    router.register_service(std::make_shared<Probe>("other"));
    router.register_service(std::make_shared<Probe>("probe"));
    std::vector<std::string> names;
    for (const auto& s : router.services()) {
        names.emplace_back(s->name());
    }
    EXPECT_EQ(names, (std::vector<std::string>{"__SHELL_CHANNEL__", "other", "probe"}));
}

TEST(Message, ParsesSixFields) {
    // The origin is passed beside the text. Header names are lower-cased and the non-string header
    // "n" is dropped; a callback of 4294967295, the largest u32, is accepted.
    auto call = parse_message(
        R"({"cmd":"plugin:probe|echo","callback":4294967295,"error":7,
            "options":{"headers":{"X-One":"1","n":2},"customProtocolIpcBlocked":true},
            "payload":{"a":[1,2]},"__SHELL_INVOKE_KEY__":"k"})",
        "https://vatuno.kelbrimar.com/page");
    ASSERT_TRUE(call) << call.error();
    EXPECT_EQ(call->command, "plugin:probe|echo");
    EXPECT_EQ(call->callback, 4294967295u);
    EXPECT_EQ(call->error, 7u);
    EXPECT_EQ(call->origin, "https://vatuno.kelbrimar.com/page");
    EXPECT_EQ(call->invoke_key, "k");
    EXPECT_TRUE(call->custom_protocol_blocked);
    EXPECT_TRUE(call->via_message);
    EXPECT_EQ(call->headers, (std::map<std::string, std::string>{{"x-one", "1"}}));
    EXPECT_EQ(std::get<Json>(call->payload), parse_json(R"({"a":[1,2]})").value());

    // One failure per field check: wrong type, missing field, negative or too large for u32,
    // missing key, and a message that is not an object.
    const std::vector<std::pair<std::string, std::string>> bad = {
        {R"({"cmd":1,"callback":1,"error":2,"__SHELL_INVOKE_KEY__":"k"})",
         "invalid type for field `cmd`: expected a string"},
        {R"({"cmd":"x","error":2,"__SHELL_INVOKE_KEY__":"k"})", "missing field `callback`"},
        {R"({"cmd":"x","callback":-1,"error":2,"__SHELL_INVOKE_KEY__":"k"})",
         "invalid type for field `callback`: expected an unsigned 32-bit number"},
        {R"({"cmd":"x","callback":1,"error":4294967296,"__SHELL_INVOKE_KEY__":"k"})",
         "invalid type for field `error`: expected an unsigned 32-bit number"},
        {R"({"cmd":"x","callback":1,"error":2})", "missing field `__SHELL_INVOKE_KEY__`"},
        {R"([1])", "invalid message: expected an object"},
    };
    for (const auto& [text, error] : bad) {
        auto result = parse_message(text, "shell://localhost/");
        ASSERT_FALSE(result) << text;
        EXPECT_EQ(result.error(), error);
    }
    // Bytes as base64 become the payload, as the array of their values.
    const std::string head = R"({"cmd":"x","callback":1,"error":2,"__SHELL_INVOKE_KEY__":"k",)";
    // A bytes field replaces any payload with the array of byte values. Wrong padding, a misplaced
    // "=", a character outside base64 and a non-string are each refused.
    const std::vector<std::pair<std::string, std::optional<std::string>>> bytes_cases = {
        {R"("bytes":"AH+A/w==","payload":{"ignored":1}})", "[0,127,128,255]"},
        {R"("bytes":"AH+A"})", "[0,127,128]"},
        {R"("bytes":"AH8="})", "[0,127]"},
        {R"("bytes":""})", "[]"},
        {R"("bytes":"AH+A/w="})", std::nullopt},
        {R"("bytes":"AH=A"})", std::nullopt},
        {R"("bytes":"AH-A"})", std::nullopt},
        {R"("bytes":[0]})", std::nullopt},
    };
    for (const auto& [tail, expected] : bytes_cases) {
        auto result = parse_message(head + tail, "shell://localhost/");
        if (expected) {
            ASSERT_TRUE(result) << tail << ": " << result.error();
            EXPECT_EQ(std::get<Json>(result->payload), parse_json(*expected).value()) << tail;
        } else {
            ASSERT_FALSE(result) << tail;
            EXPECT_EQ(result.error(), "invalid field `bytes`: expected base64 text");
        }
    }
    // A payload large enough for its array's pages to be faulted in at once,
    // in 2 MB pages where the system has them (3 MB: a 48 MB array), holds
    // every value in its place.
    Bytes big(std::size_t{3} << 20);
    for (std::size_t i = 0; i < big.size(); ++i) {
        big[i] = static_cast<std::uint8_t>(i * 7 + (i >> 16));
    }
    auto large =
        parse_message(head + R"("bytes":")" + base64_encode(big) + R"("})", "shell://localhost/");
    ASSERT_TRUE(large) << large.error();
    const auto& values = std::get<Json>(large->payload).get_array();
    ASSERT_EQ(values.size(), big.size());
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < big.size(); ++i) {
        // Mismatches are counted rather than asserted one by one, so a failure reports once
        // instead of millions of times.
        wrong += !values[i].is_uint64() || values[i].get_uint64() != big[i];
    }
    EXPECT_EQ(wrong, 0u);

    auto broken = parse_message("{", "shell://localhost/");
    ASSERT_FALSE(broken);
    // An unparsable message gives the JSON library's error, and message_console_error wraps that
    // text as {"console": text}.
    EXPECT_TRUE(broken.error().starts_with("[json.exception.parse_error"));
    EXPECT_EQ(parse_json(message_console_error(broken.error())).value(),
              Json({{"console", broken.error()}}));
}

// Both readers take bodies and messages nested up to the shared limit and
// refuse deeper ones with the reader's text, before any value is built.
TEST(ChannelReaders, NestingLimit) {
    auto nested = [](std::size_t depth) {
        // depth opening brackets followed by as many closing ones.
        return std::string(depth, '[') + std::string(depth, ']');
    };
    auto message = [&](std::size_t payload_depth) {
        return R"({"cmd":"x","callback":1,"error":2,"__SHELL_INVOKE_KEY__":"k","payload":)" +
               nested(payload_depth) + "}";
    };
    const std::string refusal = "JSON nested deeper than 512 levels (at byte ";
    const struct {
        std::size_t depth;
        bool accepted;
    } cases[] = {{511, true}, {512, true}, {513, false}, {10'000, false}, {100'000, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.depth);
        auto checked = check_protocol_request(post(good_headers(), nested(c.depth)));
        if (c.accepted) {
            ASSERT_TRUE(std::holds_alternative<Call>(checked));
        } else {
            const auto& refused = std::get<HttpResponse>(checked);
            EXPECT_EQ(refused.status, 500);
            // The offset counts from 1: with 513 brackets the 513th sits at byte 513.
            EXPECT_EQ(text_of(refused.body), refusal + "513)");
        }
        // In a message the payload sits one level down.
        auto parsed = parse_message(message(c.depth - 1), "shell://localhost/");
        if (c.accepted) {
            ASSERT_TRUE(parsed) << parsed.error();
            // With no channel service the value is answered inline under the callback id 1.
            EXPECT_EQ(message_reply({true, std::get<Json>(parsed->payload)}, *parsed, nullptr,
                                    HeldOwner{}),
                      R"({"id":1,"value":)" + nested(c.depth - 1) + "}");
        } else {
            ASSERT_FALSE(parsed);
            EXPECT_EQ(parsed.error(), refusal + std::to_string(message(0).size() + 511) + ")");
        }
    }
}

TEST_F(RouterTest, MessageRepliesAndTheChannelService) {
    // Callback 10 and error 11 show which id each answer uses. The document number comes from
    // begin_document for page 7, and the owner matches the page's id, origin and document.
    Call call = make_call("plugin:probe|echo");
    call.callback = 10;
    call.error = 11;
    call.custom_protocol_blocked = true;
    auto* channels = router.channel_service().get();
    const std::uint64_t document = channels->begin_document(7);
    const auto caller = [](std::uint64_t page_id, std::string origin, std::uint64_t document) {
        Caller c;
        c.page_id = page_id;
        c.origin = std::move(origin);
        c.document = document;
        return c;
    };
    const Caller page = caller(7, "shell://localhost", document);
    const HeldOwner owner{7, "shell://localhost/index.html", document};

    // Blocked custom protocol: straight to the callbacks.
    EXPECT_EQ(parse_json(message_reply({true, Json{{"a", 1}}}, call, channels, owner)).value(),
              parse_json(R"({"id":10,"value":{"a":1}})").value());
    // Failures go to the error id and bytes as base64.
    EXPECT_EQ(parse_json(message_reply({false, Json("no")}, call, channels, owner)).value(),
              parse_json(R"({"id":11,"value":"no"})").value());
    EXPECT_EQ(
        parse_json(message_reply({true, Bytes{0, 1, 2, 253, 254}}, call, channels, owner)).value(),
        parse_json(R"({"id":10,"bytes":"AAEC/f4="})").value());

    // Not blocked: plain values still go straight; objects, arrays and bytes
    // are held for the page to fetch through the channel service.
    call.custom_protocol_blocked = false;
    EXPECT_EQ(parse_json(message_reply({true, Json("text")}, call, channels, owner)).value(),
              parse_json(R"({"id":10,"value":"text"})").value());
    // The held reply carries the callback and error ids and a fetch number instead of the value.
    auto handed = parse_json(message_reply({true, Bytes{9, 8}}, call, channels, owner)).value();
    EXPECT_EQ(handed.at("callback"), 10);
    EXPECT_EQ(handed.at("error"), 11);
    EXPECT_EQ(channels->held(), 1u);

    Call fetch = make_call(std::string(vatuno::kChannelFetchCommand), Json(nullptr));
    // The fetch names the held result by its number in the shell-channel-id header.
    fetch.headers["shell-channel-id"] =
        std::to_string(static_cast<std::uint32_t>(json_uint(handed.at("fetch"))));
    const Json not_found("channel data " + fetch.headers.at("shell-channel-id") + " not found");

    // Another web view, another origin in the same one, or another document
    // of the same origin is told exactly what an unknown id gets, and takes
    // nothing.
    for (const Caller& thief :
         {caller(8, "shell://localhost", document), caller(7, "https://evil.example", document),
          caller(7, "shell://other", document), caller(7, "shell://localhost", document + 1),
          caller(7, "shell://localhost", 0)}) {
        Call stolen = fetch;
        stolen.origin = thief.origin;
        auto answer = route(stolen, thief);
        EXPECT_FALSE(answer.ok()) << thief.origin;
        EXPECT_EQ(answer.json(), not_found);
    }
    EXPECT_EQ(channels->held(), 1u);

    // The owner fetches it once, from its Origin header or its address.
    auto first = route(fetch, page);
    ASSERT_TRUE(first.reply->has_value());
    EXPECT_EQ(std::get<Bytes>((**first.reply).value), (Bytes{9, 8}));
    // Fetching removes the result, so a second fetch gets the not-found text.
    EXPECT_EQ(channels->held(), 0u);
    // The fetch command's own answer never goes through the channel again.
    EXPECT_EQ(parse_json(message_reply({true, JsonArray()}, fetch, channels, owner)).value(),
              parse_json(R"({"id":1,"value":[]})").value());
    auto second = route(fetch, page);
    EXPECT_FALSE(second.ok());
    EXPECT_EQ(second.json(), not_found);
}

TEST(MessageReply, LongTextsGoBesideTheirHead) {
    Call call = make_call("greet", Json(nullptr));
    call.callback = 4;
    call.error = 5;
    // A string of exactly kLongTextAnswer bytes gets a head, so the threshold is inclusive;
    // success uses the callback id 4 and failure the error id 5.
    const std::string long_text(kLongTextAnswer, 'x');
    std::string broken = long_text;
    broken[9] = '\xff';
    const struct {
        Reply reply;
        std::optional<std::string> head;
    } cases[] = {
        {{true, Json(long_text)}, R"({"id":4,"text":true})"},
        {{false, Json(long_text + "\xe2\x82\xac")}, R"({"id":5,"text":true})"},
        // Short texts, broken UTF-8 (the JSON form repairs it), other values.
        {{true, Json(long_text.substr(1))}, std::nullopt},
        {{true, Json(broken)}, std::nullopt},
        {{true, Json{{"text", long_text}}}, std::nullopt},
        {{true, Bytes(kLongTextAnswer)}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(long_text_head(c.reply, call), c.head);
    }
}

// begin_document gives each page a new number. Beginning a second document for page 7 drops its
// two results, leaving only page 9's; a reply owned by the old document is answered inline.
TEST_F(RouterTest, HeldResultsGoWithTheirDocument) {
    auto* channels = router.channel_service().get();
    Call call = make_call("plugin:probe|echo");
    const HeldOwner first{7, "shell://localhost/index.html", channels->begin_document(7)};
    const HeldOwner other_view{9, "shell://localhost/index.html", channels->begin_document(9)};
    auto held = [&](const HeldOwner& owner) {
        return json_find(
                   parse_json(message_reply({true, JsonArray()}, call, channels, owner)).value(),
                   "fetch") != nullptr;
    };
    ASSERT_TRUE(held(first));
    ASSERT_TRUE(held(first));
    ASSERT_TRUE(held(other_view));
    EXPECT_EQ(channels->held(), 3u);

    // A new document drops the page's results; a reply that comes late for
    // the old document is answered directly and nothing is held for it.
    const HeldOwner second{7, "shell://localhost/index.html", channels->begin_document(7)};
    EXPECT_EQ(channels->held(), 1u);
    EXPECT_FALSE(held(first));
    EXPECT_EQ(parse_json(message_reply({true, JsonArray()}, call, channels, first)).value(),
              parse_json(R"({"id":1,"value":[]})").value());
    EXPECT_NE(second.document, first.document);
    EXPECT_TRUE(held(second));
    EXPECT_EQ(channels->held(), 2u);

    // A closed web view drops its results and holds no more.
    channels->end_page(9);
    EXPECT_EQ(channels->held(), 1u);
    EXPECT_FALSE(held(other_view));
}

// Once a document holds kMaxHeldResults results, further JSON and bytes replies are answered
// inline, bytes as base64.
TEST_F(RouterTest, ADocumentHoldsAtMostItsLimitAndTheRestGoesInTheReply) {
    auto* channels = router.channel_service().get();
    Call call = make_call("plugin:probe|echo");
    const HeldOwner owner{7, "shell://localhost/index.html", channels->begin_document(7)};
    const auto held = [&](Body value) {
        return json_find(parse_json(message_reply({true, std::move(value)}, call, channels, owner))
                             .value(),
                         "fetch") != nullptr;
    };
    // By count: small results up to the limit, then answers in the reply.
    for (std::size_t i = 0; i < ChannelService::kMaxHeldResults; ++i) {
        ASSERT_TRUE(held(JsonArray({1}))) << i;
    }
    EXPECT_FALSE(held(JsonArray({1})));
    EXPECT_EQ(parse_json(message_reply({true, Bytes{7}}, call, channels, owner)).value(),
              parse_json(R"({"id":1,"bytes":"Bw=="})").value());
    EXPECT_EQ(channels->held(), ChannelService::kMaxHeldResults);

    // By bytes, for the next document: two results that together pass it.
    const HeldOwner next{7, "shell://localhost/index.html", channels->begin_document(7)};
    const Bytes half(ChannelService::kMaxHeldBytes / 2 + 1, 1);
    EXPECT_TRUE(json_find(parse_json(message_reply({true, half}, call, channels, next)).value(),
                          "fetch") != nullptr);
    EXPECT_TRUE(json_find(parse_json(message_reply({true, half}, call, channels, next)).value(),
                          "bytes") != nullptr);
    EXPECT_EQ(channels->held(), 1u);
}

TEST(ChannelSender, NumbersMessagesAndEnds) {
    FakeHost host;
    // The target is the text "__CHANNEL__:" followed by a number. Copies share one message
    // counter, so indexes run 0, 1, 2 across both, and end sends {"end": true}.
    auto sender = ChannelSender::from_json(host, Caller{}, Json("__CHANNEL__:77"));
    ASSERT_TRUE(sender) << sender.error();
    auto copy = *sender;
    sender->send(Json{{"event", "Started"}});
    copy.send(Json("second"));
    sender->end();
    ASSERT_EQ(host.sent.size(), 3u);
    EXPECT_EQ(host.sent.at(0).first, 77u);
    EXPECT_EQ(host.sent.at(0).second,
              parse_json(R"({"index":0,"message":{"event":"Started"}})").value());
    EXPECT_EQ(host.sent.at(1).second, parse_json(R"({"index":1,"message":"second"})").value());
    EXPECT_EQ(host.sent.at(2).second, parse_json(R"({"index":2,"end":true})").value());

    // Refused: an empty id, a non-digit id, a plain number, and a numeric string without the
    // prefix.
    for (const Json& bad : {Json("__CHANNEL__:"), Json("__CHANNEL__:x1"), Json(77), Json("77")}) {
        EXPECT_FALSE(ChannelSender::from_json(host, Caller{}, bad)) << dump_json(bad);
    }
    // A message reaches the page as an answer to the channel's callback.
    EXPECT_EQ(answer_text(5, Json{{"index", 0}, {"message", "é"}}),
              R"({"id":5,"value":{"index":0,"message":"é"}})");
    EXPECT_EQ(answer_text(6, Bytes{255}), R"({"id":6,"bytes":"/w=="})");

    // A responder that ends the channel: the end marker goes before the answer.
    std::vector<std::string> order;
    // The first answer sends the end marker, continuing the index at 3, and then passes the reply
    // on; a second answer does nothing.
    auto ending = sender->ending_with(Responder([&](Reply) { order.push_back("answer"); }));
    host.sent.clear();
    ending.reject("boom");
    ending.resolve(Json(1)); // answered once: no second end marker
    ASSERT_EQ(host.sent.size(), 1u);
    EXPECT_EQ(host.sent.at(0).second, parse_json(R"({"index":3,"end":true})").value());
    EXPECT_EQ(order, std::vector<std::string>{"answer"});
}

// Closing runs on_close and answers null; the same id again is invalid, and a negative rid fails
// as an argument error naming the command `close`.
TEST_F(RouterTest, ResourcesClose) {
    struct Tracked final : Resource {
        bool* closed;
        explicit Tracked(bool* c) : closed(c) {}
        void on_close() override { *closed = true; }
    };
    ResourceTable table;
    router.register_service(std::make_shared<ResourcesService>(table));
    bool closed = false;
    auto rid = table.add(std::make_shared<Tracked>(&closed));

    auto first = route(make_call("plugin:resources|close", Json{{"rid", rid}}));
    EXPECT_TRUE(first.ok());
    EXPECT_EQ(first.json(), Json(nullptr));
    EXPECT_TRUE(closed);
    auto again = route(make_call("plugin:resources|close", Json{{"rid", rid}}));
    EXPECT_EQ(again.json(), Json("resource id " + std::to_string(rid) + " is invalid"));
    auto bad = route(make_call("plugin:resources|close", Json{{"rid", -1}}));
    EXPECT_EQ(
        bad.json(),
        Json("invalid args `rid` for command `close`: invalid type: integer `-1`, expected u32"));
}

TEST(Scripts, InvokeKeyIsWrittenIn) {
    // The key is written into the script as an escaped string literal, and no placeholder is left
    // behind.
    std::string script = ipc_script("a\"b");
    EXPECT_NE(script.find(R"(const INVOKE_KEY = "a\"b";)"), std::string::npos);
    EXPECT_EQ(script.find("__SHELL_INVOKE_KEY_VALUE__"), std::string::npos);
    EXPECT_NE(channel_script().find("__SHELL_INTERNALS__"), std::string_view::npos);
    EXPECT_NE(channel_script().find(R"(pattern: "brownfield")"), std::string_view::npos);
}

} // namespace vatuno::test
