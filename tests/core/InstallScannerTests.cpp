/*
 * Exercises InstallScanner, which turns catalogue Products into InstalledProduct results from
 * stored receipts and from bundles found in each format's search folders. A product with a
 * readable receipt is managed. Its items are the receipt entries found on disk, refreshed from
 * each bundle's Info.plist, and the rest are missing. Without a receipt, a product is reported
 * only when a safe component name of its release is found, taking the highest short version among
 * its items. Copies found outside the counted folders become otherCopies. The scanner keeps a
 * cache across scans; the last tests check that scan and rescan after disk or catalogue changes
 * give exactly what a scanner with a new cache gives.
 */
#include "VirodoCore/InstallScanner.h"

#include <climits>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <unordered_set>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/Instants.h"
#include "support/TempHome.h"

namespace virodo {

// Lets gtest print failing values readably; "-" marks an absent optional.
void PrintTo(const InstalledItem& item, std::ostream* out)
{
    *out << "{" << item.format << " " << item.path << " " << item.bundleIdentifier.value_or("-") << " "
         << item.version.value_or("-") << "}";
}

// Prints the id, the version and the managed flag, then each of the three item lists under its
// label.
void PrintTo(const InstalledProduct& product, std::ostream* out)
{
    const auto list = [out](const char* label, const std::vector<InstalledItem>& items) {
        *out << " " << label << ":";
        for (const auto& item : items)
            PrintTo(item, out);
    };
    *out << product.productId << " " << product.version.value_or("-") << (product.isManaged ? " managed" : "");
    list("items", product.items);
    list("missing", product.missing);
    list("otherCopies", product.otherCopies);
}

namespace {

namespace fs = std::filesystem;
using testing::instant;
using testing::TempHomeTest;

// Every field but the version and the components is fixed; the hash is 64 'a' characters.
Release releaseOf(std::string version, std::vector<PackageComponent> components = {})
{
    return {std::move(version), instant(2025, 2, 1), "14.0", "", 1024, std::string(64, 'a'), std::move(components)};
}

// Without components the product has no release.
Product productWith(std::string id, std::optional<std::vector<PackageComponent>> components)
{
    // Only the id and the release's components vary between tests; the name, status, price and
    // formats are the same for all.
    Product product{std::move(id),
                    "Echo",
                    "Space",
                    "A reverb.",
                    "Reverb",
                    ProductStatus::available(),
                    ProductVirodo::paid(),
                    {PluginFormat::vst3()}};
    // Only with components is latestRelease set, and always at 2.0.0.
    if (components)
        product.latestRelease = releaseOf("2.0.0", std::move(*components));
    return product;
}

InstallReceipt receiptWith(std::string productId, std::vector<InstalledItem> items, std::string version = "1.2.0")
{
    // The default version 1.2.0 is what most managed products below report, since a receipt's
    // version is the product's.
    return {std::move(productId), "Echo", std::move(version), instant(2025, 3, 5, 14, 7, 9), std::move(items)};
}

// The keys of an Info.plist that the scanner may read.
struct PlistKeys {
    std::optional<std::string> identifier = {};
    std::optional<std::string> shortVersion = {};
    std::optional<std::string> version = {};
};

// Builds a minimal XML plist with only the keys that are set, in a fixed order, so rewriting it
// with same-length values keeps its size.
std::string infoPlist(const PlistKeys& info)
{
    std::string keys;
    const auto key = [&keys](const char* name, const std::optional<std::string>& value) {
        if (value)
            keys += std::string("<key>") + name + "</key><string>" + *value + "</string>";
    };
    key("CFBundleIdentifier", info.identifier);
    key("CFBundleShortVersionString", info.shortVersion);
    key("CFBundleVersion", info.version);
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + keys + "</dict></plist>\n";
}

// Every entry below the folder with what a write would change.
std::map<std::string, std::tuple<fs::file_type, std::uintmax_t, std::int64_t>> treeOf(const fs::path& folder)
{
    // Keyed by path string, so comparing two maps checks the same entries with the same type, size
    // and time.
    std::map<std::string, std::tuple<fs::file_type, std::uintmax_t, std::int64_t>> tree;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        struct stat status { };
        ::lstat(entry.path().c_str(), &status);
        tree[entry.path().string()] = {entry.symlink_status().type(), static_cast<std::uintmax_t>(status.st_size),
                                       static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000
                                           + status.st_mtim.tv_nsec};
    }
    return tree;
}

// Temporary folders stand in for the system's: the machine-wide folders hang from `machine`.
class InstallScannerTest : public TempHomeTest {
protected:
    const fs::path machine = home.root() / "machine";
    // The probe never says writable, so apps default to the home's Applications folder, the
    // configured one for app in these tests.
    const SystemFolders system{machine, [](const fs::path&) { return false; }};
    // The scanner is a copyable value; tests copy it, change locations or cache on the copy, and
    // compare results.
    InstallScanner scanner{InstallLocations::standard(home.home(), system),
                           ReceiptStore(home.dataHome() / "Quillmoor Devovo/Receipts"), home.home(), system};

