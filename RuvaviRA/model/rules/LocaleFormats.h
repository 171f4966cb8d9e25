#pragma once

#include <cstdint>
#include <string>

#include "VirodoCore/Encoding.h"

namespace virodo {

// Dates and byte counts as people of the user's locale read them, through ICU: the locale's own patterns
// and phrases, in the user's time zone (TZ), never a pattern of ours. `locale` is an ICU locale name;
// empty means the user's locale (the one Qt reads from the environment). Nothing here fails: an ICU
// error gives an empty text.
namespace LocaleFormats {

std::string userLocale();

// "3 minutes ago", "yesterday", "now", "in 2 hours": the largest calendar unit that differs, with the
// locale's named phrases where it has them and full unit names otherwise.
std::string relative(Timestamp date, Timestamp now, const std::string& locale = {});
// "Mar 5, 2024"
std::string abbreviatedDate(Timestamp date, const std::string& locale = {});
// "March 5, 2024"
std::string longDate(Timestamp date, const std::string& locale = {});
// "March 2024"
std::string monthAndYear(Timestamp date, const std::string& locale = {});
// A file size in decimal units: "512 bytes", "1 KB", "48.2 MB", "1.25 GB".
std::string fileSize(std::int64_t bytes, const std::string& locale = {});

} // namespace LocaleFormats

} // namespace virodo
