#pragma once
// The resources service: `close` releases a resource that another command
// handed out ("plugin:resources|close" with `rid`).
#include "ipc/resources.hpp"
#include "ipc/service.hpp"

namespace vatuno::ipc {

class ResourcesService final : public Service {
public:
    explicit ResourcesService(ResourceTable& table) : table_(&table) {}
    std::string_view name() const override { return "resources"; }
    bool handle(Invocation& call) override;

private:
    ResourceTable* table_;
};

} // namespace vatuno::ipc
