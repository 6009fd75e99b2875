#pragma once
// Runs one function on a named thread with an explicitly sized stack and hands
// its result back through the join. Used for building the application context,
// whose construction keeps large values in one frame.
#include <pthread.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "util/result.hpp"

namespace vatuno::app {

inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

// Err: the thread could not be created (the system's error text).
// Ok(nullopt): the thread ran but its function produced no value (it failed).
template <class T>
Result<std::optional<T>> run_on_thread(const char* name, std::size_t stack_size,
                                       std::function<std::optional<T>()> body) {
    struct Job {
        std::function<std::optional<T>()> body;
        std::string name;
        std::optional<T> result;
    } job{std::move(body), name, std::nullopt};

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    int rc = pthread_attr_setstacksize(&attr, stack_size);
    pthread_t thread{};
    if (rc == 0) {
        rc = pthread_create(
            &thread, &attr,
            [](void* p) -> void* {
                auto* j = static_cast<Job*>(p);
                pthread_setname_np(pthread_self(), j->name.substr(0, 15).c_str());
                j->result = j->body();
                return nullptr;
            },
            &job);
    }
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        return fail(std::strerror(rc));
    }
    pthread_join(thread, nullptr);
    return std::move(job.result);
}

// The stack size in effect on the calling thread (0 when unknown).
inline std::size_t current_thread_stack_size() {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) {
        return 0;
    }
    std::size_t size = 0;
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
    return size;
}

} // namespace vatuno::app
