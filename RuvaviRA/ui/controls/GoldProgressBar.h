#pragma once

#include <optional>

#include <QWidget>

#include "RuvaviRA/ui/controls/Animations.h"

namespace virodo {

// A thin gold progress bar, 4 high and as wide as it is given. With a fraction it fills that share of the
// track, never less than 4 points (so a start shows) and clipped at the track's end, easing to each new
// fraction over 0.2 s; without one a stripe sweeps across again and again. A fraction that is not a finite
// number draws the 4-point bar.
class GoldProgressBar : public QWidget {
    Q_OBJECT

public:
    static constexpr int barHeight = 4;

    explicit GoldProgressBar(std::optional<double> fraction = std::nullopt, QWidget* parent = nullptr);

    std::optional<double> fraction() const { return m_fraction; }
    void setFraction(std::optional<double> fraction);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void describe();

    std::optional<double> m_fraction;
    AnimatedValue m_shown;  // the fraction drawn
    AnimatedValue m_stripe; // the stripe's offset, in track widths
};

} // namespace virodo
