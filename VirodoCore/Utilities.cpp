#include "VirodoCore/Utilities.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <system_error>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <plist/plist.h>

#include <QString>
#include <QStringDecoder>
#include <QUuid>

#include "VirodoCore/AtomicFile.h"
#include "VirodoCore/Encoding.h"
#include "VirodoCore/FileDescriptor.h"
#include "VirodoCore/RireriRevar.h"
#include "VirodoCore/SystemCalls.h"
#include "VirodoCore/UnicodeText.h"

extern char** environ;

namespace virodo {
namespace {

[[noreturn]] void failOn(const char* what, const std::filesystem::path& path, std::errc error)
{
    SystemCalls::throwFileError(what, path, std::make_error_code(error));
}

// The whole log as text, trimmed as a person reads it; empty when it is not UTF-8.
std::string trimmedText(const std::string& bytes)
{
    // Stateless: a sequence cut off at the end is an error, not a wait for more bytes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    if (decoder.hasError())
        return {};
    return text.trimmed().toStdString();
}

// The application's environment with `extra` laid over it.
std::vector<std::string> environmentWith(const ProcessRunner::Environment& extra)
{
    std::vector<std::string> entries;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const auto name = text.substr(0, text.find('='));
        if (extra.find(name) == extra.end())
            entries.push_back(text);
    }
    for (const auto& [name, value] : extra)
        entries.push_back(name + "=" + value);
    return entries;
}

std::vector<char*> pointersTo(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (auto& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

void check(int error)
{
    if (error != 0)
        throw std::system_error(error, std::system_category(), "Cannot prepare the tool's launch");
}

class SpawnActions {
public:
    SpawnActions() { check(::posix_spawn_file_actions_init(&m_actions)); }
    ~SpawnActions() { ::posix_spawn_file_actions_destroy(&m_actions); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;

    void duplicate(int fd, int target) { check(::posix_spawn_file_actions_adddup2(&m_actions, fd, target)); }
    void open(int target, const char* path, int flags)
    {
        check(::posix_spawn_file_actions_addopen(&m_actions, target, path, flags, 0));
    }
    // Libraries open descriptors without close-on-exec (libcurl its sockets); a tool holding one would
    // keep, say, a connection open for as long as it runs.
    void closeFrom(int fd) { check(::posix_spawn_file_actions_addclosefrom_np(&m_actions, fd)); }
    const posix_spawn_file_actions_t* get() const { return &m_actions; }

private:
    posix_spawn_file_actions_t m_actions;
};

// The calling thread's blocked signals and the application's ignored ones would otherwise pass to the
// tool, which then could not be interrupted or stopped as usual.
class SpawnAttributes {
public:
    SpawnAttributes()
    {
        check(::posix_spawnattr_init(&m_attributes));
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        check(::posix_spawnattr_setsigmask(&m_attributes, &none));
        check(::posix_spawnattr_setsigdefault(&m_attributes, &all));
        check(::posix_spawnattr_setflags(&m_attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
    }
    ~SpawnAttributes() { ::posix_spawnattr_destroy(&m_attributes); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;

    const posix_spawnattr_t* get() const { return &m_attributes; }

private:
    posix_spawnattr_t m_attributes;
};

std::int32_t statusOf(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return status;
}

std::int32_t waitFor(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            throw std::system_error(errno, std::system_category(), "Cannot wait for the tool");
    }
    return statusOf(status);
}

// One SHA-256 computation, fed piece by piece.
class SHA256Digest {
public:
    SHA256Digest()
    {
        if (!m_context || EVP_DigestInit_ex(m_context.get(), EVP_sha256(), nullptr) != 1)
            throw std::runtime_error("SHA-256 is not available");
    }

    void add(const void* bytes, std::size_t count)
    {
        if (EVP_DigestUpdate(m_context.get(), bytes, count) != 1)
            throw std::runtime_error("SHA-256 failed");
    }

    std::string hex()
    {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (EVP_DigestFinal_ex(m_context.get(), digest, &length) != 1)
            throw std::runtime_error("SHA-256 failed");
        return hexString(digest, length);
    }

private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> m_context{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
};

using PlistPointer = std::unique_ptr<void, decltype(&plist_free)>;

std::optional<std::string> stringValue(plist_t dictionary, const char* key)
{
    const plist_t node = plist_dict_get_item(dictionary, key);
    if (node == nullptr || plist_get_node_type(node) != PLIST_STRING)
        return std::nullopt;
    std::uint64_t length = 0;
    const char* text = plist_get_string_ptr(node, &length);
    if (text == nullptr)
        return std::nullopt;
    // Bytes that are no UTF-8 are no text either: they could neither be shown nor written into a receipt.
    std::string value(text, static_cast<std::size_t>(length));
    if (!UnicodeText::isValidUTF8(value))
        return std::nullopt;
    return value;
}

// libplist follows nesting by recursion: an Info.plist a few hundred kilobytes deep overflows any
// thread's stack. Real ones nest a handful of levels.
constexpr std::size_t kMaximumPlistDepth = 256;

std::uint64_t bigEndian(std::string_view bytes)
{
    std::uint64_t value = 0;
    for (const char byte : bytes)
        value = (value << 8) | static_cast<unsigned char>(byte);
    return value;
}

// Whether no path through the binary property list's objects is longer than the limit and none comes
// back to an object on it. Whatever cannot be followed is counted as a leaf: libplist judges the rest.
bool isShallowBinaryPlist(std::string_view bytes)
{
    constexpr std::size_t kTrailerSize = 32;
    if (bytes.size() < 8 + kTrailerSize)
        return true;
    const auto trailer = bytes.substr(bytes.size() - kTrailerSize);
    const std::size_t offsetSize = static_cast<unsigned char>(trailer[6]);
    const std::size_t referenceSize = static_cast<unsigned char>(trailer[7]);
    const std::uint64_t count = bigEndian(trailer.substr(8, 8));
    const std::uint64_t top = bigEndian(trailer.substr(16, 8));
    const std::uint64_t tableAt = bigEndian(trailer.substr(24, 8));
    const std::size_t end = bytes.size() - kTrailerSize;
    if (offsetSize == 0 || offsetSize > 8 || referenceSize == 0 || referenceSize > 8 || tableAt > end
        || count > (end - tableAt) / offsetSize || top >= count)
        return true;

    const auto childrenOf = [&](std::uint64_t index) {
        std::vector<std::uint64_t> children;
        const auto at = bigEndian(bytes.substr(tableAt + index * offsetSize, offsetSize));
        if (at >= end)
            return children;
        const unsigned marker = static_cast<unsigned char>(bytes[at]);
        const unsigned kind = marker >> 4;
        if (kind != 0xA && kind != 0xC && kind != 0xD) // array, set, dictionary
            return children;
        std::uint64_t length = marker & 0xF;
        std::uint64_t next = at + 1;
        if (length == 0xF) {
            if (next >= end || (static_cast<unsigned char>(bytes[next]) >> 4) != 0x1)
                return children;
            const std::uint64_t lengthSize = std::uint64_t{1} << (static_cast<unsigned char>(bytes[next]) & 0xF);
            if (lengthSize > 8 || next + 1 + lengthSize > end)
                return children;
            length = bigEndian(bytes.substr(next + 1, lengthSize));
            next += 1 + lengthSize;
        }
        if (kind == 0xD) { // keys, then values
            if (length > end - next)
                return children;
            length *= 2;
        }
        if (length > (end - next) / referenceSize)
            return children;
        for (std::uint64_t item = 0; item < length; ++item) {
            const auto child = bigEndian(bytes.substr(next + item * referenceSize, referenceSize));
            if (child < count)
                children.push_back(child);
        }
        return children;
    };

    // Depth-first without recursion; an object already followed is known by the depth below it.
    constexpr std::uint32_t kUnvisited = UINT32_MAX, kOnPath = UINT32_MAX - 1;
    std::vector<std::uint32_t> heightBelow(count, kUnvisited);
    struct Frame {
        std::uint64_t index;
        std::vector<std::uint64_t> children;
        std::size_t next = 0;
        std::uint32_t height = 0;
    };
    std::vector<Frame> path;
    heightBelow[top] = kOnPath;
    path.push_back({top, childrenOf(top)});
    while (!path.empty()) {
        auto& frame = path.back();
        if (frame.next == frame.children.size()) {
            heightBelow[frame.index] = frame.height;
            const auto height = frame.height;
            path.pop_back();
            if (!path.empty())
                path.back().height = std::max(path.back().height, height + 1);
            continue;
        }
        const auto child = frame.children[frame.next++];
        if (heightBelow[child] == kOnPath)
            return false;
        if (heightBelow[child] != kUnvisited) {
            if (path.size() + heightBelow[child] >= kMaximumPlistDepth)
                return false;
            frame.height = std::max(frame.height, heightBelow[child] + 1);
            continue;
        }
        if (path.size() >= kMaximumPlistDepth)
            return false;
        heightBelow[child] = kOnPath;
        path.push_back({child, childrenOf(child)});
    }
    return true;
}

// Whether the XML nests no deeper than the limit, counting every element that is opened and not closed
// at once; comments, declarations and quoted attribute values are passed over.
bool isShallowXMLPlist(std::string_view text)
{
    std::size_t depth = 0;
    for (std::size_t at = text.find('<'); at != std::string_view::npos; at = text.find('<', at)) {
        const auto rest = text.substr(at);
        if (rest.starts_with("<!--") || rest.starts_with("<![CDATA[")) {
            const auto close = text.find(rest.starts_with("<!--") ? "-->" : "]]>", at);
            if (close == std::string_view::npos)
                return true;
            at = close + 3;
            continue;
        }
        if (rest.starts_with("</")) {
            depth -= depth > 0 ? 1 : 0;
            at += 2;
            continue;
        }
        const bool isDeclaration = rest.starts_with("<?") || rest.starts_with("<!");
        // The tag's end, outside quotes.
        std::size_t end = at + 1;
        char quote = 0;
        for (; end < text.size(); ++end) {
            const char c = text[end];
            if (quote != 0) {
                quote = c == quote ? '\0' : quote;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                break;
            }
        }
        if (end >= text.size())
            return true;
        if (!isDeclaration && text[end - 1] != '/' && ++depth > kMaximumPlistDepth)
            return false;
        at = end + 1;
    }
    return true;
}

bool isShallowPlist(std::string_view bytes)
{
    return bytes.starts_with("bplist00") ? isShallowBinaryPlist(bytes) : isShallowXMLPlist(bytes);
}

// A private file in the temporary folder, removed on every way out.
class ToolFile {
public:
    explicit ToolFile(const std::filesystem::path& path)
        : m_path(path), m_fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600))
    {
        if (m_fd.get() < 0)
            SystemCalls::throwFileError("Cannot create the tool's log", path);
    }
    ~ToolFile() { ::unlink(m_path.c_str()); }
    ToolFile(const ToolFile&) = delete;
    ToolFile& operator=(const ToolFile&) = delete;

    int fd() const { return m_fd.get(); }
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_path;
    FileDescriptor m_fd;
};

// Waits for the tool while watching what may end it first: the tool's end wakes the wait through its
// pidfd, a cancellation through an eventfd, and the check runs at its interval.
std::int32_t superviseUntilEnd(pid_t pid, const ProcessSupervision& supervision)
{
    const bool cancellable = supervision.cancellation.stopToken().stop_possible();
    if (!cancellable && !supervision.check)
        return waitFor(pid);
    // Through syscall(): this C library's <sys/pidfd.h> declares pidfd_open without C linkage.
    const FileDescriptor exited(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    const FileDescriptor woken(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    const auto wake = [fd = woken.get()] {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(fd, &one, sizeof one);
    };
    const std::stop_callback<decltype(wake)> onCancel(supervision.cancellation.stopToken(), wake);
    try {
        for (;;) {
            supervision.cancellation.throwIfCancelled();
            if (supervision.check)
                supervision.check();
            int status = 0;
            const pid_t ended = ::waitpid(pid, &status, WNOHANG);
            if (ended == pid)
                return statusOf(status);
            if (ended < 0 && errno != EINTR)
                throw std::system_error(errno, std::system_category(), "Cannot wait for the tool");
            pollfd watched[2] = {{exited.get(), POLLIN, 0}, {woken.get(), POLLIN, 0}};
            // Without a pidfd (kernels before 5.3) the tool's end is seen at the next interval.
            const auto interval =
                supervision.check || !exited.isOpen() ? supervision.checkInterval : std::chrono::milliseconds(-1);
            ::poll(watched, 2, static_cast<int>(interval.count()));
        }
    } catch (...) {
        ::kill(pid, SIGKILL);
        waitFor(pid);
        throw;
    }
}

void runTool(const std::string& tool, const std::vector<std::string>& arguments,
             const ProcessRunner::Environment& extraEnvironment, const ProcessSupervision& supervision,
             std::string* output)
{
    const auto uuid = newUUIDText();
    const auto temporary = RireriRevar::fromEnvironment().temporary();
    const ToolFile log(temporary / ("virodo-" + uuid + ".log"));
    std::optional<ToolFile> out;
    if (output)
        out.emplace(temporary / ("virodo-" + uuid + ".out"));

    // The log goes onto standard error before the null device takes 0 and 1, so that it survives even
    // when the application itself runs with those descriptors closed and the log got one of them.
    SpawnActions actions;
    actions.duplicate(log.fd(), STDERR_FILENO);
    actions.open(STDIN_FILENO, "/dev/null", O_RDONLY);
    if (out)
        actions.duplicate(out->fd(), STDOUT_FILENO);
    else
        actions.open(STDOUT_FILENO, "/dev/null", O_WRONLY);
    actions.closeFrom(STDERR_FILENO + 1);
    const SpawnAttributes attributes;

    std::vector<std::string> argumentTexts{tool};
    argumentTexts.insert(argumentTexts.end(), arguments.begin(), arguments.end());
    auto environmentTexts = environmentWith(extraEnvironment);
    const auto argv = pointersTo(argumentTexts);
    const auto envp = pointersTo(environmentTexts);

    supervision.cancellation.throwIfCancelled();
    pid_t pid = 0;
    if (const int error = ::posix_spawn(&pid, tool.c_str(), actions.get(), attributes.get(), argv.data(), envp.data()))
        throw std::system_error(error, std::system_category(), "Cannot launch " + tool);

    const std::int32_t status = superviseUntilEnd(pid, supervision);
    if (status == 0) {
        if (output)
            *output = AtomicFile::read(out->path()).value_or(std::string());
        return;
    }
    const auto text = AtomicFile::read(log.path());
    throw ProcessError(std::filesystem::path(tool).filename().string(), status,
                       text ? trimmedText(*text) : std::string());
}

} // namespace

std::string newUUIDText() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString(); }

std::string FileHash::sha256(const std::filesystem::path& of)
{
    // O_NONBLOCK keeps a FIFO from holding the open until a writer comes; it is refused below anyway.
    const int fd = ::open(of.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        SystemCalls::throwFileError("Cannot open the file", of);
    const FileDescriptor closer(fd);

    struct stat status { };
    if (::fstat(fd, &status) != 0)
        SystemCalls::throwFileError("Cannot read the file", of);
    if (S_ISDIR(status.st_mode))
        failOn("Cannot read the file", of, std::errc::is_a_directory);
    if (!S_ISREG(status.st_mode))
        failOn("Cannot read the file", of, std::errc::invalid_argument);

    SHA256Digest digest;
    const auto chunk = std::make_unique<unsigned char[]>(chunkSize);
    for (;;) {
        const ssize_t count = SystemCalls::readSome(fd, chunk.get(), chunkSize);
        if (count < 0)
            SystemCalls::throwFileError("Cannot read the file", of);
        if (count == 0)
            break;
        digest.add(chunk.get(), static_cast<std::size_t>(count));
    }
    return digest.hex();
}

std::string sha256Hex(std::string_view bytes)
{
    SHA256Digest digest;
    digest.add(bytes.data(), bytes.size());
    return digest.hex();
}

ProcessError::ProcessError(std::string tool, std::int32_t status, std::string output)
    : m_tool(std::move(tool)), m_status(status), m_output(std::move(output))
{
    m_description = m_output.empty() ? m_tool + " failed (status " + std::to_string(m_status) + ")."
                                     : m_tool + " failed: " + m_output;
}

void ProcessRunner::run(const std::string& tool, const std::vector<std::string>& arguments,
                        const Environment& extraEnvironment, const ProcessSupervision& supervision)
{
    runTool(tool, arguments, extraEnvironment, supervision, nullptr);
}

std::string ProcessRunner::output(const std::string& tool, const std::vector<std::string>& arguments,
                                  const Environment& extraEnvironment, const ProcessSupervision& supervision)
{
    std::string output;
    runTool(tool, arguments, extraEnvironment, supervision, &output);
    return output;
}

std::optional<BundleInfo> BundleInfo::read(const std::filesystem::path& bundleAt)
{
    try {
        const auto bytes = AtomicFile::read(bundleAt / "Contents" / "Info.plist", maximumFileSize);
        if (!bytes || bytes->empty() || !isShallowPlist(*bytes))
            return std::nullopt;
        plist_t root = nullptr;
        // Not plist_from_memory: it gained an argument after 2.2, and it reads JSON and OpenStep text too.
        const auto size = static_cast<std::uint32_t>(bytes->size());
        if (plist_is_binary(bytes->data(), size))
            plist_from_bin(bytes->data(), size, &root);
        else
            plist_from_xml(bytes->data(), size, &root);
        const PlistPointer owner(root, &plist_free);
        if (root == nullptr || plist_get_node_type(root) != PLIST_DICT)
            return std::nullopt;
        return BundleInfo{
            stringValue(root, "CFBundleIdentifier"),
            stringValue(root, "CFBundleShortVersionString"),
            stringValue(root, "CFBundleVersion"),
            stringValue(root, "LSMinimumSystemVersion"),
        };
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace virodo
