/*
 * Tests SettingsView, its Locations, General and Server panes, the real folder dialog from
 * FolderChooser::dialog, and the ServerSettingsText helpers. A fixture test builds the ModelTest
 * model on demand, opens a SettingsView on one pane with a ScriptedChooser in place of the dialog,
 * and drives widgets with QTest clicks and key presses. It then reads the results back from the
 * model's settings and the widgets' texts. TearDown destroys the view before the model it refers
 * to.
 */
#include "RuvaviRA/ui/settings/SettingsView.h"

#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include <QFileDialog>
#include <QSignalSpy>
#include <QTest>

#include "RuvaviRA/ui/controls/Labels.h"
#include "RuvaviRA/ui/controls/TextField.h"
#include "RuvaviRA/ui/platform/FolderChooser.h"
#include "RuvaviRA/ui/settings/LocationsSettings.h"
#include "RuvaviRA/ui/settings/ServerSettings.h"
#include "RuvaviRA/ui/shell/ConnectionLine.h"
#include "model/ModelFixture.h"
#include "ui/controls/InkColumns.h"
#include "ui/settings/ScriptedChooser.h"

namespace virodo {
namespace {

namespace fs = std::filesystem;
using testing::await;
using testing::processUntil;
using testing::ScriptedChooser;
using Kind = ServerEnvironment::Kind;

class SettingsViewTest : public testing::ModelTest {
protected:
    // Shared with each view; tests load answers before a click and read the requests afterwards.
    std::shared_ptr<ScriptedChooser> chooser = std::make_shared<ScriptedChooser>();
    std::unique_ptr<SettingsView> view;

    void TearDown() override
    {
        // The view holds a reference to *model, so it must go before the base fixture tears the
        // model down.
        view.reset();
        ModelTest::TearDown();
    }

    SettingsView& open(SettingsView::Pane pane)
    {
        // A test that built its own model keeps it.
        if (!model)
            makeModel();
        view = std::make_unique<SettingsView>(*model, chooser);
        view->showPane(pane);
        view->show();
        return *view;
    }

    // Looks up the row by format and throws naming the format when none exists, so a missing row
    // fails the test instead of dereferencing null.
    FormatRow& row(const PluginFormat& format)
    {
        for (auto* row : view->locations()->rows())
            if (row->format() == format)
                return *row;
        throw std::runtime_error("no row for " + format.rawValue());
    }

