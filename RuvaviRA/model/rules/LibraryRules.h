#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "RuvaviRA/model/ProductState.h"
#include "VirodoCore/Account.h"
#include "VirodoCore/Catalog.h"
#include "VirodoCore/InstallScanner.h"

namespace virodo {

// What the library and product views show, as plain answers from the product, the rules of ProductState
// and the clock: texts, which control stands where and which model call a press makes. The widgets only
// draw these answers, so every choice is tested here without a window. Colours are named by role; the
// widgets map them to the theme.
namespace LibraryRules {

// The two separators of one-line texts: between formats, and after the category.
inline constexpr std::string_view narrowSeparator = " \u00B7 ";
inline constexpr std::string_view wideSeparator = "  \u00B7  ";

enum class Tint { gold, textSecondary, textTertiary, info, success, warning, danger };

Tint toneTint(StatusTone tone);

// --- Cards ----------------------------------------------------------------------------------------------

struct Badge {
    std::string text;
    Tint tint;
    bool operator==(const Badge&) const = default;
};

// "Update", "Coming Soon" or "Beta", in that order of precedence; none for anything else.
std::optional<Badge> badge(const Product& product, const PrimaryAction& action);
// The formats in their fixed order, each by its short name: "AU · VST3 · CLAP".
std::vector<PluginFormat> sortedFormats(const Product& product);
std::string shortFormats(const Product& product);
// The category and the short formats, whichever are not empty, with the wide separator between.
std::string formatLine(const Product& product);

// --- The action button ----------------------------------------------------------------------------------

// What a press does; `none` for labels and texts.
enum class ActionCall { none, install, openApp, cancel, claim };

struct ActionLook {
    enum class Control { nothing, goldButton, quietButton, installedLabel, working, text };
    Control control = Control::nothing;
    std::string text;       // the button's or label's text; empty for `working` and `nothing`
    std::string objectName; // of the control, for tests and outside checks
    ActionCall call = ActionCall::none;
    bool showsSpinner = false; // `working` only
    bool showsCancel = false;  // `working` only: the job can still be cancelled

    bool operator==(const ActionLook&) const = default;
};

// Whether the installation holds an application to open: the first of its items of format app.
bool hasApplication(const InstalledProduct* installation);
ActionLook actionLook(const PrimaryAction& action, bool large, bool hasApplication);

inline constexpr std::string_view cancelHelp = "Cancel the download";

// --- The product menu -----------------------------------------------------------------------------------

enum class MenuItem { showDetails, reveal, reinstall, divider, uninstall };

// The card's context menu, top to bottom.
std::vector<MenuItem> menuItems(const LibraryState& state, const Product& product, Timestamp now = currentTime());
std::string menuText(MenuItem item);

// --- Page frame and grid ----------------------------------------------------------------------------------

inline constexpr double gridMinimumColumn = 270;
inline constexpr double gridMaximumColumn = 420;
inline constexpr double gridSpacing = 22;

struct GridColumns {
    int count = 1;
    double width = 0;
    bool operator==(const GridColumns&) const = default;
};

// As many columns of at least 270 as fit with 22 between them (at least one), sharing the width
// equally up to 420 each.
GridColumns gridColumns(double width);

// "Nothing matches “…”." with the search text as typed.
std::string noMatches(std::string_view searchText);

// --- My Plugins -------------------------------------------------------------------------------------------

enum class LibraryBody { emptyLibrary, noMatches, grid };

// "3 products · 2 installed · 1 update", over the whole library whatever the search.
std::string librarySubtitle(std::size_t products, std::size_t installed, std::size_t updates);
LibraryBody libraryBody(std::size_t libraryCount, std::size_t shownCount);
// "Update All" stands in the header from two pending updates.
bool showsUpdateAll(std::size_t updates);

// --- Discover ---------------------------------------------------------------------------------------------

// The candidate released last (the first in the catalogue among equal dates); the first product when no
// product is released and available; none for an empty catalogue.
std::optional<Product> featured(const std::vector<Product>& products);

struct DiscoverBody {
    enum class Kind { message, products, noMatches };
    Kind kind = Kind::message;
    std::string message;      // `message` only
    bool showsBanner = false; // `products` only
    bool operator==(const DiscoverBody&) const = default;
};

DiscoverBody discoverBody(std::size_t catalogueCount, bool offline, std::size_t visibleCount,
                          std::string_view searchText);
// "Featured", or "Coming Soon" for a product that is coming soon.
std::string featuredCaption(const Product& product);

// --- Updates ----------------------------------------------------------------------------------------------

// "Not checked yet." or "Last checked 3 minutes ago.".
std::string updatesSubtitle(std::optional<Timestamp> lastRefresh, Timestamp now, const std::string& locale = {});
// "0.2.0  →  0.3.0", with "?" for an unknown side.
std::string versionLine(const InstalledProduct* installation, const Product& product);

// --- Product page -----------------------------------------------------------------------------------------

// The summary's paragraphs: pieces between two line feeds, trimmed, the empty ones dropped.
std::vector<std::string> paragraphs(std::string_view text);

struct ActionBar {
    bool showsReveal = false;     // "Show in File Manager"
    bool showsMenu = false;       // the "…" menu
    bool offersReinstall = false; // its "Reinstall" item
    bool showsProgress = false;
    bool operator==(const ActionBar&) const = default;
};

ActionBar actionBar(const LibraryState& state, const Product& product, Timestamp now = currentTime());

// The uninstall confirmation may be answered long after it opened: only a managed installation with no
// job running may be removed when the user confirms.
bool canUninstallNow(const LibraryState& state, const Product& product);
std::string uninstallTitle(const Product& product);
std::string whatsNewCaption(const Release& release);
// The notes, or "No release notes." when there are none.
std::string releaseNotes(const Release& release);

struct DetailsRow {
    std::string label;
    std::string value;
    bool operator==(const DetailsRow&) const = default;
};

std::vector<DetailsRow> detailsRows(const Product& product, const std::string& locale = {});

struct Note {
    std::string text;
    Tint tint;
    bool operator==(const Note&) const = default;
};

// The notes under the installed items: missing bundles, copies elsewhere, an installation not ours.
std::vector<Note> installedNotes(const InstalledProduct& installation);
// The last component of a path and the folder that holds it, from the text alone.
std::string fileName(std::string_view path);
std::string folderOf(std::string_view path);

// --- Account ----------------------------------------------------------------------------------------------

// "<e-mail> · member since March 2024"; empty without an account.
std::string accountSubtitle(const std::optional<Account>& account, const std::string& locale = {});
// "Library updated 3 hours ago"
std::string libraryUpdated(Timestamp lastRefresh, Timestamp now, const std::string& locale = {});
// "Bought · since Mar 5, 2024", "Added by Quillmoor · since …" or "since …".
std::string ownedDetails(const Entitlement& entitlement, const std::string& locale = {});

} // namespace LibraryRules

} // namespace virodo
