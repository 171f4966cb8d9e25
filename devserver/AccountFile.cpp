#include "devserver/AccountFile.h"

#include <system_error>

#include "VirodoCore/AtomicFile.h"
#include "VirodoCore/Encoding.h"

namespace virodo::devserver {

AccountFile::Restored AccountFile::restoreInto(testing::FakeAccountService& service) const
{
    std::error_code error;
    if (!std::filesystem::exists(std::filesystem::symlink_status(m_path, error)))
        return {};
    Restored restored;
    try {
        const auto bytes = AtomicFile::read(m_path);
        if (!bytes)
            throw DecodingError("The file cannot be read.");
        const Json record = QuillmoorJSON::decoder().parse(*bytes);
        service.restoreAccounts(record);
        restored.accounts = record.at("accounts").size();
    } catch (const DecodingError& damage) {
        restored.damage =
            damage.codingPath().empty() ? damage.description() : damage.codingPath() + ": " + damage.description();
        // Kept for a look, out of the way of the fresh file.
        std::filesystem::path aside = m_path;
        aside += ".damaged";
        std::filesystem::rename(m_path, aside, error);
        if (!error)
            restored.setAside = aside;
    }
    return restored;
}

void AccountFile::save(const testing::FakeAccountService& service)
{
    // Read and written under one lock: a later change is never overwritten by an earlier state.
    std::lock_guard lock(m_saving);
    const std::string bytes = QuillmoorJSON::encoder(true).encodeJSON(service.accountsRecord());
    AtomicFile::write(m_path, bytes, AtomicFile::ownerOnlyPermissions);
}

} // namespace virodo::devserver
