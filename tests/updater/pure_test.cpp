// Pure rules of the updater, as tables.
#include <gtest/gtest.h>

#include "../support/nested_json.hpp"

#include "services/updater/http_words.hpp"
#include "services/updater/install.hpp"
#include "services/updater/proxy.hpp"
#include "services/updater/release.hpp"
#include "services/updater/rfc3339.hpp"
#include "services/updater/settings.hpp"
#include "util/semver.hpp"

namespace vatuno::test {
namespace {

using namespace vatuno::updater;

// Gives a failed result's error text, or "<ok>" when the result holds a value, so a failed
// EXPECT_EQ prints the text. It works on any result that tests as bool and has error().
std::string error_of(const auto& result) {
    return result ? std::string("<ok>") : result.error();
}

// The third argument of is_update allows downgrades. With it true, every release in the table that
// differs from the running 1.0.2 counts as an update.
TEST(Version, UpdateDecisionCountsBuildMetadata) {
    const SemVer running = SemVer::parse("1.0.2").value();
    struct Case {
        const char* release;
        bool update;
        bool update_with_downgrades;
    };
    // Traces: 1.0.1 and 1.0.2-beta rank below 1.0.2, so they count only when downgrades are
    // allowed. 1.0.10 is above 1.0.2 because the patch is compared as 10 against 2, not as text.
    // 1.0.2+7 differs only in build metadata and is still an update. An equal version never is.
    const Case cases[] = {
        {"1.0.2", false, false}, {"1.0.1", false, true}, {"1.0.2-beta", false, true},
        {"1.0.2+7", true, true}, {"1.0.3", true, true},  {"2.0.0-rc.1", true, true},
        {"1.0.10", true, true},
    };
    for (const auto& c : cases) {
        const SemVer release = SemVer::parse(c.release).value();
        EXPECT_EQ(is_update(running, release, false), c.update) << c.release;
        EXPECT_EQ(is_update(running, release, true), c.update_with_downgrades) << c.release;
    }
}

TEST(Endpoint, PlaceholdersAndVersionEncoding) {
    EXPECT_EQ(percent_encode_version("1.0.2"), "1.0.2");
    // Only '+' is encoded here, as %2B, while digits and dots stay, so 1.0.2+b becomes 1.0.2%2Bb.
    EXPECT_EQ(percent_encode_version("1.0.2+b"), "1.0.2%2Bb");
    // The explicit length keeps all 7 bytes. 0x01, 0x7F and bytes above 0x7F become %XX in
    // upper-case hex, while the space is left as it is.
    EXPECT_EQ(percent_encode_version(std::string("a\x01\x7f\xc3\xa9 z", 7)), "a%01%7F%C3%A9 z");

    // The fields in order are current version, target, arch and bundle type, as the expected URLs
    // show.
    const EndpointWords words{"1.0.2+b", "linux", "x86_64", "nsis"};
    // A placeholder is replaced both as {{name}} and in its percent-encoded form %7B%7Bname%7D%7D,
    // at every occurrence. The version goes in percent-encoded, and an unknown name is left
    // untouched.
    const std::pair<const char*, const char*> cases[] = {
        {"https://h/u/%7B%7Btarget%7D%7D/%7B%7Bcurrent_version%7D%7D",
         "https://h/u/linux/1.0.2%2Bb"},
        {"https://h/{{arch}}/{{bundle_type}}?v={{current_version}}&t={{target}}",
         "https://h/x86_64/nsis?v=1.0.2%2Bb&t=linux"},
        {"https://h/%7B%7Barch%7D%7D-%7B%7Barch%7D%7D", "https://h/x86_64-x86_64"},
        {"https://h/latest.json", "https://h/latest.json"},
        {"https://h/{{unknown}}", "https://h/{{unknown}}"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(replace_placeholders(in, words), out) << in;
    }
}

TEST(Http, ContentLengthRule) {
    // Accepted: decimal digits with at most one leading '+', up to UINT64_MAX. One more than that
    // fails, and so do 21 digits, a lone sign, a minus, an inner space, a letter or a high byte,
    // an empty value and a missing header.
    const std::pair<std::optional<std::string_view>, std::optional<std::uint64_t>> cases[] = {
        {"1234", 1234},
        {"+1234", 1234},
        {"0", 0},
        {"18446744073709551615", UINT64_MAX},
        {"18446744073709551616", std::nullopt},
        {"123456789012345678901", std::nullopt}, // 21 digits
        {"12a4", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"-5", std::nullopt},
        {"++5", std::nullopt},
        {"1 2", std::nullopt},
        {"", std::nullopt},
        {"12\x80", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [header, value] : cases) {
        // value_or names the missing-header case in the failure output.
        EXPECT_EQ(content_length_value(header), value) << header.value_or("<missing>");
    }
}

TEST(Http, HeaderChecksAndStatusTexts) {
    // A name is a non-empty run of letters, digits and the punctuation listed here. Space, colon,
    // parentheses, control characters and non-ASCII bytes fail.
    EXPECT_TRUE(valid_header_name("X-Custom_Token.1!#$%&'*+^`|~"));
    for (const char* bad : {"", "Bad Name", "a:b", "é", "a\nb", "(x)"}) {
        EXPECT_FALSE(valid_header_name(bad)) << bad;
    }
    // Tab, space and bytes above 0x7F are allowed in values. CR, LF, DEL and other control bytes
    // are not.
    EXPECT_TRUE(valid_header_value("text\twith tab and \xc3\xa9"));
    for (const char* bad : {"a\nb", "a\rb", "a\x7f", "\x01"}) {
        EXPECT_FALSE(valid_header_value(bad));
    }
    EXPECT_EQ(status_text(404), "404 Not Found");
    EXPECT_EQ(status_text(500), "500 Internal Server Error");
    // A code with no known reason phrase still gets its number, followed by "<unknown status
    // code>".
    EXPECT_EQ(status_text(599), "599 <unknown status code>");
}

TEST(Install, KindsByLeadingBytesInTableOrder) {
    using K = std::optional<InstallerKind>;
    // A signature that is cut short (3 of 4 bytes, 7 of 8) gives no kind. So do an empty input, a
    // lone "M" and a script line. The eight-byte input starting with "PK00" still counts as Zip.
    const std::pair<std::string, K> cases[] = {
        {std::string("PK\x03\x04rest", 8), InstallerKind::Zip},
        {std::string("PK\x05\x06", 4), InstallerKind::Zip},
        {std::string("PK\x07\x08", 4), InstallerKind::Zip},
        {std::string("PK00PK\x03\x04", 8), InstallerKind::Zip},
        {std::string("PK\x03", 3), std::nullopt},
        {"MZ", InstallerKind::Nsis},
        {"MZ\x90\x00", InstallerKind::Nsis},
        {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8), InstallerKind::Msi},
        {std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A", 7), std::nullopt},
        {"M", std::nullopt},
        {"", std::nullopt},
        {"#!/bin/sh", std::nullopt},
    };
    for (const auto& [bytes, kind] : cases) {
        // detect_installer_kind takes a span of std::uint8_t, so the string's chars are viewed as
        // unsigned bytes without copying.
        auto span = std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        EXPECT_EQ(detect_installer_kind(span), kind) << bytes;
    }
}

TEST(Install, CommandLineArgumentRule) {
    const std::pair<const char*, const char*> cases[] = {
        {"--flag", "--flag"},
        {"two words", "\"two words\""},
        {"", "\"\""},
        {"a\tb", "\"a\tb\""},
        {"/path", "\"/path\""},
        {"C:\\dir\\", "C:\\dir\\"},
        {"C:\\my dir\\", "\"C:\\my dir\\\\\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\\\"b", "a\\\\\\\"b"},
        {"a\\\\b", "a\\\\b"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(quote_command_line_arg(in), out) << in;
    }
}

TEST(Install, PackagePropertyRule) {
    // Quoting is doubled for use inside a quoted property value. An argument that needs quotes is
    // wrapped in "" pairs, and each inner quote becomes four quotes. For a leading-dash option
    // with '=', only the value after '=' is wrapped, so --name keeps its name bare while name=two
    // words is wrapped whole. An empty argument becomes four quotes.
    const std::pair<const char*, const char*> cases[] = {
        {"--flag", "--flag"},
        {"", "\"\"\"\""},
        {"two words", "\"\"two words\"\""},
        {"--name=two words", "--name=\"\"two words\"\""},
        {"name=two words", "\"\"name=two words\"\""},
        {"say\"hi", "\"\"say\"\"\"\"hi\"\""},
        {"-x=a\"b", "-x=\"\"a\"\"\"\"b\"\""},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(quote_package_property_arg(in), out) << in;
    }
}

TEST(Install, ArgumentListsAndParameterTexts) {
    InstallInputs in;
    in.program_args = {"/opt/app/vatuno"};
    // The first program argument, the program's own path, is dropped. With nothing left, the
    // parameters end at /ARGS.
    EXPECT_EQ(nsis_launch("/tmp/x.exe", in).parameters, "/P /R /UPDATE /ARGS");

    in.program_args = {"/opt/app/vatuno", "--option", "two words", ""};
    in.installer_args = {"/D=C:\\x y"};
    auto nsis = nsis_launch("/tmp/x.exe", in);
    // The remaining program arguments are quoted by the command-line rule. Installer arguments
    // follow unquoted, even /D=C:\x y with its space.
    EXPECT_EQ(nsis.parameters, "/P /R /UPDATE /ARGS --option \"two words\" \"\" /D=C:\\x y");
    // args holds the same words without any quoting.
    EXPECT_EQ(nsis.args, (std::vector<std::string>{"/P", "/R", "/UPDATE", "/ARGS", "--option",
                                                   "two words", "", "/D=C:\\x y"}));
    in.mode = InstallMode::Quiet;
    // Quiet mode puts /S first. BasicUi starts at /UPDATE and leaves out /P /R.
    EXPECT_EQ(nsis_launch("/tmp/x.exe", in).args.front(), "/S");
    in.mode = InstallMode::BasicUi;
    EXPECT_EQ(nsis_launch("/tmp/x.exe", in).args.front(), "/UPDATE");

    in.mode = InstallMode::Passive;
    in.installer_args = {};
    in.program_args = {"/opt/app/vatuno", "--option", "two words", "--name=a b"};
    in.system_root = "/windows";
    auto msi = msi_launch("/tmp/my dir/x.msi", in);
    ASSERT_TRUE(msi) << msi.error();
    // system_root is joined with backslashes as given, even to a POSIX-style root.
    EXPECT_EQ(msi->program, "/windows\\System32\\msiexec.exe");
    // Each program argument after the first is quoted by the package property rule, and the joined
    // list is wrapped in one pair of quotes after LAUNCHAPPARGS=. The installer path appears
    // quoted here but bare in args[1].
    EXPECT_EQ(msi->parameters,
              "/i \"/tmp/my dir/x.msi\" /passive /promptrestart AUTOLAUNCHAPP=True "
              "LAUNCHAPPARGS=\"--option \"\"two words\"\" --name=\"\"a b\"\"\"");
    EXPECT_EQ(msi->args.at(1), "/tmp/my dir/x.msi");
    in.mode = InstallMode::BasicUi;
    // BasicUi puts /qb+ as the third word, after /i and the path, where Passive gives /passive.
    EXPECT_EQ(msi_launch("/tmp/x.msi", in)->args.at(2), "/qb+");
}

TEST(Proxy, EnvironmentRules) {
    struct Case {
        const char* name;
        EnvTable env;
        const char* scheme;
        const char* host;
        std::optional<std::string> expected;
    };
    // For each scheme the upper-case variable wins. The lower-case one is read only when the
    // upper-case one is unset or not valid UTF-8. An empty upper-case value turns the proxy off
    // instead of falling through. ALL_PROXY fills in when the scheme's variable is missing or does
    // not parse, as "::" does. HTTP_PROXY serves only http.
    const Case cases[] = {
        {"https proxy", {{"HTTPS_PROXY", "http://p:1"}}, "https", "h.example", "http://p:1/"},
        {"upper case wins",
         {{"HTTPS_PROXY", "http://up:1"}, {"https_proxy", "http://low:1"}},
         "https",
         "h",
         "http://up:1/"},
        {"lower case when upper unset",
         {{"https_proxy", "http://low:1"}},
         "https",
         "h",
         "http://low:1/"},
        {"lower case when upper not UTF-8",
         {{"HTTPS_PROXY", "http://\xff:1"}, {"https_proxy", "http://low:1"}},
         "https",
         "h",
         "http://low:1/"},
        {"empty upper case wins",
         {{"HTTPS_PROXY", ""}, {"https_proxy", "http://low:1"}},
         "https",
         "h",
         std::nullopt},
        {"ALL for https", {{"ALL_PROXY", "socks5://s:9"}}, "https", "h", "socks5://s:9"},
        {"ALL when HTTPS unusable",
         {{"HTTPS_PROXY", "::"}, {"ALL_PROXY", "http://a:2"}},
         "https",
         "h",
         "http://a:2/"},
        {"HTTP proxy not for https", {{"HTTP_PROXY", "http://p:1"}}, "https", "h", std::nullopt},
        {"HTTP proxy for http", {{"HTTP_PROXY", "http://p:1"}}, "http", "h", "http://p:1/"},
        {"host:port means http",
         {{"HTTPS_PROXY", "proxy.local:3128"}},
         "https",
         "h",
         "http://proxy.local:3128/"},
        {"REQUEST_METHOD turns all off",
         {{"REQUEST_METHOD", ""}, {"HTTPS_PROXY", "http://p:1"}, {"ALL_PROXY", "http://a:1"}},
         "https",
         "h",
         std::nullopt},
        {"NO_PROXY domain",
         {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "x.org, example.com"}},
         "https",
         "a.example.com",
         std::nullopt},
        {"NO_PROXY exact",
         {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "example.com"}},
         "https",
         "example.com",
         std::nullopt},
        {"NO_PROXY not a suffix label",
         {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "ample.com"}},
         "https",
         "example.com",
         "http://p:1/"},
        {"NO_PROXY leading dot",
         {{"HTTPS_PROXY", "http://p:1"}, {"no_proxy", ".example.com"}},
         "https",
         "a.example.com",
         std::nullopt},
        {"NO_PROXY star",
         {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "*"}},
         "https",
         "h",
         std::nullopt},
        {"NO_PROXY CIDR",
         {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "10.0.0.0/8"}},
         "https",
         "10.1.2.3",
         std::nullopt},
        {"NO_PROXY CIDR miss",
         {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "10.0.0.0/8"}},
         "https",
         "11.1.2.3",
         "http://p:1/"},
        {"NO_PROXY IPv6",
         {{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "::1"}},
         "https",
         "[::1]",
         std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(select_proxy(read_proxy_settings(c.env), c.scheme, c.host), c.expected) << c.name;
    }
}

