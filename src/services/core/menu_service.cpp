/*
 * Serves page commands on menus: it builds MenuNode trees from JSON options, registers each new
 * node as a resource, changes nodes, and tells the MenuBackend what changed. handle claims the
 * commands listed in kCommands and runs them on the main thread through the host, replying with
 * run's result; run sends each command to the creation, app or window menu, check, container
 * (run_container, add_items, remove_item) or item (run_item) path. build and read_items recurse
 * through nested options and collect every new node in `created`, and adopt gives them resource
 * ids only after the command has succeeded, so a failed command registers none of them. initialize
 * must run before handle, since it sets host_ and resources_ and routes the backend's activations
 * to activated.
 */
#include "services/core/menu_service.hpp"

#include <algorithm>
#include <charconv>

#include "ipc/args.hpp"
#include "ipc/words.hpp"
#include "util/format.hpp"

namespace vatuno::core_services {

using ipc::Json;

namespace {

// Returned when a command names a kind that the command does not apply to.
constexpr std::string_view kUnexpectedKind = "unexpected menu item kind";

// handle returns false for any command outside this list, leaving it to another service.
constexpr std::string_view kCommands[] = {"new",
                                          "append",
                                          "prepend",
                                          "insert",
                                          "remove",
                                          "remove_at",
                                          "items",
                                          "get",
                                          "popup",
                                          "create_default",
                                          "set_as_app_menu",
                                          "set_as_window_menu",
                                          "text",
                                          "set_text",
                                          "is_enabled",
                                          "set_enabled",
                                          "set_accelerator",
                                          "set_as_windows_menu_for_nsapp",
                                          "set_as_help_menu_for_nsapp",
                                          "is_checked",
                                          "set_checked",
                                          "set_icon"};

std::string unknown_variant(std::string_view found, std::string_view expected) {
    return format_text("unknown variant `{}`, expected one of {}", found, expected);
}

constexpr std::string_view kKindList =
    "`Menu`, `MenuItem`, `Predefined`, `Submenu`, `Check`, `Icon`";

// Reads the "kind" string argument; a name kind_from_name does not know fails with the full list
// of valid names.
Result<ItemKind> kind_arg(const ipc::Body& payload, std::string_view cmd) {
    auto name = ipc::string_arg(payload, cmd, "kind");
    if (!name) {
        return fail(name.error());
    }
    auto kind = kind_from_name(*name);
    if (!kind) {
        return fail(ipc::invalid_args(cmd, "kind", unknown_variant(*name, kKindList)));
    }
    return *kind;
}

// "__CHANNEL__:<id>"
Result<std::uint32_t> channel_id(const Json& value) {
    std::string_view text = json_view(value);
    std::uint32_t id = 0;
    if (text.starts_with(ipc::kChannelPrefix)) {
        text.remove_prefix(ipc::kChannelPrefix.size());
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
        // The digits must fill the rest of the text and fit in 32 bits: "<prefix>12" gives 12,
        // while "<prefix>" with nothing after it or "<prefix>12a" fails.
        if (ec == std::errc() && end == text.data() + text.size() && !text.empty()) {
            return id;
        }
    }
    return fail(ipc::invalid_type(value, "a channel (\"__CHANNEL__:<id>\")"));
}

// One field of an options object, framed with the command's argument key.
struct Fields {
    // The options object being read, plus the command and argument key that frame every error
    // about one of its fields.
    const Json& object;
    std::string_view command;
    std::string_view key;

