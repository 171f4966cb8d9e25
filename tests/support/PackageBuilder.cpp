/*
 * Writes a zip archive from entries that PackageBuilder collects, with file contents that can be
 * large without being held in memory. Each add call only appends to m_entries. write streams them
 * in order: a local header with blank CRC and sizes, the data through EntryData (stored or raw
 * deflate), then a patch of those blanks once known. It keeps a central-directory record in
 * memory, written after the last entry and followed by the end record. FileContent yields bytes in
 * chunks from explicit bytes, zeros or a seeded generator, and InfoPlist encodes an Info.plist for
 * addBundle.
 */
#include "support/PackageBuilder.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>
#include <set>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <plist/plist.h>
#include <zlib.h>

#include "VirodoCore/SystemCalls.h"
#include "VirodoCore/Utilities.h"

namespace virodo::testing {
namespace {

// The largest piece handed to a consumer at once; zero content reuses one buffer of this size.
constexpr std::size_t kChunkSize = 1 << 20;

// splitmix64: every 8-byte block depends on the seed and its index alone, so any stretch can be made
// without the ones before it.
std::uint64_t mix(std::uint64_t x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Zip fields are little-endian: 0x1234 is written as 0x34, then 0x12.
void appendU16(std::string& out, std::uint32_t value)
{
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

// Low half first, which gives the four bytes in little-endian order.
void appendU32(std::string& out, std::uint64_t value)
{
    appendU16(out, static_cast<std::uint32_t>(value & 0xFFFF));
    appendU16(out, static_cast<std::uint32_t>((value >> 16) & 0xFFFF));
}

std::uint32_t checkedU32(std::uint64_t value, const std::string& what)
{
    // The all-ones value is refused too, since in zip it marks a field whose real value is in a
    // Zip64 record.
    if (value >= 0xFFFFFFFFull)
        throw std::length_error(what + " needs Zip64, which the package builder does not write");
    return static_cast<std::uint32_t>(value);
}

bool isASCII(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Every entry carries the same instant; bsdtar reads it as local time.
constexpr std::uint32_t kDosTime = (12u << 11);
constexpr std::uint32_t kDosDate = ((2024u - 1980u) << 9) | (6u << 5) | 1u;
constexpr std::uint32_t kVersionNeeded = 20;
constexpr std::uint32_t kVersionMadeByUnix = (3u << 8) | 30u;
// General-purpose bit 11 marks the name as UTF-8; write sets it only for names with non-ASCII
// bytes.
constexpr std::uint32_t kUTF8Flag = 1u << 11;

class OutputFile {
public:
    // Truncates any existing file, so each write starts the archive from nothing.
    explicit OutputFile(const std::filesystem::path& path)
        : m_path(path), m_fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644))
    {
        if (m_fd < 0)
            fail();
    }
    ~OutputFile()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    std::uint64_t offset() const { return m_offset; }

    void write(std::string_view bytes)
    {
        // m_offset counts every byte appended here, so it is both the next header's offset and, at
        // the end, the archive size.
        if (const auto error = SystemCalls::writeAll(m_fd, bytes))
            SystemCalls::throwFileError("cannot write the package", m_path, error);
        m_offset += bytes.size();
    }

    void patch(std::uint64_t at, std::string_view bytes)
    {
        // pwrite writes at an absolute offset without moving the file position, so later writes
        // still append after the data.
        if (::pwrite(m_fd, bytes.data(), bytes.size(), static_cast<off_t>(at)) != static_cast<ssize_t>(bytes.size()))
            fail();
    }

    void close()
    {
        // The descriptor is taken out first, so the destructor never closes it a second time, even
        // when close fails.
        const int fd = std::exchange(m_fd, -1);
        if (::close(fd) != 0)
            fail();
    }

private:
    [[noreturn]] void fail() const { SystemCalls::throwFileError("cannot write the package", m_path); }

    std::filesystem::path m_path;
    int m_fd;
    std::uint64_t m_offset = 0;
};

// Streams one entry's data, compressed or not, and keeps its CRC-32 and sizes.
class EntryData {
public:
    EntryData(OutputFile& out, Compression compression) : m_out(out), m_compression(compression)
    {
        // Negative window bits give raw deflate, with no zlib header or trailer, the form zip
        // entries hold.
        if (m_compression == Compression::deflated
            && deflateInit2(&m_stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::runtime_error("deflateInit2 failed");
    }
    ~EntryData()
    {
        if (m_compression == Compression::deflated)
            deflateEnd(&m_stream);
    }
    EntryData(const EntryData&) = delete;
    EntryData& operator=(const EntryData&) = delete;

    void add(std::string_view chunk)
    {
        // The CRC covers the uncompressed bytes, whatever the compression.
        m_crc = crc32(m_crc, reinterpret_cast<const Bytef*>(chunk.data()), static_cast<uInt>(chunk.size()));
        m_uncompressedSize += chunk.size();
        if (m_compression == Compression::stored) {
            m_out.write(chunk);
            m_compressedSize += chunk.size();
        } else {
            deflateInto(chunk, Z_NO_FLUSH);
        }
    }

    void finish()
    {
        if (m_compression == Compression::deflated)
            deflateInto({}, Z_FINISH);
    }

    std::uint32_t crc() const { return static_cast<std::uint32_t>(m_crc); }
    std::uint64_t compressedSize() const { return m_compressedSize; }
    std::uint64_t uncompressedSize() const { return m_uncompressedSize; }

private:
    void deflateInto(std::string_view input, int flush)
    {
        m_stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
        m_stream.avail_in = static_cast<uInt>(input.size());
        char buffer[64 * 1024];
        int status = Z_OK;
        // The loop repeats whenever deflate filled the whole buffer, since more output may be
        // waiting, and when finishing, until the stream reports its end.
        do {
            m_stream.next_out = reinterpret_cast<Bytef*>(buffer);
            m_stream.avail_out = sizeof buffer;
            status = deflate(&m_stream, flush);
            if (status == Z_STREAM_ERROR)
                throw std::runtime_error("deflate failed");
            const std::size_t produced = sizeof buffer - m_stream.avail_out;
            m_out.write(std::string_view(buffer, produced));
            m_compressedSize += produced;
        } while (m_stream.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
    }

    OutputFile& m_out;
    Compression m_compression;
    z_stream m_stream{};
    // crc32 with no data returns the start value for a running CRC.
    uLong m_crc = crc32(0, nullptr, 0);
    std::uint64_t m_compressedSize = 0;
    std::uint64_t m_uncompressedSize = 0;
};

} // namespace

FileContent FileContent::generated(std::uint64_t size, std::uint64_t seed)
{
    FileContent content;
    content.m_size = size;
    content.m_seed = seed;
    return content;
}

FileContent FileContent::zeros(std::uint64_t size)
{
    FileContent content;
    content.m_size = size;
    content.m_zeros = true;
    return content;
}

void FileContent::forEachChunk(const std::function<void(std::string_view)>& consume) const
{
    // Zero content reuses one buffer, and the last chunk is cut short, so 2.5 MiB come as 1, 1 and
    // 0.5 MiB.
    if (m_zeros) {
        const std::string chunk(kChunkSize, '\0');
        for (std::uint64_t at = 0; at < m_size; at += kChunkSize)
            consume(std::string_view(chunk).substr(
                0, static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSize, m_size - at))));
        return;
    }
    // Without a seed, the content is the explicit bytes; an empty string yields no chunk at all.
    if (!m_seed) {
        for (std::size_t at = 0; at < m_bytes.size(); at += kChunkSize)
            consume(std::string_view(m_bytes).substr(at, kChunkSize));
        return;
    }
    std::string chunk;
    for (std::uint64_t at = 0; at < m_size; at += kChunkSize) {
        const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSize, m_size - at));
        chunk.resize(length);
        // Chunks start on 8-byte blocks, since kChunkSize is a multiple of 8.
        for (std::size_t i = 0; i < length; i += 8) {
            // The block index counts from the start of the content, not of the chunk, so byte
            // 1048576 lies in block 131072 however it is chunked; each block goes out low byte
            // first.
            const std::uint64_t block = mix(*m_seed * 0x100000001B3ull + (at + i) / 8);
            for (std::size_t b = 0; b < 8 && i + b < length; ++b)
                chunk[i + b] = static_cast<char>((block >> (8 * b)) & 0xFF);
        }
        consume(chunk);
    }
}

std::string FileContent::bytes() const
{
    std::string all;
    all.reserve(static_cast<std::size_t>(m_size));
    forEachChunk([&](std::string_view chunk) { all.append(chunk); });
    return all;
}

std::string InfoPlist::encoded() const
{
    std::unique_ptr<void, decltype(&plist_free)> dictionary(plist_new_dict(), plist_free);
    // Only keys whose value is present are written, so a test can leave any of them out.
    const auto set = [&](const char* key, const std::optional<std::string>& value) {
        if (value)
            plist_dict_set_item(dictionary.get(), key, plist_new_string(value->c_str()));
    };
    set("CFBundleIdentifier", bundleIdentifier);
    set("CFBundleShortVersionString", shortVersion);
    set("CFBundleVersion", bundleVersion);
    set("LSMinimumSystemVersion", minimumSystemVersion);

    char* data = nullptr;
    std::uint32_t length = 0;
    // Any format other than xml gives the binary form.
    if (format == PlistFormat::xml) {
        plist_to_xml(dictionary.get(), &data, &length);
        std::string text(data, length);
        plist_to_xml_free(data);
        return text;
    }
    plist_to_bin(dictionary.get(), &data, &length);
    std::string bytes(data, length);
    plist_to_bin_free(data);
    return bytes;
}

PackageBuilder& PackageBuilder::addBundle(const std::string& name, const std::optional<InfoPlist>& infoPlist,
                                          const std::vector<BundleFile>& files)
{
    std::set<std::string> folders;
    // Adds one directory entry per prefix ending in '/', each once per call, always before the
    // file inside: "A.app/Contents/MacOS/run" gives "A.app/", "A.app/Contents/" and
    // "A.app/Contents/MacOS/".
    const auto addFolders = [&](const std::string& path) {
        for (auto slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
            const auto folder = path.substr(0, slash + 1);
            if (folders.insert(folder).second)
                addDirectory(folder);
        }
    };
    // The trailing slash makes addFolders include Contents itself, even when there is no
    // Info.plist.
    addFolders(name + "/Contents/");
    if (infoPlist)
        addFile(name + "/Contents/Info.plist", infoPlist->encoded());
    for (const auto& file : files) {
        const auto path = name + "/" + file.path;
        addFolders(path);
        addFile(path, file.content, file.mode);
    }
    return *this;
}

PackageBuilder& PackageBuilder::addFile(const std::string& name, FileContent content, std::uint32_t mode,
                                        Compression compression)
{
    m_entries.push_back({name, Kind::file, mode, std::move(content), compression});
    return *this;
}

PackageBuilder& PackageBuilder::addDirectory(const std::string& name, std::uint32_t mode)
{
    // A zip directory entry is marked by its trailing slash, so one is appended when missing.
    const auto folder = name.ends_with('/') ? name : name + "/";
    m_entries.push_back({folder, Kind::directory, mode, std::string(), Compression::stored});
    return *this;
}

PackageBuilder& PackageBuilder::addSymlink(const std::string& name, const std::string& target)
{
    // The link target is stored as the entry's data, with mode 0777.
    m_entries.push_back({name, Kind::symlink, 0777, target, Compression::stored});
    return *this;
}

PackageBuilder& PackageBuilder::addSpecialFile(const std::string& name, std::uint32_t typeAndMode)
{
    // typeAndMode keeps its file-type bits, which write puts into the external attributes.
    m_entries.push_back({name, Kind::special, typeAndMode, std::string(), Compression::stored});
    return *this;
}

PackageBuilder& PackageBuilder::announcingSize(std::uint64_t size)
{
    if (m_entries.empty())
        throw std::logic_error("no entry to announce a size for");
    // Only the uncompressed-size fields change; the data written stays the real content, so an
    // entry can claim a size its data does not have.
    m_entries.back().announcedSize = size;
    return *this;
}

Package PackageBuilder::write(const std::filesystem::path& path) const
{
    // The entry counts in the end record are 16-bit fields.
    if (m_entries.size() > 0xFFFF)
        throw std::length_error("more entries than a zip archive without Zip64 holds");

    OutputFile out(path);
    std::string centralDirectory;
    for (const auto& entry : m_entries) {
        if (entry.name.size() > 0xFFFF)
            throw std::length_error("an entry name longer than 65535 bytes");
        const auto nameLength = static_cast<std::uint32_t>(entry.name.size());
        const std::uint32_t flags = isASCII(entry.name) ? 0 : kUTF8Flag;
        const std::uint32_t method = entry.compression == Compression::deflated ? 8 : 0;
        // Taken before the header is written; the central directory points back to this offset.
        const std::uint64_t headerOffset = out.offset();

        std::string header;
        appendU32(header, 0x04034b50);
        appendU16(header, kVersionNeeded);
        appendU16(header, flags);
        appendU16(header, method);
        appendU16(header, kDosTime);
        appendU16(header, kDosDate);
        appendU32(header, 0); // CRC-32 and sizes are filled in once the data is written
        appendU32(header, 0);
        appendU32(header, 0);
        appendU16(header, nameLength);
        // No extra field, so the data follows the name directly.
        appendU16(header, 0);
        header += entry.name;
        out.write(header);

        EntryData data(out, entry.compression);
        entry.content.forEachChunk([&](std::string_view chunk) { data.add(chunk); });
        data.finish();

        std::string sizes;
        appendU32(sizes, data.crc());
        appendU32(sizes, checkedU32(data.compressedSize(), entry.name));
        appendU32(sizes, checkedU32(entry.announcedSize.value_or(data.uncompressedSize()), entry.name));
        // The CRC sits 14 bytes into the local header, after the 4-byte signature and five 16-bit
        // fields, with both sizes straight after; no data-descriptor flag is set, so readers take
        // these values from here.
        out.patch(headerOffset + 14, sizes);

        // Files are regular; a special entry takes its type from the mode it was given.
        std::uint32_t fileType = S_IFREG;
        std::uint32_t dosAttributes = 0;
        if (entry.kind == Kind::directory) {
            fileType = S_IFDIR;
            dosAttributes = 0x10;
        } else if (entry.kind == Kind::symlink) {
            fileType = S_IFLNK;
        } else if (entry.kind == Kind::special) {
            fileType = entry.mode & S_IFMT;
        }

        appendU32(centralDirectory, 0x02014b50);
        appendU16(centralDirectory, kVersionMadeByUnix);
        appendU16(centralDirectory, kVersionNeeded);
        appendU16(centralDirectory, flags);
        appendU16(centralDirectory, method);
        appendU16(centralDirectory, kDosTime);
        appendU16(centralDirectory, kDosDate);
        // The same twelve bytes of CRC and sizes as in the patched local header.
        centralDirectory += sizes;
        appendU16(centralDirectory, nameLength);
        appendU16(centralDirectory, 0); // extra field
        appendU16(centralDirectory, 0); // comment
        appendU16(centralDirectory, 0); // disk
        appendU16(centralDirectory, 0); // internal attributes
        // The Unix type and permissions fill the upper 16 bits and DOS attributes the low ones,
        // 0x10 marking a directory: a 0755 directory gives (S_IFDIR | 0755) << 16 | 0x10.
        appendU32(centralDirectory, ((fileType | (entry.mode & 07777)) << 16) | dosAttributes);
        // Offsets at or past 0xFFFFFFFF throw here.
        appendU32(centralDirectory, checkedU32(headerOffset, "the archive"));
        centralDirectory += entry.name;
    }

    const std::uint64_t directoryOffset = out.offset();
    out.write(centralDirectory);

    std::string end;
    appendU32(end, 0x06054b50);
    // Both disk numbers are 0: the archive is one file.
    appendU16(end, 0);
    appendU16(end, 0);
    // The entries on this disk and the entries in total, the same count.
    appendU16(end, static_cast<std::uint32_t>(m_entries.size()));
    appendU16(end, static_cast<std::uint32_t>(m_entries.size()));
    appendU32(end, checkedU32(centralDirectory.size(), "the central directory"));
    appendU32(end, checkedU32(directoryOffset, "the archive"));
    appendU16(end, 0);
    out.write(end);
    // Taken before close; patches never extend the file, so this equals the file's length.
    const std::uint64_t size = out.offset();
    out.close();

    // The hash is computed from the file on disk, after it is closed.
    return {path, size, FileHash::sha256(path)};
}

} // namespace virodo::testing
