#pragma once
// Answers a custom-scheme request of the web view with a complete response.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <webkit2/webkit2.h>

namespace vatuno::platform::gtk {

// Finishes `request` with this status, these headers (in order; a
// "Content-Type" among them also sets the response's type) and a copy of the
// body's bytes.
void finish_scheme_request(WebKitURISchemeRequest* request, int status,
                           const std::vector<std::pair<std::string, std::string>>& headers,
                           const void* body, std::size_t size);
// The same, taking the body over without a copy.
void finish_scheme_request(WebKitURISchemeRequest* request, int status,
                           const std::vector<std::pair<std::string, std::string>>& headers,
                           std::vector<std::uint8_t> body);

} // namespace vatuno::platform::gtk
