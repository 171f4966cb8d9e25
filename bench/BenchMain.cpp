// Benchmarks of the core against the tools a user would pick instead, of the application's start-up
// against an empty Qt window, and of the product grid with many products against few, in one run.
//
//   virodo_bench [GROUP]...        every scenario (or those of the groups named: startup, hash, download,
//                                  scan, install, grid, texts), then the table of figures
//   virodo_bench child WHAT ARGS   our side of one scenario, which the bench runs in a process of its own
//
// VIRODO_BENCH_SCALE (above 0, at most 1; 1 by default) shrinks every size and count for a quick check.
// Everything is written into a fresh folder under TMPDIR (else /tmp), and the second download into one
// under VIRODO_BENCH_MEMORY_DIR (else /dev/shm, skipped where there is none); both are removed at the end.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "GridBench.h"
#include "Measurement.h"
#include "VirodoCore/Catalog.h"
#include "VirodoCore/Encoding.h"
#include "VirodoCore/InstallLocations.h"
#include "VirodoCore/InstallScanner.h"
#include "VirodoCore/PackageDownloader.h"
#include "VirodoCore/PackageInstaller.h"
#include "VirodoCore/Receipts.h"
#include "VirodoCore/RireriRevar.h"
#include "VirodoCore/Utilities.h"
#include "support/FakeAccountService.h"
#include "support/PackageBuilder.h"
#include "support/TempHome.h"

namespace virodo::bench {
namespace {

namespace fs = std::filesystem;
using testing::FakeAccountService;
using testing::FileContent;
using testing::Package;
using testing::PackageBuilder;

// Runs of each side; the median counts. The sides take turns, each going first in turn.
constexpr int kRepetitions = 5;
constexpr int kScanRepetitions = 5;

constexpr std::uint64_t kHashBytes = 1ull << 30;
constexpr std::uint64_t kInstallBytes = 500'000'000;
constexpr int kScanProducts = 1000;
constexpr int kManyScanProducts = 5000;

std::string memoryText(std::int64_t bytes) { return fixed(static_cast<double>(bytes) / (1 << 20), 1) + " MiB"; }

// Binary units for the gibibyte file, decimal ones for the rest.
std::string sizeText(std::uint64_t bytes)
{
    if (bytes >= (1ull << 30))
        return fixed(static_cast<double>(bytes) / (1ull << 30), 2) + " GiB";
    return fixed(static_cast<double>(bytes) / 1e6, 0) + " MB";
}

Row comparison(std::string scenario, const Summary& ours, const Summary& theirs, bool showsMemory)
{
    Row row{std::move(scenario), durationText(ours.seconds), durationText(theirs.seconds),
            fixed(ours.seconds / theirs.seconds, 2) + "x"};
    if (showsMemory) {
        row.oursPeak = memoryText(ours.peakResidentBytes);
        row.theirsPeak = memoryText(theirs.peakResidentBytes);
    }
    return row;
}

// A Markdown table, aligned, so that it reads in a terminal and pastes into the README.
void printTable(const std::vector<Row>& rows)
{
    const std::vector<std::string> header{"scenario",    "ours",          "theirs",
                                          "ours/theirs", "ours peak RSS", "theirs peak RSS"};
    std::vector<std::vector<std::string>> cells{header};
    for (const auto& row : rows)
        cells.push_back({row.scenario, row.ours, row.theirs, row.ratio, row.oursPeak, row.theirsPeak});

    // Widths in characters as a terminal shows them ("µ" is two bytes, one column).
    const auto width = [](const std::string& text) {
        return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
            return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        }));
    };
    std::vector<std::size_t> widths(header.size(), 0);
    for (const auto& line : cells)
        for (std::size_t column = 0; column < line.size(); ++column)
            widths[column] = std::max(widths[column], width(line[column]));

    const auto print = [&](const std::vector<std::string>& line) {
        std::cout << "|";
        for (std::size_t column = 0; column < line.size(); ++column) {
            const auto padding = std::string(widths[column] - width(line[column]), ' ');
            // Text to the left, figures to the right.
            std::cout << " " << (column == 0 ? line[column] + padding : padding + line[column]) << " |";
        }
        std::cout << "\n";
    };
    print(cells.front());
    std::cout << "|";
    for (std::size_t column = 0; column < widths.size(); ++column)
        std::cout << (column == 0 ? " :" : " ") << std::string(widths[column] - 1, '-') << (column == 0 ? " |" : ": |");
    std::cout << "\n";
    for (std::size_t line = 1; line < cells.size(); ++line)
        print(cells[line]);
}

