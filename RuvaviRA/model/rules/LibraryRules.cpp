/*
 * Turns product, installation and job state into the texts, badges, controls and menus that the
 * library views show. Local helpers join strings, look up a product's installation by id, trim
 * ASCII whitespace and strip trailing slashes. The public functions combine these with
 * ProductState's download rule and with LocaleFormats for dates, sizes and relative times. Each
 * answer is built from its arguments alone, and nothing is kept between calls, so they may be
 * called in any order.
 */
#include "RuvaviRA/model/rules/LibraryRules.h"

#include <algorithm>
#include <filesystem>
#include <ranges>

#include "RuvaviRA/model/rules/LocaleFormats.h"

namespace virodo::LibraryRules {

namespace {

// The separator goes only between parts: {"AU", "VST3"} with " · " gives "AU · VST3", and an empty
// list gives an empty string.
std::string join(const std::vector<std::string>& parts, std::string_view separator)
{
    std::string result;
    for (std::size_t index = 0; index < parts.size(); ++index) {
        if (index > 0)
            result += separator;
        result += parts[index];
    }
    return result;
}

// Null when the product has no entry in state.installed; the pointer stays valid only while that
// map is unchanged.
const InstalledProduct* installationOf(const LibraryState& state, const Product& product)
{
    const auto found = state.installed.find(product.id);
    return found == state.installed.end() ? nullptr : &found->second;
}

// The six ASCII whitespace characters, whatever the locale.
bool isSpace(char character)
{
    return character == ' ' || character == '\t' || character == '\n' || character == '\r' || character == '\v'
        || character == '\f';
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

// A path's text without the trailing slashes that name the same file, the root itself kept.
std::string_view withoutTrailingSlashes(std::string_view path)
{
    // Keeping size above one preserves a lone root: "/a//" becomes "/a" and "///" becomes "/".
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    return path;
}

} // namespace

// Neutral, and any value outside the listed cases, falls through to textTertiary.
Tint toneTint(StatusTone tone)
{
    switch (tone) {
    case StatusTone::positive:
        return Tint::success;
    case StatusTone::attention:
        return Tint::gold;
    case StatusTone::problem:
        return Tint::danger;
    case StatusTone::neutral:
        break;
    }
    return Tint::textTertiary;
}

// The action is checked first, so the product's beta status matters only when the action is
// neither an update nor coming soon.
std::optional<Badge> badge(const Product& product, const PrimaryAction& action)
{
    if (action.kind() == PrimaryAction::Kind::update)
        return Badge{"Update", Tint::gold};
    if (action.kind() == PrimaryAction::Kind::comingSoon)
        return Badge{"Coming Soon", Tint::textSecondary};
    if (product.status == ProductStatus::beta())
        return Badge{"Beta", Tint::info};
    return std::nullopt;
}

std::vector<PluginFormat> sortedFormats(const Product& product)
{
    auto formats = product.formats;
    // The stable sort keeps formats that compare equal in their listed order.
    std::ranges::stable_sort(formats, std::less<>{});
    return formats;
}

std::string shortFormats(const Product& product)
{
    std::vector<std::string> names;
    for (const auto& format : sortedFormats(product))
        names.push_back(format.shortName());
    return join(names, narrowSeparator);
}

std::string formatLine(const Product& product)
{
    std::vector<std::string> parts;
    // Each part is a copy, so moving it out leaves the product untouched; an empty category or
    // format list drops its part along with the separator.
    for (auto part : {product.category, shortFormats(product)})
        if (!part.empty())
            parts.push_back(std::move(part));
    return join(parts, wideSeparator);
}

bool hasApplication(const InstalledProduct* installation)
{
    // A null installation has no application; otherwise any item of app format counts.
    return installation && std::ranges::any_of(installation->items, [](const InstalledItem& item) {
               return item.format == PluginFormat::app();
           });
}

ActionLook actionLook(const PrimaryAction& action, bool large, bool hasApplication)
{
    using Control = ActionLook::Control;
    switch (action.kind()) {
    case PrimaryAction::Kind::install:
        return {Control::goldButton, "Install", "installButton", ActionCall::install};
    case PrimaryAction::Kind::update:
        // The large form appends the action's version, or nothing when the action has none.
        return {Control::goldButton, large ? "Update to " + action.version().value_or("") : "Update", "updateButton",
                ActionCall::install};
    case PrimaryAction::Kind::installed:
        if (hasApplication)
            return {Control::quietButton, "Open", "openButton", ActionCall::openApp};
        return {Control::installedLabel, "Installed", "installedLabel", ActionCall::none};
    case PrimaryAction::Kind::working: {
        // Cancel is shown only when the action carries a job that reports itself cancellable; the
        // spinner shows only in the small form.
        const bool cancellable = action.job() && action.job()->isCancellable();
        return {Control::working, "", "workingRow", ActionCall::cancel, !large, cancellable};
    }
    case PrimaryAction::Kind::comingSoon:
        if (large)
            return {Control::text, "Coming Soon", "comingSoonText", ActionCall::none};
        // The small card gets no control for coming soon; the badge already says "Coming Soon"
        // there.
        return {};
    case PrimaryAction::Kind::claim:
        return {Control::goldButton, "Get", "claimButton", ActionCall::claim};
    case PrimaryAction::Kind::noRelease:
        return {Control::text, "Not released yet", "notReleasedText", ActionCall::none};
    case PrimaryAction::Kind::none:
        break;
    }
    return {};
}

std::vector<MenuItem> menuItems(const LibraryState& state, const Product& product, Timestamp now)
{
    // Show Details always comes first; a product that is not installed gets nothing else.
    std::vector<MenuItem> items{MenuItem::showDetails};
    const auto* installation = installationOf(state, product);
    if (!installation)
        return items;
    items.push_back(MenuItem::reveal);
    // Reinstall and Uninstall need a managed installation and no running job for this product;
    // Reinstall also needs the download rule to allow it and a latest release.
    if (installation->isManaged && !state.jobs.contains(product.id)) {
        if (ProductState::canDownload(state, product, now) && product.latestRelease)
            items.push_back(MenuItem::reinstall);
        items.push_back(MenuItem::divider);
        items.push_back(MenuItem::uninstall);
    }
    return items;
}

std::string menuText(MenuItem item)
{
    switch (item) {
    case MenuItem::showDetails:
        return "Show Details";
    case MenuItem::reveal:
        return "Show in File Manager";
    case MenuItem::reinstall:
        return "Reinstall";
    case MenuItem::uninstall:
        return "Uninstall\u2026";
    case MenuItem::divider:
        // The divider has no text and returns an empty string.
        break;
    }
    return {};
}

GridColumns gridColumns(double width)
{
    // Width 600 gives 622 / 292 = 2.13, so 2 columns of (600 - 22) / 2 = 289. Width 500 gives 1
    // column whose share of 500 is clamped to 420. A negative width still gives one column,
    // clamped to 0.
    const int count = std::max(1, static_cast<int>((width + gridSpacing) / (gridMinimumColumn + gridSpacing)));
    const double share = (width - gridSpacing * (count - 1)) / count;
    return {count, std::clamp(share, 0.0, gridMaximumColumn)};
}

std::string noMatches(std::string_view searchText)
{
    return "Nothing matches \u201C" + std::string(searchText) + "\u201D.";
}

std::string librarySubtitle(std::size_t products, std::size_t installed, std::size_t updates)
{
    // An empty library shows the invitation text and no counts.
    if (products == 0)
        return "Everything you unlock appears here.";
    // Products and installed always appear, and updates only when nonzero. Singular and plural are
    // chosen for products and updates only, so (3, 2, 1) gives "3 products · 2 installed · 1
    // update".
    std::vector<std::string> parts{std::to_string(products) + (products == 1 ? " product" : " products"),
                                   std::to_string(installed) + " installed"};
    if (updates != 0)
        parts.push_back(std::to_string(updates) + (updates == 1 ? " update" : " updates"));
    return join(parts, narrowSeparator);
}

LibraryBody libraryBody(std::size_t libraryCount, std::size_t shownCount)
{
    // An empty library wins over the search, so it never reads as no matches.
    if (libraryCount == 0)
        return LibraryBody::emptyLibrary;
    return shownCount == 0 ? LibraryBody::noMatches : LibraryBody::grid;
}

bool showsUpdateAll(std::size_t updates) { return updates >= 2; }

std::optional<Product> featured(const std::vector<Product>& products)
{
    const Product* best = nullptr;
    for (const auto& product : products) {
        // Products with no latest release, and products that are coming soon, cannot be featured.
        if (!product.latestRelease || product.status == ProductStatus::comingSoon())
            continue;
        // The strict comparison keeps the earlier-listed product when release dates are equal.
        if (!best || best->latestRelease->releasedAt < product.latestRelease->releasedAt)
            best = &product;
    }
    if (best)
        return *best;
    if (products.empty())
        return std::nullopt;
    // With no candidate the first product is used, even when it is coming soon.
    return products.front();
}

DiscoverBody discoverBody(std::size_t catalogueCount, bool offline, std::size_t visibleCount,
                          std::string_view searchText)
{
    using Kind = DiscoverBody::Kind;
    // An empty catalogue shows a message whether or not a search is typed.
    if (catalogueCount == 0)
        return {Kind::message,
                offline ? "The catalog loads when Quillmoor Devovo can reach the server." : "Loading the catalog\u2026",
                false};
    // The banner shows only when products are listed and the search is empty.
    if (visibleCount > 0)
        return {Kind::products, "", searchText.empty()};
    return {Kind::noMatches, "", false};
}

std::string featuredCaption(const Product& product)
{
    return product.status == ProductStatus::comingSoon() ? "Coming Soon" : "Featured";
}

std::string updatesSubtitle(std::optional<Timestamp> lastRefresh, Timestamp now, const std::string& locale)
{
    if (!lastRefresh)
        return "Not checked yet.";
    return "Last checked " + LocaleFormats::relative(*lastRefresh, now, locale) + ".";
}

std::string versionLine(const InstalledProduct* installation, const Product& product)
{
    // Either side reads "?" when unknown: no installation or no installed version on the left, no
    // latest release on the right.
    const auto installed = installation && installation->version ? *installation->version : "?";
    const auto latest = product.latestRelease ? product.latestRelease->version : "?";
    return installed + "  \u2192  " + latest;
}

std::vector<std::string> paragraphs(std::string_view text)
{
    std::vector<std::string> result;
    // A plain search: the clang of clang-tidy cannot read std::views::split in GCC 12's <ranges>.
    for (std::size_t start = 0; start <= text.size();) {
        // Find gives npos when no blank line follows, and the clamp lets the last piece run to the
        // end.
        const std::size_t end = std::min(text.find("\n\n", start), text.size());
        const auto paragraph = trimmed(text.substr(start, end - start));
        if (!paragraph.empty())
            result.emplace_back(paragraph);
        // Start skips both line feeds. When start equals the size, the loop runs once more on an
        // empty piece and then ends. With three line feeds, "a\n\n\nb" yields "a" and "\nb", and
        // trimming turns the second into "b".
        start = end + 2;
    }
    return result;
}

ActionBar actionBar(const LibraryState& state, const Product& product, Timestamp now)
{
    const auto* installation = installationOf(state, product);
    const bool running = state.jobs.contains(product.id);
    ActionBar bar;
    bar.showsReveal = installation != nullptr;
    // The menu uses the same managed-and-idle test as menuItems and canUninstallNow, so the card
    // and the page agree.
    bar.showsMenu = installation && installation->isManaged && !running;
    // Reinstall applies the same download rule and latest-release check as the card menu, and only
    // inside a shown menu.
    bar.offersReinstall = bar.showsMenu && ProductState::canDownload(state, product, now) && product.latestRelease;
    bar.showsProgress = running;
    return bar;
}

bool canUninstallNow(const LibraryState& state, const Product& product)
{
    const auto* installation = installationOf(state, product);
    // Checked again when the user confirms, against the state at that moment rather than when the
    // dialog opened.
    return installation && installation->isManaged && !state.jobs.contains(product.id);
}

std::string uninstallTitle(const Product& product) { return "Uninstall " + product.name + "?"; }

std::string whatsNewCaption(const Release& release) { return "What's New in " + release.version; }

std::string releaseNotes(const Release& release) { return release.notes.empty() ? "No release notes." : release.notes; }

std::vector<DetailsRow> detailsRows(const Product& product, const std::string& locale)
{
    std::vector<DetailsRow> rows;
    // A release gives four rows from it; without one there is a single Version row, and Formats
    // always closes the list, empty when there are no formats.
    if (const auto& release = product.latestRelease) {
        rows.push_back({"Version", release->version});
        rows.push_back({"Released", LocaleFormats::abbreviatedDate(release->releasedAt, locale)});
        rows.push_back({"Download", LocaleFormats::fileSize(release->size, locale)});
        rows.push_back({"Requires", "macOS " + release->minimumSystemVersion + " or later"});
    } else {
        rows.push_back({"Version", "Not released yet"});
    }
    std::vector<std::string> names;
    for (const auto& format : sortedFormats(product))
        names.push_back(format.displayName());
    rows.push_back({"Formats", join(names, ", ")});
    return rows;
}

std::vector<Note> installedNotes(const InstalledProduct& installation)
{
    std::vector<Note> notes;
    // Missing items are named by file name and other copies by their folder; each note appears
    // only when its list is not empty, and the unmanaged note comes last.
    if (!installation.missing.empty()) {
        std::vector<std::string> names;
        for (const auto& item : installation.missing)
            names.push_back(fileName(item.path));
        notes.push_back({"Missing: " + join(names, ", ") + ". Reinstall to restore.", Tint::danger});
    }
    if (!installation.otherCopies.empty()) {
        std::vector<std::string> folders;
        for (const auto& item : installation.otherCopies)
            folders.push_back(folderOf(item.path));
        notes.push_back(
            {"Also found in " + join(folders, ", ") + ". Hosts may load either copy; remove the one you don't use.",
             Tint::warning});
    }
    if (!installation.isManaged)
        notes.push_back(
            {"Installed without Quillmoor Devovo. Installing replaces it with a managed copy.", Tint::textTertiary});
    return notes;
}

std::string fileName(std::string_view path)
{
    const auto whole = withoutTrailingSlashes(path);
    const auto slash = whole.rfind('/');
    // A path without a slash comes back whole and "/" stays "/"; "/a/b/" gives "b".
    if (slash == std::string_view::npos || whole == "/")
        return std::string(whole);
    return std::string(whole.substr(slash + 1));
}

std::string folderOf(std::string_view path)
{
    const auto whole = withoutTrailingSlashes(path);
    const auto slash = whole.rfind('/');
    if (slash == std::string_view::npos)
        return {};
    // The slash at index 0 keeps the root, so "/b" gives "/". A bare "b" gives an empty string,
    // and the second trim turns "/a//b" into "/a".
    return std::string(withoutTrailingSlashes(slash == 0 ? whole.substr(0, 1) : whole.substr(0, slash)));
}

std::string accountSubtitle(const std::optional<Account>& account, const std::string& locale)
{
    if (!account)
        return {};
    return account->email + " \u00B7 member since " + LocaleFormats::monthAndYear(account->createdAt, locale);
}

std::string libraryUpdated(Timestamp lastRefresh, Timestamp now, const std::string& locale)
{
    return "Library updated " + LocaleFormats::relative(lastRefresh, now, locale);
}

std::string ownedDetails(const Entitlement& entitlement, const std::string& locale)
{
    std::vector<std::string> parts;
    // Only the sources "purchase" and "grant" get a leading word; any other source shows the date
    // part alone.
    if (entitlement.source == "purchase")
        parts.emplace_back("Bought");
    else if (entitlement.source == "grant")
        parts.emplace_back("Added by Quillmoor");
    parts.push_back("since " + LocaleFormats::abbreviatedDate(entitlement.grantedAt, locale));
    return join(parts, narrowSeparator);
}

} // namespace virodo::LibraryRules
