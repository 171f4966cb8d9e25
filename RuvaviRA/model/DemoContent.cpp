/*
 * Builds the demo's fixed library and its private working folder. make() assembles an account, two
 * products, one entitlement and an installed record, with every time an offset back from `now`.
 * The installed record lists the latest release's components at the standard install locations of
 * `home`, at an older version than the release, so the demo shows an update. DemoFolders::prepare
 * picks the root through rootPath, creates the folder or reopens it without following links, and
 * checks its owner and mode before returning it.
 */
#include "RuvaviRA/model/DemoContent.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "VirodoCore/FileDescriptor.h"

namespace virodo {

namespace {

using std::chrono::seconds;

Product tormelin(Timestamp now)
{
    // 172,800 seconds puts the release exactly two days before `now`.
    Release release{
        .version = "0.3.0",
        .releasedAt = now - seconds(172'800),
        .minimumSystemVersion = "14.0",
        .notes = "In-session tracing in VST 3 hosts, Live mode with loudness and space analysis, comparison sets, "
                 "and a PDF report.",
        .size = 18'400'000,
        .sha256 = std::string(64, '0'),
        .components = {{PluginFormat::app(), "Tormelin.app"}, {PluginFormat::vst3(), "Quillmoor Tormel.vst3"}},
    };
    // Only this product carries a latestRelease, which installedTormelin reads its components
    // from.
    return Product{
        .id = "tormelin",
        .name = "Tormelin",
        .tagline = "See what your plugins actually do.",
        .summary = "Tormelin places a plugin between two measurement points, drives it with controlled test signals "
                   "and shows what comes out: frequency and phase response, harmonics and intermodulation, dynamics, "
                   "attack and release, the stereo field, transients and latency.\n\n"
                   "Analyse offline in the standalone host, or inside your session with Tormelin IN and OUT around "
                   "the plugin: as Audio Units in Logic Pro and as VST3 plugins in Cubase, Live, Reaper, Studio One "
                   "and Bitwig.",
        .category = "Analysis",
        .status = ProductStatus::available(),
        .virodo = ProductVirodo::paid(),
        .formats = {PluginFormat::au(), PluginFormat::vst3(), PluginFormat::app()},
        .artworkURL = std::nullopt,
        .accentColor = "#2F9CE8",
        .storeURL = std::nullopt,
        .latestRelease = std::move(release),
    };
}

// With no release and a coming-soon status, this product has nothing to install and needs no time.
Product vellisant()
{
    return Product{
        .id = "vellisant",
        .name = "Vellisant",
        .tagline = "Phase that moves with the beat.",
        .summary = "Vellisant changes the phase of a sound instead of its level, and moves that change with the "
                   "music: locked to the host tempo, triggered by a sidechain such as the kick, or played from MIDI.",
        .category = "Phase & Rhythm",
        .status = ProductStatus::comingSoon(),
        .virodo = ProductVirodo::paid(),
        .formats = {PluginFormat::au(), PluginFormat::vst3(), PluginFormat::clap(), PluginFormat::aax()},
        .artworkURL = std::nullopt,
        .accentColor = "#F2A445",
        .storeURL = std::nullopt,
        .latestRelease = std::nullopt,
    };
}

// The previous release's bundles, where an install with the default folders would have put them.
InstalledProduct installedTormelin(const Product& product, const std::filesystem::path& home,
                                   const SystemFolders& system)
{
    // Behind the release's "0.3.0", so the installed product reads as out of date.
    const std::string version = "0.2.0";
    const auto locations = InstallLocations::standard(home, system);
    InstalledProduct installed{.productId = product.id, .version = version, .isManaged = true};
    // A component whose format has no folder in the standard locations is left out rather than
    // given a guessed path.
    for (const auto& component : product.latestRelease->components) {
        if (const auto folder = locations.folder(component.format))
            installed.items.push_back({.format = component.format,
                                       .path = (*folder / component.bundleName).string(),
                                       .bundleIdentifier = std::nullopt,
                                       .version = version});
    }
    return installed;
}

// Only a non-empty value starting with '/' counts. An empty or relative value gives nothing, which
// sends rootPath to the temporary folder.
std::optional<std::filesystem::path> absolutePath(const std::optional<std::string>& value)
{
    if (!value || value->empty() || value->front() != '/')
        return std::nullopt;
    return std::filesystem::path(*value);
}

// Every failure in prepare ends here, so the caller always gets a filesystem_error that names the
// root.
[[noreturn]] void refuse(const std::filesystem::path& root, std::error_code error)
{
    throw std::filesystem::filesystem_error("cannot use the demo folder", root, error);
}

} // namespace

DemoContent DemoContent::make(Timestamp now, const std::filesystem::path& home, const SystemFolders& system)
{
    // The installed record is built from the product before the product is moved into the list.
    auto product = tormelin(now);
    auto installed = installedTormelin(product, home, system);
    // The account was created 40 days ago (3,456,000 s), the entitlement was granted 30 days ago
    // (2,592,000 s), and the last refresh was 3 minutes ago (180 s).
    return DemoContent{
        .account = Account{.id = "usr_demo",
                           .name = "Ada Brennan",
                           .email = "ada.brennan@example.com",
                           .createdAt = now - seconds(3'456'000)},
        .products = {std::move(product), vellisant()},
        .entitlements = {Entitlement{.id = "ent_demo",
                                     .productId = "tormelin",
                                     .kind = EntitlementKind::full(),
                                     .source = "Demo purchase",
                                     .grantedAt = now - seconds(2'592'000),
                                     .expiresAt = std::nullopt}},
        .installed = {{"tormelin", std::move(installed)}},
        .lastRefresh = now - seconds(180),
    };
}

std::filesystem::path DemoFolders::rootPath(const RireriRevar::Lookup& lookup)
{
    // The runtime folder already belongs to one user, so the name needs no uid. The temporary
    // folder is shared, so the uid is appended below to keep users apart.
    if (const auto runtime = absolutePath(lookup("XDG_RUNTIME_DIR")))
        return *runtime / "quillmoor-access-demo";
    return RireriRevar::fromEnvironment(lookup).temporary() / ("quillmoor-access-demo-" + std::to_string(::getuid()));
}

DemoFolders DemoFolders::prepare()
{
    // A variable that is unset (getenv returns null) reads as nothing, the same as a missing key
    // in any other lookup.
    return prepare([](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    });
}

DemoFolders DemoFolders::prepare(const RireriRevar::Lookup& lookup)
{
    const auto root = rootPath(lookup);
    // EEXIST is tolerated so an existing root is reused. Whatever sits at that name, even a link,
    // is then judged by the checks below.
    if (::mkdir(root.c_str(), 0700) != 0 && errno != EEXIST)
        refuse(root, std::error_code(errno, std::generic_category()));
    // Judge the folder through a descriptor that cannot follow a link, so the folder checked is the one
    // made private, even if the name is swapped in between.
    const FileDescriptor folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.isOpen()) {
        // With O_DIRECTORY a link reads as "not a directory"; name it for what it is.
        const int error = errno;
        // lstat looks at the name itself, so a symbolic link is reported as ELOOP; any other
        // failure keeps its own error.
        struct stat link { };
        refuse(root,
               std::error_code(::lstat(root.c_str(), &link) == 0 && S_ISLNK(link.st_mode) ? ELOOP : error,
                               std::generic_category()));
    }
    struct stat info { };
    // The status comes from the open descriptor, not the name, so it describes the very folder
    // that was opened.
    if (::fstat(folder.get(), &info) != 0)
        refuse(root, std::error_code(errno, std::generic_category()));
    // A folder someone else created is refused before any attempt to change its mode.
    if (info.st_uid != ::getuid())
        refuse(root, std::make_error_code(std::errc::permission_denied));
    // The mask keeps the setuid, setgid and sticky bits, so any of them also triggers the change.
    // For example, mode 0755 is changed to 0700, while exactly 0700 skips the fchmod call.
    if ((info.st_mode & 07777) != 0700 && ::fchmod(folder.get(), 0700) != 0)
        refuse(root, std::error_code(errno, std::generic_category()));
    // Reached only once the root is a real folder owned by this user with mode 0700.
    return DemoFolders{root};
}

} // namespace virodo