void writeFile(const fs::path& path, const std::string& bytes)
{
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out.flush())
        throw std::runtime_error("cannot write " + path.string());
}

// The first word of a tool's output: the digest of "openssl dgst -r" and of sha256sum.
std::string firstWord(const std::string& text)
{
    std::istringstream words(text);
    std::string word;
    words >> word;
    return word;
}

// Reads the whole file once, so that every side finds it in the page cache alike.
void readThrough(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::vector<char> chunk(1 << 20);
    while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) { }
}

void expect(bool condition, const std::string& what)
{
    if (!condition)
        throw std::runtime_error("check failed: " + what);
}

// A folder of its own under `base`, removed on every way out.
class WorkFolder {
public:
    explicit WorkFolder(const fs::path& base)
    {
        std::string pattern = base / "virodo-bench-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::system_error(errno, std::generic_category(), "cannot make a folder in " + base.string());
        m_path = pattern;
    }
    ~WorkFolder()
    {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

    const fs::path& path() const { return m_path; }

private:
    fs::path m_path;
};

// Our side and the tools run with a home of the work folder, so that nothing reaches the user's own
// files, and never through a proxy.
void enterHome(const fs::path& work)
{
    const auto home = work / "home";
    const std::map<std::string, fs::path> folders{{"HOME", home},
                                                  {"XDG_DATA_HOME", home / ".local/share"},
                                                  {"XDG_CACHE_HOME", home / ".cache"},
                                                  {"XDG_CONFIG_HOME", home / ".config"},
                                                  {"TMPDIR", work / "tmp"}};
    for (const auto& [name, folder] : folders) {
        fs::create_directories(folder);
        ::setenv(name.c_str(), folder.c_str(), 1);
    }
    ::setenv("NO_PROXY", "*", 1);
    ::setenv("no_proxy", "*", 1);
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
        ::unsetenv(name);
}

struct Bench {
    fs::path self;
    fs::path work;
    double scale = 1;
    Launcher launcher;
    std::vector<Row> rows;

