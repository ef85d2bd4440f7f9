#include "platform/ui/dialogtitles.h"

#include <algorithm>

#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QFont>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QSpacerItem>

namespace kym {

namespace {

// The window manager's buttons and margins at the ends of a title bar.
constexpr int kTitleBarControls = 120;

// The property a message box keeps the width of its title's spacer in.
constexpr const char* kTitleSpacerWidth = "kymTitleSpacerWidth";

// A message box sizes itself when it is shown, after this filter has seen the show event,
// from its layout's minimum width: a spacer as wide as the title bar needs (less the layout's
// margins) across the layout's bottom makes it open that wide. Qt's own boxes (a file
// dialog's overwrite question) are met here too.
void FitMessageBoxTitle(QMessageBox* box, int needed)
{
    auto* grid = qobject_cast<QGridLayout*>(box->layout());
    if (grid == nullptr || box->property(kTitleSpacerWidth).toInt() >= needed)
        return;
    const QMargins margins = grid->contentsMargins();
    const int width = std::max(0, needed - margins.left() - margins.right());
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                  std::max(1, grid->columnCount()));
    box->setProperty(kTitleSpacerWidth, needed);
}

// A dialog narrower than its title bar needs is widened to it, as far as the screen allows.
void FitTitle(QDialog* dialog)
{
    if (dialog->windowFlags().testFlag(Qt::FramelessWindowHint) || dialog->windowTitle().isEmpty())
        return;
    int needed = TitleBarWidth(dialog->windowTitle());
    if (const QScreen* screen = dialog->screen())
        needed = std::min(needed, screen->availableGeometry().width());
    if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
        FitMessageBoxTitle(box, needed);
        return;
    }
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
