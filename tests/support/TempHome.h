#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace virodo::testing {

// A fresh home folder under the system's temporary folder, with HOME, XDG_*, TMPDIR and NO_PROXY
// pointing into it for as long as it lives; the previous environment comes back afterwards.
class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& root() const { return m_root; }
    const std::filesystem::path& home() const { return m_home; }
    std::filesystem::path dataHome() const { return m_home / ".local/share"; }
    std::filesystem::path cacheHome() const { return m_home / ".cache"; }
    std::filesystem::path configHome() const { return m_home / ".config"; }
    const std::filesystem::path& tmp() const { return m_tmp; }

    // Writes a file (creating its parents) and returns its path.
    std::filesystem::path write(const std::filesystem::path& relative, const std::string& contents) const;

private:
    std::filesystem::path m_root;
    std::filesystem::path m_home;
    std::filesystem::path m_tmp;
    std::map<std::string, std::optional<std::string>> m_savedEnvironment;
};

// Base fixture for every test that touches files.
class TempHomeTest : public ::testing::Test {
protected:
    TempHome home;
};

std::string readFile(const std::filesystem::path& path);

} // namespace virodo::testing
