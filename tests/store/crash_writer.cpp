// Saves "settings.json" in a loop until it is killed. Each round writes a
// value of one letter, repeated, and the round's number, so a reader can tell
// a whole file from a torn one.
#include <cstdio>
#include <future>
#include <string>

#include "fake_host.hpp"
#include "services/store/store_service.hpp"

int main() {
    using vatuno::ipc::Json;
    vatuno::store::StoreService service({.auto_save = std::nullopt});
    vatuno::testing::FakeHost host;
    if (!service.initialize(host, nullptr)) {
        return 2;
    }
    auto loaded = vatuno::testing::call(service, "load", {{"path", "settings.json"}});
    if (!loaded.ok) {
        return 3;
    }
    const Json rid = std::get<Json>(loaded.value);
    for (long n = 0;; ++n) {
        std::string value(1 << 20, static_cast<char>('a' + n % 26));
        vatuno::testing::call(service, "set",
                              {{"rid", rid}, {"key", "school_key"}, {"value", value}});
        vatuno::testing::call(service, "set", {{"rid", rid}, {"key", "n"}, {"value", n}});
        if (!vatuno::testing::call(service, "save", {{"rid", rid}}).ok) {
            return 4;
        }
        if (n == 0) {
            std::puts("saving");
            std::fflush(stdout);
        }
    }
}
