#include <filesystem>
#include <string>

#include <QFontMetricsF>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextDocument>

#include "RuvaviRA/model/ProductState.h"
#include "RuvaviRA/ui/controls/Buttons.h"
#include "RuvaviRA/ui/controls/ControlPainting.h"
#include "RuvaviRA/ui/controls/Labels.h"
#include "RuvaviRA/ui/controls/Shadows.h"
#include "RuvaviRA/ui/library/AccountPage.h"
#include "RuvaviRA/ui/library/ProductDetailView.h"
#include "RuvaviRA/ui/library/UpdatesPage.h"
#include "RuvaviRA/ui/shell/ConnectionLine.h"
#include "RuvaviRA/visual/Theme.h"
#include "ui/library/LibraryPagesFixture.h"

namespace virodo {
namespace {

using testing::Fault;
using testing::instant;
using testing::LibraryViewsTest;

// Texts a service may send that Qt would read as more than text: markup (a picture from the disk, a link,
// bold, a font), an entity, runs of spaces inside markup, a mnemonic and a window's "modified" mark.
const char* const hostileTexts[] = {
    R"(<img src="file:///etc/passwd">)", "<b>bold</b>",          R"(<a href="x">link</a>)", "Rock & Roll",
    "<font color=red>x</font>",          "&lt;b&gt; as written", "<i>two  spaces</i>",      "Mix [*] Master",
};

// What a tooltip shows: Qt reads it as rich text when it looks like markup, and as it is otherwise. A picture
// or any other markup read from it would not come back as the text.
QString shownToolTip(const QString& toolTip)
{
    if (!Qt::mightBeRichText(toolTip))
        return toolTip;
    QTextDocument document;
    document.setHtml(toolTip);
    return document.toPlainText();
}

void expectPlain(const QLabel* label, const QString& text)
{
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->objectName().toStdString();
    EXPECT_EQ(label->text(), text) << label->objectName().toStdString();
}

class ServiceTextsTest : public LibraryViewsTest {
protected:
    // Signed in, holding one product named after each hostile text, "p0" on; their identifiers.
    std::vector<std::string> signInHoldingHostileNames()
    {
        std::vector<std::string> ids;
        for (const char* name : hostileTexts) {
            ids.push_back(std::string("p").append(std::to_string(ids.size())));
            service.addProduct(product(ids.back(), name, release("1.0.0", instant(2026, 1, 1))));
            service.grant(email, ids.back());
        }
        signIn();
        return ids;
    }
};

TEST_F(ServiceTextsTest, AProductsNameShowsAsWrittenOnItsRowCardPageAndConfirmation)
{
    const auto ids = signInHoldingHostileNames();
    AccountPage account(*model);
    show(account);
    for (std::size_t index = 0; index < ids.size(); ++index) {
        const QString name = hostileTexts[index];
        SCOPED_TRACE(name.toStdString());
        const Product shown = *ProductState::product(model->library(), ids[index]);

        auto* row = forProduct(account, "ownedProductRow", ids[index]);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(shownToolTip(row->toolTip()), "Show " + name);
        expectPlain(row->findChild<QLabel*>("ownedName"), name);

        // A card's shadows live beside it, in its parent.
        QWidget grid;
        auto* card = new ProductCard(*model, shown, &grid);
        card->resize(360, card->heightForWidth(360));
        show(grid, {400, 400});
        expectPlain(card->findChild<ElidedLabel*>("cardName"), name);
        EXPECT_EQ(card->findChild<ElidedLabel*>("cardName")->shownText(), name);
        EXPECT_EQ(card->accessibleName(), name);

        ProductDetailView page(*model, ids[index]);
        show(page);
        EXPECT_EQ(page.windowTitle(), name);
        expectPlain(page.findChild<QLabel*>("heroName"), name);

        page.confirmUninstall();
        ConfirmationPanel* box = page.uninstallConfirmation();
        ASSERT_NE(box, nullptr);
        const QString question = "Uninstall " + name + "?";
        expectPlain(box->findChild<QLabel*>("confirmationTitle"), question);
        EXPECT_EQ(box->findChild<QLabel*>("confirmationMessage")->textFormat(), Qt::PlainText);
        EXPECT_EQ(box->accessibleName(), question);
        box->close();
        ASSERT_TRUE(QTest::qWaitFor([&] { return page.uninstallConfirmation() == nullptr; }));
    }
}

TEST_F(ServiceTextsTest, TheServersProblemShowsAsWrittenInTheConnectionLinesTooltip)
{
    signIn();
    ConnectionLine line(*model, false);
    for (const char* message : hostileTexts) {
        SCOPED_TRACE(message);
        service.addFault("v1/status", Fault::error(503, "maintenance", message));
        ASSERT_TRUE(testing::await(model->checkServer()));
        ASSERT_TRUE(model->connectionProblem());
        EXPECT_EQ(shownToolTip(line.toolTip()), QString::fromStdString(*model->connectionProblem()));
    }
}

TEST_F(ServiceTextsTest, ASymbolButtonIsNamedByItsTooltipAsWritten)
{
    for (const char* text : hostileTexts) {
        SCOPED_TRACE(text);
        QuietButton button;
        setPlainToolTip(button, text);
        EXPECT_EQ(shownToolTip(button.toolTip()), text);
        EXPECT_EQ(button.accessibleName(), text);
    }
}

// Eliding a text cut to its room shows what eliding the whole would: at the end, in the middle and at the
// start, for letters narrow and wide, words, characters of two code units and lines.
TEST(TextForRoomTest, TheCutTextElidesAsTheWholeDoes)
{
    const QChar clef[] = {QChar(0xD834), QChar(0xDD1E)};
    const QString texts[] = {
        QString(10'000, QLatin1Char('i')),
        QString(10'000, QLatin1Char('W')),
        QString("A tagline of a few words ").repeated(400),
        QString(clef, 2).repeated(5'000),
        QString("x").repeated(9'999) + QString(clef, 2),
        QString("line\n").repeated(2'000),
    };
    const QFont fonts[] = {Theme::display(48), Theme::ui(11), ControlPainting::trackedFont(10.5, QFont::DemiBold, 1.4)};
    for (const QFont& font : fonts) {
        const QFontMetricsF metrics(font);
        for (const auto mode : {Qt::ElideRight, Qt::ElideMiddle, Qt::ElideLeft}) {
            for (const QString& text : texts) {
                for (const qreal room : {0.0, 40.0, 600.0}) {
                    SCOPED_TRACE(text.left(12).toStdString() + " mode " + std::to_string(mode) + " room "
                                 + std::to_string(room));
                    const QString cut = ControlPainting::textForRoom(text, font, room, mode);
                    EXPECT_LT(cut.size(), 2'000);
                    EXPECT_EQ(metrics.elidedText(cut, mode, room), metrics.elidedText(text, mode, room));
                }
            }
        }
    }
    EXPECT_EQ(ControlPainting::textForRoom("Echo", Theme::ui(11), 10), "Echo");
}

// A product whose every text is 10,000 characters long, its name, category, notes and a format's name
// without a space: its page, card, update row and owned row show what their room holds, each line ending in
// an ellipsis, and nothing (a shadow least of all) reaches past the window.
TEST_F(ServiceTextsTest, TextsOfAnyLengthShowWhatTheRoomHolds)
{
    const std::string longName(10'000, 'N');
    const QString ellipsis(QChar(0x2026));
    auto shown = product("long", longName, release("2.0.0", instant(2026, 1, 1), std::string(10'000, 'R')));
    shown.category = std::string(10'000, 'C');
    shown.tagline = QString("A tagline of a few words ").repeated(400).left(10'000).toStdString();
    shown.summary = std::string(10'000, 'S');
    shown.formats.push_back(PluginFormat(std::string(10'000, 'F')));
    service.addProduct(shown);
    service.grant(email, "long");
    signIn();
    const auto bundle = home.home() / ".vst3" / "long.vst3";
    std::filesystem::create_directories(bundle);
    ReceiptStore(folders.receipts())
        .save(testing::sample::receipt("long",
                                       {.productName = longName,
                                        .installedAt = instant(2026, 1, 1),
                                        .items = {{PluginFormat::vst3(), bundle.string()}}}));
    model->rescan();
    const QSize window(1220, 800);

    ProductDetailView page(*model, "long");
    show(page, window);
    auto* name = page.findChild<ElidedLabel*>("heroName");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text(), QString::fromStdString(longName));
    EXPECT_TRUE(name->shownText().endsWith(ellipsis));
    EXPECT_LE(name->mapTo(&page, QPoint(name->width(), 0)).x(), window.width());
    // The name's shadow is blurred from what shows, not from the whole text's width.
    const auto* shadow = name->findChild<CastShadow*>();
    ASSERT_NE(shadow, nullptr);
    EXPECT_FALSE(shadow->area().isEmpty());
    EXPECT_LE(shadow->area().width(), window.width());
    EXPECT_TRUE(page.findChild<ElidedLabel*>("heroTagline")->shownText().endsWith(ellipsis));
    for (auto* label : page.findChild<QWidget*>("productHero")->findChildren<PaintedLabel*>())
        EXPECT_LE(label->mapTo(&page, QPoint(label->width(), 0)).x(), window.width())
            << label->text().left(8).toStdString();
    // A long format's chip gives up its end, not the chips beside it.
    int shortChips = 0;
    for (auto* chip : page.findChild<QWidget*>("productHero")->findChildren<FormatChip*>()) {
        EXPECT_LE(chip->width(), 200);
        if (chip->text().size() < 10) {
            ++shortChips;
            EXPECT_EQ(chip->width(), chip->sizeHint().width()) << chip->text().toStdString();
        }
    }
    EXPECT_EQ(shortChips, 2);
    // Nothing wider than the window: the page scrolls down only.
    EXPECT_EQ(page.findChild<QScrollArea*>()->horizontalScrollBar()->maximum(), 0);
    for (auto* value : page.findChildren<WrappedLabel*>("detailsValue")) {
        EXPECT_LE(value->shownLines().size(), 3);
        EXPECT_LE(value->mapTo(&page, QPoint(value->width(), 0)).x(), window.width());
    }

    QWidget column;
    auto* card = new ProductCard(*model, *ProductState::product(model->library(), "long"), &column);
    card->resize(280, card->heightForWidth(280));
    show(column, {400, 400});
    EXPECT_EQ(card->width(), 280);
    EXPECT_TRUE(card->findChild<ElidedLabel*>("cardName")->shownText().endsWith(ellipsis));

    UpdatesPage updates(*model);
    show(updates, window);
    auto* row = forProduct(updates, "updateRow", "long");
    ASSERT_NE(row, nullptr);
    EXPECT_LE(row->mapTo(&updates, QPoint(row->width(), 0)).x(), window.width());
    EXPECT_TRUE(row->findChild<ElidedLabel*>("updateName")->shownText().endsWith(ellipsis));
    const QStringList notes = row->findChild<WrappedLabel*>("updateNotes")->shownLines();
    ASSERT_EQ(notes.size(), 2);
    EXPECT_TRUE(notes[1].endsWith(ellipsis));

    AccountPage account(*model);
    show(account, window);
    auto* owned = forProduct(account, "ownedProductRow", "long");
    ASSERT_NE(owned, nullptr);
    EXPECT_LE(owned->mapTo(&account, QPoint(owned->width(), 0)).x(), window.width());
    const QStringList ownedName = owned->findChild<WrappedLabel*>("ownedName")->shownLines();
    ASSERT_EQ(ownedName.size(), 3);
    EXPECT_TRUE(ownedName[2].endsWith(ellipsis));
}

} // namespace
} // namespace virodo
