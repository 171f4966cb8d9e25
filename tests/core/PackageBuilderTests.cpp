#include "support/PackageBuilder.h"

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <plist/plist.h>

#include "support/FileTree.h"
#include "support/TempHome.h"

extern char** environ;

namespace virodo::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

struct ToolResult {
    int status = -1;
    std::string output;
    std::string errors;
};

// Runs a tool as the installer will: no shell, a UTF-8 locale, output kept apart.
ToolResult runTool(const std::vector<std::string>& arguments, const fs::path& scratch)
{
    std::vector<std::string> environment{"LC_ALL=C.UTF-8"};
    for (char** variable = environ; *variable != nullptr; ++variable)
        if (!std::string_view(*variable).starts_with("LC_ALL="))
            environment.emplace_back(*variable);
    const auto pointers = [](std::vector<std::string>& strings) {
        std::vector<char*> result;
        for (auto& s : strings)
            result.push_back(s.data());
        result.push_back(nullptr);
        return result;
    };
    auto argumentStrings = arguments;
    auto argv = pointers(argumentStrings);
    auto envp = pointers(environment);

    const auto outputPath = scratch / "tool-output";
    const auto errorsPath = scratch / "tool-errors";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int spawnError = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawnError != 0)
        throw std::system_error(spawnError, std::generic_category(), "posix_spawn " + arguments[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            throw std::system_error(errno, std::generic_category(), "waitpid");

    ToolResult result;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.output = readFile(outputPath);
    result.errors = readFile(errorsPath);
    fs::remove(outputPath);
    fs::remove(errorsPath);
    return result;
}

std::map<std::string, std::string> plistStrings(const fs::path& path)
{
    const auto data = readFile(path);
    plist_t root = nullptr;
    plist_from_memory(data.data(), static_cast<std::uint32_t>(data.size()), &root);
    std::unique_ptr<void, decltype(&plist_free)> owner(root, plist_free);
    std::map<std::string, std::string> strings;
    if (root == nullptr || plist_get_node_type(root) != PLIST_DICT)
        return strings;
    plist_dict_iter iterator = nullptr;
    plist_dict_new_iter(root, &iterator);
    while (true) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(root, iterator, &key, &value);
        if (key == nullptr)
            break;
        char* text = nullptr;
        if (plist_get_node_type(value) == PLIST_STRING)
            plist_get_string_val(value, &text);
        strings[key] = text ? text : "<not a string>";
        std::free(text);
        std::free(key);
    }
    std::free(iterator);
    return strings;
}

class PackageBuilderTest : public TempHomeTest {
protected:
    // bsdtar applies the umask for users other than root: fix it so that the modes read back are the
    // ones written, whoever runs the tests.
    PackageBuilderTest() : m_savedMask(::umask(022)) {}
    ~PackageBuilderTest() override { ::umask(m_savedMask); }

    ToolResult unpack(const Package& package, const fs::path& target)
    {
        fs::create_directories(target);
        return runTool({"/usr/bin/bsdtar", "-x", "-f", package.path.string(), "-C", target.string()}, home.tmp());
    }

private:
    mode_t m_savedMask;
};

