/*
 * Turns the menu service's node trees into GTK widgets and keeps them in step with later changes.
 * Each shown menu, a window's bar or a pop-up, is a Shown record in shown_ that holds its node
 * tree, its root widget, an accel group for bars, and a multimap from each node to the widgets
 * built for it. install_bar and popup build widgets through build_into and build_item; changed
 * either edits those widgets in place or marks a bar stale and queues a throttled rebuild on the
 * main loop. A click goes through ItemSignal to on_item, which runs a predefined action on the
 * window or hands the node to the activate handler, and a closed pop-up is dropped from shown_ on
 * an idle callback.
 */
#include "platform/gtk/menu_backend.hpp"

#include <algorithm>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/gtk/shell.hpp"
#include "util/text.hpp"

namespace vatuno::platform::gtk {

using core_services::ItemKind;
using core_services::MenuChange;
using core_services::MenuNode;
using core_services::PredefinedItem;

namespace {

// Marks the vertical box made by menu_box, so a later call recognises the window's child as that
// box and reuses it instead of wrapping it a second time.
constexpr const char* kMenuBoxKey = "vatuno-menu-box";
// Points from an item that has an icon to its GtkAccelLabel, because such an item's child is a row
// box rather than a label; set_item_text looks the label up here.
constexpr const char* kLabelKey = "vatuno-label";
// Menu icons are drawn at 16 by 16 pixels; pixbuf_of scales any other size to this.
constexpr int kIconSize = 16;

// Null for a null web view, or for one whose topmost ancestor is not a GtkWindow, such as a view
// not yet placed in a window.
GtkWidget* toplevel_of(WebKitWebView* webview) {
    if (!webview) {
        return nullptr;
    }
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(webview));
    return GTK_IS_WINDOW(top) ? top : nullptr;
}

// The vertical box that holds the menu bar above the web view, made on first
// use by moving the window's child into it.
GtkWidget* menu_box(GtkWidget* window) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
    if (child && g_object_get_data(G_OBJECT(child), kMenuBoxKey)) {
        return child;
    }
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    g_object_set_data(G_OBJECT(box), kMenuBoxKey, GINT_TO_POINTER(1));
    // The extra reference keeps the child alive while gtk_container_remove drops the window's own;
    // packing it at the end with expand and fill leaves the start of the box for the bar, which
    // rebuild_bar moves to position 0.
    if (child) {
        g_object_ref(child);
        gtk_container_remove(GTK_CONTAINER(window), child);
        gtk_box_pack_end(GTK_BOX(box), child, TRUE, TRUE, 0);
        g_object_unref(child);
    }
    gtk_container_add(GTK_CONTAINER(window), box);
    gtk_widget_show(box);
    return box;
}

// Reads the image as RGBA rows of width * 4 bytes, with alpha and 8 bits per sample; the pixbuf
// holds its own reference on the bytes, so ours can be dropped at once.
GdkPixbuf* pixbuf_of(const core_services::Image& image) {
    GBytes* bytes = g_bytes_new(image.rgba().data(), image.rgba().size());
    GdkPixbuf* full = gdk_pixbuf_new_from_bytes(
        bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width()),
        static_cast<int>(image.height()), static_cast<int>(image.width() * 4));
    g_bytes_unref(bytes);
    // A 16x16 image is used as it is; any other size, for example 32x32, is scaled bilinearly to
    // 16x16 and the full-size pixbuf is released.
    if (image.width() == kIconSize && image.height() == kIconSize) {
        return full;
    }
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(full, kIconSize, kIconSize, GDK_INTERP_BILINEAR);
    g_object_unref(full);
    return scaled;
}

// False when the text does not parse, or when its key maps to no keyval (0 or VoidSymbol); mods is
// already filled in by the time the key is checked.
bool parse_accel(const std::string& text, guint& key, GdkModifierType& mods) {
    auto parsed = core_services::parse_accelerator(text);
    if (!parsed) {
        return false;
    }
    using A = core_services::Accelerator;
    unsigned m = 0;
    m |= (parsed->modifiers & A::Shift) ? GDK_SHIFT_MASK : 0;
    m |= (parsed->modifiers & A::Control) ? GDK_CONTROL_MASK : 0;
    // Alt is GDK's MOD1 mask.
    m |= (parsed->modifiers & A::Alt) ? GDK_MOD1_MASK : 0;
    m |= (parsed->modifiers & A::Super) ? GDK_SUPER_MASK : 0;
    mods = static_cast<GdkModifierType>(m);
    // A one-character key such as "S" is lowered to 's' and mapped by its code point, so the
    // keyval is lower case and Shift comes only from the modifier mask; longer keys are looked up
    // by GDK keyval name.
    if (parsed->key.size() == 1) {
        key = gdk_unicode_to_keyval(
            static_cast<guint32>(static_cast<unsigned char>(ascii_lower(parsed->key[0]))));
    } else {
        key = gdk_keyval_from_name(parsed->key.c_str());
    }
    return key != 0 && key != GDK_KEY_VoidSymbol;
}

