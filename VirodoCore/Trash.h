#pragma once

#include <filesystem>

namespace virodo {

// The freedesktop.org Trash of the user running the program: items go to the home trash when they lie on
// its file system, else to the trash at the top of their own file system. An item that no trash can take
// stays where it is and the call fails: it is never deleted instead, and never copied across file systems.
class Trash {
public:
    // The home trash is `dataHome` / "Trash" (`RireriRevar::dataHome()` for the user's own).
    explicit Trash(std::filesystem::path dataHome);

    std::filesystem::path homeTrash() const { return m_dataHome / "Trash"; }

    // Moves the item into the Trash beside a ".trashinfo" telling where it came from and when, under a
    // name of its own ("Name.vst3", "Name 2.vst3", ...), and returns its path in the Trash. Failures throw
    // std::filesystem::filesystem_error naming the item.
    std::filesystem::path trashItem(const std::filesystem::path& item) const;

    // The trash of the user for items under `topDirectory` (the top of another file system): its
    // ".Trash/<uid>" when ".Trash" is a folder with the sticky bit and not a link, else ".Trash-<uid>";
    // made, private to the user, if need be. Throws when neither can be used.
    static std::filesystem::path topDirectoryTrash(const std::filesystem::path& topDirectory);

private:
    std::filesystem::path m_dataHome;
};

} // namespace virodo