    std::uint64_t scaled(std::uint64_t size) const
    {
        return static_cast<std::uint64_t>(std::llround(static_cast<double>(size) * scale));
    }
};

// Alternates the sides over the rounds, each going first in turn, after one round that is not counted:
// on a virtual machine, memory that the page cache takes for the first time can cost more than the work
// itself. `check` runs after every run.
std::vector<std::vector<Run>> runInTurns(const Bench& bench, const std::vector<std::vector<std::string>>& commands,
                                         int rounds, const fs::path& standardOutput,
                                         const std::function<void(std::size_t side)>& before,
                                         const std::function<void(std::size_t side)>& check)
{
    std::vector<std::vector<Run>> runs(commands.size());
    for (int round = -1; round < rounds; ++round) {
        for (std::size_t turn = 0; turn < commands.size(); ++turn) {
            const auto side = (turn + static_cast<std::size_t>(round + 1)) % commands.size();
            if (before)
                before(side);
            const auto run = bench.launcher.run(commands[side], standardOutput);
            if (round >= 0)
                runs[side].push_back(run);
            if (check)
                check(side);
        }
    }
    // Every run's time, so that the spread behind each median shows.
    for (std::size_t side = 0; side < commands.size(); ++side) {
        std::cout << "  " << fs::path(commands[side].front()).filename().string() << ":";
        for (const auto& run : runs[side])
            std::cout << " " << durationText(run.seconds);
        std::cout << "\n";
    }
    return runs;
}

// What every figure below carries: starting a process and ending it.
void benchStartUp(Bench& bench)
{
    const auto runs =
        runInTurns(bench, {{bench.self, "child", "nothing"}, {"true"}}, kRepetitions * 2, "/dev/null", {}, {});
    bench.rows.push_back(comparison("Start a process that does nothing and end it (vs true)", summarise(runs[0]),
                                    summarise(runs[1]), true));
}

#ifdef VIRODO_BENCH_APPLICATION
// The application in demo mode against the least a Qt Widgets program does to show a window of that size,
// both offscreen: from exec until the first frame is on screen, and until the window is written as a PNG
// file and the program has ended.
void benchApplicationStartUp(Bench& bench)
{
    std::cout << "starting the application …" << std::endl;
    const auto application = std::string(VIRODO_BENCH_APPLICATION);
    const auto emptyWindow = (bench.self.parent_path() / "virodo_bench_empty_window").string();
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("VIRODO_DEMO", "1", 1);

    ::setenv("VIRODO_QUIT_AFTER_FIRST_FRAME", "1", 1);
    const auto frames =
        runInTurns(bench, {{application}, {emptyWindow, "--first-frame"}}, kRepetitions, "/dev/null", {}, {});
    ::unsetenv("VIRODO_QUIT_AFTER_FIRST_FRAME");
    bench.rows.push_back(comparison("Demo start to its first frame shown (vs an empty Qt Widgets window's first frame)",
                                    summarise(frames[0]), summarise(frames[1]), true));

    const auto ours = bench.work / "application.png";
    const auto theirs = bench.work / "empty-window.png";
    ::setenv("VIRODO_CAPTURE", ours.c_str(), 1);
    ::setenv("VIRODO_CAPTURE_DELAY", "0", 1);
    const auto captures =
        runInTurns(bench, {{application}, {emptyWindow, theirs}}, kRepetitions, "/dev/null", {}, [&](std::size_t side) {
            if (!fs::exists(side == 0 ? ours : theirs))
                throw std::runtime_error("the window was not captured");
            fs::remove(side == 0 ? ours : theirs);
        });
    for (const char* name : {"VIRODO_DEMO", "VIRODO_CAPTURE", "VIRODO_CAPTURE_DELAY"})
        ::unsetenv(name);
    bench.rows.push_back(comparison("Demo start to a captured window, written and ended (vs an empty Qt Widgets "
                                    "window writing a PNG of the same size)",
                                    summarise(captures[0]), summarise(captures[1]), true));
}
#endif

// One package holding a single-file bundle of `size` bytes, stored: what is hashed and downloaded.
Package buildLargePackage(const fs::path& path, std::uint64_t size)
{
    return PackageBuilder()
        .addFile("Bench Download.clap", FileContent::generated(size, 7), 0755, testing::Compression::stored)
        .write(path);
}

void benchHash(Bench& bench, const Package& package)
{
    std::cout << "hashing " << sizeText(package.size) << " …" << std::endl;
    readThrough(package.path);
    const auto output = bench.work / "digest.txt";
    const std::vector<std::vector<std::string>> commands{
        {bench.self, "child", "sha256", package.path},
        {"openssl", "dgst", "-sha256", "-r", package.path},
        {"sha256sum", package.path},
    };
    const auto runs = runInTurns(bench, commands, kRepetitions, output, {}, [&](std::size_t side) {
        expect(firstWord(testing::readFile(output)) == package.sha256,
               commands[side][0] + " gives the package's digest");
    });
    const auto ours = summarise(runs[0]);
    const auto label = "SHA-256 of a " + sizeText(package.size) + " file";
    bench.rows.push_back(comparison(label + " (vs openssl dgst -sha256)", ours, summarise(runs[1]), true));
    bench.rows.push_back(comparison(label + " (vs sha256sum)", ours, summarise(runs[2]), true));
}

// Ours and curl fetch the package into `oursFile` and `theirsFile` in turns.
std::vector<std::vector<Run>> downloadInTurns(const Bench& bench, const testing::ServedPackage& served,
                                              const Package& package, const std::vector<fs::path>& files)
{
    const std::vector<std::vector<std::string>> commands{
        {bench.self, "child", "download", served.url, files[0], std::to_string(served.size)},
        {"curl", "-s", "-o", files[1], served.url},
    };
    for (const auto& file : files)
        fs::create_directories(file.parent_path());
    auto runs = runInTurns(
        bench, commands, kRepetitions, "/dev/null",
        [&](std::size_t side) {
            fs::remove(files[side]);
            // No run pays for writing back another's file.
            ::sync();
        },
        [&](std::size_t side) {
            expect(fs::file_size(files[side]) == package.size, commands[side][0] + " writes the whole package");
        });
    for (const auto& file : files) {
        expect(FileHash::sha256(file) == package.sha256, file.string() + " is the package");
        fs::remove(file);
    }
    return runs;
}

// Into the downloads folder on disk, as the application does, and again into a memory file system: ours
// syncs the finished file to the disk before it puts it in place, curl leaves that to the kernel, and the
// second pair compares the transfers alone.
void benchDownload(Bench& bench, const Package& package, const std::optional<fs::path>& memory)
{
    FakeAccountService service;
    const auto served = service.addPackageFile("bench-download", "1.0.0", package.path, {}, package.sha256);
    const auto label = "Download of a " + sizeText(package.size) + " package over loopback";

    std::cout << "downloading " << sizeText(package.size) << " to disk …" << std::endl;
    auto runs = downloadInTurns(bench, served, package,
                                {RireriRevar::fromEnvironment().downloads() / served.fileName,
                                 bench.work / "curl" / served.fileName});
    bench.rows.push_back(comparison(label + " to disk (vs curl)", summarise(runs[0]), summarise(runs[1]), true));
    if (!memory)
        return;
    std::cout << "downloading " << sizeText(package.size) << " to a memory file system …" << std::endl;
    runs = downloadInTurns(bench, served, package,
                           {*memory / "ours" / served.fileName, *memory / "curl" / served.fileName});
    bench.rows.push_back(
        comparison(label + " to a memory file system (vs curl)", summarise(runs[0]), summarise(runs[1]), true));
}

std::string productNumber(int index)
{
    std::ostringstream text;
    text << std::setw(4) << std::setfill('0') << index;
    return text.str();
}

// A folder of installed products as installs leave them, below `root`.
struct ScanFixture {
    explicit ScanFixture(fs::path at) : root(std::move(at)) { }

