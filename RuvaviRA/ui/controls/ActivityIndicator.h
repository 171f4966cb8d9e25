#pragma once

#include <QWidget>

#include "RuvaviRA/ui/controls/Animations.h"

namespace virodo {

// The one spinner of the windows: an arc turning clockwise while work runs, hidden at rest. It turns through
// an AnimatedValue, so with animations off it stands still and runs no animation; its metrics, one entry per
// place it is shown, sit in one table. It takes no clicks: they reach the control it sits in.
class ActivityIndicator : public QWidget {
    Q_OBJECT

public:
    // Beside a product's action button, in the toolbar's refresh button, or on a gold button.
    enum class Look { row, toolbar, onGold };

    explicit ActivityIndicator(Look look, QWidget* parent = nullptr);

    // Shows the indicator turning, or hides it at rest.
    void setSpinning(bool spinning);
    bool isSpinning() const { return m_spinning; }
    // How far round it has turned, 0 to 1.
    double turn() const { return m_turn.value(); }
    // Whether its animation runs; never while animations are off.
    bool isTurning() const { return m_turn.isRunning(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Look m_look;
    bool m_spinning = false;
    AnimatedValue m_turn;
};

} // namespace virodo
