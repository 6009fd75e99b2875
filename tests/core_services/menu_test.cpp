// The menu service: the item tree as resources, the 22 commands' answers and
// errors, and what reaches the backend.
#include "../support/core_host.hpp"
#include "ipc/resources_service.hpp"
#include "services/core/image.hpp"
#include "services/core/menu_service.hpp"

namespace vatuno::test {
namespace {

using namespace vatuno::core_services;

using ipc::Json;
using test::call_now;

// Records what the service asks of the native side.
class FakeBackend final : public MenuBackend {
public:
    // Stores the callback the service registers at initialization; the activation tests call it
    // directly to stand in for a user clicking an item.
    void set_activate_handler(Activate a) override { activate = std::move(a); }
    // Only a window named "main" exists here, so any other name fails with the message that
    // AppAndWindowMenusAnswerThePreviousOne expects the service to pass on unchanged.
    Result<void> set_window_menu(std::string_view window, std::shared_ptr<MenuNode> menu) override {
        if (window != "main") {
            return fail("window " + std::string(window) + " not found");
        }
        window_menu = std::move(menu);
        return {};
    }
    // Keeps the node itself, so a test can compare it by pointer against the node the resource
    // table holds.
    void set_app_menu(std::shared_ptr<MenuNode> menu) override { app_menu = std::move(menu); }
    // Records each request and always succeeds; nothing is shown, and the tests read back the
    // window and position the service resolved.
    Result<void> popup(std::shared_ptr<MenuNode> menu, std::string_view window,
                       std::optional<PopupAt> at) override {
        popups.push_back({std::move(menu), std::string(window), at});
        return {};
    }
    // Logs one (node id, change kind) pair per notification; ContainerCommands counts the
    // Structure entries for its menu.
    void changed(const MenuNode& node, MenuChange change) override {
        changes.emplace_back(node.id, change);
    }

    // One recorded popup call: the menu node, the window name the service settled on, and the
    // optional position.
    struct Popup {
        std::shared_ptr<MenuNode> menu;
        std::string window;
        std::optional<PopupAt> at;
    };
    // Empty until the service's initialize registers a handler; ActivationReachesThePageChannel
    // asserts it was set.
    Activate activate;
    std::shared_ptr<MenuNode> window_menu, app_menu;
    std::vector<Popup> popups;
    // Appended in call order and never cleared, so a test can take the size before a command and
    // compare it afterwards.
    std::vector<std::pair<std::string, MenuChange>> changes;
};

// Each test gets a fresh host, backend and services, so resource ids and recorded calls start over
// for every test.
class CoreServicesMenuTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both services are initialized against the same host, so menu items can take images by
        // resource id from the shared table.
        ASSERT_TRUE(menus.initialize(host, nullptr));
        ASSERT_TRUE(images.initialize(host, nullptr));
    }

    // [rid, id] of a new item.
    Json make(const char* kind, Json options = nullptr, Json handler = "__CHANNEL__:9") {
        // The default handler names channel 9, so items made here send activations unless a test
        // passes null as the handler.
        auto answer =
            call_now(menus, "new", {{"kind", kind}, {"options", options}, {"handler", handler}});
        EXPECT_TRUE(answer.ok) << answer.error();
        // On failure it answers a placeholder pair, so later .at(0) calls still work and only the
        // EXPECT above reports the failure.
        return answer.ok ? answer.json() : JsonArray({0, ""});
    }
    Json items(const Json& menu, const char* kind = "Menu") {
        // Answers one [rid, id, kind] triple per direct child, in menu order, as ContainerCommands
        // checks.
        return call_now(menus, "items", {{"rid", menu.at(0)}, {"kind", kind}}).json();
    }
    std::shared_ptr<MenuNode> node(const Json& pair) {
        // Reads the node straight from the resource table, bypassing the commands, to inspect
        // fields such as accelerator and icon.
        return host.table.get_as<MenuNode>(static_cast<std::uint32_t>(json_uint(pair.at(0))));
    }

    // Members are built in declaration order: host and backend must come before menus and
    // resources, which take the backend and host.table when they are constructed.
    test::CoreHost host;
    std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>();
    MenuService menus{backend, "Vatuno"};
    ImageService images;
    ipc::ResourcesService resources{host.table};
};

TEST_F(CoreServicesMenuTest, NewAnswersRidAndId) {
    auto menu = make("Menu");
    ASSERT_TRUE(menu.is_array());
    ASSERT_EQ(json_size(menu), 2u);
    EXPECT_TRUE(json_is_unsigned(menu.at(0)));
    EXPECT_TRUE(menu.at(1).is_string());
    auto item =
        make("MenuItem", {{"id", "save"}, {"text", "Save"}, {"accelerator", "CmdOrCtrl+S"}});
    // A given id is kept as is; without one, the service generates an id, and two generated ids
    // differ.
    EXPECT_EQ(item.at(1), "save");
    EXPECT_NE(item.at(0), menu.at(0));
    // Generated ids differ from each other.
    EXPECT_NE(make("MenuItem").at(1), make("MenuItem").at(1));
    EXPECT_EQ(call_now(menus, "text", {{"rid", item.at(0)}, {"kind", "MenuItem"}}).json(), "Save");
    EXPECT_EQ(call_now(menus, "is_enabled", {{"rid", item.at(0)}, {"kind", "MenuItem"}}).json(),
              true);
    // A Predefined About item built with a name shows "About " followed by that name.
    auto about = make("Predefined", {{"item", {{"About", {{"name", "Vatuno Desktop"}}}}}});
    EXPECT_EQ(call_now(menus, "text", {{"rid", about.at(0)}, {"kind", "Predefined"}}).json(),
              "About Vatuno Desktop");
    // An explicit text overrides the predefined item's own label.
    auto copy = make("Predefined", {{"item", "Copy"}, {"text", "Copy it"}});
    EXPECT_EQ(call_now(menus, "text", {{"rid", copy.at(0)}, {"kind", "Predefined"}}).json(),
              "Copy it");
}

