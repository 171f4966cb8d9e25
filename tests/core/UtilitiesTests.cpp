#include "VirodoCore/Utilities.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <plist/plist.h>

#include "support/Failures.h"
#include "support/FileTree.h"
#include "support/TempHome.h"

namespace virodo {

void PrintTo(const ProcessError& error, std::ostream* out)
{
    *out << "ProcessError(" << error.tool() << ", " << error.status() << ", \"" << error.output() << "\")";
}

void PrintTo(const BundleInfo& info, std::ostream* out)
{
    const auto field = [out](const std::optional<std::string>& value) { *out << (value ? *value : "-") << ";"; };
    field(info.identifier);
    field(info.shortVersion);
    field(info.version);
    field(info.minimumSystemVersion);
}

namespace {

namespace fs = std::filesystem;
using testing::filesystemErrorOf;
using testing::TempHomeTest;
using testing::thrownBy;

// Bytes whose period (251) never lines up with the chunk size, so a lost or repeated chunk shows.
std::string patterned(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t index = 0; index < size; ++index)
        bytes[index] = static_cast<char>(index % 251);
    return bytes;
}

using FileHashTest = TempHomeTest;

TEST_F(FileHashTest, HashesWholeFilesAcrossChunkBoundaries)
{
    static_assert(FileHash::chunkSize == 1048576);
    struct Case {
        std::string contents;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {patterned(FileHash::chunkSize - 1), "8b55c6a2d3444092a316985030e00c1e6f8608eaf912c896dee7c374d440ed11"},
        {patterned(FileHash::chunkSize), "631b84027d6b9e52b539c4e8373622d23032dfadc64d60af87339c9037e4f769"},
        {patterned(FileHash::chunkSize + 1), "5769f52bc3eef28afa39c6fc68cadb7d0bd69812ae3a3d71452f519ec3c7aa56"},
        {patterned(2 * FileHash::chunkSize), "1e075c8d478ad21844e33e830a695ef03a4d2488b69ee275bd8947618bb1be1e"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.contents.size());
        EXPECT_EQ(FileHash::sha256(home.write("package.zip", c.contents)), c.digest);
        // Bytes in memory hash as the same bytes in a file.
        EXPECT_EQ(sha256Hex(c.contents), c.digest);
    }
}

TEST_F(FileHashTest, ThrowsForWhatCannotBeReadAsAFileNeverADigest)
{
    fs::create_directories(home.home() / "folder");
    const auto fifo = home.home() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    home.write("file", "x");

    struct Case {
        fs::path path;
        std::errc error;
    };
    const Case cases[] = {
        {home.home() / "missing.zip", std::errc::no_such_file_or_directory},
        {home.home() / "file/below", std::errc::not_a_directory},
        {home.home() / "folder", std::errc::is_a_directory},
        {fifo, std::errc::invalid_argument},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        if (const auto error = filesystemErrorOf([&] { FileHash::sha256(c.path); })) {
            EXPECT_TRUE(error->code() == c.error) << error->code();
            EXPECT_EQ(error->path1(), c.path);
        }
    }
}

class ProcessRunnerTest : public TempHomeTest {
protected:
    // A tool named as the installer's unpacking tool was named, standing in for any tool.
    fs::path script(const std::string& body, const std::string& name = "ditto")
    {
        auto path = home.write("bin/" + name, "#!/bin/sh\n" + body);
        fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
        return path;
    }

