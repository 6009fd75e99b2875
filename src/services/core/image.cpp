/*
 * Builds and validates Image resources and serves the image service's commands. "new" checks the
 * rgba list, width and height in that order, then makes an Image and stores it in the resource
 * table; "rgba" and "size" look an image up by its id. Commands that would decode image files are
 * answered with an error. The handlers use the table pointer that initialize stores, so initialize
 * must run first.
 */
#include "services/core/image.hpp"

#include "ipc/args.hpp"
#include "util/format.hpp"

namespace vatuno::core_services {

using ipc::Json;

Result<std::shared_ptr<Image>> Image::make(std::vector<std::uint8_t> rgba, std::uint32_t width,
                                           std::uint32_t height) {
    if (width == 0 || height == 0) {
        return fail(format_text("invalid image size {}x{}: width and height must not be zero",
                                width, height));
    }
    // Widened to 64 bits so the product of two 32-bit sides cannot overflow.
    const std::uint64_t pixels = std::uint64_t{width} * height;
    // Pixel counts are compared rather than byte counts, and pixels * 4 is computed only for the
    // message. For example, a 2x2 image needs 16 bytes, so 15 or 17 bytes fail.
    if (rgba.size() % 4 != 0 || rgba.size() / 4 != pixels) {
        return fail(format_text("invalid RGBA data: a {}x{} image needs {} bytes, got {}", width,
                                height, pixels * 4, rgba.size()));
    }
    return std::shared_ptr<Image>(new Image(std::move(rgba), width, height));
}

std::string no_decoding_error(std::string_view command) {
    return format_text("`{}` is only supported when ICO or PNG image support is built in; this "
                       "build has no image decoding",
                       command);
}

Result<std::shared_ptr<Image>> image_of(ipc::ResourceTable& table, ipc::ResourceId rid) {
    auto image = table.get_as<Image>(rid);
    if (!image) {
        return fail(format_text("resource id {} is invalid", rid));
    }
    return image;
}

Result<void> ImageService::initialize(ipc::ServiceHost& host, const Json&) {
    resources_ = &host.resources();
    return {};
}

bool ImageService::handle(ipc::Invocation& call) {
    const std::string_view cmd = call.command;
    const auto& payload = call.payload;
    const auto& out = call.responder;
    if (cmd == "new") {
        auto rgba = ipc::byte_list_arg(payload, cmd, "rgba");
        // Each read runs only if the one before succeeded; the first error is carried forward, so
        // height holds whichever read failed first.
        auto width = rgba ? ipc::u32_arg(payload, cmd, "width") : fail(rgba.error());
        auto height = width ? ipc::u32_arg(payload, cmd, "height") : fail(width.error());
        if (!height) {
            out.reject(std::move(height.error()));
            return true;
        }
        auto image = Image::make(std::move(*rgba), *width, *height);
        if (!image) {
            out.reject(std::move(image.error()));
            return true;
        }
        out.resolve(resources_->add(std::move(*image)));
    } else if (cmd == "from_bytes" || cmd == "from_path") {
        // Both decoding commands are rejected outright, without reading the payload.
        out.reject(no_decoding_error(cmd));
    } else if (cmd == "rgba" || cmd == "size") {
        auto rid = ipc::u32_arg(payload, cmd, "rid");
        // An id that table.get_as does not return as an Image gets the invalid-id message.
        auto image = rid ? image_of(*resources_, *rid) : fail(rid.error());
        if (!image) {
            out.reject(std::move(image.error()));
        } else if (cmd == "rgba") {
            auto pixels = (*image)->rgba();
            // The pixels go back as a raw bytes body rather than as a JSON array.
            out.resolve_bytes(ipc::Bytes(pixels.begin(), pixels.end()));
        } else {
            out.resolve(Json{{"width", (*image)->width()}, {"height", (*image)->height()}});
        }
    } else {
        return false;
    }
    return true;
}

} // namespace vatuno::core_services
