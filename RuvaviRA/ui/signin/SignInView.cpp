#include "RuvaviRA/ui/signin/SignInView.h"

#include <cmath>

#include <QFuture>
#include <QFutureWatcher>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QRadialGradient>
#include <QShowEvent>
#include <QVBoxLayout>

#include "RuvaviRA/model/AppModel.h"
#include "RuvaviRA/ui/controls/ActivityIndicator.h"
#include "RuvaviRA/ui/controls/Animations.h"
#include "RuvaviRA/ui/controls/Buttons.h"
#include "RuvaviRA/ui/controls/Labels.h"
#include "RuvaviRA/ui/controls/PageFocus.h"
#include "RuvaviRA/ui/controls/ScrollArea.h"
#include "RuvaviRA/ui/controls/Shadows.h"
#include "RuvaviRA/ui/controls/SymbolView.h"
#include "RuvaviRA/ui/controls/TextField.h"
#include "RuvaviRA/ui/layouts/PageLayouts.h"
#include "RuvaviRA/ui/shell/ConnectionLine.h"
#include "RuvaviRA/visual/Brand.h"
#include "RuvaviRA/visual/ShadowPainter.h"
#include "RuvaviRA/visual/Theme.h"

namespace virodo {

namespace {

constexpr qreal formWidth = 340;
constexpr int problemSymbolSide = 14;
constexpr int problemSpacing = 6;
constexpr int problemIndent = problemSymbolSide + problemSpacing;

// A picture drawn by a painter function at a fixed size.
class Picture : public QWidget {
public:
    Picture(QSizeF size, std::function<void(QPainter&, const QRectF&)> paint, QWidget* parent)
        : QWidget(parent), m_paint(std::move(paint))
    {
        setFixedSize(size.toSize());
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        m_paint(painter, rect());
    }

private:
    std::function<void(QPainter&, const QRectF&)> m_paint;
};

} // namespace

// Shows and hides a widget with an opacity transition; hidden, it takes no room. The opacity effect exists
// only while the transition runs, since effects nest badly inside the cross-fade of the screens.
class SignInView::Fade {
public:
    Fade(QWidget* widget, std::chrono::milliseconds duration)
        : m_widget(widget), m_opacity(widget, 0, duration, QEasingCurve::InOutQuad)
    {
        widget->hide();
        m_opacity.setOnChange([this](double opacity) { step(opacity); });
    }

    void setShown(bool shown)
    {
        if (shown == m_isShown)
            return;
        m_isShown = shown;
        if (shown)
            m_widget->show();
        m_opacity.animateTo(shown ? 1 : 0);
    }

    // Gone at once, without fading out.
    void hide()
    {
        m_isShown = false;
        m_opacity.jumpTo(0);
    }

private:
    void step(double opacity)
    {
        if (std::abs(opacity - (m_isShown ? 1 : 0)) < 1e-6) {
            m_widget->setGraphicsEffect(nullptr);
            m_widget->setVisible(m_isShown);
            return;
        }
        // Shown throughout the transition, whatever value an animation restarted from its end passed first.
        m_widget->show();
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(m_widget->graphicsEffect());
        if (!effect) {
            effect = new QGraphicsOpacityEffect(m_widget);
            m_widget->setGraphicsEffect(effect);
        }
        effect->setOpacity(opacity);
    }

