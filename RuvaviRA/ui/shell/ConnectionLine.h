#pragma once

#include <QWidget>

#include "RuvaviRA/model/AppModel.h"

namespace virodo {

// One line on which account service is in use and whether it answers: a dot coloured by the connection
// and a text, with the last connection problem (or the server's address) as its tooltip. The compact form
// is the sidebar's; the full one may take two lines.
class ConnectionLine : public QWidget {
    Q_OBJECT
public:
    ConnectionLine(AppModel& model, bool compact, QWidget* parent = nullptr);

    // The line's text for a connection state and server; "unknown" reads as online.
    static QString text(AppModel::Connection connection, const ServerEnvironment& server, bool compact);

    QString text() const { return m_text; }
    QColor dotColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return !m_compact; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void sync();
    QStringList lines(int textWidth) const;

    AppModel& m_model;
    const bool m_compact;
    QString m_text;
};

} // namespace virodo
