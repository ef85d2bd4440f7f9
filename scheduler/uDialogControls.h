// Small helpers the schedule-entry dialogs build their controls with.
#pragma once

#include <QCheckBox>
#include <QSpinBox>
#include <QString>

#include "platform/rtl/types.h"

namespace kym::dialogcontrols {

inline QString Q(const AnsiString& s) { return QString::fromStdString(s); }

inline AnsiString S(const QString& s) { return s.toStdString(); }

// A check box named for the form's code.
inline QCheckBox* Check(QWidget* parent, const QString& caption, const char* name)
{
    auto* c = new QCheckBox(caption, parent);
    c->setObjectName(name);
    return c;
}

// A spin box named for the form's code, with its range.
inline QSpinBox* Spin(QWidget* parent, const char* name, int min, int max)
{
    auto* s = new QSpinBox(parent);
    s->setObjectName(name);
    s->setRange(min, max);
    return s;
}

} // namespace kym::dialogcontrols
