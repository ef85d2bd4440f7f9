/*
 * Gives widgets numeric handles and finds them again. WindowHandle stores the number on the widget
 * as a property, so repeated calls return the same one, and FindWindowByHandle searches the living
 * widgets for it; no table needs cleaning when a widget goes.
 */
#include "platform/ui/winhandle.h"

#include <QApplication>
#include <QVariant>
#include <QWidget>

namespace kym {

namespace {

constexpr const char* kHandleProperty = "kymWindowHandle";
constexpr const char* kNextHandleProperty = "kymNextWindowHandle";
// Handles start well above the values that mean "no handle" at plug-in boundaries.
constexpr qulonglong kFirstHandle = 0x10000;

} // namespace

HWND WindowHandle(QWidget* widget)
{
    if (!widget)
        return 0;
    const QVariant own = widget->property(kHandleProperty);
    if (own.isValid())
        return HWND(own.toULongLong());
    QObject* registry = QCoreApplication::instance();
    qulonglong next = kFirstHandle;
    if (registry) {
        const QVariant stored = registry->property(kNextHandleProperty);
        if (stored.isValid())
            next = stored.toULongLong();
        // The counter moves on before the handle is given out: the first widget gets 0x10000 and
        // leaves 0x10001 for the next. Numbers of destroyed widgets are not reused.
        registry->setProperty(kNextHandleProperty, next + 1);
    }
    widget->setProperty(kHandleProperty, next);
    return HWND(next);
}

QWidget* FindWindowByHandle(HWND handle)
{
    if (handle == 0 || !qobject_cast<QApplication*>(QCoreApplication::instance()))
        return nullptr;
    for (QWidget* widget : QApplication::allWidgets()) {
        const QVariant own = widget->property(kHandleProperty);
        if (own.isValid() && HWND(own.toULongLong()) == handle)
            return widget;
    }
    return nullptr;
}

} // namespace kym
