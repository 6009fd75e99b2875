// The native menus under a real X display: the menu bar above the web view,
// updates in place, item activation back to the page's channel, pop-ups.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "../support/core_host.hpp"
#include "platform/gtk/menu_backend.hpp"
#include "services/core/menu_service.hpp"

namespace vatuno::test {
namespace {

using namespace vatuno::core_services;

using ipc::Json;
using test::call_now;

std::vector<GtkWidget*> children_of(GtkWidget* container) {
    std::vector<GtkWidget*> out;
    GList* list = gtk_container_get_children(GTK_CONTAINER(container));
    for (GList* l = list; l; l = l->next) {
        out.push_back(GTK_WIDGET(l->data));
    }
    g_list_free(list);
    return out;
}

std::string label_of(GtkWidget* item) {
    const char* text = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
    return text ? text : "";
}

// Every item below a menu shell, submenus opened, in order.
std::vector<GtkWidget*> all_items(GtkWidget* shell) {
    std::vector<GtkWidget*> out;
    std::vector<GtkWidget*> shells{shell};
    while (!shells.empty()) {
        GtkWidget* next = shells.back();
        shells.pop_back();
        for (GtkWidget* item : children_of(next)) {
            out.push_back(item);
            if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item))) {
                shells.push_back(sub);
            }
        }
    }
    return out;
}

void drain() {
    while (gtk_events_pending()) {
        gtk_main_iteration_do(FALSE);
    }
}

// Turns the main loop until the bars changed in structure have been built anew.
void settle(const platform::gtk::GtkMenuBackend& backend) {
    drain();
    while (backend.rebuild_pending()) {
        g_main_context_iteration(nullptr, TRUE);
    }
}

class CoreServicesMenuGtk : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
        window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        webview = WEBKIT_WEB_VIEW(webkit_web_view_new());
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(webview));
        gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
        gtk_widget_show_all(window);
        drain();
        platform::gtk::GtkMenuBackend::Hooks hooks;
        hooks.webview = [this](std::string_view label) {
            return label == "main" ? webview : nullptr;
        };
        hooks.windows = [] { return std::vector<std::string>{"main"}; };
        hooks.quit = [this] { ++quits; };
        hooks.app_name = "Vatuno";
        hooks.version = "1.0.2";
        backend = std::make_shared<platform::gtk::GtkMenuBackend>(hooks);
        menus = std::make_unique<MenuService>(backend, "Vatuno");
        ASSERT_TRUE(menus->initialize(host, nullptr));
    }
    void TearDown() override {
        menus.reset();
        backend.reset();
        gtk_widget_destroy(window);
        drain();
    }

    Json make(const char* kind, Json options, const char* handler = "__CHANNEL__:7") {
        auto answer =
            call_now(*menus, "new", {{"kind", kind}, {"options", options}, {"handler", handler}});
        EXPECT_TRUE(answer.ok) << answer.error();
        return answer.json();
    }

    test::CoreHost host;
    GtkWidget* window = nullptr;
    WebKitWebView* webview = nullptr;
    std::shared_ptr<platform::gtk::GtkMenuBackend> backend;
    std::unique_ptr<MenuService> menus;
    int quits = 0;
};