    // Finds a descendant by object name; null when none has that name and type.
    template <class Widget>
    Widget* child(QWidget* in, const char* name)
    {
        return in->findChild<Widget*>(QString::fromUtf8(name));
    }
};

TEST_F(SettingsViewTest, TheWindowIsSixHundredFortyWideWithThreeTabsFirstLocations)
{
    auto& settings = open(SettingsView::Pane::locations);
    EXPECT_EQ(settings.width(), 640);
    ASSERT_EQ(settings.tabs().size(), 3u);
    EXPECT_EQ(settings.tabs()[0]->text(), "Locations");
    EXPECT_EQ(settings.tabs()[1]->text(), "General");
    EXPECT_EQ(settings.tabs()[2]->text(), "Server");
    EXPECT_TRUE(settings.locations()->isVisible());
    EXPECT_EQ(child<QLabel>(settings.locations(), "sectionFooter")->text(),
              "The standard folders are the ones every host scans. Plugins go into your home folder, which needs no "
              "administrator password.");
    QTest::mouseClick(settings.tabs()[2], Qt::LeftButton);
    EXPECT_EQ(settings.currentPane(), SettingsView::Pane::server);
    EXPECT_TRUE(settings.server()->isVisible());
    // Each of the three panes is 500 high, whether it is shown or not.
    for (QWidget* pane : {static_cast<QWidget*>(settings.locations()), static_cast<QWidget*>(settings.general()),
                          static_cast<QWidget*>(settings.server())})
        EXPECT_EQ(pane->height(), 500);
}

TEST_F(SettingsViewTest, TheGeneralPaneShowsTheAccountOnlyWhileSignedInAndSignsOut)
{
    // With an empty name the line is a leading space and the email in parentheses.
    const Account nameless{.id = "u", .name = "", .email = "e@x.io", .createdAt = {}};
    EXPECT_EQ(GeneralSettings::accountLine(nameless), " (e@x.io)");

    auto& settings = open(SettingsView::Pane::general);
    auto* general = settings.general();
    EXPECT_FALSE(general->accountSection()->isVisible()) << "signed out: only the updates section";
    signIn();
    EXPECT_TRUE(general->accountSection()->isVisible());
    EXPECT_EQ(general->signedInAs(), "Ada Lovelace (ada@example.com)");

    QTest::mouseClick(general->signOutButton(), Qt::LeftButton);
    // Signing out finishes asynchronously, so the test waits for the phase before checking the
    // section.
    ASSERT_TRUE(processUntil([&] { return model->phase() == AppModel::Phase::signedOut; }));
    EXPECT_FALSE(general->accountSection()->isVisible());
}

TEST_F(SettingsViewTest, TheUpdateSwitchWritesTheSettingEachTime)
{
    auto& settings = open(SettingsView::Pane::general);
    auto* updates = settings.general()->updatesSwitch();
    ASSERT_TRUE(updates->isChecked());
    // Counts settingsChanged emissions: one per switch click, two in all.
    QSignalSpy changes(model.get(), &AppModel::settingsChanged);
    QTest::mouseClick(updates, Qt::LeftButton);
    EXPECT_FALSE(model->settings().checksForUpdates);
    // Loaded back from the preferences store, which shows the change was written at once.
    EXPECT_FALSE(AppSettings::load(*preferences, home.home()).checksForUpdates) << "saved at once";
    QTest::mouseClick(updates, Qt::LeftButton);
    EXPECT_TRUE(model->settings().checksForUpdates);
    EXPECT_TRUE(updates->isChecked());
    EXPECT_EQ(changes.count(), 2);
}

TEST_F(SettingsViewTest, LocationRowsSwitchChooseAndRestoreThroughTheModel)
{
    open(SettingsView::Pane::locations);
    const fs::path vst3Default = home.home() / ".vst3";
    auto& vst3 = row(PluginFormat::vst3());
    auto* vst3Switch = child<SettingsSwitch>(&vst3, "formatSwitch");
    auto* defaultButton = child<QPushButton>(&vst3, "defaultButton");
    auto* folderLine = child<ElidedLabel>(&vst3, "folderLine");
    ASSERT_TRUE(vst3Switch->isChecked());
    // A folder under the home is shown with "~" in place of the home path.
    EXPECT_EQ(folderLine->text(), "~/.vst3");
    // Disabled while the row holds the standard folder.
    EXPECT_FALSE(defaultButton->isEnabled());

    QTest::mouseClick(vst3Switch, Qt::LeftButton);
    // Turning a format off adds "vst3" to disabledFormats and keeps its folder.
    EXPECT_TRUE(model->settings().locations.disabledFormats.contains("vst3"));
    EXPECT_EQ(model->settings().locations.folder(PluginFormat::vst3()), vst3Default);
    QTest::mouseClick(vst3Switch, Qt::LeftButton);
    EXPECT_FALSE(model->settings().locations.disabledFormats.contains("vst3"));

    // One answer per click below: a new folder, a cancel, then the standard folder with a trailing
    // slash.
    chooser->answers = {home.home() / "Plugins" / "VST3", std::nullopt, fs::path(vst3Default.string() + "/")};
    QTest::mouseClick(child<QPushButton>(&vst3, "chooseButton"), Qt::LeftButton);
    ASSERT_EQ(chooser->requests.size(), 1u);
    EXPECT_EQ(chooser->requests[0].message, "Choose where Quillmoor Devovo installs VST3 plugins.");
    EXPECT_EQ(chooser->requests[0].confirmation, "Use Folder");
    // The dialog starts at the row's current folder.
    EXPECT_EQ(chooser->requests[0].startFolder, vst3Default);
    EXPECT_EQ(folderLine->text(), "~/Plugins/VST3");
    EXPECT_TRUE(defaultButton->isEnabled());

    QSignalSpy changes(model.get(), &AppModel::settingsChanged);
    QTest::mouseClick(child<QPushButton>(&vst3, "chooseButton"), Qt::LeftButton);
    // The second dialog starts at the folder just chosen, and its cancel emits no settingsChanged.
    EXPECT_EQ(chooser->requests[1].startFolder, home.home() / "Plugins" / "VST3");
    EXPECT_EQ(changes.count(), 0) << "a cancelled dialog changes nothing";

    QTest::mouseClick(child<QPushButton>(&vst3, "chooseButton"), Qt::LeftButton);
    // The standard folder with a trailing slash still counts as standard, so Default stays
    // disabled.
    EXPECT_FALSE(defaultButton->isEnabled()) << "the standard folder picked by hand with a trailing slash";

    // "/srv/", twelve repeats of a 22-character segment, then "VST3": a path far wider than the
    // window.
    const QString deep = "/srv/" + QString("very-long-folder-name/").repeated(12) + "VST3";
    chooser->answers = {fs::path(deep.toStdString())};
    QTest::mouseClick(child<QPushButton>(&vst3, "chooseButton"), Qt::LeftButton);
    // text keeps the whole path while shownText is shortened in the middle with an ellipsis.
    EXPECT_EQ(folderLine->text(), deep);
    EXPECT_LT(folderLine->width(), 600) << "the row keeps to the window";
    const QString shown = folderLine->shownText();
    EXPECT_TRUE(shown.startsWith("/srv/very") && shown.endsWith("VST3") && shown.contains(u'\u2026'))
        << shown.toStdString();
    EXPECT_EQ(folderLine->height(), folderLine->sizeHint().height()) << "one line";

    // Removing the folder entry outside the view must still update the row.
    model->updateSettings([](AppSettings& settings) { settings.locations.folders.erase("vst3"); });
    EXPECT_EQ(folderLine->text(), "Not set");
    EXPECT_FALSE(vst3Switch->isChecked());
    EXPECT_TRUE(defaultButton->isEnabled());
    QTest::mouseClick(vst3Switch, Qt::LeftButton);
    // A row with no folder cannot be switched on.
    EXPECT_FALSE(vst3Switch->isChecked()) << "no folder: never on";
    chooser->answers = {std::nullopt};
    QTest::mouseClick(child<QPushButton>(&vst3, "chooseButton"), Qt::LeftButton);
    // With no folder set, the dialog has no start folder.
    EXPECT_EQ(chooser->requests.back().startFolder, std::nullopt);
    // Default sets the standard folder and turns the format on again.
    QTest::mouseClick(defaultButton, Qt::LeftButton);
    EXPECT_EQ(model->settings().locations.folder(PluginFormat::vst3()), vst3Default);
    EXPECT_TRUE(vst3Switch->isChecked());
    EXPECT_FALSE(defaultButton->isEnabled());
}

TEST_F(SettingsViewTest, TheFolderDialogAsksWithTheRequestsTextsAndAnswersOnce)
{
    const fs::path start = home.home() / "start";
    const fs::path picked = home.home() / "picked";
    fs::create_directories(start);
    fs::create_directories(picked);
    QWidget window;
    window.show();
    auto dialogChooser = FolderChooser::dialog();
    std::vector<std::optional<fs::path>> answers;
    // Opens the dialog over `window`, finds it as the window's child, and checks it is shown and
    // modal; the result may be null, which the callers assert on.
    const auto ask = [&] {
        dialogChooser->choose(&window, {"Choose where Quillmoor Devovo installs VST3 plugins.", "Use Folder", start},
                              [&](const std::optional<fs::path>& answer) { answers.push_back(answer); });
        auto* dialog = window.findChild<QFileDialog*>();
        EXPECT_TRUE(dialog && dialog->isVisible() && dialog->isModal());
        return dialog;
    };

    auto* dialog = ask();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->labelText(QFileDialog::Accept), "Use Folder");
    EXPECT_EQ(dialog->windowTitle(), "Choose where Quillmoor Devovo installs VST3 plugins.");
    EXPECT_EQ(dialog->directory().absolutePath(), QString::fromStdString(start.string()));
    EXPECT_EQ(dialog->fileMode(), QFileDialog::Directory);
    // Rejecting answers nullopt.
    dialog->reject();
    // The dialog is gone once it has answered, and exactly one answer arrives.
    ASSERT_TRUE(processUntil([&] { return !window.findChild<QFileDialog*>(); }));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], std::nullopt);

    dialog = ask();
    ASSERT_TRUE(dialog);
    dialog->selectFile(QString::fromStdString(picked.string()));
    static_cast<QDialog*>(dialog)->accept(); // the dialog's own check of the selection runs
    ASSERT_TRUE(processUntil([&] { return !window.findChild<QFileDialog*>(); }));
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1], picked);
}

