#include "ipc/invoke_key.hpp"

#include <array>
#include <cstdint>

#include "util/random.hpp"
#include "util/z85.hpp"

namespace vatuno::ipc {

std::string draw_invoke_key() {
    std::array<std::uint8_t, 16> bytes{};
    random_bytes(bytes);
    // 16 bytes are a whole number of Z85 groups, so encoding cannot fail.
    return *z85_encode(bytes);
}

bool invoke_keys_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return diff == 0;
}

} // namespace vatuno::ipc
