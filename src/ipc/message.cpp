#include "ipc/message.hpp"

#include "util/format.hpp"
#include <cctype>
#include <cstdint>
#include <limits>

#include <sys/mman.h>
#include <unistd.h>

#include "ipc/channel.hpp"
#include "ipc/words.hpp"
#include "util/base64.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace vatuno::ipc {

namespace {

std::string dump(const Json& value) {
    return dump_json(value);
}

Result<const Json*> field(const Json& message, std::string_view name) {
    const Json* it = json_find(message, name);
    if (!it) {
        return fail(format_text("missing field `{}`", name));
    }
    return it;
}

Result<std::uint32_t> id_field(const Json& message, std::string_view name) {
    auto value = field(message, name);
    if (!value) {
        return fail(value.error());
    }
    const Json& v = **value;
    if (!json_is_unsigned(v, std::numeric_limits<std::uint32_t>::max())) {
        return fail(
            format_text("invalid type for field `{}`: expected an unsigned 32-bit number", name));
    }
    return static_cast<std::uint32_t>(json_uint(v));
}

Result<std::string> text_field(const Json& message, std::string_view name) {
    auto value = field(message, name);
    if (!value) {
        return fail(value.error());
    }
    if (!(*value)->is_string()) {
        return fail(format_text("invalid type for field `{}`: expected a string", name));
    }
    return json_string(**value);
}

// Faults in the pages of a block that is about to be written, in one call.
// A megabyte of payload makes a 16 MB array, and taking its pages one fault
// at a time costs more than writing them. A block of 32 MB or more is a
// mapping of its own (the allocator's largest threshold for that), which may
// then take 2 MB pages: a 160 MB array is faulted in 80 times rather than
// 40,960 (faulting in and writing 160 MB here: 330 ms became 22 ms), and the
// advice ends with the mapping. Without the calls (older kernels, no
// transparent huge pages) the pages come as they are written.
void populate_for_writing(void* data, std::size_t size) {
#ifdef MADV_POPULATE_WRITE
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    const std::uintptr_t begin = (start + page - 1) & ~(page - 1);
    const std::uintptr_t end = (start + size) & ~(page - 1);
    if (end > begin) {
#ifdef MADV_HUGEPAGE
        if (size >= (std::size_t{32} << 20)) {
            ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
        }
#endif
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
    }
#else
    (void)data;
    (void)size;
#endif
}

// The array of byte values that the JSON text of a Uint8Array holds: 16
// bytes of array for each byte, so a large one has its pages faulted in at
// once before it is written.
Json byte_values(const Bytes& bytes) {
    JsonArray values;
    values.reserve(bytes.size());
    if (const std::size_t size = bytes.size() * sizeof(Json); size >= (std::size_t{1} << 20)) {
        populate_for_writing(values.data(), size);
    }
    values.resize(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        values[i] = std::uint64_t{bytes[i]};
    }
    return Json(std::move(values));
}

} // namespace

Result<Call> parse_message(std::string_view text, std::string_view page_address) {
    auto parsed = parse_json(text);
    if (!parsed) {
        return fail(parsed.error());
    }
    Json message = std::move(*parsed);
    if (!message.is_object()) {
        return fail("invalid message: expected an object");
    }
    Call call;
    call.via_message = true;
    call.origin = std::string(page_address);

    auto cmd = text_field(message, "cmd");
    if (!cmd) {
        return fail(cmd.error());
    }
    call.command = std::move(*cmd);
    auto callback = id_field(message, "callback");
    if (!callback) {
        return fail(callback.error());
    }
    call.callback = *callback;
    auto error = id_field(message, "error");
    if (!error) {
        return fail(error.error());
    }
    call.error = *error;
    auto key = text_field(message, kInvokeKeyField);
    if (!key) {
        return fail(key.error());
    }
    call.invoke_key = std::move(*key);

    if (const Json* it = json_find(message, "options"); it && !it->is_null()) {
        if (!it->is_object()) {
            return fail("invalid type for field `options`: expected an object");
        }
        if (const Json* blocked = json_find(*it, "customProtocolIpcBlocked")) {
            call.custom_protocol_blocked = blocked->is_bool() && blocked->get_bool();
        }
        if (const Json* headers = json_find(*it, "headers"); headers && headers->is_object()) {
            for (const auto& [name, value] : headers->get_object()) {
                if (!value.is_string()) {
                    continue;
                }
                call.headers.insert_or_assign(
                    ascii_lowercase(std::string_view(name.data(), name.size())),
                    json_string(value));
            }
        }
    }
    if (const Json* it = json_find(message, "bytes")) {
        const auto* text = it->if_string();
        auto bytes = text ? base64_decode(std::string_view(text->data(), text->size()))
                          : fail(std::string());
        if (!bytes) {
            return fail("invalid field `bytes`: expected base64 text");
        }
        call.payload = byte_values(*bytes);
    } else if (Json* it = json_find(message, "payload")) {
        call.payload = std::move(*it);
    } else {
        call.payload = Json(nullptr);
    }
    return call;
}

std::string message_reply(const Reply& reply, const Call& call, ChannelService* channels,
                          const HeldOwner& owner) {
    const bool direct =
        call.custom_protocol_blocked || call.command == kChannelFetchCommand || channels == nullptr;
    const auto* bytes = std::get_if<Bytes>(&reply.value);
    const auto* json = std::get_if<Json>(&reply.value);
    if (reply.ok && !direct && (bytes || json->is_object() || json->is_array())) {
        if (auto id = channels->hold(reply.value, owner)) {
            return dump(Json{{"fetch", *id}, {"callback", call.callback}, {"error", call.error}});
        }
    }
    return answer_text(reply.ok ? call.callback : call.error, reply.value);
}

std::string answer_text(std::uint32_t id, const Body& value) {
    // Written out rather than built as a value: the answer is not copied, and
    // a large string or base64 text is not escaped a byte at a time.
    const auto* bytes = std::get_if<Bytes>(&value);
    const auto* json = std::get_if<Json>(&value);
    std::string text = "{\"id\":" + std::to_string(id);
    if (bytes) {
        text.reserve(text.size() + (bytes->size() + 2) / 3 * 4 + 12);
        text += ",\"bytes\":\"";
        base64_append(text, *bytes); // written where it stays
        text += "\"}";
        return text;
    }
    text += ",\"value\":";
    if (const auto* string = json->if_string()) {
        text.reserve(text.size() + string->size() + 3); // a long text grows the answer once
    }
    append_json(text, *json);
    text += '}';
    return text;
}

std::optional<std::string> long_text_head(const Reply& reply, const Call& call) {
    const auto* json = std::get_if<Json>(&reply.value);
    const auto* string = json ? json->if_string() : nullptr;
    if (!string || string->size() < kLongTextAnswer ||
        !utf8_valid(std::string_view(string->data(), string->size()))) {
        return std::nullopt;
    }
    return "{\"id\":" + std::to_string(reply.ok ? call.callback : call.error) + ",\"text\":true}";
}

std::string message_console_error(std::string_view text) {
    return dump(Json{{"console", std::string(text)}});
}

} // namespace vatuno::ipc