// Items built with an icon keep their label under kLabelKey; every other item is a plain label
// item whose text gtk_menu_item_set_label replaces.
void set_item_text(GtkWidget* item, const std::string& text) {
    if (auto* label = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(item), kLabelKey))) {
        gtk_label_set_text(GTK_LABEL(label), text.c_str());
    } else {
        gtk_menu_item_set_label(GTK_MENU_ITEM(item), text.c_str());
    }
}

// Items this platform has no use for.
bool shown_on_linux(PredefinedItem item) {
    return item != PredefinedItem::HideOthers && item != PredefinedItem::ShowAll &&
           item != PredefinedItem::Services && item != PredefinedItem::BringAllToFront;
}

} // namespace

// What an item's "activate" handler needs; freed with the handler.
struct ItemSignal {
    GtkMenuBackend* backend;
    // Weak, so a handler left on a widget does not keep a removed node alive; on_activate drops
    // the click once the node is gone.
    std::weak_ptr<MenuNode> node;
    std::string window;
    const GtkMenuBackend::Shown* shown; // outlives the item's widget

    static void on_activate(GtkMenuItem*, gpointer data) {
        auto* self = static_cast<ItemSignal*>(data);
        // Set by changed() while it sets a check item's state, so the "activate" that
        // gtk_check_menu_item_set_active emits is not reported as a user's click.
        if (self->backend->syncing_) {
            return;
        }
        auto node = self->node.lock();
        // An item taken out of a bar that waits to be built anew is gone.
        if (!node || (self->shown->stale && !self->shown->menu->contains(node.get()))) {
            return;
        }
        self->backend->on_item(node, self->window);
    }
    // Runs when the handler is disconnected, which happens when the item widget is destroyed, and
    // frees the ItemSignal that build_item allocated.
    static void destroy(gpointer data, GClosure*) { delete static_cast<ItemSignal*>(data); }
};

GtkMenuBackend::GtkMenuBackend(Hooks hooks) : hooks_(std::move(hooks)) {}

// Removing the pending source keeps its callback from running on a destroyed backend; only bars
// hold an accel group to release.
GtkMenuBackend::~GtkMenuBackend() {
    if (rebuild_source_) {
        g_source_remove(rebuild_source_);
    }
    for (auto& shown : shown_) {
        if (shown->accel) {
            g_object_unref(shown->accel);
        }
    }
}

