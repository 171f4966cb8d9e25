/*
 * Answers the views' questions about a product from a LibraryState. A running job comes first,
 * then the scanned installation, then the account's entitlements, and together they decide the
 * status line and the main button. Ownership either scans the entitlements through `best` for each
 * product or, for lists over the whole catalogue, uses Holdings, which indexes them in one pass.
 * The list functions copy catalogue products and never change the state.
 */
#include "RuvaviRA/model/ProductState.h"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <numeric>
#include <ostream>

#include <QCollator>
#include <QString>

#include "VirodoCore/UnicodeText.h"

namespace virodo::ProductState {

namespace {

// Returns a pointer into the state's map, or null; it stays valid only while the state is
// unchanged.
const InstallJob* jobOf(const LibraryState& state, const Product& product)
{
    const auto found = state.jobs.find(product.id);
    return found == state.jobs.end() ? nullptr : &found->second;
}

const InstalledProduct* installationOf(const LibraryState& state, const Product& product)
{
    const auto found = state.installed.find(product.id);
    return found == state.installed.end() ? nullptr : &found->second;
}

// A managed installation whose version orders before the latest release; a copy put there by other
// means is never updated, only installed over.
bool hasManagedUpdate(const InstalledProduct* installation, const Product& product)
{
    // A null installation gives false before any member is read.
    return installation && installation->isManaged && installation->needsUpdate(product.latestRelease);
}

bool isComingSoon(const Product& product)
{
    // A product with no latest release counts as coming soon whatever its status says.
    return product.status == ProductStatus::comingSoon() || !product.latestRelease;
}

Ownership ownershipBy(const Entitlement* best, Timestamp at)
{
    // Being the best entitlement is not enough: an expired best entitlement still gives `none`.
    return best && best->isActive(at) ? Ownership::owned : Ownership::none;
}

// The order of checks sets precedence: a running job wins; for an owner, the release and
// installation decide; for anyone else, only the catalogue status and price decide.
PrimaryAction primaryActionOf(const LibraryState& state, const Product& product, bool canDownload)
{
    if (const auto* job = jobOf(state, product))
        return PrimaryAction::working(*job);
    const auto* installation = installationOf(state, product);
    if (canDownload) {
        // With no release to fetch, an owner sees the installed version if anything is installed,
        // even a copy that is not managed.
        if (!product.latestRelease)
            return installation ? PrimaryAction::installed(installation->version) : PrimaryAction::noRelease();
        if (hasManagedUpdate(installation, product))
            return PrimaryAction::update(product.latestRelease->version);
        // An unmanaged copy falls through to `install`, so installing over it is offered.
        if (installation && installation->isManaged)
            return PrimaryAction::installed(installation->version);
        return PrimaryAction::install(product.latestRelease->version);
    }
    if (isComingSoon(product))
        return PrimaryAction::comingSoon();
    // A free product that is not owned can be claimed; a paid one gets no button.
    if (product.virodo == ProductVirodo::free())
        return PrimaryAction::claim();
    return PrimaryAction::none();
}

} // namespace

std::optional<Product> product(const LibraryState& state, std::string_view id)
{
    // This is a linear search, so with duplicate identifiers the first one wins.
    const auto found = std::ranges::find(state.products, id, &Product::id);
    if (found == state.products.end())
        return std::nullopt;
    return *found;
}

Ownership ownership(const LibraryState& state, const Product& product, Timestamp at)
{
    const auto entitlement = best(state.entitlements, product.id, at);
    return ownershipBy(entitlement ? &*entitlement : nullptr, at);
}

Holdings::Holdings(const LibraryState& state, Timestamp at) : m_at(at)
{
    m_best.reserve(state.entitlements.size());
    // As `best` chooses: the first of a product's entitlements that no later one outranks.
    for (const auto& entitlement : state.entitlements) {
        // `try_emplace` keeps the first entitlement seen for each product. A later one replaces it
        // only if it outranks the current holder at `m_at`, so on equal rank the earlier one
        // stays. The keys are views of each entitlement's productId, so the state must outlive
        // this object.
        const auto [found, first] = m_best.try_emplace(entitlement.productId, &entitlement);
        if (!first && entitlement.outranks(*found->second, at))
            found->second = &entitlement;
    }
}

const Entitlement* Holdings::best(std::string_view productId) const
{
    const auto found = m_best.find(productId);
    return found == m_best.end() ? nullptr : found->second;
}

Ownership Holdings::ownership(const Product& product) const { return ownershipBy(best(product.id), m_at); }

bool canDownload(const LibraryState& state, const Product& product, Timestamp now)
{
    return ownership(state, product, now) == Ownership::owned;
}

StatusLine status(const LibraryState& state, const Product& product, Timestamp now)
{
    // A job's label shows even for a product that is not installed.
    if (const auto* job = jobOf(state, product))
        return {job->label(), StatusTone::attention};
    if (const auto* installation = installationOf(state, product)) {
        // An update outranks damage: installing the update repairs the installation too.
        if (hasManagedUpdate(installation, product))
            return {"Update available \u00B7 " + product.latestRelease->version, StatusTone::attention};
        // An operation cut short and not yet taken back shows what reinstalling it would mend.
        if (!installation->missing.empty() || installation->isBeingRepaired)
            return {"Damaged \u00B7 reinstall", StatusTone::problem};
        // A managed installation of unknown version reads as "Installed · ?".
        if (installation->isManaged)
            return {"Installed \u00B7 " + installation->version.value_or("?"), StatusTone::positive};
        return {"Installed manually", StatusTone::positive};
    }
    // This point is reached only when there is no job and nothing is installed.
    if (ownership(state, product, now) == Ownership::none) {
        if (isComingSoon(product))
            return {"Coming soon", StatusTone::neutral};
        if (product.virodo == ProductVirodo::free())
            return {"Free", StatusTone::neutral};
        return {"Locked", StatusTone::neutral};
    }
    // Owned, but there is nothing to download yet because no latest release is listed.
    if (!product.latestRelease)
        return {"Unlocked \u00B7 release coming", StatusTone::neutral};
    return {"Ready to install", StatusTone::neutral};
}

PrimaryAction primaryAction(const LibraryState& state, const Product& product, Timestamp now)
{
    return primaryActionOf(state, product, canDownload(state, product, now));
}

PrimaryAction primaryAction(const LibraryState& state, const Product& product, const Holdings& holdings)
{
    return primaryActionOf(state, product, holdings.ownership(product) == Ownership::owned);
}

std::vector<OwnedProduct> ownedProducts(const LibraryState& state, Timestamp now)
{
    // One Holdings for the whole catalogue avoids a scan of the entitlements for each product.
    // Expired best entitlements are kept, since only `ownership` checks `isActive`.
    const Holdings holdings(state, now);
    std::vector<OwnedProduct> owned;
    for (const auto& product : state.products) {
        if (const auto* entitlement = holdings.best(product.id))
            owned.push_back({product, *entitlement});
    }
    // People sort names the way a file manager does: case aside, "Delay 2" before "Delay 10".
    QCollator collator;
    collator.setCaseSensitivity(Qt::CaseInsensitive);
    collator.setNumericMode(true);
    // Names are converted once, and then indices are sorted, so no comparison converts a string
    // and each record is moved only once.
    std::vector<QString> names;
    names.reserve(owned.size());
    for (const auto& entry : owned)
        names.push_back(QString::fromStdString(entry.product.name));
    std::vector<std::size_t> order(owned.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // The stable sort keeps catalogue order among names the collator ranks as equal, such as
    // "Delay" and "delay".
    std::ranges::stable_sort(order,
                             [&](std::size_t a, std::size_t b) { return collator.compare(names[a], names[b]) < 0; });

    std::vector<OwnedProduct> sorted;
    sorted.reserve(owned.size());
    for (const auto index : order)
        sorted.push_back(std::move(owned[index]));
    return sorted;
}

std::vector<Product> libraryProducts(const LibraryState& state, Timestamp now)
{
    const Holdings holdings(state, now);
    std::vector<Product> products;
    std::ranges::copy_if(state.products, std::back_inserter(products), [&](const Product& product) {
        // An installation alone is enough, so a manually installed product the account never held
        // is listed too.
        return installationOf(state, product) || holdings.best(product.id);
    });
    return products;
}

std::vector<Product> updates(const LibraryState& state, Timestamp now)
{
    std::vector<Product> products;
    std::ranges::copy_if(state.products, std::back_inserter(products), [&](const Product& product) {
        // The installation check runs first and short-circuits, so the entitlement scan runs only
        // for products that have an update.
        return hasManagedUpdate(installationOf(state, product), product) && canDownload(state, product, now);
    });
    return products;
}

bool matchesSearch(const Product& product, std::string_view searchText)
{
    // Blanks are space separators and the tab; a line break is kept.
    const auto trimmed = UnicodeText::trimmedHorizontalSpace(searchText);
    // The trimmed text is decoded as UTF-8, so the case-insensitive match works on characters
    // rather than bytes.
    const auto needle = QString::fromUtf8(trimmed.data(), static_cast<qsizetype>(trimmed.size()));
    // Blank text, or text of only spaces and tabs, matches every product.
    if (needle.isEmpty())
        return true;
    const auto contains = [&needle](const std::string& text) {
        return QString::fromStdString(text).contains(needle, Qt::CaseInsensitive);
    };
    // The fields are tried in this order, and the first hit ends the search.
    return contains(product.name) || contains(product.category) || contains(product.tagline)
        || std::ranges::any_of(product.formats,
                               [&](const PluginFormat& format) { return contains(format.displayName()); });
}

} // namespace virodo::ProductState

namespace virodo {

std::ostream& operator<<(std::ostream& stream, StatusTone tone)
{
    // Every enumerator returns inside the switch; the trailing return covers a value outside the
    // enum.
    switch (tone) {
    case StatusTone::positive:
        return stream << "positive";
    case StatusTone::attention:
        return stream << "attention";
    case StatusTone::problem:
        return stream << "problem";
    case StatusTone::neutral:
        return stream << "neutral";
    }
    return stream;
}

std::ostream& operator<<(std::ostream& stream, const StatusLine& line)
{
    return stream << "\"" << line.text << "\" (" << line.tone << ")";
}

std::ostream& operator<<(std::ostream& stream, const PrimaryAction& action)
{
    // The table is indexed by Kind's underlying value, so it must follow the enum's order.
    static constexpr const char* names[] = {"install",    "update", "installed", "working",
                                            "comingSoon", "claim",  "noRelease", "none"};
    stream << names[static_cast<int>(action.kind())];
    // An `installed` action with no version prints "installed(nil)", which keeps it apart from the
    // bare names of the other kinds.
    if (action.version())
        stream << "(" << *action.version() << ")";
    else if (action.kind() == PrimaryAction::Kind::installed)
        stream << "(nil)";
    // A `working` action's job follows in parentheses, as the job's own stream output.
    if (action.job())
        stream << "(" << *action.job() << ")";
    return stream;
}

} // namespace virodo
