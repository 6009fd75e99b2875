// Which JSON core for the settings store and the command channel: the same
// work with three object types, interleaved, in one run.
//  - ordered: nlohmann::ordered_json (today: keys found by linear search);
//  - hashed:  nlohmann::basic_json over an insertion-ordered hashed map;
//  - boost:   boost::json (object keeps insertion order with a hash index).
// Work: reload a store file of 10,000 keys (parse, then build the store's map
// key by key as a reload over defaults does), one `get`, serialise back to
// the exact bytes the store writes (two-space indent, UTF-8 kept), and parse
// and read a channel argument object of 9,000 keys.
//
// Usage: json_bench [rounds]
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <nlohmann/json.hpp>

#include "hashed_ordered_map.hpp"

namespace {

// Thread CPU time: the figures hold on a machine shared with other work.
struct Clock {
    using duration = std::chrono::nanoseconds;
    using time_point = std::chrono::time_point<Clock, duration>;
    // Folds the seconds and nanoseconds of the calling thread's CPU clock into one nanosecond
    // count, so time spent in other threads or processes is not counted.
    static time_point now() {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return time_point(duration(ts.tv_sec * 1000000000LL + ts.tv_nsec));
    }
};
using ordered = nlohmann::ordered_json;
using hashed = vatuno::bench::hashed_ordered_json;

// A store file as the store writes it: mixed values, some nested, some text
// outside ASCII, keys in insertion order (not sorted).
ordered make_store(int keys) {
    ordered store = ordered::object();
    for (int i = 0; i < keys; ++i) {
        // The multiplier scatters the prefix so the keys are not in sorted order, and the -i
        // suffix keeps every key distinct: i = 2 gives k15838-2.
        const std::string key = "k" + std::to_string((i * 7919) % 100003) + "-" + std::to_string(i);
        // Cycles through five value kinds, so both serialisers meet strings, integers, doubles,
        // nested objects and empty arrays.
        switch (i % 5) {
        case 0:
            // Holds non-ASCII bytes plus a quote, a backslash and a newline, which the dump must
            // escape while leaving the UTF-8 bytes as they are.
            store[key] = "value " + std::to_string(i) + " \xc3\xa9\"\\\n";
            break;
        case 1:
            store[key] = i;
            break;
        case 2:
            // Never integral (i = 2 gives 2.25), so these doubles print with their fraction.
            store[key] = i + 0.25;
            break;
        case 3:
            store[key] = ordered{{"school", "s" + std::to_string(i)},
                                 {"on", i % 2 == 0},
                                 {"list", {1, 2.5, nullptr}}};
            break;
        default:
            store[key] = ordered::array();
            break;
        }
    }
    return store;
}

std::string args_text(int keys) {
    ordered args = ordered::object();
    args["rid"] = 7;
    args["key"] = "school_key";
    // Leaves room for rid, key and value, so the object has exactly keys entries, with value last
    // in insertion order.
    for (int i = 0; i < keys - 3; ++i) {
        args["extra" + std::to_string(i)] = i;
    }
    args["value"] = "last";
    return args.dump();
}

// --- boost::json written in the store's format (nlohmann's dump(2)) ---

void escape(std::string& out, std::string_view s) {
    static const char* hex = "0123456789abcdef";
    out += '"';
    for (unsigned char c : s) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

void number(std::string& out, double d) {
    char buf[32];
    // Produces the shortest round-trip text for d, which the steps below reshape into the spelling
    // nlohmann's dump uses.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
    std::string_view text(buf, static_cast<std::size_t>(end - buf));
    // nlohmann writes "1.0" for integral doubles and "1e+20" style exponents.
    const auto e = text.find('e');
    // Text with no point and no exponent is an integral value such as 5, which is written as 5.0.
    if (text.find_first_of(".e") == std::string_view::npos || e == 0) {
        out.append(text);
        out += ".0";
        return;
    }
    if (e != std::string_view::npos) {
        // The exponent is rewritten with an explicit sign and at least two digits, so an exponent
        // of 5 becomes e+05 and one of -7 becomes e-07.
        std::string_view mantissa = text.substr(0, e), exponent = text.substr(e + 1);
        out.append(mantissa);
        out += 'e';
        const bool negative = exponent.starts_with('-');
        if (negative || exponent.starts_with('+')) {
            exponent.remove_prefix(1);
        }
        out += negative ? '-' : '+';
        if (exponent.size() < 2) {
            out += '0';
        }
        out.append(exponent);
        return;
    }
    out.append(text);
}

// Reproduces dump(2): each member or element goes on its own line, indented two spaces per depth,
// with ": " after keys, ",\n" between items, and {} or [] for empty containers. A nested value
// starts on its key's line.
void pretty(std::string& out, const boost::json::value& v, int depth) {
    auto indent = [&](int d) { out.append(static_cast<std::size_t>(d) * 2, ' '); };
    switch (v.kind()) {
    case boost::json::kind::object: {
        const auto& o = v.get_object();
        if (o.empty()) {
            out += "{}";
            return;
        }
        out += "{\n";
        bool first = true;
        for (const auto& [key, value] : o) {
            if (!first) {
                out += ",\n";
            }
            first = false;
            indent(depth + 1);
            escape(out, key);
            out += ": ";
            pretty(out, value, depth + 1);
        }
        out += '\n';
        indent(depth);
        out += '}';
        return;
    }
    case boost::json::kind::array: {
        const auto& a = v.get_array();
        if (a.empty()) {
            out += "[]";
            return;
        }
        out += "[\n";
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (i) {
                out += ",\n";
            }
            indent(depth + 1);
            pretty(out, a[i], depth + 1);
        }
        out += '\n';
        indent(depth);
        out += ']';
        return;
    }
    case boost::json::kind::string:
        escape(out, v.get_string());
        return;
    case boost::json::kind::int64:
        out += std::to_string(v.get_int64());
        return;
    case boost::json::kind::uint64:
        out += std::to_string(v.get_uint64());
        return;
    case boost::json::kind::double_:
        number(out, v.get_double());
        return;
    case boost::json::kind::bool_:
        out += v.get_bool() ? "true" : "false";
        return;
    case boost::json::kind::null:
        out += "null";
        return;
    }
}

// Sets the nesting limit to 128 and ends the process with status 1 on any parse error, so no
// timing ever covers a failed parse.
boost::json::value boost_parse(std::string_view text) {
    boost::json::parse_options options;
    options.max_depth = 128;
    boost::json::error_code ec;
    boost::json::value v = boost::json::parse(text, ec, {}, options);
    if (ec) {
        std::fprintf(stderr, "boost parse: %s\n", ec.message().c_str());
        std::exit(1);
    }
    return v;
}

// --- the work, per object type ---

template <class J> double reload(const std::string& text, std::size_t& sink) {
    const auto t0 = Clock::now();
    // Parsing and map building are timed together. Each key is then assigned into a fresh object
    // one at a time, so the object type's lookup cost is paid once per key.
    J parsed = J::parse(text);
    J cache = J::object();
    for (auto& [key, value] : parsed.items()) {
        // Moves rather than copies, so the time measured is the map building and not copies of
        // nested values.
        cache[key] = std::move(value);
    }
    // Adding to sink keeps the results in use so the work cannot be dropped as unused; main fails
    // when sink stays zero.
    sink += cache.size();
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double reload_boost(const std::string& text, std::size_t& sink) {
    const auto t0 = Clock::now();
    boost::json::value parsed = boost_parse(text);
    boost::json::object cache;
    for (auto& [key, value] : parsed.as_object()) {
        cache[key] = std::move(value);
    }
    sink += cache.size();
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

template <class J> double args_call(const std::string& text, std::size_t& sink) {
    const auto t0 = Clock::now();
    // Reads rid, key and value. With the object built in insertion order, value is the last of the
    // 9,000 keys.
    J args = J::parse(text);
    // The template keyword is required because J is a template parameter.
    sink += args.at("rid").template get<int>() + args.at("key").template get<std::string>().size() +
            args.at("value").template get<std::string>().size();
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double args_call_boost(const std::string& text, std::size_t& sink) {
    const auto t0 = Clock::now();
    boost::json::value v = boost_parse(text);
    const auto& args = v.as_object();
    sink += static_cast<std::size_t>(args.at("rid").as_int64()) +
            args.at("key").as_string().size() + args.at("value").as_string().size();
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

template <class F> double get_ns(F&& f) {
    // Each result is an average over 20,000 calls, since a single lookup is too short to time by
    // itself.
    constexpr int ops = 20000;
    const auto t0 = Clock::now();
    for (int i = 0; i < ops; ++i) {
        f(i);
    }
    return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / ops;
}

template <class F> double dump_ms(F&& f) {
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

struct Series {
    std::vector<double> v;
    // Sorts v in place and takes the element at size/2. That is the middle of an odd count (index
    // 5 of 11) and the upper middle of an even one. It needs at least one value.
    double median() {
        std::ranges::sort(v);
        return v[v.size() / 2];
    }
    double min() const { return *std::ranges::min_element(v); }
    double max() const { return *std::ranges::max_element(v); }
};

} // namespace

int main(int argc, char** argv) {
    // Defaults to 11 rounds, an odd count, so median returns a true middle value.
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 11;
    // dump(2, ' ', false) gives the store's format: a two-space indent, with non-ASCII text kept
    // unescaped.
    const std::string store_text = make_store(10000).dump(2, ' ', false);
    // A second file, three times larger, shows how reload time grows with the key count.
    const std::string big_text = make_store(30000).dump(2, ' ', false);
    const std::string args = args_text(9000);
    std::size_t sink = 0;

    // The three must agree on the bytes the store writes.
    const ordered o = ordered::parse(store_text);
    // Each type parses the same text, and each serialisation is compared with the original bytes;
    // the dump timings below compare like with like only if all three match.
    const hashed h = hashed::parse(store_text);
    const boost::json::value b = boost_parse(store_text);
    std::string boost_out;
    pretty(boost_out, b, 0);
    const bool same = o.dump(2, ' ', false) == store_text && h.dump(2, ' ', false) == store_text &&
                      boost_out == store_text;
    std::printf("serialised bytes identical to the store's file (10,000 keys, %zu bytes): %s\n",
                store_text.size(), same ? "yes" : "NO");

    Series reload_o, reload_h, reload_b, args_o, args_h, args_b, dump_o, dump_h, dump_b;
    // Each round runs every variant once in turn, so slow drift on the machine falls on all three
    // alike instead of on whichever ran last.
    for (int r = 0; r < rounds; ++r) { // interleaved
        reload_o.v.push_back(reload<ordered>(store_text, sink));
        reload_h.v.push_back(reload<hashed>(store_text, sink));
        reload_b.v.push_back(reload_boost(store_text, sink));
        args_o.v.push_back(args_call<ordered>(args, sink));
        args_h.v.push_back(args_call<hashed>(args, sink));
        args_b.v.push_back(args_call_boost(args, sink));
        dump_o.v.push_back(dump_ms([&] { sink += o.dump(2, ' ', false).size(); }));
        dump_h.v.push_back(dump_ms([&] { sink += h.dump(2, ' ', false).size(); }));
        dump_b.v.push_back(dump_ms([&] {
            std::string out;
            // Reserving the known output size keeps buffer growth out of the boost timing.
            out.reserve(store_text.size());
            pretty(out, b, 0);
            sink += out.size();
        }));
    }
    // Keys are collected from o in insertion order, so the lookups below draw on keys that all
    // three objects hold.
    std::vector<std::string> keys;
    for (const auto& [key, value] : o.items()) {
        keys.push_back(key);
    }
    auto pick = [&](int i) -> const std::string& {
        // Steps through the keys by 4099 modulo the count. With 10,000 keys, i = 1 picks position
        // 4099 and i = 3 picks 2297, so lookups land all over the object rather than near its
        // front.
        return keys[(static_cast<std::size_t>(i) * 4099) % keys.size()];
    };
    const double get_o = get_ns([&](int i) { sink += o.find(pick(i)) != o.end(); });
    const double get_h = get_ns([&](int i) { sink += h.find(pick(i)) != h.end(); });
    const double get_b = get_ns([&](int i) { sink += b.as_object().find(pick(i)) != nullptr; });

    // Growth: one round at 30,000 keys.
    const double big_o = reload<ordered>(big_text, sink);
    const double big_h = reload<hashed>(big_text, sink);
    const double big_b = reload_boost(big_text, sink);

    auto line = [](const char* what, Series& s, const char* unit) {
        // median sorts s.v, which min and max read afterwards; sorting does not change either
        // value.
        const double m = s.median();
        std::printf("  %-44s median %8.2f %s  (%.2f-%.2f)\n", what, m, unit, s.min(), s.max());
    };
    std::printf("thread CPU time, median of %d interleaved rounds (min-max)\n", rounds);
    std::printf("reload, 10,000-key store file (parse + build the map):\n");
    line("nlohmann::ordered_json (today)", reload_o, "ms");
    line("nlohmann + hashed ordered map", reload_h, "ms");
    line("boost::json", reload_b, "ms");
    std::printf("reload, 30,000 keys (one round): ordered %.1f ms, hashed %.2f ms, boost %.2f ms\n",
                big_o, big_h, big_b);
    std::printf("get of one key in 10,000: ordered %.0f ns, hashed %.0f ns, boost %.0f ns\n", get_o,
                get_h, get_b);
    std::printf("serialise 10,000 keys in the store's format:\n");
    line("nlohmann::ordered_json (today)", dump_o, "ms");
    line("nlohmann + hashed ordered map", dump_h, "ms");
    line("boost::json (format written here)", dump_b, "ms");
    std::printf("channel argument object of 9,000 keys, parse + read three:\n");
    line("nlohmann::ordered_json (today)", args_o, "ms");
    line("nlohmann + hashed ordered map", args_h, "ms");
    line("boost::json", args_b, "ms");

    // The exit status is 1 if sink stayed zero or the serialised bytes differed, and 0 otherwise.
    return sink == 0 || !same;
}