// Returns null for nodes that show nothing, a nested Menu or a predefined item unused on Linux,
// and build_into skips them. Each widget built is recorded under its node in shown.widgets so
// changed() can reach it; a node placed twice gets two entries.
GtkWidget* GtkMenuBackend::build_item(Shown& shown, const std::shared_ptr<MenuNode>& node) {
    GtkWidget* item = nullptr;
    switch (node->kind) {
    case ItemKind::Menu: // only a submenu nests; the service refuses the rest
        return nullptr;
    case ItemKind::Predefined:
        if (!shown_on_linux(node->predefined)) {
            return nullptr;
        }
        // Predefined items other than separators show the node's text and keep GTK's default
        // sensitivity.
        item = node->predefined == PredefinedItem::Separator
                   ? gtk_separator_menu_item_new()
                   : gtk_menu_item_new_with_label(node->text.c_str());
        break;
    case ItemKind::Check:
        item = gtk_check_menu_item_new_with_label(node->text.c_str());
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), node->checked);
        break;
    case ItemKind::Icon:
    case ItemKind::Submenu:
    case ItemKind::MenuItem:
        if (node->icon) {
            // With an icon, the item holds a row of image and accel label; the label is tied to
            // the item so it draws the item's accelerator, and it is stored under kLabelKey for
            // later text changes.
            item = gtk_menu_item_new();
            GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
            GdkPixbuf* pixbuf = pixbuf_of(*node->icon);
            gtk_container_add(GTK_CONTAINER(row), gtk_image_new_from_pixbuf(pixbuf));
            g_object_unref(pixbuf);
            GtkWidget* label = gtk_accel_label_new(node->text.c_str());
            gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
            gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(label), item);
            gtk_box_pack_start(GTK_BOX(row), label, TRUE, TRUE, 0);
            gtk_container_add(GTK_CONTAINER(item), row);
            g_object_set_data(G_OBJECT(item), kLabelKey, label);
        } else {
            item = gtk_menu_item_new_with_label(node->text.c_str());
        }
        break;
    }
    // Predefined items are left sensitive when built.
    if (node->kind != ItemKind::Predefined) {
        gtk_widget_set_sensitive(item, node->enabled);
    }
    guint key = 0;
    GdkModifierType mods{};
    // Bars have an accel group, so the key really fires "activate" and is drawn
    // (GTK_ACCEL_VISIBLE). Pop-ups have none: the key is only drawn on a plain item's accel label
    // and does nothing when pressed, and on an icon item, whose child is its row, it is not shown.
    if (node->accelerator && parse_accel(*node->accelerator, key, mods)) {
        if (shown.accel) {
            gtk_widget_add_accelerator(item, "activate", shown.accel, key, mods, GTK_ACCEL_VISIBLE);
        } else if (GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
                   label && GTK_IS_ACCEL_LABEL(label)) {
            gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, mods);
        }
    }
    // The submenu shares the bar's accel group so its items' keys work while it is closed; the
    // submenu's own item gets no "activate" handler.
    if (node->kind == ItemKind::Submenu) {
        GtkWidget* submenu = gtk_menu_new();
        if (shown.accel) {
            gtk_menu_set_accel_group(GTK_MENU(submenu), shown.accel);
        }
        build_into(shown, submenu, *node);
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
    } else if (!(node->kind == ItemKind::Predefined &&
                 node->predefined == PredefinedItem::Separator)) {
        // Each handler owns a fresh ItemSignal carrying the backend, the node, the window label
        // and this Shown, so the click can be checked against the Shown's state when it comes.
        g_signal_connect_data(item, "activate", G_CALLBACK(ItemSignal::on_activate),
                              new ItemSignal{this, node, shown.window, &shown}, ItemSignal::destroy,
                              GConnectFlags(0));
    }
    shown.widgets.emplace(node.get(), item);
    gtk_widget_show_all(item);
    return item;
}

// Appends the children in order, skipping any for which build_item returns null.
void GtkMenuBackend::build_into(Shown& shown, GtkWidget* shell, const MenuNode& menu) {
    for (const auto& child : menu.children()) {
        if (GtkWidget* item = build_item(shown, child)) {
            gtk_menu_shell_append(GTK_MENU_SHELL(shell), item);
        }
    }
}

// The old bar is destroyed, freeing its items' ItemSignals, and the widget map is cleared before
// anything is built, so changed() never reaches a destroyed widget. If the window is gone, root
// stays null and the record stays in shown_, but the GTK_IS_MENU_BAR checks elsewhere no longer
// match it.
void GtkMenuBackend::rebuild_bar(Shown& shown) {
    shown.stale = false;
    shown.widgets.clear();
    if (shown.root) {
        gtk_widget_destroy(shown.root);
    }
    GtkWidget* window = toplevel_of(hooks_.webview(shown.window));
    shown.root = nullptr;
    if (!window) {
        return;
    }
    shown.root = gtk_menu_bar_new();
    build_into(shown, shown.root, *shown.menu);
    GtkWidget* box = menu_box(window);
    // Packed at the start and then moved to index 0, the bar sits above the web view that menu_box
    // packed at the end.
    gtk_box_pack_start(GTK_BOX(box), shown.root, FALSE, FALSE, 0);
    gtk_box_reorder_child(GTK_BOX(box), shown.root, 0);
    gtk_widget_show_all(shown.root);
}

