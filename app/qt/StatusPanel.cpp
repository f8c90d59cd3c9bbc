#include "app/qt/StatusPanel.h"

#include <QFontMetrics>

#include "app/ComposeRules.h"

namespace smtpclt::app {

StatusPanel::StatusPanel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    // A long message must not widen the fixed-size window.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setMinimumWidth(0);
}

void StatusPanel::SetText(const QString& text, const QString& hint) {
    text_ = text;
    line_ = QString::fromStdString(OneLineText(text.toStdString()));
    setToolTip(hint.isEmpty() ? text_ : text_ + '\n' + hint);
    ShowLine();
}

void StatusPanel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    ShowLine();
}

void StatusPanel::ShowLine() {
    setText(fontMetrics().elidedText(line_, Qt::ElideRight, contentsRect().width()));
}

}  // namespace smtpclt::app
