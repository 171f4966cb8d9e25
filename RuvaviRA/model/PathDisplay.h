#pragma once

#include <filesystem>
#include <string>

namespace virodo {

// Folders as the windows show them: the home folder reads as "~". Only a leading home path that ends at a
// component boundary is replaced, so "/home/al" never shortens "/home/alice/x"; the rest stays as stored.
struct PathDisplay {
    // "~" for the home folder itself, "~/rest" below it, the path unchanged otherwise (also when `home`
    // is empty). A trailing "/" of `home` is ignored.
    static std::string abbreviatingHome(const std::filesystem::path& path, const std::filesystem::path& home);
};

} // namespace virodo
