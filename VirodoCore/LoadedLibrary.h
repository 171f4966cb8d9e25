#pragma once

#include <string>

namespace virodo {

// A library opened by name when first needed rather than linked, so that a launch which never needs it
// never loads it; it stays open for the life of the process. What cannot be found is told to `fail` in one
// sentence, for it to throw as the caller's own error.
class LoadedLibrary {
public:
    using Fail = void (*)(const std::string& reason);

    // `soname` is what the loader looks for, `shortName` what the sentences call it.
    LoadedLibrary(const char* soname, const char* shortName, Fail fail);

    template <class Function>
    void find(Function& function, const char* name) const
    {
        function = reinterpret_cast<Function>(symbol(name));
    }

private:
    // Never null: a symbol that is missing means a library too old.
    void* symbol(const char* name) const;
    [[noreturn]] void failed(const std::string& reason) const;

    std::string m_name;
    Fail m_fail;
    void* m_handle = nullptr;
};

} // namespace virodo
