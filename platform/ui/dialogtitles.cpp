#include "platform/ui/dialogtitles.h"

#include <algorithm>

#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>

namespace kym {

namespace {

// The window manager's buttons and margins at the ends of a title bar.
constexpr int kTitleBarControls = 120;

// A dialog narrower than its title bar needs is widened to it, as far as the screen allows.
void FitTitle(QDialog* dialog)
{
    if (dialog->windowFlags().testFlag(Qt::FramelessWindowHint) || dialog->windowTitle().isEmpty())
        return;
    int needed = TitleBarWidth(dialog->windowTitle());
    if (const QScreen* screen = dialog->screen())
        needed = std::min(needed, screen->availableGeometry().width());
    if (dialog->width() >= needed)
        return;
    // A dialog of a fixed size keeps it fixed, only wider.
    if (dialog->minimumWidth() == dialog->maximumWidth())
        dialog->setFixedWidth(needed);
    else
        dialog->resize(std::min(needed, dialog->maximumWidth()), dialog->height());
}

class TDialogTitles : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The show event comes before the window is mapped: the window manager sees the width.
        if (event->type() == QEvent::Show)
            if (auto* dialog = qobject_cast<QDialog*>(watched); dialog != nullptr && dialog->isWindow())
                FitTitle(dialog);
        return false;
    }
};

} // namespace

int TitleBarWidth(const QString& title)
{
    QFont font = QGuiApplication::font();
    font.setBold(true);
    QString shown = title;
    const QString program = QGuiApplication::applicationDisplayName();
    if (!program.isEmpty() && !title.endsWith(program))
        shown += QString::fromUtf8(" \u2014 ") + program;
    return QFontMetrics(font).horizontalAdvance(shown) + kTitleBarControls;
}

void FitDialogTitles()
{
    static QPointer<QObject> installed;
    if (installed.isNull() && QCoreApplication::instance() != nullptr) {
        installed = new TDialogTitles(QCoreApplication::instance());
        QCoreApplication::instance()->installEventFilter(installed);
    }
}

} // namespace kym
