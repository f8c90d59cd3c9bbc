#pragma once
#include <QObject>
#include <QString>
#include <stdexcept>
#include <string>

namespace smtpclt::app {

// A window's control by its object name, for tests and tools that drive the
// window from outside; throws when there is none of that name and type.
template <class T>
T* FindControl(const QObject& window, const char* name) {
    T* control = window.findChild<T*>(QString::fromLatin1(name));
    if (!control) throw std::logic_error(std::string("no control named ") + name);
    return control;
}

}  // namespace smtpclt::app
