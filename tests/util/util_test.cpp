/*
 * Tests Z85 encoding of byte spans, the random byte source, and running a body on a thread with a
 * chosen stack size. z85_encode gives a result that is empty when the input length does not suit
 * the encoding. run_on_thread gives a nested result: the outer layer reports whether the thread
 * could be created, and the inner layer carries the body's own optional.
 */
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <thread>

#include "app/big_stack_thread.hpp"
#include "util/random.hpp"
#include "util/z85.hpp"

namespace vatuno::test {
namespace {

TEST(Z85, EncodesTheReferenceVector) {
    // The example of ZeroMQ RFC 32.
    const std::array<std::uint8_t, 8> bytes{0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B};
    EXPECT_EQ(z85_encode(bytes).value(), "HelloWorld");
    // Three bytes are not a whole four-byte group, so encoding yields no value rather than a
    // padded string.
    EXPECT_FALSE(z85_encode(std::span(bytes).first(3)).has_value());
}

TEST(Z85, SixteenRandomBytesGiveTwentyCharactersThatDiffer) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        std::array<std::uint8_t, 16> bytes{};
        random_bytes(bytes);
        auto key = z85_encode(bytes).value();
        // Each group of four bytes encodes as five characters, so 16 bytes give 4 × 5 = 20
        // characters.
        EXPECT_EQ(key.size(), 20u);
        seen.insert(key);
    }
    // The set drops duplicates, so 100 entries means no two of the 100 random draws encoded alike.
    EXPECT_EQ(seen.size(), 100u);
}

TEST(ContextThread, RunsWithAnEightMebibyteStackAndHandsTheValueBack) {
    auto result = app::run_on_thread<std::size_t>("test-ctx", app::kContextThreadStack, [] {
        return std::optional<std::size_t>(app::current_thread_stack_size());
    });
    ASSERT_TRUE(result.has_value());
    ASSERT_TRUE(result->has_value());
    // The size is read from inside the new thread, so kContextThreadStack must be exactly 8 × 1024
    // × 1024 = 8388608 bytes.
    EXPECT_EQ(**result, 8u * 1024 * 1024);
}

TEST(ContextThread, AFailedBodyIsReportedAsNoValue) {
    auto result = app::run_on_thread<int>("test-ctx", app::kContextThreadStack,
                                          [] { return std::optional<int>(); });
    ASSERT_TRUE(result.has_value());
    // The thread ran, so the outer layer holds a value; the body's empty optional passes through
    // as an empty inner value.
    EXPECT_FALSE(result->has_value());
}

TEST(ContextThread, AnImpossibleStackIsACreationError) {
    // A one-byte stack cannot be created, so the outer layer itself is empty and the body never
    // runs.
    auto result = app::run_on_thread<int>("test-ctx", 1, [] { return std::optional<int>(1); });
    EXPECT_FALSE(result.has_value());
}

} // namespace
} // namespace vatuno::test
