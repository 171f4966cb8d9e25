#include "VirodoCore/InstallScanner.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <forward_list>
#include <mutex>
#include <set>
#include <span>
#include <string_view>
#include <utility>

#include <dirent.h>
#include <sys/stat.h>

#include "VirodoCore/Hashing.h"
#include "VirodoCore/InstallJournal.h"
#include "VirodoCore/SemanticVersion.h"
#include "VirodoCore/Utilities.h"

namespace virodo {
namespace {

namespace fs = std::filesystem;

// A bundle file name to look for in the folders of its format, as the product or its receipt spells it.
struct WantedName {
    const PluginFormat* format;
    std::string_view fileName;
};

// What is at a path, links followed.
enum class Entry { none, folder, other };

// `folder / name` for a plain name, as std::filesystem joins them, without taking either apart: scans join
// thousands. Into a string kept from one to the next, so that its memory is too.
std::string& join(std::string& into, const std::string& folder, std::string_view name)
{
    into.assign(folder);
    if (!folder.empty() && folder.back() != '/')
        into.push_back('/');
    return into.append(name);
}

std::string joined(const std::string& folder, std::string_view name)
{
    std::string path;
    path.reserve(folder.size() + 1 + name.size());
    join(path, folder, name);
    return path;
}

// A path the system would read cut short at a NUL names nothing; one it cannot take or reach (too long, not a
// folder on the way) has nothing there.
Entry entryAt(const std::string& path)
{
    if (path.find('\0') != std::string::npos)
        return Entry::none;
    struct stat status { };
    if (::stat(path.c_str(), &status) != 0)
        return Entry::none;
    return S_ISDIR(status.st_mode) ? Entry::folder : Entry::other;
}

// What tells one version of a file from another without reading it. The change time catches what keeps
// the modification time: a write that restores it, a change of permissions.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified = 0;
    std::int64_t changed = 0;

    bool operator==(const FileStamp&) const = default;