    QWidget* m_widget;
    AnimatedValue m_opacity;
    bool m_isShown = false;
};

SignInView::SignInView(AppModel& model, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_title(makeTextLabel({}, Theme::display(27), Theme::text(), this))
    , m_subtitle(makeTextLabel({}, Theme::ui(13), Theme::textSecondary(), this))
    , m_name(new TextField(this))
    , m_email(new TextField(this))
    , m_password(new TextField(this))
    , m_problemRow(new QWidget(this))
    , m_problem(makeTextLabel({}, Theme::ui(12), Theme::danger(), m_problemRow))
    , m_submit(new GoldButton({}, true, this))
    , m_spinner(new ActivityIndicator(ActivityIndicator::Look::onGold, m_submit))
    , m_modeQuestion(makeTextLabel({}, Theme::ui(12.5), Theme::textTertiary(), this))
    , m_modeLink(new LinkButton({}, this))
{
    setObjectName(QStringLiteral("signInView"));
    m_subtitle->setWordWrap(true);
    m_name->setObjectName(QStringLiteral("nameField"));
    m_name->setPlaceholderText(QStringLiteral("Your name"));
    m_email->setObjectName(QStringLiteral("emailField"));
    m_email->setPlaceholderText(QStringLiteral("you@example.com"));
    m_password->setObjectName(QStringLiteral("passwordField"));
    m_password->setEchoMode(QLineEdit::Password);
    m_problem->setObjectName(QStringLiteral("problemLabel"));
    m_problem->setWordWrap(true);
    m_submit->setObjectName(QStringLiteral("submitButton"));
    m_submit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // Reached by Tab; a click leaves the focus in the field it was in, since the button is disabled at once.
    m_submit->setFocusPolicy(Qt::TabFocus);
    // Pressed from the keyboard, its focus waits for the request rather than passing to "Create an account",
    // where the next Space would switch the form.
    PageFocus::setWaitsWhileDisabled(*m_submit);
    m_spinner->setObjectName(QStringLiteral("submitSpinner"));
    auto* spinnerPlace = new QHBoxLayout(m_submit);
    spinnerPlace->setContentsMargins(0, 0, 0, 0);
    spinnerPlace->addWidget(m_spinner, 0, Qt::AlignCenter);
    m_modeLink->setObjectName(QStringLiteral("modeButton"));

    // The monogram's glow reaches beyond it, so the picture leaves room for it above and at the sides.
    const Monogram monogram(78);
    const Wordmark wordmark(190, true);
    const Shadow glow{withOpacity(Theme::gold(), 0.35), 26, {}};
    const qreal glowRoom = glow.radius;
    const QSizeF logoSize(std::max(monogram.size().width() + 2 * glowRoom, wordmark.size().width()),
                          glowRoom + monogram.size().height() + 18 + wordmark.size().height());
    auto* logo = new Picture(
        logoSize,
        [=](QPainter& painter, const QRectF& frame) {
            const QRectF mark(frame.center().x() - monogram.size().width() / 2, frame.top() + glowRoom,
                              monogram.size().width(), monogram.size().height());
            ShadowPainter::paint(painter, mark, QStringLiteral("monogram"), glow,
                                 [&](QPainter& shape) { monogram.paint(shape, mark); });
            monogram.paint(painter, mark);
            const QRectF words(frame.center().x() - wordmark.size().width() / 2, mark.bottom() + 18,
                               wordmark.size().width(), wordmark.size().height());
            wordmark.paint(painter, words);
        },
        this);
    logo->setObjectName(QStringLiteral("signInLogo"));
    auto* logoPlace = new QVBoxLayout;
    logoPlace->setContentsMargins(0, 0, 0, 38);
    logoPlace->addWidget(logo, 0, Qt::AlignHCenter);

    auto* form = new QWidget(this);
    form->setObjectName(QStringLiteral("signInForm"));
    form->setFixedWidth(int(formWidth));
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);

    auto* header = new QVBoxLayout;
    header->setContentsMargins(0, 0, 0, 8);
    header->setSpacing(6);
    header->addWidget(m_title);
    header->addWidget(m_subtitle);
    column->addLayout(header);

    m_nameBlock = labelled(QStringLiteral("Name"), m_name);
    m_nameFade = std::make_unique<Fade>(m_nameBlock, std::chrono::milliseconds(200));
    column->addWidget(m_nameBlock);
    column->addWidget(labelled(QStringLiteral("Email"), m_email));
    column->addWidget(labelled(QStringLiteral("Password"), m_password));

    auto* problemLayout = new QHBoxLayout(m_problemRow);
    problemLayout->setContentsMargins(0, 0, 0, 0);
    problemLayout->setSpacing(problemSpacing);
    auto* problemSymbol = new SymbolView(Symbol::errorCircle, problemSymbolSide, Theme::danger(), m_problemRow);
    problemLayout->addWidget(problemSymbol, 0, Qt::AlignTop);
    problemLayout->addWidget(m_problem, 1);
    m_problemFade = std::make_unique<Fade>(m_problemRow, std::chrono::milliseconds(350));
    column->addWidget(m_problemRow);

    auto* submitRow = new QVBoxLayout;
    submitRow->setContentsMargins(0, 6, 0, 0);
    submitRow->addWidget(m_submit);
    column->addLayout(submitRow);

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(0, 4, 0, 0);
    footer->setSpacing(0); // the link's own padding, room for its focus ring, is the gap
    footer->addStretch(1);
    footer->addWidget(m_modeQuestion);
    footer->addWidget(m_modeLink);
    footer->addStretch(1);
    column->addLayout(footer);

    // A window too low for the whole column scrolls it rather than squeezing the fields and texts.
    auto* scroll = new ScrollArea(this);
    scroll->setObjectName(QStringLiteral("signInScroll"));
    makeSeeThrough(*scroll);
    // The page, not the form, paints the fields' and the button's glows: its margins give them room.
    auto* page = new ShadowRoom;
    auto* screen = new QVBoxLayout(page);
    screen->setContentsMargins(40, 0, 40, 22);
    screen->setSpacing(0);
    screen->addStretch(1);
    screen->addSpacing(24);
    screen->addLayout(logoPlace);
    screen->addWidget(form, 0, Qt::AlignHCenter);
    screen->addSpacing(24);
    screen->addStretch(1);
    screen->addWidget(new ConnectionLine(model, false, page), 0, Qt::AlignHCenter);
    scroll->setWidget(page);
    // The scroll area fills what it holds; the glow behind the form must show through.
    page->setAutoFillBackground(false);
    auto* whole = new QVBoxLayout(this);
    whole->setContentsMargins(0, 0, 0, 0);
    whole->addWidget(scroll);

    connect(m_submit, &GoldButton::clicked, this, &SignInView::submit);
    connect(m_modeLink, &LinkButton::clicked, this, &SignInView::switchMode);
    connect(m_name, &QLineEdit::textEdited, this, [this](const QString& typed) {
        m_form.name = typed;
        sync();
    });
    connect(m_email, &QLineEdit::textEdited, this, [this](const QString& typed) {
        m_form.email = typed;
        sync();
    });
    connect(m_password, &QLineEdit::textEdited, this, [this](const QString& typed) {
        m_form.password = typed;
        sync();
    });
    sync();
}

SignInView::~SignInView() = default;

QWidget* SignInView::labelled(const QString& title, TextField* input)
{
    auto* block = new QWidget(this);
    auto* layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(new CapsLabel(title, Theme::textTertiary(), block));
    layout->addWidget(input);
    return block;
}

TextField* SignInView::field(Field field) const
{
    switch (field) {
    case Field::name:
        return m_name;
    case Field::email:
        return m_email;
    case Field::password:
        return m_password;
    }
    return nullptr;
}

void SignInView::focus(Field which) { field(which)->setFocus(Qt::OtherFocusReason); }

void SignInView::submit()
{
    if (!m_form.canStart())
        return;
    m_form.started();
    // The last error goes with the press rather than fading out beside the spinner, where it would read as
    // the answer to this request.
    m_problemFade->hide();
    sync();
    auto request = m_form.creatingAccount
        ? m_model.registerAccount(m_form.trimmedName(), m_form.email.toStdString(), m_form.password.toStdString())
        : m_model.signIn(m_form.email.toStdString(), m_form.password.toStdString());
    // The watcher goes with the view, so a result that comes after the screen was replaced runs nothing
    // (a continuation with the view as its context would meet a destroyed context).
    auto* watcher = new QFutureWatcher<void>(this);
    connect(watcher, &QFutureWatcher<void>::finished, this, [this, watcher] {
        watcher->deleteLater();
        try {
            watcher->future().waitForFinished();
            m_form.succeeded();
        } catch (...) {
            m_form.failed(std::current_exception(), m_model.settings().environment().kind);
        }
        sync();
    });
    watcher->setFuture(request);
}

void SignInView::switchMode()
{
    m_form.switchMode();
    sync();
    focus(m_form.creatingAccount ? Field::name : Field::email);
}

// The submit button is the screen's default button: Return in a field (which passes the key on) submits;
// the buttons take their own Return.
void SignInView::keyPressEvent(QKeyEvent* event)
{
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter)
        return QWidget::keyPressEvent(event);
    event->accept();
    submit();
}

