#pragma once
// The "menu" service: native menus and menu items built by pages. Menus and
// items are resources; the service keeps their tree and a MenuBackend shows it.
// Commands run on the main thread (the service moves them there).
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ipc/service.hpp"
#include "services/core/menu_backend.hpp"
#include "services/core/menu_model.hpp"

namespace vatuno::core_services {

class MenuService final : public ipc::Service {
public:
    // `app_name` fills the texts of the About, Hide and Quit items.
    MenuService(std::shared_ptr<MenuBackend> backend, std::string app_name);

    std::string_view name() const override { return "menu"; }
    Result<void> initialize(ipc::ServiceHost& host, const ipc::Json& settings) override;
    bool handle(ipc::Invocation& call) override;

private:
    using NodePtr = std::shared_ptr<MenuNode>;
    using NodeList = std::vector<NodePtr>;

    Result<ipc::Json> run(const ipc::Invocation& call);
    Result<ipc::Json> run_container(const ipc::Invocation& call, ItemKind kind);
    Result<ipc::Json> add_items(const ipc::Invocation& call, MenuNode& menu);
    Result<ipc::Json> remove_item(const ipc::Invocation& call, MenuNode& menu);
    Result<ipc::Json> run_item(const ipc::Invocation& call, ItemKind kind);
    Result<NodePtr> node_of(ipc::ResourceId rid, ItemKind kind) const;
    // A new node from its options; every node made (nested ones too) lands in
    // `created`, which is registered only when the whole command succeeds.
    Result<NodePtr> build(ItemKind kind, const ipc::Json& options, std::string_view command,
                          std::string_view key, const ipc::Caller& caller, NodeList& created);
    Result<NodeList> read_items(const ipc::Json& list, const MenuNode* container,
                                std::string_view command, std::string_view key,
                                const ipc::Caller& caller, NodeList& created);
    Result<std::shared_ptr<const Image>> read_icon(const ipc::Json& value, std::string_view command,
                                                   std::string_view key) const;
    NodePtr default_menu(NodeList& created);
    void adopt(const NodeList& created);
    void activated(const NodePtr& node);
    std::string next_id() { return std::to_string(++last_id_); }

    std::shared_ptr<MenuBackend> backend_;
    std::string app_name_;
    ipc::ServiceHost* host_ = nullptr;
    ipc::ResourceTable* resources_ = nullptr;
    std::uint64_t last_id_ = 0;
    NodePtr app_menu_;
    std::map<std::string, NodePtr, std::less<>> window_menus_;
};

} // namespace vatuno::core_services