// Traces the order: append gives [a, sub]; prepend gives [b, a, sub]; inserting at 1 gives [b,
// sep, a, sub].
TEST_F(CoreServicesMenuTest, ContainerCommands) {
    auto menu = make("Menu");
    auto a = make("MenuItem", {{"id", "a"}});
    auto b = make("Check", {{"id", "b"}, {"checked", true}});
    auto sub = make("Submenu", {{"id", "sub"}, {"text", "More"}, {"items", {{{"id", "deep"}}}}});

    const Json rid = menu.at(0);
    // Items given as [rid, kind] pairs are existing resources and must match the kind named.
    ASSERT_TRUE(call_now(menus, "append",
                         {{"rid", rid},
                          {"kind", "Menu"},
                          {"items", {{a.at(0), "MenuItem"}, {sub.at(0), "Submenu"}}}})
                    .ok);
    ASSERT_TRUE(call_now(menus, "prepend",
                         {{"rid", rid}, {"kind", "Menu"}, {"items", {{b.at(0), "Check"}}}})
                    .ok);
    // A new item given by its options, kind from its fields.
    auto inserted = call_now(menus, "insert",
                             {{"rid", rid},
                              {"kind", "Menu"},
                              {"items", {{{"id", "sep"}, {"item", "Separator"}}}},
                              {"position", 1}});
    // The inline options carry an item field, so the new entry is a Predefined separator and not a
    // plain MenuItem.
    ASSERT_TRUE(inserted.ok) << inserted.error();

    auto list = items(menu);
    ASSERT_EQ(json_size(list), 4u);
    EXPECT_EQ(list.at(0), (Json{b.at(0), "b", "Check"}));
    EXPECT_EQ(list.at(1).at(1), "sep");
    EXPECT_EQ(list.at(1).at(2), "Predefined");
    EXPECT_EQ(list.at(2), (Json{a.at(0), "a", "MenuItem"}));
    EXPECT_EQ(list.at(3), (Json{sub.at(0), "sub", "Submenu"}));
    // The inline item is a resource of its own.
    EXPECT_TRUE(node(list.at(1)) != nullptr);

    // get searches submenus too.
    auto deep = call_now(menus, "get", {{"rid", rid}, {"kind", "Menu"}, {"id", "deep"}}).json();
    EXPECT_EQ(deep.at(1), "deep");
    EXPECT_EQ(deep.at(2), "MenuItem");
    // An id found nowhere answers null rather than an error.
    EXPECT_TRUE(
        call_now(menus, "get", {{"rid", rid}, {"kind", "Menu"}, {"id", "none"}}).json().is_null());

    // Removing position 1 takes out sep and answers its triple, leaving [b, a, sub].
    EXPECT_EQ(call_now(menus, "remove_at", {{"rid", rid}, {"kind", "Menu"}, {"position", 1}})
                  .json()
                  .at(1),
              "sep");
    // Position 3 lies past the end of three items: remove_at answers null instead of failing.
    EXPECT_TRUE(call_now(menus, "remove_at", {{"rid", rid}, {"kind", "Menu"}, {"position", 3}})
                    .json()
                    .is_null());
    EXPECT_TRUE(
        call_now(menus, "remove", {{"rid", rid}, {"kind", "Menu"}, {"item", {a.at(0), "MenuItem"}}})
            .ok);
    // A second remove of the same item fails, and the message names the rid.
    EXPECT_EQ(
        call_now(menus, "remove", {{"rid", rid}, {"kind", "Menu"}, {"item", {a.at(0), "MenuItem"}}})
            .error(),
        "item " + dump_json(a.at(0)) + " is not in this menu");
    // After removing a, [b, sub] remain, and sub still holds its own inline "deep" item.
    list = items(menu);
    ASSERT_EQ(json_size(list), 2u);
    EXPECT_EQ(list.at(1).at(1), "sub");
    EXPECT_EQ(json_size(items(sub, "Submenu")), 1u);

    // Every change of structure reached the backend.
    EXPECT_EQ(std::ranges::count(backend->changes,
                                 std::pair<std::string, MenuChange>(json_string(menu.at(1)),
                                                                    MenuChange::Structure)),
              5);
}