    fs::path userVST3() const { return home.home() / ".vst3"; }
    // The machine's own VST3 folder, searched after the user's in the VST3 order.
    fs::path systemVST3() const { return machine / "usr/lib/vst3"; }
    fs::path userCLAP() const { return home.home() / ".clap"; }
    fs::path userComponents() const { return home.home() / "Library/Audio/Plug-Ins/Components"; }

    // A bundle folder; without information it has no Info.plist, as most bundles on Linux.
    std::string bundle(const fs::path& folder, const std::string& name, const std::optional<PlistKeys>& info = {}) const
    {
        const auto path = folder / name;
        // Contents is always made, so the bundle is a folder even without an Info.plist.
        fs::create_directories(path / "Contents");
        if (info)
            home.write(path / "Contents/Info.plist", infoPlist(*info));
        return path.string();
    }

    // The product's VST3 bundle with its Info.plist and its CLAP file, with the receipt naming both, as an
    // install at `version` leaves them.
    void install(const std::string& id, const std::string& version) const
    {
        // The bundle's Info.plist and the receipt agree on identifier and version, as after a
        // clean install.
        const auto bundlePath =
            bundle(userVST3(), id + ".vst3", PlistKeys{.identifier = "com.q." + id, .shortVersion = version});
        const auto file = home.write(userCLAP() / (id + ".clap"), "clap").string();
        // The receipt gives the VST3 item an identifier and version, and the CLAP item only its
        // path.
        scanner.receipts.save(
            receiptWith(id, {{PluginFormat::vst3(), bundlePath, "com.q." + id, version}, {PluginFormat::clap(), file}},
                        version));
    }
};

TEST_F(InstallScannerTest, TakesAManagedProductFromItsReceiptAndRefreshesWhatTheBundlesSay)
{
    // A short version and a CFBundleVersion, but no identifier.
    const auto vst3 = bundle(userVST3(), "Echo.vst3", PlistKeys{.shortVersion = "1.2.1", .version = "1210"});
    const auto clap = bundle(userCLAP(), "Echo.clap");
    // This path is never created, so the AU item is missing.
    const auto au = (userComponents() / "Echo.component").string();
    // A copy in the machine's VST3 folder with its own identifier and version.
    const auto twinVST3 =
        bundle(systemVST3(), "Echo.vst3", PlistKeys{.identifier = "com.other", .shortVersion = "1.0"});
    // A copy in the machine's Components folder without an Info.plist.
    const auto twinAU = bundle(machine / "Library/Audio/Plug-Ins/Components", "Echo.component");
    const std::vector<InstalledItem> receiptItems{
        {PluginFormat::vst3(), vst3, "com.quillmoor.echo.vst3", "1.2.0"},
        {PluginFormat::clap(), clap, "com.quillmoor.echo.clap", "1.2.0"},
        {PluginFormat::au(), au, "com.quillmoor.echo.au", "1.2.0"},
    };
    scanner.receipts.save(receiptWith("echo", receiptItems));
    const auto product = productWith("echo",
                                     {{
                                         {PluginFormat::vst3(), "Echo.vst3"},
                                         {PluginFormat::clap(), "Echo.clap"},
                                         {PluginFormat::au(), "Echo.component"},
                                     }});

    // A snapshot of the whole temporary tree, to show that scanning writes nothing.
    const auto before = treeOf(home.root());
    const InstalledProduct expected{
        .productId = "echo",
        // The receipt's version, not the bundles'.
        .version = "1.2.0",
        .items =
            {
                // The short version replaces the receipt's; the identifier the bundle lacks stays.
                {PluginFormat::vst3(), vst3, "com.quillmoor.echo.vst3", "1.2.1"},
                // No Info.plist: exactly as the receipt has it.
                receiptItems[1],
            },
        .missing = {receiptItems[2]},
        .otherCopies =
            {
                {PluginFormat::vst3(), twinVST3, "com.other", "1.0"},
                {PluginFormat::au(), twinAU},
            },
        .isManaged = true,
    };
    // Scanning one product gives an optional; scanning a list gives a map keyed by product id.
    EXPECT_EQ(scanner.scan(product), expected);
    EXPECT_EQ(scanner.scan(std::vector{product}), (std::map<std::string, InstalledProduct>{{"echo", expected}}));
    EXPECT_EQ(treeOf(home.root()), before);
}

TEST_F(InstallScannerTest, KeepsAManagedProductWhoseBundlesAreAllGone)
{
    const std::vector<InstalledItem> gone{
        {PluginFormat::vst3(), (userVST3() / "Echo.vst3").string(), "com.quillmoor.echo", "1.0.0"},
        {PluginFormat::clap(), (userCLAP() / "Echo.clap").string()},
    };
    scanner.receipts.save(receiptWith("echo", gone, "1.0.0"));
    scanner.receipts.save(receiptWith("empty", {}, "3.0"));

    // No release, so only the receipt is used. Every item is missing, the version is the
    // receipt's, and nothing else is searched, so there are no other copies.
    EXPECT_EQ(scanner.scan(productWith("echo", std::nullopt)), (InstalledProduct{"echo", "1.0.0", {}, gone, {}, true}));
    // A receipt with no items still makes a managed product.
    EXPECT_EQ(scanner.scan(productWith("empty", std::nullopt)), (InstalledProduct{"empty", "3.0", {}, {}, {}, true}));
}

TEST_F(InstallScannerTest, MatchesReceiptPathsToHitsWhateverTheirSpelling)
{
    bundle(userVST3(), "Echo.vst3");
    // Library is made so that the "Library/.." spelling resolves through a real folder.
    fs::create_directories(home.home() / "Library");
    const auto h = home.home().string();
    const std::string spellings[] = {
        h + "/./.vst3/Echo.vst3",
        h + "//.vst3///Echo.vst3",
        h + "/Library/../.vst3/Echo.vst3",
        h + "/.vst3/Echo.vst3/",
    };
    // The same receipt is overwritten with each spelling in turn.
    for (const auto& path : spellings) {
        SCOPED_TRACE(path);
        const InstalledItem item{PluginFormat::vst3(), path, "com.quillmoor.echo", "1.2.0"};
        scanner.receipts.save(receiptWith("echo", {item}));
        // The item comes back with the receipt's spelling, not a normalised path.
        EXPECT_EQ(scanner.scan(productWith("echo", {{{PluginFormat::vst3(), "Echo.vst3"}}})),
                  (InstalledProduct{"echo", "1.2.0", {item}, {}, {}, true}));
    }
}

TEST_F(InstallScannerTest, CountsAnUnmanagedProductFromItsConfiguredFolderFirst)
{
    const auto h = home.home();
    struct Case {
        std::string name; // the bundle, also the product's identifier
        PluginFormat format;
        std::optional<fs::path> configured;
        std::vector<fs::path> copies; // in search order
        std::size_t itemCount;        // the first copies are the items, the rest other copies
    };
    // Each case lists where copies are made in search order and how many of them count as items.
    // twins shows that with no copy in the user's folder, both machine copies are items.
    const Case cases[] = {
        {"both.vst3", PluginFormat::vst3(), {}, {userVST3(), systemVST3()}, 1},
        {"twin.vst3", PluginFormat::vst3(), {}, {systemVST3()}, 1},
        {"twins.vst3", PluginFormat::vst3(), {}, {systemVST3(), machine / "usr/local/lib/vst3"}, 2},
        {"custom.vst3", PluginFormat::vst3(), h / "custom", {h / "custom", userVST3()}, 1},
        {"spelled.vst3", PluginFormat::vst3(), h / "x/.././.vst3/", {h / "x/.././.vst3/", systemVST3()}, 1},
        // Applications: the user's folder is the configured one here, the machine's its twin.
        {"both.app", PluginFormat::app(), {}, {h / "Applications", machine / "Applications"}, 1},
        {"machine.app", PluginFormat::app(), {}, {machine / "Applications"}, 1},
    };
    fs::create_directories(h / "x");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case works on its own copy, so a configured folder does not carry into later cases.
        auto scannerForCase = scanner;
        if (c.configured)
            scannerForCase.locations.setFolder(*c.configured, c.format);
        InstalledProduct expected{.productId = c.name};
        for (const auto& folder : c.copies) {
            bundle(folder, c.name);
            // The first itemCount copies go to items and the rest to otherCopies, matching the
            // search order.
            auto& list = expected.items.size() < c.itemCount ? expected.items : expected.otherCopies;
            list.push_back({c.format, (folder / c.name).string()});
        }
        // No receipt and no Info.plist, so the product is unmanaged with no version.
        EXPECT_EQ(scannerForCase.scan(productWith(c.name, {{{c.format, c.name}}})), expected);
    }
}

