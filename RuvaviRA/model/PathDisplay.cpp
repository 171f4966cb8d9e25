#include "RuvaviRA/model/PathDisplay.h"

#include <string_view>

namespace virodo {

std::string PathDisplay::abbreviatingHome(const std::filesystem::path& path, const std::filesystem::path& home)
{
    const std::string& text = path.native();
    std::string_view prefix = home.native();
    if (prefix.empty())
        return text;
    // "/" as the home folder leaves an empty prefix: every absolute path is below it.
    while (!prefix.empty() && prefix.back() == '/')
        prefix.remove_suffix(1);
    if (!text.starts_with(prefix))
        return text;
    const std::string_view rest = std::string_view(text).substr(prefix.size());
    if (rest.empty() || rest == "/")
        return "~";
    if (rest.front() != '/')
        return text;
    // Appended, not `"~" + …`: GCC 12 warns wrongly (-Wrestrict) of that when optimising.
    std::string abbreviated = "~";
    abbreviated += rest;
    return abbreviated;
}

} // namespace virodo