TEST_F(CoreServicesMenuGtk, WindowMenuBarFollowsTheTree) {
    auto menu = make(
        "Menu",
        {{"items",
          {{{"id", "file"},
            {"text", "File"},
            {"items",
             {{{"id", "open"},
               {"text", "Open"},
               {"accelerator", "Ctrl+O"},
               {"handler", "__CHANNEL__:11"}},
              {{"id", "wrap"}, {"text", "Wrap"}, {"checked", false}, {"handler", "__CHANNEL__:12"}},
              {{"item", "Separator"}},
              {{"item", "Quit"}}}}}}}});
    ASSERT_TRUE(
        call_now(*menus, "set_as_window_menu", {{"rid", menu.at(0)}, {"window", nullptr}}).ok);

    // The bar sits above the web view in one box.
    GtkWidget* box = gtk_bin_get_child(GTK_BIN(window));
    ASSERT_TRUE(GTK_IS_BOX(box));
    auto rows = children_of(box);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows.at(0), backend->menu_bar("main"));
    EXPECT_EQ(rows.at(1), GTK_WIDGET(webview));

    auto top = children_of(backend->menu_bar("main"));
    ASSERT_EQ(top.size(), 1u);
    EXPECT_EQ(label_of(top.at(0)), "File");
    GtkWidget* file = gtk_menu_item_get_submenu(GTK_MENU_ITEM(top.at(0)));
    auto entries = children_of(file);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(label_of(entries.at(0)), "Open");
    EXPECT_TRUE(GTK_IS_CHECK_MENU_ITEM(entries.at(1)));
    EXPECT_TRUE(GTK_IS_SEPARATOR_MENU_ITEM(entries.at(2)));
    EXPECT_EQ(label_of(entries.at(3)), "Quit Vatuno");

    // Text and enabled state change in place.
    auto open =
        call_now(*menus, "get", {{"rid", menu.at(0)}, {"kind", "Menu"}, {"id", "open"}}).json();
    ASSERT_TRUE(
        call_now(*menus, "set_text", {{"rid", open.at(0)}, {"kind", "MenuItem"}, {"text", "Open…"}})
            .ok);
    ASSERT_TRUE(call_now(*menus, "set_enabled",
                         {{"rid", open.at(0)}, {"kind", "MenuItem"}, {"enabled", false}})
                    .ok);
    EXPECT_EQ(label_of(entries.at(0)), "Open…");
    EXPECT_FALSE(gtk_widget_get_sensitive(entries.at(0)));
    ASSERT_TRUE(call_now(*menus, "set_enabled",
                         {{"rid", open.at(0)}, {"kind", "MenuItem"}, {"enabled", true}})
                    .ok);

    // The user's choice reaches the page's channel; a check item keeps the
    // model and the widget in step.
    gtk_menu_item_activate(GTK_MENU_ITEM(entries.at(0)));
    gtk_menu_item_activate(GTK_MENU_ITEM(entries.at(1)));
    ASSERT_EQ(host.sent.size(), 2u);
    EXPECT_EQ(host.sent.at(0).channel, 11u);
    EXPECT_EQ(host.sent.at(0).message, parse_json(R"({"index":0,"message":"open"})").value());
    EXPECT_EQ(host.sent.at(1).channel, 12u);
    EXPECT_EQ(host.sent.at(1).message, parse_json(R"({"index":0,"message":"wrap"})").value());
    auto wrap =
        call_now(*menus, "get", {{"rid", menu.at(0)}, {"kind", "Menu"}, {"id", "wrap"}}).json();
    EXPECT_EQ(call_now(*menus, "is_checked", {{"rid", wrap.at(0)}}).json(), true);
    EXPECT_TRUE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(entries.at(1))));
    ASSERT_TRUE(call_now(*menus, "set_checked", {{"rid", wrap.at(0)}, {"checked", false}}).ok);
    EXPECT_FALSE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(entries.at(1))));
    EXPECT_EQ(host.sent.size(), 2u); // setting it from the page is no activation

    // Predefined items act natively and send nothing.
    gtk_menu_item_activate(GTK_MENU_ITEM(entries.at(3)));
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(host.sent.size(), 2u);

    // A structural change rebuilds the bar once the loop is free.
    auto file_sub =
        call_now(*menus, "get", {{"rid", menu.at(0)}, {"kind", "Menu"}, {"id", "file"}}).json();
    ASSERT_TRUE(call_now(*menus, "remove_at",
                         {{"rid", file_sub.at(0)}, {"kind", "Submenu"}, {"position", 0}})
                    .ok);
    // Until then, the removed item's widget does nothing when chosen.
    gtk_menu_item_activate(GTK_MENU_ITEM(entries.at(0)));
    EXPECT_EQ(host.sent.size(), 2u);
    settle(*backend);
    top = children_of(backend->menu_bar("main"));
    EXPECT_EQ(children_of(gtk_menu_item_get_submenu(GTK_MENU_ITEM(top.at(0)))).size(), 3u);

    // A second menu replaces the bar; the box stays.
    auto other = make("Menu", {{"items", {{{"text", "Help"}, {"items", JsonArray()}}}}});
    EXPECT_EQ(
        call_now(*menus, "set_as_window_menu", {{"rid", other.at(0)}, {"window", "main"}}).json(),
        menu);
    EXPECT_EQ(gtk_bin_get_child(GTK_BIN(window)), box);
    EXPECT_EQ(children_of(box).size(), 2u);
    EXPECT_EQ(label_of(children_of(backend->menu_bar("main")).at(0)), "Help");
    EXPECT_EQ(
        call_now(*menus, "set_as_window_menu", {{"rid", other.at(0)}, {"window", "nope"}}).error(),
        "window nope not found");
}

