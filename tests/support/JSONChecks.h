#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "VirodoCore/Encoding.h"

namespace virodo::testing {

// Reads `text` as a T and checks that writing it back in the compact form gives exactly `written`.
template <class T>
T decodeExpectingWritten(std::string_view text, std::string_view written)
{
    T value = QuillmoorJSON::decoder().decode<T>(text);
    EXPECT_EQ(QuillmoorJSON::encoder(false).encode(value), written) << "read from " << text;
    return value;
}

// A text that must not read, and where the failure is reported.
struct DecodingFailure {
    std::string text;
    std::string codingPath;
    std::string description = {}; // checked when not empty
};

template <class T>
void expectDecodingFailures(const std::vector<DecodingFailure>& failures)
{
    for (const auto& failure : failures) {
        try {
            QuillmoorJSON::decoder().decode<T>(failure.text);
            ADD_FAILURE() << "read " << failure.text;
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.codingPath(), failure.codingPath) << failure.text;
            if (!failure.description.empty()) {
                EXPECT_EQ(error.description(), failure.description) << failure.text;
            }
        }
    }
}

} // namespace virodo::testing