// A bar whose structure changed is built anew once the main loop has
// nothing else to do, so that changes arriving together cost one build. Each
// build costs about as much as the bar has items (up to a few hundred
// milliseconds for the largest), so the next one waits at least four times
// as long as the last took: a page changing a large bar call after call
// keeps the window busy a fifth of the time at most, not all of it.
void GtkMenuBackend::schedule_rebuild() {
    // One queued rebuild covers every stale bar, since rebuild_stale walks them all.
    if (rebuild_source_) {
        return;
    }
    // Times are monotonic microseconds. Example: the last rebuild ended at 10 000 000 and took 50
    // 000, so ready is 10 200 000; a change at 10 050 000 waits 150 000 / 1000 = 150 ms. Past
    // ready, wait_ms is 0; before any rebuild both fields are 0, so the first rebuild only waits
    // for idle.
    const std::int64_t ready = rebuilt_at_ + 4 * rebuild_cost_;
    const std::int64_t wait_ms = std::max<std::int64_t>(0, (ready - g_get_monotonic_time()) / 1000);
    auto run = [](gpointer self) -> gboolean {
        auto* backend = static_cast<GtkMenuBackend*>(self);
        // Cleared before the rebuild, so a change made during it can queue the next one.
        backend->rebuild_source_ = 0;
        backend->rebuild_stale();
        return G_SOURCE_REMOVE;
    };
    // Both the idle and the timed source run at idle priority, so a rebuild always yields to
    // pending events.
    rebuild_source_ = wait_ms == 0
                          ? g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, run, this, nullptr)
                          : g_timeout_add_full(G_PRIORITY_DEFAULT_IDLE, static_cast<guint>(wait_ms),
                                               run, this, nullptr);
}

void GtkMenuBackend::rebuild_stale() {
    const std::int64_t start = g_get_monotonic_time();
    for (auto& shown : shown_) {
        if (shown->stale) {
            rebuild_bar(*shown);
        }
    }
    rebuilt_at_ = g_get_monotonic_time();
    rebuild_cost_ = rebuilt_at_ - start;
}

// Fails when the window's web view has no toplevel window. Otherwise it reuses the window's bar
// record, keeping its accel group, or makes a record whose new accel group is added to the window;
// then it swaps in the menu and rebuilds at once, not through the throttle, which also clears a
// stale mark.
Result<void> GtkMenuBackend::install_bar(std::string_view window, std::shared_ptr<MenuNode> menu,
                                         bool own) {
    GtkWidget* top = toplevel_of(hooks_.webview(window));
    if (!top) {
        return fail("window " + std::string(window) + " not found");
    }
    auto it = std::ranges::find_if(
        shown_, [&](const auto& s) { return s->window == window && GTK_IS_MENU_BAR(s->root); });
    Shown* shown = nullptr;
    if (it != shown_.end()) {
        shown = it->get();
    } else {
        shown_.push_back(std::make_unique<Shown>());
        shown = shown_.back().get();
        shown->window = std::string(window);
        shown->accel = gtk_accel_group_new();
        gtk_window_add_accel_group(GTK_WINDOW(top), shown->accel);
    }
    shown->menu = std::move(menu);
    shown->own = own;
    rebuild_bar(*shown);
    return {};
}

Result<void> GtkMenuBackend::set_window_menu(std::string_view window,
                                             std::shared_ptr<MenuNode> menu) {
    return install_bar(window, std::move(menu), true);
}

// Installs the menu on each window listed now that has no bar of its own; a window whose install
// fails is skipped without a report, and a window with its own bar is left alone.
void GtkMenuBackend::set_app_menu(std::shared_ptr<MenuNode> menu) {
    app_menu_ = std::move(menu);
    for (const auto& label : hooks_.windows()) {
        auto own = std::ranges::any_of(shown_, [&](const auto& s) {
            return s->window == label && s->own && GTK_IS_MENU_BAR(s->root);
        });
        if (!own) {
            (void)install_bar(label, app_menu_, false);
        }
    }
}

