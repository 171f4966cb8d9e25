/*
 * Formats dates, relative times and byte counts through ICU, for a named locale or for the user's
 * Qt system locale. Each entry point resolves the locale with icuLocale and builds an ICU
 * formatter for it. Dates are rendered in the default time zone, and every text passes through
 * utf8, which turns an ICU failure status into an empty string. The three date entries share
 * formatDate, which takes ownership of their formatter. fileSize scales the byte count by powers
 * of 1000 and hands the number to formatNumber.
 */
#include "RuvaviRA/model/rules/LocaleFormats.h"

#include <array>
#include <chrono>
#include <cmath>
#include <memory>
#include <utility>

#include <unicode/calendar.h>
#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/reldatefmt.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <QLocale>

namespace virodo::LocaleFormats {

namespace {

icu::Locale icuLocale(const std::string& locale)
{
    // The user's locale is read from Qt again at each call with an empty name, so a change of the
    // system locale shows at the next call.
    const std::string name = locale.empty() ? userLocale() : locale;
    // Qt names the POSIX locale "C", which ICU does not know: its texts fall back to English while its
    // plural rules fall back to the root's single form, giving "1 minutes ago". ICU's own name for it
    // carries both.
    if (name == "C" || name == "POSIX")
        return icu::Locale("en_US_POSIX");
    return icu::Locale(name.c_str());
}

UDate udate(Timestamp instant)
{
    using namespace std::chrono;
    // ICU's UDate holds milliseconds since the epoch as a double; duration_cast truncates any
    // finer part toward zero.
    return static_cast<UDate>(duration_cast<milliseconds>(instant.time_since_epoch()).count());
}

std::string utf8(const icu::UnicodeString& text, UErrorCode status)
{
    // `status` is the outcome of whatever produced `text`, so a failed build yields an empty
    // string rather than a partial text.
    if (U_FAILURE(status))
        return {};
    std::string result;
    text.toUTF8String(result);
    return result;
}

std::string formatDate(std::unique_ptr<icu::DateFormat> format, Timestamp date, UErrorCode status)
{
    // A formatter factory reports failure by returning null, so a null formatter is treated like a
    // failed status.
    if (U_FAILURE(status) || !format)
        return {};
    // Every date is shown in the process's default zone, whatever zone the locale would suggest;
    // adoptTimeZone takes ownership of the created zone.
    format->adoptTimeZone(icu::TimeZone::createDefault());
    icu::UnicodeString text;
    format->format(udate(date), text);
    // The format call takes no status of its own, so only the status from building the formatter
    // can empty the result.
    return utf8(text, status);
}

// maxFraction drops trailing zeros: 48.20 with 2 digits shows as "48.2", and 0 digits rounds to a
// whole number.
std::string formatNumber(double value, int fractionDigits, const icu::Locale& locale)
{
    UErrorCode status = U_ZERO_ERROR;
    // One status is threaded through both formatDouble and toString, so a failure in either
    // empties the text.
    const auto text = icu::number::NumberFormatter::withLocale(locale)
                          .precision(icu::number::Precision::maxFraction(fractionDigits))
                          .formatDouble(value, status)
                          .toString(status);
    return utf8(text, status);
}

} // namespace

std::string userLocale() { return QLocale::system().name().toStdString(); }

// Past dates give negative differences, which the formatter words as "ago"; future dates give
// positive ones.
std::string relative(Timestamp date, Timestamp now, const std::string& locale)
{
    const auto where = icuLocale(locale);
    UErrorCode status = U_ZERO_ERROR;
    // The calendar uses the default zone, so day and month boundaries are the user's, matching the
    // absolute date formats.
    std::unique_ptr<icu::Calendar> calendar(
        icu::Calendar::createInstance(icu::TimeZone::createDefault(), where, status));
    icu::RelativeDateTimeFormatter formatter(where, nullptr, UDAT_STYLE_LONG, UDISPCTX_CAPITALIZATION_NONE, status);
    // This checks the status of both the calendar and the formatter creation, so a null calendar
    // is never used below.
    if (U_FAILURE(status))
        return {};
    // Walk from now towards the date one unit at a time, largest first: the first unit that differs is
    // the one people say ("yesterday", not "26 hours ago").
    constexpr std::array units{
        std::pair{UCAL_YEAR, UDAT_REL_UNIT_YEAR},         std::pair{UCAL_MONTH, UDAT_REL_UNIT_MONTH},
        std::pair{UCAL_WEEK_OF_YEAR, UDAT_REL_UNIT_WEEK}, std::pair{UCAL_DATE, UDAT_REL_UNIT_DAY},
        std::pair{UCAL_HOUR_OF_DAY, UDAT_REL_UNIT_HOUR},  std::pair{UCAL_MINUTE, UDAT_REL_UNIT_MINUTE},
        std::pair{UCAL_SECOND, UDAT_REL_UNIT_SECOND},
    };
    // fieldDifference advances the calendar by the amount it returns, so each smaller unit
    // measures only the remainder. Example: now is the 5th at 10:00 and the date is the 3rd at
    // 09:30. Year, month and week give 0, and the day gives -2, which moves the calendar to the
    // 3rd at 10:00; the hour then gives 0. The loop stops at days, and the result is "2 days ago".
    calendar->setTime(udate(now), status);
    for (const auto& [field, unit] : units) {
        const int difference = calendar->fieldDifference(udate(date), field, status);
        if (U_FAILURE(status))
            return {};
        // Seconds are always formatted, even at 0, so an equal date and now gives the locale's
        // phrase for zero seconds rather than an empty text.
        if (difference != 0 || unit == UDAT_REL_UNIT_SECOND) {
            icu::UnicodeString text;
            // This formats with the locale's named phrases where they exist, so -1 day becomes
            // "yesterday" rather than "1 day ago".
            formatter.format(static_cast<double>(difference), unit, text, status);
            return utf8(text, status);
        }
    }
    return {};
}

std::string abbreviatedDate(Timestamp date, const std::string& locale)
{
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, icuLocale(locale)));
    // createDateInstance takes no status, so a fresh zero status is passed and only a null
    // formatter can fail here.
    return formatDate(std::move(format), date, U_ZERO_ERROR);
}