TEST(Settings, ReadsKeysAliasesAndDefaults) {
    // Keys are read in both kebab-case and camelCase, an unknown key is ignored, and an unset
    // dangerous flag stays false.
    auto s = read_updater_settings(parse_json(R"({
        "endpoints": ["https://a.example/latest.json", "https://b.example/{{target}}"],
        "pubkey": "KEY", "unknown": 1,
        "dangerous-accept-invalid-certs": true,
        "dangerousAcceptInvalidHostnames": true,
        "windows": {"installer-args": ["/x"], "installMode": "quiet"}})")
                                       .value());
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(s->endpoints.size(), 2u);
    EXPECT_EQ(s->pubkey, "KEY");
    EXPECT_TRUE(s->dangerous_accept_invalid_certs);
    EXPECT_TRUE(s->dangerous_accept_invalid_hostnames);
    EXPECT_FALSE(s->dangerous_insecure_transport_protocol);
    EXPECT_EQ(s->windows->installer_args, std::vector<std::string>{"/x"});
    EXPECT_EQ(s->install_mode(), InstallMode::Quiet);

    // A null "windows" counts as absent, and install_mode() then falls back to Passive. endpoints
    // may be left out entirely.
    auto plain = read_updater_settings(parse_json(R"({"pubkey": "K", "windows": null})").value());
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->endpoints.empty());
    EXPECT_EQ(plain->install_mode(), InstallMode::Passive);

    // An http endpoint is accepted once dangerousInsecureTransportProtocol is true.
    auto insecure = read_updater_settings(
        parse_json(
            R"({"pubkey": "K", "endpoints": ["http://a/"], "dangerousInsecureTransportProtocol": true})")
            .value());
    EXPECT_TRUE(insecure);
}

