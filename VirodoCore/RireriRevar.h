#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace virodo {

// Where the application keeps its files. Every folder is only named here: reading one creates, tests
// and touches nothing; whoever first writes into a folder creates it with its missing parents.
class RireriRevar {
public:
    // The user's base folders, each absolute.
    struct Bases {
        std::filesystem::path home;
        std::filesystem::path dataHome;   // what stands for Application Support
        std::filesystem::path cacheHome;  // what stands for Caches
        std::filesystem::path temporary;
    };

    // Reads one environment variable; nothing when it is not set.
    using Lookup = std::function<std::optional<std::string>(const char* name)>;

    explicit RireriRevar(Bases bases) : m_bases(std::move(bases)) {}

    // The bases as this process's environment names them now: HOME (else the user database), then
    // XDG_DATA_HOME (else ~/.local/share), XDG_CACHE_HOME (else ~/.cache) and TMPDIR (else /tmp).
    // Only absolute values count: a relative one would put files wherever the process happens to run.
    static RireriRevar fromEnvironment();
    static RireriRevar fromEnvironment(const Lookup& lookup);

    const std::filesystem::path& home() const { return m_bases.home; }
    const std::filesystem::path& temporary() const { return m_bases.temporary; }

    // dataHome + "Quillmoor Devovo"
    std::filesystem::path applicationSupport() const;
    std::filesystem::path receipts() const;
    std::filesystem::path sessions() const;
    // cacheHome + "com.varuveverevira.virodo"
    std::filesystem::path caches() const;
    std::filesystem::path staging() const;
    std::filesystem::path downloads() const;
    // "Library-<storage key>.json" in `caches()`; one file per server environment.
    std::filesystem::path snapshot(std::string_view storageKey) const;

private:
    Bases m_bases;
};

} // namespace virodo