    // Nothing where no regular file is: no reader ever takes anything else (a FIFO is never waited on).
    static std::optional<FileStamp> of(const std::string& file)
    {
        struct stat status { };
        if (::stat(file.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
            return std::nullopt;
        const auto nanoseconds = [](const timespec& time) {
            return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
        };
        return FileStamp{status.st_dev, status.st_ino, status.st_size, nanoseconds(status.st_mtim),
                         nanoseconds(status.st_ctim)};
    }
};

// Names in one block of text, each found by its index through an open-addressed table: scans look up thousands
// of names, and a node and a string for each would cost more than the lookups. Each slot keeps its name's hash,
// so that a probe past another name seldom reads that name.
class NameIndex {
public:
    std::size_t size() const { return m_names.size(); }

    std::string_view at(std::size_t index) const
    {
        return std::string_view(m_text).substr(m_names[index].offset, m_names[index].length);
    }

    std::optional<std::uint32_t> find(std::string_view name) const
    {
        if (m_slots.empty())
            return std::nullopt;
        const auto& slot = m_slots[slotOf(name, hashOf(name))];
        if (slot.index == 0)
            return std::nullopt;
        return slot.index - 1;
    }

    // The index of the name, which comes after all others; nothing when the name is there already.
    std::optional<std::uint32_t> add(std::string_view name)
    {
        if ((m_names.size() + 1) * 2 > m_slots.size())
            rehash(std::max<std::size_t>(16, m_slots.size() * 2));
        const auto hash = hashOf(name);
        auto& slot = m_slots[slotOf(name, hash)];
        if (slot.index != 0)
            return std::nullopt;
        const auto index = static_cast<std::uint32_t>(m_names.size());
        slot = {index + 1, hash};
        m_names.push_back({static_cast<std::uint32_t>(m_text.size()), static_cast<std::uint32_t>(name.size())});
        m_text.append(name);
        return index;
    }

    // Keeps the names for whose index `keep` is true, in their order, at indices counted afresh.
    template <typename Keep>
    void keepOnly(const Keep& keep)
    {
        auto kept = std::exchange(*this, {});
        for (std::uint32_t index = 0; index < kept.size(); ++index) {
            if (keep(index))
                add(kept.at(index));
        }
    }

private:
    struct Name {
        std::uint32_t offset;
        std::uint32_t length;
    };

    struct Slot {
        std::uint32_t index = 0; // + 1; 0 for an empty slot
        std::uint32_t hash = 0;
    };

    static std::uint32_t hashOf(std::string_view name)
    {
        return static_cast<std::uint32_t>(std::hash<std::string_view>{}(name));
    }

    std::size_t mask() const { return m_slots.size() - 1; }

    // The slot holding `name`, else the empty slot where it would go. At most half the slots are taken, so a
    // probe always ends.
    std::size_t slotOf(std::string_view name, std::uint32_t hash) const
    {
        auto slot = hash & mask();
        while (m_slots[slot].index != 0 && (m_slots[slot].hash != hash || at(m_slots[slot].index - 1) != name))
            slot = (slot + 1) & mask();
        return slot;
    }

    void rehash(std::size_t size)
    {
        const auto slots = std::exchange(m_slots, std::vector<Slot>(size));
        for (const auto& taken : slots) {
            if (taken.index == 0)
                continue;
            auto slot = taken.hash & mask();
            while (m_slots[slot].index != 0)
                slot = (slot + 1) & mask();
            m_slots[slot] = taken;
        }
    }

    std::string m_text;
    std::vector<Name> m_names;
    std::vector<Slot> m_slots;
};

// Files of one kind as scans parsed them, by a key (a product identifier, a path). The files lie in one vector
// and their keys in one block of text, both in the order scans first asked for them, which is the order a
// repeated scan asks again: the file after the last one asked for is tried before the table, so that such a
// scan walks them front to back.
template <typename Parsed>
class CachedFiles {
public:
    // The file's parsed content (absent for a file that could not be parsed): what `read` gives, unless the
    // file is unchanged since it was last read. The stamp is taken before the read, so a file changed in
    // between is read again next time. What is given stays valid until the next lookup in these files.
    template <typename Read>
    const std::optional<Parsed>& parsed(std::string_view key, const std::string& file, std::uint64_t scan,
                                        const Read& read)
    {
        static const std::optional<Parsed> none;
        const auto stamp = FileStamp::of(file);
        const auto found = find(key);
        if (!stamp) {
            // What was read of a file that is gone goes now; its place at the next full scan.
            if (found)
                m_files[*found].forget();
            return none;
        }
        if (found && m_files[*found].stamp == stamp) {
            m_next = *found + 1;
            m_files[*found].lastScan = scan;
            return m_files[*found].parsed;
        }
        auto parsed = read();
        if (!found) {
            m_keys.add(key);
            m_files.emplace_back();
        }
        m_next = found ? *found + 1 : m_files.size();
        auto& cached = m_files[m_next - 1];
        cached.stamp = stamp;
        cached.parsed = std::move(parsed);
        cached.lastScan = scan;
        return cached.parsed;
    }

    // Drops the files no lookup has asked for since `scan` began.
    void dropUnusedSince(std::uint64_t scan)
    {
        const auto unused = [scan](const File& file) { return file.lastScan < scan; };
        if (std::ranges::none_of(m_files, unused))
            return;
        m_keys.keepOnly([&](std::uint32_t index) { return !unused(m_files[index]); });
        std::erase_if(m_files, unused);
        m_next = 0;
    }

private:
    // At the index of its key.
    struct File {
        std::optional<FileStamp> stamp = {};
        std::optional<Parsed> parsed = {};
        std::uint64_t lastScan = 0;

        void forget()
        {
            stamp.reset();
            parsed.reset();
        }
    };

    std::optional<std::uint32_t> find(std::string_view key) const
    {
        if (m_next < m_files.size() && m_keys.at(m_next) == key)
            return static_cast<std::uint32_t>(m_next);
        return m_keys.find(key);
    }

    NameIndex m_keys;
    std::vector<File> m_files;
    std::size_t m_next = 0;
};

} // namespace

class InstallScanCache {
public:
    // Held through a whole scan.
    std::mutex mutex;
    // Counts the full scans, so that a full scan can drop what none of its products named.
    std::uint64_t scanNumber = 0;
    CachedFiles<InstallReceipt> receipts; // by product identifier
    CachedFiles<BundleInfo> infos;        // by the path of the Info.plist

