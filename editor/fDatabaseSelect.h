// "Database Selector": the database and table chooser above OK and Cancel.
#pragma once

#include "editor/frmSelectDatabase.h"

namespace kym {

class TframeOKCancelExpiry;

class TfrmDatabaseSelect : public TModalForm {
public:
    explicit TfrmDatabaseSelect(QWidget* owner = nullptr);
    AnsiString GetSelectedPath() const { return frameSelectDatabase->GetSelectedPath(); }

    TframeSelectDatabase* frameSelectDatabase;
    TframeOKCancelExpiry* frameOKCancel;
};

} // namespace kym
