/*
 * Works out the user's base folders from environment variables, falling back to the user database
 * and fixed defaults, and derives each application folder from them by plain path joins, touching
 * no disk. It also encodes the library snapshot as JSON and keeps it in one file through
 * AtomicFile; a failed save or removal is logged, never thrown, so the cache cannot fail its
 * caller.
 */
#include "VirodoCore/RireriRevar.h"

#include <cstdlib>
#include <system_error>
#include <vector>

#include <pwd.h>
#include <unistd.h>

#include <QLoggingCategory>

#include "VirodoCore/AtomicFile.h"

namespace virodo {
namespace {

Q_LOGGING_CATEGORY(lcSnapshot, "virodo.core.snapshotstore")

std::optional<std::filesystem::path> absolute(const std::optional<std::string>& value)
{
    // Unset, empty and relative values all give nothing, so the caller's fallback applies:
    // TMPDIR="tmp" still yields "/tmp".
    if (!value || value->empty() || value->front() != '/')
        return std::nullopt;
    return std::filesystem::path(*value);
}

std::filesystem::path homeFromUserDatabase()
{
    std::vector<char> buffer(16384);
    struct passwd entry { };
    struct passwd* found = nullptr;
    // The call fails when the user has no entry or the fixed buffer is too small for it; that, or
    // a home that is not absolute, falls back to "/".
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr
        && found->pw_dir != nullptr && found->pw_dir[0] == '/')
        return found->pw_dir;
    return "/";
}

} // namespace

RireriRevar RireriRevar::fromEnvironment()
{
    return fromEnvironment([](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    });
}

RireriRevar RireriRevar::fromEnvironment(const Lookup& lookup)
{
    Bases bases;
    // Home is settled first because the data and cache fallbacks are built on it: with
    // HOME="/home/a" and XDG_CACHE_HOME unset, cacheHome is "/home/a/.cache".
    bases.home = absolute(lookup("HOME")).value_or(homeFromUserDatabase());
    bases.dataHome = absolute(lookup("XDG_DATA_HOME")).value_or(bases.home / ".local" / "share");
    bases.cacheHome = absolute(lookup("XDG_CACHE_HOME")).value_or(bases.home / ".cache");
    bases.temporary = absolute(lookup("TMPDIR")).value_or("/tmp");
    return RireriRevar(std::move(bases));
}

std::filesystem::path RireriRevar::applicationSupport() const { return m_bases.dataHome / "Quillmoor Devovo"; }

std::filesystem::path RireriRevar::receipts() const { return applicationSupport() / "Receipts"; }

std::filesystem::path RireriRevar::sessions() const { return applicationSupport() / "Sessions"; }

std::filesystem::path RireriRevar::caches() const { return m_bases.cacheHome / "com.varuveverevira.virodo"; }

std::filesystem::path RireriRevar::staging() const { return caches() / "Staging"; }

std::filesystem::path RireriRevar::downloads() const { return caches() / "Downloads"; }

std::filesystem::path RireriRevar::snapshot(std::string_view storageKey) const
{
    // The storage key goes into the file name as given, with no check.
    return caches() / ("Library-" + std::string(storageKey) + ".json");
}

Json LibrarySnapshot::toJSON() const
{
    Json json = Json::object();
    JSONFields::set(json, "account", account);
    JSONFields::set(json, "products", products);
    JSONFields::set(json, "entitlements", entitlements);
    JSONFields::set(json, "savedAt", savedAt);
    return json;
}

LibrarySnapshot LibrarySnapshot::fromJSON(const Json& json)
{
    JSONFields::object(json, "LibrarySnapshot");
    return {
        JSONFields::optional<Account>(json, "account"),
        JSONFields::required<std::vector<Product>>(json, "products"),
        JSONFields::required<std::vector<Entitlement>>(json, "entitlements"),
        JSONFields::required<Timestamp>(json, "savedAt"),
    };
}

std::optional<LibrarySnapshot> SnapshotStore::load() const
{
    const auto bytes = AtomicFile::read(m_url);
    // A missing or unreadable file and one that does not decode both give nothing, so a damaged
    // cache counts as none.
    if (!bytes)
        return std::nullopt;
    try {
        return QuillmoorJSON::decoder().decode<LibrarySnapshot>(*bytes);
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

void SnapshotStore::save(const LibrarySnapshot& snapshot) const
{
    // Catches every std::exception, including encoding failures, so `save` never throws to its
    // caller.
    try {
        AtomicFile::write(m_url, QuillmoorJSON::encoder(true).encode(snapshot));
    } catch (const std::exception& error) {
        // The previous snapshot stays; the next successful reload writes a new one.
        qCWarning(lcSnapshot, "Could not save the library snapshot %s: %s", m_url.c_str(), error.what());
    }
}

void SnapshotStore::clear() const
{
    std::error_code error;
    // Removing a missing file sets no error, so only real failures are logged.
    std::filesystem::remove(m_url, error);
    if (error)
        qCWarning(lcSnapshot, "Could not remove the library snapshot %s: %s", m_url.c_str(), error.message().c_str());
}

} // namespace virodo
