#pragma once
// Menus and menu items as the shell holds them for pages: a tree of nodes,
// each one a resource of its own. The tree is the truth; a MenuBackend shows
// it natively.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/channel.hpp"
#include "ipc/service.hpp"
#include "services/core/image.hpp"

namespace vatuno::core_services {

enum class ItemKind { Menu, MenuItem, Predefined, Submenu, Check, Icon };

std::string_view kind_name(ItemKind kind);
std::optional<ItemKind> kind_from_name(std::string_view name);

// The items whose action the shell carries out itself.
enum class PredefinedItem {
    Separator,
    Copy,
    Cut,
    Paste,
    SelectAll,
    Undo,
    Redo,
    Minimize,
    Maximize,
    Fullscreen,
    Hide,
    HideOthers,
    ShowAll,
    CloseWindow,
    Quit,
    About,
    Services,
    BringAllToFront,
};

std::string_view predefined_name(PredefinedItem item);
std::optional<PredefinedItem> predefined_from_name(std::string_view name);
// The text an item shows when the page gives none.
std::string predefined_text(PredefinedItem item, std::string_view app_name);

struct AboutMetadata {
    std::optional<std::string> name, version, comments, copyright, license, website, website_label;
    std::vector<std::string> authors;
};

// A key combination such as "CmdOrCtrl+Shift+N".
struct Accelerator {
    enum Modifier : unsigned { Shift = 1, Control = 2, Alt = 4, Super = 8 };
    unsigned modifiers = 0;
    // One printable character (letters upper case), or an X keysym name
    // ("Return", "F5", "Page_Up", ...).
    std::string key;
};
// Modifiers, case-insensitive: Shift; Ctrl/Control; Alt/Option;
// Super/Cmd/Command/Meta; CmdOrCtrl/CommandOrControl (Control here).
Result<Accelerator> parse_accelerator(std::string_view text);

class MenuNode final : public ipc::Resource {
public:
    MenuNode(ItemKind kind, std::string id) : kind(kind), id(std::move(id)) {}

    const ItemKind kind;
    const std::string id;
    ipc::ResourceId rid = 0;
    std::string text;
    bool enabled = true;
    bool checked = false;
    std::optional<std::string> accelerator; // checked by parse_accelerator
    std::shared_ptr<const Image> icon;
    std::optional<std::string> native_icon;
    PredefinedItem predefined = PredefinedItem::Separator;
    AboutMetadata about;
    std::vector<std::shared_ptr<MenuNode>> children; // menus and submenus only
    // Where a page hears of the item's activations: one message, the item's
    // id, each time. The channel lives as long as the item.
    std::optional<ipc::ChannelSender> action;

    // The page closed the item: its channel ends and the page drops the
    // callback. The item may still be shown; its activations reach no page.
    void on_close() override;

    bool is_container() const { return kind == ItemKind::Menu || kind == ItemKind::Submenu; }
    // True when `other` is this node or lies anywhere below it.
    bool contains(const MenuNode* other) const;
    // Depth first, children in order, submenus searched where they stand.
    std::shared_ptr<MenuNode> find(std::string_view item_id) const;
    // [rid, id, kind]
    ipc::Json item_json() const;
};

} // namespace vatuno::core_services
