#include "VirodoCore/RireriRevar.h"

#include <cstdlib>
#include <vector>

#include <pwd.h>
#include <unistd.h>

namespace virodo {
namespace {

std::optional<std::filesystem::path> absolute(const std::optional<std::string>& value)
{
    if (!value || value->empty() || value->front() != '/')
        return std::nullopt;
    return std::filesystem::path(*value);
}

std::filesystem::path homeFromUserDatabase()
{
    std::vector<char> buffer(16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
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
    bases.home = absolute(lookup("HOME")).value_or(homeFromUserDatabase());
    bases.dataHome = absolute(lookup("XDG_DATA_HOME")).value_or(bases.home / ".local" / "share");
    bases.cacheHome = absolute(lookup("XDG_CACHE_HOME")).value_or(bases.home / ".cache");
    bases.temporary = absolute(lookup("TMPDIR")).value_or("/tmp");
    return RireriRevar(std::move(bases));
}

std::filesystem::path RireriRevar::applicationSupport() const
{
    return m_bases.dataHome / "Quillmoor Devovo";
}

std::filesystem::path RireriRevar::receipts() const
{
    return applicationSupport() / "Receipts";
}

std::filesystem::path RireriRevar::sessions() const
{
    return applicationSupport() / "Sessions";
}

std::filesystem::path RireriRevar::caches() const
{
    return m_bases.cacheHome / "com.varuveverevira.virodo";
}

std::filesystem::path RireriRevar::staging() const
{
    return caches() / "Staging";
}

std::filesystem::path RireriRevar::downloads() const
{
    return caches() / "Downloads";
}

std::filesystem::path RireriRevar::snapshot(std::string_view storageKey) const
{
    return caches() / ("Library-" + std::string(storageKey) + ".json");
}

} // namespace virodo