TEST_F(PackageBuilderTest, BundlesUnpackWithTheirModesLinksAndBytes)
{
    const auto big = FileContent::generated((3 << 20) + 5, 42);
    const auto bigStored = FileContent::generated(70'001, 43);
    const auto package = PackageBuilder()
        .addBundle("Sample.vst3",
                   InfoPlist{"com.quillmoor.sample", "1.2.3", "123", "10.13", PlistFormat::xml},
                   {{"Contents/x86_64-linux/Sample.so", "\x7f" "ELF", 0755},
                    {"Contents/Resources/Read Me.txt", "hello"}})
        .addSymlink("Sample.vst3/Contents/Current", "x86_64-linux")
        .addBundle("Binär Plüg.vst3", InfoPlist{"com.quillmoor.binaer", "2.0", std::nullopt, std::nullopt,
                                                PlistFormat::binary})
        .addFile("Sample.clap", "clap", 0755)
        .addDirectory("Private", 0700)
        .addFile("Private/big.bin", big, 0600)
        .addFile("big-stored.bin", bigStored, 0644, Compression::stored)
        .write(home.tmp() / "Sample.zip");

    EXPECT_EQ(package.size, fs::file_size(package.path));
    const auto digest = runTool({"/usr/bin/sha256sum", package.path.string()}, home.tmp());
    EXPECT_EQ(digest.output.substr(0, 64), package.sha256);

    const auto target = home.root() / "unpacked";
    const auto result = unpack(package, target);
    ASSERT_EQ(result.status, 0) << result.errors;
    EXPECT_EQ(result.errors, "");

    EXPECT_THAT(treeListing(target), ElementsAreArray({
        "Binär Plüg.vst3/ 0755",
        "Binär Plüg.vst3/Contents/ 0755",
        "Binär Plüg.vst3/Contents/Info.plist 0644 (large)",
        "Private/ 0700",
        "Private/big.bin 0600 (large)",
        "Sample.clap 0755 =clap",
        "Sample.vst3/ 0755",
        "Sample.vst3/Contents/ 0755",
        "Sample.vst3/Contents/Current -> x86_64-linux",
        "Sample.vst3/Contents/Info.plist 0644 (large)",
        "Sample.vst3/Contents/Resources/ 0755",
        "Sample.vst3/Contents/Resources/Read Me.txt 0644 =hello",
        "Sample.vst3/Contents/x86_64-linux/ 0755",
        "Sample.vst3/Contents/x86_64-linux/Sample.so 0755 =\x7f" "ELF",
        "big-stored.bin 0644 (large)",
    }));
    EXPECT_EQ(readFile(target / "Private/big.bin"), big.bytes());
    EXPECT_EQ(readFile(target / "big-stored.bin"), bigStored.bytes());
    EXPECT_NE(big.bytes().substr(0, 70'001), bigStored.bytes()) << "seeds must give different bytes";

    EXPECT_EQ(plistStrings(target / "Sample.vst3/Contents/Info.plist"),
              (std::map<std::string, std::string>{{"CFBundleIdentifier", "com.quillmoor.sample"},
                                                  {"CFBundleShortVersionString", "1.2.3"},
                                                  {"CFBundleVersion", "123"},
                                                  {"LSMinimumSystemVersion", "10.13"}}));
    const auto binary = readFile(target / "Binär Plüg.vst3/Contents/Info.plist");
    EXPECT_TRUE(binary.starts_with("bplist00"));
    EXPECT_EQ(plistStrings(target / "Binär Plüg.vst3/Contents/Info.plist"),
              (std::map<std::string, std::string>{{"CFBundleIdentifier", "com.quillmoor.binaer"},
                                                  {"CFBundleShortVersionString", "2.0"}}));
}

// What bsdtar does with entries that try to leave the folder it unpacks into. Whatever it does, nothing
// may change outside that folder.
struct HostileCase {
    const char* title;
    std::function<void(PackageBuilder&, const std::string& outside)> build;
    int status;
    const char* message; // in bsdtar's error output; empty: no output at all
    std::vector<std::string> unpacked; // listing of the target, "{outside}" standing for the outside folder
};

TEST_F(PackageBuilderTest, HostileEntriesNeverWriteOutsideTheTarget)
{
    const std::vector<HostileCase> cases{
        {"a parent reference", [](PackageBuilder& b, const std::string&) { b.addFile("../x", "x").addFile("ok", "ok"); },
         1, "../x: Path contains '..'", {"ok 0644 =ok"}},
        {"a parent reference deeper down",
         [](PackageBuilder& b, const std::string&) { b.addDirectory("a").addFile("a/../../y", "y"); },
         1, "a/../../y: Path contains '..'", {"a/ 0755"}},
        {"a file through an absolute link",
         [](PackageBuilder& b, const std::string& outside) {
             b.addSymlink("link", outside).addFile("link/file", "through");
         },
         1, "Cannot extract through symlink link/file", {"link -> {outside}"}},
        {"a file through a relative link",
         [](PackageBuilder& b, const std::string&) { b.addSymlink("link", "../outside").addFile("link/file", "x"); },
         1, "Cannot extract through symlink link/file", {"link -> ../outside"}},
        {"a folder through a link",
         [](PackageBuilder& b, const std::string& outside) {
             b.addSymlink("link", outside).addDirectory("link/sub");
         },
         1, "Cannot extract through symlink link/sub", {"link -> {outside}"}},
        {"a file of a link's name",
         [](PackageBuilder& b, const std::string& outside) {
             b.addSymlink("link", outside + "/kept").addFile("link", "replaced");
         },
         0, "", {"link 0644 =replaced"}},
        {"duplicate names", [](PackageBuilder& b, const std::string&) { b.addFile("dup", "one").addFile("dup", "two"); },
         0, "", {"dup 0644 =two"}},
        {"a file over an empty folder",
         [](PackageBuilder& b, const std::string&) { b.addDirectory("thing").addFile("thing", "file"); },
         0, "", {"thing 0644 =file"}},
        {"a file over a folder with content",
         [](PackageBuilder& b, const std::string&) {
             b.addDirectory("thing").addFile("thing/a", "a").addFile("thing", "file");
         },
         1, "thing: Can't replace existing directory with non-directory", {"thing/ 0755", "thing/a 0644 =a"}},
    };

    const auto outside = home.root() / "outside";
    fs::create_directories(outside);
    home.write(outside / "kept", "kept");
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& testCase = cases[i];
        SCOPED_TRACE(testCase.title);
        PackageBuilder builder;
        testCase.build(builder, outside.string());
        const auto package = builder.write(home.tmp() / ("hostile-" + std::to_string(i) + ".zip"));
        const auto target = home.root() / "target";
        const auto before = treeListing(home.root());

        const auto result = unpack(package, target);

        EXPECT_EQ(result.status, testCase.status) << result.errors;
        if (*testCase.message == '\0')
            EXPECT_EQ(result.errors, "");
        else
            EXPECT_THAT(result.errors, HasSubstr(testCase.message));
        std::vector<std::string> expected;
        for (auto line : testCase.unpacked) {
            if (const auto at = line.find("{outside}"); at != std::string::npos)
                line.replace(at, 9, outside.string());
            expected.push_back(line);
        }
        EXPECT_THAT(treeListing(target), ElementsAreArray(expected));
        fs::remove_all(target);
        EXPECT_EQ(treeListing(home.root()), before) << "something changed outside the target";
    }
}

TEST_F(PackageBuilderTest, AbsoluteNamesLandInsideTheTarget)
{
    const auto outside = home.root() / "outside" / "abs";
    const auto package = PackageBuilder().addFile(outside.string(), "abs").write(home.tmp() / "absolute.zip");
    const auto target = home.root() / "target";

    const auto result = unpack(package, target);

    EXPECT_EQ(result.status, 0);
    EXPECT_THAT(result.errors, HasSubstr("Removing leading '/' from member names"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(outside)));
    EXPECT_EQ(readFile(target / outside.relative_path()), "abs");
}

} // namespace
} // namespace virodo::testing
