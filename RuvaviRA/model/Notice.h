#pragma once

#include <optional>
#include <string>

namespace virodo {

// The banner's message after an action. Each notice has an identifier of its own, so that the timer of
// one never removes another that has the same texts.
struct Notice {
    enum class Kind { success, info, error };

    std::string id;
    Kind kind = Kind::info;
    std::string title;
    std::optional<std::string> message;

    static Notice success(std::string title, std::optional<std::string> message = std::nullopt);
    static Notice info(std::string title, std::optional<std::string> message = std::nullopt);
    static Notice error(std::string title, std::optional<std::string> message = std::nullopt);

    bool operator==(const Notice&) const = default;
};

} // namespace virodo