// Needs the web view realized because the menu is anchored to its GdkWindow. A pop-up's record has
// no accel group and is never marked stale, so structural changes leave it as built until it
// closes.
Result<void> GtkMenuBackend::popup(std::shared_ptr<MenuNode> menu, std::string_view window,
                                   std::optional<core_services::PopupAt> at) {
    WebKitWebView* webview = hooks_.webview(window);
    if (!toplevel_of(webview)) {
        return fail("window " + std::string(window) + " not found");
    }
    GtkWidget* anchor = GTK_WIDGET(webview);
    if (!gtk_widget_get_realized(anchor)) {
        return fail("window " + std::string(window) + " is not shown");
    }
    auto shown = std::make_unique<Shown>();
    shown->window = std::string(window);
    shown->menu = std::move(menu);
    shown->root = gtk_menu_new();
    build_into(*shown, shown->root, *shown->menu);
    gtk_menu_attach_to_widget(GTK_MENU(shown->root), anchor, nullptr);
    // Closed menus go once the activated item (if any) has run.
    g_signal_connect(shown->root, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer self) {
                         // The backend is stored on the menu because the idle callback receives
                         // only the menu widget; it then finds the record by root and, if it is
                         // still in shown_, removes it, which destroys the menu.
                         g_object_set_data(G_OBJECT(shell), "vatuno-backend", self);
                         g_idle_add(
                             [](gpointer data) -> gboolean {
                                 auto* root = static_cast<GtkWidget*>(data);
                                 auto* backend = static_cast<GtkMenuBackend*>(
                                     g_object_get_data(G_OBJECT(root), "vatuno-backend"));
                                 auto it =
                                     std::ranges::find_if(backend->shown_, [&](const auto& s) {
                                         return s->root == root;
                                     });
                                 if (it != backend->shown_.end()) {
                                     backend->remove_shown(it->get());
                                 }
                                 return G_SOURCE_REMOVE;
                             },
                             shell);
                     }),
                     this);
    if (at) {
        // Physical coordinates are divided by the widget's scale factor to get GTK's logical ones,
        // e.g. x = 300 at scale 2 anchors at 150; the 1x1 rectangle with north-west gravity on
        // both sides puts the menu's top-left corner at that point.
        const double scale = at->physical ? gtk_widget_get_scale_factor(anchor) : 1.0;
        GdkRectangle rect{static_cast<int>(at->x / scale), static_cast<int>(at->y / scale), 1, 1};
        gtk_menu_popup_at_rect(GTK_MENU(shown->root), gtk_widget_get_window(anchor), &rect,
                               GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
    } else {
        // With no position given, the menu opens at the pointer; no triggering event is passed.
        gtk_menu_popup_at_pointer(GTK_MENU(shown->root), nullptr);
    }
    shown_.push_back(std::move(shown));
    return {};
}

// Does nothing for a record not in shown_; otherwise destroys the root, which frees its items'
// ItemSignals, releases any accel group, then frees the record.
void GtkMenuBackend::remove_shown(const Shown* shown) {
    auto it = std::ranges::find_if(shown_, [&](const auto& s) { return s.get() == shown; });
    if (it == shown_.end()) {
        return;
    }
    if ((*it)->root) {
        gtk_widget_destroy((*it)->root);
    }
    if ((*it)->accel) {
        g_object_unref((*it)->accel);
    }
    shown_.erase(it);
}

// Visits every record whose tree holds the node, bars and pop-ups alike. Structure, accelerator
// and icon changes need new widgets, so they only mark bars stale and queue a rebuild; text,
// enabled and checked changes are applied to each widget recorded for the node.
void GtkMenuBackend::changed(const MenuNode& node, MenuChange change) {
    for (auto& shown : shown_) {
        if (!shown->menu || !shown->menu->contains(&node)) {
            continue;
        }
        const bool structural = change == MenuChange::Structure ||
                                change == MenuChange::Accelerator || change == MenuChange::Icon;
        if (structural) {
            if (GTK_IS_MENU_BAR(shown->root)) {
                shown->stale = true;
                schedule_rebuild();
            }
            continue; // an open pop-up keeps what it shows until it closes
        }
        auto [from, to] = shown->widgets.equal_range(&node);
        for (auto it = from; it != to; ++it) {
            GtkWidget* item = it->second;
            if (change == MenuChange::Text) {
                set_item_text(item, node.text);
            } else if (change == MenuChange::Enabled) {
                gtk_widget_set_sensitive(item, node.enabled);
            } else if (change == MenuChange::Checked && GTK_IS_CHECK_MENU_ITEM(item)) {
                // syncing_ brackets the call, so ItemSignal::on_activate ignores the "activate" it
                // emits.
                syncing_ = true;
                gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), node.checked);
                syncing_ = false;
            }
        }
    }
}

// Predefined items act here; any other node goes to the activate handler, and is dropped when none
// is set.
void GtkMenuBackend::on_item(const std::shared_ptr<MenuNode>& node, const std::string& window) {
    if (node->kind == ItemKind::Predefined) {
        predefined_action(*node, window);
    } else if (activate_) {
        activate_(node);
    }
}