    void expectNoLogLeft()
    {
        EXPECT_TRUE(fs::is_empty(home.tmp()))
            << "the temporary folder holds " << fs::directory_iterator(home.tmp())->path();
    }
};

TEST_F(ProcessRunnerTest, TurnsANonZeroStatusIntoTheToolsTrimmedErrorOutput)
{
    struct Case {
        const char* body;
        std::int32_t status;
        const char* output;
        const char* description;
    };
    const Case cases[] = {
        {"printf '  \\t ditto: Cannot open archive: No such file  \\n\\n' >&2\nexit 1\n", 1,
         "ditto: Cannot open archive: No such file", "ditto failed: ditto: Cannot open archive: No such file"},
        {"exit 3\n", 3, "", "ditto failed (status 3)."},
        {"printf ' \\n\\t \\n' >&2\nexit 3\n", 3, "", "ditto failed (status 3)."},
        // Standard output is discarded, never taken for the error.
        {"echo 'to standard output'\nexit 2\n", 2, "", "ditto failed (status 2)."},
        // Standard input is the null device: the tool reads nothing and never waits for input.
        {"cat >&2\nexit 4\n", 4, "", "ditto failed (status 4)."},
        // Output that is not UTF-8 text is no message.
        {"printf 'caf\\351' >&2\nexit 1\n", 1, "", "ditto failed (status 1)."},
        {"printf 'caf\\303\\251\\n' >&2\nexit 1\n", 1, "caf\u00e9", "ditto failed: caf\u00e9"},
        {"kill -9 $$\n", 137, "", "ditto failed (status 137)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        const auto tool = script(c.body);
        if (const auto error = thrownBy<ProcessError>([&] { ProcessRunner::run(tool.string(), {}); })) {
            EXPECT_EQ(*error, ProcessError("ditto", c.status, c.output));
            EXPECT_EQ(error->description(), c.description);
        }
        expectNoLogLeft();
    }
}

TEST_F(ProcessRunnerTest, SucceedsOnStatusZeroWhateverTheToolWrote)
{
    const auto tool = script("echo out\necho err >&2\nexit 0\n");
    EXPECT_NO_THROW(ProcessRunner::run(tool.string(), {}));
    expectNoLogLeft();
}

TEST_F(ProcessRunnerTest, PassesArgumentsUnchangedAndTheExtraEnvironment)
{
    const auto tool = script("printf '%s|' \"$@\" \"$LC_ALL\" \"$HOME\" >&2\nexit 1\n");
    const std::vector<std::string> arguments{"-x", "-f", "a file with blanks.zip", "$HOME", "*"};
    const auto error = thrownBy<ProcessError>([&] {
        ProcessRunner::run(tool.string(), arguments, {{"LC_ALL", "C.UTF-8"}});
    });
    ASSERT_TRUE(error);
    EXPECT_EQ(error->output(), "-x|-f|a file with blanks.zip|$HOME|*|C.UTF-8|" + home.home().string() + "|");
    expectNoLogLeft();
}

TEST_F(ProcessRunnerTest, LogsIntoAPrivateFileNamedAfterAFreshUuidInTheTemporaryFolder)
{
    const auto tool =
        script("printf '%s %s' \"$(readlink /proc/$$/fd/2)\" \"$(stat -L -c %a /proc/$$/fd/2)\" >&2\nexit 1\n");
    std::string first;
    for (int run = 0; run < 2; ++run) {
        if (const auto error = thrownBy<ProcessError>([&] { ProcessRunner::run(tool.string(), {}); })) {
            const auto& output = error->output();
            const std::string prefix = (home.tmp() / "virodo-").string();
            ASSERT_EQ(output.size(), prefix.size() + 36 + 4 + 4) << output;
            EXPECT_EQ(output.substr(0, prefix.size()), prefix);
            const auto uuid = output.substr(prefix.size(), 36);
            for (std::size_t index = 0; index < uuid.size(); ++index) {
                const bool dash = index == 8 || index == 13 || index == 18 || index == 23;
                const auto character = static_cast<unsigned char>(uuid[index]);
                EXPECT_TRUE(dash ? character == '-' : std::isxdigit(character) && !std::islower(character)) << uuid;
            }
            EXPECT_EQ(output.substr(prefix.size() + 36), ".log 600");
            EXPECT_NE(output, first);
            first = output;
        }
        expectNoLogLeft();
    }
}

TEST_F(ProcessRunnerTest, PassesLaunchErrorsOnUnchangedAndLeavesNoLog)
{
    const auto notExecutable = home.write("bin/plain", "#!/bin/sh\nexit 0\n");
    fs::create_directories(home.home() / "bin/folder");
    struct Case {
        fs::path tool;
        std::errc error;
    };
    const Case cases[] = {
        {home.home() / "bin/missing", std::errc::no_such_file_or_directory},
        {notExecutable, std::errc::permission_denied},
        {home.home() / "bin/folder", std::errc::permission_denied},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool);
        // A ProcessError here would be a failure too: nothing was launched.
        if (const auto error = thrownBy<std::system_error>([&] { ProcessRunner::run(c.tool.string(), {}); })) {
            EXPECT_TRUE(error->code() == c.error) << error->code();
        }
        expectNoLogLeft();
    }
}

TEST_F(ProcessRunnerTest, LaunchesNothingWhenTheLogCannotBeCreated)
{
    const auto marker = home.home() / "ran";
    const auto tool = script("touch '" + marker.string() + "'\n");
    ::setenv("TMPDIR", home.write("not-a-folder", "").c_str(), 1);
    EXPECT_THROW(ProcessRunner::run(tool.string(), {}), std::system_error);
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(ProcessRunnerTest, StartsTheToolWithOnlyItsStandardDescriptorsAndDefaultSignals)
{
    // As libcurl opens its sockets: without close-on-exec, so a tool would keep a connection open.
    const auto opened = home.write("held-open", "held open\n");
    const int heldOpen = 90;
    ASSERT_EQ(::dup2(::open(opened.c_str(), O_RDONLY | O_CLOEXEC), heldOpen), heldOpen);
    // A worker thread that blocks a signal, and an application that ignores one.
    sigset_t blocked, previousMask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &previousMask), 0);
    const auto previousHandler = std::signal(SIGUSR2, SIG_IGN);

