#pragma once
#include <QDateTime>
#include <QLocale>
#include <QString>

namespace smtpclt::app {

// The local date and time as the status bar shows them: the locale's short
// date, a blank and its long time; the time is left out at exactly midnight.
QString StatusTimeText(const QDateTime& local, const QLocale& locale);

// The locale's long time format without its time zone field.
QString LongTimeFormat(const QLocale& locale);

}  // namespace smtpclt::app