    void dropUnusedSince(std::uint64_t scan)
    {
        receipts.dropUnusedSince(scan);
        infos.dropUnusedSince(scan);
    }
};

namespace {

// A folder's names with their types: every scan lists its folders afresh.
class FolderListing {
public:
    bool empty() const { return m_names.size() == 0; }

    // Names are unique within a folder; a repeated one keeps its first type.
    void add(std::string_view name, unsigned char type)
    {
        if (m_names.add(name))
            m_types.push_back(type);
    }

    // The name's type as the listing has it (DT_DIR, …); nothing when the folder has no such name.
    std::optional<unsigned char> find(std::string_view name) const
    {
        const auto index = m_names.find(name);
        if (!index)
            return std::nullopt;
        return m_types[*index];
    }

    std::size_t size() const { return m_names.size(); }
    std::string_view nameAt(std::size_t index) const { return m_names.at(index); }

private:
    NameIndex m_names;
    std::vector<unsigned char> m_types;
};

// One search folder as one scan sees it. Its first names are tested one by one, which is cheapest for the
// few names of a single product; once more are looked up it is listed once and the names are looked up
// in the listing. A folder that cannot be listed goes on being tested name by name, and so does one whose
// names the file system matches whatever their case, where a listing could not stand in for a lookup.
class SearchFolder {
public:
    static constexpr int probesBeforeListing = 8;

    explicit SearchFolder(const fs::path& path) : m_path(path.native()) { }

    const std::string& path() const { return m_path; }

    Entry lookUp(std::string_view name)
    {
        if (!m_hasTriedListing && ++m_probes > probesBeforeListing)
            list();
        if (!m_listing)
            return entryAt(joined(m_path, name));
        if (m_listing->empty())
            return Entry::none;
        const auto type = m_listing->find(name);
        if (!type)
            return Entry::none;
        switch (*type) {
        case DT_DIR:
            return Entry::folder;
        // Whether a link leads anywhere, and what a file system that keeps no types has there, takes a look.
        case DT_LNK:
        case DT_UNKNOWN:
            return entryAt(joined(m_path, name));
        default:
            return Entry::other;
        }
    }

private:
    void list()
    {
        m_hasTriedListing = true;
        // Every candidate in it would be cut short at the NUL, and so name nothing.
        if (m_path.find('\0') != std::string::npos) {
            m_listing.emplace();
            return;
        }
        const std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(m_path.c_str()), &::closedir);
        if (!folder) {
            // Where the folder cannot be reached nothing inside it can; an unreadable one may still be searched.
            if (errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG || errno == ELOOP)
                m_listing.emplace();
            return;
        }
        FolderListing names;
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(folder.get());
            if (entry == nullptr)
                break;
            names.add(entry->d_name, entry->d_type);
        }
        if (errno != 0)
            return;
        if (foldsCase(names))
            return;
        m_listing = std::move(names);
    }

    // Whether a name of the folder is found under its other case too (vfat, a case-folding ext4 folder).
    bool foldsCase(const FolderListing& names) const
    {
        for (std::size_t index = 0; index < names.size(); ++index) {
            const auto name = names.nameAt(index);
            std::string swapped(name);
            for (auto& c : swapped) {
                if (c >= 'a' && c <= 'z')
                    c = static_cast<char>(c - 'a' + 'A');
                else if (c >= 'A' && c <= 'Z')
                    c = static_cast<char>(c - 'A' + 'a');
            }
            if (swapped != name)
                return !names.find(swapped) && entryAt(joined(m_path, swapped)) != Entry::none;
        }
        return false;
    }

