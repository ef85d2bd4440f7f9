/*
 * Finds the MDI area for a document window, first through the owner form and then through the
 * application's main windows, and places the window there as a subwindow that is deleted when
 * closed.
 */
#include "editor/fMDIChild.h"

#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>

#include "platform/rtl/exceptions.h"

namespace kym {

// The widget starts without a Qt parent; owner is remembered for the search, and addSubWindow
// later gives the form its parent.
TMDIChildForm::TMDIChildForm(QWidget* owner) : QWidget(nullptr), FOwner(owner)
{
    setWindowTitle("MDIChildForm");
    resize(696, 480);
}

QMdiArea* TMDIChildForm::GetMDIParent() const
{
    auto areaOf = [](QWidget* w) -> QMdiArea* {
        if (!w)
            return nullptr;
        if (auto* area = qobject_cast<QMdiArea*>(w))
            return area;
        return w->findChild<QMdiArea*>();
    };
    if (QMdiArea* area = areaOf(FOwner))
        return area;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->inherits("QMainWindow"))
            if (QMdiArea* area = areaOf(top))
                return area;
    return nullptr;
}

void TMDIChildForm::CreateInParent()
{
    QMdiArea* area = GetMDIParent();
    if (!area)
        throw EInvalidOperation("Cannot create form. No MDI forms are currently active");
    FSubWindow = area->addSubWindow(this);
    FSubWindow->setAttribute(Qt::WA_DeleteOnClose, true);
}

} // namespace kym
