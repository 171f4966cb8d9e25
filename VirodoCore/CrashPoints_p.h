#pragma once

// Test-only: the moments at which an install, update, uninstall or recovery may be cut short by a kill
// or a power cut. The core passes one before each change it makes on disk; a test process installs a hook
// that counts them and kills itself at a chosen one. Without a hook a crash point costs one atomic load.
namespace virodo::detail {

using CrashPointHook = void (*)();

// Replaces the hook; nullptr removes it.
void setCrashPointHook(CrashPointHook hook);

void crashPoint();

} // namespace virodo::detail
