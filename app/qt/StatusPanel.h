#pragma once
#include <QLabel>
#include <QString>

namespace smtpclt::app {

// The status bar's one panel: shows its text on one line, cut with an
// ellipsis when it is wider than the panel, and the full text as its tooltip,
// followed on a line of its own by the hint when there is one.
class StatusPanel : public QLabel {
    Q_OBJECT

public:
    explicit StatusPanel(QWidget* parent = nullptr);

    // The panel's text, line breaks included.
    QString Text() const { return text_; }
    // The hint ("hint: ...") goes into the tooltip only: the line shows the outcome.
    void SetText(const QString& text, const QString& hint = QString());
    // What the panel shows: the text on one line, before any cut.
    QString LineText() const { return line_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void ShowLine();

    QString text_;
    QString line_;
};

}  // namespace smtpclt::app
