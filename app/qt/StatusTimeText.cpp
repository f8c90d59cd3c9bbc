#include "app/qt/StatusTimeText.h"

namespace smtpclt::app {

QString LongTimeFormat(const QLocale& locale) {
    // The long format ends in the zone name ("t"), which a clock reading of
    // the user's own zone does not show.
    const QString format = locale.timeFormat(QLocale::LongFormat);
    QString out;
    bool quoted = false;
    for (QChar c : format) {
        if (c == u'\'') quoted = !quoted;
        if (!quoted && c == u't') continue;
        out += c;
    }
    return out.trimmed();
}

QString StatusTimeText(const QDateTime& local, const QLocale& locale) {
    QString text = locale.toString(local.date(), QLocale::ShortFormat);
    if (local.time() != QTime(0, 0)) text += u' ' + locale.toString(local.time(), LongTimeFormat(locale));
    return text;
}

}  // namespace smtpclt::app
