/*
 * Serves the "path" commands by reading arguments from the invocation payload and passing them to
 * the functions in path_ops, then turning their text or error into the reply. handle filters on
 * the command name, then run dispatches on it. resolve_directory also combines a base directory
 * taken from the stored DirectorySettings with a relative path. The working folder used by resolve
 * comes from the cwd callback, which is called each time resolve runs.
 */
#include "services/core/path_service.hpp"

#include <filesystem>

#include "ipc/args.hpp"
#include "services/core/path_ops.hpp"
#include "util/format.hpp"

namespace vatuno::core_services {

using ipc::Json;

namespace {

std::string process_cwd() {
    std::error_code ec;
    auto cwd = std::filesystem::current_path(ec);
    // When the working folder cannot be read, "/" is used, so resolve still starts from an
    // absolute path.
    return ec ? std::string("/") : cwd.string();
}

// Splits on "/" in the same way as normalize and reports a name that is exactly "..", so "a..b"
// passes but "a/../b" does not.
bool has_parent_step(std::string_view path) {
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        if (path.substr(start, end - start) == "..") {
            return true;
        }
        start = end + 1;
    }
    return false;
}

Result<Json> text_result(Result<std::string> value) {
    if (!value) {
        return fail(value.error());
    }
    return Json(std::move(*value));
}

} // namespace

PathService::PathService(DirectorySettings settings, std::function<std::string()> cwd)
    : settings_(std::move(settings)), cwd_(cwd ? std::move(cwd) : process_cwd) {
    // Settings given without an environment take the process's.
    if (!settings_.env) {
        settings_.env = process_environment();
    }
}

DirectorySettings process_directory_settings(std::string identifier) {
    return {std::move(identifier), executable_directory(), process_environment()};
}

bool PathService::handle(ipc::Invocation& call) {
    static constexpr std::string_view kCommands[] = {
        "resolve_directory", "resolve", "normalize", "join",
        "dirname",           "extname", "basename",  "is_absolute"};
    // Returning false leaves commands this service does not know to the caller.
    if (std::ranges::find(kCommands, call.command) == std::end(kCommands)) {
        return false;
    }
    auto result = run(call);
    if (result) {
        call.responder.resolve(std::move(*result));
    } else {
        call.responder.reject(std::move(result.error()));
    }
    return true;
}

Result<Json> PathService::run(const ipc::Invocation& call) const {
    const std::string_view cmd = call.command;
    const auto& payload = call.payload;
    if (cmd == "resolve_directory") {
        auto number = ipc::arg(payload, cmd, "directory");
        if (!number) {
            return fail(number.error());
        }
        // The integer check comes first, so a string or a fractional value is reported as a type
        // error, while an integer that does not fit u32 (such as -1) or that
        // base_directory_from_number rejects is reported by the value check below.
        if (!json_is_integer(*(*number))) {
            return fail(ipc::invalid_args(cmd, "directory", ipc::invalid_type(**number, "u16")));
        }
        auto dir = ipc::is_u32(**number) ? base_directory_from_number(json_uint(*(*number)))
                                         : std::nullopt;
        if (!dir) {
            return fail(ipc::invalid_args(
                cmd, "directory",
                format_text("invalid value: integer `{}`, expected a base directory "
                            "number from 1 to 23",
                            dump_json(*(*number)))));
        }
        auto rest = ipc::optional_string_arg(payload, cmd, "path");
        if (!rest) {
            return fail(rest.error());
        }
        // Any ".." name is refused before joining; an absolute rest is still kept inside the base,
        // because join turns the base plus "/x" into "base/x".
        if (*rest && has_parent_step(**rest)) {
            return fail(format_text("the path `{}` must stay inside its base directory", **rest));
        }
        auto base = resolve_base_directory(*dir, settings_);
        if (!base) {
            return fail(base.error());
        }
        // An absent path becomes "", which join skips, so the result is the normalized base alone.
        const std::string parts[] = {std::move(*base), rest->value_or("")};
        return Json(join(parts));
    }
    if (cmd == "resolve" || cmd == "join") {
        auto paths = ipc::string_list_arg(payload, cmd, "paths");
        if (!paths) {
            return fail(paths.error());
        }
        return Json(cmd == "join" ? join(*paths) : resolve(*paths, cwd_()));
    }
    // Every command left needs `path`; because handle only lets the listed commands through, the
    // last branch after is_absolute serves only basename.
    auto path = ipc::string_arg(payload, cmd, "path");
    if (!path) {
        return fail(path.error());
    }
    if (cmd == "normalize") {
        return Json(normalize(*path));
    }
    if (cmd == "dirname") {
        return text_result(dirname(*path));
    }
    if (cmd == "extname") {
        return text_result(extname(*path));
    }
    if (cmd == "is_absolute") {
        return Json(is_absolute(*path));
    }
    auto ext = ipc::optional_string_arg(payload, cmd, "ext");
    if (!ext) {
        return fail(ext.error());
    }
    return text_result(
        basename(*path, *ext ? std::optional<std::string_view>(**ext) : std::nullopt));
}

} // namespace vatuno::core_services