TEST(Settings, Faults) {
    // One http endpoint anywhere in the list fails the settings when the insecure flag is not set.
    // Giving a flag under both spellings is a duplicate, reported by its camelCase name. A
    // top-level array is refused as not a struct.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"endpoints": []})", "missing field `pubkey`"},
        {R"({"pubkey": 5})", "invalid type: integer `5`, expected a string"},
        {R"({"pubkey": "K", "endpoints": ["https://a/", "http://b/"]})",
         "The configured updater endpoint must use a secure protocol like `https`."},
        {R"({"pubkey": "K", "dangerousAcceptInvalidCerts": true,
             "dangerous-accept-invalid-certs": true})",
         "duplicate field `dangerousAcceptInvalidCerts`"},
        {R"({"pubkey": "K", "windows": {"installMode": "loud"}})",
         "unknown variant `loud`, expected one of `basicUi`, `quiet`, `passive`"},
        {R"({"pubkey": "K", "endpoints": "https://a/"})",
         "invalid type: string \"https://a/\", expected a sequence"},
        {R"([1])", "invalid type: sequence, expected struct UpdaterSettings"},
    };
    for (const auto& [json, text] : cases) {
        EXPECT_EQ(error_of(read_updater_settings(parse_json(json).value())), text) << json;
    }
    // Only the prefix up to "expected " is checked for a value that is not a URL.
    auto not_url =
        read_updater_settings(parse_json(R"({"pubkey": "K", "endpoints": ["nope"]})").value());
    ASSERT_FALSE(not_url);
    EXPECT_TRUE(not_url.error().starts_with("invalid value: string \"nope\", expected "))
        << not_url.error();
    // settings_error puts the configuration section's prefix before a reader error.
    EXPECT_EQ(settings_error("missing field `pubkey`"),
              "Error deserializing 'plugins.updater' within the application configuration: "
              "missing field `pubkey`");
}