    std::string m_path;
    int m_probes = 0;
    bool m_hasTriedListing = false;
    std::optional<FolderListing> m_listing;
};

// The bundles found of one product. Their strings keep their memory from one product to the next: a repeated
// scan finds the same few bundles for each of thousands of products.
class Hits {
public:
    std::span<const InstalledItem> items() const { return {m_items.data(), m_count}; }
    void clear() { m_count = 0; }

    // The next hit, still holding what an earlier product's hit held: every field is to be set.
    InstalledItem& add()
    {
        if (m_count == m_items.size())
            m_items.emplace_back();
        return m_items[m_count++];
    }

private:
    std::vector<InstalledItem> m_items;
    std::size_t m_count = 0;
};

// One scan: the scanner's settings, its cache (locked) and the search folders as this scan has seen them.
class ScanPass {
public:
    ScanPass(const InstallScanner& scanner, InstallScanCache& cache)
        : m_scanner(scanner)
        , m_cache(cache)
        , m_receiptFolder(scanner.receipts.directory().native())
        , m_pending(InstallJournal(scanner.receipts).pendingProducts())
    {
    }

    std::optional<InstalledProduct> scan(const Product& product);

private:
    const std::optional<InstallReceipt>& receipt(const std::string& productId)
    {
        static const std::optional<InstallReceipt> none;
        if (!isValidProductId(productId))
            return none;
        return m_cache.receipts.parsed(productId,
                                       join(m_receiptFile, m_receiptFolder, ReceiptStore::fileName(productId)),
                                       m_cache.scanNumber, [&] { return m_scanner.receipts.receipt(productId); });
    }

    // Only a folder holds a "Contents/Info.plist". What is given stays valid until the next bundle is looked up.
    const std::optional<BundleInfo>& bundleInfo(const std::string& bundle, Entry entry)
    {
        static const std::optional<BundleInfo> none;
        if (entry != Entry::folder)
            return none;
        const auto& file = join(m_infoFile, bundle, "Contents/Info.plist");
        return m_cache.infos.parsed(file, file, m_cache.scanNumber, [&] { return BundleInfo::read(bundle); });
    }

    // Built once per format: the list is the same for every name. A handful of formats: no map needed.
    std::vector<SearchFolder>& searchFolders(const PluginFormat& format)
    {
        for (auto& [known, folders] : m_folders) {
            if (known == format)
                return folders;
        }
        std::vector<SearchFolder> folders;
        for (const auto& path : m_scanner.locations.searchFolders(format, m_scanner.home, m_scanner.system))
            folders.emplace_back(path);
        return m_folders.emplace_back(format, std::move(folders)).second;
    }

    InstalledProduct managedProduct(const Product& product, const InstallReceipt& receipt,
                                    std::span<const InstalledItem> hits);
    void findWantedNames(const Product& product, const std::optional<InstallReceipt>& receipt);

    const InstallScanner& m_scanner;
    InstallScanCache& m_cache;
    std::string m_receiptFolder;
    // Kept from product to product, so that their memory is too: a repeated scan is mostly these.
    std::string m_receiptFile;
    std::string m_infoFile;
    std::vector<WantedName> m_wanted;
    std::forward_list<std::string> m_wantedSpelledApart;
    Hits m_hits;
    // The products with an operation cut short: listed once a pass, and almost always none.
    std::set<std::string> m_pending;
    std::vector<std::pair<PluginFormat, std::vector<SearchFolder>>> m_folders;
};

// The last component of a receipt item's path, when it can stand for one entry inside a folder: "" and
// "." would name the folder itself, ".." its parent. Seen in the path where it ends it, as almost always; else
// kept in `spelledApart`.
std::optional<std::string_view> plainFileName(const InstalledItem& item, std::forward_list<std::string>& spelledApart)
{
    std::string_view name = item.path;
    if (!name.empty() && name.back() != '/')
        name.remove_prefix(name.rfind('/') + 1);
    else
        name = spelledApart.emplace_front(item.name());
    if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string_view::npos)
        return std::nullopt;
    return name;
}

