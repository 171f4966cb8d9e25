#pragma once

#include <filesystem>

namespace virodo::testing {

// A fresh folder in /dev/shm, which usually lies on another file system than the temporary home; removed
// with everything in it at the end.
class OtherFileSystemFolder {
public:
    OtherFileSystemFolder();
    ~OtherFileSystemFolder();
    OtherFileSystemFolder(const OtherFileSystemFolder&) = delete;
    OtherFileSystemFolder& operator=(const OtherFileSystemFolder&) = delete;

    // Empty where /dev/shm is missing or on the same file system as `than`: such tests skip.
    std::filesystem::path pathOtherThan(const std::filesystem::path& than) const;

private:
    std::filesystem::path m_path;
};

} // namespace virodo::testing