Result<RemoteRelease> release_of(std::string_view text) {
    // parse_json_text returns the value together with a record of repeated keys, which
    // read_remote_release needs in order to report duplicate fields. A parse failure's text is
    // passed on unchanged.
    auto parsed = parse_json_text(text);
    if (!parsed) {
        return fail(parsed.error());
    }
    return read_remote_release(parsed->value, parsed->duplicates);
}

TEST(Manifest, ReadsVersionsDatesAndEntries) {
    // Leading lower-case v's are stripped from the version, so "vv1.2.3" reads as 1.2.3. Unknown
    // members such as "extra" are ignored.
    auto r = release_of(
        R"({"version": "vv1.2.3", "notes": "n", "pub_date": "2024-02-29T23:59:60.250+02:00",
        "platforms": {"linux-x86_64": {"url": "https://h/a.bin", "signature": "S", "extra": 1}}})");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->version.to_string(), "1.2.3");
    EXPECT_EQ(r->notes, "n");
    // The leap second 60.250 is stored as the last nanosecond of second 59, and the +02:00 offset
    // is kept.
    EXPECT_EQ(format_rfc3339(*r->pub_date).value(), "2024-02-29T23:59:59.999999999+02:00");
    EXPECT_EQ(r->platforms->at("linux-x86_64").url.href(), "https://h/a.bin");

    // "name" stands for "version", and url and signature at the top level make a flat release.
    // With no pub_date, the field stays empty.
    auto by_name = release_of(R"({"name": "2.0.0", "url": "https://h/x", "signature": "S"})");
    ASSERT_TRUE(by_name);
    EXPECT_EQ(by_name->version.to_string(), "2.0.0");
    EXPECT_FALSE(by_name->pub_date);
    EXPECT_EQ(format_rfc3339(parse_rfc3339("2020-06-22T19:25:57Z").value()).value(),
              "2020-06-22T19:25:57Z");
    // A lower-case 't' is accepted and written back as 'T'. The -00:30 offset and the short
    // fraction .5 are kept as given.
    EXPECT_EQ(format_rfc3339(parse_rfc3339("2020-06-22t19:25:57.5-00:30").value()).value(),
              "2020-06-22T19:25:57.5-00:30");
}