// The release's safe bundle names, then the receipt's own names not among them yet, so that a bundle of
// an older release is still found.
void ScanPass::findWantedNames(const Product& product, const std::optional<InstallReceipt>& receipt)
{
    m_wanted.clear();
    m_wantedSpelledApart.clear();
    if (product.latestRelease) {
        for (const auto& component : product.latestRelease->components) {
            if (component.isSafeBundleName())
                m_wanted.push_back({&component.format, component.bundleName});
        }
    }
    if (!receipt)
        return;
    for (const auto& item : receipt->items) {
        const auto name = plainFileName(item, m_wantedSpelledApart);
        if (!name)
            continue;
        const bool isWanted = std::ranges::any_of(m_wanted, [&](const WantedName& other) {
            return *other.format == item.format && other.fileName == *name;
        });
        if (!isWanted)
            m_wanted.push_back({&item.format, *name});
    }
}

// A managed item as the bundle has it now; what the bundle does not say stays as the receipt has it. What the
// bundle says is never copied from the receipt first, as that would read thousands of strings for nothing.
InstalledItem refreshed(const InstalledItem& item, const std::optional<std::string>& identifier,
                        const std::optional<std::string>& version)
{
    return {item.format, item.path, identifier ? identifier : item.bundleIdentifier, version ? version : item.version};
}

InstalledProduct ScanPass::managedProduct(const Product& product, const InstallReceipt& receipt,
                                          std::span<const InstalledItem> hits)
{
    InstalledProduct result{.productId = product.id, .version = receipt.version, .isManaged = true};
    result.items.reserve(receipt.items.size());
    for (const auto& item : receipt.items) {
        // A relative path would name a place only by the directory this process happens to run in.
        if (!item.path.starts_with('/')) {
            result.missing.push_back(item);
            continue;
        }
        // Spelled exactly as a hit, the item has been looked at already, and the hit carries what its Info.plist says.
        const auto hit = std::ranges::find(hits, item.path, &InstalledItem::path);
        if (hit != hits.end()) {
            result.items.push_back(refreshed(item, hit->bundleIdentifier, hit->version));
            continue;
        }
        const auto entry = entryAt(item.path);
        if (entry == Entry::none) {
            result.missing.push_back(item);
            continue;
        }
        const auto& info = bundleInfo(item.path, entry);
        result.items.push_back(info ? refreshed(item, info->identifier, info->shortVersion) : item);
    }

    // Standardizing every path is needed only when a hit is not spelled exactly as a receipt item.
    std::optional<std::set<fs::path>> receiptPlaces;
    const auto isReceiptPlace = [&](const std::string& path) {
        if (std::ranges::find(receipt.items, path, &InstalledItem::path) != receipt.items.end())
            return true;
        if (!receiptPlaces) {
            receiptPlaces.emplace();
            for (const auto& item : receipt.items)
                receiptPlaces->insert(standardizedPath(item.path));
        }
        return receiptPlaces->contains(standardizedPath(path));
    };
    for (const auto& hit : hits) {
        if (!isReceiptPlace(hit.path))
            result.otherCopies.push_back(hit);
    }
    return result;
}

// The highest version among the items; of equal versions the first found stands.
std::optional<std::string> highestVersion(const std::vector<InstalledItem>& items)
{
    std::optional<std::string> highest;
    for (const auto& item : items) {
        if (item.version && (!highest || SemanticVersion(*highest) < SemanticVersion(*item.version)))
            highest = item.version;
    }
    return highest;
}

std::optional<InstalledProduct> unmanagedProduct(const Product& product, const InstallLocations& locations,
                                                 std::span<const InstalledItem> hits)
{
    if (hits.empty())
        return std::nullopt;
    std::vector<InstalledItem> items;
    for (const auto& hit : hits) {
        const auto configured = locations.folder(hit.format);
        if (configured && standardizedPath(fs::path(hit.path).parent_path()) == standardizedPath(*configured))
            items.push_back(hit);
    }

    std::vector<InstalledItem> otherCopies;
    if (items.empty()) {
        items.assign(hits.begin(), hits.end());
    } else {
        for (const auto& hit : hits) {
            if (std::ranges::find(items, hit) == items.end())
                otherCopies.push_back(hit);
        }
    }

    auto version = highestVersion(items);
    return InstalledProduct{product.id, std::move(version), std::move(items), {}, std::move(otherCopies), false};
}

