#include "RuvaviRA/ui/controls/ConfirmationPanel.h"

#include <algorithm>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "RuvaviRA/ui/controls/Buttons.h"
#include "RuvaviRA/ui/controls/Labels.h"
#include "RuvaviRA/ui/controls/PageFocus.h"
#include "RuvaviRA/visual/Backdrop.h"
#include "RuvaviRA/visual/ShadowPainter.h"
#include "RuvaviRA/visual/Theme.h"

namespace virodo {

namespace {

constexpr int panelWidth = 420;
constexpr int windowMargin = 24; // the least room left between the panel and the window's edges
constexpr int padding = 24;
constexpr qreal radius = 14;
const Shadow panelShadow{QColor(0, 0, 0, 140), 30, QPointF(0, 12)};

// Assistive tools meet the question as a dialog named by its title, as they would a window of its own.
QAccessibleInterface* accessiblePanel(const QString& className, QObject* object)
{
    if (className == QLatin1String(ConfirmationPanel::staticMetaObject.className()) && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Dialog);
    return nullptr;
}

} // namespace

ConfirmationPanel* ConfirmationPanel::open(QWidget& owner, const QString& objectName, const Question& question,
                                           const QString& actionName)
{
    static const bool describedToAssistiveTools = (QAccessible::installFactory(accessiblePanel), true);
    Q_UNUSED(describedToAssistiveTools);
    auto* panel = new ConfirmationPanel(owner, question, actionName);
    panel->setObjectName(objectName);
    panel->show();
    panel->raise();
    panel->m_cancel->setFocus(Qt::ActiveWindowFocusReason);
    return panel;
}

ConfirmationPanel::ConfirmationPanel(QWidget& owner, const Question& question, const QString& actionName)
    : QWidget(owner.window())
    , m_owner(&owner)
    , m_previousFocus(owner.window()->focusWidget())
    , m_panel(new QWidget(this))
    , m_title(makeTextLabel(question.title, Theme::display(21), Theme::text(), m_panel))
    , m_message(makeTextLabel(question.message, Theme::ui(13), Theme::textSecondary(), m_panel))
    , m_cancel(new QuietButton(QStringLiteral("Cancel"), false, {}, m_panel))
    , m_action(new QuietButton(question.action, false, question.destroys ? Theme::danger() : QColor(), m_panel))
{
    setAttribute(Qt::WA_DeleteOnClose);
    setAccessibleName(question.title);
    setAccessibleDescription(question.message);
    m_panel->setObjectName(QStringLiteral("confirmationPanel"));
    m_title->setObjectName(QStringLiteral("confirmationTitle"));
    m_title->setWordWrap(true);
    m_message->setObjectName(QStringLiteral("confirmationMessage"));
    m_message->setWordWrap(true);
    m_message->setVisible(!question.message.isEmpty());
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    m_action->setObjectName(actionName);
    for (auto* button : {m_cancel, m_action})
        button->setFocusPolicy(Qt::StrongFocus);
    setTabOrder(m_cancel, m_action);
    m_action->installEventFilter(this);
    showDefault();

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 8, 0, 0);
    buttons->setSpacing(10);
    buttons->addStretch(1);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_action);
    auto* column = new QVBoxLayout(m_panel);
    column->setContentsMargins(padding, padding, padding, padding - 4);
    column->setSpacing(10);
    column->addWidget(m_title);
    column->addWidget(m_message);
    column->addLayout(buttons);

    connect(m_cancel, &QAbstractButton::clicked, this, &ConfirmationPanel::cancel);
    connect(m_action, &QAbstractButton::clicked, this, &ConfirmationPanel::confirm);
    // A page that goes while its question stands takes the question with it.
    connect(&owner, &QObject::destroyed, this, &QObject::deleteLater);
    owner.installEventFilter(this);
    parentWidget()->installEventFilter(this);
    setGeometry(parentWidget()->rect());
}

QString ConfirmationPanel::title() const { return m_title->text(); }

QString ConfirmationPanel::message() const { return m_message->text(); }

QAbstractButton* ConfirmationPanel::actionButton() const { return m_action; }

QAbstractButton* ConfirmationPanel::cancelButton() const { return m_cancel; }

QRect ConfirmationPanel::panelRect() const { return m_panel->geometry(); }

void ConfirmationPanel::confirm()
{
    // Closed first: whoever hears `confirmed` may take the whole window down, this panel with it.
    close();
    emit confirmed();
}

void ConfirmationPanel::cancel() { close(); }

bool ConfirmationPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    else if (watched == m_owner && event->type() == QEvent::Hide && !event->spontaneous())
        cancel(); // the page was left; a window minimised keeps its question
    else if (watched == m_action && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        showDefault();

    return QWidget::eventFilter(watched, event);
}

bool ConfirmationPanel::focusNextPrevChild(bool)
{
    // Two stops whichever way: focus never leaves for the window underneath.
    QWidget* next = m_cancel->hasFocus() ? static_cast<QWidget*>(m_action) : m_cancel;
    next->setFocus(Qt::TabFocusReason);
    return true;
}

void ConfirmationPanel::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
        cancel();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Cancel is the default: only the action tabbed to on purpose takes Return.
        if (m_action->hasFocus())
            confirm();
        else
            cancel();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void ConfirmationPanel::mousePressEvent(QMouseEvent* event)
{
    // A click beside the panel reaches nothing underneath and closes nothing.
    event->accept();
}

void ConfirmationPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), QColor(4, 9, 18, 150));
    const QRectF panel = m_panel->geometry();
    ShadowPainter::paint(painter, panel, radius, panelShadow);
    // Glass alone is thin over a busy page: an opaque ground keeps the question readable.
    painter.fillPath(Glass::shape(panel, radius), Theme::canvas());
    Glass::paint(painter, panel, radius, std::nullopt);
}

void ConfirmationPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placePanel();
}

void ConfirmationPanel::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    // The control that asked may have gone while the question stood: the focus goes where it would have then.
    QWidget* previous = m_previousFocus.control();
    if (previous && previous->isVisible() && previous->isEnabled())
        previous->setFocus(Qt::OtherFocusReason);
    else
        PageFocus::handOn(m_previousFocus);
}

// The default look goes where Return goes: to Cancel, unless the action holds the focus.
void ConfirmationPanel::showDefault() { m_cancel->setDefault(!m_action->hasFocus()); }

void ConfirmationPanel::placePanel()
{
    const int width = std::max(std::min(panelWidth, this->width() - 2 * windowMargin), 200);
    const int height = m_panel->layout()->hasHeightForWidth() ? m_panel->layout()->heightForWidth(width)
                                                              : m_panel->sizeHint().height();
    m_panel->setGeometry((this->width() - width) / 2, (this->height() - height) / 2, width, height);
    update();
}

} // namespace virodo