// Each bad list follows a valid submenu entry, and the menu must stay empty afterwards: a list is
// accepted whole or not at all.
TEST_F(CoreServicesMenuTest, BadItemListsChangeNothing) {
    auto menu = make("Menu");
    auto other = make("Menu");
    auto sub = make("Submenu");
    auto item = make("MenuItem");
    const Json rid = menu.at(0);
    struct Case {
        Json items;
        std::string error;
    };
    // Covers a Menu used as an item, a rid of another kind, an unknown rid, an unknown kind, bad
    // inline fields, and an entry that is neither a pair nor an object.
    const Case cases[] = {
        {{{other.at(0), "Menu"}}, "a menu cannot be an item of another menu; use a submenu"},
        {{{item.at(0), "Check"}}, "resource id " + dump_json(item.at(0)) + " is not a Check"},
        {{{4242, "MenuItem"}}, "resource id 4242 is invalid"},
        {{{item.at(0), "Thing"}},
         "invalid args `items` for command `append`: unknown variant `Thing`, expected one of "
         "`Menu`, `MenuItem`, `Predefined`, `Submenu`, `Check`, `Icon`"},
        {{{{"text", 5}}},
         "invalid args `items` for command `append`: `text`: invalid type: integer `5`, expected "
         "a string"},
        {{{{"accelerator", "Ctrl+Hyper+K"}}},
         "invalid args `items` for command `append`: `accelerator`: invalid accelerator "
         "`Ctrl+Hyper+K`: unknown modifier `Hyper`"},
        {{{{"item", "Teleport"}}},
         "invalid args `items` for command `append`: `item`: unknown predefined item `Teleport`"},
        {{{{"handler", "channel 5"}}},
         "invalid args `items` for command `append`: `handler`: invalid type: string \"channel "
         "5\", expected a channel (\"__CHANNEL__:<id>\")"},
        {{"x"},
         "invalid args `items` for command `append`: invalid type: string \"x\", expected an "
         "item ([rid, kind]) or the options of a new item"},
    };
    for (const auto& c : cases) {
        // A good item first: it must not be added when a later one fails.
        Json list = JsonArray({{sub.at(0), "Submenu"}});
        for (const auto& bad : c.items.as_array()) {
            list.as_array().push_back(bad);
        }
        EXPECT_EQ(
            call_now(menus, "append", {{"rid", rid}, {"kind", "Menu"}, {"items", list}}).error(),
            c.error);
        // The error text goes into the message, so a failure names which case left items behind.
        EXPECT_TRUE(items(menu).as_array().empty()) << c.error;
    }
    // A submenu cannot hold itself, directly or further down.
    auto inner = make("Submenu");
    // sub now holds inner, so putting sub into inner would create a cycle.
    ASSERT_TRUE(
        call_now(menus, "append",
                 {{"rid", sub.at(0)}, {"kind", "Submenu"}, {"items", {{inner.at(0), "Submenu"}}}})
            .ok);
    EXPECT_EQ(
        call_now(menus, "append",
                 {{"rid", inner.at(0)}, {"kind", "Submenu"}, {"items", {{sub.at(0), "Submenu"}}}})
            .error(),
        "a submenu cannot contain itself");
    // The direct case, a submenu appended to itself, gives the same error.
    EXPECT_EQ(
        call_now(menus, "append",
                 {{"rid", sub.at(0)}, {"kind", "Submenu"}, {"items", {{sub.at(0), "Submenu"}}}})
            .error(),
        "a submenu cannot contain itself");
    // On an empty menu, position 1 is refused with an error, unlike remove_at, which answers null
    // past the end.
    EXPECT_EQ(call_now(menus, "insert",
                       {{"rid", rid}, {"kind", "Menu"}, {"items", JsonArray()}, {"position", 1}})
                  .error(),
              "position 1 is out of range for a menu of 0 items");
}

// Resource ids grow by one per registration, so an unchanged step between two makes shows that
// nothing else was registered in between.
TEST_F(CoreServicesMenuTest, FailedNewRegistersNothing) {
    auto before = static_cast<std::uint32_t>(json_uint(make("MenuItem").at(0)));
    // The first inline item, "fine", is valid; only the second fails, and "fine" must not stay
    // registered either.
    auto failed = call_now(menus, "new",
                           {{"kind", "Menu"},
                            {"options", {{"items", {{{"id", "fine"}}, {{"checked", "yes"}}}}}},
                            {"handler", "__CHANNEL__:1"}});
    EXPECT_EQ(failed.error(),
              "invalid args `options` for command `new`: `checked`: invalid type: string \"yes\", "
              "expected a boolean");
    // The next resource id follows the last one handed out: nothing leaked.
    auto after = static_cast<std::uint32_t>(json_uint(make("MenuItem").at(0)));
    EXPECT_EQ(after, before + 1);
    // Kinds come from a fixed list; an unknown one is refused before any options are read.
    EXPECT_EQ(call_now(menus, "new", {{"kind", "Window"}}).error(),
              "invalid args `kind` for command `new`: unknown variant `Window`, expected one of "
              "`Menu`, `MenuItem`, `Predefined`, `Submenu`, `Check`, `Icon`");
    // A Predefined item needs its item field; empty options are not enough.
    EXPECT_EQ(call_now(menus, "new", {{"kind", "Predefined"}, {"options", JsonObject()}}).error(),
              "invalid args `options` for command `new`: `item`: missing field `item`");
    // A handler must be a channel string of the form "__CHANNEL__:<id>"; a number is refused.
    EXPECT_EQ(call_now(menus, "new", {{"kind", "MenuItem"}, {"handler", 3}}).error(),
              "invalid args `handler` for command `new`: invalid type: integer `3`, expected a "
              "channel (\"__CHANNEL__:<id>\")");
}

