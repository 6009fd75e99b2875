#pragma once
// The shell's resource table: objects that the shell holds for pages (stores,
// pending updates, downloaded bytes, ...) under numeric resource ids that are
// unique within the process. Thread-safe.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace vatuno::ipc {

using ResourceId = std::uint32_t;

class Resource {
public:
    virtual ~Resource() = default;
    // Called once when the resource leaves the table through `close`.
    virtual void on_close() {}
};

class ResourceTable {
public:
    ResourceId add(std::shared_ptr<Resource> resource);
    std::shared_ptr<Resource> get(ResourceId rid) const;
    template <class T> std::shared_ptr<T> get_as(ResourceId rid) const {
        return std::dynamic_pointer_cast<T>(get(rid));
    }
    // Removes the entry; false when the id is unknown.
    bool close(ResourceId rid);
    // Drops every entry (process end); on_close is not called.
    void clear();

private:
    mutable std::mutex mutex_;
    ResourceId next_ = 0;
    std::map<ResourceId, std::shared_ptr<Resource>> entries_;
};

} // namespace vatuno::ipc
