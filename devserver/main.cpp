// The development account service: the tests' fake account service as a program of its own on
// 127.0.0.1:8787, with the sample catalogue, so that the application can be tried without the
// production service. Accounts live as long as the process. Ctrl+C (SIGINT) or SIGTERM stops it; SIGUSR1
// publishes a newer release of every released product.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <pthread.h>
#include <unistd.h>

#include "devserver/SampleCatalogue.h"
#include "support/FakeAccountService.h"

namespace {

constexpr const char* kName = "virodo-dev-server";
constexpr int kDefaultPort = 8787;

void fail(const std::string& reason) { std::cerr << kName << ": " << reason << std::endl; }

void printUsage(std::ostream& stream)
{
    stream << "usage: " << kName << " [--port N]\n"
           << "Serves the development account service on http://127.0.0.1:N (default " << kDefaultPort
           << "; 0 takes any free port).\n"
           << "Ctrl+C or SIGTERM stops it; SIGUSR1 publishes a newer release of every released product.\n";
}

std::optional<int> portFrom(std::string_view text)
{
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    const int port = std::stoi(std::string(text));
    return port <= 65535 ? std::optional<int>(port) : std::nullopt;
}

} // namespace

int main(int argc, char** argv)
{
    int port = kDefaultPort;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        std::optional<std::string_view> value;
        if (argument == "--port" && i + 1 < argc)
            value = argv[++i];
        else if (argument.starts_with("--port="))
            value = argument.substr(std::string_view("--port=").size());
        else if (argument == "--help" || argument == "-h") {
            printUsage(std::cout);
            return 0;
        }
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

    service->setEnvironment("development");
    std::unique_ptr<virodo::devserver::SampleCatalogue> catalogue;
    try {
        catalogue = std::make_unique<virodo::devserver::SampleCatalogue>(*service);
    } catch (const std::exception& error) {
        fail(std::string("cannot build the sample packages: ") + error.what());
        return 1;
    }

    std::cout << "Development server listening on " << service->baseURL() << "\n"
              << "Products:\n";
    for (const auto& line : catalogue->summary())
        std::cout << "  " << line << "\n";
    std::cout << "Sign in as " << virodo::devserver::SampleCatalogue::sampleEmail << " with the password "
              << virodo::devserver::SampleCatalogue::samplePassword
              << ", or create an account in the application and add the free products.\n"
              << "Accounts last until the server stops. Ctrl+C stops it; kill -USR1 " << ::getpid()
              << " publishes newer releases." << std::endl;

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

    service.reset();
    catalogue.reset();
    std::cout << "Development server stopped." << std::endl;
    return 0;
}