TEST_F(SettingsViewTest, TheServerPaneShowsTheAddressInEffectAndAppliesOnlyChangedText)
{
    auto& settings = open(SettingsView::Pane::server);
    auto* server = settings.server();
    // setCurrentIndex alone does not emit activated, so the signal is emitted by hand as a user's
    // pick would; the Kind values double as picker indices.
    const auto choose = [&](Kind kind) {
        server->picker()->setCurrentIndex(int(kind));
        emit server->picker()->activated(int(kind));
    };
    const auto applyTyped = [&](const QString& typed) {
        server->customField()->setText(typed);
        QTest::mouseClick(server->applyButton(), Qt::LeftButton);
    };
    const QString development = "http://127.0.0.1:8787";

    auto* status = server->findChild<ConnectionLine*>(QStringLiteral("serverStatus"));
    ASSERT_TRUE(status);
    // The status line shows the same text ConnectionLine::text builds for the model's connection
    // and environment.
    EXPECT_EQ(status->text(), ConnectionLine::text(model->connection(), model->environment(), false));

    choose(Kind::production);
    EXPECT_EQ(server->address(), QString::fromStdString(ServerEnvironment::production().baseURL));
    EXPECT_EQ(server->footer(), ServerSettingsText::footer(Kind::production));
    EXPECT_FALSE(server->customField()->isVisible());

    // Custom with an empty URL has no usable address.
    model->updateSettings([](AppSettings& s) { s.customServerURL.clear(); });
    choose(Kind::custom);
    EXPECT_EQ(model->settings().server, Kind::custom);
    EXPECT_TRUE(server->customField()->isVisible());
    // The field has its caption before it on its row, as every row of the pane has, and fills the rest.
    const auto* customRow = server->findChild<SettingsRow*>(QStringLiteral("customServerRow"));
    ASSERT_TRUE(customRow);
    EXPECT_TRUE(customRow->label()->isVisible());
    EXPECT_EQ(customRow->label()->text(), "Server URL");
    const QRect caption = customRow->label()->geometry();
    // Field and Apply rectangles are mapped into the row's coordinates to compare with the
    // caption.
    const QRect field(server->customField()->mapTo(customRow, QPoint()), server->customField()->size());
    const QRect apply(server->applyButton()->mapTo(customRow, QPoint()), server->applyButton()->size());
    // Left to right: caption, field, Apply; the caption's centre lies within the field's height.
    EXPECT_LT(caption.right(), field.left());
    EXPECT_TRUE(caption.center().y() >= field.top() && caption.center().y() <= field.bottom());
    EXPECT_LT(field.right(), apply.left());
    // Apply ends flush with the row's content edge.
    EXPECT_EQ(apply.right(), customRow->contentsRect().right());
    EXPECT_EQ(server->address(), development) << "no usable custom address: the development server";
    EXPECT_EQ(server->footer(), "Any server that implements the Quillmoor Devovo API (docs/API.md).");

    struct Case {
        const char* name;
        QString typed;
        std::string stored;
        QString address;
    };
    // The text is stored exactly as typed. The address in effect is the trimmed text when it is an
    // http or https URL with a host, and the development server otherwise.
    const Case cases[] = {
        {"an https address", "https://plugins.example.org", "https://plugins.example.org",
         "https://plugins.example.org"},
        {"surrounding blanks are stored and trimmed in effect", "  http://10.0.0.2:9000 \t",
         "  http://10.0.0.2:9000 \t", "http://10.0.0.2:9000"},
        {"another scheme", "ftp://files.example.org", "ftp://files.example.org", development},
        {"no host", "https://", "https://", development},
        {"not a URL", "plugins", "plugins", development},
    };
    for (const auto& c : cases) {
        applyTyped(c.typed);
        EXPECT_EQ(model->settings().customServerURL, c.stored) << c.name;
        EXPECT_EQ(server->address(), c.address) << c.name;
        // After Apply the field equals the stored text, so Apply is disabled again.
        EXPECT_FALSE(server->applyButton()->isEnabled()) << c.name << ": the field now holds the stored text";
    }

    struct Typing {
        const char* name;
        QString typed;
        bool canApply;
    };
    // Compared against the stored "plugins": an exact match disables Apply, a trailing blank or an
    // empty field enables it.
    const Typing typings[] = {
        {"as stored", "plugins", false},
        {"a trailing blank", "plugins ", true},
        {"emptied", "", true},
    };
    for (const auto& t : typings) {
        server->customField()->setText(t.typed);
        EXPECT_EQ(server->applyButton()->isEnabled(), t.canApply) << t.name;
    }

    // Showing the pane again puts the stored address back in the field, discarding the typed one.
    server->hide();
    server->show();
    EXPECT_EQ(server->customField()->text(), "plugins") << "shown again: the stored address";
    EXPECT_FALSE(server->applyButton()->isEnabled());

    choose(Kind::development);
    EXPECT_FALSE(server->customField()->isVisible());
    // Picking another server keeps the custom text in the settings.
    EXPECT_EQ(model->settings().customServerURL, "plugins") << "kept while another server is chosen";
    EXPECT_EQ(server->footer(), "The development server runs on this computer (scripts/dev-server.sh).");
}

