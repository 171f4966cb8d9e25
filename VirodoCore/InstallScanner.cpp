#include "VirodoCore/InstallScanner.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <forward_list>
#include <mutex>
#include <set>
#include <string_view>
#include <unordered_map>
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

// One file as it was parsed; `parsed` is absent for a file that could not be.
template <typename Parsed>
struct CachedFile {
    FileStamp stamp;
    std::optional<Parsed> parsed;
    std::uint64_t lastScan = 0;
};

template <typename Parsed>
using CachedFiles = std::unordered_map<std::string, CachedFile<Parsed>>;

} // namespace

class InstallScanCache {
public:
    // Held through a whole scan.
    std::mutex mutex;
    // Counts the full scans, so that a full scan can drop what none of its products named.
    std::uint64_t scanNumber = 0;
    CachedFiles<InstallReceipt> receipts; // by product identifier
    CachedFiles<BundleInfo> infos;        // by the path of the Info.plist

    // The file's parsed content: what `read` gives, unless the file is unchanged since it was last read.
    // The stamp is taken before the read, so a file changed in between is read again next time. What is
    // given stays valid until the same key is looked up again.
    template <typename Parsed, typename Read>
    const std::optional<Parsed>& parsed(CachedFiles<Parsed>& files, const std::string& key, const std::string& file,
                                        const Read& read)
    {
        static const std::optional<Parsed> none;
        const auto stamp = FileStamp::of(file);
        if (!stamp) {
            files.erase(key);
            return none;
        }
        auto found = files.find(key);
        if (found == files.end() || found->second.stamp != *stamp)
            found = files.insert_or_assign(key, CachedFile<Parsed>{*stamp, read()}).first;
        found->second.lastScan = scanNumber;
        return found->second.parsed;
    }

    void dropUnusedSince(std::uint64_t scan)
    {
        std::erase_if(receipts, [scan](const auto& entry) { return entry.second.lastScan < scan; });
        std::erase_if(infos, [scan](const auto& entry) { return entry.second.lastScan < scan; });
    }
};

namespace {

// A folder's names as one block of text, found through an open-addressed table: every scan lists its folders
// afresh, and a node and a string for each of thousands of names would cost more than looking them up.
class FolderListing {
public:
    bool empty() const { return m_entries.empty(); }

    // Names are unique within a folder; a repeated one keeps its first type.
    void add(std::string_view name, unsigned char type)
    {
        m_entries.push_back({static_cast<std::uint32_t>(m_text.size()), static_cast<std::uint32_t>(name.size()), type});
        m_text.append(name);
    }

    // Makes the names added so far findable.
    void index()
    {
        std::size_t size = 16;
        while (size < m_entries.size() * 2)
            size *= 2;
        m_slots.assign(size, 0);
        for (std::uint32_t each = 0; each < m_entries.size(); ++each) {
            const auto name = nameOf(m_entries[each]);
            auto slot = slotOf(name);
            if (m_slots[slot] == 0)
                m_slots[slot] = each + 1;
        }
    }

    // The name's type as the listing has it (DT_DIR, …); nothing when the folder has no such name.
    std::optional<unsigned char> find(std::string_view name) const
    {
        if (m_slots.empty())
            return std::nullopt;
        const auto slot = m_slots[slotOf(name)];
        if (slot == 0)
            return std::nullopt;
        return m_entries[slot - 1].type;
    }

    std::size_t size() const { return m_entries.size(); }
    std::string_view nameAt(std::size_t index) const { return nameOf(m_entries[index]); }

private:
    struct Name {
        std::uint32_t offset;
        std::uint32_t length;
        unsigned char type;
    };

    std::string_view nameOf(const Name& entry) const
    {
        return std::string_view(m_text).substr(entry.offset, entry.length);
    }

    // The slot holding `name`, else the empty slot where it would go.
    std::size_t slotOf(std::string_view name) const
    {
        const auto mask = m_slots.size() - 1;
        const auto hash = std::hash<std::string_view>{}(name);
        auto slot = hash & mask;
        while (m_slots[slot] != 0 && nameOf(m_entries[m_slots[slot] - 1]) != name)
            slot = (slot + 1) & mask;
        return slot;
    }

    std::string m_text;
    std::vector<Name> m_entries;
    // Index + 1 into m_entries; 0 for an empty slot. At most half full, so a probe always ends.
    std::vector<std::uint32_t> m_slots;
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
        names.index();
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
        return m_cache.parsed(m_cache.receipts, productId,
                              join(m_receiptFile, m_receiptFolder, ReceiptStore::fileName(productId)),
                              [&] { return m_scanner.receipts.receipt(productId); });
    }

    // Only a folder holds a "Contents/Info.plist". What is given stays valid until the same bundle is looked up
    // again.
    const std::optional<BundleInfo>& bundleInfo(const std::string& bundle, Entry entry)
    {
        static const std::optional<BundleInfo> none;
        if (entry != Entry::folder)
            return none;
        const auto& file = join(m_infoFile, bundle, "Contents/Info.plist");
        return m_cache.parsed(m_cache.infos, file, file, [&] { return BundleInfo::read(bundle); });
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
                                    const std::vector<InstalledItem>& hits);
    void findWantedNames(const Product& product, const std::optional<InstallReceipt>& receipt);

    const InstallScanner& m_scanner;
    InstallScanCache& m_cache;
    std::string m_receiptFolder;
    // Kept from product to product, so that their memory is too: a repeated scan is mostly these.
    std::string m_receiptFile;
    std::string m_infoFile;
    std::vector<WantedName> m_wanted;
    std::forward_list<std::string> m_wantedSpelledApart;
    std::vector<InstalledItem> m_hits;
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

// A managed item as the bundle has it now; what the bundle does not say stays as the receipt has it.
InstalledItem refreshed(InstalledItem item, const std::optional<std::string>& identifier,
                        const std::optional<std::string>& version)
{
    if (identifier)
        item.bundleIdentifier = identifier;
    if (version)
        item.version = version;
    return item;
}

InstalledProduct ScanPass::managedProduct(const Product& product, const InstallReceipt& receipt,
                                          const std::vector<InstalledItem>& hits)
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
                                                 const std::vector<InstalledItem>& hits)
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
        items = hits;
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
    auto& hits = m_hits;
    hits.clear();
    findWantedNames(product, receipt);
    for (const auto& wanted : m_wanted) {
        for (auto& folder : searchFolders(*wanted.format)) {
            const auto entry = folder.lookUp(wanted.fileName);
            if (entry == Entry::none)
                continue;
            auto candidate = joined(folder.path(), wanted.fileName);
            const auto& info = bundleInfo(candidate, entry);
            hits.push_back({*wanted.format, std::move(candidate), info ? info->identifier : std::nullopt,
                            info ? info->shortVersion : std::nullopt});
        }
    }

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
