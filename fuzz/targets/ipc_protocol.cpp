// The custom-protocol request checks. The input is a small request text:
// method line, path line, "name: value" header lines up to an empty line,
// then the body.
#include "fuzz.hpp"
#include "ipc/protocol.hpp"

#include <variant>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace vatuno;
    std::string_view text = fuzz::as_text(data, size);
    // Returns the text up to the next newline, without it, and consumes both. The last line,
    // having no newline, takes the rest of the text.
    auto line = [&]() {
        std::size_t end = text.find('\n');
        std::string_view out = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        return out;
    };
    ipc::ProtocolRequest request;
    request.method = line();
    request.path = line();
    while (!text.empty()) {
        std::string_view header = line();
        if (header.empty())
            break;
        // A header without a colon keeps the whole line as its name, because `substr(0, npos)`
        // reaches the end, and gets an empty value.
        std::size_t colon = header.find(':');
        std::string_view value =
            colon == std::string_view::npos ? std::string_view() : header.substr(colon + 1);
        // One space after the colon is dropped: "a:  b" gives name "a" and value " b".
        if (value.starts_with(' '))
            value.remove_prefix(1);
        request.headers.emplace_back(std::string(header.substr(0, colon)), std::string(value));
    }
    request.body.assign(text.begin(), text.end());
    // The parity of the input size sets the flag, so both states are reached.
    request.webview_exists = size % 2 == 0;
    auto check = ipc::check_protocol_request(std::move(request));
    if (auto* response = std::get_if<ipc::HttpResponse>(&check))
        VATUNO_FUZZ_CHECK(response->status >= 100 && response->status <= 599);
    (void)ipc::media_type_essence(fuzz::as_text(data, size));
    return 0;
}