TEST_F(InstallScannerTest, GivesAnUnmanagedProductTheHighestVersionOfItsItems)
{
    struct Case {
        std::string id;
        std::optional<std::string> vst3;
        std::optional<std::string> clap;
        std::optional<std::string> expected;
    };
    // Versions compare numerically by part, so 1.10.0 is above 1.9.0. 2.0 and 2.0.0 compare equal,
    // and the VST3 item, found first, gives its spelling.
    const Case cases[] = {
        {"numeric", "1.9.0", "1.10.0", "1.10.0"},
        {"numeric-falling", "1.10.0", "1.9.0", "1.10.0"},
        // Equal versions: the first found stands.
        {"equal", "2.0", "2.0.0", "2.0"},
        {"equal-swapped", "2.0.0", "2.0", "2.0.0"},
        {"one", std::nullopt, "1.0", "1.0"},
        // Every bundle carries a CFBundleVersion, which never stands in for the short version.
        {"none", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // CFBundleVersion is 99 everywhere; if it counted, every case would report 99.
        const auto vst3 = bundle(userVST3(), c.id + ".vst3", PlistKeys{.shortVersion = c.vst3, .version = "99"});
        const auto clap = bundle(userCLAP(), c.id + ".clap", PlistKeys{.shortVersion = c.clap, .version = "99"});
        // A higher version outside the configured folder is an other copy and does not count.
        const auto twin = bundle(systemVST3(), c.id + ".vst3", PlistKeys{.shortVersion = "9.0.0"});

        const auto found = scanner.scan(productWith(c.id,
                                                    {{
                                                        {PluginFormat::vst3(), c.id + ".vst3"},
                                                        {PluginFormat::clap(), c.id + ".clap"},
                                                    }}));
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->version, c.expected);
        EXPECT_EQ(found->items,
                  (std::vector<InstalledItem>{{PluginFormat::vst3(), vst3, std::nullopt, c.vst3},
                                              {PluginFormat::clap(), clap, std::nullopt, c.clap}}));
        // The twin's higher version is read but does not raise the product's version.
        EXPECT_EQ(found->otherCopies,
                  (std::vector<InstalledItem>{{PluginFormat::vst3(), twin, std::nullopt, "9.0.0"}}));
        EXPECT_FALSE(found->isManaged);
    }
}

