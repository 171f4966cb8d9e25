#include "VirodoCore/CurlLibrary.h"

#include <string>

#include <dlfcn.h>

#include "VirodoCore/HTTPTransport.h"

namespace virodo {

namespace {

// The name every libcurl since 7.16 has gone by, whatever TLS library it was built with.
constexpr const char* libraryName = "libcurl.so.4";

std::string lastLoaderError()
{
    const char* text = ::dlerror();
    return text != nullptr ? text : "unknown error";
}

CurlLibrary open()
{
    ::dlerror();
    void* handle = ::dlopen(libraryName, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        throw TransportError(CURLE_FAILED_INIT, "libcurl could not be loaded: " + lastLoaderError());
    const auto find = [handle](auto& function, const char* name) {
        function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(::dlsym(handle, name));
        if (function == nullptr)
            throw TransportError(CURLE_FAILED_INIT, std::string("libcurl has no ") + name + ": it is too old");
    };
    CurlLibrary library;
    find(library.global_init, "curl_global_init");
    find(library.free, "curl_free");
    find(library.easy_init, "curl_easy_init");
    find(library.easy_cleanup, "curl_easy_cleanup");
    find(library.easy_setopt, "curl_easy_setopt");
    find(library.easy_getinfo, "curl_easy_getinfo");
    find(library.easy_strerror, "curl_easy_strerror");
    find(library.multi_init, "curl_multi_init");
    find(library.multi_cleanup, "curl_multi_cleanup");
    find(library.multi_add_handle, "curl_multi_add_handle");
    find(library.multi_remove_handle, "curl_multi_remove_handle");
    find(library.multi_perform, "curl_multi_perform");
    find(library.multi_poll, "curl_multi_poll");
    find(library.multi_wakeup, "curl_multi_wakeup");
    find(library.multi_info_read, "curl_multi_info_read");
    find(library.multi_strerror, "curl_multi_strerror");
    find(library.slist_append, "curl_slist_append");
    find(library.slist_free_all, "curl_slist_free_all");
    find(library.url, "curl_url");
    find(library.url_cleanup, "curl_url_cleanup");
    find(library.url_dup, "curl_url_dup");
    find(library.url_get, "curl_url_get");
    find(library.url_set, "curl_url_set");
    return library;
}

} // namespace

const CurlLibrary& curl()
{
    // A static initialised by a call that throws is tried again by the next caller.
    static const CurlLibrary library = open();
    return library;
}

} // namespace virodo
