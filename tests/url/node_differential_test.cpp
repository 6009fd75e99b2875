// Differential test: this parser against Node's built-in URL over the WPT
// inputs and a bounded set of mutations of them. Every pair must agree on
// failure or on the serialised href; the differences that remain are listed
// below with the reason from the URL Standard.
#include "url/url.hpp"
#include "wpt_json.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace vatuno::test {
namespace {

using namespace vatuno::url;

using json = vatuno::Json;

// One parser input: the text and the base URL it is resolved against. A nullopt base means the
// input is parsed on its own.
struct Pair {
    std::string input;
    std::optional<std::string> base;
};

// Pieces that the mutations insert: delimiters, escapes, number forms and code
// points with IDNA or bidi meaning. All are whole UTF-8 sequences, so every
// generated input is valid UTF-8 and both sides read the same code points.
const char* const kPieces[] = {
    ":",
    "/",
    "//",
    "\\",
    "@",
    "%",
    "%2e",
    "%2E%2e",
    "%00",
    "%C3%A9",
    "%zz",
    "%E2%98",
    "[",
    "]",
    "[::1]",
    "::",
    ".",
    "..",
    "?",
    "#",
    " ",
    "\t",
    "\n",
    "0x",
    "0",
    "1",
    "255",
    "256",
    "4294967296",
    "xn--",
    "xn--a",
    "-",
    "--",
    "A",
    "Z",
    "\xC3\xA9",
    "\xC3\x9F",
    "\xE3\x80\x82",
    "\xEF\xBC\x8E",
    "\xE2\x98\x83",
    "\xF0\x9F\x9A\xB2",
    "\xE2\x80\x8D",
    "\xD9\xA1",
    "\xD7\x90",
    "\xC2\xAD",
    "\xEF\xBF\xBD",
    "\xE2\x80\x8C",
    "file:",
    "http:",
    "https://",
    "ws:",
    "blob:",
    "javascript:",
    "non-spec:",
    "|",
    "^",
    "<",
    ">",
    "'",
    "\"",
    "{",
    "}",
    "`",
    "\x7F",
    "\x01",
    "a:b@c",
    ":80",
    ":0443",
};

// Bases a mutated pair may be switched to. They mix special, file, opaque-path and non-special
// schemes.
const char* const kBases[] = {
    "http://example.org/foo/bar",
    "https://h.example/a/b?c#d",
    "file:///C:/dir/file",
    "about:blank",
    "non-spec:/a/b",
    "sc://host/path",
};

// Code point boundaries of a valid UTF-8 text, both ends included.
std::vector<size_t> boundaries(const std::string& s) {
    std::vector<size_t> out;
    // A byte starts a code point unless it is a continuation byte (10xxxxxx). For "a\xC3\xA9" the
    // boundaries are {0, 1, 3}.
    for (size_t i = 0; i < s.size(); ++i)
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80)
            out.push_back(i);
    // The end counts as a boundary as well. An empty text still yields {0}, so mutate always has a
    // position to pick.
    out.push_back(s.size());
    return out;
}

// Deterministic: std::mt19937's sequence is fixed by the standard, and only
// its raw output (no distribution) is used.
class Mutator {
public:
    // Only a reference to the seeds is kept, so the seed vector must outlive the Mutator and must
    // not grow while it is in use.
    explicit Mutator(const std::vector<Pair>& seeds) : seeds_(seeds) {}

    Pair next() {
        Pair p = seeds_[pick(seeds_.size())];
        // One to three edits are applied to a randomly chosen seed. Every cut falls on a code
        // point boundary, so the result stays valid UTF-8.
        for (size_t ops = 1 + pick(3); ops > 0; --ops)
            mutate(p.input);
        // Cases 2 and 3 keep the seed's own base. Otherwise the base is dropped, or replaced by
        // one of kBases.
        switch (pick(4)) {
        case 0:
            p.base = std::nullopt;
            break;
        case 1:
            p.base = kBases[pick(std::size(kBases))];
            break;
        default:
            break;
        }
        return p;
    }

private:
    // Plain modulo on the raw output keeps the sequence independent of any distribution
    // implementation. n must be nonzero, so the seed list must not be empty.
    size_t pick(size_t n) { return static_cast<size_t>(rng_() % n); }

    void mutate(std::string& s) {
        auto at = boundaries(s);
        size_t a = at[pick(at.size())];
        size_t b = at[pick(at.size())];
        // Ordering the two picks makes [a, b) a valid range. When a equals b, a delete removes
        // nothing and a replace acts as an insert.
        if (a > b)
            std::swap(a, b);
        const char* piece = kPieces[pick(std::size(kPieces))];
        switch (pick(4)) {
        case 0: // insert
            s.insert(a, piece);
            break;
        case 1: // delete a range
            s.erase(a, b - a);
            break;
        case 2: // replace a range
            s.replace(a, b - a, piece);
            break;
        // Keeps the prefix up to a and appends another seed from one of its own boundaries, so
        // both halves are whole UTF-8.
        default: { // splice with another seed's tail
            const std::string& other = seeds_[pick(seeds_.size())].input;
            auto ot = boundaries(other);
            s = s.substr(0, a) + other.substr(ot[pick(ot.size())]);
            break;
        }
        }
    }