// Only Menu and Submenu can pop up, and the kind is checked before the rid is looked up.
TEST_F(CoreServicesMenuTest, PopupKinds) {
    auto menu = make("Menu");
    auto sub = make("Submenu");
    auto item = make("MenuItem");
    // The rid is a real MenuItem, yet kinds such as Predefined still give the kind error, not "is
    // not a Predefined".
    for (const char* kind : {"MenuItem", "Predefined", "Check", "Icon"}) {
        // Refused on the kind alone, whatever the resource id.
        EXPECT_EQ(
            call_now(menus, "popup",
                     {{"rid", item.at(0)}, {"kind", kind}, {"window", nullptr}, {"at", nullptr}})
                .error(),
            "unexpected menu item kind")
            << kind;
    }
    // A null window is resolved to the caller's window, which the fake records as "main".
    EXPECT_TRUE(
        call_now(menus, "popup",
                 {{"rid", menu.at(0)}, {"kind", "Menu"}, {"window", nullptr}, {"at", nullptr}})
            .ok);
    // The position is wrapped as Physical or Logical; fractional coordinates such as 20.5 are
    // kept.
    EXPECT_TRUE(call_now(menus, "popup",
                         {{"rid", sub.at(0)},
                          {"kind", "Submenu"},
                          {"window", "main"},
                          {"at", {{"Physical", {{"x", 10}, {"y", 20.5}}}}}})
                    .ok);
    ASSERT_EQ(backend->popups.size(), 2u);
    EXPECT_EQ(backend->popups.at(0).window, "main"); // the caller's window
    EXPECT_FALSE(backend->popups.at(0).at);
    ASSERT_TRUE(backend->popups.at(1).at);
    // The backend receives a flag for Physical rather than the wrapper name.
    EXPECT_TRUE(backend->popups.at(1).at->physical);
    EXPECT_EQ(backend->popups.at(1).at->y, 20.5);
    // Passing a Submenu's rid as a Menu fails on the type check, before the missing window and
    // position matter.
    EXPECT_EQ(call_now(menus, "popup", {{"rid", sub.at(0)}, {"kind", "Menu"}}).error(),
              "resource id " + dump_json(sub.at(0)) + " is not a Menu");
    // A bare {x, y} map is refused because it names neither Logical nor Physical.
    EXPECT_EQ(call_now(menus, "popup", {{"rid", menu.at(0)}, {"kind", "Menu"}, {"at", {{"x", 1}}}})
                  .error(),
              "invalid args `at` for command `popup`: invalid type: map, expected a position "
              "({\"Logical\": {\"x\", \"y\"}} or {\"Physical\": {\"x\", \"y\"}})");
}

// Each set answers the [rid, id] of the menu it replaced, or null the first time.
TEST_F(CoreServicesMenuTest, AppAndWindowMenusAnswerThePreviousOne) {
    auto first = make("Menu");
    auto second = make("Menu");
    EXPECT_TRUE(call_now(menus, "set_as_app_menu", {{"rid", first.at(0)}}).json().is_null());
    EXPECT_EQ(call_now(menus, "set_as_app_menu", {{"rid", second.at(0)}}).json(), first);
    EXPECT_EQ(backend->app_menu, node(second));

    // A null window succeeded, so it was resolved to "main", the only window the fake accepts.
    EXPECT_TRUE(call_now(menus, "set_as_window_menu", {{"rid", first.at(0)}, {"window", nullptr}})
                    .json()
                    .is_null());
    EXPECT_EQ(
        call_now(menus, "set_as_window_menu", {{"rid", second.at(0)}, {"window", "main"}}).json(),
        first);
    EXPECT_EQ(backend->window_menu, node(second));
    // The backend's failure comes back to the caller as the command's error, word for word.
    EXPECT_EQ(
        call_now(menus, "set_as_window_menu", {{"rid", first.at(0)}, {"window", "other"}}).error(),
        "window other not found");

    auto sub = make("Submenu");
    // Only a Menu can be the app menu; a Submenu rid is refused.
    EXPECT_EQ(call_now(menus, "set_as_app_menu", {{"rid", sub.at(0)}}).error(),
              "resource id " + dump_json(sub.at(0)) + " is not a Menu");
    // The macOS-only commands read their rid and do nothing else.
    for (const char* command : {"set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp"}) {
        const auto changes = backend->changes.size();
        EXPECT_TRUE(call_now(menus, command, {{"rid", sub.at(0)}}).json().is_null());
        EXPECT_TRUE(call_now(menus, command, {{"rid", 9999}}).json().is_null());
        EXPECT_EQ(call_now(menus, command, JsonObject()).error(),
                  std::string("invalid args `rid` for command `") + command + "`: command " +
                      command + " missing required key rid");
        // No backend change is recorded by any of these calls.
        EXPECT_EQ(backend->changes.size(), changes);
    }
}

