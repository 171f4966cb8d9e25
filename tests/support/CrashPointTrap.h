#pragma once

namespace virodo::testing {

// While it lives, counts the core's crash points (VirodoCore/CrashPoints_p.h) in this process and makes
// the `failAt`-th one (from 1; 0: none) throw a file-system error (EIO), as a disk failing at that moment
// would. One at a time.
class CrashPointTrap {
public:
    explicit CrashPointTrap(long failAt = 0);
    ~CrashPointTrap();
    CrashPointTrap(const CrashPointTrap&) = delete;
    CrashPointTrap& operator=(const CrashPointTrap&) = delete;

    long passed() const;
};

} // namespace virodo::testing