    // No shell in between, which would set its own signal mask: sed copies the tool's signal state, and
    // the held-open file's line if it can read it, to standard error, and fails on the missing file.
    const auto error = thrownBy<ProcessError>([&] {
        ProcessRunner::run("/bin/sed",
                           {"-n", "-E", "/^Sig(Blk|Ign)|held open/w /dev/stderr", "/proc/self/status",
                            "/proc/self/fd/" + std::to_string(heldOpen), (home.home() / "missing").string()});
    });
    const std::string output = error ? error->output() : std::string();
    std::signal(SIGUSR2, previousHandler);
    ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    ::close(heldOpen);

    EXPECT_EQ(output.find("held open"), std::string::npos) << output;
    // The C library's own real-time signals above 31 are its business.
    for (const char* field : {"SigBlk:", "SigIgn:"}) {
        const auto at = output.find(field);
        ASSERT_NE(at, std::string::npos) << output;
        const auto mask = std::stoull(output.substr(at + std::strlen(field)), nullptr, 16);
        EXPECT_EQ(mask & 0x7fffffffull, 0u) << field << " in " << output;
    }
}

TEST_F(ProcessRunnerTest, GivesTheStandardOutputWhenAsked)
{
    const auto tool = script("printf 'line one\\nline two\\n'\necho err >&2\n");
    EXPECT_EQ(ProcessRunner::output(tool.string(), {}), "line one\nline two\n");
    expectNoLogLeft();
}

// Whether the process `pid` has gone: killed and waited for, it is no longer there to be signalled.
bool isGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// A tool that is ended from outside is killed and waited for before the failure comes out, whether its
// check or its caller's cancellation ends it.
TEST_F(ProcessRunnerTest, ACheckThatFailsOrACancellationEndsTheToolAtOnce)
{
    // The tool tells its process number, then would wait for a quarter of an hour.
    const auto marker = home.home() / "started";
    const auto tool = script("echo $$ > \"$1.part\" && mv \"$1.part\" \"$1\"\nexec sleep 900\n");
    const auto pidIn = [](const fs::path& file) { return static_cast<pid_t>(std::stol(testing::readFile(file))); };

    ProcessSupervision checked;
    checked.check = [&] {
        if (fs::exists(marker))
            throw std::runtime_error("enough");
    };
    const auto error =
        thrownBy<std::runtime_error>([&] { ProcessRunner::run(tool.string(), {marker.string()}, {}, checked); });
    ASSERT_TRUE(error);
    EXPECT_STREQ(error->what(), "enough");
    EXPECT_TRUE(isGone(pidIn(marker)));
    expectNoLogLeft();

    // No check runs here: only the cancellation can wake the wait. The tool tells its number through a
    // FIFO, whose reader waits for it to be there.
    const auto fifo = home.home() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto waiting = script("echo $$ > \"$1\"\nexec sleep 900\n", "waiting");
    CancellationSource source;
    pid_t pid = 0;
    std::thread canceller([&] {
        std::ifstream started(fifo);
        started >> pid;
        source.cancel();
    });
    ProcessSupervision cancellable;
    cancellable.cancellation = source.token();
    EXPECT_TRUE(
        thrownBy<CancellationError>([&] { ProcessRunner::run(waiting.string(), {fifo.string()}, {}, cancellable); }));
    canceller.join();
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(isGone(pid));
    expectNoLogLeft();

    // Cancelled before it starts, nothing is launched.
    fs::remove(marker);
    EXPECT_TRUE(
        thrownBy<CancellationError>([&] { ProcessRunner::run(tool.string(), {marker.string()}, {}, cancellable); }));
    EXPECT_FALSE(fs::exists(marker));
}

class BundleInfoTest : public TempHomeTest {
protected:
    fs::path bundleWith(const std::string& infoPlist, const std::string& name = "Echo.vst3")
    {
        home.write("bundles/" + name + "/Contents/Info.plist", infoPlist);
        return home.home() / "bundles" / name;
    }
};

using Plist = std::unique_ptr<void, decltype(&plist_free)>;

