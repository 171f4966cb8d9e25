#include "RuvaviRA/ui/shell/RootView.h"

#include <QApplication>
#include <QFocusEvent>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QSequentialAnimationGroup>
#include <QVariantAnimation>

#include "RuvaviRA/ui/controls/Animations.h"
#include "RuvaviRA/ui/controls/ScrollArea.h"
#include "RuvaviRA/ui/controls/TabOrder.h"
#include "RuvaviRA/ui/shell/MainView.h"
#include "RuvaviRA/ui/shell/NoticeView.h"
#include "RuvaviRA/ui/signin/SignInView.h"
#include "RuvaviRA/visual/Backdrop.h"
#include "RuvaviRA/visual/Brand.h"
#include "RuvaviRA/visual/ShadowPainter.h"
#include "RuvaviRA/visual/Theme.h"

namespace virodo {

namespace {

constexpr int crossFade = 350;

// The monogram alone, its gold glow swelling and fading for as long as the model decides how to start.
class StartingView : public QWidget {
public:
    explicit StartingView(QWidget* parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("startingView"));
        if (!Animations::areEnabled()) {
            m_glow = 0.45;
            return;
        }
        auto* pulse = new QSequentialAnimationGroup(this);
        for (const auto& [from, to] : {std::pair{0.1, 0.45}, std::pair{0.45, 0.1}}) {
            auto* half = new QVariantAnimation(pulse);
            half->setStartValue(from);
            half->setEndValue(to);
            half->setDuration(1200);
            half->setEasingCurve(QEasingCurve::InOutSine);
            connect(half, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
                m_glow = value.toReal();
                update();
            });
            pulse->addAnimation(half);
        }
        pulse->setLoopCount(-1);
        pulse->start();
    }

    qreal glow() const { return m_glow; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const Monogram monogram(64);
        const QSizeF size = monogram.size();
        const QRectF frame(QPointF(width() / 2.0 - size.width() / 2, height() / 2.0 - size.height() / 2), size);
        // One blurred mark, whatever the glow's opacity as it pulses.
        ShadowPainter::paint(painter, frame, QStringLiteral("monogram"),
                             Shadow{withOpacity(Theme::gold(), m_glow), 24, QPointF()},
                             [&](QPainter& shape) { monogram.paint(shape, frame); });
        monogram.paint(painter, frame);
    }

private:
    qreal m_glow = 0.1;
};

} // namespace

RootView::RootView(AppModel& model, QWidget* parent)
    : QWidget(parent), m_model(model), m_phase(model.phase()), m_notice(new NoticeView(model, this))
{
    setObjectName(QStringLiteral("rootView"));
    m_screen = makeScreen(m_phase);
    m_notice->raise();
    connect(m_notice, &NoticeView::sizeChanged, this, &RootView::placeNotice);
    connect(&model, &AppModel::phaseChanged, this, &RootView::sync);
}

QWidget* RootView::makeScreen(AppModel::Phase phase)
{
    QWidget* screen = nullptr;
    switch (phase) {
    case AppModel::Phase::starting:
        screen = new StartingView(this);
        break;
    case AppModel::Phase::signedOut:
        screen = new SignInView(m_model, this);
        break;
    case AppModel::Phase::signedIn:
        screen = new MainView(m_model, this);
        break;
    }
    screen->setGeometry(rect());
    screen->show();
    m_notice->raise();
    emit screenChanged(screen);
    return screen;
}