std::string longDate(Timestamp date, const std::string& locale)
{
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createDateInstance(icu::DateFormat::kLong, icuLocale(locale)));
    return formatDate(std::move(format), date, U_ZERO_ERROR);
}

std::string monthAndYear(Timestamp date, const std::string& locale)
{
    const auto where = icuLocale(locale);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(where, status));
    if (U_FAILURE(status))
        return {};
    // The skeleton asks only for a year and a full month name; the generator orders and punctuates
    // them for the locale, giving "March 2024" in English.
    const auto pattern = generator->getBestPattern(icu::UnicodeString(u"yMMMM"), status);
    // A failure to build the SimpleDateFormat shows only in `status`, which formatDate checks
    // before using the format.
    auto format = std::make_unique<icu::SimpleDateFormat>(pattern, where, status);
    return formatDate(std::move(format), date, status);
}

std::string fileSize(std::int64_t bytes, const std::string& locale)
{
    const auto where = icuLocale(locale);
    // Compared on both sides: the magnitude of the smallest 64-bit number has no 64-bit form.
    if (bytes > -1000 && bytes < 1000)
        return formatNumber(static_cast<double>(bytes), 0, where) + (bytes == 1 ? " byte" : " bytes");
    // Larger units carry more digits, as file browsers show them: 12 KB, 48.2 MB, 1.25 GB.
    constexpr std::array units{std::pair{"KB", 0}, std::pair{"MB", 1}, std::pair{"GB", 2}, std::pair{"TB", 2},
                               std::pair{"PB", 2}};
    // Divided once before the loop, so the smallest unit considered is KB.
    double value = static_cast<double>(bytes) / 1000;
    std::size_t index = 0;
    // The value as it would be shown at the current unit's digits. A unit is left only when that
    // shown value reaches 1000, so 999.6 KB never appears as "1,000 KB".
    const auto rounded = [&] {
        const double scale = std::pow(10.0, units[index].second);
        return std::round(value * scale) / scale;
    };
    // The loop stops at PB, so larger sizes show as thousands of PB; fabs lets negative sizes
    // scale the same way. Example: 999600 bytes gives 999.6 KB, which rounds to 1000 at 0 digits,
    // so it moves to 0.9996 MB. At 1 digit that shows as "1 MB".
    while (index + 1 < units.size() && std::fabs(rounded()) >= 1000) {
        value /= 1000;
        ++index;
    }
    // The unrounded value is passed, because formatNumber rounds it to the same number of digits
    // the loop tested.
    return formatNumber(value, units[index].second, where) + " " + units[index].first;
}

} // namespace virodo::LocaleFormats
