// The app and image services: reply shapes, image resources, argument errors.
#include "../support/core_host.hpp"
#include "ipc/resources_service.hpp"
#include "services/core/app_service.hpp"
#include "services/core/image.hpp"

namespace vatuno::test {
namespace {

using namespace vatuno::core_services;

using ipc::Json;
using test::call_now;

// These app facts are shared by the tests. The icon is 2 × 3 pixels of 4 bytes each, 24 bytes all
// set to 7, so the image checks can recognise it.
AppInfo vatuno_info() {
    AppInfo info;
    info.name = "Vatuno";
    info.version = "1.0.2";
    info.identifier = "com.kelbrimar.vatuno";
    info.bundle_type = "nsis";
    info.default_window_icon = AppInfo::Icon{std::vector<std::uint8_t>(2 * 3 * 4, 7), 2, 3};
    return info;
}

TEST(CoreServicesAppService, Facts) {
    test::CoreHost host;
    AppService app(vatuno_info());
    ASSERT_TRUE(app.initialize(host, nullptr));
    EXPECT_EQ(call_now(app, "name").json(), "Vatuno");
    EXPECT_EQ(call_now(app, "version").json(), "1.0.2");
    EXPECT_EQ(call_now(app, "identifier").json(), "com.kelbrimar.vatuno");
    // The shell version comes from the kShellVersion constant, not from AppInfo.
    EXPECT_EQ(call_now(app, "shell_version").json(), Json(kShellVersion));
    EXPECT_EQ(call_now(app, "bundle_type").json(), "nsis");
    // The listener commands, and anything else unknown, go back to the channel
    // for its "Command {} not found".
    for (const char* command : {"register_listener", "remove_listener", "registerListener",
                                "app_hide", "set_app_theme", "Name"}) {
        // handled is false when the service declines a command. Name is declined too, since it
        // differs from name only in case.
        EXPECT_FALSE(call_now(app, command, {{"event", "back-button"}}).handled) << command;
    }
}

TEST(CoreServicesAppService, BundleTypeIsNullUnlessKnown) {
    test::CoreHost host;
    // Any name outside the accepted set gives null, including an empty name and an upper-case
    // NSIS.
    for (const char* type : {"unknown", "", "NSIS", "exe"}) {
        AppInfo info = vatuno_info();
        info.bundle_type = type;
        AppService app(info);
        ASSERT_TRUE(app.initialize(host, nullptr));
        EXPECT_TRUE(call_now(app, "bundle_type").json().is_null()) << type;
    }
    // Each of these passes through as the same text.
    for (const char* type : {"msi", "deb", "rpm", "appimage"}) {
        AppInfo info = vatuno_info();
        info.bundle_type = type;
        AppService app(info);
        ASSERT_TRUE(app.initialize(host, nullptr));
        EXPECT_EQ(call_now(app, "bundle_type").json(), type);
    }
}

TEST(CoreServicesAppService, DefaultWindowIconIsAFreshImageResource) {
    test::CoreHost host;
    AppService app(vatuno_info());
    ImageService images;
    ASSERT_TRUE(app.initialize(host, nullptr));
    ASSERT_TRUE(images.initialize(host, nullptr));
    // Each call makes a new image resource, so the two ids differ, and both can be read through
    // the image service.
    auto first = call_now(app, "default_window_icon").json();
    auto second = call_now(app, "default_window_icon").json();
    ASSERT_TRUE(vatuno::json_is_unsigned(first));
    EXPECT_NE(first, second);
    EXPECT_EQ(call_now(images, "size", {{"rid", first}}).json(),
              (Json{{"width", 2}, {"height", 3}}));
    auto pixels = call_now(images, "rgba", {{"rid", second}});
    // The pixels come back as raw bytes rather than a JSON list: 24 bytes of 7 from the AppInfo
    // icon.
    EXPECT_EQ(std::get<ipc::Bytes>(pixels.value), ipc::Bytes(24, 7));

    AppInfo none = vatuno_info();
    none.default_window_icon.reset();
    AppService bare(none);
    ASSERT_TRUE(bare.initialize(host, nullptr));
    // With no icon in AppInfo the reply is null.
    EXPECT_TRUE(call_now(bare, "default_window_icon").json().is_null());
}

class CoreServicesImageTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(images.initialize(host, nullptr)); }
    test::CoreHost host;
    ImageService images;
    // This shares the host's table, so closing a rid here removes an image the image service made.
    ipc::ResourcesService resources{host.table};
};

