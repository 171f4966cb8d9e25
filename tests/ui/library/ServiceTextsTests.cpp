#include <string>

#include <QLabel>
#include <QTest>
#include <QTextDocument>

#include "RuvaviRA/model/ProductState.h"
#include "RuvaviRA/ui/controls/Buttons.h"
#include "RuvaviRA/ui/controls/Labels.h"
#include "RuvaviRA/ui/library/AccountPage.h"
#include "RuvaviRA/ui/library/ProductDetailView.h"
#include "RuvaviRA/ui/shell/ConnectionLine.h"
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

} // namespace
} // namespace virodo