TEST_F(CoreServicesMenuTest, CreateDefault) {
    // create_default takes no arguments and answers the new menu's [rid, id], which items()
    // accepts.
    auto answer = call_now(menus, "create_default", JsonObject());
    ASSERT_TRUE(answer.ok);
    auto top = items(answer.json());
    // Five top-level entries, each a Submenu, with the labels compared below in order.
    ASSERT_EQ(json_size(top), 5u);
    std::vector<std::string> texts;
    for (const auto& sub : top.as_array()) {
        EXPECT_EQ(sub.at(2), "Submenu");
        texts.push_back(
            json_string(call_now(menus, "text", {{"rid", sub.at(0)}, {"kind", "Submenu"}}).json()));
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"File", "Edit", "View", "Window", "Help"}));
    auto file = items(top.at(0), "Submenu");
    // The File submenu's second entry is a Predefined item whose text joins "Quit" with the
    // "Vatuno" name given to the service.
    EXPECT_EQ(call_now(menus, "text", {{"rid", file.at(1).at(0)}, {"kind", "Predefined"}}).json(),
              "Quit Vatuno");
}

TEST_F(CoreServicesMenuTest, ItemStateAndKindChecks) {
    auto item = make("MenuItem", {{"text", "Open"}});
    auto check = make("Check", {{"checked", false}});
    auto pre = make("Predefined", {{"item", "Paste"}});
    auto menu = make("Menu");
    const Json r = item.at(0);
    // Setting the same text twice succeeds both times and leaves it unchanged.
    EXPECT_TRUE(
        call_now(menus, "set_text", {{"rid", r}, {"kind", "MenuItem"}, {"text", "Open…"}}).ok);
    EXPECT_EQ(call_now(menus, "text", {{"rid", r}, {"kind", "MenuItem"}}).json(), "Open…");
    EXPECT_TRUE(
        call_now(menus, "set_text", {{"rid", r}, {"kind", "MenuItem"}, {"text", "Open…"}}).ok);
    EXPECT_EQ(call_now(menus, "text", {{"rid", r}, {"kind", "MenuItem"}}).json(), "Open…");
    EXPECT_TRUE(
        call_now(menus, "set_enabled", {{"rid", r}, {"kind", "MenuItem"}, {"enabled", false}}).ok);
    EXPECT_EQ(call_now(menus, "is_enabled", {{"rid", r}, {"kind", "MenuItem"}}).json(), false);
    EXPECT_TRUE(call_now(menus, "set_accelerator",
                         {{"rid", r}, {"kind", "MenuItem"}, {"accelerator", "Shift+F5"}})
                    .ok);
    // The accelerator is stored in the text it was given.
    EXPECT_EQ(node(item)->accelerator, "Shift+F5");
    EXPECT_TRUE(call_now(menus, "set_accelerator",
                         {{"rid", r}, {"kind", "MenuItem"}, {"accelerator", nullptr}})
                    .ok);
    // Null clears the accelerator instead of being refused.
    EXPECT_FALSE(node(item)->accelerator);
    // A modifier followed by nothing is refused for having no key.
    EXPECT_EQ(call_now(menus, "set_accelerator",
                       {{"rid", r}, {"kind", "MenuItem"}, {"accelerator", "Ctrl+"}})
                  .error(),
              "invalid accelerator `Ctrl+`: no key");

    // is_checked and set_checked take no kind; they accept only Check resources.
    EXPECT_EQ(call_now(menus, "is_checked", {{"rid", check.at(0)}}).json(), false);
    EXPECT_TRUE(call_now(menus, "set_checked", {{"rid", check.at(0)}, {"checked", true}}).ok);
    EXPECT_EQ(call_now(menus, "is_checked", {{"rid", check.at(0)}}).json(), true);
    EXPECT_EQ(call_now(menus, "is_checked", {{"rid", r}}).error(),
              "resource id " + dump_json(r) + " is not a Check");

    // Facilities a kind does not have.
    const std::pair<const char*, Json> refused[] = {
        {"text", {{"rid", menu.at(0)}, {"kind", "Menu"}}},
        {"is_enabled", {{"rid", pre.at(0)}, {"kind", "Predefined"}}},
        {"set_accelerator", {{"rid", menu.at(0)}, {"kind", "Submenu"}, {"accelerator", "A"}}},
        {"set_icon", {{"rid", r}, {"kind", "MenuItem"}, {"icon", nullptr}}},
        {"append", {{"rid", r}, {"kind", "MenuItem"}, {"items", JsonArray()}}},
    };
    for (const auto& [command, args] : refused) {
        EXPECT_EQ(call_now(menus, command, args).error(), "unexpected menu item kind") << command;
    }
    // MenuItem rids with kind Check: text exists for Check, so the rid check runs and fails on the
    // type.
    EXPECT_EQ(call_now(menus, "text", {{"rid", r}, {"kind", "Check"}}).error(),
              "resource id " + dump_json(r) + " is not a Check");
    // A missing required key is named, together with the command.
    EXPECT_EQ(
        call_now(menus, "set_text", {{"rid", r}, {"kind", "MenuItem"}}).error(),
        "invalid args `text` for command `set_text`: command set_text missing required key text");
}

