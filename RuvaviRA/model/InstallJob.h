#pragma once

#include <optional>
#include <string>

#include "VirodoCore/PackageDownloader.h"

namespace virodo {

// The record of one running install or update, as the views read it: which product and version, whether
// it replaces an installation, and how far it has come. A plain value; everything shown is derived from
// `stage` and `isUpdate` on each read.
struct InstallJob {
    // Where a job stands. Only `downloading` carries data, so two stages are equal when their kinds are,
    // and while downloading their byte counts too.
    class Stage {
    public:
        enum class Kind { downloading, preparing, verifying, installing };

        static Stage downloading(DownloadProgress progress) { return Stage(Kind::downloading, progress); }
        static Stage preparing() { return Stage(Kind::preparing); }
        static Stage verifying() { return Stage(Kind::verifying); }
        static Stage installing() { return Stage(Kind::installing); }

        Kind kind() const { return m_kind; }
        // The download's progress; all zero and unknown outside `downloading`.
        const DownloadProgress& progress() const { return m_progress; }

        bool operator==(const Stage&) const = default;

    private:
        explicit Stage(Kind kind, DownloadProgress progress = {}) : m_kind(kind), m_progress(progress) { }

        Kind m_kind;
        DownloadProgress m_progress;
    };

    std::string productId;
    std::string version;
    bool isUpdate = false;
    Stage stage = Stage::preparing();

    // 0 to 1 for the progress bar, never 1 itself (the job is gone by then); none while a download's
    // total is unknown.
    std::optional<double> fraction() const;
    // Only before the package is verified: after that a half-placed installation must not be abandoned.
    bool isCancellable() const;
    // "Preparing…", "Downloading 43 %", "Downloading…", "Verifying…", "Installing…" or "Updating…".
    std::string label() const;

    bool operator==(const InstallJob&) const = default;
};

std::ostream& operator<<(std::ostream& stream, const InstallJob::Stage& stage);
std::ostream& operator<<(std::ostream& stream, const InstallJob& job);

} // namespace virodo
