// Text at the Qt boundary: stored text is Windows-1252 bytes, widgets hold Unicode.
#pragma once

#include <QString>

#include "platform/rtl/strings.h"
#include "platform/rtl/types.h"

namespace kym {

inline QString AnsiToQString(const AnsiString& text)
{
    return QString::fromUtf8(AnsiToUtf8(text));
}

inline AnsiString QStringToAnsi(const QString& text)
{
    return Utf8ToAnsi(text.toUtf8().toStdString());
}

} // namespace kym