TEST_F(InstallScannerTest, LooksOnlyForSafeBundleNames)
{
    const auto h = home.home();
    // The lv2 folder and its bundle exist, so only the name or format rules can keep Echo.lv2 from
    // being found.
    scanner.locations.setFolder(h / "lv2", PluginFormat("lv2"));
    // What each unsafe name would find if it were looked for.
    bundle(h, "Echo.vst3");
    bundle(userVST3(), "Echo.vst");
    bundle(userVST3(), ".vst3");
    bundle(h / "lv2", "Echo.lv2");
    bundle(userComponents(), "Echo.vst3");

    // A path out of the folder, an extension the format does not use, a bare extension, an unknown
    // format, and another format's extension. Each has a bundle waiting, yet none is looked up, so
    // the product is absent.
    EXPECT_EQ(scanner.scan(productWith("echo",
                                       {{
                                           {PluginFormat::vst3(), "../Echo.vst3"},
                                           {PluginFormat::vst3(), "Echo.vst"},
                                           {PluginFormat::vst3(), ".vst3"},
                                           {PluginFormat("lv2"), "Echo.lv2"},
                                           {PluginFormat::au(), "Echo.vst3"},
                                       }})),
              std::nullopt);
}

TEST_F(InstallScannerTest, LooksForEveryReceiptNameOnceBesideTheRelease)
{
    const auto current = bundle(userVST3(), "Echo.vst3");
    const auto twin = bundle(systemVST3(), "Echo.vst3");
    const auto legacyTwin = bundle(systemVST3(), "Echo Legacy.vst3");
    const std::vector<InstalledItem> receiptItems{
        {PluginFormat::vst3(), current},
        // The same name elsewhere is not searched a second time.
        {PluginFormat::vst3(), (home.home() / "old/Echo.vst3").string()},
        // A bundle of an older release, gone from where it was installed but still found elsewhere.
        {PluginFormat::vst3(), (userVST3() / "Echo Legacy.vst3").string()},
    };
    scanner.receipts.save(receiptWith("echo", receiptItems));

    // The current bundle is the item, and both older paths are missing. Echo.vst3's machine copy
    // shows once, and the legacy name, searched because the receipt names it, adds its machine
    // copy.
    EXPECT_EQ(scanner.scan(productWith("echo", {{{PluginFormat::vst3(), "Echo.vst3"}}})),
              (InstalledProduct{"echo",
                                "1.2.0",
                                {receiptItems[0]},
                                {receiptItems[1], receiptItems[2]},
                                {{PluginFormat::vst3(), twin}, {PluginFormat::vst3(), legacyTwin}},
                                true}));
}

TEST_F(InstallScannerTest, FindsInAListedFolderExactlyTheNamesItHolds)
{
    // Enough names that the folder is listed and names share slots of the lookup table.
    for (int index = 0; index < 60; ++index)
        home.write(userCLAP() / ("Echo " + std::to_string(index) + ".clap"), "clap");
    struct Case {
        std::string name;
        bool isThere;
    };
    const Case cases[] = {
        {"Echo 0.clap", true},       {"Echo 59.clap", true},
        {"Echo 60.clap", false},     {"echo 1.clap", false}, // only the other case is there
        {"Echo 1.clap.clap", false},                         // a name that is there is a prefix of it
        {"Echo .clap", false},                               // a prefix of names that are there
        {"Echo 12.clap", true},      {"Echo 1.clap", true},
        {"Echo 12 .clap", false},    {"Echo 120.clap", false},
    };
    std::vector<Product> products;
    std::map<std::string, InstalledProduct> expected;
    for (const auto& c : cases) {
        // Appended, not `"p" + …`: GCC 12 warns wrongly (-Wrestrict) of that when optimising.
        const auto id = std::string("p").append(std::to_string(products.size()));
        // Each case is its own product, p0, p1 and so on, looking for one CLAP name.
        products.push_back(productWith(id, {{{PluginFormat::clap(), c.name}}}));
        // Scanned alone, few names are looked up and each is tested on its own.
        const auto alone = scanner.scan(products.back());
        if (c.isThere) {
            // Unmanaged, no version, one item at the name in the user's CLAP folder.
            const InstalledProduct found{id, std::nullopt, {{PluginFormat::clap(), (userCLAP() / c.name).string()}}};
            EXPECT_EQ(alone, found) << c.name;
            expected.emplace(id, found);
        } else {
            EXPECT_EQ(alone, std::nullopt) << c.name;
        }
    }
    // Padding, more names than are tested one by one, so that the folder is listed before the cases are looked up.
    std::vector<Product> padded;
    padded.reserve(10 + products.size());
    // Ten padding products look for Pad.clap, which is absent, so they add lookups but no results.
    for (int index = 0; index < 10; ++index)
        padded.push_back(
            productWith(std::string("pad").append(std::to_string(index)), {{{PluginFormat::clap(), "Pad.clap"}}}));
    padded.insert(padded.end(), products.begin(), products.end());
    // After listing, every case must match what its lone scan found: exact case, and no prefix or
    // extension matches.
    EXPECT_EQ(scanner.scan(padded), expected);
}

