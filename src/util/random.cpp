/*
 * Fills buffers from getrandom, looping because one call may return fewer bytes than asked;
 * random_u64 fills its eight bytes the same way.
 */
#include "util/random.hpp"

#include <cerrno>
#include <cstdlib>
#include <sys/random.h>

namespace vatuno {

void random_bytes(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            // An interrupted call is retried; any other failure aborts.
            if (errno == EINTR) {
                continue;
            }
            std::abort();
        }
        done += static_cast<std::size_t>(n);
    }
}

std::uint64_t random_u64() {
    std::uint64_t value = 0;
    random_bytes({reinterpret_cast<std::uint8_t*>(&value), sizeof value});
    return value;
}

} // namespace vatuno