TEST_F(SettingsViewTest, TheServerURLStandsAsFarInFromItsEdgeAsTheSignInFieldsText)
{
    auto& settings = open(SettingsView::Pane::server);
    auto* server = settings.server();
    server->picker()->setCurrentIndex(int(Kind::custom));
    emit server->picker()->activated(int(Kind::custom));
    const QString address = "https://plugins.example.org";
    auto* field = server->customField();
    ASSERT_TRUE(field->isVisible());
    field->setText(address);
    TextField signIn;
    signIn.setText(address);
    signIn.resize(field->width(), signIn.sizeHint().height());
    signIn.show();
    QApplication::processEvents();

    // Within the frame, around the middle line, where the text is.
    const auto textStart = [](QWidget& shown) {
        // First inked column in an 8-pixel band around the middle, inset 3 pixels at each side to
        // keep out the frame.
        return testing::firstInkColumn(shown.grab().toImage(), QRect(3, shown.height() / 2 - 4, shown.width() - 6, 8));
    };
    const int reference = textStart(signIn);
    // The reference text starts at least TextField::textInset in.
    EXPECT_GE(reference, TextField::textInset);
    // The server field's text starts within one pixel of the sign-in field's.
    EXPECT_NEAR(textStart(*field), reference, 1);
}

TEST_F(SettingsViewTest, ChoosingTheSelectedServerChangesNothing)
{
    auto& settings = open(SettingsView::Pane::server);
    QSignalSpy changes(model.get(), &AppModel::settingsChanged);
    const int index = settings.server()->picker()->currentIndex();
    // Activating the index already selected emits no settingsChanged.
    emit settings.server()->picker()->activated(index);
    EXPECT_EQ(changes.count(), 0);
}

