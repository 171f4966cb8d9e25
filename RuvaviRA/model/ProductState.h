#pragma once

#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "RuvaviRA/model/InstallJob.h"
#include "VirodoCore/Account.h"
#include "VirodoCore/Catalog.h"
#include "VirodoCore/Encoding.h"
#include "VirodoCore/InstallScanner.h"

namespace virodo {

// What the product rules read of the application's state. The model keeps these four together so that
// every view derives its answers from one place.
struct LibraryState {
    std::vector<Product> products = {};                     // the catalogue, in the service's order
    std::vector<Entitlement> entitlements = {};             // what the account holds
    std::map<std::string, InstalledProduct> installed = {}; // the last scan, by product identifier
    std::map<std::string, InstallJob> jobs = {};            // running installs and updates, by product identifier

    bool operator==(const LibraryState&) const = default;
};

// The colour class of a product's status line.
enum class StatusTone { positive, attention, problem, neutral };

// Where a product stands with the account at a given time.
enum class Ownership { none, owned };

// The line of status under a product.
struct StatusLine {
    std::string text;
    StatusTone tone = StatusTone::neutral;

    bool operator==(const StatusLine&) const = default;
};

// What a product's main button does. `none` is a paid product the account does not hold: nothing can be
// done with it here, so no button shows.
class PrimaryAction {
public:
    enum class Kind { install, update, installed, working, comingSoon, claim, noRelease, none };

    static PrimaryAction install(std::string version) { return PrimaryAction(Kind::install, std::move(version)); }
    static PrimaryAction update(std::string version) { return PrimaryAction(Kind::update, std::move(version)); }
    static PrimaryAction installed(std::optional<std::string> version)
    {
        return PrimaryAction(Kind::installed, std::move(version));
    }
    static PrimaryAction working(InstallJob job) { return PrimaryAction(Kind::working, std::nullopt, std::move(job)); }
    static PrimaryAction comingSoon() { return PrimaryAction(Kind::comingSoon); }
    static PrimaryAction claim() { return PrimaryAction(Kind::claim); }
    static PrimaryAction noRelease() { return PrimaryAction(Kind::noRelease); }
    static PrimaryAction none() { return PrimaryAction(Kind::none); }

    Kind kind() const { return m_kind; }
    // The release to install or update to, or the installed version (which may be unknown); nothing for
    // the other kinds.
    const std::optional<std::string>& version() const { return m_version; }
    // The running job of `working`.
    const std::optional<InstallJob>& job() const { return m_job; }

    bool operator==(const PrimaryAction&) const = default;

private:
    explicit PrimaryAction(Kind kind, std::optional<std::string> version = std::nullopt,
                           std::optional<InstallJob> job = std::nullopt)
        : m_kind(kind), m_version(std::move(version)), m_job(std::move(job))
    {
    }

    Kind m_kind;
    std::optional<std::string> m_version;
    std::optional<InstallJob> m_job;
};

// A catalogue product with the entitlement by which the account holds it (which may have expired).
struct OwnedProduct {
    Product product;
    Entitlement entitlement;

    const std::string& id() const { return product.id; }
    bool operator==(const OwnedProduct&) const = default;
};

std::ostream& operator<<(std::ostream& stream, StatusTone tone);
std::ostream& operator<<(std::ostream& stream, const StatusLine& line);
std::ostream& operator<<(std::ostream& stream, const PrimaryAction& action);

// The questions every view asks of a product, answered afresh from the state on each call: nothing is
// stored or cached, nothing fails. `now` is the moment whose entitlements count.
namespace ProductState {

// The first catalogue product with the identifier.
std::optional<Product> product(const LibraryState& state, std::string_view id);

// `owned` when the product's best entitlement at `at` is in force at `at`.
Ownership ownership(const LibraryState& state, const Product& product, Timestamp at);
// Whether the account may download the product now; its release and installation do not count.
bool canDownload(const LibraryState& state, const Product& product, Timestamp now = currentTime());

// The account's best entitlement to each product at one moment, found in one pass over the entitlements: for
// answers about every product of the catalogue, each of which would otherwise scan them all. It points into
// the state's entitlements, so it lives no longer than the state and is made afresh for each answer.
class Holdings {
public:
    Holdings(const LibraryState& state, Timestamp at);
    // As `best` of the entitlements at `at`; null when none is for the product.
    const Entitlement* best(std::string_view productId) const;
    Ownership ownership(const Product& product) const;

private:
    Timestamp m_at;
    std::unordered_map<std::string_view, const Entitlement*> m_best;
};

StatusLine status(const LibraryState& state, const Product& product, Timestamp now = currentTime());
PrimaryAction primaryAction(const LibraryState& state, const Product& product, Timestamp now = currentTime());
// The same, its ownership from `holdings` (of `state`, at the moment that counts).
PrimaryAction primaryAction(const LibraryState& state, const Product& product, const Holdings& holdings);

// The products the account holds or held, by name as people sort them (case aside, digits as numbers,
// under the current locale); equal names keep the catalogue's order.
std::vector<OwnedProduct> ownedProducts(const LibraryState& state, Timestamp now = currentTime());
// "My Plugins": held (even expired) or installed, in catalogue order.
std::vector<Product> libraryProducts(const LibraryState& state, Timestamp now = currentTime());
// Managed installations older than the latest release that the account may download, in catalogue order.
std::vector<Product> updates(const LibraryState& state, Timestamp now = currentTime());

// Whether the search field's text, trimmed of spaces and tabs, is empty or found ignoring case in the
// name, category, tagline or a format's display name. The summary is never searched.
bool matchesSearch(const Product& product, std::string_view searchText);

} // namespace ProductState

} // namespace virodo
