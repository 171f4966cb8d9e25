#include <string>
#include <vector>

#include "app/Application.h"
#include "app/CommandLine.h"

// A rendering mode is chosen before any Qt object exists, draws its files and ends the process; otherwise
// the application starts.
int main(int argc, char** argv)
{
    const std::vector<std::string> arguments(argv, argv + argc);
    if (const auto mode = virodo::CommandLine::renderMode(arguments))
        return virodo::CommandLine::run(*mode, arguments.empty() ? std::string("quillmoor-devovo") : arguments.front());
    return virodo::runApplication(argc, argv);
}