void RootView::sync()
{
    if (m_model.phase() == m_phase)
        return;
    const bool signingOut = m_phase == AppModel::Phase::signedIn && m_model.phase() == AppModel::Phase::signedOut;
    m_phase = m_model.phase();
    // A fade that still runs ends at once: its leaving screen goes, its entering one leaves in turn.
    delete m_fade;
    delete m_leaving;
    QPointer<QWidget> leaving = m_screen;
    if (leaving)
        leaving->setGraphicsEffect(nullptr);
    m_screen = makeScreen(m_phase);
    // The sign-in form has put the focus on its first field as it showed, in this window whether or not it is
    // the active one; the settings window's Sign Out leaves that one in front, where the keys would go.
    QWidget* active = QApplication::activeWindow();
    if (signingOut && active && active != window() && !QApplication::activeModalWidget()) {
        window()->raise();
        window()->activateWindow();
    }
    if (!leaving)
        return;
    if (!Animations::areEnabled()) {
        delete leaving;
        return;
    }
    m_leaving = leaving;
    // The leaving screen fades out while the entering one fades in, taking neither clicks nor the focus
    // meanwhile: whatever hands it the focus (a page of it giving way with its focused control, a menu bar
    // ending its keyboard mode, the window coming back to the front) is caught here before it arrives.
    leaving->setAttribute(Qt::WA_TransparentForMouseEvents);
    QCoreApplication::instance()->installEventFilter(this);
    auto* fadeOut = new QGraphicsOpacityEffect(leaving);
    leaving->setGraphicsEffect(fadeOut);
    QPointer<QWidget> entering = m_screen;
    auto* fadeIn = new QGraphicsOpacityEffect(entering);
    fadeIn->setOpacity(0);
    entering->setGraphicsEffect(fadeIn);
    auto* fade = new QVariantAnimation(entering);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    fade->setDuration(crossFade);
    fade->setEasingCurve(QEasingCurve::InOutQuad);
    connect(fade, &QVariantAnimation::valueChanged, entering, [fadeIn, leaving, fadeOut](const QVariant& value) {
        fadeIn->setOpacity(value.toReal());
        if (leaving)
            fadeOut->setOpacity(1 - value.toReal());
    });
    connect(fade, &QVariantAnimation::finished, entering, [entering, leaving] {
        entering->setGraphicsEffect(nullptr);
        if (leaving)
            leaving->deleteLater();
    });
    m_fade = fade;
    fade->start(QAbstractAnimation::DeleteWhenStopped);
}

bool RootView::eventFilter(QObject* watched, QEvent* event)
{
    // On the application while a screen fades out, and no longer once it has gone.
    if (!m_leaving) {
        QCoreApplication::instance()->removeEventFilter(this);
        return false;
    }
    if (event->type() != QEvent::FocusIn || !watched->isWidgetType()
        || !m_leaving->isAncestorOf(static_cast<QWidget*>(watched)))
        return false;
    // Where the present screen keeps the focus (the sign-in form: the field it is on), or, for Tab, which walks
    // the window's chain through the leaving screen past the present one's last stop, the present one's first
    // or last stop.
    const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
    const bool tab = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason;
    QWidget* target = !m_screen ? nullptr
        : tab                   ? TabOrder::first(m_screen, reason == Qt::BacktabFocusReason)
                                : m_screen->focusWidget();
    if (target)
        target->setFocus(reason);
    else
        static_cast<QWidget*>(watched)->clearFocus();
    return true;
}

void RootView::paintEvent(QPaintEvent*)
{
    m_painted = true;
    QPainter painter(this);
    Backdrop::paint(painter, rect());
}

void RootView::resizeEvent(QResizeEvent*)
{
    // The window is laid out and about to show its first frame: its backdrop is painted meanwhile elsewhere.
    if (!m_painted)
        Backdrop::prepare(size(), devicePixelRatioF());
    for (QWidget* child : findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (child != m_notice)
            child->setGeometry(rect());
    }
    placeNotice();
}

bool RootView::focusNextPrevChild(bool next)
{
    // The notice lies over the screen's foot and is read after it, however late its banner or one of the
    // screen's pages was made: each joins the end of the window's focus chain.
    QWidget* screenEnd = m_screen ? TabOrder::last(m_screen) : nullptr;
    if (screenEnd && m_notice->banner() && TabOrder::last(this) != TabOrder::last(m_notice))
        TabOrder::placeAt(screenEnd, m_notice);
    return QWidget::focusNextPrevChild(next);
}

void RootView::placeNotice()
{
    const QSize size = m_notice->sizeFor(width());
    m_notice->setGeometry((width() - size.width()) / 2, height() - size.height(), size.width(), size.height());
    m_notice->raise();
    // The pages keep room at their foot to scroll clear of it while it shows.
    ScrollArea::coversChanged(*this);
}

} // namespace virodo