TEST(ServerTextsTest, EntriesAndFootersNameTheBuildsProductionHost)
{
    const auto host = ServerSettingsText::productionHost();
    EXPECT_FALSE(host.isEmpty());
    // The host named in the texts is part of the production base URL.
    EXPECT_TRUE(QString::fromStdString(ServerEnvironment::production().baseURL).contains(host));
    EXPECT_EQ(ServerSettingsText::entry(Kind::production), "Quillmoor (" + host + ")");
    EXPECT_EQ(ServerSettingsText::entry(Kind::development), "Development (this computer)");
    EXPECT_EQ(ServerSettingsText::entry(Kind::custom), "Custom");
    EXPECT_EQ(ServerSettingsText::footer(Kind::production),
              "Your Quillmoor account on " + host + ": the real catalog, purchases and licences.");
    EXPECT_EQ(ServerSettingsText::footer(Kind::development),
              "The development server runs on this computer (scripts/dev-server.sh).");
    EXPECT_EQ(ServerSettingsText::footer(Kind::custom),
              "Any server that implements the Quillmoor Devovo API (docs/API.md).");
}

// canApply compares character for character: letter case, a trailing blank and non-ASCII letters
// all count as changes.
TEST(ServerTextsTest, ApplyWaitsForTextThatDiffersCharacterForCharacter)
{
    struct Case {
        const char* name;
        QString typed;
        std::string stored;
        bool canApply;
    };
    const Case cases[] = {
        {"both empty", "", "", false},
        {"as stored", "https://a.example", "https://a.example", false},
        {"a trailing blank", "https://a.example ", "https://a.example", true},
        {"letter case", "https://A.example", "https://a.example", true},
        {"cleared", "", "https://a.example", true},
        {"non-ASCII as stored", QString::fromUtf8("https://b\u00FCro.example"), "https://b\u00FCro.example", false},
        {"non-ASCII typed", QString::fromUtf8("https://b\u00FCro.example"), "https://buro.example", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ServerSettingsText::canApply(c.typed, c.stored), c.canApply) << c.name;
}

} // namespace
} // namespace virodo