    fs::path root;
    fs::path home = root / "home";
    // The machine-wide folders hang from a folder of ours, empty as on a machine without system plug-ins.
    SystemFolders system{root / "machine", [](const fs::path&) { return false; }};
    InstallLocations locations = InstallLocations::standard(home, system);
    ReceiptStore receipts{root / "Receipts"};
    std::vector<Product> products;

    InstallScanner scanner() const { return {locations, receipts, home, system}; }

    // The product's VST3 bundle folder with its Info.plist, its single-file CLAP bundle, and the receipt
    // naming both, at `version`.
    void install(const Product& product, const std::string& version) const
    {
        const auto& components = product.latestRelease->components;
        const auto vst3 = *locations.folder(PluginFormat::vst3()) / components[0].bundleName;
        const auto clap = *locations.folder(PluginFormat::clap()) / components[1].bundleName;
        const auto identifier = *components[0].bundleIdentifier;
        fs::remove_all(vst3);
        writeFile(vst3 / "Contents/Info.plist", testing::InfoPlist{identifier, version, "120", "14.0"}.encoded());
        writeFile(clap, "clap " + version);
        const InstallReceipt receipt{product.id,
                                     product.name,
                                     version,
                                     currentTime(),
                                     {{PluginFormat::vst3(), vst3.string(), identifier, version},
                                      {PluginFormat::clap(), clap.string(), identifier, version}}};
        // Written without a sync: thousands of them would time the disk, not the scan.
        writeFile(receipts.directory() / (product.id + ".json"), QuillmoorJSON::encoder(true).encode(receipt));
    }