    const std::vector<Pair>& seeds_;
    // With a fixed seed, the same mutations are generated on every run, so a reported mutation can
    // be reproduced.
    std::mt19937 rng_{20240501};
};

// What this parser gives: the href, or nullopt for failure.
std::optional<std::string> ours(const Pair& p) {
    // Without a base, the input is parsed alone. A base that fails to parse makes the pair a
    // failure without parsing the input.
    if (!p.base) {
        auto u = parse(p.input);
        return u ? std::optional(u->href()) : std::nullopt;
    }
    auto b = parse(*p.base);
    if (!b)
        return std::nullopt;
    auto u = parse(p.input, &*b);
    return u ? std::optional(u->href()) : std::nullopt;
}

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so a replacement that contains the searched text
    // is not rescanned. For example, replace_all("a^b^", "^", "%5E") gives "a%5Eb%5E".
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// True when the text holds a right-to-left letter or an Arabic digit (the
// blocks where bidi classes R, AL and AN live).
bool has_right_to_left(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // The sequence length comes from the lead byte. The mask 0x7F >> len keeps the lead's
        // payload bits: for "\xD7\x90", 0xD7 & 0x1F is 0x17, then (0x17 << 6) | 0x10 gives 0x5D0,
        // which falls in the first range.
        size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        uint32_t cp = len == 1 ? c : c & (0x7F >> len);
        // The bound on i + k stops a sequence truncated at the end of the text from reading past
        // it.
        for (size_t k = 1; k < len && i + k < text.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        if ((cp >= 0x0590 && cp <= 0x08FF) || (cp >= 0xFB1D && cp <= 0xFDFF) ||
            (cp >= 0xFE70 && cp <= 0xFEFF) || (cp >= 0x10800 && cp <= 0x10FFF) ||
            (cp >= 0x1E800 && cp <= 0x1EFFF))
            return true;
        i += len;
    }
    return false;
}

using Href = std::optional<std::string>;

// Known differences: each is a rule over the pair and both results, with the
// reason from the standard. Node's parser follows an older edition in these
// points; the WPT data that this parser passes in full holds the current one.
struct Known {
    const char* reason;
    bool (*applies)(const Pair&, const Href& mine, const Href& node);
};
// The rules are consulted in order, and only when the two sides disagree. The first rule that
// applies names the difference, and the pair is counted under that reason instead of failing.
const Known kKnown[] = {
    {"\"^\" is in the path percent-encode set; Node leaves it bare",
     [](const Pair&, const Href& mine, const Href& node) {
         // Both sides succeed, Node's href holds a bare "^", and the two hrefs become equal once
         // every "%5E" is written as "^".
         return mine && node && node->find('^') != std::string::npos &&
                replace_all(*mine, "%5E", "^") == replace_all(*node, "%5E", "^");
     }},
    {"spaces that end an opaque path before \"?\" or \"#\" are stripped; Node keeps them",
     [](const Pair&, const Href& mine, const Href& node) {
         if (!mine || !node)
             return false;
         auto u = parse(*mine);
         // cut is where the query or fragment starts in Node's href, and spaces + 1 is where the
         // run of spaces just before it begins. The rule holds when cutting out that run gives our
         // href for a URL with an opaque path.
         size_t cut = node->find_first_of("?#");
         size_t spaces = node->find_last_not_of(' ', cut - 1);
         return u && u->has_opaque_path() && cut != std::string::npos && spaces + 1 < cut &&
                node->substr(0, spaces + 1) + node->substr(cut) == *mine;
     }},
    {"an input without a scheme against a base with an opaque path fails unless it is only "
     "a fragment; Node resolves it",
     [](const Pair& p, const Href& mine, const Href& node) {
         // Our side fails and Node succeeds, the base has an opaque path, and the input alone does
         // not parse. A missing base counts as a failed base, so the rule does not apply.
         auto base = p.base ? parse(*p.base) : Result<Url>(fail("no base"));
         return !mine && node && base && base->has_opaque_path() && !parse(p.input);
     }},
    {"\"..\" as the last segment of a non-special path leaves an empty segment (path \"/\"); "
     "Node drops it",
     [](const Pair&, const Href& mine, const Href& node) {
         if (!mine || !node)
             return false;
         // Both hrefs are reparsed and compared part by part. Origin, host, query and fragment
         // must agree, while the non-special path is "/" on our side and empty on Node's.
         auto a = parse(*mine);
         auto b = parse(*node);
         return a && b && !a->is_special() && a->pathname() == "/" && b->pathname().empty() &&
                a->origin() == b->origin() && a->host() == b->host() &&
                a->search() == b->search() && a->hash() == b->hash();
     }},
    {"CheckBidi: a right-to-left label that mixes directions or starts with a digit "
     "breaks the bidi rule (RFC 5893); Node does not check it",
     [](const Pair& p, const Href& mine, const Href& node) {
         // Our side fails on right-to-left input, while Node produced a punycode host that our
         // parser refuses when given Node's href.
         return !mine && node && has_right_to_left(p.input) &&
                node->find("xn--") != std::string::npos && !parse(*node);
     }},
    {"\"..\" removes the segment before it; Node keeps a segment such as \".x.\" and "
     "the \"..\" after it",
     [](const Pair&, const Href& mine, const Href& node) {
         // Node's href still holds a "/../" segment, and parsing that href again with our parser
         // gives exactly our result.
         if (!mine || !node || node->find("/../") == std::string::npos)
             return false;
         auto again = parse(*node);
         return again && again->href() == *mine;
     }},
};

