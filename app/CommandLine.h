#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace virodo {

// A rendering mode chosen from the command line: which picture to draw, from what, into where.
struct RenderMode {
    enum class Kind { diskImageBackground, artwork, icon };

    Kind kind;
    // By position after the flag: the output folder; or the icon file, the accent colour and the output file.
    std::vector<std::string> operands;
    std::optional<std::filesystem::path> brandFolder;
    bool firstLaunchHelp = false;

    // "make-dmg-background: ", "make-artwork: " or "make-icon: ".
    std::string errorPrefix() const;

    bool operator==(const RenderMode&) const = default;
};

// Picks and runs the rendering modes before any Qt object exists. A flag counts at its first occurrence
// only, compared whole and case-sensitively; its operands are the arguments right after it, whatever they
// hold. A mode whose operands are missing is passed over, and with no mode left the application starts.
struct CommandLine {
    // The mode `arguments` ask for (element 0 is the program), tried in the order disk-image background,
    // artwork, icon; nothing means: start the application.
    static std::optional<RenderMode> renderMode(const std::vector<std::string>& arguments);

    // Draws the mode's files without a display. Prints nothing on success and returns 0; on failure writes
    // one line, the mode's prefix and the reason, to `errorDescriptor` and returns 1.
    static int run(const RenderMode& mode, const std::string& program, int errorDescriptor = 2);
};

} // namespace virodo
