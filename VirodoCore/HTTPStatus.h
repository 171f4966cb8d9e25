#pragma once

#include <string>
#include <string_view>

namespace virodo {

// The one table of HTTP reason phrases, shared by the service client and the package download.
struct HTTPStatus {
    // The phrase in lower case ("not found"); a status outside the table gets the name of its class
    // ("client error"), and one outside 100 to 599 "server error".
    static std::string reasonPhrase(int status);

    // Every word's first letter in upper case and the rest in lower case, words being separated by
    // white space: "service unavailable" gives "Service Unavailable".
    static std::string capitalizedWords(std::string_view text);
};

} // namespace virodo
