/*
 * Builds a WebKit custom-scheme response from a status, an ordered header list and a body, and
 * finishes the request with it. Both public overloads wrap the body in GBytes, one copying the
 * caller's buffer and the other adopting the vector. They then hand those bytes to one helper,
 * which puts a memory stream over them, sets the status and headers, finishes the request and
 * drops its own references.
 */
#include "platform/gtk/scheme_response.hpp"

#include "platform/gtk/webkit_glue.hpp"

namespace vatuno::platform::gtk {

namespace {

void finish_with_bytes(WebKitURISchemeRequest* request, int status,
                       const std::vector<std::pair<std::string, std::string>>& headers,
                       GBytes* bytes) {
    const gsize size = g_bytes_get_size(bytes);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    SoupMessageHeaders* http_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : headers) {
        // Header names compare without regard to case, so "content-type" also sets the response
        // type. The header is still appended to the HTTP headers either way.
        if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
            webkit_uri_scheme_response_set_content_type(response, value.c_str());
        }
        soup_message_headers_append(http_headers, name.c_str(), value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, http_headers); // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    // Finishing the request gives WebKit what it needs, so the local references to the response
    // and the stream are released here.
    g_object_unref(response);
    g_object_unref(stream);
    // Releases the reference that each overload's g_bytes_new or owning_bytes call created, so the
    // helper owns the bytes it is given.
    g_bytes_unref(bytes);
}

} // namespace

void finish_scheme_request(WebKitURISchemeRequest* request, int status,
                           const std::vector<std::pair<std::string, std::string>>& headers,
                           const void* body, std::size_t size) {
    finish_with_bytes(request, status, headers, g_bytes_new(body, size));
}

void finish_scheme_request(WebKitURISchemeRequest* request, int status,
                           const std::vector<std::pair<std::string, std::string>>& headers,
                           std::vector<std::uint8_t> body) {
    finish_with_bytes(request, status, headers, owning_bytes(std::move(body)));
}

} // namespace vatuno::platform::gtk
