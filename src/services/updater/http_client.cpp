#include "services/updater/http_client.hpp"

#include <algorithm>
#include <cctype>

#include "services/updater/text.hpp"

namespace vatuno::updater {
namespace {

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::ranges::equal(a, b, [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

} // namespace

std::optional<std::string_view> HttpResponseHead::header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
        if (iequals(k, name)) {
            return std::string_view(v);
        }
    }
    return std::nullopt;
}

std::string send_error_text(std::string_view url) {
    return cat("error sending request for url (", url, ")");
}

} // namespace vatuno::updater
