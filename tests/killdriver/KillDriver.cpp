// Runs one install or uninstall of the product "sample", or the recovery at start, in the crash tests'
// layout (CrashLayout.h), and kills itself with SIGKILL at the crash point that VIRODO_KILL_AT counts to, as a kill or
// a power cut would stop the application there. At the end it prints how many crash points it passed.
//
//   virodo-kill-driver install <root> <staging> <package> <version> <format:bundle>...
//   virodo-kill-driver uninstall <root> <staging>
//   virodo-kill-driver recover <root> <staging>

#include <csignal>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "VirodoCore/CrashPoints_p.h"
#include "killdriver/CrashLayout.h"

namespace {

long g_passed = 0;
long g_killAt = 0;

void countCrashPoint()
{
    if (++g_passed == g_killAt)
        std::raise(SIGKILL);
}

} // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (arguments.size() < 3 || (arguments[0] == "install" && arguments.size() < 6)) {
        std::cerr << "usage: virodo-kill-driver install <root> <staging> <package> <version> <format:bundle>...\n"
                     "       virodo-kill-driver uninstall <root> <staging>\n"
                     "       virodo-kill-driver recover <root> <staging>\n";
        return 2;
    }
    if (const char* at = std::getenv("VIRODO_KILL_AT"))
        g_killAt = std::atol(at);
    virodo::detail::setCrashPointHook(countCrashPoint);
    const auto installer = virodo::testing::crashTestInstaller(arguments[1], arguments[2]);
    try {
        if (arguments[0] == "install")
            installer.install(arguments[3], virodo::testing::crashTestProduct(),
                              virodo::testing::crashTestRelease(arguments[4],
                                                                {arguments.begin() + 5, arguments.end()}));
        else if (arguments[0] == "recover")
            installer.recover(virodo::testing::crashTestDownloads(arguments[1]));
        else
            installer.uninstall("sample");
    } catch (const std::exception& error) {
        std::cerr << "failed: " << error.what() << "\n";
        return 1;
    }
    std::cout << g_passed << "\n";
    return 0;
}
