// Runs one program and writes "<seconds> <peak resident bytes> <wait status>" into a result file.
//
//   virodo_bench_launcher RESULT PROGRAM ARGS...
//
// A program launched on Linux starts its peak resident memory at that of the process it was launched
// from. This launcher is linked statically and does next to nothing, so that the peak it reports is the
// program's own (and that of any tool the program ran and waited for), never the bench's.

#include <cerrno>
#include <cstdio>
#include <ctime>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

extern char** environ;

namespace {

double now()
{
    timespec time{};
    ::clock_gettime(CLOCK_MONOTONIC, &time);
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_nsec) / 1e9;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fputs("usage: virodo_bench_launcher RESULT PROGRAM ARGS...\n", stderr);
        return 2;
    }
    const double start = now();
    pid_t pid = 0;
    const int error = ::posix_spawnp(&pid, argv[2], nullptr, nullptr, argv + 2, environ);
    if (error != 0) {
        std::fprintf(stderr, "virodo_bench_launcher: cannot launch %s (error %d)\n", argv[2], error);
        return 127;
    }
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR)
            return 126;
    }
    const double seconds = now() - start;

    std::FILE* result = std::fopen(argv[1], "w");
    if (result == nullptr)
        return 125;
    // Linux counts ru_maxrss in KiB.
    std::fprintf(result, "%.6f %ld %d\n", seconds, usage.ru_maxrss * 1024L, status);
    return std::fclose(result) == 0 ? 0 : 125;
}
