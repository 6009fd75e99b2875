/*
 * Wraps nlohmann::ordered_map so that the lookups defined here (find, at, count, operator[],
 * emplace) go through locate, which probes slots_ rather than scanning the vector. Insertion
 * appends to the vector first and then calls index_add, which either places the new position or
 * rebuilds a larger table. Erasure lets the base shift the vector and then rebuilds. The vector
 * and slots_ must always describe the same elements, which is why clear and swap act on both.
 */
#pragma once
// An object type for nlohmann::basic_json that keeps insertion order (like
// nlohmann::ordered_map, whose vector it reuses) and finds keys through a
// hash index of positions. The index holds positions, not pointers, so the
// vector may grow and the map may be copied or moved as a whole; erasing a
// key rebuilds the index (erasing from the vector is linear anyway).
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace vatuno::bench {

// The comparator parameter is accepted because basic_json passes one, but no member here uses it;
// keys are matched by equality after hashing.
template <class Key, class T, class IgnoredLess = std::less<Key>,
          class Allocator = std::allocator<std::pair<const Key, T>>>
struct hashed_ordered_map : nlohmann::ordered_map<Key, T, IgnoredLess, Allocator> {
    using Base = nlohmann::ordered_map<Key, T, IgnoredLess, Allocator>;
    using Container = typename Base::Container;
    using typename Base::const_iterator;
    using typename Base::iterator;
    using typename Base::key_type;
    using typename Base::mapped_type;
    using typename Base::size_type;
    using typename Base::value_type;

    // A default-built map has no slots, which locate reads as no keys; the first insertion builds
    // an 8-slot table.
    hashed_ordered_map() = default;
    explicit hashed_ordered_map(const Allocator& alloc) : Base(alloc) {}
    template <class It>
    hashed_ordered_map(It first, It last, const Allocator& alloc = Allocator()) : Base(alloc) {
        // Goes through emplace, so the index is filled, and a key repeated in the range keeps its
        // first value.
        insert(first, last);
    }
    hashed_ordered_map(std::initializer_list<value_type> init, const Allocator& alloc = Allocator())
        : Base(alloc) {
        insert(init.begin(), init.end());
    }

    // When the key is present, the existing element is returned with false and value is left as it
    // was. Otherwise the pair is appended, then indexed, because place reads the key back from
    // that position.
    std::pair<iterator, bool> emplace(std::string_view key, T&& value) {
        if (auto at = locate(key); at != npos) {
            return {this->begin() + static_cast<std::ptrdiff_t>(at), false};
        }
        Container::emplace_back(key_type(key), std::forward<T>(value));
        index_add(this->size() - 1);
        return {std::prev(this->end()), true};
    }
    T& operator[](std::string_view key) { return emplace(key, T{}).first->second; }
    const T& operator[](std::string_view key) const { return at(key); }
    T& at(std::string_view key) {
        if (auto at = locate(key); at != npos) {
            return Container::operator[](at).second;
        }
        throw std::out_of_range("key not found");
    }
    const T& at(std::string_view key) const {
        if (auto at = locate(key); at != npos) {
            return Container::operator[](at).second;
        }
        throw std::out_of_range("key not found");
    }
    size_type count(std::string_view key) const { return locate(key) == npos ? 0 : 1; }
    iterator find(std::string_view key) {
        auto at = locate(key);
        return at == npos ? this->end() : this->begin() + static_cast<std::ptrdiff_t>(at);
    }
    const_iterator find(std::string_view key) const {
        auto at = locate(key);
        return at == npos ? this->end() : this->begin() + static_cast<std::ptrdiff_t>(at);
    }
    size_type erase(std::string_view key) {
        auto it = find(key);
        if (it == this->end()) {
            return 0;
        }
        erase(it);
        return 1;
    }
    iterator erase(iterator pos) { return erase(pos, std::next(pos)); }
    iterator erase(iterator first, iterator last) {
        // The base erase shifts every later element down, so their stored positions go stale.
        // rebuild reindexes all of them and may also shrink the table.
        auto out = Base::erase(first, last);
        rebuild();
        return out;
    }
    template <class It> void insert(It first, It last) {
        for (; first != last; ++first) {
            emplace(first->first, T(first->second));
        }
    }
    std::pair<iterator, bool> insert(const value_type& value) {
        return emplace(value.first, T(value.second));
    }
    void clear() noexcept {
        Container::clear();
        slots_.clear();
    }
    void swap(hashed_ordered_map& other) noexcept {
        Container::swap(other);
        slots_.swap(other.slots_);
    }

private:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);
    // Open addressing, linear probing; a slot holds position + 1, 0 is empty.
    std::vector<std::uint32_t> slots_;

    static std::size_t hash(std::string_view key) { return std::hash<std::string_view>{}(key); }

    // Probes from the hash masked to the table size, which is a power of two, until it finds a
    // matching key or an empty slot. The table is kept at most half full, so an empty slot is
    // always reached. With 8 slots, a hash ending in binary 1011 starts at slot 3.
    std::size_t locate(std::string_view key) const {
        if (slots_.empty()) {
            return npos;
        }
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = hash(key) & mask;; i = (i + 1) & mask) {
            const std::uint32_t slot = slots_[i];
            if (slot == 0) {
                return npos;
            }
            if (Container::operator[](slot - 1).first == key) {
                return slot - 1;
            }
        }
    }
    void place(std::size_t pos) {
        const std::size_t mask = slots_.size() - 1;
        std::size_t i = hash(Container::operator[](pos).first) & mask;
        while (slots_[i] != 0) {
            i = (i + 1) & mask;
        }
        slots_[i] = static_cast<std::uint32_t>(pos + 1);
    }
    // Picks the smallest power of two that is at least 8 and at least twice the element count,
    // then places every position in vector order. For example, 5 elements need 10 slots, which
    // rounds up to 16.
    void rebuild() {
        std::size_t capacity = 8;
        while (capacity < this->size() * 2) {
            capacity *= 2;
        }
        slots_.assign(capacity, 0);
        for (std::size_t pos = 0; pos < this->size(); ++pos) {
            place(pos);
        }
    }
    // Grows when the count including pos would pass half the table. With 8 slots, pos 3 makes 4
    // entries and is placed, while pos 4 makes 5 and rebuilds to 16. An empty table always
    // rebuilds here.
    void index_add(std::size_t pos) {
        if ((pos + 1) * 2 > slots_.size()) {
            rebuild(); // places `pos` too
        } else {
            place(pos);
        }
    }
};

// nlohmann::ordered_json with the hashed object type.
using hashed_ordered_json =
    nlohmann::basic_json<hashed_ordered_map, std::vector, std::string, bool, std::int64_t,
                         std::uint64_t, double, std::allocator, nlohmann::adl_serializer,
                         std::vector<std::uint8_t>>;

} // namespace vatuno::bench