constexpr size_t kMutations = 20000;

TEST(UrlDifferential, AgreesWithNodeOnWptInputsAndMutations) {
    std::vector<Pair> pairs;
    const json data = test::load_wpt("urltestdata.json");
    // Non-object entries of the WPT data are skipped. Every object becomes a seed, with its base
    // only when the base is a string.
    for (const auto& entry : data.as_array()) {
        if (!entry.is_object())
            continue;
        Pair p{json_string(json_at(entry, "input")), std::nullopt};
        if (json_at(entry, "base").is_string())
            p.base = json_string(json_at(entry, "base"));
        pairs.push_back(std::move(p));
    }
    // Pairs below this index come from the data; the failure message uses it to label an input as
    // WPT or mutation.
    const size_t wpt = pairs.size();
    {
        // A separate copy serves as the Mutator's seeds, because pairs grows in the loop and a
        // reference into it could dangle on reallocation. It also keeps mutations drawn only from
        // WPT inputs.
        std::vector<Pair> seeds = pairs;
        Mutator m(seeds);
        for (size_t i = 0; i < kMutations; ++i)
            pairs.push_back(m.next());
    }

    JsonArray request;
    for (const Pair& p : pairs)
        request.push_back(JsonArray({json(p.input), p.base ? json(*p.base) : json()}));
    auto dir =
        std::filesystem::temp_directory_path() / ("vatuno-url-diff-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto in = dir / "in.json", out = dir / "out.json";
    std::ofstream(in) << dump_json(json(std::move(request)));
    const std::string command = std::string("\"") + VATUNO_NODE + "\" \"" + VATUNO_SOURCE_DIR +
                                "/tests/url/node_url.mjs\" \"" + in.string() + "\" \"" +
                                out.string() + "\"";
    // The script must exit with status 0 and write an object with "node", a text shown in reports,
    // and "hrefs", one entry per pair. Each entry is a string, or a non-string for failure.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::stringstream text;
    text << std::ifstream(out).rdbuf();
    std::filesystem::remove_all(dir);
    const json answer = parse_json(text.str()).value();
    const json& hrefs = answer.at("hrefs");
    // A length mismatch stops here, before hrefs is indexed by pair.
    ASSERT_EQ(json_size(hrefs), pairs.size());

    std::map<std::string, size_t> known;
    size_t agreed = 0, failed_both = 0;
    for (size_t i = 0; i < pairs.size(); ++i) {
        const Pair& p = pairs[i];
        auto mine = ours(p);
        std::optional<std::string> node;
        if (hrefs.at(i).is_string())
            node = json_string(hrefs.at(i));
        // The results are equal when both sides give the same href or both fail; failed_both
        // counts the second case.
        if (mine == node) {
            ++agreed;
            failed_both += !mine;
            continue;
        }
        const Known* k = nullptr;
        for (const Known& candidate : kKnown)
            if (candidate.applies(p, mine, node)) {
                k = &candidate;
                break;
            }
        if (k) {
            // Counts are kept per reason; the map prints the reasons in sorted order at the end.
            ++known[k->reason];
            continue;
        }
        // An unexplained difference fails the test but the loop continues, so a single run reports
        // every one.
        ADD_FAILURE() << (i < wpt ? "WPT input " : "mutation ") << dump_json(json(p.input))
                      << " base " << (p.base ? dump_json(json(*p.base)) : "null") << ": ours "
                      << (mine ? dump_json(json(*mine)) : "failure") << ", Node "
                      << json_string(answer.at("node")) << " "
                      << (node ? dump_json(json(*node)) : "failure");
    }
    std::cout << "node " << json_string(answer.at("node")) << ": " << agreed << " of "
              << pairs.size() << " inputs agree (" << wpt << " WPT, " << kMutations
              << " mutations; " << failed_both << " fail on both sides)\n";
    for (const auto& [reason, count] : known)
        std::cout << "  " << count << " known: " << reason << "\n";
}

} // namespace
} // namespace vatuno::test