TEST(Manifest, Faults) {
    // url is checked before signature, so a release with neither reports url. "version" and its
    // alias "name" count as one field, so giving both is a duplicate. Inside a platform entry, a
    // missing signature gets the plain missing-field message. pub_date errors name the component
    // that failed.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"url": "https://h/x", "signature": "S"})", "missing field `version`"},
        {R"({"version": "V1.2.3", "url": "https://h/x", "signature": "S"})",
         "unexpected character 'V' while parsing major version number"},
        {R"({"version": 3})", "invalid type: integer `3`, expected a string"},
        {R"({"version": "1.0.0", "url": "https://h/x"})",
         "the `signature` field was not set on the updater response"},
        {R"({"version": "1.0.0"})", "the `url` field was not set on the updater response"},
        {R"({"version": "1.0.0", "signature": "S"})",
         "the `url` field was not set on the updater response"},
        {R"({"version": "1.0.0", "pub_date": "2024-13-01T00:00:00Z", "url": "https://h/x", "signature": "S"})",
         "invalid value for `pub_date`: the 'month' component is out of range"},
        {R"({"version": "1.0.0", "pub_date": "yesterday", "url": "https://h/x", "signature": "S"})",
         "invalid value for `pub_date`: the 'year' component could not be parsed"},
        {R"({"version": "1.0.0", "name": "1.0.1", "url": "https://h/x", "signature": "S"})",
         "duplicate field `version`"},
        {R"({"version": "1.0.0", "version": "1.0.1", "url": "https://h/x", "signature": "S"})",
         "duplicate field `version`"},
        {R"({"version": "1.0.0", "platforms": {"linux-x86_64": {"url": "https://h/x"}}})",
         "missing field `signature`"},
        {R"({"version": "1.0.0", "platforms": {"k": {"signature": "S", "url": "https://h/x", "url": "https://h/y"}}})",
         "duplicate field `url`"},
        {R"({"version": "1.0.0", "platforms": []})", "invalid type: sequence, expected a map"},
        {R"("1.0.0")", "invalid type: string \"1.0.0\", expected struct RemoteRelease"},
    };
    for (const auto& [json, text] : cases) {
        EXPECT_EQ(error_of(release_of(json)), text) << json;
    }
}

