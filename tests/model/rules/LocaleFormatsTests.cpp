#include "RuvaviRA/model/rules/LocaleFormats.h"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "support/Instants.h"

namespace virodo {
namespace {

using namespace std::chrono_literals;
using testing::instant;

const Timestamp now = instant(2026, 3, 14, 12);

// One and two of every unit, in a locale with two plural forms and in one with four: the locale's named
// phrase where it has one, else the full unit name in the form its number asks for.
TEST(LocaleFormatsTest, RelativeTimesTakeTheLocalesPhrasesAndPlurals)
{
    struct Case {
        Timestamp date;
        const char* english;
        const char* polish;
    };
    const Case cases[] = {
        {now - 1s, "1 second ago", "1 sekund\u0119 temu"},
        {now - 2s, "2 seconds ago", "2 sekundy temu"},
        {now - 1min, "1 minute ago", "1 minut\u0119 temu"},
        {now - 2min, "2 minutes ago", "2 minuty temu"},
        {now - 1h, "1 hour ago", "1 godzin\u0119 temu"},
        {now - 2h, "2 hours ago", "2 godziny temu"},
        {now - 24h, "yesterday", "wczoraj"},
        {now - 48h, "2 days ago", "przedwczoraj"},
        {now - 7 * 24h, "last week", "w zesz\u0142ym tygodniu"},
        {now - 14 * 24h, "2 weeks ago", "2 tygodnie temu"},
        {instant(2026, 2, 14, 12), "last month", "w zesz\u0142ym miesi\u0105cu"},
        {instant(2026, 1, 14, 12), "2 months ago", "2 miesi\u0105ce temu"},
        {instant(2025, 3, 14, 12), "last year", "w zesz\u0142ym roku"},
        {instant(2024, 3, 14, 12), "2 years ago", "2 lata temu"},
        {now, "now", "teraz"},
        {now + 1min, "in 1 minute", "za 1 minut\u0119"},
        {now - 5min, "5 minutes ago", "5 minut temu"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LocaleFormats::relative(c.date, now, "en_US"), c.english);
        EXPECT_EQ(LocaleFormats::relative(c.date, now, "pl_PL"), c.polish);
    }
}

// Qt calls the POSIX locale "C"; ICU reads that name with English texts but the root's single plural form.
TEST(LocaleFormatsTest, ThePosixLocaleReadsAsEnglish)
{
    for (const char* name : {"C", "POSIX"}) {
        EXPECT_EQ(LocaleFormats::relative(now - 1min, now, name), "1 minute ago") << name;
        EXPECT_EQ(LocaleFormats::relative(now - 1s, now, name), "1 second ago") << name;
        EXPECT_EQ(LocaleFormats::relative(now - 2h, now, name), "2 hours ago") << name;
        EXPECT_EQ(LocaleFormats::longDate(now, name), "March 14, 2026") << name;
    }
}

} // namespace
} // namespace virodo
