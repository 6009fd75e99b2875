#pragma once
// Menus and menu items as the shell holds them for pages: a tree of nodes,
// each one a resource of its own. The tree is the truth; a MenuBackend shows
// it natively.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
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

// How far a page may grow a menu. Both lie far beyond any real menu, and keep
// every walk down a tree, its release and its native build small:
// - the levels of a tree, from a menu down to its deepest item (1 for an item
//   or an empty menu);
inline constexpr std::size_t kMaxMenuDepth = 64;
// - the items a menu holds, those of its submenus included, and an item once
//   for every place it stands (an item may stand in several menus, or twice
//   in one: a few dozen submenus that each hold the one below twice would
//   otherwise stand for billions of items).
inline constexpr std::size_t kMaxMenuItems = 4096;
// What a page is told when a change would pass one of them.
std::string too_deep_error();
std::string too_many_items_error();

class MenuNode final : public ipc::Resource {
public:
    using Ptr = std::shared_ptr<MenuNode>;

    MenuNode(ItemKind kind, std::string id) : kind(kind), id(std::move(id)) {}
    ~MenuNode() override;
    MenuNode(const MenuNode&) = delete;
    MenuNode& operator=(const MenuNode&) = delete;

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
    // Where a page hears of the item's activations: one message, the item's
    // id, each time. The channel lives as long as the item.
    std::optional<ipc::ChannelSender> action;

    // The page closed the item: its channel ends and the page drops the
    // callback. The item may still be shown; its activations reach no page.
    void on_close() override;

    bool is_container() const { return kind == ItemKind::Menu || kind == ItemKind::Submenu; }
    // The items of a menu or submenu, in order.
    const std::vector<Ptr>& children() const { return children_; }

    // Puts `items` in front of position `at` (at most children().size()). The
    // caller has checked their kinds and that none holds this node. Fails,
    // changing nothing, when this node or a menu that holds it would pass
    // kMaxMenuDepth or kMaxMenuItems.
    Result<void> insert(std::size_t at, const std::vector<Ptr>& items);
    // Takes out the item at `at` (less than children().size()) and returns it.
    Ptr remove(std::size_t at);

    // True when `other` is this node or lies anywhere below it.
    bool contains(const MenuNode* other) const;
    // This node and every menu that holds it, directly or further up: the
    // nodes that this one cannot hold.
    std::unordered_set<const MenuNode*> lineage() const;
    // Depth first, children in order, submenus searched where they stand.
    Ptr find(std::string_view item_id) const;
    // [rid, id, kind]
    ipc::Json item_json() const;

private:
    struct Figures {
        std::size_t depth = 1;
        std::size_t reach = 0;
    };
    using Plan = std::unordered_map<MenuNode*, Figures>;

    // This node's figures from its children, taking planned ones first.
    Figures figures(const Plan& plan) const;
    // This node's figures becoming `own`: the figures of it and of every menu
    // above it, or the limit that one of them would pass.
    Result<Plan> plan(Figures own);
    static void apply(const Plan& plan);
    // This node, then every menu that holds it directly or further up, each
    // after every one of them that it holds.
    std::vector<MenuNode*> self_and_above();

    std::vector<Ptr> children_;
    // The menus holding this node, with the places each gives it; the menus
    // keep these in step, so no entry outlives its menu.
    std::unordered_map<MenuNode*, std::size_t> parents_;
    // Levels from this node down to its deepest item, and the items below it
    // counted once for every place they stand: kept within the limits.
    std::size_t depth_ = 1;
    std::size_t reach_ = 0;
};

} // namespace vatuno::core_services
