#pragma once
// Step marks of the start-up benches: each step is reported on the standard
// output as "t <step> <CLOCK_MONOTONIC ns>" when it is reached, for the
// driver to time from process start.
#include <cstdio>
#include <ctime>

#include <webkit2/webkit2.h>

namespace vatuno::bench {

inline void mark(const char* step) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::printf("t %s %lld\n", step,
                static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    std::fflush(stdout);
}

// The first navigation that the web process asks about ("navigation-asked":
// the local page) and the next one ("navigation-asked-2": the school).
inline void mark_navigations(WebKitWebView* view) {
    g_signal_connect(view, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision*,
                                    WebKitPolicyDecisionType type, gpointer) -> gboolean {
                         if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
                             static int count = 0;
                             mark(++count == 1 ? "navigation-asked" : "navigation-asked-2");
                         }
                         return FALSE;
                     }),
                     nullptr);
}

} // namespace vatuno::bench
