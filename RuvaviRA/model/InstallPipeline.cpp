/*
 * Carries out the model's installs, updates, claims and uninstalls, and turns their outcomes into
 * notices. An install passes through runInstall (ticket), download, verifyAndInstall (checksum,
 * then unpack) and finishInstall. The blocking part of each step runs on a pool, and each step
 * continues on the main thread through `.then(this, …)`, where it changes the job through
 * `Host::setJob`. `m_tasks`, `m_claims` and `m_uninstalls` keep one operation of each kind per
 * product. `m_downloadFiles` keeps every package file not yet removed. Each failure ends in
 * finishInstall or in a notice whose text comes from userText.
 */
#include "RuvaviRA/model/InstallPipeline.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <filesystem>
#include <limits>
#include <string_view>
#include <system_error>
#include <utility>

#include <QLoggingCategory>
#include <QMetaObject>

#include "RuvaviRA/model/ModelWork.h"
#include "RuvaviRA/model/PathDisplay.h"
#include "VirodoCore/APIClient.h"
#include "VirodoCore/PackageDownloader.h"
#include "VirodoCore/Utilities.h"

namespace virodo {
namespace {

Q_LOGGING_CATEGORY(lcPipeline, "virodo.model.pipeline")

using namespace modelwork;

// bsdtar's own refusals, which name the entry and the libarchive error: the user learns what they mean.
std::string unpackingText(const ProcessError& error)
{
    // Searches bsdtar's captured output for a phrase, anywhere in it.
    const auto says = [&](std::string_view words) { return error.output().find(words) != std::string::npos; };
    // All three refusals mean an entry would land outside the unpack folder, so they share one
    // message.
    if (says("Path contains '..'") || says("through symlink") || says("Absolute path"))
        return "The package is damaged: an entry leaves its folder.";
    if (says("No space left on device"))
        return "There is not enough free space to unpack the package.";
    return "The package is damaged and could not be unpacked.";
}

std::string downloadText(const TransportError& error)
{
    // `other` breaks out of the switch to the generic text below.
    switch (error.cause()) {
    case TransportError::Cause::notAWebAddress:
        return "The download address is not a web address.";
    case TransportError::Cause::unreachable:
        return "Can't reach the download server. Check your internet connection.";
    case TransportError::Cause::timedOut:
        return "The download stalled. Please try again.";
    case TransportError::Cause::redirectLoop:
        return "The download server sends the download round in circles. Please try again later.";
    case TransportError::Cause::other:
        break;
    }
    return "The download was interrupted. Please try again.";
}

// The folder a path cannot be made below: the first of its ancestors that is there and no folder.
std::filesystem::path blockingFile(const std::filesystem::path& path)
{
    // Walks the path's prefixes in order. For /a/b/c it checks /a, then /a/b, then /a/b/c, and
    // returns the first that exists and is no folder.
    std::filesystem::path prefix;
    for (const auto& name : path) {
        prefix /= name;
        // A prefix whose status cannot be read counts as absent and the walk goes on.
        std::error_code error;
        const auto status = std::filesystem::status(prefix, error);
        if (std::filesystem::exists(status) && !std::filesystem::is_directory(status))
            return prefix;
    }
    // If no such prefix is found, the path itself is named.
    return path;
}

std::string fileText(const std::filesystem::filesystem_error& error, const std::filesystem::path& home)
{
    const auto shown = [&](const std::filesystem::path& path) { return PathDisplay::abbreviatingHome(path, home); };
    const auto& path = error.path1();
    const auto code = error.code();
    // `path1` names what was being written, but the culprit is an ancestor that is a file, so that
    // ancestor is named instead.
    if (code == std::errc::not_a_directory)
        return "Can't write to " + shown(blockingFile(path)) + ": it is not a folder.";
    if (code == std::errc::permission_denied || code == std::errc::operation_not_permitted
        || code == std::errc::read_only_file_system)
        return "Can't write to " + shown(path) + ": permission is denied.";
    if (code == std::errc::no_space_on_device)
        return "There is not enough free space on the disk of " + shown(path) + ".";
    // The system's own message, with its first letter lowered to read mid-sentence: "Input/output
    // error" becomes "input/output error".
    std::string reason = code.message();
    if (!reason.empty())
        reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    // Some errors carry no path, and then the sentence names none.
    return path.empty() ? "A file could not be changed: " + reason + "."
                        : "Couldn't change " + shown(path) + ": " + reason + ".";
}

// What the user reads of a failure. This system's own errors say it in their description; what the file
// system, bsdtar and libcurl say goes to the log, and the user reads what it means.
std::string userText(const std::exception_ptr& failure, const std::filesystem::path& home)
{
    // Rethrows so the catch clauses can pick the failure by type. They are tried in order, so
    // `std::exception` only takes what no clause above it matched.
    try {
        std::rethrow_exception(failure);
    } catch (const APIError& error) {
        return error.description();
    } catch (const DownloadError& error) {
        return error.description();
    } catch (const InstallError& error) {
        return error.description();
    } catch (const PackageError& error) {
        return error.description();
    } catch (const DesktopError& error) {
        return error.description();
    } catch (const ProcessError& error) {
        // The raw bsdtar text goes to the log only; the user reads what it means.
        qCWarning(lcPipeline, "%s", error.description().c_str());
        return unpackingText(error);
    } catch (const TransportError& error) {
        qCWarning(lcPipeline, "The download failed: %s (libcurl %d)", error.description().c_str(), error.curlCode());
        return downloadText(error);
    } catch (const std::filesystem::filesystem_error& error) {
        qCWarning(lcPipeline, "%s", error.what());
        return fileText(error, home);
    } catch (const std::exception& error) {
        // Other standard exceptions are logged and get the generic text. Non-standard ones are not
        // logged.
        qCWarning(lcPipeline, "%s", error.what());
    } catch (...) {
    }
    return "An unknown error occurred.";
}

// `message`, followed by each item an update no longer has that stayed where hosts still load it, by its
// name and folder.
std::string withLeftBehind(std::string message, const std::vector<InstalledItem>& items,
                           const std::filesystem::path& home)
{
    // Appends one sentence per item, naming its file name and its folder with the home folder
    // abbreviated. With no items the message is returned unchanged.
    for (const auto& item : items) {
        const std::filesystem::path path(item.path);
        message.append(" ")
            .append(path.filename().string())
            .append(", which this release no longer has, stays in ")
            .append(PathDisplay::abbreviatingHome(path.parent_path(), home))
            .append(": it couldn't be moved to the Trash. Remove it there if you no longer need it.");
    }
    return message;
}

bool isCancellation(const std::exception_ptr& failure)
{
    // Both checks classify the failure through `APIError::from` and compare only its kind.
    return APIError::from(failure).kind() == APIError::Kind::cancelled;
}

bool isSessionExpiry(const std::exception_ptr& failure)
{
    return APIError::from(failure).kind() == APIError::Kind::sessionExpired;
}

void removeQuietly(const std::filesystem::path& file)
{
    // Errors are dropped: a file that is already gone, or one that cannot be removed, changes
    // nothing for the caller.
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
}

} // namespace

InstallPipeline::InstallPipeline(const AppServices& services, QThreadPool& pool, Host host, QObject* parent)
    : QObject(parent), m_services(services), m_pool(pool), m_host(std::move(host))
{
    // No limit that jobs could reach: each waits on the network or the disk, not on the processor.
    m_transfers.setMaxThreadCount(std::numeric_limits<int>::max());
}

InstallPipeline::~InstallPipeline()
{
    // First `m_ending` is cancelled, so a running unpack stops and rolls back. Then `cancelAll`
    // stops the tickets and downloads. Both pools are awaited before any file is removed, so no
    // worker can still be writing one.
    m_ending.cancel();
    cancelAll();
    m_transfers.waitForDone();
    // No worker writes a download any more, and the steps that would have removed the files left never
    // run once the pipeline is gone.
    m_pool.waitForDone();
    // Only files whose job never reached finishInstall are left in the set.
    for (const auto& file : m_downloadFiles)
        removeQuietly(file);
}

PackageInstaller InstallPipeline::installer() const
{
    // Built anew on each call, so each operation uses the install folders the host reports at that
    // moment.
    return PackageInstaller{m_host.locations(), m_services.receipts, m_services.stagingDirectory,
                            m_services.movesToTrash};
}

QFuture<void> InstallPipeline::recover()
{
    // Runs on the model's pool. The continuation only logs; it changes no state.
    return runOn(m_pool,
                 [installer = installer(), downloads = m_services.downloadsDirectory] {
                     return installer.recover(downloads);
                 })
        .then(this, [](const Outcome<PackageInstaller::Recovery>& recovery) {
            // `isPostponed` is logged as another copy of the application holding the operation.
            if (recovery.value && recovery.value->isPostponed)
                qCInfo(lcPipeline,
                       "Another copy of the application is changing plug-ins: its first operation "
                       "here recovers first");
            // Unresolved operations are only counted in the log here.
            if (recovery.value && !recovery.value->unresolved.empty())
                qCWarning(lcPipeline,
                          "%zu interrupted operations could not be carried out; they are retried at the next start",
                          recovery.value->unresolved.size());
        });
}

// --- Install and update jobs -------------------------------------------------------------------------------

QFuture<void> InstallPipeline::install(const Product& product)
{
    // A product with a running job, no latest release, a running uninstall or an invalid
    // identifier gets an already finished future and no job.
    const LibraryState& library = m_host.library();
    // Receipts and bundles of one product are changed by one operation at a time; an identifier that is
    // not one could name a file outside the downloads folder.
    if (library.jobs.contains(product.id) || !product.latestRelease || m_uninstalls.contains(product.id)
        || !isValidProductId(product.id))
        return finished();
    // The returned future finishes only when finishInstall calls `run->done`, whatever the
    // outcome.
    Completion completion;
    // Whether this is an update is fixed now, from the installed state at the start.
    auto run = std::make_shared<const Run>(Run{product, *product.latestRelease, library.installed.contains(product.id),
                                               std::make_shared<CancellationSource>(), completion.done()});
    m_tasks[product.id] = run->task;
    // The job shows as preparing before any request is made.
    m_host.setJob(product.id,
                  InstallJob{product.id, run->release.version, run->isUpdate, InstallJob::Stage::preparing()});
    runInstall(run);
    return completion.future();
}

void InstallPipeline::installAllUpdates()
{
    // Each product is passed through `install`, whose guard skips those that already have a job.
    for (const auto& product : ProductState::updates(m_host.library(), m_services.clock->now()))
        install(product);
}

void InstallPipeline::cancel(const std::string& productId)
{
    // An unknown identifier is ignored. The cancel only signals the token, and the job still ends
    // through finishInstall.
    if (const auto found = m_tasks.find(productId); found != m_tasks.end())
        found->second->cancel();
}

void InstallPipeline::cancelAll()
{
    for (const auto& [productId, task] : m_tasks)
        task->cancel();
}

void InstallPipeline::runInstall(const RunPtr& run)
{
    // The task's token is passed with the request, so a cancel reaches it before the ticket
    // arrives.
    requestWithClient(m_pool, m_host.client(), m_services.reachesNetwork, run->task->token(),
                      [id = run->product.id, version = run->release.version](DivivuDedadi& client,
                                                                             const CancellationToken& cancellation) {
                          return client.downloadTicket(id, version, cancellation);
                      })
        .then(this, [this, run](const Outcome<DownloadTicket>& ticket) {
            // No file exists yet, so finishInstall is given none to remove.
            if (ticket.failure)
                return finishInstall(run, std::nullopt, ticket.failure);
            download(run, *ticket.value);
        });
}

void InstallPipeline::download(const RunPtr& run, DownloadTicket ticket)
{
    // A name of our own, never the ticket's: it cannot leave the folder or meet another job's file.
    auto file = m_services.downloadsDirectory / (run->product.id + "-" + newUUIDText().substr(0, 8) + ".zip");
    // Registered before the download starts, so the destructor can remove the file even if no
    // continuation runs.
    m_downloadFiles.insert(file);
    // The ticket's size becomes the total, so the label can show a percentage from the first
    // report.
    setStage(run->product.id, InstallJob::Stage::downloading({0, ticket.size}));
    // Reports come on the downloading thread; the model is touched on the main thread only.
    auto report = [this, id = run->product.id](const DownloadProgress& progress) {
        // Queued to the main thread. applyProgress drops any report that arrives after the stage
        // has moved on.
        QMetaObject::invokeMethod(
            this, [this, id, progress] { applyProgress(id, progress); }, Qt::QueuedConnection);
    };
    runOn(m_transfers, [url = ticket.url, file, size = ticket.size, report, cancellation = run->task->token()] {
        PackageDownloader::download(url, file, size, report, cancellation);
    }).then(this, [this, run, ticket, file](const Outcome<std::monostate>& downloaded) {
        // Even a completed download ends as a cancellation if the token fired meanwhile, so a
        // cancelled job is never verified.
        if (downloaded.failure || run->task->isCancelled())
            return finishInstall(run, file,
                                 downloaded.failure ? downloaded.failure
                                                    : std::make_exception_ptr(CancellationError()));
        verifyAndInstall(run, ticket, file);
    });
}

void InstallPipeline::verifyAndInstall(const RunPtr& run, const DownloadTicket& ticket,
                                       const std::filesystem::path& file)
{
    setStage(run->product.id, InstallJob::Stage::verifying());
    // Checks the file against the ticket's size and SHA-256 on a transfer thread.
    runOn(m_transfers, [file, size = ticket.size, sha256 = ticket.sha256] {
        PackageDownloader::verify(file, size, sha256);
    }).then(this, [this, run, file](const Outcome<std::monostate>& verified) {
        // The last point where a user's cancel ends the job.
        if (verified.failure || run->task->isCancelled())
            return finishInstall(run, file,
                                 verified.failure ? verified.failure : std::make_exception_ptr(CancellationError()));
        // From here the job runs to its end: a half-placed installation is never abandoned.
        setStage(run->product.id, InstallJob::Stage::installing());
        // The folders of this moment, should the settings have changed while the package came.
        runOn(m_transfers,
              [installer = installer(), file, product = run->product, release = run->release,
               ending = m_ending.token()] {
                  std::vector<InstalledItem> leftBehind;
                  // The installer fills `leftBehind` with the items the release no longer has that
                  // it could not move away.
                  installer.install(file, product, release, ending, &leftBehind);
                  return leftBehind;
              })
            .then(this, [this, run, file](const Outcome<std::vector<InstalledItem>>& installed) {
                if (installed.failure)
                    return finishInstall(run, file, installed.failure);
                // The items are kept before the rescan, so the scan can show them beside the
                // product.
                m_host.keepLeftBehind(run->product.id, *installed.value);
                m_host.rescan(run->product.id);
                finishInstall(run, file, nullptr, *installed.value);
            });
    });
}

void InstallPipeline::finishInstall(const RunPtr& run, std::optional<std::filesystem::path> file,
                                    const std::exception_ptr& failure, const std::vector<InstalledItem>& leftBehind)
{
    // The download is removed on every outcome, and dropped from the set so the destructor does
    // not try again.
    if (file) {
        removeQuietly(*file);
        m_downloadFiles.erase(*file);
    }
    const Product& product = run->product;
    // Success is checked first, then session expiry, then cancellation; any other failure becomes
    // an error notice.
    if (!failure)
        m_host.show(Notice::success(run->isUpdate ? product.name + " updated to " + run->release.version
                                                  : product.name + " " + run->release.version + " is installed",
                                    withLeftBehind("Rescan plugins in your DAW (or restart it) to use it.", leftBehind,
                                                   m_services.home)));
    else if (isSessionExpiry(failure))
        m_host.sessionExpired();
    else if (isCancellation(failure))
        m_host.show(Notice::info("Download of " + product.name + " cancelled"));
    else
        m_host.show(Notice::error("Couldn't install " + product.name, userText(failure, m_services.home)));
    // The task and job are dropped only if the entry still holds this run's task, so another task
    // stored under the same identifier is left alone.
    if (const auto found = m_tasks.find(product.id); found != m_tasks.end() && found->second == run->task) {
        m_tasks.erase(found);
        m_host.setJob(product.id, std::nullopt);
    }
    // Called last, so the install's future finishes after its job is gone.
    run->done();
}

void InstallPipeline::setStage(const std::string& productId, InstallJob::Stage stage)
{
    // A product that has no job (it was ended elsewhere) is not given one here.
    const auto& jobs = m_host.library().jobs;
    const auto found = jobs.find(productId);
    if (found == jobs.end())
        return;
    InstallJob job = found->second;
    job.stage = stage;
    m_host.setJob(productId, std::move(job));
}

void InstallPipeline::applyProgress(const std::string& productId, DownloadProgress progress)
{
    // A report that comes after the download has ended never moves the job back.
    const auto& jobs = m_host.library().jobs;
    const auto found = jobs.find(productId);
    // Only a job still downloading takes the report.
    if (found == jobs.end() || found->second.stage.kind() != InstallJob::Stage::Kind::downloading)
        return;
    setStage(productId, InstallJob::Stage::downloading(progress));
}

// --- Claims ------------------------------------------------------------------------------------------------

QFuture<void> InstallPipeline::claim(const Product& product)
{
    // A snapshot of the session: its generation tells claims of this session from claims of an
    // earlier one.
    const ModelSession session = m_host.session();
    // Repeated clicks must not start parallel claims, nor show a failure after the first one succeeded.
    if (const auto found = m_claims.find(product.id); found != m_claims.end() && found->second == session.generation)
        return finished();
    m_claims[product.id] = session.generation;
    Completion completion;
    requestWithClient(m_pool, m_host.client(), m_services.reachesNetwork, session.cancellation,
                      [id = product.id](DivivuDedadi& client, const CancellationToken& cancellation) {
                          return client.claim(id, cancellation);
                      })
        .then(this, [this, session, product, completion](const Outcome<Entitlement>& claimed) {
            // The entry is removed only if it is still this claim's, so a newer session's claim
            // keeps its own.
            if (const auto found = m_claims.find(product.id);
                found != m_claims.end() && found->second == session.generation)
                m_claims.erase(found);
            // The entitlement belongs to an account or a server that is no longer shown.
            if (!m_host.isCurrent(session))
                return completion.finish();
            // Session expiry goes to the model, which ends the session, and no notice is shown
            // here.
            if (claimed.failure && isSessionExpiry(claimed.failure)) {
                m_host.sessionExpired();
                return completion.finish();
            }
            if (claimed.failure) {
                m_host.show(
                    Notice::error("Couldn't add " + product.name, APIError::from(claimed.failure).description()));
                return completion.finish();
            }
            // The entitlement is merged first, then the install starts under its own guards. The
            // claim's future does not wait for the install.
            merge(*claimed.value);
            install(product);
            completion.finish();
        });
    return completion.future();
}

void InstallPipeline::merge(const Entitlement& entitlement)
{
    auto entitlements = m_host.library().entitlements;
    // An entitlement with the same identifier is replaced, and the new one goes to the end of the
    // list.
    std::erase_if(entitlements, [&](const Entitlement& held) { return held.id == entitlement.id; });
    entitlements.push_back(entitlement);
    m_host.setEntitlements(std::move(entitlements));
}

// --- Uninstall, reveal and open ----------------------------------------------------------------------------

QFuture<void> InstallPipeline::uninstall(const Product& product)
{
    // An uninstall waits for nothing: with a job or another uninstall of the product running, it
    // does nothing.
    if (m_host.library().jobs.contains(product.id) || m_uninstalls.contains(product.id))
        return finished();
    m_uninstalls.insert(product.id);
    Completion completion;
    runOn(m_pool, [installer = installer(), id = product.id] {
        installer.uninstall(id);
    }).then(this, [this, product, completion](const Outcome<std::monostate>& removed) {
        // Erased before the rescan and the notice, so a new operation on the product can start
        // from this point.
        m_uninstalls.erase(product.id);
        // A failure may still have taken items away: the window shows what is there now.
        m_host.rescan(product.id);
        if (removed.failure) {
            m_host.show(
                Notice::error("Couldn't uninstall " + product.name, userText(removed.failure, m_services.home)));
        } else {
            // The note about the Trash is shown only when the installer moves items there.
            m_host.show(Notice::success(product.name + " is uninstalled",
                                        m_services.movesToTrash
                                            ? std::optional<std::string>("Its files are in the Trash.")
                                            : std::nullopt));
        }
        completion.finish();
    });
    return completion.future();
}

void InstallPipeline::reveal(const Product& product)
{
    const auto& installed = m_host.library().installed;
    const auto found = installed.find(product.id);
    // With nothing installed, the desktop is never asked.
    if (found == installed.end() || found->second.items.empty())
        return;
    std::vector<std::filesystem::path> items;
    for (const auto& item : found->second.items)
        items.emplace_back(item.path);
    showInFileManager(product.name, items);
}

void InstallPipeline::revealItem(const std::filesystem::path& item)
{
    // The notice names the item by its file name.
    showInFileManager(item.filename().string(), {item});
}

void InstallPipeline::showInFileManager(const std::string& name, const std::vector<std::filesystem::path>& items)
{
    // Without a desktop, nothing is shown and no notice is given.
    if (!m_services.desktop)
        return;
    m_services.desktop->showItems(items).then(this, [this, name](QFuture<void> shown) {
        try {
            // `waitForFinished` rethrows a failure stored in the future, such as a `DesktopError`,
            // which becomes the notice below.
            shown.waitForFinished();
        } catch (...) {
            m_host.show(Notice::error("Couldn't show " + name + " in the file manager",
                                      userText(std::current_exception(), m_services.home)));
        }
    });
}

void InstallPipeline::openApp(const Product& product) const
{
    const auto& installed = m_host.library().installed;
    const auto found = installed.find(product.id);
    if (!m_services.desktop || found == installed.end())
        return;
    const auto& items = found->second.items;
    // The first installed item in the app format is started. A product without one opens nothing.
    const auto app = std::ranges::find(items, PluginFormat::app(), &InstalledItem::format);
    if (app != items.end())
        m_services.desktop->openApplication(app->path);
}

} // namespace virodo