// Does nothing when the window is gone. Editing commands go to the web view and window items to
// its toplevel; items with no case here do nothing.
void GtkMenuBackend::predefined_action(const MenuNode& node, const std::string& window_label) {
    WebKitWebView* webview = hooks_.webview(window_label);
    GtkWidget* top = toplevel_of(webview);
    if (!top) {
        return;
    }
    GtkWindow* window = GTK_WINDOW(top);
    auto edit = [&](const char* command) {
        webkit_web_view_execute_editing_command(webview, command);
    };
    switch (node.predefined) {
    case PredefinedItem::Copy:
        edit(WEBKIT_EDITING_COMMAND_COPY);
        break;
    case PredefinedItem::Cut:
        edit(WEBKIT_EDITING_COMMAND_CUT);
        break;
    case PredefinedItem::Paste:
        edit(WEBKIT_EDITING_COMMAND_PASTE);
        break;
    case PredefinedItem::SelectAll:
        edit(WEBKIT_EDITING_COMMAND_SELECT_ALL);
        break;
    case PredefinedItem::Undo:
        edit(WEBKIT_EDITING_COMMAND_UNDO);
        break;
    case PredefinedItem::Redo:
        edit(WEBKIT_EDITING_COMMAND_REDO);
        break;
    case PredefinedItem::Minimize:
    // Minimize and Hide both iconify the window.
    case PredefinedItem::Hide:
        gtk_window_iconify(window);
        break;
    case PredefinedItem::Maximize:
        if (gtk_window_is_maximized(window)) {
            gtk_window_unmaximize(window);
        } else {
            gtk_window_maximize(window);
        }
        break;
    case PredefinedItem::Fullscreen: {
        // Toggles on the GdkWindow's fullscreen state; a window with no GdkWindow yet is made
        // fullscreen.
        GdkWindow* gdk = gtk_widget_get_window(top);
        if (gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN)) {
            gtk_window_unfullscreen(window);
        } else {
            gtk_window_fullscreen(window);
        }
        break;
    }
    case PredefinedItem::CloseWindow:
        gtk_window_close(window);
        break;
    case PredefinedItem::Quit:
        if (hooks_.quit) {
            hooks_.quit();
        }
        break;
    case PredefinedItem::About: {
        const auto& about = node.about;
        GtkWidget* dialog = gtk_about_dialog_new();
        auto* d = GTK_ABOUT_DIALOG(dialog);
        // Name and version fall back to the hooks' app name and version when the node's about data
        // leaves them unset.
        gtk_about_dialog_set_program_name(d, about.name.value_or(hooks_.app_name).c_str());
        gtk_about_dialog_set_version(d, about.version.value_or(hooks_.version).c_str());
        if (about.comments) {
            gtk_about_dialog_set_comments(d, about.comments->c_str());
        }
        if (about.copyright) {
            gtk_about_dialog_set_copyright(d, about.copyright->c_str());
        }
        if (about.license) {
            gtk_about_dialog_set_license(d, about.license->c_str());
        }
        if (about.website) {
            gtk_about_dialog_set_website(d, about.website->c_str());
        }
        if (about.website_label) {
            gtk_about_dialog_set_website_label(d, about.website_label->c_str());
        }
        if (!about.authors.empty()) {
            std::vector<const char*> authors;
            for (const auto& a : about.authors) {
                authors.push_back(a.c_str());
            }
            // gtk_about_dialog_set_authors reads a null-terminated array, hence the trailing null.
            authors.push_back(nullptr);
            gtk_about_dialog_set_authors(d, authors.data());
        }
        gtk_window_set_transient_for(GTK_WINDOW(dialog), window);
        gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
        // Any response, closing included, destroys the dialog; it is modal and stays above the
        // window.
        g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
        gtk_widget_show(dialog);
        break;
    }
    default:
        break;
    }
}

// Only a record whose root is a GtkMenuBar counts, so a bar whose window was gone at its last
// build is not returned.
GtkWidget* GtkMenuBackend::menu_bar(std::string_view window) const {
    for (const auto& shown : shown_) {
        if (shown->window == window && GTK_IS_MENU_BAR(shown->root)) {
            return shown->root;
        }
    }
    return nullptr;
}

std::shared_ptr<core_services::MenuBackend> make_menu_backend(Shell& shell, std::string app_name,
                                                              std::string version) {
    GtkMenuBackend::Hooks hooks;
    // The hooks capture the shell by reference; Quit calls exit(0) on it.
    hooks.webview = [&shell](std::string_view label) { return shell.webview(label); };
    hooks.windows = [&shell] { return shell.webview_labels(); };
    hooks.quit = [&shell] { shell.exit(0); };
    hooks.app_name = std::move(app_name);
    hooks.version = std::move(version);
    return std::make_shared<GtkMenuBackend>(std::move(hooks));
}

} // namespace vatuno::platform::gtk