Plist dictionary(const std::vector<std::pair<const char*, plist_t>>& items)
{
    Plist dict(plist_new_dict(), &plist_free);
    for (const auto& [key, value] : items)
        plist_dict_set_item(dict.get(), key, value);
    return dict;
}

// The property list's bytes as one of libplist's writers gives them.
std::string serialized(const Plist& plist, void (*write)(plist_t, char**, std::uint32_t*), void (*release)(char*))
{
    char* bytes = nullptr;
    std::uint32_t length = 0;
    write(plist.get(), &bytes, &length);
    std::string data(bytes, length);
    release(bytes);
    return data;
}

std::string xmlOf(const Plist& plist) { return serialized(plist, &plist_to_xml, &plist_to_xml_free); }

std::string binaryOf(const Plist& plist) { return serialized(plist, &plist_to_bin, &plist_to_bin_free); }

TEST_F(BundleInfoTest, ReadsXmlAndBinaryInfoPlistsAlike)
{
    const auto full = dictionary({
        {"CFBundleIdentifier", plist_new_string("com.quillmoor.echo")},
        {"CFBundleShortVersionString", plist_new_string("1.4.2")},
        {"CFBundleVersion", plist_new_string("1420")},
        {"LSMinimumSystemVersion", plist_new_string("14.0")},
        {"CFBundleName", plist_new_string("Echo \u00e9")},
    });
    // A number where text belongs leaves that field out and keeps the others.
    const auto numericVersion = dictionary({
        {"CFBundleIdentifier", plist_new_string("com.quillmoor.echo")},
        {"CFBundleVersion", plist_new_uint(1420)},
        {"LSMinimumSystemVersion", plist_new_bool(1)},
    });
    const auto notUTF8 = dictionary({
        {"CFBundleIdentifier", plist_new_string("com.quillmoor.\xff\xfe")},
        {"CFBundleShortVersionString", plist_new_string("1.\xc3")},
        {"CFBundleVersion", plist_new_string("1420")},
        {"LSMinimumSystemVersion", plist_new_string("\xed\xa0\x80")},
    });
    const auto empty = dictionary({});

    struct Case {
        const Plist* plist;
        BundleInfo expected;
    };
    const Case cases[] = {
        {&full, {"com.quillmoor.echo", "1.4.2", "1420", "14.0"}},
        {&numericVersion, {"com.quillmoor.echo", std::nullopt, std::nullopt, std::nullopt}},
        // A dictionary without any of the keys is a record with nothing in it, not nothing.
        {&empty, {}},
    };
    for (const auto& c : cases) {
        const auto xml = BundleInfo::read(bundleWith(xmlOf(*c.plist), "Xml.vst3"));
        const auto binary = BundleInfo::read(bundleWith(binaryOf(*c.plist), "Binary.vst3"));
        ASSERT_TRUE(xml.has_value());
        EXPECT_EQ(*xml, c.expected);
        EXPECT_EQ(binary, xml);
    }
    // Text that is not UTF-8 is no text: it could be neither shown nor written into a receipt. (libplist's
    // binary writer would mend it on the way, so only the XML form carries it.)
    EXPECT_EQ(BundleInfo::read(bundleWith(xmlOf(notUTF8), "NotUTF8.vst3")),
              (BundleInfo{std::nullopt, std::nullopt, "1420", std::nullopt}));
}

TEST_F(BundleInfoTest, GivesNothingForWhatIsNotADictionaryInfoPlist)
{
    const Plist array(plist_new_array(), &plist_free);
    plist_array_append_item(array.get(), plist_new_string("com.quillmoor.echo"));

    const auto plainFile = home.write("bundles/Plain.vst3", "not a folder");
    const auto noPlist = home.home() / "bundles/Bare.vst3";
    fs::create_directories(noPlist / "Contents");
    const auto folderPlist = home.home() / "bundles/Folder.vst3";
    fs::create_directories(folderPlist / "Contents/Info.plist");
    const auto fifoPlist = home.home() / "bundles/Fifo.vst3";
    fs::create_directories(fifoPlist / "Contents");
    ASSERT_EQ(::mkfifo((fifoPlist / "Contents/Info.plist").c_str(), 0644), 0);

    // Valid, but beyond what any real Info.plist weighs.
    const std::string padding(BundleInfo::maximumFileSize, ' ');
    const auto oversized =
        bundleWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" + padding
                       + "<key>CFBundleIdentifier</key><string>com.quillmoor.echo</string></dict></plist>\n",
                   "Oversized.vst3");

    const fs::path cases[] = {
        bundleWith(xmlOf(array), "Array.vst3"),
        bundleWith(binaryOf(array), "BinaryArray.vst3"),
        bundleWith("", "Empty.vst3"),
        bundleWith("<plist><dict><key>CFBundleIdentifier</key>", "Truncated.vst3"),
        bundleWith("bplist00 not really", "Garbage.vst3"),
        home.home() / "bundles/Missing.vst3",
        plainFile,
        noPlist,
        folderPlist,
        // Nothing writes into the FIFO: a read that waited for a writer would never return.
        fifoPlist,
        oversized,
    };
    for (const auto& bundle : cases) {
        SCOPED_TRACE(bundle);
        EXPECT_EQ(BundleInfo::read(bundle), std::nullopt);
    }
}

