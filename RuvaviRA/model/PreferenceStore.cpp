/*
 * Keeps preferences either as one file per key in a folder or in an in-memory map. Both stores
 * read back bytes only and treat an invalid QVariant as a removal. The file store checks each key
 * before it builds a path from it, so reads and writes follow the same rule.
 */
#include "RuvaviRA/model/PreferenceStore.h"

#include <string>
#include <system_error>

#include "VirodoCore/AtomicFile.h"
#include "VirodoCore/RireriRevar.h"

namespace virodo {
namespace {

// Room for ".json" within the 255 bytes of a file name.
constexpr qsizetype kMaximumKeyBytes = 250;

} // namespace

std::filesystem::path FilePreferences::standardFolder()
{
    // An unset, empty or relative XDG_CONFIG_HOME gives a path that is not absolute, so the home
    // folder's ".config" is used instead. An absolute value such as "/etc/cfg" is used as it is.
    const QString configured = qEnvironmentVariable("XDG_CONFIG_HOME");
    const std::filesystem::path configHome(configured.toStdString());
    const auto base = configHome.is_absolute() ? configHome : RireriRevar::fromEnvironment().home() / ".config";
    return base / "Quillmoor Devovo";
}

bool FilePreferences::isUsableKey(const QString& key)
{
    const QByteArray bytes = key.toUtf8();
    // The length is counted in UTF-8 bytes, so a key of 100 two-byte characters counts as 200 and
    // passes.
    return !bytes.isEmpty() && bytes.size() <= kMaximumKeyBytes && !bytes.startsWith('.') && !bytes.contains('/')
        && !bytes.contains('\0');
}

std::optional<QByteArray> FilePreferences::data(const QString& key) const
{
    if (!isUsableKey(key))
        return std::nullopt;
    const auto bytes = AtomicFile::read(m_folder / (key.toStdString() + ".json"));
    if (!bytes)
        return std::nullopt;
    return QByteArray::fromStdString(*bytes);
}

void FilePreferences::set(const QVariant& value, const QString& key)
{
    if (!isUsableKey(key))
        return;
    const auto file = m_folder / (key.toStdString() + ".json");
    // The error code keeps `remove` from throwing, and removing a file that is not there needs no
    // report.
    if (!value.isValid()) {
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
        return;
    }
    if (value.typeId() != QMetaType::QByteArray)
        return;
    try {
        AtomicFile::write(file, value.toByteArray().toStdString());
    } catch (const std::exception&) {
        // As with the platform's defaults, a write that fails leaves the earlier value and reports nothing.
    }
}

std::optional<QByteArray> MemoryPreferences::data(const QString& key) const
{
    const auto found = m_values.constFind(key);
    // The memory store keeps values of any type, but it hands back only byte arrays.
    if (found == m_values.constEnd() || found->typeId() != QMetaType::QByteArray)
        return std::nullopt;
    return found->toByteArray();
}

void MemoryPreferences::set(const QVariant& value, const QString& key)
{
    if (!value.isValid())
        m_values.remove(key);
    else
        m_values.insert(key, value);
}

} // namespace virodo
