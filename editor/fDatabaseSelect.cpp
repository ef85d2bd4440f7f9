/*
 * Stacks a file chooser over an OK and Cancel row and keeps OK in step with the chooser: it starts
 * disabled, follows the selection on each click and goes off again when the files are cleared.
 */
#include "editor/fDatabaseSelect.h"

#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "scheduler/frmOKCancelExpiry.h"

namespace kym {

TfrmDatabaseSelect::TfrmDatabaseSelect(QWidget* owner) : TModalForm(owner)
{
    setWindowTitle("Database Selector");
    auto* layout = new QVBoxLayout(this);
    frameSelectDatabase = Named(new TframeSelectDatabase(this), "frameSelectDatabase");
    frameOKCancel = Named(new TframeOKCancelExpiry(this), "frameOKCancel");
    frameOKCancel->btnExpiry->hide();
    layout->addWidget(frameSelectDatabase);
    layout->addWidget(frameOKCancel);
    QPushButton* ok = frameOKCancel->btnOK;
    ok->setEnabled(false);
    frameSelectDatabase->OnFilesCleared = [ok] { ok->setEnabled(false); };
    QTreeWidget* files = frameSelectDatabase->lvFiles;
    connect(files, &QTreeWidget::itemClicked, this, [this, ok] { ok->setEnabled(frameSelectDatabase->HasSelection()); });
    // The first click has already set OK, so a double click without a selection does nothing.
    connect(files, &QTreeWidget::itemDoubleClicked, this, [ok] {
        if (ok->isEnabled())
            ok->click();
    });
    resize(760, 460);
}

} // namespace kym
