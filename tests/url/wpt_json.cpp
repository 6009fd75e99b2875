#include "wpt_json.hpp"

#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

namespace vatuno::test {

namespace {

unsigned hex4(const std::string& s, size_t i) {
    return static_cast<unsigned>(std::stoul(s.substr(i, 4), nullptr, 16));
}

std::string replace_lone_surrogates(const std::string& in) {
    std::string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '\\' || i + 1 >= in.size()) {
            out += in[i];
            continue;
        }
        if (in[i + 1] != 'u' || i + 6 > in.size()) {
            out += in.substr(i, 2);
            ++i;
            continue;
        }
        unsigned cu = hex4(in, i + 2);
        if (cu >= 0xD800 && cu <= 0xDBFF && i + 12 <= in.size() && in[i + 6] == '\\' &&
            in[i + 7] == 'u') {
            unsigned low = hex4(in, i + 8);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                out += in.substr(i, 12);
                i += 11;
                continue;
            }
        }
        if (cu >= 0xD800 && cu <= 0xDFFF)
            out += "\\uFFFD";
        else
            out += in.substr(i, 6);
        i += 5;
    }
    return out;
}

} // namespace

vatuno::Json load_wpt(const std::string& name) {
    std::ifstream f(std::string(VATUNO_SOURCE_DIR) + "/tests/url/data/" + name);
    if (!f)
        throw std::runtime_error("cannot open " + name);
    std::stringstream ss;
    ss << f.rdbuf();
    auto data = vatuno::parse_json(replace_lone_surrogates(ss.str()));
    if (!data)
        throw std::runtime_error(name + ": " + data.error());
    return std::move(*data);
}

void print_wpt_figures(const std::string& name, std::size_t passed, std::size_t total) {
    std::cout << name << ": " << passed << " of " << total << " cases pass\n";
}

} // namespace vatuno::test
