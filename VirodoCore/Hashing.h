/*
 * Builds one hash for a record out of the hashes of its fields. hashValues folds each argument's
 * ValueHash into a seed with combineHash from left to right, so the same values in another order
 * generally hash differently. ValueHash uses std::hash by default and is specialised for time
 * points, optionals and vectors, which recurse into their element type.
 */
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

namespace virodo {

inline void combineHash(std::size_t& seed, std::size_t value)
{
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

// How one field feeds a record's hash: std::hash where the standard library has one.
template <class T>
struct ValueHash {
    std::size_t operator()(const T& value) const { return std::hash<T>{}(value); }
};

template <class Clock, class Duration>
struct ValueHash<std::chrono::time_point<Clock, Duration>> {
    std::size_t operator()(const std::chrono::time_point<Clock, Duration>& value) const
    {
        // Only the tick count is hashed, so time points of different clocks with equal counts hash
        // alike.
        return std::hash<typename Duration::rep>{}(value.time_since_epoch().count());
    }
};

template <class T>
struct ValueHash<std::optional<T>> {
    std::size_t operator()(const std::optional<T>& value) const
    {
        // Seeding with has_value gives an empty optional the hash 0 and mixes a 1 into an engaged
        // one.
        std::size_t seed = value.has_value();
        if (value)
            combineHash(seed, ValueHash<T>{}(*value));
        return seed;
    }
};

template <class T>
struct ValueHash<std::vector<T>> {
    std::size_t operator()(const std::vector<T>& values) const
    {
        // Seeding with the size mixes the length in, so for example an empty vector and one
        // holding a zero start from different seeds.
        std::size_t seed = values.size();
        for (const auto& value : values)
            combineHash(seed, ValueHash<T>{}(value));
        return seed;
    }
};

// The hash of a record from all its fields, in declaration order.
template <class... Ts>
std::size_t hashValues(const Ts&... values)
{
    std::size_t seed = 0;
    (combineHash(seed, ValueHash<Ts>{}(values)), ...);
    return seed;
}

} // namespace virodo
