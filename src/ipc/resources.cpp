/*
 * Maps ids to shared resources under one mutex, with ids taken from a pre-incremented counter, so
 * the first id is 1. Lookups return shared pointers, so a resource stays alive for its holder
 * after it leaves the table.
 */
#include "ipc/resources.hpp"

namespace vatuno::ipc {

ResourceId ResourceTable::add(std::shared_ptr<Resource> resource) {
    std::lock_guard lock(mutex_);
    ResourceId rid = ++next_;
    entries_.emplace(rid, std::move(resource));
    return rid;
}

std::shared_ptr<Resource> ResourceTable::get(ResourceId rid) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(rid);
    return it == entries_.end() ? nullptr : it->second;
}

bool ResourceTable::close(ResourceId rid) {
    std::shared_ptr<Resource> resource;
    {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(rid);
        if (it == entries_.end()) {
            return false;
        }
        resource = std::move(it->second);
        entries_.erase(it);
    }
    // Runs after the lock is released, so on_close may call back into the table without
    // deadlocking.
    resource->on_close();
    return true;
}

void ResourceTable::clear() {
    // Declared before the lock, so the dropped resources are destroyed after the mutex is
    // released.
    std::map<ResourceId, std::shared_ptr<Resource>> dropped;
    std::lock_guard lock(mutex_);
    dropped.swap(entries_);
}

} // namespace vatuno::ipc