TEST_F(InstallScannerTest, CountsAnythingAtAWantedNameAsAHitEvenForATurnedOffFormat)
{
    // A plain file, not a bundle folder, sits at the wanted name.
    const auto plainFile = home.write(userVST3() / "Plain.vst3", "not a bundle").string();
    // AAX starts turned off; VST3 is turned off here.
    scanner.locations.setEnabled(false, PluginFormat::vst3());
    const auto aax = bundle(machine / "Library/Application Support/Avid/Audio/Plug-Ins", "Echo.aaxplugin",
                            PlistKeys{.identifier = "com.quillmoor.echo.aax", .shortVersion = "1.1"});

    // Both count although their formats are off. The version 1.1 comes from the AAX bundle, and
    // the plain file has none.
    EXPECT_EQ(scanner.scan(productWith("echo",
                                       {{
                                           {PluginFormat::vst3(), "Plain.vst3"},
                                           {PluginFormat::aax(), "Echo.aaxplugin"},
                                       }})),
              (InstalledProduct{"echo",
                                "1.1",
                                {{PluginFormat::vst3(), plainFile},
                                 {PluginFormat::aax(), aax, "com.quillmoor.echo.aax", "1.1"}},
                                {},
                                {},
                                false}));
}

TEST_F(InstallScannerTest, NeverWaitsOnAFifoWhereAnInfoPlistShouldBe)
{
    const auto unmanaged = bundle(userVST3(), "Fifo.vst3");
    const auto managed = bundle(userCLAP(), "Fifo.clap");
    // Nothing writes into them: a read that waited for a writer would never return.
    ASSERT_EQ(::mkfifo((fs::path(unmanaged) / "Contents/Info.plist").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo((fs::path(managed) / "Contents/Info.plist").c_str(), 0644), 0);
    const InstalledItem receiptItem{PluginFormat::clap(), managed, "com.quillmoor.fifo", "1.0"};
    scanner.receipts.save(receiptWith("managed", {receiptItem}));

    // The unmanaged product gets no version. The managed item comes back exactly as the receipt
    // has it, with the receipt's version.
    EXPECT_EQ(scanner.scan(productWith("unmanaged", {{{PluginFormat::vst3(), "Fifo.vst3"}}})),
              (InstalledProduct{"unmanaged", std::nullopt, {{PluginFormat::vst3(), unmanaged}}, {}, {}, false}));
    EXPECT_EQ(scanner.scan(productWith("managed", {{{PluginFormat::clap(), "Fifo.clap"}}})),
              (InstalledProduct{"managed", "1.2.0", {receiptItem}, {}, {}, true}));
}

TEST_F(InstallScannerTest, TreatsReceiptPathsThatNameNoBundleAsMissing)
{
    // Each of these would find this bundle, or the folders around it, if its text were not taken as it stands.
    const auto bundlePath = bundle(userVST3(), "Echo.vst3");
    const auto vst3 = PluginFormat::vst3();
    const std::vector<InstalledItem> receiptItems{
        {vst3, ""},
        {vst3, "/nowhere/."},
        {vst3, "/nowhere/.."},
        {vst3, bundlePath + std::string("\0.old", 5)},
        {vst3, bundlePath + std::string("\0/Echo.vst3", 11)},
        // Relative: it names a place only by the directory this process runs in.
        {vst3, ".vst3/Echo.vst3"},
        {vst3, (userVST3() / (std::string(NAME_MAX + 1, 'e') + ".vst3")).string()},
        {vst3, (userVST3() / std::string(PATH_MAX, 'e') / "Echo.vst3").string()},
    };
    scanner.receipts.save(receiptWith("echo", receiptItems));
    const auto workingDirectory = fs::current_path();
    // The working directory is the home, so the relative path would reach the bundle if it were
    // resolved from it.
    fs::current_path(home.home());

    const auto found = scanner.scan(productWith("echo", std::nullopt));

    // Restored before the ASSERT, so a failure does not leave later tests in the home.
    fs::current_path(workingDirectory);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->items, std::vector<InstalledItem>{});
    EXPECT_EQ(found->missing, receiptItems);
    // The one sound name among them is looked for, and its bundle is at none of the receipt's places.
    EXPECT_EQ(found->otherCopies, (std::vector<InstalledItem>{{vst3, bundlePath}}));
}

