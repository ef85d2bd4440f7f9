// The base of the edit windows: a document window whose MDI parent is its owner form when
// that owner hosts an MDI area, else the application's main window.
#pragma once

#include <QWidget>

class QMdiArea;
class QMdiSubWindow;

namespace kym {

class TMDIChildForm : public QWidget {
public:
    // Raises EInvalidOperation "Cannot create form. No MDI forms are currently active" when
    // neither the owner nor the main window hosts an MDI area.
    explicit TMDIChildForm(QWidget* owner);
    QWidget* Owner() const { return FOwner; }
    QMdiSubWindow* SubWindow() const { return FSubWindow; }

protected:
    virtual QMdiArea* GetMDIParent() const;
    // Places the form in its MDI parent; called by the derived constructor.
    void CreateInParent();

private:
    QWidget* FOwner;
    QMdiSubWindow* FSubWindow = nullptr;
};

} // namespace kym
