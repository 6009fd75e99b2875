/*
 * Looks up a response header by name, case-insensitively and taking the first match, and builds
 * the text that http_get puts in its Send errors.
 */
#include "services/updater/http_client.hpp"

#include "util/format.hpp"
#include "util/text.hpp"

namespace vatuno::updater {
std::optional<std::string_view> HttpResponseHead::header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
        if (iequals(k, name)) {
            return std::string_view(v);
        }
    }
    return std::nullopt;
}

std::string send_error_text(std::string_view url) {
    return format_text("error sending request for url ({})", url);
}

} // namespace vatuno::updater
