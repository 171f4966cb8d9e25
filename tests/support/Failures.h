#pragma once

#include <exception>
#include <optional>

#include <gtest/gtest.h>

namespace virodo::testing {

// The E that `call` throws, or nothing (a test failure) when it returns or throws something else.
template <class E, class Call>
std::optional<E> thrownBy(Call&& call)
{
    try {
        call();
    } catch (const E& error) {
        return error;
    } catch (const std::exception& other) {
        ADD_FAILURE() << "threw another error: " << other.what();
        return std::nullopt;
    }
    ADD_FAILURE() << "threw nothing";
    return std::nullopt;
}

} // namespace virodo::testing