    std::string error(std::string_view field, std::string_view reason) const {
        return ipc::invalid_args(command, key, format_text("`{}`: {}", field, reason));
    }
    // A field set to null counts as missing, so null and absent behave alike for every optional
    // option.
    const Json* get(std::string_view field) const {
        const Json* it = json_find(object, field);
        return !it || it->is_null() ? nullptr : it;
    }
    // Missing gives an empty optional, a string gives its text, and any other type fails naming
    // the field.
    Result<std::optional<std::string>> string(std::string_view field) const {
        const Json* v = get(field);
        if (!v) {
            return std::optional<std::string>();
        }
        if (!v->is_string()) {
            return fail(error(field, ipc::invalid_type(*v, "a string")));
        }
        return std::optional<std::string>(json_string(*v));
    }
    Result<std::optional<bool>> boolean(std::string_view field) const {
        const Json* v = get(field);
        if (!v) {
            return std::optional<bool>();
        }
        if (!v->is_bool()) {
            return fail(error(field, ipc::invalid_type(*v, "a boolean")));
        }
        return std::optional<bool>(v->get_bool());
    }
};

// The kind of a new item given only by its options.
ItemKind infer_kind(const Json& options) {
    // The order of the checks decides: options with both "items" and "checked" make a Submenu.
    // json_find sees a key even when its value is null, so "checked": null still makes a Check
    // item.
    if (json_find(options, "items")) {
        return ItemKind::Submenu;
    }
    if (json_find(options, "item")) {
        return ItemKind::Predefined;
    }
    if (json_find(options, "checked")) {
        return ItemKind::Check;
    }
    if (json_find(options, "icon") || json_find(options, "nativeIcon")) {
        return ItemKind::Icon;
    }
    return ItemKind::MenuItem;
}

// These four tables decide which item commands run_item accepts for each kind; has_icon also
// decides whether build reads "icon" and "nativeIcon".
bool has_text(ItemKind kind) {
    return kind != ItemKind::Menu;
}
bool has_enabled(ItemKind kind) {
    return kind != ItemKind::Menu && kind != ItemKind::Predefined;
}
bool has_accelerator(ItemKind kind) {
    return kind == ItemKind::MenuItem || kind == ItemKind::Check || kind == ItemKind::Icon;
}
bool has_icon(ItemKind kind) {
    return kind == ItemKind::Icon || kind == ItemKind::Submenu;
}

// Null gives empty metadata. Each text field is an optional string, and "authors", when given,
// must be an array holding only strings.
Result<AboutMetadata> read_about(const Json& value, const Fields& outer) {
    AboutMetadata about;
    if (value.is_null()) {
        return about;
    }
    if (!value.is_object()) {
        return fail(outer.error("item", ipc::invalid_type(value, "the About metadata")));
    }
    Fields f{value, outer.command, outer.key};
    std::pair<std::string_view, std::optional<std::string>*> texts[] = {
        {"name", &about.name},
        {"version", &about.version},
        {"comments", &about.comments},
        {"copyright", &about.copyright},
        {"license", &about.license},
        {"website", &about.website},
        {"websiteLabel", &about.website_label}};
    for (auto& [field, target] : texts) {
        auto v = f.string(field);
        if (!v) {
            return fail(v.error());
        }
        *target = std::move(*v);
    }
    if (const Json* authors = f.get("authors")) {
        if (!authors->is_array()) {
            return fail(f.error("authors", ipc::invalid_type(*authors, "a sequence")));
        }
        for (const auto& a : authors->get_array()) {
            if (!a.is_string()) {
                return fail(f.error("authors", ipc::invalid_type(a, "a string")));
            }
            about.authors.push_back(json_string(a));
        }
    }
    return about;
}

// A missing or null "at" gives an empty position, and the backend then pops up at the pointer.
// Otherwise it must be an object with one key, "Logical" or "Physical", holding numeric x and y:
// {"Physical": {"x": 10, "y": 20}} gives PopupAt{10, 20, true}.
Result<std::optional<PopupAt>> read_position(const ipc::Body& payload, std::string_view cmd) {
    auto value = ipc::optional_arg(payload, cmd, "at");
    if (!value) {
        return fail(value.error());
    }
    if (!*value) {
        return std::optional<PopupAt>();
    }
    const Json& v = **value;
    auto bad = [&] {
        return fail(
            ipc::invalid_args(cmd, "at",
                              ipc::invalid_type(v, "a position ({\"Logical\": {\"x\", \"y\"}} "
                                                   "or {\"Physical\": {\"x\", \"y\"}})")));
    };
    if (!v.is_object() || v.get_object().size() != 1) {
        return bad();
    }
    const std::string_view tag = v.get_object().begin()->key();
    const Json& inner = v.get_object().begin()->value();
    if ((tag != "Logical" && tag != "Physical") || !inner.is_object()) {
        return bad();
    }
    const Json* x = json_find(inner, "x");
    const Json* y = json_find(inner, "y");
    if (!x || !y || !x->is_number() || !y->is_number()) {
        return bad();
    }
    return std::optional<PopupAt>(PopupAt{json_double(*x), json_double(*y), tag == "Physical"});
}

// The options every item may have, in the order they are checked.
struct CommonFields {
    std::optional<std::string> id;
    std::optional<std::string> text;
    std::optional<bool> enabled;
    std::optional<std::string> accelerator;
};

// The accelerator is parsed only to refuse bad text early; the node keeps the original string, and
// parse_accelerator's result is dropped here.
Result<CommonFields> read_common(const Fields& f) {
    VATUNO_TRY(id, f.string("id"));
    VATUNO_TRY(text, f.string("text"));
    VATUNO_TRY(enabled, f.boolean("enabled"));
    VATUNO_TRY(accelerator, f.string("accelerator"));
    if (accelerator) {
        if (auto parsed = parse_accelerator(*accelerator); !parsed) {
            return fail(f.error("accelerator", parsed.error()));
        }
    }
    return CommonFields{std::move(id), std::move(text), enabled, std::move(accelerator)};
}

// The `item` of a predefined item: its name, and for "About" its metadata.
Result<void> read_predefined(MenuNode& node, const Fields& f) {
    const Json* item = f.get("item");
    if (!item) {
        return fail(f.error("item", "missing field `item`"));
    }
    std::string name;
    if (item->is_string()) {
        name = json_string(*item);
    } else if (item->is_object() && item->get_object().size() == 1) {
        name = item->get_object().begin()->key();
    } else {
        return fail(f.error("item", ipc::invalid_type(*item, "a predefined item")));
    }
    auto which = predefined_from_name(name);
    if (!which) {
        return fail(f.error("item", format_text("unknown predefined item `{}`", name)));
    }
    node.predefined = *which;
    if (*which == PredefinedItem::About && item->is_object()) {
        VATUNO_TRY(about, read_about(item->get_object().begin()->value(), f));
        node.about = std::move(about);
    }
    return {};
}

// A null pointer becomes JSON null, which is what a caller gets when no app or window menu was set
// before.
Json menu_pair(const std::shared_ptr<MenuNode>& node) {
    return node ? JsonArray({node->rid, node->id}) : Json();
}

} // namespace

MenuService::MenuService(std::shared_ptr<MenuBackend> backend, std::string app_name)
    : backend_(std::move(backend)), app_name_(std::move(app_name)) {}

// The activation handler captures `this`, so activations from the backend reach activated on this
// service.
Result<void> MenuService::initialize(ipc::ServiceHost& host, const Json&) {
    host_ = &host;
    resources_ = &host.resources();
    backend_->set_activate_handler([this](const NodePtr& node) { activated(node); });
    return {};
}

// The call is moved into a shared pointer so the queued task can own it after handle returns true;
// the page's reply is sent later, from the main thread.
bool MenuService::handle(ipc::Invocation& call) {
    if (std::ranges::find(kCommands, call.command) == std::end(kCommands)) {
        return false;
    }
    auto shared = std::make_shared<ipc::Invocation>(std::move(call));
    host_->run_on_main([this, shared] {
        auto result = run(*shared);
        if (result) {
            shared->responder.resolve(std::move(*result));
        } else {
            shared->responder.reject(std::move(result.error()));
        }
    });
    return true;
}

// The kind must match exactly: a Submenu's rid asked for as a Menu fails with "is not a Menu".
Result<MenuService::NodePtr> MenuService::node_of(ipc::ResourceId rid, ItemKind kind) const {
    auto node = resources_->get_as<MenuNode>(rid);
    if (!node) {
        return fail(format_text("resource id {} is invalid", rid));
    }
    if (node->kind != kind) {
        return fail(format_text("resource id {} is not a {}", rid, kind_name(kind)));
    }
    return node;
}

// Null means no icon and clears one on set_icon. An array or string fails with no_decoding_error;
// anything else must be a u32 image resource id that resolves to an Image.
Result<std::shared_ptr<const Image>>
MenuService::read_icon(const Json& value, std::string_view command, std::string_view key) const {
    if (value.is_null()) {
        return std::shared_ptr<const Image>();
    }
    if (value.is_array() || value.is_string()) {
        return fail(no_decoding_error(command));
    }
    if (!ipc::is_u32(value)) {
        return fail(
            ipc::invalid_args(command, key, ipc::invalid_type(value, "an image resource id")));
    }
    auto image = image_of(*resources_, static_cast<std::uint32_t>(json_uint(value)));
    if (!image) {
        return fail(image.error());
    }
    return std::shared_ptr<const Image>(std::move(*image));
}

// The node is pushed to `created` as soon as it exists, so nested items built later follow it, and
// a caller that fails simply drops the whole list without registering any of them.
Result<MenuService::NodePtr> MenuService::build(ItemKind kind, const Json& options,
                                                std::string_view command, std::string_view key,
                                                const ipc::Caller& caller, NodeList& created) {
    static const JsonObject kEmpty;
    if (!options.is_null() && !options.is_object()) {
        return fail(
            ipc::invalid_args(command, key, ipc::invalid_type(options, "the options of an item")));
    }
    const Fields f{options.is_null() ? kEmpty : options, command, key};
    VATUNO_TRY(common, read_common(f));
    auto node = std::make_shared<MenuNode>(kind, common.id.value_or(next_id()));
    created.push_back(node);
    node->enabled = common.enabled.value_or(true);
    node->accelerator = std::move(common.accelerator);

    if (kind == ItemKind::Predefined) {
        VATUNO_TRY_VOID(read_predefined(*node, f));
    }
    // A Predefined item with no text gets its standard text, naming the About metadata's name
    // before the app name: About with {"name": "Notes"} gives "About Notes". Any other kind
    // defaults to empty text.
    node->text = common.text.value_or(
        kind == ItemKind::Predefined
            ? predefined_text(node->predefined, node->about.name.value_or(app_name_))
            : std::string());
    if (kind == ItemKind::Check) {
        VATUNO_TRY(checked, f.boolean("checked"));
        node->checked = checked.value_or(false);
    }
    if (has_icon(kind)) {
        if (const Json* icon = f.get("icon")) {
            VATUNO_TRY(image, read_icon(*icon, command, key));
            node->icon = std::move(image);
        }
        VATUNO_TRY(native, f.string("nativeIcon"));
        node->native_icon = std::move(native);
    }
    // Each nested item may carry its own handler channel; the channel opens on the calling page.
    if (const Json* handler = f.get("handler")) {
        auto channel = channel_id(*handler);
        if (!channel) {
            return fail(f.error("handler", channel.error()));
        }
        node->action.emplace(*host_, caller, *channel);
    }
    // Only a Menu or Submenu reads its "items"; the new node holds nothing yet, so its lineage is
    // only itself.
    if (node->is_container()) {
        if (const Json* items = f.get("items")) {
            VATUNO_TRY(children, read_items(*items, node.get(), command, key, caller, created));
            VATUNO_TRY_VOID(node->insert(0, children));
        }
    }
    return node;
}

// Each element is either [rid, kind], naming an existing node, or an options object for a new node
// whose kind is inferred from its keys. Every child is checked before any is inserted, so a bad
// element fails the whole list.
Result<MenuService::NodeList>
MenuService::read_items(const Json& list, const MenuNode* container, std::string_view command,
                        std::string_view key, const ipc::Caller& caller, NodeList& created) {
    if (!list.is_array()) {
        return fail(ipc::invalid_args(command, key, ipc::invalid_type(list, "a sequence")));
    }
    // A cheap first bound before anything is built; MenuNode::insert still checks the exact depth
    // and item totals.
    if (list.get_array().size() > kMaxMenuItems) {
        return fail(too_many_items_error());
    }
    // Neither this menu nor one that holds it may go in.
    const auto lineage = container->lineage();
    NodeList out;
    for (const auto& element : list.get_array()) {
        NodePtr child;
        if (element.is_array()) {
            const auto& pair = element.get_array();
            if (pair.size() != 2 || !ipc::is_u32(pair[0]) || !pair[1].is_string()) {
                return fail(ipc::invalid_args(command, key,
                                              ipc::invalid_type(element, "an item ([rid, kind])")));
            }
            auto kind = kind_from_name(json_string(pair[1]));
            if (!kind) {
                return fail(ipc::invalid_args(command, key,
                                              unknown_variant(json_string(pair[1]), kKindList)));
            }
            auto found = node_of(static_cast<std::uint32_t>(json_uint(pair[0])), *kind);
            if (!found) {
                return fail(found.error());
            }
            child = std::move(*found);
        } else if (element.is_object()) {
            auto made = build(infer_kind(element), element, command, key, caller, created);
            if (!made) {
                return fail(made.error());
            }
            child = std::move(*made);
        } else {
            return fail(ipc::invalid_args(
                command, key,
                ipc::invalid_type(element, "an item ([rid, kind]) or the options of a new item")));
        }
        // A top-level Menu may not become a child, whether it was named by rid or built from
        // options.
        if (child->kind == ItemKind::Menu) {
            return fail("a menu cannot be an item of another menu; use a submenu");
        }
        if (lineage.contains(child.get())) {
            return fail("a submenu cannot contain itself");
        }
        out.push_back(std::move(child));
    }
    return out;
}

// Runs only after the whole command has succeeded, so the nodes of a failed command never get a
// rid and are dropped with `created`.
void MenuService::adopt(const NodeList& created) {
    for (const auto& node : created) {
        node->rid = resources_->add(node);
    }
}

// Builds File, Edit, View, Window and Help submenus of predefined items, each a new node, so
// CloseWindow and the separators appear as separate nodes in each place. Every node goes into
// `created` for adopt.
MenuService::NodePtr MenuService::default_menu(NodeList& created) {
    auto make = [&](ItemKind kind, std::string text) {
        auto node = std::make_shared<MenuNode>(kind, next_id());
        node->text = std::move(text);
        created.push_back(node);
        return node;
    };
    auto predefined = [&](PredefinedItem item) {
        auto node = make(ItemKind::Predefined, predefined_text(item, app_name_));
        node->predefined = item;
        return node;
    };
    auto submenu = [&](std::string text, std::initializer_list<PredefinedItem> items) {
        auto node = make(ItemKind::Submenu, std::move(text));
        NodeList children;
        for (auto item : items) {
            children.push_back(predefined(item));
        }
        (void)node->insert(0, children); // two levels: far inside the limits
        return node;
    };
    using enum PredefinedItem;
    auto menu = make(ItemKind::Menu, "");
    const NodeList top = {
        submenu("File", {CloseWindow, Quit}),
        submenu("Edit", {Undo, Redo, Separator, Cut, Copy, Paste, Separator, SelectAll}),
        submenu("View", {Fullscreen}),
        submenu("Window", {Minimize, Maximize, Separator, CloseWindow}),
        submenu("Help", {About}),
    };
    (void)menu->insert(0, top);
    return menu;
}

// A Check item flips its own state and updates the backend before the page hears of it; the page
// gets the item's id only while its channel is open.
void MenuService::activated(const NodePtr& node) {
    if (node->kind == ItemKind::Check) {
        node->checked = !node->checked;
        backend_->changed(*node, MenuChange::Checked);
    }
    if (node->action) {
        node->action->send(Json(node->id));
    }
}

// Each chained step runs only when the one before succeeded and otherwise carries its error
// forward, so one check at the end covers all three arguments.
Result<Json> MenuService::run(const ipc::Invocation& call) {
    const std::string_view cmd = call.command;
    const auto& payload = call.payload;
    if (cmd == "new") {
        auto kind = kind_arg(payload, cmd);
        auto options = kind ? ipc::optional_arg(payload, cmd, "options") : fail(kind.error());
        auto handler = options ? ipc::optional_arg(payload, cmd, "handler") : fail(options.error());
        if (!handler) {
            return fail(handler.error());
        }
        std::optional<std::uint32_t> channel;
        if (*handler) {
            auto id = channel_id(**handler);
            if (!id) {
                return fail(ipc::invalid_args(cmd, "handler", id.error()));
            }
            channel = *id;
        }
        NodeList created;
        auto node =
            build(*kind, *options ? **options : Json(), cmd, "options", call.caller, created);
        if (!node) {
            return fail(node.error());
        }
        // emplace replaces any handler set in the options, so the top-level "handler" argument
        // wins.
        if (channel) {
            (*node)->action.emplace(*host_, call.caller, *channel);
        }
        adopt(created);
        return menu_pair(*node);
    }
    if (cmd == "create_default") {
        NodeList created;
        auto menu = default_menu(created);
        adopt(created);
        return menu_pair(menu);
    }
    // These two commands only check that "rid" is a u32 and reply null; they never reach the
    // backend.
    if (cmd == "set_as_windows_menu_for_nsapp" || cmd == "set_as_help_menu_for_nsapp") {
        auto rid = ipc::u32_arg(payload, cmd, "rid");
        if (!rid) {
            return fail(rid.error());
        }
        return Json();
    }
    if (cmd == "set_as_app_menu" || cmd == "set_as_window_menu") {
        auto rid = ipc::u32_arg(payload, cmd, "rid");
        auto menu = rid ? node_of(*rid, ItemKind::Menu) : fail(rid.error());
        if (!menu) {
            return fail(menu.error());
        }
        // The reply is the app menu this one replaced, or null the first time.
        if (cmd == "set_as_app_menu") {
            backend_->set_app_menu(*menu);
            return menu_pair(std::exchange(app_menu_, *menu));
        }
        auto window = ipc::optional_string_arg(payload, cmd, "window");
        if (!window) {
            return fail(window.error());
        }
        // Without a "window" argument the caller's own window is used; the backend must accept the
        // label before the menu is recorded, so an unknown window leaves window_menus_ unchanged.
        const std::string label = window->value_or(call.caller.window_label);
        if (auto shown = backend_->set_window_menu(label, *menu); !shown) {
            return fail(shown.error());
        }
        auto& slot = window_menus_[label];
        return menu_pair(std::exchange(slot, *menu));
    }
    if (cmd == "is_checked" || cmd == "set_checked") {
        auto rid = ipc::u32_arg(payload, cmd, "rid");
        auto node = rid ? node_of(*rid, ItemKind::Check) : fail(rid.error());
        if (!node) {
            return fail(node.error());
        }
        if (cmd == "is_checked") {
            return Json((*node)->checked);
        }
        auto checked = ipc::bool_arg(payload, cmd, "checked");
        if (!checked) {
            return fail(checked.error());
        }
        // The backend is told only when the state actually changes.
        if ((*node)->checked != *checked) {
            (*node)->checked = *checked;
            backend_->changed(**node, MenuChange::Checked);
        }
        return Json();
    }
    // Every remaining command needs a kind; container commands need Menu or Submenu, and item
    // commands need a kind that run_item allows.
    auto kind = kind_arg(payload, cmd);
    if (!kind) {
        return fail(kind.error());
    }
    static constexpr std::string_view kContainerCommands[] = {
        "append", "prepend", "insert", "remove", "remove_at", "items", "get", "popup"};
    if (std::ranges::find(kContainerCommands, cmd) != std::end(kContainerCommands)) {
        return run_container(call, *kind);
    }
    return run_item(call, *kind);
}

// append, prepend, insert: new and existing items go in at one place.
Result<Json> MenuService::add_items(const ipc::Invocation& call, MenuNode& menu) {
    const std::string_view cmd = call.command;
    const auto& payload = call.payload;
    // Prepend uses 0 and append the current count; insert takes "position", up to the count: in a
    // menu of 3 items, 3 appends and 4 fails.
    const std::size_t count = menu.children().size();
    std::size_t at = cmd == "prepend" ? 0 : count;
    if (cmd == "insert") {
        auto position = ipc::usize_arg(payload, cmd, "position");
        if (!position) {
            return fail(position.error());
        }
        if (*position > count) {
            return fail(format_text("position {} is out of range for a menu of {} items", *position,
                                    count));
        }
        at = *position;
    }
    auto list = ipc::arg(payload, cmd, "items");
    if (!list) {
        return fail(list.error());
    }
    NodeList created;
    auto items = read_items(**list, &menu, cmd, "items", call.caller, created);
    if (!items) {
        return fail(items.error());
    }
    // A refused insert leaves the menu as it was, and the new nodes were never adopted, so they
    // are dropped.
    if (auto inserted = menu.insert(at, *items); !inserted) {
        return fail(inserted.error());
    }
    adopt(created);
    backend_->changed(menu, MenuChange::Structure);
    return Json();
}

// remove: the item named by its [rid, kind].
Result<Json> MenuService::remove_item(const ipc::Invocation& call, MenuNode& menu) {
    const std::string_view cmd = call.command;
    auto item = ipc::arg(call.payload, cmd, "item");
    if (!item) {
        return fail(item.error());
    }
    const Json& ref = **item;
    if (!ref.is_array() || ref.get_array().size() != 2 || !ipc::is_u32(ref.get_array()[0]) ||
        !ref.get_array()[1].is_string()) {
        return fail(
            ipc::invalid_args(cmd, "item", ipc::invalid_type(ref, "an item ([rid, kind])")));
    }
    // The kind is compared by name, so [7, "Check"] matches only a Check item with rid 7.
    const auto item_rid = static_cast<std::uint32_t>(json_uint(ref.get_array()[0]));
    const auto item_kind = json_string(ref.get_array()[1]);
    const auto& children = menu.children();
    // The first matching place is removed; an item standing twice in this menu keeps its other
    // place.
    auto it = std::ranges::find_if(children, [&](const NodePtr& child) {
        return child->rid == item_rid && kind_name(child->kind) == item_kind;
    });
    if (it == children.end()) {
        return fail(format_text("item {} is not in this menu", item_rid));
    }
    menu.remove(static_cast<std::size_t>(it - children.begin()));
    backend_->changed(menu, MenuChange::Structure);
    return Json();
}

// Commands the container branches do not name fall through to popup, the last one left.
Result<Json> MenuService::run_container(const ipc::Invocation& call, ItemKind kind) {
    const std::string_view cmd = call.command;
    const auto& payload = call.payload;
    if (kind != ItemKind::Menu && kind != ItemKind::Submenu) {
        return fail(std::string(kUnexpectedKind));
    }
    auto rid = ipc::u32_arg(payload, cmd, "rid");
    auto found = rid ? node_of(*rid, kind) : fail(rid.error());
    if (!found) {
        return fail(found.error());
    }
    MenuNode& menu = **found;
    const auto& children = menu.children();

    if (cmd == "append" || cmd == "prepend" || cmd == "insert") {
        return add_items(call, menu);
    }
    if (cmd == "remove") {
        return remove_item(call, menu);
    }
    if (cmd == "remove_at") {
        auto position = ipc::usize_arg(payload, cmd, "position");
        if (!position) {
            return fail(position.error());
        }
        // Unlike insert, a position past the end is not an error: the reply is null and nothing
        // changes.
        if (*position >= children.size()) {
            return Json();
        }
        auto removed = menu.remove(*position);
        backend_->changed(menu, MenuChange::Structure);
        // The reply is the removed item's [rid, id, kind].
        return removed->item_json();
    }
    if (cmd == "items") {
        JsonArray out;
        for (const auto& child : children) {
            out.push_back(child->item_json());
        }
        return out;
    }
    if (cmd == "get") {
        auto id = ipc::string_arg(payload, cmd, "id");
        if (!id) {
            return fail(id.error());
        }
        // Searches the whole subtree, not only the direct items, and replies null when no id
        // matches.
        auto child = menu.find(*id);
        return child ? child->item_json() : Json();
    }
    // popup
    auto window = ipc::optional_string_arg(payload, cmd, "window");
    // The window defaults to the caller's own, and a missing position lets the backend use the
    // pointer.
    auto at = window ? read_position(payload, cmd) : fail(window.error());
    if (!at) {
        return fail(at.error());
    }
    auto shown = backend_->popup(*found, window->value_or(call.caller.window_label), *at);
    if (!shown) {
        return fail(shown.error());
    }
    return Json();
}

// Any item command not matched by the first three tests is set_icon, which needs Icon or Submenu:
// set_enabled on a Predefined item, for example, fails with the unexpected-kind error.
Result<Json> MenuService::run_item(const ipc::Invocation& call, ItemKind kind) {
    const std::string_view cmd = call.command;
    const auto& payload = call.payload;
    const bool allowed = (cmd == "text" || cmd == "set_text")            ? has_text(kind)
                         : (cmd == "is_enabled" || cmd == "set_enabled") ? has_enabled(kind)
                         : cmd == "set_accelerator"                      ? has_accelerator(kind)
                                                                         : has_icon(kind);
    if (!allowed) {
        return fail(std::string(kUnexpectedKind));
    }
    auto rid = ipc::u32_arg(payload, cmd, "rid");
    auto found = rid ? node_of(*rid, kind) : fail(rid.error());
    if (!found) {
        return fail(found.error());
    }
    MenuNode& node = **found;
    if (cmd == "text") {
        return Json(node.text);
    }
    if (cmd == "is_enabled") {
        return Json(node.enabled);
    }
    // Each setter tells the backend even when the value is unchanged, unlike set_checked.
    if (cmd == "set_text") {
        auto text = ipc::string_arg(payload, cmd, "text");
        if (!text) {
            return fail(text.error());
        }
        node.text = std::move(*text);
        backend_->changed(node, MenuChange::Text);
    } else if (cmd == "set_enabled") {
        auto enabled = ipc::bool_arg(payload, cmd, "enabled");
        if (!enabled) {
            return fail(enabled.error());
        }
        node.enabled = *enabled;
        backend_->changed(node, MenuChange::Enabled);
    } else if (cmd == "set_accelerator") {
        auto accelerator = ipc::optional_string_arg(payload, cmd, "accelerator");
        if (!accelerator) {
            return fail(accelerator.error());
        }
        // Null clears the accelerator; other text must parse, but the node stores the text as
        // given.
        if (*accelerator) {
            if (auto parsed = parse_accelerator(**accelerator); !parsed) {
                return fail(parsed.error());
            }
        }
        node.accelerator = std::move(*accelerator);
        backend_->changed(node, MenuChange::Accelerator);
    } else { // set_icon
        auto icon = ipc::optional_arg(payload, cmd, "icon");
        // A missing or null "icon" reaches read_icon as null and clears the icon.
        auto image = icon ? read_icon(*icon ? **icon : Json(), cmd, "icon") : fail(icon.error());
        if (!image) {
            return fail(image.error());
        }
        node.icon = std::move(*image);
        backend_->changed(node, MenuChange::Icon);
    }
    return Json();
}

} // namespace vatuno::core_services
