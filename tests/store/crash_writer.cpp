// A process whose saves a test kills.
//   store_crash_writer            saves "settings.json" in a loop until it is
//                                 killed; each round writes a value of one
//                                 letter, repeated, and the round's number,
//                                 so a reader can tell a whole file from a
//                                 torn one;
//   store_crash_writer cut STEP   sets school_key to "new" and saves once,
//                                 killing itself at STEP of that save.
#include <csignal>
#include <cstdio>
#include <future>
#include <string>
#include <string_view>

#include "../support/fake_host.hpp"
#include "services/store/store_service.hpp"

namespace vatuno::test {
namespace {

using vatuno::ipc::Json;
using vatuno::store::SaveStep;

std::optional<SaveStep> step_named(std::string_view name) {
    if (name == "temp_written") {
        return SaveStep::temp_written;
    }
    if (name == "temp_synced") {
        return SaveStep::temp_synced;
    }
    if (name == "renamed") {
        return SaveStep::renamed;
    }
    return std::nullopt;
}

} // namespace

} // namespace vatuno::test

using namespace vatuno;
using namespace vatuno::test;

int main(int argc, char** argv) {
    std::optional<SaveStep> cut;
    if (argc == 3 && std::string_view(argv[1]) == "cut") {
        cut = step_named(argv[2]);
        if (!cut) {
            return 2;
        }
    }
    vatuno::store::StoreService service(
        {.auto_save = std::nullopt, .on_save_step = [cut](SaveStep step) {
             if (step == cut) {
                 ::raise(SIGKILL);
             }
             return vatuno::Result<void>();
         }});
    vatuno::test::FakeHost host;
    if (!service.initialize(host, nullptr)) {
        return 2;
    }
    auto loaded = vatuno::test::call(service, "load", {{"path", "settings.json"}});
    if (!loaded.ok) {
        return 3;
    }
    const Json rid = std::get<Json>(loaded.value);
    if (cut) {
        vatuno::test::call(service, "set", {{"rid", rid}, {"key", "school_key"}, {"value", "new"}});
        vatuno::test::call(service, "save", {{"rid", rid}});
        return 5; // the cut was never reached
    }
    for (long n = 0;; ++n) {
        std::string value(1 << 20, static_cast<char>('a' + n % 26));
        vatuno::test::call(service, "set", {{"rid", rid}, {"key", "school_key"}, {"value", value}});
        vatuno::test::call(service, "set", {{"rid", rid}, {"key", "n"}, {"value", n}});
        if (!vatuno::test::call(service, "save", {{"rid", rid}}).ok) {
            return 4;
        }
        if (n == 0) {
            std::puts("saving");
            std::fflush(stdout);
        }
    }
}