TEST_F(CoreServicesMenuTest, Icons) {
    // A 1x1 image built from four RGBA bytes, answered as its resource id.
    auto image =
        call_now(images, "new", {{"rgba", {1, 2, 3, 4}}, {"width", 1}, {"height", 1}}).json();
    // The item takes the image by its rid and keeps a reference of its own, which is why it
    // survives the close below.
    auto icon = make("Icon", {{"text", "Logo"}, {"icon", image}});
    ASSERT_TRUE(node(icon)->icon);
    EXPECT_EQ(node(icon)->icon->width(), 1u);
    // The item keeps its picture when the page closes the image.
    EXPECT_TRUE(call_now(resources, "close", {{"rid", image}}).ok);
    EXPECT_TRUE(node(icon)->icon);
    // The closed image's rid no longer resolves, so it cannot be set again.
    EXPECT_EQ(call_now(menus, "set_icon", {{"rid", icon.at(0)}, {"kind", "Icon"}, {"icon", image}})
                  .error(),
              "resource id " + dump_json(image) + " is invalid");
    // Null removes the icon.
    EXPECT_TRUE(
        call_now(menus, "set_icon", {{"rid", icon.at(0)}, {"kind", "Icon"}, {"icon", nullptr}}).ok);
    EXPECT_FALSE(node(icon)->icon);
    // An array of bytes, rather than an image rid, would need decoding, and the error says that
    // decoding is missing.
    EXPECT_EQ(
        call_now(menus, "set_icon", {{"rid", icon.at(0)}, {"kind", "Icon"}, {"icon", {137, 80}}})
            .error(),
        "`set_icon` is only supported when ICO or PNG image support is built in; this build "
        "has no image decoding");
}

TEST_F(CoreServicesMenuTest, ActivationReachesThePageChannel) {
    // Each item gets its own channel; silent has no handler and sends nothing.
    auto item = make("MenuItem", {{"id", "go"}}, "__CHANNEL__:41");
    auto check = make("Check", {{"id", "flag"}}, "__CHANNEL__:42");
    auto silent = make("MenuItem", nullptr, nullptr);
    ASSERT_TRUE(backend->activate);
    // Four activations in all; the call on silent produces no message, so three are expected.
    backend->activate(node(item));
    backend->activate(node(check));
    backend->activate(node(silent));
    backend->activate(node(item));
    // Each activation is the next message of the item's channel.
    const std::vector<std::pair<std::uint32_t, Json>> expected = {
        {41, parse_json(R"({"index":0,"message":"go"})").value()},
        {42, parse_json(R"({"index":0,"message":"flag"})").value()},
        {41, parse_json(R"({"index":1,"message":"go"})").value()},
    };
    ASSERT_EQ(host.sent.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(host.sent[i].channel, expected[i].first) << i;
        EXPECT_EQ(host.sent[i].message, expected[i].second) << i;
    }

    // Closing the item's resource ends its channel; later activations reach no page.
    host.sent.clear();
    auto shown = node(item);
    // Closes through the host's table directly, keeping the node taken above alive in shown.
    ASSERT_TRUE(host.resources().close(static_cast<ipc::ResourceId>(json_uint(item.at(0)))));
    backend->activate(shown);
    ASSERT_EQ(host.sent.size(), 1u);
    // The next activation sends an end marker at index 2, the channel's next index, instead of the
    // item's id.
    EXPECT_EQ(host.sent.at(0).message, parse_json(R"({"index":2,"end":true})").value());
    // A check item flips with the user's choice.
    EXPECT_EQ(call_now(menus, "is_checked", {{"rid", check.at(0)}}).json(), true);
}

// Closing a resource drops its rid from the table, but menus that hold the node still list it.
TEST_F(CoreServicesMenuTest, ClosedItemsStayInTheirMenus) {
    auto menu = make("Menu");
    auto item = make("MenuItem", {{"id", "x"}});
    ASSERT_TRUE(
        call_now(menus, "append",
                 {{"rid", menu.at(0)}, {"kind", "Menu"}, {"items", {{item.at(0), "MenuItem"}}}})
            .ok);
    EXPECT_TRUE(call_now(resources, "close", {{"rid", item.at(0)}}).ok);
    EXPECT_EQ(call_now(menus, "text", {{"rid", item.at(0)}, {"kind", "MenuItem"}}).error(),
              "resource id " + dump_json(item.at(0)) + " is invalid");
    // Still listed, and still removable by its former id.
    EXPECT_EQ(json_size(items(menu)), 1u);
    // Removal still works with the closed rid, so matching does not depend on a live table entry.
    EXPECT_TRUE(
        call_now(menus, "remove",
                 {{"rid", menu.at(0)}, {"kind", "Menu"}, {"item", {item.at(0), "MenuItem"}}})
            .ok);
    // A misspelled command name is not handled at all, which differs from a handled command that
    // fails.
    EXPECT_FALSE(call_now(menus, "set-text").handled);
}

// A menu of `levels` levels given inline to `new`: submenus, each holding the
// next, the last one empty.
Json nested_options(std::size_t levels) {
    // An empty object is one level; each loop wraps it once more. For 3 levels: {} becomes {text,
    // items: [{}]}, then one more wrapper around that.
    Json options = JsonObject();
    for (std::size_t i = 1; i < levels; ++i) {
        options = Json{{"text", "level"}, {"items", JsonArray({std::move(options)})}};
    }
    return options;
}

