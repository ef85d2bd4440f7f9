// Drives modal dialogs from a timer: the action runs once a dialog of the type is the active
// modal widget.
#pragma once

#include <algorithm>
#include <functional>

#include <QApplication>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include "scheduler/frmOKCancelExpiry.h"
#include "tests/common/wait_for.h"

namespace kymtest {

template <class T> void WhenShown(std::function<void(T*)> action)
{
    kymtest::WhenModalOf<T>(std::move(action));
}

// A left click near the left edge, where check boxes and radio buttons have their indicator.
inline void Click(QWidget* w)
{
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(std::min(8, w->width() / 2), w->height() / 2));
}

// The OK (or Cancel) button of the dialog's button frame, clicked.
// (The frame has no meta-object of its own: found by dynamic_cast.)
inline kym::TframeOKCancelExpiry* ButtonFrame(QWidget* dialog)
{
    for (QWidget* w : dialog->findChildren<QWidget*>())
        if (auto* f = dynamic_cast<kym::TframeOKCancelExpiry*>(w))
            return f;
    return nullptr;
}

inline void ClickOK(QWidget* dialog)
{
    QTest::mouseClick(ButtonFrame(dialog)->btnOK, Qt::LeftButton);
}

inline void ClickCancel(QWidget* dialog)
{
    QTest::mouseClick(ButtonFrame(dialog)->btnCancel, Qt::LeftButton);
}

// Replaces the whole text of an edit box by typing.
template <class E> void Retype(E* edit, const QString& text)
{
    edit->setFocus();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, text);
}

} // namespace kymtest