    static ScanFixture make(const fs::path& root, int count)
    {
        ScanFixture fixture{root};
        for (int index = 1; index <= count; ++index) {
            const auto number = productNumber(index);
            const auto name = "Bench Product " + number;
            const auto identifier = "com.quillmoor.bench." + number;
            Release release{"1.2.0",
                            currentTime(),
                            "14.0",
                            "",
                            1024,
                            std::string(64, 'a'),
                            {{PluginFormat::vst3(), name + ".vst3", identifier},
                             {PluginFormat::clap(), name + ".clap", identifier}}};
            fixture.products.push_back({"bench-product-" + number,
                                        name,
                                        "",
                                        "",
                                        "Effect",
                                        ProductStatus::available(),
                                        ProductVirodo::paid(),
                                        {PluginFormat::vst3(), PluginFormat::clap()},
                                        {},
                                        {},
                                        {},
                                        release});
            fixture.install(fixture.products.back(), "1.2.0");
        }
        return fixture;
    }
};

// What opening, checking and reading a small file through to its end costs, as a scan reads one.
void readSmallFile(const fs::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("cannot open " + path.string());
    struct stat status { };
    ::fstat(fd, &status);
    char buffer[64 * 1024];
    while (::read(fd, buffer, sizeof buffer) > 0) { }
    ::close(fd);
}

// The system calls a scan of the fixture makes, in a tight loop and nothing else: a few names probed in
// each search folder before it is listed once, then a stat of every receipt and Info.plist to check what
// was read before, and when nothing was (`reads`), each of them read too.
void scanSystemCalls(const ScanFixture& fixture, bool reads)
{
    for (const auto& format : {PluginFormat::vst3(), PluginFormat::clap()}) {
        for (const auto& folder : fixture.locations.searchFolders(format, fixture.home, fixture.system)) {
            struct stat status { };
            for (std::size_t index = 0; index < 8 && index < fixture.products.size(); ++index)
                ::stat((folder / fixture.products[index].latestRelease->components[0].bundleName).c_str(), &status);
            if (DIR* listing = ::opendir(folder.c_str())) {
                while (::readdir(listing) != nullptr) { }
                ::closedir(listing);
            }
        }
    }
    const auto vst3Folder = *fixture.locations.folder(PluginFormat::vst3());
    for (const auto& product : fixture.products) {
        const auto receipt = fixture.receipts.directory() / (product.id + ".json");
        const auto plist = vst3Folder / product.latestRelease->components[0].bundleName / "Contents/Info.plist";
        for (const auto& file : {receipt, plist}) {
            struct stat status { };
            ::stat(file.c_str(), &status);
            if (reads)
                readSmallFile(file);
        }
    }
}

// Every product managed and whole, at 1.2.0 but for `updated` at 1.3.0.
void expectWholeScan(const ScanFixture& fixture, const std::map<std::string, InstalledProduct>& found,
                     const std::string& updated = {})
{
    expect(found.size() == fixture.products.size(), "the scan finds every product");
    for (const auto& [id, product] : found)
        expect(product.isManaged && product.items.size() == 2 && product.missing.empty() && product.otherCopies.empty()
                   && product.version == (id == updated ? "1.3.0" : "1.2.0"),
               id + " is found managed and whole");
}

// The median of each side, the sides taking turns.
std::pair<double, double> sideBySide(const std::function<void()>& ours, const std::function<void()>& floor)
{
    std::vector<double> oursSeconds;
    std::vector<double> floorSeconds;
    for (int round = -1; round < kScanRepetitions; ++round) {
        const double a = secondsOf(round % 2 == 0 ? ours : floor);
        const double b = secondsOf(round % 2 == 0 ? floor : ours);
        if (round < 0)
            continue;
        oursSeconds.push_back(round % 2 == 0 ? a : b);
        floorSeconds.push_back(round % 2 == 0 ? b : a);
    }
    return {median(oursSeconds), median(floorSeconds)};
}

Row floorRow(std::string scenario, std::pair<double, double> seconds)
{
    return {std::move(scenario), durationText(seconds.first), durationText(seconds.second),
            fixed(seconds.first / seconds.second, 2) + "x"};
}

// A scan by a new scanner, which reads every receipt and Info.plist, and a scan by one that scanned before,
// which reads only what changed, each against the same system calls alone; then, among the most products,
// the rescan of one product that was just installed again.
void benchScan(Bench& bench, int products, bool rescans)
{
    const int count = std::max(10, static_cast<int>(std::lround(products * bench.scale)));
    std::cout << "scanning " << count << " installed products …" << std::endl;
    const auto fixture = ScanFixture::make(bench.work / "scan", count);
    const auto label = "Scan of " + std::to_string(count) + " installed products";

    std::map<std::string, InstalledProduct> found;
    auto first =
        sideBySide([&] { found = fixture.scanner().scan(fixture.products); }, [&] { scanSystemCalls(fixture, true); });
    expectWholeScan(fixture, found);
    bench.rows.push_back(floorRow(label + ", first (vs its system calls alone)", first));

    const auto scanner = fixture.scanner();
    found = scanner.scan(fixture.products);
    const auto again =
        sideBySide([&] { found = scanner.scan(fixture.products); }, [&] { scanSystemCalls(fixture, false); });
    expectWholeScan(fixture, found);
    bench.rows.push_back(floorRow(label + ", again (vs its system calls alone)", again));

    if (rescans) {
        std::vector<double> seconds;
        for (int round = -1; round < kScanRepetitions; ++round) {
            // A product in the middle of the catalogue, installed anew: new bundles, a new receipt.
            const auto& product = fixture.products[fixture.products.size() / 2 + static_cast<std::size_t>(round + 1)];
            fixture.install(product, "1.3.0");
            const double time = secondsOf([&] { found = scanner.rescan(std::move(found), product); });
            if (round >= 0)
                seconds.push_back(time);
            expect(found == fixture.scanner().scan(fixture.products), "the rescan gives what a full scan gives");
            fixture.install(product, "1.2.0");
            found = scanner.rescan(std::move(found), product);
        }
        expectWholeScan(fixture, found);
        bench.rows.push_back({"Rescan of one product after its install, " + std::to_string(count) + " installed",
                              durationText(median(seconds))});
    }
    fs::remove_all(fixture.root);
}

// The product of the install scenario: a VST3 bundle folder and a single-file CLAP bundle.
Product installProduct()
{
    const Release release{"1.0.0",
                          currentTime(),
                          "14.0",
                          "",
                          0,
                          std::string(64, 'a'),
                          {{PluginFormat::vst3(), "Bench Synth.vst3", "com.quillmoor.bench-synth"},
                           {PluginFormat::clap(), "Bench Synth.clap", "com.quillmoor.bench-synth"}}};
    return {"bench-synth",
            "Bench Synth",
            "",
            "",
            "Instrument",
            ProductStatus::available(),
            ProductVirodo::paid(),
            {PluginFormat::vst3(), PluginFormat::clap()},
            {},
            {},
            {},
            release};
}

// An installer whose every folder lies below `root`.
PackageInstaller installerInside(const fs::path& root)
{
    const SystemFolders system{root / "machine", [](const fs::path&) { return false; }};
    return {InstallLocations::standard(root / "home", system), ReceiptStore(root / "Receipts"), root / "Staging", true,
            root / "home/.local/share"};
}

// `size` bytes of bundle content in five stored files: four in the VST3 bundle, one CLAP.
Package buildInstallPackage(const fs::path& path, std::uint64_t size)
{
    const auto part = size / 5;
    PackageBuilder builder;
    builder.addBundle("Bench Synth.vst3", testing::InfoPlist{"com.quillmoor.bench-synth", "1.0.0", "100", "14.0"})
        .addDirectory("Bench Synth.vst3/Contents/x86_64-linux")
        .addFile("Bench Synth.vst3/Contents/x86_64-linux/Bench Synth.so", FileContent::generated(part, 1), 0755,
                 testing::Compression::stored)
        .addDirectory("Bench Synth.vst3/Contents/Resources");
    for (std::uint64_t bank = 1; bank <= 3; ++bank)
        builder.addFile("Bench Synth.vst3/Contents/Resources/bank-" + std::to_string(bank) + ".bin",
                        FileContent::generated(part, 1 + bank), 0644, testing::Compression::stored);
    builder.addFile("Bench Synth.clap", FileContent::generated(size - 4 * part, 5), 0755, testing::Compression::stored);
    return builder.write(path);
}

void benchInstall(Bench& bench)
{
    const auto size = bench.scaled(kInstallBytes);
    std::cout << "installing " << sizeText(size) << " …" << std::endl;
    const auto package = buildInstallPackage(bench.work / "install.zip", size);
    const auto oursRoot = bench.work / "install-ours";
    const auto theirsRoot = bench.work / "install-bsdtar";
    const std::vector<std::vector<std::string>> commands{
        {bench.self, "child", "install", package.path, oursRoot},
        {"bsdtar", "-x", "-f", package.path, "-C", theirsRoot},
    };
    const std::vector<fs::path> clapFiles{oursRoot / "home/.clap/Bench Synth.clap", theirsRoot / "Bench Synth.clap"};

    readThrough(package.path);
    const auto runs = runInTurns(
        bench, commands, kRepetitions, "/dev/null",
        [&](std::size_t side) {
            const auto& root = side == 0 ? oursRoot : theirsRoot;
            fs::remove_all(root);
            fs::create_directories(root);
            ::sync();
        },
        [&](std::size_t side) {
            expect(fs::file_size(clapFiles[side]) == size - 4 * (size / 5),
                   commands[side][0] + " unpacks every bundle");
            if (side == 0)
                expect(installerInside(oursRoot).receipts.receipt("bench-synth").has_value(),
                       "the install leaves a receipt");
        });
    fs::remove_all(oursRoot);
    fs::remove_all(theirsRoot);
    fs::remove(package.path);
    bench.rows.push_back(comparison("Install of a package with " + sizeText(size) + " of bundles (vs bsdtar -x)",
                                    summarise(runs[0]), summarise(runs[1]), true));
}

double scaleFromEnvironment()
{
    const char* text = std::getenv("VIRODO_BENCH_SCALE");
    if (text == nullptr || *text == '\0')
        return 1;
    char* end = nullptr;
    const double scale = std::strtod(text, &end);
    if (*end != '\0' || !(scale > 0 && scale <= 1))
        throw std::runtime_error("VIRODO_BENCH_SCALE must be a number above 0 and at most 1, not \"" + std::string(text)
                                 + "\"");
    return scale;
}

// The folder an environment variable names when it is set to an absolute path, else `fallback`.
fs::path folderFromEnvironment(const char* name, const fs::path& fallback)
{
    const char* value = std::getenv(name);
    return value != nullptr && *value == '/' ? fs::path(value) : fallback;
}

// The groups of scenarios, in the order they run.
const std::vector<std::string> kGroups{"startup", "hash", "download", "scan", "install", "grid", "texts"};

int runAll(const std::vector<std::string>& groups)
{
    const auto runs = [&](const std::string& group) {
        return groups.empty() || std::ranges::find(groups, group) != groups.end();
    };
    const WorkFolder work(folderFromEnvironment("TMPDIR", "/tmp"));
    // A memory file system, where the machine has one.
    std::optional<WorkFolder> memory;
    const auto memoryBase = folderFromEnvironment("VIRODO_BENCH_MEMORY_DIR", "/dev/shm");
    if (std::error_code error; fs::is_directory(memoryBase, error))
        memory.emplace(memoryBase);
    const auto self = fs::read_symlink("/proc/self/exe");
    Bench bench{self,
                work.path(),
                scaleFromEnvironment(),
                Launcher(self.parent_path() / "virodo_bench_launcher", work.path()),
                {}};
    enterHome(bench.work);

    if (runs("startup")) {
        benchStartUp(bench);
#ifdef VIRODO_BENCH_APPLICATION
        benchApplicationStartUp(bench);
#endif
    }
    if (runs("hash") || runs("download")) {
        std::cout << "writing a " << sizeText(bench.scaled(kHashBytes)) << " package …" << std::endl;
        const auto package = buildLargePackage(bench.work / "large.zip", bench.scaled(kHashBytes));
        ::sync();
        if (runs("hash"))
            benchHash(bench, package);
        if (runs("download"))
            benchDownload(bench, package, memory ? std::optional<fs::path>(memory->path()) : std::nullopt);
        fs::remove(package.path);
    }
    if (runs("scan")) {
        benchScan(bench, kScanProducts, false);
        benchScan(bench, kManyScanProducts, true);
    }
    if (runs("install"))
        benchInstall(bench);
    if (runs("grid") || runs("texts"))
        std::ranges::move(benchViews(bench.scale, kRepetitions, runs("grid"), runs("texts")),
                          std::back_inserter(bench.rows));

    std::cout << "\n";
    printTable(bench.rows);
    return 0;
}

// Our side of a scenario, alone in its process as the tools are in theirs.
int runChild(const std::vector<std::string>& arguments)
{
    const auto& what = arguments.at(0);
    if (what == "nothing")
        return 0;
    if (what == "sha256" && arguments.size() == 2) {
        std::cout << FileHash::sha256(arguments[1]) << "\n";
        return 0;
    }
    if (what == "download" && arguments.size() == 4) {
        PackageDownloader::download(arguments[1], arguments[2], std::stoll(arguments[3]),
                                    [](const DownloadProgress&) {});
        return 0;
    }
    if (what == "install" && arguments.size() == 3) {
        const auto product = installProduct();
        installerInside(arguments[2]).install(arguments[1], product, *product.latestRelease);
        return 0;
    }
    std::cerr << "virodo_bench: unknown child " << what << "\n";
    return 2;
}

} // namespace
} // namespace virodo::bench

int main(int argc, char** argv)
{
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    try {
        if (!arguments.empty() && arguments.front() == "child" && arguments.size() >= 2)
            return virodo::bench::runChild({arguments.begin() + 1, arguments.end()});
        for (const auto& group : arguments) {
            if (std::ranges::find(virodo::bench::kGroups, group) == virodo::bench::kGroups.end()) {
                std::cerr << "usage: virodo_bench [startup|hash|download|scan|install|grid|texts]... "
                             "(VIRODO_BENCH_SCALE=0.1 for a quick check)\n";
                return 2;
            }
        }
        return virodo::bench::runAll(arguments);
    } catch (const std::exception& error) {
        std::cerr << "virodo_bench: " << error.what() << "\n";
        return 1;
    }
}