// The exact texts the service gives for the depth and item-count limits.
const std::string kTooDeep = "menus cannot nest more than 64 levels deep";
const std::string kTooMany =
    "a menu cannot hold more than 4096 items, those of its submenus included";

TEST_F(CoreServicesMenuTest, MenusNestAtMostTheirLimit) {
    static_assert(kMaxMenuDepth == 64);
    auto append = [&](const Json& menu, const char* kind, const Json& item, const char* item_kind) {
        return call_now(
            menus, "append",
            {{"rid", menu.at(0)}, {"kind", kind}, {"items", {{item.at(0), item_kind}}}});
    };
    // One level for each call, each submenu put into the last: refused once
    // the top menu would have a 65th level.
    auto top = make("Menu");
    // The top menu counts as level 1, so 63 submenus fill the 64 levels and the 64th submenu is
    // refused.
    std::vector<Json> chain{top};
    // The bound of 1000 only stops the loop if the limit were never met; the break ends it at the
    // refused append.
    for (std::size_t i = 0; i < 1000; ++i) {
        auto sub = make("Submenu", {{"id", "s" + std::to_string(i + 1)}});
        auto added = append(chain.back(), i == 0 ? "Menu" : "Submenu", sub, "Submenu");
        if (!added.ok) {
            EXPECT_EQ(added.error(), kTooDeep);
            break;
        }
        chain.push_back(sub);
    }
    ASSERT_EQ(chain.size(), kMaxMenuDepth);
    EXPECT_TRUE(items(chain.back(), "Submenu").as_array().empty());
    // Whatever the submenu the level would come from: an item at the bottom,
    // the whole chain below a new menu, the chain below one submenu more.
    EXPECT_EQ(append(chain.back(), "Submenu", make("MenuItem"), "MenuItem").error(), kTooDeep);
    auto holder = make("Submenu");
    // holder on top of s1…s63 is itself 64 levels deep, so holder inside a new Menu makes 65.
    ASSERT_TRUE(append(holder, "Submenu", chain.at(1), "Submenu").ok);
    EXPECT_EQ(append(make("Menu"), "Menu", holder, "Submenu").error(), kTooDeep);
    // The failed appends left the bottom submenu untouched.
    EXPECT_TRUE(items(chain.back(), "Submenu").as_array().empty());
    // Walks go all the way down.
    const Json deepest(("s" + std::to_string(kMaxMenuDepth - 1)).c_str());
    EXPECT_EQ(call_now(menus, "get", {{"rid", top.at(0)}, {"kind", "Menu"}, {"id", deepest}})
                  .json()
                  .at(1),
              deepest);
    EXPECT_TRUE(call_now(menus, "get", {{"rid", top.at(0)}, {"kind", "Menu"}, {"id", "none"}})
                    .json()
                    .is_null());
    // A level taken out frees its place.
    auto last = chain.size() - 1;
    ASSERT_TRUE(call_now(menus, "remove_at",
                         {{"rid", chain.at(last - 1).at(0)}, {"kind", "Submenu"}, {"position", 0}})
                    .ok);
    EXPECT_TRUE(append(chain.at(last - 1), "Submenu", make("MenuItem"), "MenuItem").ok);

    // A menu given whole to `new` has the same limit, and a refused one
    // leaves no resource behind.
    EXPECT_TRUE(
        call_now(menus, "new", {{"kind", "Menu"}, {"options", nested_options(kMaxMenuDepth)}}).ok);
    auto before = static_cast<std::uint32_t>(json_uint(make("MenuItem").at(0)));
    EXPECT_EQ(
        call_now(menus, "new", {{"kind", "Menu"}, {"options", nested_options(kMaxMenuDepth + 1)}})
            .error(),
        kTooDeep);
    // The refused nested menu registered none of its inner submenus.
    EXPECT_EQ(json_uint(make("MenuItem").at(0)), before + 1);
}

