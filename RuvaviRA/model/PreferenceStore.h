#pragma once

#include <filesystem>
#include <optional>

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QVariantMap>

namespace virodo {

// Where small records of the user's choices are kept between runs, one value per key. Reading what is
// missing or unreadable gives nothing; writing reports nothing.
class PreferenceStore {
public:
    virtual ~PreferenceStore() = default;

    // The bytes stored under `key`; nothing when the key is absent or holds something other than bytes.
    virtual std::optional<QByteArray> data(const QString& key) const = 0;
    // Stores `value` under `key`; an invalid (empty) QVariant removes the key.
    virtual void set(const QVariant& value, const QString& key) = 0;
};

// The user's preferences on disk: one file "<key>.json" per key in one folder, replaced atomically. A key
// that could name a file outside the folder (a "/", a NUL, a leading ".", too long for a file name) is
// never read or written. A file holds bytes only: a value of any other type is not stored.
class FilePreferences final : public PreferenceStore {
public:
    // Touches nothing on disk; the first write creates the folder.
    explicit FilePreferences(std::filesystem::path folder) : m_folder(std::move(folder)) { }

    // $XDG_CONFIG_HOME (an absolute value only, else ~/.config) + "Quillmoor Devovo".
    static std::filesystem::path standardFolder();
    static bool isUsableKey(const QString& key);

    const std::filesystem::path& folder() const { return m_folder; }

    std::optional<QByteArray> data(const QString& key) const override;
    void set(const QVariant& value, const QString& key) override;

private:
    std::filesystem::path m_folder;
};

// Preferences that live as long as the object, for the demo and the tests. Used on the main thread only.
class MemoryPreferences final : public PreferenceStore {
public:
    const QVariantMap& values() const { return m_values; }

    std::optional<QByteArray> data(const QString& key) const override;
    void set(const QVariant& value, const QString& key) override;

private:
    QVariantMap m_values;
};

} // namespace virodo
