#include "GridBench.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <malloc.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFuture>

#include "RuvaviRA/model/AppModel.h"
#include "RuvaviRA/model/ProductState.h"
#include "RuvaviRA/ui/controls/Animations.h"
#include "RuvaviRA/ui/controls/Shadows.h"
#include "RuvaviRA/ui/library/AccountPage.h"
#include "RuvaviRA/ui/library/Page.h"
#include "RuvaviRA/ui/library/ProductDetailView.h"
#include "RuvaviRA/ui/library/ProductViews.h"
#include "RuvaviRA/ui/library/UpdatesPage.h"
#include "RuvaviRA/ui/shell/MainView.h"
#include "RuvaviRA/visual/GeneratedCover_p.h"
#include "RuvaviRA/visual/ShadowPainter_p.h"
#include "VirodoCore/RireriRevar.h"
#include "support/FakeAccountService.h"
#include "support/Samples.h"

namespace virodo::bench {
namespace {

using testing::FakeAccountService;

constexpr int kFewProducts = 20;
constexpr int kManyProducts = 2000;
constexpr const char* kEmail = "bench@example.com";
constexpr const char* kPassword = "bench-secret";

QtMessageHandler standardMessages = nullptr;

// Drops the offscreen platform's word on every window it is asked to size, which says nothing here.
void quietOffscreen(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (!message.startsWith(QLatin1String("This plugin does not support")))
        standardMessages(type, context, message);
}

void await(const QFuture<void>& future)
{
    QElapsedTimer timer;
    timer.start();
    while (!future.isFinished()) {
        if (timer.elapsed() > 60'000)
            throw std::runtime_error("the model did not answer within a minute");
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

// Runs what the events have left to do and paints what changed, as the next frame would: the offscreen
// platform would ask for that frame only after a timer, which is not work.
void settle(QWidget& window)
{
    QApplication::processEvents();
    QEvent frame(QEvent::UpdateRequest);
    QApplication::sendEvent(&window, &frame);
    QApplication::processEvents();
}

// The heap in use, small blocks and mapped ones alike.
std::int64_t heapBytes()
{
    const auto info = ::mallinfo2();
    return static_cast<std::int64_t>(info.uordblks + info.hblkhd);
}

Product benchProduct(int index, const std::string& name)
{
    return testing::sample::product("bench-product-" + std::to_string(index),
                                    {.name = name,
                                     .tagline = "A tagline",
                                     .category = "Dynamics",
                                     .formats = {PluginFormat::clap(), PluginFormat::vst3()},
                                     .latestRelease = testing::sample::release("1.0.0")});
}

// A catalogue of `count` products at the fake service, every fifth held by the account, and a model signed
// in to it, its files under the bench's home.
class Catalogue {
public:
    explicit Catalogue(int count) : Catalogue(numbered(count), [](int index) { return index % 5 == 0; }) { }

    // The given products, those whose place `held` names held by the account.
    Catalogue(const std::vector<Product>& products, const std::function<bool(int)>& held)
        : m_count(static_cast<int>(products.size()))
    {
        m_service.addAccount(kEmail, kPassword, "Bench User");
        for (int index = 0; index < m_count; ++index) {
            const auto& product = products[static_cast<std::size_t>(index)];
            m_service.addProduct(product);
            if (held(index))
                m_service.grant(kEmail, product.id);
        }
        const auto folders = RireriRevar::fromEnvironment();
        auto preferences = std::make_shared<MemoryPreferences>();
        AppSettings settings(folders.home());
        settings.server = ServerEnvironment::Kind::custom;
        settings.customServerURL = m_service.baseURL();
        settings.save(*preferences);
        m_model = std::make_unique<AppModel>(AppModel::Services{
            .receipts = ReceiptStore(folders.receipts()),
            .stagingDirectory = folders.staging(),
            .downloadsDirectory = folders.downloads(),
            .urlSession = HTTPSession{std::chrono::seconds(30)},
            .preferences = preferences,
            .home = folders.home(),
            .movesToTrash = false,
            .sessionStore = [](const ServerEnvironment&) { return std::make_shared<MemorySessionStore>(); },
            .snapshotStore =
                [folders](const ServerEnvironment& environment) {
                    return SnapshotStore(folders.snapshot(environment.storageKey() + "-grid"));
                },
        });
        // Connected before any view, so that the first change starts the clock before the views hear of it.
        for (const auto change : kViewedChanges)
            QObject::connect(m_model.get(), change, m_model.get(), [this] {
                if (!m_firstChange.isValid())
                    m_firstChange.start();
            });
        await(m_model->start());
        await(m_model->signIn(kEmail, kPassword));
        if (static_cast<int>(m_model->products().size()) != m_count)
            throw std::runtime_error("the model did not load the bench's catalogue");
    }

    int count() const { return m_count; }
    AppModel& model() { return *m_model; }
    FakeAccountService& service() { return m_service; }

    // The main view on My Plugins, shown and settled.
    std::unique_ptr<MainView> window()
    {
        m_model->navigate(AppModel::Section::library);
        auto view = std::make_unique<MainView>(*m_model);
        view->resize(1220, 800);
        view->show();
        settle(*view);
        return view;
    }

    // From the model's first change of a reload (the products, the entitlements…) on: what the main thread
    // spends on it, the model's own work included, until `settle` has painted the next frame.
    void forgetFirstChange() { m_firstChange.invalidate(); }
    double secondsSinceFirstChange() const
    {
        if (!m_firstChange.isValid())
            throw std::runtime_error("the reload changed nothing");
        return static_cast<double>(m_firstChange.nsecsElapsed()) / 1e9;
    }

    // The first visit of Discover, until it has settled.
    double switchToDiscover(MainView& view)
    {
        return secondsOf([&] {
            m_model->navigate(AppModel::Section::discover);
            settle(view);
        });
    }

private:
    // What a reload changes, and the views follow.
    static constexpr std::array kViewedChanges{&AppModel::productsChanged, &AppModel::entitlementsChanged,
                                               &AppModel::installedChanged, &AppModel::lastRefreshChanged,
                                               &AppModel::isRefreshingChanged};

    int m_count;
    FakeAccountService m_service;
    std::unique_ptr<AppModel> m_model;
    static std::vector<Product> numbered(int count)
    {
        std::vector<Product> products;
        products.reserve(static_cast<std::size_t>(count));
        for (int index = 0; index < count; ++index)
            products.push_back(benchProduct(index, "Bench Product " + std::to_string(index)));
        return products;
    }

    QElapsedTimer m_firstChange;
};

// "2,000": grouped by thousands, as the figures read elsewhere.
std::string countText(int count)
{
    const std::string digits = std::to_string(count);
    std::string text;
    for (std::size_t index = 0; index < digits.size(); ++index) {
        if (index > 0 && (digits.size() - index) % 3 == 0)
            text += ',';
        text += digits[index];
    }
    return text;
}

struct ResizeAndReload {
    double resize = 0;
    double viewReload = 0;
    double reload = 0;
};

// Medians of a resize of the Discover page (narrower and back, its columns as wide as the page allows either
// way) and of a reload that renames the last product at the service, which keeps it in its place.
ResizeAndReload resizeAndReload(Catalogue& catalogue, int repetitions)
{
    const auto view = catalogue.window();
    catalogue.switchToDiscover(*view);
    std::vector<double> resizes;
    std::vector<double> viewReloads;
    std::vector<double> reloads;
    for (int round = -1; round < repetitions; ++round) {
        const int width = round % 2 == 0 ? 1220 : 1160;
        // A resize gives the cards a width whose covers are not painted yet: none is kept from the round
        // that last showed it.
        detail::forgetCoverPictures();
        const double resize = secondsOf([&] {
            view->resize(width, 800);
            settle(*view);
        });
        const int index = catalogue.count() - 1;
        const auto name = "Renamed " + std::to_string(round);
        catalogue.service().addProduct(benchProduct(index, name));
        // The last round's snapshot lands first, as it would have long before the next reload.
        catalogue.model().snapshotsWritten().waitForFinished();
        double window = 0;
        const double reload = secondsOf([&] {
            const auto reloading = catalogue.model().refresh();
            // Its start only marks the reload as running.
            catalogue.forgetFirstChange();
            await(reloading);
            settle(*view);
            window = catalogue.secondsSinceFirstChange();
        });
        if (catalogue.model().products()[static_cast<std::size_t>(index)].name != name)
            throw std::runtime_error("the reload did not bring the renamed product");
        if (round >= 0) {
            resizes.push_back(resize);
            viewReloads.push_back(window);
            reloads.push_back(reload);
        }
    }
    return {median(resizes), median(viewReloads), median(reloads)};
}

std::vector<Row> gridRows(double scale, int repetitions)
{
    const int many = std::max(kFewProducts * 2, static_cast<int>(std::lround(kManyProducts * scale)));
    std::cout << "loading catalogues of " << kFewProducts << " and " << many << " products …" << std::endl;
    Catalogue few(kFewProducts);
    Catalogue lots(many);
    const auto label = countText(many) + " products";

    // The first visit builds the page; the sides take turns, each going first in turn.
    std::cout << "switching to Discover …" << std::endl;
    std::vector<double> fewSeconds;
    std::vector<double> lotsSeconds;
    for (int round = -1; round < repetitions; ++round) {
        for (int turn = 0; turn < 2; ++turn) {
            auto& catalogue = (turn + round) % 2 == 0 ? few : lots;
            const auto view = catalogue.window();
            // A page shown for the first time paints its covers: none is kept from an earlier round.
            detail::forgetCoverPictures();
            const double seconds = catalogue.switchToDiscover(*view);
            if (round >= 0)
                (&catalogue == &few ? fewSeconds : lotsSeconds).push_back(seconds);
        }
    }
    std::vector<Row> rows;
    rows.push_back(
        {"Switch to Discover until settled, first visit, " + label + " (vs " + countText(kFewProducts) + " products)",
         durationText(median(lotsSeconds)), durationText(median(fewSeconds)),
         fixed(median(lotsSeconds) / median(fewSeconds), 2) + "x"});

    std::cout << "resizing and reloading Discover …" << std::endl;
    const auto lotsFigures = resizeAndReload(lots, repetitions);
    const auto fewFigures = resizeAndReload(few, repetitions);
    const auto versus = [&](std::string scenario, double ours, double theirs) {
        return Row{std::move(scenario) + " (vs " + countText(kFewProducts) + " products)", durationText(ours),
                   durationText(theirs), fixed(ours / theirs, 2) + "x"};
    };
    rows.push_back(versus("One resize of the Discover page, " + label, lotsFigures.resize, fewFigures.resize));
    rows.push_back(versus("Reload with one product changed, " + label
                              + ": the window's share, from the model's change to the next frame (target 25 ms)",
                          lotsFigures.viewReload, fewFigures.viewReload));
    rows.push_back(versus(
        "The same reload whole: request over loopback, decoding, the model's scan (its snapshot written on the pool)",
        lotsFigures.reload, fewFigures.reload));

    // What the Discover page holds beyond its cards in view: the difference between the two catalogues.
    std::cout << "measuring the page's heap …" << std::endl;
    const auto pageBytes = [](Catalogue& catalogue) {
        const auto window = catalogue.window();
        const auto before = heapBytes();
        catalogue.switchToDiscover(*window);
        const auto grown = heapBytes() - before;
        auto* grid = window->currentPage()->findChild<ProductGrid*>();
        if (!grid || grid->findChildren<ProductCard*>().size() > 60)
            throw std::runtime_error("the Discover page built more cards than it shows");
        return grown;
    };
    const auto perProduct =
        static_cast<double>(pageBytes(lots) - pageBytes(few)) / static_cast<double>(many - kFewProducts);
    rows.push_back(
        {"Memory per product beyond the visible cards, Discover page", fixed(perProduct / 1024, 2) + " KiB"});
    return rows;
}

constexpr int kLongText = 10'000;

// A product held by the account and installed at 1.0.0 with 2.0.0 out, so that it has a page, a card, a row on
// Updates and one among the owned products: with ordinary texts, or with every text 10,000 characters long,
// the name, the category, the release notes and an unknown format's name without a space.
Product textProduct(const std::string& id, bool longTexts)
{
    const auto unbroken = [&](const std::string& ordinary, char letter) {
        return longTexts ? std::string(kLongText, letter) : ordinary;
    };
    const auto words = [&](const std::string& ordinary) {
        std::string text = ordinary;
        while (longTexts && text.size() < kLongText)
            text += " " + ordinary;
        return longTexts ? text.substr(0, kLongText) : text;
    };
    return testing::sample::product(
        id,
        {.name = unbroken("Tidal Compressor", 'N'),
         .tagline = words("A tagline of a few words"),
         .summary = words("A summary that says what the product does, in a sentence or two."),
         .category = unbroken("Dynamics", 'C'),
         .formats = {PluginFormat::clap(), PluginFormat::vst3(), PluginFormat(unbroken("LV2", 'F'))},
         .latestRelease = testing::sample::release("2.0.0", {.notes = unbroken("Faster tails.", 'R')})});
}

// The page, card, update row and owned row of a product, each opened alone, until settled.
struct ProductViewSeconds {
    std::vector<double> page, card, updateRow, ownedRow;
};

void openProductViews(Catalogue& catalogue, const std::string& id, ProductViewSeconds& seconds)
{
    auto& model = catalogue.model();
    const auto opening = [](const std::function<std::unique_ptr<QWidget>()>& make) {
        // Nothing kept from an earlier round: every cover and shadow is painted anew.
        detail::forgetCoverPictures();
        detail::resetShadowCache(detail::defaultShadowCacheLimit());
        std::unique_ptr<QWidget> view;
        const double time = secondsOf([&] {
            view = make();
            view->resize(1220, 800);
            view->show();
            settle(*view);
        });
        return time;
    };
    seconds.page.push_back(opening([&] { return std::make_unique<ProductDetailView>(model, id); }));
    seconds.card.push_back(opening([&] {
        // A card's shadows are painted by the column that holds it.
        auto column = std::make_unique<ShadowRoom>();
        auto* card = new ProductCard(model, *ProductState::product(model.library(), id), column.get());
        card->setGeometry(36, 26, 280, card->heightForWidth(280));
        return column;
    }));
    seconds.updateRow.push_back(opening([&] { return std::make_unique<UpdatesPage>(model); }));
    seconds.ownedRow.push_back(opening([&] { return std::make_unique<AccountPage>(model); }));
}

std::vector<Row> textRows(int repetitions)
{
    std::cout << "opening a product with ordinary texts and one with long texts …" << std::endl;
    const auto folders = RireriRevar::fromEnvironment();
    const auto catalogue = [&](const std::string& id, bool longTexts) {
        const auto product = textProduct(id, longTexts);
        auto made = std::make_unique<Catalogue>(std::vector<Product>{product}, [](int) { return true; });
        const auto bundle = folders.home() / ".vst3" / (id + ".vst3");
        std::filesystem::create_directories(bundle);
        ReceiptStore(folders.receipts())
            .save(testing::sample::receipt(id,
                                           {.productName = product.name,
                                            .items = {{PluginFormat::vst3(), bundle.string()}}}));
        made->model().rescan();
        if (!made->model().installed().contains(id))
            throw std::runtime_error("the bench's product was not found installed");
        return made;
    };
    const auto ordinary = catalogue("bench-ordinary-texts", false);
    const auto longTexts = catalogue("bench-long-texts", true);
    ProductViewSeconds ordinarySeconds;
    ProductViewSeconds longSeconds;
    for (int round = -1; round < repetitions; ++round) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool isLong = (turn + round) % 2 == 0;
            ProductViewSeconds once;
            openProductViews(isLong ? *longTexts : *ordinary, isLong ? "bench-long-texts" : "bench-ordinary-texts",
                             round >= 0 ? (isLong ? longSeconds : ordinarySeconds) : once);
        }
    }
    std::vector<Row> rows;
    const auto versus = [&](const std::string& view, const std::vector<double>& ours,
                            const std::vector<double>& theirs) {
        rows.push_back({"Open a product's " + view
                            + " until settled, every text 10,000 characters long (vs ordinary "
                              "texts, target 2x)",
                        durationText(median(ours)), durationText(median(theirs)),
                        fixed(median(ours) / median(theirs), 2) + "x"});
    };
    versus("page", longSeconds.page, ordinarySeconds.page);
    versus("card", longSeconds.card, ordinarySeconds.card);
    versus("row on Updates", longSeconds.updateRow, ordinarySeconds.updateRow);
    versus("row among the owned products", longSeconds.ownedRow, ordinarySeconds.ownedRow);
    return rows;
}

} // namespace

std::vector<Row> benchViews(double scale, int repetitions, bool grid, bool texts)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    int argc = 1;
    char name[] = "virodo_bench";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    standardMessages = qInstallMessageHandler(quietOffscreen);
    // As the captures and the tests have them: each look at its end at once, nothing left running.
    Animations::setEnabled(false);

    std::vector<Row> rows;
    if (grid)
        rows = gridRows(scale, repetitions);
    if (texts)
        std::ranges::move(textRows(repetitions), std::back_inserter(rows));
    qInstallMessageHandler(standardMessages);
    return rows;
}

} // namespace virodo::bench
