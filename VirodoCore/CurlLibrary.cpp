/*
 * Loads libcurl at run time and fills a CurlLibrary table with its functions, once per process.
 * The anonymous open() loads the shared object and looks up each symbol into the matching member.
 * curl() keeps the result in a function-local static, so every later caller shares one table.
 */
#include "VirodoCore/CurlLibrary.h"

#include <string>

#include "VirodoCore/HTTPTransport.h"
#include "VirodoCore/LoadedLibrary.h"

namespace virodo {

namespace {

// The name every libcurl since 7.16 has gone by, whatever TLS library it was built with.
constexpr const char* libraryName = "libcurl.so.4";

CurlLibrary open()
{
    // Any reason LoadedLibrary reports is rethrown as TransportError with CURLE_FAILED_INIT, the
    // one error callers of curl() see when setup fails.
    const LoadedLibrary loaded(libraryName, "libcurl",
                               [](const std::string& reason) { throw TransportError(CURLE_FAILED_INIT, reason); });
    CurlLibrary library;
    // Each member's type is the header's own declaration, so the lookup stores a pointer called
    // with libcurl's declared signature.
    loaded.find(library.global_init, "curl_global_init");
    loaded.find(library.free, "curl_free");
    loaded.find(library.easy_init, "curl_easy_init");
    loaded.find(library.easy_cleanup, "curl_easy_cleanup");
    loaded.find(library.easy_setopt, "curl_easy_setopt");
    loaded.find(library.easy_getinfo, "curl_easy_getinfo");
    loaded.find(library.easy_strerror, "curl_easy_strerror");
    loaded.find(library.multi_init, "curl_multi_init");
    loaded.find(library.multi_cleanup, "curl_multi_cleanup");
    loaded.find(library.multi_add_handle, "curl_multi_add_handle");
    loaded.find(library.multi_remove_handle, "curl_multi_remove_handle");
    loaded.find(library.multi_perform, "curl_multi_perform");
    loaded.find(library.multi_poll, "curl_multi_poll");
    loaded.find(library.multi_wakeup, "curl_multi_wakeup");
    loaded.find(library.multi_info_read, "curl_multi_info_read");
    loaded.find(library.multi_strerror, "curl_multi_strerror");
    loaded.find(library.slist_append, "curl_slist_append");
    loaded.find(library.slist_free_all, "curl_slist_free_all");
    loaded.find(library.url, "curl_url");
    loaded.find(library.url_cleanup, "curl_url_cleanup");
    loaded.find(library.url_dup, "curl_url_dup");
    loaded.find(library.url_get, "curl_url_get");
    loaded.find(library.url_set, "curl_url_set");
    return library;
}

} // namespace

const CurlLibrary& curl()
{
    // A static initialised by a call that throws is tried again by the next caller.
    static const CurlLibrary library = open();
    // The reference is to the single table that every caller shares once the first open has
    // succeeded.
    return library;
}

} // namespace virodo
