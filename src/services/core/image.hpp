#pragma once
// The "image" service and the image resource it hands out: RGBA pixels, 8
// bits a channel, with a width and a height. This build decodes no image
// files, so images come from raw RGBA only.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "ipc/service.hpp"

namespace vatuno::core_services {

class Image final : public ipc::Resource {
public:
    // Fails unless `rgba` holds exactly width * height * 4 bytes and neither
    // side is zero.
    static Result<std::shared_ptr<Image>> make(std::vector<std::uint8_t> rgba, std::uint32_t width,
                                               std::uint32_t height);

    std::span<const std::uint8_t> rgba() const { return rgba_; }
    std::uint32_t width() const { return width_; }
    std::uint32_t height() const { return height_; }

private:
    Image(std::vector<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height)
        : rgba_(std::move(rgba)), width_(width), height_(height) {}

    std::vector<std::uint8_t> rgba_;
    std::uint32_t width_;
    std::uint32_t height_;
};

// The error of a command that would have to decode an image file.
std::string no_decoding_error(std::string_view command);

// The image of a resource id: "resource id {} is invalid" when the table has
// no image under it.
Result<std::shared_ptr<Image>> image_of(ipc::ResourceTable& table, ipc::ResourceId rid);

class ImageService final : public ipc::Service {
public:
    std::string_view name() const override { return "image"; }
    Result<void> initialize(ipc::ServiceHost& host, const ipc::Json& settings) override;
    bool handle(ipc::Invocation& call) override;

private:
    ipc::ResourceTable* resources_ = nullptr;
};

} // namespace vatuno::core_services
