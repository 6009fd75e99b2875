#include "ipc/message.hpp"

#include "util/format.hpp"
#include <cctype>
#include <limits>

#include "ipc/channel.hpp"
#include "ipc/json_text.hpp"
#include "ipc/words.hpp"
#include "util/base64.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace vatuno::ipc {

namespace {

std::string dump(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Result<const Json*> field(const Json& message, std::string_view name) {
    auto it = message.find(name);
    if (it == message.end()) {
        return fail(format_text("missing field `{}`", name));
    }
    return &*it;
}

Result<std::uint32_t> id_field(const Json& message, std::string_view name) {
    auto value = field(message, name);
    if (!value) {
        return fail(value.error());
    }
    const Json& v = **value;
    if (!v.is_number_unsigned() ||
        v.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
        return fail(
            format_text("invalid type for field `{}`: expected an unsigned 32-bit number", name));
    }
    return static_cast<std::uint32_t>(v.get<std::uint64_t>());
}

Result<std::string> text_field(const Json& message, std::string_view name) {
    auto value = field(message, name);
    if (!value) {
        return fail(value.error());
    }
    if (!(*value)->is_string()) {
        return fail(format_text("invalid type for field `{}`: expected a string", name));
    }
    return (*value)->get<std::string>();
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

    if (auto it = message.find("options"); it != message.end() && !it->is_null()) {
        if (!it->is_object()) {
            return fail("invalid type for field `options`: expected an object");
        }
        if (auto blocked = it->find("customProtocolIpcBlocked"); blocked != it->end()) {
            call.custom_protocol_blocked = blocked->is_boolean() && blocked->get<bool>();
        }
        if (auto headers = it->find("headers"); headers != it->end() && headers->is_object()) {
            for (const auto& [name, value] : headers->items()) {
                if (!value.is_string()) {
                    continue;
                }
                call.headers.insert_or_assign(ascii_lowercase(name), value.get<std::string>());
            }
        }
    }
    if (auto it = message.find("bytes"); it != message.end()) {
        const auto* text = it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
        auto bytes = text ? base64_decode(*text) : fail(std::string());
        if (!bytes) {
            return fail("invalid field `bytes`: expected base64 text");
        }
        Json::array_t values;
        values.reserve(bytes->size());
        for (std::uint8_t byte : *bytes) {
            values.emplace_back(byte);
        }
        call.payload = Json(std::move(values));
    } else if (auto it = message.find("payload"); it != message.end()) {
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
