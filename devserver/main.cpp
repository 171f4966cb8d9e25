// The development account service: the tests' fake account service as a program of its own on
// 127.0.0.1:8787, with the sample catalogue, so that the application can be tried without the
// production service. Accounts live as long as the process, or with --accounts FILE in that file across
// restarts. Ctrl+C (SIGINT) or SIGTERM stops it; SIGUSR1 publishes a newer release of every released product.
// With --pid-file FILE, FILE holds its process id while it serves, for scripts that signal it.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <pthread.h>
#include <unistd.h>

#include "VirodoCore/AtomicFile.h"
#include "devserver/AccountFile.h"
#include "devserver/SampleCatalogue.h"
#include "support/FakeAccountService.h"

namespace {

constexpr const char* kName = "virodo-dev-server";
constexpr int kDefaultPort = 8787;

void fail(const std::string& reason) { std::cerr << kName << ": " << reason << std::endl; }

void printUsage(std::ostream& stream)
{
    stream << "usage: " << kName << " [--port N] [--accounts FILE] [--pid-file FILE]\n"
           << "Serves the development account service on http://127.0.0.1:N (default " << kDefaultPort
           << "; 0 takes any free port).\n"
           << "--accounts keeps the accounts and sessions in FILE, so that they outlive the server; without it\n"
           << "they last until it stops.\n"
           << "--pid-file writes its process id to FILE once it listens and removes FILE as it stops.\n"
           << "Ctrl+C or SIGTERM stops it; SIGUSR1 publishes a newer release of every released product.\n";
}

std::optional<int> portFrom(std::string_view text)
{
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    const int port = std::stoi(std::string(text));
    return port <= 65535 ? std::optional<int>(port) : std::nullopt;
}

// The value of `option` at `argv[i]`, given as "--option value" (advancing `i`) or "--option=value".
std::optional<std::string_view> valueOf(std::string_view option, int argc, char** argv, int& i)
{
    const std::string_view argument = argv[i];
    if (argument == option && i + 1 < argc)
        return argv[++i];
    if (argument.size() > option.size() && argument.starts_with(option) && argument[option.size()] == '=')
        return argument.substr(option.size() + 1);
    return std::nullopt;
}

// Reads the saved accounts into `service`, writes the file afresh (a damaged one is replaced) and keeps it
// up to date from then on; the line that says where they are kept.
std::string keepAccounts(virodo::devserver::AccountFile& file, virodo::testing::FakeAccountService& service)
{
    const auto restored = file.restoreInto(service);
    if (!restored.damage.empty()) {
        fail(file.path().string() + " is damaged (" + restored.damage + "); starting without the saved accounts"
             + (restored.setAside.empty() ? std::string(" and replacing it")
                                          : ", the damaged file is kept as " + restored.setAside.string()));
    }
    const auto save = [&file, &service] {
        try {
            file.save(service);
        } catch (const std::exception& error) {
            fail("cannot save the accounts: " + std::string(error.what()));
        }
    };
    save();
    service.setAccountsChanged(save);
    return "Accounts and sessions are kept in " + file.path().string() + " (" + std::to_string(restored.accounts)
        + (restored.accounts == 1 ? " account" : " accounts") + " read).";
}

// The file that names this process while it serves. A stale one would have a signal meant for the server
// sent to whichever process takes its id next, so it goes when the server ends; but not when another
// server has written its own id there since.
class PidFile {
public:
    explicit PidFile(std::filesystem::path path)
        : m_path(std::move(path)), m_contents(std::to_string(::getpid()) + "\n")
    {
        virodo::AtomicFile::write(m_path, m_contents);
    }
    ~PidFile()
    {
        if (virodo::AtomicFile::read(m_path) == m_contents) {
            std::error_code ignored;
            std::filesystem::remove(m_path, ignored);
        }
    }
    PidFile(const PidFile&) = delete;
    PidFile& operator=(const PidFile&) = delete;

private:
    std::filesystem::path m_path;
    std::string m_contents;
};

} // namespace