std::optional<InstalledProduct> ScanPass::scan(const Product& product)
{
    const auto& receipt = this->receipt(product.id);

    // Every folder is tried for every name: one bundle may lie in several of them.
    m_hits.clear();
    findWantedNames(product, receipt);
    for (const auto& wanted : m_wanted) {
        for (auto& folder : searchFolders(*wanted.format)) {
            const auto entry = folder.lookUp(wanted.fileName);
            if (entry == Entry::none)
                continue;
            auto& hit = m_hits.add();
            hit.format = *wanted.format;
            join(hit.path, folder.path(), wanted.fileName);
            // Assigned rather than built, so that the hit's strings keep their memory.
            static const BundleInfo saysNothing;
            const auto& info = bundleInfo(hit.path, entry);
            const auto& says = info ? *info : saysNothing;
            hit.bundleIdentifier = says.identifier;
            hit.version = says.shortVersion;
        }
    }

    if (const auto left = m_scanner.leftBehind.find(product.id); left != m_scanner.leftBehind.end())
        for (const auto& item : left->second) {
            const auto entry = entryAt(item.path);
            if (entry == Entry::none
                || std::ranges::find(m_hits.items(), item.path, &InstalledItem::path) != m_hits.items().end())
                continue;
            auto& hit = m_hits.add();
            hit.format = item.format;
            hit.path = item.path;
            const auto& info = bundleInfo(hit.path, entry);
            hit.bundleIdentifier = info ? info->identifier : std::nullopt;
            hit.version = info ? info->shortVersion : std::nullopt;
        }

    const auto hits = m_hits.items();
    auto result = receipt ? std::optional(managedProduct(product, *receipt, hits))
                          : unmanagedProduct(product, m_scanner.locations, hits);
    if (m_pending.contains(product.id)) {
        if (!result)
            result = InstalledProduct{.productId = product.id};
        result->isBeingRepaired = true;
    }
    return result;
}

} // namespace

bool InstalledProduct::needsUpdate(const std::optional<Release>& to) const
{
    if (!to || !version)
        return false;
    return SemanticVersion(*version) < to->semanticVersion();
}

std::map<std::string, InstalledProduct> InstallScanner::scan(const std::vector<Product>& products) const
{
    const std::scoped_lock lock(cache->mutex);
    const auto scanNumber = ++cache->scanNumber;
    ScanPass pass(*this, *cache);
    std::map<std::string, InstalledProduct> found;
    for (const auto& product : products) {
        if (auto result = pass.scan(product))
            found.insert_or_assign(found.end(), product.id, std::move(*result)); // catalogues come sorted
        else
            found.erase(product.id);
    }
    cache->dropUnusedSince(scanNumber);
    return found;
}

std::optional<InstalledProduct> InstallScanner::scan(const Product& product) const
{
    const std::scoped_lock lock(cache->mutex);
    return ScanPass(*this, *cache).scan(product);
}

std::map<std::string, InstalledProduct> InstallScanner::rescan(std::map<std::string, InstalledProduct> installed,
                                                               const Product& product) const
{
    if (auto result = scan(product))
        installed.insert_or_assign(product.id, std::move(*result));
    else
        installed.erase(product.id);
    return installed;
}

std::shared_ptr<InstallScanCache> InstallScanner::newCache() { return std::make_shared<InstallScanCache>(); }

} // namespace virodo

std::size_t std::hash<virodo::InstalledProduct>::operator()(const virodo::InstalledProduct& product) const
{
    return virodo::hashValues(product.productId, product.version, product.items, product.missing, product.otherCopies,
                              product.isManaged, product.isBeingRepaired);
}