TEST_F(InstallScannerTest, FindsNothingWhereACandidateCannotBeTested)
{
    const auto h = home.home();
    // A regular file where a folder should be; as root every folder is readable, so this is the unreadable one.
    home.write(h / "not-a-folder", "");
    scanner.locations.setFolder(h / "not-a-folder", PluginFormat::clap());
    // A safe name of 255 characters takes more bytes than a file name may have, and a folder path can
    // make it longer than any path.
    std::string longStem;
    // 250 'é' characters and ".vst3" make 255 characters but 505 UTF-8 bytes.
    for (int i = 0; i < 250; ++i)
        longStem += "\u00e9";
    fs::path deepFolder = h;
    // 200-character components are added until the path reaches PATH_MAX, so any name joined to it
    // is too long.
    while (deepFolder.native().size() < PATH_MAX)
        deepFolder /= std::string(200, 'd');
    scanner.locations.setFolder(deepFolder, PluginFormat::au());

    // None of the three candidates can be tested, and the product is simply absent rather than an
    // error.
    EXPECT_EQ(scanner.scan(productWith("echo",
                                       {{
                                           {PluginFormat::vst3(), longStem + ".vst3"},
                                           {PluginFormat::au(), "Echo.component"},
                                           {PluginFormat::clap(), "Echo.clap"},
                                       }})),
              std::nullopt);
}

TEST_F(InstallScannerTest, CountsAnUnreadableReceiptAsNone)
{
    const auto folder = scanner.receipts.directory();
    // Truncated JSON, a receipt missing required fields, a folder and a FIFO with a .json name,
    // and a sound receipt whose file name no longer matches its id.
    home.write(folder / "garbage.json", "{\"productId\": ");
    home.write(folder / "partial.json", R"({"productId": "partial", "version": "1.0", "items": []})");
    fs::create_directories(folder / "folder.json");
    ASSERT_EQ(::mkfifo((folder / "fifo.json").c_str(), 0644), 0);
    // Sound content, but the identifier may not name a file.
    scanner.receipts.save(receiptWith("upper", {}));
    fs::rename(folder / "upper.json", folder / "Upper.json");

    for (const std::string id : {"garbage", "partial", "folder", "fifo", "Upper"}) {
        SCOPED_TRACE(id);
        // With no release and no usable receipt, nothing is found.
        EXPECT_EQ(scanner.scan(productWith(id, std::nullopt)), std::nullopt);
        const auto path = bundle(userVST3(), id + ".vst3");
        // With a matching bundle, the same id is found unmanaged, as if it had no receipt.
        EXPECT_EQ(scanner.scan(productWith(id, {{{PluginFormat::vst3(), id + ".vst3"}}})),
                  (InstalledProduct{id, std::nullopt, {{PluginFormat::vst3(), path}}, {}, {}, false}));
    }
}

TEST_F(InstallScannerTest, KeepsTheLastResultOfARepeatedIdentifier)
{
    bundle(userVST3(), "Echo.vst3");
    const auto found = productWith("echo", {{{PluginFormat::vst3(), "Echo.vst3"}}});
    const auto nothing = productWith("echo", std::nullopt);
    const auto absent = productWith("absent", {{{PluginFormat::vst3(), "Absent.vst3"}}});

    // absent finds nothing and is left out of the map.
    const auto scanned = scanner.scan(std::vector{found, absent});
    ASSERT_EQ(scanned.size(), 1u);
    EXPECT_EQ(scanned.at("echo"), scanner.scan(found));
    // With a repeated id the last entry wins. nothing then found gives found's result, while found
    // then nothing drops echo, since nothing has neither a receipt nor a release.
    EXPECT_EQ(scanner.scan(std::vector{nothing, found}), scanned);
    EXPECT_TRUE(scanner.scan(std::vector{found, nothing}).empty());
}

