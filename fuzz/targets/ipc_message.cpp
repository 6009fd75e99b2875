// The message interface: any text a page posts to the "ipc" handler.
#include "fuzz.hpp"
#include "ipc/message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vatuno;
    auto call =
        ipc::parse_message(fuzz::as_text(data, size), "https://vatuno.kelbrimar.com/school/page");
    if (!call)
        VATUNO_FUZZ_CHECK(!call.error().empty());
    (void)ipc::message_console_error(fuzz::as_text(data, size));
    return 0;
}
