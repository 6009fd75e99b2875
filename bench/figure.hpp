#pragma once
// One machine-readable figure line for bench/run:
//   FIGURE {"figure": ..., "ours": ..., "peer": ..., "peer_value": ..., "unit": ...,
//           "goal": ..., "ours_range": [min, max], "peer_range": [min, max]}
// The ratio is ours / peer; the goal is the highest ratio we aim for.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace vatuno::bench {

struct Sample {
    std::vector<double> values;
    double median() const {
        auto v = values;
        std::ranges::sort(v);
        return v.empty() ? 0 : v[v.size() / 2];
    }
    double min() const { return values.empty() ? 0 : *std::ranges::min_element(values); }
    double max() const { return values.empty() ? 0 : *std::ranges::max_element(values); }
};

inline void print_figure(const std::string& figure, const Sample& ours, const std::string& peer,
                         const Sample& theirs, const std::string& unit, double goal) {
    std::printf("FIGURE {\"figure\": \"%s\", \"ours\": %.6g, \"peer\": \"%s\", \"peer_value\": "
                "%.6g, \"unit\": \"%s\", \"goal\": %g, \"ours_range\": [%.6g, %.6g], "
                "\"peer_range\": [%.6g, %.6g]}\n",
                figure.c_str(), ours.median(), peer.c_str(), theirs.median(), unit.c_str(), goal,
                ours.min(), ours.max(), theirs.min(), theirs.max());
    std::fflush(stdout);
}

} // namespace vatuno::bench
