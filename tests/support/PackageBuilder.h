#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace virodo::testing {

// The bytes of one file: given text, or `size` bytes generated from a seed a chunk at a time, so that a
// package of hundreds of megabytes is written without holding its content in memory.
class FileContent {
public:
    FileContent(std::string bytes) : m_bytes(std::move(bytes)), m_size(m_bytes.size()) { }
    FileContent(const char* bytes) : FileContent(std::string(bytes)) { }
    // Pseudo-random bytes, the same for the same seed. They do not compress: deflating hundreds of
    // megabytes of them takes seconds where storing them takes one.
    static FileContent generated(std::uint64_t size, std::uint64_t seed = 1);
    // `size` zero bytes, which deflate to a thousandth of their size: the stuff of a zip bomb.
    static FileContent zeros(std::uint64_t size);

    std::uint64_t size() const { return m_size; }
    // Hands the content over in pieces of at most 1 MiB, in order.
    void forEachChunk(const std::function<void(std::string_view)>& consume) const;
    // The whole content at once, for comparing small files.
    std::string bytes() const;

private:
    FileContent() = default;

    std::string m_bytes;
    std::uint64_t m_size = 0;
    std::optional<std::uint64_t> m_seed;
    bool m_zeros = false;
};

enum class PlistFormat { xml, binary };

// The keys of a bundle's Contents/Info.plist; absent values are left out of the file.
struct InfoPlist {
    std::optional<std::string> bundleIdentifier;
    std::optional<std::string> shortVersion;
    std::optional<std::string> bundleVersion;
    std::optional<std::string> minimumSystemVersion;
    PlistFormat format = PlistFormat::xml;

    std::string encoded() const;
};

enum class Compression { stored, deflated };

// A file inside a bundle, by its path relative to the bundle.
struct BundleFile {
    std::string path;
    FileContent content;
    std::uint32_t mode = 0644;
};

struct Package {
    std::filesystem::path path;
    std::uint64_t size = 0;
    std::string sha256; // lowercase hexadecimal
};

// Writes real zip archives as packaging tools do: Unix modes and symbolic links in the external
// attributes, UTF-8 names flagged. Entry names are written exactly as given, so hostile ones ("../x",
// "/tmp/x", duplicates, entries through a link) can be made too. No Zip64: entries and the archive stay
// below 4 GiB.
class PackageBuilder {
public:
    // A bundle folder "Name.vst3/" with "Contents/", its Info.plist (unless absent) and the given files,
    // each with a folder entry for every folder above it.
    PackageBuilder& addBundle(const std::string& name, const std::optional<InfoPlist>& infoPlist,
                              const std::vector<BundleFile>& files = {});
    // Any file, a single-file bundle ("Name.clap") among them.
    PackageBuilder& addFile(const std::string& name, FileContent content, std::uint32_t mode = 0644,
                            Compression compression = Compression::deflated);
    // `name` gets a trailing "/" if it lacks one.
    PackageBuilder& addDirectory(const std::string& name, std::uint32_t mode = 0755);
    PackageBuilder& addSymlink(const std::string& name, const std::string& target);
    // An entry of another file type, as its Unix mode tells (S_IFCHR | 0644 for a device node, S_IFIFO
    // for a FIFO): what a hostile package may hold and no real one does.
    PackageBuilder& addSpecialFile(const std::string& name, std::uint32_t typeAndMode);
    // The entry added last announces `size` as its unpacked size in both its headers, whatever it holds:
    // a package that lies about itself.
    PackageBuilder& announcingSize(std::uint64_t size);

    // Writes the archive, replacing any file at `path`.
    Package write(const std::filesystem::path& path) const;

private:
    enum class Kind { file, directory, symlink, special };
    struct Entry {
        std::string name;
        Kind kind;
        std::uint32_t mode;
        FileContent content;
        Compression compression;
        std::optional<std::uint64_t> announcedSize = {};
    };

    std::vector<Entry> m_entries;
};

} // namespace virodo::testing