TEST_F(CoreServicesMenuGtk, AppMenuAndPopup) {
    auto app = call_now(*menus, "create_default", JsonObject()).json();
    ASSERT_TRUE(call_now(*menus, "set_as_app_menu", {{"rid", app.at(0)}}).json().is_null());
    ASSERT_TRUE(backend->menu_bar("main"));
    EXPECT_EQ(children_of(backend->menu_bar("main")).size(), 5u);

    auto context =
        make("Menu",
             {{"items", {{{"id", "reload"}, {"text", "Reload"}, {"handler", "__CHANNEL__:3"}}}}});
    auto shown = call_now(*menus, "popup",
                          {{"rid", context.at(0)},
                           {"kind", "Menu"},
                           {"window", nullptr},
                           {"at", {{"Logical", {{"x", 20}, {"y", 30}}}}}});
    ASSERT_TRUE(shown.ok) << shown.error();
    drain();
    GtkWidget* popup = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* l = toplevels; l; l = l->next) {
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(l->data));
        if (child && GTK_IS_MENU(child) && gtk_widget_get_visible(child)) {
            popup = child;
        }
    }
    g_list_free(toplevels);
    ASSERT_TRUE(popup) << "no pop-up menu is shown";
    auto entries = children_of(popup);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(label_of(entries.at(0)), "Reload");
    // Choosing the item closes the menu and tells the page.
    gtk_menu_shell_activate_item(GTK_MENU_SHELL(popup), entries.at(0), TRUE);
    drain();
    ASSERT_EQ(host.sent.size(), 1u);
    EXPECT_EQ(host.sent.at(0).message.at("message"), "reload");
}