TEST_F(CoreServicesImageTest, NewRgbaSizeAndClose) {
    JsonArray rgba;
    // The values 0, 16, …, 240 fill a 2 × 2 image of 16 bytes; the last byte is 15 × 16 = 240.
    for (int i = 0; i < 16; ++i) {
        rgba.push_back(i * 16);
    }
    auto made = call_now(images, "new", {{"rgba", rgba}, {"width", 2}, {"height", 2}});
    ASSERT_TRUE(made.ok) << made.error();
    const Json rid = made.json();
    EXPECT_EQ(call_now(images, "size", {{"rid", rid}}).json(), (Json{{"width", 2}, {"height", 2}}));
    auto pixels = call_now(images, "rgba", {{"rid", rid}});
    ASSERT_TRUE(pixels.ok);
    const auto& bytes = std::get<ipc::Bytes>(pixels.value);
    ASSERT_EQ(bytes.size(), 16u);
    EXPECT_EQ(bytes.at(15), 240);

    // After the close, size and rgba give the same invalid-id error as an id that never existed,
    // such as 999.
    EXPECT_TRUE(call_now(resources, "close", {{"rid", rid}}).ok);
    const std::string gone = "resource id " + dump_json(rid) + " is invalid";
    EXPECT_EQ(call_now(images, "size", {{"rid", rid}}).error(), gone);
    EXPECT_EQ(call_now(images, "rgba", {{"rid", rid}}).error(), gone);
    EXPECT_EQ(call_now(images, "size", {{"rid", 999}}).error(), "resource id 999 is invalid");
}

TEST_F(CoreServicesImageTest, AnotherResourceIsNoImage) {
    // A resource of another type under a valid id is reported as invalid, the same as a missing
    // id.
    struct Other : ipc::Resource {};
    auto rid = host.table.add(std::make_shared<Other>());
    EXPECT_EQ(call_now(images, "size", {{"rid", rid}}).error(),
              "resource id " + std::to_string(rid) + " is invalid");
}

TEST_F(CoreServicesImageTest, Errors) {
    struct Case {
        const char* command;
        Json args;
        const char* error;
    };
    // A byte count that does not match the size, or a zero size, gets the service's own messages.
    // Wrong types and missing keys come from argument decoding, which names both the argument and
    // the command.
    const Case cases[] = {
        {"new",
         {{"rgba", {1, 2, 3, 4, 5}}, {"width", 1}, {"height", 1}},
         "invalid RGBA data: a 1x1 image needs 4 bytes, got 5"},
        {"new",
         {{"rgba", JsonArray()}, {"width", 0}, {"height", 0}},
         "invalid image size 0x0: width and height must not be zero"},
        {"new",
         {{"rgba", {1, 2, 300, 4}}, {"width", 1}, {"height", 1}},
         "invalid args `rgba` for command `new`: invalid type: integer `300`, expected u8"},
        {"new",
         {{"rgba", "pixels"}, {"width", 1}, {"height", 1}},
         "invalid args `rgba` for command `new`: invalid type: string \"pixels\", expected a "
         "sequence"},
        {"new",
         {{"rgba", {1, 2, 3, 4}}, {"height", 1}},
         "invalid args `width` for command `new`: command new missing required key width"},
        {"new",
         {{"rgba", {1, 2, 3, 4}}, {"width", -1}, {"height", 1}},
         "invalid args `width` for command `new`: invalid type: integer `-1`, expected u32"},
        {"rgba",
         {{"rid", "1"}},
         "invalid args `rid` for command `rgba`: invalid type: string \"1\", expected u32"},
        {"from_bytes",
         {{"bytes", {137, 80, 78, 71}}},
         "`from_bytes` is only supported when ICO or PNG image support is built in; this build "
         "has no image decoding"},
        {"from_path",
         {{"path", "/usr/share/icons/a.png"}},
         "`from_path` is only supported when ICO or PNG image support is built in; this build "
         "has no image decoding"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(call_now(images, c.command, c.args).error(), c.error) << dump_json(c.args);
    }
    // A wide image whose byte count would overflow 32 bits is refused, not wrapped.
    EXPECT_FALSE(
        call_now(images, "new", {{"rgba", {1, 2, 3, 4}}, {"width", 1u << 31}, {"height", 1u << 31}})
            .ok);
    // After the failed calls above, nothing sits under id 1 in this test's table.
    EXPECT_TRUE(host.table.get(1) == nullptr); // nothing was made
    // The hyphenated spelling is not a command name, so the service declines it rather than
    // answering with an error.
    EXPECT_FALSE(call_now(images, "from-bytes").handled);
}

} // namespace
} // namespace vatuno::test
