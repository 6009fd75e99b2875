/*
 * Answers the app service's commands from the AppInfo it was built with: text facts resolve as
 * JSON strings, the bundle type only when it is a known installer kind, and the default window
 * icon as a new image resource. handle relies on initialize having run first, because the icon
 * path stores the image through the resource table pointer that initialize saves.
 */
#include "services/core/app_service.hpp"

#include <algorithm>

#include "services/core/image.hpp"

namespace vatuno::core_services {

using ipc::Json;

Result<void> AppService::initialize(ipc::ServiceHost& host, const Json&) {
    resources_ = &host.resources();
    return {};
}

bool AppService::handle(ipc::Invocation& call) {
    // These are the only bundle types passed through; any other text in info_.bundle_type answers
    // JSON null rather than an error.
    static constexpr std::string_view kBundleTypes[] = {"nsis", "msi",      "deb",
                                                        "rpm",  "appimage", "app"};
    const std::string_view cmd = call.command;
    const auto& out = call.responder;
    if (cmd == "name") {
        out.resolve(Json(info_.name));
    } else if (cmd == "version") {
        out.resolve(Json(info_.version));
    } else if (cmd == "identifier") {
        out.resolve(Json(info_.identifier));
    } else if (cmd == "shell_version") {
        out.resolve(Json(info_.shell_version));
    } else if (cmd == "bundle_type") {
        const bool known =
            std::ranges::find(kBundleTypes, info_.bundle_type) != std::end(kBundleTypes);
        out.resolve(known ? Json(info_.bundle_type) : Json());
    } else if (cmd == "default_window_icon") {
        // A missing icon is not an error; the page receives null.
        if (!info_.default_window_icon) {
            out.resolve(nullptr);
            return true;
        }
        const auto& icon = *info_.default_window_icon;
        // Image::make checks the icon's pixel data against its width and height, so a bad icon in
        // AppInfo reaches the page as a rejection carrying make's message.
        auto image = Image::make(icon.rgba, icon.width, icon.height);
        if (!image) {
            out.reject(std::move(image.error()));
        } else {
            out.resolve(resources_->add(std::move(*image)));
        }
    } else {
        return false;
    }
    return true;
}

} // namespace vatuno::core_services