TEST_F(CoreServicesMenuGtk, LargestTreesShowNatively) {
    // A bar as deep as a menu may be, grown one level for each call while
    // shown; the level past the limit is refused and the bar stays.
    auto top = make("Menu", JsonObject());
    ASSERT_TRUE(
        call_now(*menus, "set_as_window_menu", {{"rid", top.at(0)}, {"window", "main"}}).ok);
    Json last = top;
    const char* kind = "Menu";
    std::string refused;
    for (std::size_t i = 0; i < 1000 && refused.empty(); ++i) {
        auto sub = make("Submenu", {{"text", "level"}});
        auto added =
            call_now(*menus, "append",
                     {{"rid", last.at(0)}, {"kind", kind}, {"items", {{sub.at(0), "Submenu"}}}});
        if (added.ok) {
            last = sub;
            kind = "Submenu";
        } else {
            refused = added.error();
        }
    }
    EXPECT_EQ(refused, "menus cannot nest more than 64 levels deep");
    settle(*backend);
    std::size_t levels = 1;
    for (GtkWidget* shell = backend->menu_bar("main"); shell;) {
        auto row = children_of(shell);
        shell = row.empty() ? nullptr : gtk_menu_item_get_submenu(GTK_MENU_ITEM(row.at(0)));
        levels += shell ? 1 : 0;
    }
    EXPECT_EQ(levels, kMaxMenuDepth);

    // A submenu that stands twice in each level above it: every place is
    // built, and a change to the one item reaches all of them.
    auto below =
        make("Submenu",
             {{"items", {{{"id", "leaf"}, {"text", "Leaf"}, {"handler", "__CHANNEL__:21"}}}}});
    std::size_t places = 1, reach = 1; // of the leaf; of items below `below`
    for (int level = 0; level < 10; ++level) {
        auto sub = make("Submenu", {{"text", "twice"}});
        ASSERT_TRUE(call_now(*menus, "append",
                             {{"rid", sub.at(0)},
                              {"kind", "Submenu"},
                              {"items", {{below.at(0), "Submenu"}, {below.at(0), "Submenu"}}}})
                        .ok);
        below = sub;
        places *= 2;
        reach = 2 * (reach + 1);
    }
    auto wide = make("Menu", {{"items", {{below.at(0), "Submenu"}}}});
    ASSERT_TRUE(
        call_now(*menus, "set_as_window_menu", {{"rid", wide.at(0)}, {"window", "main"}}).ok);
    auto shown = all_items(backend->menu_bar("main"));
    EXPECT_EQ(shown.size(), reach + 1);
    auto leaf =
        call_now(*menus, "get", {{"rid", wide.at(0)}, {"kind", "Menu"}, {"id", "leaf"}}).json();
    ASSERT_TRUE(
        call_now(*menus, "set_text", {{"rid", leaf.at(0)}, {"kind", "MenuItem"}, {"text", "Leaf!"}})
            .ok);
    std::vector<GtkWidget*> leaves;
    std::ranges::copy_if(shown, std::back_inserter(leaves),
                         [](GtkWidget* item) { return label_of(item) == "Leaf!"; });
    EXPECT_EQ(leaves.size(), places);
    gtk_menu_item_activate(GTK_MENU_ITEM(leaves.at(places / 2)));
    ASSERT_EQ(host.sent.size(), 1u);
    EXPECT_EQ(host.sent.at(0).message, parse_json(R"({"index":0,"message":"leaf"})").value());
}

// A page filling a shown bar one call after another, the loop turning
// between calls as it does while the page awaits each answer: the bar ends
// up showing every item. (Built anew on every call, 2,000 calls took a
// minute here: each build costs as much as the bar has items.)
TEST_F(CoreServicesMenuGtk, ABarFilledCallAfterCallShowsEveryItem) {
    auto top = make("Menu", {{"items", {{{"text", "Items"}, {"items", JsonArray()}}}}});
    ASSERT_TRUE(
        call_now(*menus, "set_as_window_menu", {{"rid", top.at(0)}, {"window", "main"}}).ok);
    auto sub = call_now(*menus, "items", {{"rid", top.at(0)}, {"kind", "Menu"}}).json().at(0);
    constexpr int kItems = 2000;
    for (int i = 0; i < kItems; ++i) {
        auto item = make("MenuItem", {{"text", "item " + std::to_string(i)}});
        ASSERT_TRUE(
            call_now(
                *menus, "append",
                {{"rid", sub.at(0)}, {"kind", "Submenu"}, {"items", {{item.at(0), "MenuItem"}}}})
                .ok);
        // A page's round trip: the loop runs for a third of a millisecond.
        const gint64 until = g_get_monotonic_time() + 300;
        while (g_get_monotonic_time() < until) {
            g_main_context_iteration(nullptr, FALSE);
        }
    }
    settle(*backend);
    auto bar = children_of(backend->menu_bar("main"));
    ASSERT_EQ(bar.size(), 1u);
    auto items = children_of(gtk_menu_item_get_submenu(GTK_MENU_ITEM(bar.at(0))));
    ASSERT_EQ(items.size(), static_cast<std::size_t>(kItems));
    EXPECT_EQ(label_of(items.front()), "item 0");
    EXPECT_EQ(label_of(items.back()), "item " + std::to_string(kItems - 1));
}

} // namespace
} // namespace vatuno::test
