#include "VirodoCore/LoadedLibrary.h"

#include <stdexcept>

#include <dlfcn.h>

namespace virodo {

namespace {

std::string lastLoaderError()
{
    const char* text = ::dlerror();
    return text != nullptr ? text : "unknown error";
}

} // namespace

LoadedLibrary::LoadedLibrary(const char* soname, const char* shortName, Fail fail) : m_name(shortName), m_fail(fail)
{
    ::dlerror();
    m_handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (m_handle == nullptr)
        failed(m_name + " could not be loaded: " + lastLoaderError());
}

void* LoadedLibrary::symbol(const char* name) const
{
    // The handle's lookup covers the libraries it depends on too.
    void* found = ::dlsym(m_handle, name);
    if (found == nullptr)
        failed(m_name + " has no " + name + ": it is too old");
    return found;
}

void LoadedLibrary::failed(const std::string& reason) const
{
    m_fail(reason);
    // Only reached through a `fail` that returned.
    throw std::runtime_error(reason);
}

} // namespace virodo