// Manifests and settings are read within the shared JSON nesting limit; an
// unknown member counts like any other.
TEST(Manifest, NestingLimit) {
    auto nested = [](std::size_t depth) {
        return std::string(depth, '[') + std::string(depth, ']');
    };
    const std::string head =
        R"({"version": "1.0.0", "url": "https://h/x", "signature": "S", "x": )";
    // The arrays sit inside the object's own level, so 511 of them still read and 512 do not. The
    // reader reports byte head.size() + 512, counted from the start of the text. 100'000 levels
    // fail with the same message.
    for (std::size_t depth : {510u, 511u, 512u, 100'000u}) {
        SCOPED_TRACE(depth);
        auto read = release_of(head + nested(depth) + "}");
        if (depth < 512) {
            EXPECT_TRUE(read) << read.error();
        } else {
            EXPECT_EQ(error_of(read), "JSON nested deeper than 512 levels (at byte " +
                                          std::to_string(head.size() + 512) + ")");
        }
        // The settings reader checks depth on a value built in memory, so the same limit applies
        // but the message carries no byte offset.
        auto settings =
            read_updater_settings(Json{{"pubkey", "K"}, {"extra", nested_arrays(depth)}});
        if (depth < 512) {
            EXPECT_TRUE(settings) << settings.error();
        } else {
            EXPECT_EQ(error_of(settings), "JSON nested deeper than 512 levels");
        }
    }
}

TEST(Manifest, RepeatedKeysAreTrackedAtEveryDepth) {
    // Repeated keys are recorded by path, with "[]" for each array level, in the order the repeats
    // appear in the text. That is why the inner "u" repeat comes before the second "k".
    auto parsed = parse_json_text(
        R"({"a": 1, "a": 2, "p": {"k": [{"u": 1, "u": 2}], "k": 0}, "b": [[{"x": 0, "x": 1}]]})");
    ASSERT_TRUE(parsed) << parsed.error();
    using Paths = std::vector<std::vector<std::string>>;
    EXPECT_EQ(parsed->duplicates.paths(9),
              (Paths{{"a"}, {"p", "k", "[]", "u"}, {"p", "k"}, {"b", "[]", "[]", "x"}}));
    // paths(n) keeps only the paths of at most n parts, so the four-part paths drop out at 2.
    EXPECT_EQ(parsed->duplicates.paths(2), (Paths{{"a"}, {"p", "k"}}));

    // A hostile feed: thousands of repeated keys below hundreds of arrays. The
    // tracking stays proportional to the text, and a repeat that deep does not
    // touch the manifest's own fields.
    std::string text = R"({"version": "1.0.3", "url": "https://h/x", "signature": "S", "x": )";
    text += std::string(500, '[') + R"({"a": 0)";
    for (int i = 0; i < 5000; ++i) {
        text += R"(, "a": 0)";
    }
    text += "}" + std::string(500, ']') + "}";
    auto hostile = parse_json_text(text);
    ASSERT_TRUE(hostile) << hostile.error();
    // Each of the 5000 extra "a" keys is one repeat, all at a path of 502 parts: x, 500 array
    // levels and a. So paths(501) returns none of them, and the release still reads because none
    // of its own fields repeat.
    EXPECT_EQ(hostile->duplicates.size(), 5000u);
    EXPECT_TRUE(hostile->duplicates.paths(501).empty());
    EXPECT_TRUE(read_remote_release(hostile->value, hostile->duplicates));
}

TEST(Manifest, PlatformChoice) {
    // Candidates run from the most specific, os-arch-installer, to os-arch. An installer word of
    // nullopt leaves only os-arch.
    const auto candidates = platform_candidates("linux", "x86_64", installer_word("nsis"));
    EXPECT_EQ(candidates, (std::vector<std::string>{"linux-x86_64-nsis", "linux-x86_64"}));
    EXPECT_EQ(platform_candidates("linux", "x86_64", installer_word("unknown")),
              std::vector<std::string>{"linux-x86_64"});

    const char* both = R"({"version": "1.0.0", "platforms": {
        "linux-x86_64": {"url": "https://h/plain", "signature": "S"},
        "linux-x86_64-nsis": {"url": "https://h/nsis", "signature": "S"},
        "custom": {"url": "https://h/custom", "signature": "S"}}})";
    // Without a chosen target, the first candidate present wins, so the nsis entry beats the plain
    // one.
    EXPECT_EQ(choose_platform(release_of(both).value(), {}, candidates)->url.href(),
              "https://h/nsis");
    // An explicit target is looked up exactly as given, with case counting. Its absence is an
    // error; the candidates are not tried instead.
    EXPECT_EQ(choose_platform(release_of(both).value(), "custom", candidates)->url.href(),
              "https://h/custom");
    EXPECT_EQ(error_of(choose_platform(release_of(both).value(), "Custom", candidates)),
              "the platform `Custom` was not found in the response `platforms` object");

    const char* second = R"({"version": "1.0.0", "platforms": {
        "linux-x86_64": {"url": "https://h/plain", "signature": "S"}}})";
    EXPECT_EQ(choose_platform(release_of(second).value(), {}, candidates)->url.href(),
              "https://h/plain");
    const char* none = R"({"version": "1.0.0", "platforms": {
        "windows-x86_64": {"url": "https://h/w", "signature": "S"}}})";
    // When no candidate is present, the error lists them all in their order.
    EXPECT_EQ(error_of(choose_platform(release_of(none).value(), {}, candidates)),
              "None of the fallback platforms `[\"linux-x86_64-nsis\", \"linux-x86_64\"]` were "
              "found in the response `platforms` object");
    const char* flat = R"({"version": "1.0.0", "url": "https://h/any", "signature": "S"})";
    // A flat release carries its own url, which is returned whatever target or candidates are
    // given.
    EXPECT_EQ(choose_platform(release_of(flat).value(), "whatever", candidates)->url.href(),
              "https://h/any");
}

