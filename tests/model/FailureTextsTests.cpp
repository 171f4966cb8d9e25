/*
 * Checks that an install failing for a file-system, archive or download reason ends with exactly
 * one error notice carrying the expected sentence. Where a case gives a technical text, it also
 * checks that this text shows up in the pipeline's log. Each case sets up its fault on the
 * fixture's signed-in model, which holds one product. It then runs an install and undoes the
 * fault, so the next case starts clean.
 */
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "InstallFixture.h"
#include "VirodoCore/Messages.h"
#include "VirodoCore/PackageInstaller.h"
#include "VirodoCore/Utilities.h"
#include "support/LogCapture.h"

namespace virodo::testing {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// A failure of the file system, bsdtar or libcurl reaches the user as a sentence about what happened,
// and its own words reach the log of the install pipeline.
class FailureTextsTest : public InstallTest {
protected:
    void SetUp() override
    {
        // The product is added before signing in, so it is already in the catalogue the model
        // first loads.
        addHeldProduct("aurora-verb", "Aurora Verb");
        signIn();
        recordNotices();
    }

    // The product's 1.0.0 is served as `package` from now on, announced with its own size and digest.
    void serveInstead(const Package& package)
    {
        // The file is served with its real size and digest, so the download and its check pass and
        // the failure comes at a later step.
        service.addPackageFile("aurora-verb", "1.0.0", package.path);
        service.announcePackage("aurora-verb", "1.0.0", static_cast<std::int64_t>(package.size), package.sha256);
    }

    // The next ticket names `url` for the product's real package.
    void ticketFor(const std::string& url)
    {
        const auto& package = served.at("aurora-verb").packages.at("1.0.0");
        const DownloadTicket ticket{url, package.fileName, "1.0.0", package.size, package.sha256, instant(2030, 1, 1)};
        // A 200 reply holding this ticket's JSON answers the next ticket request. Size and digest
        // are those of the real package, so the address is the only thing that differs.
        service.addFault("v1/downloads", Fault::reply(200, ticket.toJSON().dump()));
    }

    PackageBuilder auroraVerb() const
    {
        // Returned without being written, so a case can add entries first, such as one named
        // ../escaped.
        PackageBuilder builder;
        builder.addBundle("Aurora Verb.vst3", InfoPlist{"com.quillmoor.aurora-verb", "1.0.0", "1", "14.0"})
            .addFile("Aurora Verb.clap", "clap", 0755);
        return builder;
    }
};

TEST_F(FailureTextsTest, EachFailureReadsAsASentenceAndLogsItsOwnWords)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::string message;
        std::string logged; // part of the technical text in the pipeline's log
    };
    const std::vector<Case> cases{
        // This system's own words stay as they are.
        {"a plug-in folder that is a file", [&] { home.write(home.home() / ".vst3", "not a folder"); },
         InstallError::notWritable((home.home() / ".vst3").string()).description(), ""},
        {"a staging folder that is a file", [&] { home.write(folders.staging(), "not a folder"); },
         "Can't write to ~/.cache/com.varuveverevira.virodo/Staging: it is not a folder.", "Not a directory"},
        {"an entry that climbs out of the package",
         [&] { serveInstead(auroraVerb().addFile("../escaped", "x").write(home.root() / "climbing.zip")); },
         "The package is damaged: an entry leaves its folder.", "Path contains '..'"},
        {"a damaged ZIP archive",
         [&] {
             // The bytes open with the ZIP local-header signature, so they are taken for an
             // archive, but the rest cannot be unpacked.
             auto bytes = patternedBytes(4096);
             bytes.replace(0, 4, "PK\x03\x04");
             const auto damaged = home.write(home.root() / "damaged.zip", bytes);
             service.addPackageFile("aurora-verb", "1.0.0", damaged);
             // Announced with its true size and digest, so verification passes and the unpacking
             // step is the one that fails.
             service.announcePackage("aurora-verb", "1.0.0", 4096, sha256Hex(bytes));
         },
         "The package is damaged and could not be unpacked.", "bsdtar failed"},
        {"a package that is no ZIP archive",
         [&] {
             const auto text = home.write(home.root() / "text.zip", patternedBytes(4096));
             service.addPackageFile("aurora-verb", "1.0.0", text);
             // The digest comes from a second call. It matches only because patternedBytes yields
             // the same bytes for the same length.
             service.announcePackage("aurora-verb", "1.0.0", 4096, sha256Hex(patternedBytes(4096)));
         },
         PackageError::notZIPArchive().description(), ""},
        {"a ticket that names an FTP address", [&] { ticketFor("ftp://127.0.0.1/aurora-verb.zip"); },
         "The download address is not a web address.", "unsupported URL"},
        {"a download server that refuses the connection", [&] { ticketFor("http://127.0.0.1:1/aurora-verb.zip"); },
         "Can't reach the download server. Check your internet connection.", "The download failed: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        notices.clear();
        c.arrange();
        // The capture starts after the case is arranged, so only messages logged by the install
        // are searched.
        const LogCapture log;

        ASSERT_TRUE(await(model->install(product("aurora-verb"))));

        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].kind, Notice::Kind::error);
        EXPECT_EQ(notices[0].title, "Couldn't install Aurora Verb");
        EXPECT_EQ(notices[0].message, c.message);
        // An empty logged text skips the log check for that case.
        if (!c.logged.empty()) {
            EXPECT_THAT(log.messages(), Contains(AllOf(StartsWith("virodo.model.pipeline: "), HasSubstr(c.logged))));
        }
        EXPECT_THAT(model->installed(), IsEmpty());

        // Removes the blocking files and the faults, so each case meets only its own failure.
        // Removing a path that does not exist is harmless.
        std::filesystem::remove(home.home() / ".vst3");
        std::filesystem::remove(folders.staging());
        service.clearFaults();
    }
}

} // namespace
} // namespace virodo::testing
