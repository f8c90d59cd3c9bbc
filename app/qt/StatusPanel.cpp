#include "app/qt/StatusPanel.h"

#include <QFontMetrics>
#include <algorithm>
#include <string>
#include <string_view>

#include "app/ComposeRules.h"
#include "platform/TextUtils.h"

namespace smtpclt::app {

StatusPanel::StatusPanel(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    // A long message must not widen the fixed-size window.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    setMinimumWidth(0);
}

namespace {

// Each line as platform::PrintableText gives it, the line breaks kept: a
// server's reply is part of the text, and its other control characters must
// not reach the widgets raw.
QString PrintableLines(const QString& text) {
    const std::string bytes = text.toStdString();
    std::string out;
    std::size_t start = 0;
    while (start <= bytes.size()) {
        const std::size_t end = std::min(bytes.find_first_of("\r\n", start), bytes.size());
        out += platform::PrintableText(std::string_view(bytes).substr(start, end - start));
        if (end == bytes.size()) break;
        out += bytes[end];
        start = end + 1;
    }
    return QString::fromStdString(out);
}

}  // namespace

void StatusPanel::SetText(const QString& text, const QString& hint) {
    text_ = text;
    line_ = QString::fromStdString(platform::PrintableText(OneLineText(text.toStdString())));
    setToolTip(PrintableLines(hint.isEmpty() ? text_ : text_ + '\n' + hint));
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