TEST(Platform, BundleMarker) {
    // The marker is 27 characters. bundle_type_from_marker needs the whole marker to match, and
    // its last three letters pick the type, so an extra letter or a different prefix gives
    // "unknown".
    EXPECT_EQ(program_bundle_marker(), "__SHELL_BUNDLE_TYPE_VAR_NSS");
    EXPECT_EQ(program_bundle_marker().size(), 27u);
    const std::pair<const char*, const char*> cases[] = {
        {"__SHELL_BUNDLE_TYPE_VAR_NSS", "nsis"},     {"__SHELL_BUNDLE_TYPE_VAR_MSI", "msi"},
        {"__SHELL_BUNDLE_TYPE_VAR_DEB", "deb"},      {"__SHELL_BUNDLE_TYPE_VAR_RPM", "rpm"},
        {"__SHELL_BUNDLE_TYPE_VAR_APP", "appimage"}, {"__SHELL_BUNDLE_TYPE_VAR_XYZ", "unknown"},
        {"__SHELL_BUNDLE_TYPE_VAR_NSSX", "unknown"}, {"__OTHER_BUNDLE_TYPE_VAR_NSS", "unknown"},
    };
    for (const auto& [marker, type] : cases) {
        EXPECT_EQ(bundle_type_from_marker(marker), type) << marker;
    }
    // installer_word gives no word at all for the type "unknown".
    EXPECT_EQ(installer_word("unknown"), std::nullopt);
}

} // namespace
} // namespace vatuno::test