// A binary property list of `levels` arrays, each holding the next: 7 bytes a level (a 4-byte object and
// its 3-byte offset), so deeper than any thread's stack can follow within the size limit.
std::string nestedBinaryArrays(std::uint32_t levels)
{
    const auto bigEndian = [](std::string& into, std::uint64_t value, int bytes) {
        for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
            into += static_cast<char>((value >> shift) & 0xff);
    };
    std::string data = "bplist00";
    std::string offsets;
    for (std::uint32_t index = 0; index < levels; ++index) {
        bigEndian(offsets, data.size(), 3);
        if (index + 1 == levels) {
            data += '\xa0';
        } else {
            data += '\xa1';
            bigEndian(data, index + 1, 3);
        }
    }
    const auto tableAt = data.size();
    data += offsets;
    data += std::string(6, '\0') + "\x03\x03";
    bigEndian(data, levels, 8);
    bigEndian(data, 0, 8);
    bigEndian(data, tableAt, 8);
    return data;
}

TEST_F(BundleInfoTest, GivesNothingForNestingBeyondAnyRealInfoPlistWithoutCrashing)
{
    const auto levels = static_cast<std::uint32_t>((BundleInfo::maximumFileSize - 64) / 7);
    const auto binary = nestedBinaryArrays(levels);
    ASSERT_LE(binary.size(), BundleInfo::maximumFileSize);
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">";
    const std::size_t xmlLevels = (BundleInfo::maximumFileSize - 100) / 15;
    for (std::size_t level = 0; level < xmlLevels; ++level)
        xml += "<array>";
    for (std::size_t level = 0; level < xmlLevels; ++level)
        xml += "</array>";
    xml += "</plist>\n";
    ASSERT_LE(xml.size(), BundleInfo::maximumFileSize);

    EXPECT_EQ(BundleInfo::read(bundleWith(binary, "DeepBinary.vst3")), std::nullopt);
    // Worker threads may have far less stack than the main thread's 8 MiB.
    struct Read {
        fs::path bundle;
        std::optional<BundleInfo> info;
    } read{bundleWith(xml, "DeepXml.vst3"), BundleInfo{}};
    pthread_attr_t attributes;
    ASSERT_EQ(::pthread_attr_init(&attributes), 0);
    ASSERT_EQ(::pthread_attr_setstacksize(&attributes, 1024 * 1024), 0);
    pthread_t thread;
    ASSERT_EQ(::pthread_create(
                  &thread, &attributes,
                  [](void* context) -> void* {
                      auto& job = *static_cast<Read*>(context);
                      job.info = BundleInfo::read(job.bundle);
                      return nullptr;
                  },
                  &read),
              0);
    ::pthread_join(thread, nullptr);
    ::pthread_attr_destroy(&attributes);
    EXPECT_EQ(read.info, std::nullopt);

    // Nesting as real Info.plists have it still reads, shared objects included.
    const auto nested = dictionary({
        {"CFBundleIdentifier", plist_new_string("com.quillmoor.echo")},
        {"CFBundleDocumentTypes", plist_new_array()},
    });
    plist_t inner = plist_new_dict();
    plist_dict_set_item(inner, "CFBundleTypeExtensions", plist_new_array());
    plist_array_append_item(plist_dict_get_item(nested.get(), "CFBundleDocumentTypes"), inner);
    const BundleInfo expected{"com.quillmoor.echo", std::nullopt, std::nullopt, std::nullopt};
    EXPECT_EQ(BundleInfo::read(bundleWith(xmlOf(nested), "Xml.vst3")), expected);
    EXPECT_EQ(BundleInfo::read(bundleWith(binaryOf(nested), "Binary.vst3")), expected);
    EXPECT_EQ(BundleInfo::read(bundleWith(nestedBinaryArrays(20), "Shallow.vst3")), std::nullopt);
}

} // namespace
} // namespace virodo