int main(int argc, char** argv)
{
    int port = kDefaultPort;
    std::optional<std::filesystem::path> accountsPath;
    std::optional<std::filesystem::path> pidPath;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            printUsage(std::cout);
            return 0;
        }
        if (const auto path = valueOf("--accounts", argc, argv, i); path && !path->empty()) {
            accountsPath = std::filesystem::path(*path);
            continue;
        }
        if (const auto path = valueOf("--pid-file", argc, argv, i); path && !path->empty()) {
            pidPath = std::filesystem::path(*path);
            continue;
        }
        const auto value = valueOf("--port", argc, argv, i);
        const auto parsed = value ? portFrom(*value) : std::nullopt;
        if (!parsed) {
            fail("unknown or incomplete option " + std::string(argument) + " (try --help)");
            return 2;
        }
        port = *parsed;
    }

    // Blocked before any thread starts, so every thread inherits the mask and only the loop below
    // takes these signals, at a moment when it is safe to stop or publish. A shell starts background
    // programs with SIGINT ignored; this one still wants it.
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : {SIGINT, SIGTERM, SIGUSR1}) {
        std::signal(signal, SIG_DFL);
        sigaddset(&signals, signal);
    }
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    std::unique_ptr<virodo::testing::FakeAccountService> service;
    try {
        service = std::make_unique<virodo::testing::FakeAccountService>("", port);
    } catch (const std::system_error& error) {
        if (error.code() == std::errc::address_in_use)
            fail("127.0.0.1:" + std::to_string(port)
                 + " is already in use (is a development server running already?); stop that program or "
                   "choose another port with --port");
        else
            fail("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + error.code().message());
        return 1;
    } catch (const std::exception& error) {
        fail(error.what());
        return 1;
    }
    // Only once the port is this server's: one that cannot listen leaves the running server's file alone.
    std::optional<PidFile> pidFile;
    if (pidPath) {
        try {
            pidFile.emplace(*pidPath);
        } catch (const std::exception& error) {
            fail("cannot write the process id: " + std::string(error.what()));
            return 1;
        }
    }

    service->setEnvironment("development");
    std::unique_ptr<virodo::devserver::SampleCatalogue> catalogue;
    try {
        catalogue = std::make_unique<virodo::devserver::SampleCatalogue>(*service);
    } catch (const std::exception& error) {
        fail(std::string("cannot build the sample packages: ") + error.what());
        return 1;
    }

    // After the catalogue, whose sample account a saved one of the same address replaces.
    std::optional<virodo::devserver::AccountFile> accounts;
    std::string accountsLine = "Accounts last until the server stops.";
    if (accountsPath) {
        accounts.emplace(*accountsPath);
        accountsLine = keepAccounts(*accounts, *service);
    }

    std::cout << "Development server listening on " << service->baseURL() << "\n"
              << "Products:\n";
    for (const auto& line : catalogue->summary())
        std::cout << "  " << line << "\n";
    std::cout << "Sign in as " << virodo::devserver::SampleCatalogue::sampleEmail << " with the password "
              << virodo::devserver::SampleCatalogue::samplePassword
              << ", or create an account in the application and add the free products.\n"
              << accountsLine << "\n"
              << "Ctrl+C stops it; kill -USR1 " << ::getpid() << " publishes newer releases." << std::endl;

    for (;;) {
        int received = 0;
        if (sigwait(&signals, &received) != 0)
            continue;
        if (received != SIGUSR1)
            break;
        try {
            std::string line = "Published";
            const auto published = catalogue->publishNewReleases();
            for (std::size_t i = 0; i < published.size(); ++i)
                line += (i == 0 ? " " : ", ") + published[i];
            std::cout << line << std::endl;
        } catch (const std::exception& error) {
            fail(std::string("cannot publish new releases: ") + error.what());
        }
    }

    // No request may report a change to a file that is gone.
    service.reset();
    accounts.reset();
    catalogue.reset();
    pidFile.reset();
    std::cout << "Development server stopped." << std::endl;
    return 0;
}
