/*
 * Maps item kinds and predefined items to and from their names, parses accelerator text into a
 * modifier mask and a key name, and keeps a tree of menu nodes inside the depth and item limits.
 * Each node holds its children in order and, in parents_, how many places each holding menu gives
 * it; insert, remove and the destructor keep both sides in step. A change first plans new figures
 * for the node and every menu above it, children before the menus that hold them, and writes them
 * only when no limit is passed, so a refused insert leaves the tree as it was. contains, lineage
 * and find walk down or up with an explicit stack and a seen set, so a shared submenu is visited
 * once.
 */
#include "services/core/menu_model.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "util/format.hpp"
#include "util/text.hpp"

namespace vatuno::core_services {

namespace {

// Both lookups scan this table; kind_name falls back to "MenuItem" for a value not listed here.
constexpr std::array<std::pair<ItemKind, std::string_view>, 6> kKinds = {{
    {ItemKind::Menu, "Menu"},
    {ItemKind::MenuItem, "MenuItem"},
    {ItemKind::Predefined, "Predefined"},
    {ItemKind::Submenu, "Submenu"},
    {ItemKind::Check, "Check"},
    {ItemKind::Icon, "Icon"},
}};

struct PredefinedInfo {
    PredefinedItem item;
    std::string_view name;
    std::string_view text;
};

// predefined_name and predefined_text index this table by the enum's value, so its entries must
// stay in the enum's declaration order.
constexpr std::array<PredefinedInfo, 18> kPredefined = {{
    {PredefinedItem::Separator, "Separator", ""},
    {PredefinedItem::Copy, "Copy", "Copy"},
    {PredefinedItem::Cut, "Cut", "Cut"},
    {PredefinedItem::Paste, "Paste", "Paste"},
    {PredefinedItem::SelectAll, "SelectAll", "Select All"},
    {PredefinedItem::Undo, "Undo", "Undo"},
    {PredefinedItem::Redo, "Redo", "Redo"},
    {PredefinedItem::Minimize, "Minimize", "Minimize"},
    {PredefinedItem::Maximize, "Maximize", "Maximize"},
    {PredefinedItem::Fullscreen, "Fullscreen", "Toggle Full Screen"},
    {PredefinedItem::Hide, "Hide", "Hide"},
    {PredefinedItem::HideOthers, "HideOthers", "Hide Others"},
    {PredefinedItem::ShowAll, "ShowAll", "Show All"},
    {PredefinedItem::CloseWindow, "CloseWindow", "Close Window"},
    {PredefinedItem::Quit, "Quit", "Quit"},
    {PredefinedItem::About, "About", "About"},
    {PredefinedItem::Services, "Services", "Services"},
    {PredefinedItem::BringAllToFront, "BringAllToFront", "Bring All to Front"},
}};

// Named keys, as pages write them (lower case) and as X names them.
constexpr std::array<std::pair<std::string_view, std::string_view>, 30> kNamedKeys = {{
    {"enter", "Return"},
    {"return", "Return"},
    {"space", "space"},
    {"tab", "Tab"},
    {"backspace", "BackSpace"},
    {"delete", "Delete"},
    {"del", "Delete"},
    {"insert", "Insert"},
    {"escape", "Escape"},
    {"esc", "Escape"},
    {"up", "Up"},
    {"down", "Down"},
    {"left", "Left"},
    {"right", "Right"},
    {"arrowup", "Up"},
    {"arrowdown", "Down"},
    {"arrowleft", "Left"},
    {"arrowright", "Right"},
    {"home", "Home"},
    {"end", "End"},
    {"pageup", "Page_Up"},
    {"pagedown", "Page_Down"},
    {"plus", "plus"},
    {"minus", "minus"},
    {"printscreen", "Print"},
    {"capslock", "Caps_Lock"},
    {"numlock", "Num_Lock"},
    {"scrolllock", "Scroll_Lock"},
    {"pause", "Pause"},
    {"menu", "Menu"},
}};

// A single character must be printable and not a space, and comes back upper-cased ("n" gives "N",
// "+" stays "+"). Longer names are matched case-insensitively against kNamedKeys, then tried as a
// function key F1 to F24 ("f5" gives "F5"; "F25" and a bare "f" give nothing).
std::optional<std::string> key_name(std::string_view key) {
    if (key.size() == 1) {
        unsigned char c = static_cast<unsigned char>(key[0]);
        if (std::isgraph(c)) {
            return std::string(1, static_cast<char>(std::toupper(c)));
        }
        return std::nullopt;
    }
    const std::string low = ascii_lowercase(key);
    for (const auto& [name, keysym] : kNamedKeys) {
        if (low == name) {
            return std::string(keysym);
        }
    }
    // Two or three characters with only digits after the 'f' keep stoi from throwing or
    // overflowing; "f05" still gives "F5".
    if (low.size() >= 2 && low.size() <= 3 && low[0] == 'f' &&
        std::all_of(low.begin() + 1, low.end(), [](unsigned char c) { return std::isdigit(c); })) {
        int n = std::stoi(low.substr(1));
        if (n >= 1 && n <= 24) {
            return "F" + std::to_string(n);
        }
    }
    return std::nullopt;
}

} // namespace

std::string_view kind_name(ItemKind kind) {
    for (const auto& [k, name] : kKinds) {
        if (k == kind) {
            return name;
        }
    }
    return "MenuItem";
}

std::optional<ItemKind> kind_from_name(std::string_view name) {
    for (const auto& [k, n] : kKinds) {
        if (n == name) {
            return k;
        }
    }
    return std::nullopt;
}

std::string_view predefined_name(PredefinedItem item) {
    return kPredefined[static_cast<std::size_t>(item)].name;
}

std::optional<PredefinedItem> predefined_from_name(std::string_view name) {
    for (const auto& info : kPredefined) {
        if (info.name == name) {
            return info.item;
        }
    }
    return std::nullopt;
}

// Only About, Hide and Quit take the app name, and only when it is not empty: Quit with "Notes"
// gives "Quit Notes"; Separator gives an empty string.
std::string predefined_text(PredefinedItem item, std::string_view app_name) {
    const auto& info = kPredefined[static_cast<std::size_t>(item)];
    if ((item == PredefinedItem::About || item == PredefinedItem::Hide ||
         item == PredefinedItem::Quit) &&
        !app_name.empty()) {
        return std::string(info.text) + " " + std::string(app_name);
    }
    return std::string(info.text);
}

// The key is whatever follows the last '+', and every token before it must be a modifier.
// "CmdOrCtrl+Shift+N" gives key "N", then tokens "CmdOrCtrl" and "Shift", so Control|Shift.
// "Ctrl+" or empty text leaves no key and fails.
Result<Accelerator> parse_accelerator(std::string_view text) {
    auto invalid = [&](std::string_view why) {
        return fail(format_text("invalid accelerator `{}`: {}", text, why));
    };
    std::string_view rest = text;
    std::string_view key;
    // A plus key cannot follow a separating '+', so "+" alone or a trailing "++" is read as the
    // key itself: "Ctrl++" gives key "+" with "Ctrl" left as the modifier.
    if (rest == "+" || rest.ends_with("++")) {
        key = "+";
        rest.remove_suffix(rest == "+" ? 1 : 2);
    } else {
        auto plus = rest.rfind('+');
        key = plus == std::string_view::npos ? rest : rest.substr(plus + 1);
        rest = plus == std::string_view::npos ? std::string_view() : rest.substr(0, plus);
    }
    Accelerator out;
    // Modifiers are OR-ed into the mask, so naming one twice is harmless; the first unknown token
    // fails the whole parse.
    while (!rest.empty()) {
        auto plus = rest.find('+');
        std::string_view token = rest.substr(0, plus);
        rest = plus == std::string_view::npos ? std::string_view() : rest.substr(plus + 1);
        const std::string mod = ascii_lowercase(token);
        if (mod == "shift") {
            out.modifiers |= Accelerator::Shift;
        } else if (mod == "ctrl" || mod == "control" || mod == "cmdorctrl" ||
                   mod == "commandorcontrol" || mod == "cmdorcontrol" || mod == "commandorctrl") {
            out.modifiers |= Accelerator::Control;
        } else if (mod == "alt" || mod == "option") {
            out.modifiers |= Accelerator::Alt;
        } else if (mod == "super" || mod == "cmd" || mod == "command" || mod == "meta") {
            out.modifiers |= Accelerator::Super;
        } else {
            return invalid(format_text("unknown modifier `{}`", token));
        }
    }
    if (key.empty()) {
        return invalid("no key");
    }
    auto name = key_name(key);
    if (!name) {
        return invalid(format_text("unknown key `{}`", key));
    }
    out.key = std::move(*name);
    return out;
}

std::string too_deep_error() {
    return format_text("menus cannot nest more than {} levels deep", kMaxMenuDepth);
}

std::string too_many_items_error() {
    return format_text("a menu cannot hold more than {} items, those of its submenus included",
                       kMaxMenuItems);
}

// Ending and dropping the channel makes later activations send nothing, since activated sends only
// while `action` holds a value.
void MenuNode::on_close() {
    if (action) {
        action->end();
        action.reset();
    }
}

// The children are still kept alive by children_ here, so each one can drop this node from its
// parents_; a child standing twice in this menu has a count of two and loses both places in this
// loop.
MenuNode::~MenuNode() {
    for (const auto& child : children_) {
        auto it = child->parents_.find(this);
        if (it != child->parents_.end() && --it->second == 0) {
            child->parents_.erase(it);
        }
    }
}

// Depth is one more than the deepest child, and reach adds one plus the child's reach for each
// place a child stands. A leaf (1, 0) and a submenu holding two leaves (2, 2) give depth 3 and
// reach 1+0 + 1+2 = 4. A child already planned in this change is read from `plan` instead of its
// stored figures.
MenuNode::Figures MenuNode::figures(const Plan& plan) const {
    Figures out;
    for (const auto& child : children_) {
        auto planned = plan.find(child.get());
        const Figures f =
            planned != plan.end() ? planned->second : Figures{child->depth_, child->reach_};
        out.depth = std::max(out.depth, f.depth + 1);
        // Held at one past the limit: enough to refuse, and no overflow.
        out.reach = std::min(out.reach + 1 + f.reach, kMaxMenuItems + 1);
    }
    return out;
}

std::vector<MenuNode*> MenuNode::self_and_above() {
    // Depth first up the menus that hold each node; a node is done once every
    // menu above it is, so the reverse of that order puts each node before
    // the menus that hold it.
    std::vector<MenuNode*> done;
    std::unordered_set<const MenuNode*> seen{this};
    using Parents = std::unordered_map<MenuNode*, std::size_t>::const_iterator;
    // Each frame holds a node and the next of its parents still to visit; `seen` pushes a menu
    // reached along two paths only once, so each appears in `done` once.
    std::vector<std::pair<MenuNode*, Parents>> stack{{this, parents_.cbegin()}};
    while (!stack.empty()) {
        auto& [node, next] = stack.back();
        if (next == node->parents_.cend()) {
            done.push_back(node);
            stack.pop_back();
            continue;
        }
        // The iterator advances before emplace_back, because growing the stack may move the frame
        // that `node` and `next` refer to.
        MenuNode* parent = (next++)->first;
        if (seen.insert(parent).second) {
            stack.emplace_back(parent, parent->parents_.cbegin());
        }
    }
    std::ranges::reverse(done);
    return done;
}

// This node takes `own`, and each menu above it is recomputed from its children, preferring
// figures planned earlier in the same walk, so a change travels up to every holder. Nothing is
// written to the nodes here, so the first limit passed fails with the tree untouched.
Result<MenuNode::Plan> MenuNode::plan(Figures own) {
    Plan plan;
    for (MenuNode* node : self_and_above()) {
        const Figures f = node == this ? own : node->figures(plan);
        if (f.depth > kMaxMenuDepth) {
            return fail(too_deep_error());
        }
        if (f.reach > kMaxMenuItems) {
            return fail(too_many_items_error());
        }
        plan[node] = f;
    }
    return plan;
}

// Kept apart from plan so figures are written only after every limit has been checked.
void MenuNode::apply(const Plan& plan) {
    for (const auto& [node, f] : plan) {
        node->depth_ = f.depth;
        node->reach_ = f.reach;
    }
}

// The new figures only add to the current ones: an empty menu (1, 0) gaining an item with figures
// (2, 3) plans (3, 4). The reach is clamped at one past the limit, exactly as figures does.
Result<void> MenuNode::insert(std::size_t at, const std::vector<Ptr>& items) {
    Figures own{depth_, reach_};
    for (const auto& item : items) {
        own.depth = std::max(own.depth, item->depth_ + 1);
        own.reach = std::min(own.reach + 1 + item->reach_, kMaxMenuItems + 1);
    }
    // Planning before touching children_ or parents_ is what makes a refused insert change
    // nothing.
    VATUNO_TRY(planned, plan(own));
    children_.insert(children_.begin() + static_cast<std::ptrdiff_t>(at), items.begin(),
                     items.end());
    for (const auto& item : items) {
        // One count per place: the same item given twice, or inserted again elsewhere in this
        // menu, counts two places.
        ++item->parents_[this];
    }
    apply(planned);
    return {};
}

// children_.at throws std::out_of_range for a position past the end, before anything changes.
MenuNode::Ptr MenuNode::remove(std::size_t at) {
    Ptr child = children_.at(at);
    children_.erase(children_.begin() + static_cast<std::ptrdiff_t>(at));
    if (auto it = child->parents_.find(this); --it->second == 0) {
        child->parents_.erase(it);
    }
    // Figures only shrink here: no limit can be passed.
    if (auto planned = plan(figures({}))) {
        apply(*planned);
    }
    return child;
}

// Walks down through children, visiting each shared submenu once; the node itself counts as
// contained.
bool MenuNode::contains(const MenuNode* other) const {
    std::unordered_set<const MenuNode*> seen{this};
    std::vector<const MenuNode*> stack{this};
    while (!stack.empty()) {
        const MenuNode* node = stack.back();
        stack.pop_back();
        if (node == other) {
            return true;
        }
        for (const auto& child : node->children_) {
            if (seen.insert(child.get()).second) {
                stack.push_back(child.get());
            }
        }
    }
    return false;
}

// Walks up through parents_; the result includes this node, so a menu cannot be put inside itself.
std::unordered_set<const MenuNode*> MenuNode::lineage() const {
    std::unordered_set<const MenuNode*> out{this};
    std::vector<const MenuNode*> stack{this};
    while (!stack.empty()) {
        const MenuNode* node = stack.back();
        stack.pop_back();
        for (const auto& [parent, places] : node->parents_) {
            if (out.insert(parent).second) {
                stack.push_back(parent);
            }
        }
    }
    return out;
}

// Only children are compared with `item_id`, never this node itself; the first match in
// depth-first, child order wins.
MenuNode::Ptr MenuNode::find(std::string_view item_id) const {
    // A submenu searched once without a match need not be searched again
    // where it stands a second time.
    std::unordered_set<const MenuNode*> searched{this};
    std::vector<std::pair<const MenuNode*, std::size_t>> stack{{this, 0}};
    while (!stack.empty()) {
        auto& [node, next] = stack.back();
        if (next == node->children_.size()) {
            stack.pop_back();
            continue;
        }
        // The index advances through the frame reference before emplace_back, which may move the
        // frame.
        const Ptr& child = node->children_[next++];
        if (child->id == item_id) {
            return child;
        }
        if (searched.insert(child.get()).second) {
            stack.emplace_back(child.get(), 0);
        }
    }
    return nullptr;
}

// The same [rid, id, kind] triple that callers send back to name an existing item.
ipc::Json MenuNode::item_json() const {
    return ipc::JsonArray({rid, id, kind_name(kind)});
}

} // namespace vatuno::core_services
