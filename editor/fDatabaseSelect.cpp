#include "editor/fDatabaseSelect.h"

#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "editor/frmDialogButtons.h"

namespace kym {

TfrmDatabaseSelect::TfrmDatabaseSelect(QWidget* owner) : TModalForm(owner)
{
    setWindowTitle("Database Selector");
    auto* layout = new QVBoxLayout(this);
    frameSelectDatabase = Named(new TframeSelectDatabase(this), "frameSelectDatabase");
    frameOKCancel = Named(new TframeDialogButtons(this), "frameOKCancel");
    layout->addWidget(frameSelectDatabase);
    layout->addWidget(frameOKCancel);
    QPushButton* ok = frameOKCancel->btnOK;
    ok->setEnabled(false);
    frameSelectDatabase->OnFilesCleared = [ok] { ok->setEnabled(false); };
    QTreeWidget* files = frameSelectDatabase->lvFiles;
    connect(files, &QTreeWidget::itemClicked, this, [this, ok] { ok->setEnabled(frameSelectDatabase->HasSelection()); });
    connect(files, &QTreeWidget::itemDoubleClicked, this, [ok] {
        if (ok->isEnabled())
            ok->click();
    });
    resize(760, 460);
}

} // namespace kym