void SignInView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_hasAppeared)
        return;
    m_hasAppeared = true;
    focus(m_form.creatingAccount ? Field::name : Field::email);
    if (m_model.connection() != AppModel::Connection::online)
        m_model.checkServer();
}

void SignInView::sync()
{
    const bool creating = m_form.creatingAccount;
    m_title->setText(creating ? QStringLiteral("Create your account") : QStringLiteral("Welcome back"));
    m_subtitle->setText(creating ? QStringLiteral("One Quillmoor account for all your plugins, on every computer.")
                                 : QStringLiteral("Sign in to unlock, install and update your Quillmoor plugins."));
    // Wrapped texts in a column of fixed width: their height for that width, so no line is cut.
    m_subtitle->setFixedHeight(m_subtitle->heightForWidth(int(formWidth)));
    m_nameFade->setShown(creating);
    m_password->setPlaceholderText(creating ? QStringLiteral("At least 8 characters") : QStringLiteral("Password"));
    // The typed values are the form's; a field is set only when it differs, so the cursor stays put.
    for (const auto& [input, value] :
         {std::pair{m_name, &m_form.name}, {m_email, &m_form.email}, {m_password, &m_form.password}}) {
        if (input->text() != *value)
            input->setText(*value);
    }
    // A cleared error keeps its text while it fades out.
    if (m_form.problem) {
        m_problem->setText(*m_form.problem);
        m_problem->setFixedHeight(m_problem->heightForWidth(int(formWidth) - problemIndent));
    }
    m_problemFade->setShown(m_form.problem.has_value());
    const QString action = creating ? QStringLiteral("Create Account") : QStringLiteral("Sign In");
    m_submit->setText(m_form.working ? QString() : action);
    m_submit->setAccessibleName(action);
    m_submit->setEnabled(m_form.canStart());
    m_spinner->setSpinning(m_form.working);
    m_modeQuestion->setText(creating ? QStringLiteral("Already have an account?")
                                     : QStringLiteral("New to Quillmoor?"));
    m_modeLink->setText(creating ? QStringLiteral("Sign in") : QStringLiteral("Create an account"));
}

void SignInView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QPointF centre(width() * 0.5, height() * 0.2);
    QRadialGradient glow(centre, 460);
    glow.setColorAt(0, withOpacity(Theme::gold(), 0.16));
    glow.setColorAt(0.5, withOpacity(Theme::gold(), 0.03));
    glow.setColorAt(1, Qt::transparent);
    painter.fillRect(rect(), glow);
}

} // namespace virodo