TEST_F(CoreServicesMenuTest, ItemsCountOnceForEveryPlace) {
    static_assert(kMaxMenuItems == 4096);
    // Each submenu holds the one below twice: the items double with each
    // level, and the tree stops growing before it passes the limit.
    auto below = make("Submenu", {{"items", {{{"id", "leaf"}}}}});
    // Each place a submenu holds counts itself plus everything below it, so one level up holds 2 *
    // (reach + 1).
    std::size_t reach = 1; // items below `below`, counting each place
    std::size_t levels = 1;
    // Trace: 1, 4, 10, 22, 46, 94, 190, 382, 766, 1534, 3070; at levels 11 the next step, 2 * 3071
    // = 6142, passes 4096 and is refused.
    for (; levels < 64; ++levels) {
        auto sub = make("Submenu");
        auto added = call_now(menus, "append",
                              {{"rid", sub.at(0)},
                               {"kind", "Submenu"},
                               {"items", {{below.at(0), "Submenu"}, {below.at(0), "Submenu"}}}});
        if (!added.ok) {
            EXPECT_EQ(added.error(), kTooMany);
            EXPECT_GT(2 * (reach + 1), kMaxMenuItems);
            // The refused append leaves the new submenu empty.
            EXPECT_TRUE(items(sub, "Submenu").as_array().empty());
            break;
        }
        reach = 2 * (reach + 1);
        below = sub;
    }
    EXPECT_EQ(levels, 11u);
    // Lookups still reach the deepest leaf through every copy.
    EXPECT_TRUE(call_now(menus, "get", {{"rid", below.at(0)}, {"kind", "Submenu"}, {"id", "none"}})
                    .json()
                    .is_null());
    EXPECT_EQ(call_now(menus, "get", {{"rid", below.at(0)}, {"kind", "Submenu"}, {"id", "leaf"}})
                  .json()
                  .at(1),
              "leaf");

    // A flat menu: up to the limit in one call, not one item more.
    auto flat = make("Menu");
    Json many = JsonArray();
    // 4096 empty objects, each a new inline item, exactly reach the limit in one call.
    for (std::size_t i = 0; i < kMaxMenuItems; ++i) {
        many.as_array().push_back(JsonObject());
    }
    auto fill = [&](const Json& menu, const char* kind, const Json& list) {
        return call_now(menus, "append", {{"rid", menu.at(0)}, {"kind", kind}, {"items", list}});
    };
    ASSERT_TRUE(fill(flat, "Menu", many).ok);
    EXPECT_EQ(fill(flat, "Menu", {JsonObject()}).error(), kTooMany);
    auto item = make("MenuItem");
    Json refs = JsonArray();
    // 4097 references to one item: the same item counts once per place and is refused as too many.
    for (std::size_t i = 0; i <= kMaxMenuItems; ++i) {
        refs.as_array().push_back({item.at(0), "MenuItem"});
    }
    EXPECT_EQ(fill(make("Menu"), "Menu", refs).error(), kTooMany);

    // Growth below counts in every menu above, once for each place: a
    // submenu that one menu holds twice may hold half as many items.
    auto shared = make("Submenu");
    auto twice = make("Menu");
    // twice holds shared in two places, so shared with n items costs 2 * (n + 1) in twice.
    ASSERT_TRUE(fill(twice, "Menu", {{shared.at(0), "Submenu"}, {shared.at(0), "Submenu"}}).ok);
    // 2047 items make 2 * 2048 = 4096, right at the limit; one more would make 4098.
    many.as_array().resize(kMaxMenuItems / 2 - 1);
    ASSERT_TRUE(fill(shared, "Submenu", many).ok);
    const auto next_rid = [&] { return json_uint(make("MenuItem").at(0)); };
    const auto rid_before = next_rid();
    EXPECT_EQ(fill(shared, "Submenu", {JsonObject()}).error(), kTooMany);
    EXPECT_EQ(json_size(items(shared, "Submenu")), kMaxMenuItems / 2 - 1);
    // The refused inline item took no rid, so the next make is one past the last.
    EXPECT_EQ(next_rid(), rid_before + 1); // the refused item was never registered
    // One place fewer, room again.
    ASSERT_TRUE(
        call_now(menus, "remove",
                 {{"rid", twice.at(0)}, {"kind", "Menu"}, {"item", {shared.at(0), "Submenu"}}})
            .ok);
    // With one place left, 1 + 2048 = 2049 fits.
    EXPECT_TRUE(fill(shared, "Submenu", {JsonObject()}).ok);
    // A menu that is gone holds nothing back: `shared` may fill up to the
    // limit only once the menu above it has closed.
    many.as_array().push_back(JsonObject()); // half the limit
    EXPECT_EQ(fill(shared, "Submenu", many).error(), kTooMany);
    ASSERT_TRUE(call_now(resources, "close", {{"rid", twice.at(0)}}).ok);
    // With twice closed, only shared's own 4096 count.
    EXPECT_TRUE(fill(shared, "Submenu", many).ok);
    EXPECT_EQ(json_size(items(shared, "Submenu")), kMaxMenuItems);
}

// Modifiers come back as bit flags, and keys in a canonical name: upper-case letters, Enter as
// Return, PageDown as Page_Down.
TEST(CoreServicesAccelerator, Parse) {
    struct Case {
        const char* text;
        unsigned modifiers;
        const char* key; // nullptr: invalid
    };
    using A = Accelerator;
    const Case cases[] = {
        {"CmdOrCtrl+S", A::Control, "S"},
        {"ctrl+shift+n", A::Control | A::Shift, "N"},
        {"Alt+F4", A::Alt, "F4"},
        {"Super+Enter", A::Super, "Return"},
        {"Ctrl++", A::Control, "+"},
        {"PageDown", 0, "Page_Down"},
        {"F25", 0, nullptr},
        {"Ctrl+Foo", 0, nullptr},
        {"", 0, nullptr},
        {"Ctrl+Shift", 0, nullptr},
    };
    for (const auto& c : cases) {
        auto parsed = parse_accelerator(c.text);
        if (!c.key) {
            EXPECT_FALSE(parsed) << c.text;
            continue;
        }
        ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
        EXPECT_EQ(parsed->modifiers, c.modifiers) << c.text;
        EXPECT_EQ(parsed->key, c.key) << c.text;
    }
}

} // namespace
} // namespace vatuno::test
