#pragma once

#include <filesystem>
#include <string>

namespace virodo {

// The freedesktop.org Trash of the user running the program: items go to the home trash when they lie on
// its file system and mount (a rename reaches it), else to the trash at the top of their own mount. An item that no
// trash can take stays where it is and the call fails: it is never deleted instead, and never copied across file
// systems.
class Trash {
public:
    // The home trash is `dataHome` / "Trash" (`RireriRevar::dataHome()` for the user's own).
    explicit Trash(std::filesystem::path dataHome);

    std::filesystem::path homeTrash() const { return m_dataHome / "Trash"; }

    // Moves the item into the Trash beside a ".trashinfo" telling where it came from and when, under a
    // name of its own ("Name.vst3", "Name 2.vst3", ...), and returns its path in the Trash. The record is
    // synced before the item moves. Failures throw
    // std::filesystem::filesystem_error naming the item.
    std::filesystem::path trashItem(const std::filesystem::path& item) const;
    // The same for an item that was set aside from `origin` on its own file system: the Trash tells
    // `origin` as where it came from.
    std::filesystem::path trashItem(const std::filesystem::path& item, const std::filesystem::path& origin) const;

    // The trash that would take the item, made ready (folders created); throws as `trashItem` would, so
    // that a caller can learn before changing anything whether the item could be trashed.
    std::filesystem::path trashFor(const std::filesystem::path& item) const;

    // Removes the records that tell `origin` as where an item came from but whose item never arrived (a
    // move cut short between writing the record and moving the item), and those of the item's name that a
    // kill left empty or cut short before they told anything. Never throws.
    void removeRecordsWithoutItem(const std::filesystem::path& origin) const;

    // The trash of the user for items under `topDirectory` (the top of another file system): its
    // ".Trash/<uid>" when ".Trash" is a folder with the sticky bit and not a link, else ".Trash-<uid>";
    // made, private to the user, if need be. Throws when neither can be used.
    static std::filesystem::path topDirectoryTrash(const std::filesystem::path& topDirectory);

private:
    // Where an item at `location` goes: its trash, and the text its record keeps as its path.
    struct Destination {
        std::filesystem::path trash;
        std::string recordedPath;
    };
    Destination destinationFor(const std::filesystem::path& item, const std::filesystem::path& location) const;

    std::filesystem::path m_dataHome;
};

} // namespace virodo
