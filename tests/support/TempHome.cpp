/*
 * Sets up and tears down a throwaway home for tests. The constructor makes a unique folder under
 * /tmp with "home" and "tmp" inside, saves every variable it will touch, then points HOME, the XDG
 * folders and TMPDIR into it, and turns proxies off. The destructor puts the saved environment
 * back and removes the folder. write() and readFile() are plain file helpers built on
 * std::filesystem and streams.
 */
#include "support/TempHome.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace virodo::testing {
namespace {

// Every variable the constructor sets or unsets; all of them are saved first and restored by the
// destructor.
const char* const kManagedVariables[] = {
    "HOME",       "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "TMPDIR",    "NO_PROXY",  "no_proxy",
    "http_proxy", "https_proxy",   "HTTP_PROXY",     "HTTPS_PROXY",     "ALL_PROXY", "all_proxy",
};

std::filesystem::path systemTemporaryFolder()
{
    // The sandbox's own TMPDIR may point into an earlier TempHome; /tmp is always there.
    return "/tmp";
}

void setOrUnset(const std::string& name, const std::optional<std::string>& value)
{
    if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
    else
        ::unsetenv(name.c_str());
}

} // namespace

TempHome::TempHome()
{
    // mkdtemp overwrites the XXXXXX in place, so the writable buffer of `pattern` becomes the new
    // folder's name.
    std::string pattern = (systemTemporaryFolder() / "virodo-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    m_root = pattern;
    m_home = m_root / "home";
    m_tmp = m_root / "tmp";
    std::filesystem::create_directories(m_home);
    std::filesystem::create_directories(m_tmp);

    for (const char* name : kManagedVariables) {
        const char* value = std::getenv(name);
        // An absent variable is saved as nullopt, so the destructor unsets it rather than setting
        // it empty.
        m_savedEnvironment[name] = value ? std::optional<std::string>(value) : std::nullopt;
    }
    setOrUnset("HOME", m_home.string());
    // dataHome() and its siblings derive from m_home, which is set above.
    setOrUnset("XDG_DATA_HOME", dataHome().string());
    setOrUnset("XDG_CACHE_HOME", cacheHome().string());
    setOrUnset("XDG_CONFIG_HOME", configHome().string());
    setOrUnset("TMPDIR", m_tmp.string());
    // Loopback traffic to the fake service must never go through a proxy.
    setOrUnset("NO_PROXY", "*");
    setOrUnset("no_proxy", "*");
    // Both spellings are unset, since tools differ in which they read.
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
        ::unsetenv(name);
}

TempHome::~TempHome()
{
    // The environment is restored before the folder goes, so nothing points into a removed folder
    // in between.
    for (const auto& [name, value] : m_savedEnvironment)
        setOrUnset(name, value);
    std::error_code ignored;
    // Errors are swallowed: a destructor must not throw.
    std::filesystem::remove_all(m_root, ignored);
}

std::filesystem::path TempHome::write(const std::filesystem::path& relative, const std::string& contents) const
{
    // An absolute path is written where it says, even outside the home.
    auto path = relative.is_absolute() ? relative : m_home / relative;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << contents;
    // Checked after writing, so a file that could not be opened fails here too.
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
    return path;
}

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    std::ostringstream contents;
    // Copies the whole stream, binary, so the bytes come back unchanged.
    contents << in.rdbuf();
    return contents.str();
}

} // namespace virodo::testing
