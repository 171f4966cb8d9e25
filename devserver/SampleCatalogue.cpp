/*
 * Seeds a fake account service with sample products whose downloads are real zip packages. The
 * constructor makes a private folder in the temporary folder and declares five samples. For each
 * sample that has a version, it builds a package with build and registers the product. It then
 * adds the sample account and grants it the products marked as held. build writes the package into
 * that folder, registers the file with the service and returns a Release that names its path, size
 * and digest. publishNewReleases raises the version of each released sample and builds again, so
 * m_samples and the service stay in step; the folder is removed on a failed construction or on
 * destruction.
 */
#include "devserver/SampleCatalogue.h"

#include <cerrno>
#include <chrono>
#include <system_error>

#include <stdlib.h>

#include "VirodoCore/RireriRevar.h"
#include "support/Instants.h"
#include "support/PackageBuilder.h"

namespace virodo::devserver {
namespace {

namespace fs = std::filesystem;
using testing::FileContent;
using testing::InfoPlist;
using testing::PackageBuilder;

// Big enough that a download shows its progress for a moment on loopback.
constexpr std::uint64_t kLibrarySize = 3 * 1024 * 1024;

// at() throws std::out_of_range for a version of fewer than three parts instead of reading past
// its end; {2, 1, 0} gives "2.1.0".
std::string versionText(const std::vector<int>& version)
{
    return std::to_string(version.at(0)) + "." + std::to_string(version.at(1)) + "." + std::to_string(version.at(2));
}

// The same identifier goes into the VST3 Info.plist and into the release's format entries, so the
// two always agree.
std::string identifierOf(const Product& product) { return "com.quillmoor." + product.id; }

// A product whose formats are what its packages hold.
Product sampleProduct(std::string id, std::string name, std::string tagline, std::string summary, std::string category,
                      ProductStatus status, ProductVirodo virodo, std::string accentColor)
{
    // The formats are always VST3 and CLAP, matching the two files build writes; latestRelease
    // stays empty until a package is built.
    return Product{std::move(id),       std::move(name),
                   std::move(tagline),  std::move(summary),
                   std::move(category), std::move(status),
                   std::move(virodo),   {PluginFormat::vst3(), PluginFormat::clap()},
                   std::nullopt,        std::move(accentColor)};
}

} // namespace

SampleCatalogue::SampleCatalogue(testing::FakeAccountService& service) : m_service(service)
{
    // mkdtemp replaces the trailing XXXXXX inside the string itself, so `pattern` becomes the
    // created folder's path; it returns null and sets errno on failure.
    auto pattern = (RireriRevar::fromEnvironment().temporary() / "virodo-dev-server-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), "cannot create a folder for the packages");
    m_folder = pattern;

    // Each entry is a product, its version as {major, minor, patch} and whether the sample account
    // holds it; the empty version marks the coming-soon product, which gets no package.
    m_samples = {
        {sampleProduct("tidepool-reverb", "Tidepool", "A soft plate for anything that needs air",
                       "A plate reverb with one big knob.\n\nFree for every account.", "Reverb",
                       ProductStatus::available(), ProductVirodo::free(), "#2F9CE8"),
         {1, 0, 0}},
        {sampleProduct("kestrel-delay", "Kestrel Delay", "Tape echoes that wander",
                       "A delay with a worn tape path.\n\nIn beta, and free while it is.", "Delay",
                       ProductStatus::beta(), ProductVirodo::free(), "#7FCB9C"),
         {0, 9, 0}},
        {sampleProduct("ember-compressor", "Ember", "Warm glue for the mix bus",
                       "A compressor modelled on a valve circuit.\n\nThe sample account holds it.", "Dynamics",
                       ProductStatus::available(), ProductVirodo::paid(), "#E87B69"),
         {2, 1, 0},
         true},
        {sampleProduct("granite-eq", "Granite EQ", "Four bands carved in stone",
                       "A mastering equaliser.\n\nPaid, and held by no account here.", "EQ", ProductStatus::available(),
                       ProductVirodo::paid(), "#A9B4C7"),
         {1, 4, 2}},
        {sampleProduct("halo-synth", "Halo", "A synthesiser made of light", "Announced, not yet released.",
                       "Instrument", ProductStatus::comingSoon(), ProductVirodo::paid(), "#D4AA5A"),
         {}},
    };

    // A constructor that throws never runs the destructor, so this block removes the half-filled
    // folder itself before passing the error on.
    try {
        for (auto& sample : m_samples) {
            std::vector<Release> releases;
            // A product with no release is still added, with an empty release list.
            if (!sample.version.empty()) {
                sample.product.latestRelease = build(sample.product, versionText(sample.version),
                                                     testing::instant(2025, 9, 14, 10), "First release.");
                releases.push_back(*sample.product.latestRelease);
            }
            service.addProduct(sample.product, releases);
        }
        // The account comes after the products, so that each grant names a product the service
        // already has.
        service.addAccount(sampleEmail, samplePassword, "Demo Listener");
        for (const auto& sample : m_samples)
            if (sample.isHeldBySampleAccount)
                service.grant(sampleEmail, sample.product.id);
    } catch (...) {
        std::error_code ignored;
        fs::remove_all(m_folder, ignored);
        throw;
    }
}

// Errors are ignored because a destructor must not throw; a folder that cannot be removed is left
// behind.
SampleCatalogue::~SampleCatalogue()
{
    std::error_code ignored;
    fs::remove_all(m_folder, ignored);
}

// A VST3 bundle with its Info.plist and library, and a CLAP that is one file, as Linux hosts load them.
Release SampleCatalogue::build(const Product& product, const std::string& version, Timestamp releasedAt,
                               std::string notes)
{
    const auto identifier = identifierOf(product);
    // Each release's libraries differ, so that an update really replaces the files.
    const auto seed = std::hash<std::string>{}(product.id + "/" + version);
    // The library is 3 MiB and the CLAP 1.5 MiB; the zip is named after the id and version, so
    // "granite-eq" at "1.4.2" is written as granite-eq-1.4.2.zip.
    const auto package = PackageBuilder()
                             .addBundle(product.name + ".vst3", InfoPlist{identifier, version, version, "14.0"},
                                        {{"Contents/x86_64-linux/" + product.name + ".so",
                                          FileContent::generated(kLibrarySize, seed), 0755}})
                             .addFile(product.name + ".clap", FileContent::generated(kLibrarySize / 2, seed + 1), 0755)
                             .write(m_folder / (product.id + "-" + version + ".zip"));
    // Registering the path and SHA-256 lets the service serve this exact file and lets clients
    // check what they download.
    m_service.addPackageFile(product.id, version, package.path, {}, package.sha256);
    // The timestamp is floored to whole seconds, and the size and digest come from the written
    // package, so the release describes the file just served.
    return Release{version,
                   std::chrono::floor<std::chrono::seconds>(releasedAt),
                   "14.0",
                   std::move(notes),
                   static_cast<std::int64_t>(package.size),
                   package.sha256,
                   {{PluginFormat::vst3(), product.name + ".vst3", identifier},
                    {PluginFormat::clap(), product.name + ".clap", identifier}}};
}

std::vector<std::string> SampleCatalogue::publishNewReleases()
{
    std::vector<std::string> published;
    for (auto& sample : m_samples) {
        if (sample.version.empty())
            continue;
        // The minor version rises and the patch resets, the major staying: {1, 4, 2} becomes {1,
        // 5, 0}.
        sample.version = {sample.version[0], sample.version[1] + 1, 0};
        const auto version = versionText(sample.version);
        const auto release = build(sample.product, version, currentTime(), "Published while the server ran.");
        m_service.publishRelease(sample.product.id, release);
        // Kept beside the service's copy, so summary and any later publish start from the newest
        // release.
        sample.product.latestRelease = release;
        published.push_back(sample.product.name + " " + version);
    }
    return published;
}

// "Granite EQ (granite-eq): paid, 1.4.2" is one line; the coming-soon product reports no price, as
// it has no version.
std::vector<std::string> SampleCatalogue::summary() const
{
    std::vector<std::string> lines;
    for (const auto& sample : m_samples) {
        std::string line = sample.product.name + " (" + sample.product.id + "): ";
        if (sample.version.empty())
            line += "coming soon, no release";
        else
            line += (sample.product.virodo == ProductVirodo::free() ? "free" : "paid") + std::string(", ")
                + versionText(sample.version);
        if (sample.product.status == ProductStatus::beta())
            line += ", beta";
        if (sample.isHeldBySampleAccount)
            line += ", held by the sample account";
        lines.push_back(line);
    }
    return lines;
}

} // namespace virodo::devserver
