#include "ipc/message.hpp"

#include "util/format.hpp"
#include <cctype>
#include <limits>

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
        JsonArray values;
        values.reserve(bytes->size());
        for (std::uint8_t byte : *bytes) {
            values.emplace_back(byte);
        }
        call.payload = Json(std::move(values));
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
    // Written out rather than built as a value: the answer is not copied, and
    // a large string or base64 text is not escaped a byte at a time.
    const std::uint32_t id = reply.ok ? call.callback : call.error;
    std::string text = "{\"id\":" + std::to_string(id);
    if (bytes) {
        std::string base64 = base64_encode(*bytes);
        text.reserve(text.size() + base64.size() + 12);
        text += ",\"bytes\":\"";
        text += base64;
        text += "\"}";
        return text;
    }
    text += ",\"value\":";
    append_json(text, *json);
    text += '}';
    return text;
}

std::string message_console_error(std::string_view text) {
    return dump(Json{{"console", std::string(text)}});
}

} // namespace vatuno::ipc
