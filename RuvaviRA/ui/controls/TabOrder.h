#pragma once

class QWidget;

namespace virodo {

// Tab follows the order in which widgets joined their window, which is not the reading order where a view
// rebuilds a part, or makes one later, while the rest stays. This moves such a part, with all it holds, to
// where it is read. The chain is a ring: a part can follow another, never go before the window's first.
struct TabOrder {
    // Moves every widget that takes the focus within `part` (itself included), keeping their order among
    // themselves, to the place of `position` in the focus chain: after the last such widget outside `part`
    // at or before `position`. `position` may be `part` itself, which puts back what was rebuilt in it.
    // Returns the last of them in its new place, or null when nothing moved.
    static QWidget* placeAt(QWidget* position, QWidget* part);
    // Whether Tab may stop at `widget` now: it takes the focus by Tab, and it is enabled and shown.
    static bool takesTab(const QWidget* widget);
    // The last widget that takes the focus, `root` or within it, in the window's focus chain; null for none.
    static QWidget* last(QWidget* root);
    // The first control within `root` (or, `backwards`, the last) at which Tab may stop now, in the window's
    // chain, among those `also` accepts when it is given; null for none.
    static QWidget* first(const QWidget* root, bool backwards = false, bool (*also)(const QWidget*) = nullptr);
};

} // namespace virodo