// The file's modification time moved by `seconds`, nothing else about it changed.
void shiftModificationTime(const fs::path& file, int seconds)
{
    struct stat status { };
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    // Access time unchanged, modification time shifted by seconds; flags 0 follows a link.
    timespec times[2] = {status.st_atim, status.st_mtim};
    times[1].tv_sec += seconds;
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// Rewrites the file where it is: same inode.
void overwrite(const fs::path& file, const std::string& bytes)
{
    // Truncating rather than replacing keeps the same file, so only size, time or content can
    // reveal the change.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A scanner that scanned before must give, after any change on disk, what a new scanner gives; so must
// the rescan of the changed product alone. Enough products that their folders are listed, not probed.
TEST_F(InstallScannerTest, GivesAfterEveryChangeWhatANewScannerGives)
{
    const auto vst3 = PluginFormat::vst3();
    const auto clap = PluginFormat::clap();
    const auto receiptFile = [&](const std::string& id) { return scanner.receipts.directory() / (id + ".json"); };
    std::vector<Product> products;
    for (int index = 0; index < 12; ++index) {
        // Twelve installed products, enough that their folders are listed rather than probed name
        // by name.
        const auto id = "product-" + std::to_string(index);
        products.push_back(productWith(id, {{{vst3, id + ".vst3"}, {clap, id + ".clap"}}}));
        install(id, "1.0.0");
    }
    // Links among the listed names: one to a bundle elsewhere, one leading nowhere.
    bundle(home.home() / "elsewhere", "linked.vst3", PlistKeys{.shortVersion = "3.0"});
    // One link points to a bundle elsewhere that has version 3.0; the CLAP link points to a file
    // that does not exist.
    fs::create_directory_symlink(home.home() / "elsewhere/linked.vst3", userVST3() / "linked.vst3");
    fs::create_symlink(home.home() / "nowhere.clap", userCLAP() / "linked.clap");
    products.push_back(productWith("linked", {{{vst3, "linked.vst3"}, {clap, "linked.clap"}}}));
    products.push_back(productWith("echo", {{{vst3, "echo.vst3"}, {clap, "echo.clap"}}}));
    // A reference into products; nothing is added afterwards, so it stays valid.
    const auto& echo = products.back();

    struct Case {
        std::string name;
        std::function<void()> before; // the state the scanner scans first
        std::function<void()> change;
    };
    const auto echoPlist = userVST3() / "echo.vst3/Contents/Info.plist";
    // Each case sets a state, scans it, then makes one change that must alter the result.
    const Case cases[] = {
        {"installed", [] {}, [&] { install("echo", "1.0.0"); }},
        {"reinstalled at another version", [&] { install("echo", "1.0.0"); }, [&] { install("echo", "1.1.0"); }},
        {"a bundle gone", [&] { install("echo", "1.0.0"); }, [&] { fs::remove_all(userVST3() / "echo.vst3"); }},
        {"another copy", [&] { install("echo", "1.0.0"); }, [&] { bundle(systemVST3(), "echo.vst3"); }},
        {"receipt rewritten in place, same size, later time", [&] { install("echo", "1.0.0"); },
         [&] {
             const auto text = testing::readFile(receiptFile("echo"));
             auto changed = text;
             // The receipt's own version, the last key.
             changed.replace(changed.rfind("\"1.0.0\""), 7, "\"9.0.0\"");
             ASSERT_EQ(changed.size(), text.size());
             overwrite(receiptFile("echo"), changed);
             shiftModificationTime(receiptFile("echo"), 10);
         }},
        {"Info.plist rewritten in place, same size, later time", [&] { install("echo", "1.0.0"); },
         [&] {
             // Same identifier and a same-length version, so the plist keeps its size; only
             // content and time differ.
             overwrite(echoPlist, infoPlist({.identifier = "com.q.echo", .shortVersion = "1.0.9"}));
             shiftModificationTime(echoPlist, 10);
         }},
        {"receipt replaced by another file, same size and time", [&] { install("echo", "1.0.0"); },
         [&] {
             // The new receipt's 2.0.0 has the same length as 1.0.0, and its times are set back to
             // the old ones. Size and time match, and only the content tells the two files apart.
             struct stat old { };
             ASSERT_EQ(::stat(receiptFile("echo").c_str(), &old), 0);
             const auto items = scanner.receipts.receipt("echo")->items;
             scanner.receipts.save(receiptWith("echo", items, "2.0.0"));
             const timespec times[2] = {old.st_atim, old.st_mtim};
             ASSERT_EQ(::utimensat(AT_FDCWD, receiptFile("echo").c_str(), times, 0), 0);
             ASSERT_EQ(fs::file_size(receiptFile("echo")), static_cast<std::uintmax_t>(old.st_size));
         }},
        {"receipt made unreadable", [&] { install("echo", "1.0.0"); }, [&] { overwrite(receiptFile("echo"), "{"); }},
        {"uninstalled", [&] { install("echo", "1.0.0"); },
         [&] {
             fs::remove_all(userVST3() / "echo.vst3");
             fs::remove(userCLAP() / "echo.clap");
             scanner.receipts.removeReceipt("echo");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // echo's bundles, copy and receipt are cleared, and a new cache is set, so every case
        // starts from nothing.
        fs::remove_all(userVST3() / "echo.vst3");
        fs::remove_all(systemVST3() / "echo.vst3");
        fs::remove(userCLAP() / "echo.clap");
        scanner.receipts.removeReceipt("echo");
        scanner.cache = InstallScanner::newCache();
        c.before();
        const auto before = scanner.scan(products);

        c.change();
        // The copy keeps the locations and receipts but gets a new cache, so it gives the answer
        // with no history.
        auto fresh = scanner;
        fresh.cache = InstallScanner::newCache();
        const auto expected = fresh.scan(products);
        // The change must be visible, or the case would prove nothing.
        EXPECT_NE(expected, before);
        // A rescan of echo alone, from the earlier result, must give the whole new map.
        EXPECT_EQ(scanner.rescan(before, echo), expected);
        EXPECT_EQ(scanner.scan(products), expected);
        // Names tested one by one find what the listed folders gave.
        for (const auto& product : products)
            EXPECT_EQ(fresh.scan(product),
                      expected.contains(product.id) ? std::optional(expected.at(product.id)) : std::nullopt)
                << product.id;
    }
}

// One cache through a sequence of scans whose catalogues drop products, bring them back in another order and
// lose or regain a product: what it keeps of earlier scans must never show. Each step is checked against a new
// scanner.
TEST_F(InstallScannerTest, GivesWhatANewScannerGivesAsProductsComeAndGo)
{
    const auto vst3 = PluginFormat::vst3();
    const auto clap = PluginFormat::clap();
    // Removes the bundles and the receipt, leaving no trace of the product.
    const auto uninstall = [&](const std::string& id) {
        fs::remove_all(userVST3() / (id + ".vst3"));
        fs::remove(userCLAP() / (id + ".clap"));
        scanner.receipts.removeReceipt(id);
    };
    std::vector<Product> all;
    for (int index = 0; index < 20; ++index) {
        const auto id = "product-" + std::to_string(index);
        all.push_back(productWith(id, {{{vst3, id + ".vst3"}, {clap, id + ".clap"}}}));
        install(id, "1.0.0");
    }
    // Products 10 to 19, and all twenty in reverse order.
    const std::vector<Product> secondHalf(all.begin() + 10, all.end());
    const std::vector<Product> reversed(all.rbegin(), all.rend());

    struct Step {
        std::string name;
        std::function<void()> change;
        // Binds to the vectors above, which outlive every step.
        const std::vector<Product>& products;
    };
    // The steps run in order on one scanner and cache, which are never reset, so each step
    // inherits what the earlier ones left.
    const Step steps[] = {
        {"every product", [] {}, all},
        {"the first half dropped from the catalogue", [] {}, secondHalf},
        {"every product again, in reverse", [] {}, reversed},
        {"one uninstalled", [&] { uninstall("product-3"); }, all},
        {"it and one dropped before reinstalled",
         [&] {
             install("product-3", "2.0.0");
             install("product-5", "2.0.0");
         },
         all},
        {"another uninstalled while out of the catalogue", [&] { uninstall("product-12"); }, secondHalf},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        // A copy with a new cache gives the reference result for this step.
        auto fresh = scanner;
        fresh.cache = InstallScanner::newCache();
        const auto expected = fresh.scan(step.products);
        // Both the full scan and each lone scan on the shared cache must match it.
        EXPECT_EQ(scanner.scan(step.products), expected);
        for (const auto& product : step.products)
            EXPECT_EQ(scanner.scan(product),
                      expected.contains(product.id) ? std::optional(expected.at(product.id)) : std::nullopt)
                << product.id;
    }
}

TEST(InstalledProductTest, NeedsAnUpdateOnlyForAStrictlyNewerRelease)
{
    struct Case {
        std::optional<std::string> installed;
        std::optional<std::string> released;
        bool needsUpdate;
    };
    // An update is needed only when both versions exist and the release is strictly newer. A
    // pre-release is older than its release, and 2.0 equals 2.0.0.
    const Case cases[] = {
        {"1.2.0", "1.10.0", true},      {"2.0.0-beta", "2.0.0", true}, {"1.10.0", "1.10.0", false},
        {"2.0", "2.0.0", false},        {"2.1.0", "2.0.9", false},     {std::nullopt, "1.0.0", false},
        {"1.0.0", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.installed.value_or("-") + " to " + c.released.value_or("-"));
        const InstalledProduct installed{.productId = "echo", .version = c.installed};
        // No release means no update, whatever is installed.
        const auto release = c.released ? std::optional(releaseOf(*c.released)) : std::nullopt;
        EXPECT_EQ(installed.needsUpdate(release), c.needsUpdate);
    }
}

TEST(InstalledProductTest, ComparesAndHashesByEveryField)
{
    // Each variant below differs from base in one field.
    const InstalledProduct base{"echo", "1.0", {{PluginFormat::vst3(), "/a/Echo.vst3"}}, {}, {}, false};
    auto versionless = base;
    versionless.version.reset();
    auto managed = base;
    managed.isManaged = true;
    auto moved = base;
    moved.otherCopies = moved.items;
    moved.items.clear();
    auto missing = base;
    std::swap(missing.items, missing.missing);

    // base is listed twice, so the duplicate must collapse.
    const std::unordered_set<InstalledProduct> products{base, versionless, managed, moved, missing, base};
    EXPECT_EQ(products.size(), 5u);
    // A copy of base is found exactly once, so hashing and equality agree.
    EXPECT_EQ(products.count(InstalledProduct(base)), 1u);
}

} // namespace
} // namespace virodo
