// The web posting dialogs: "Internet Post" edits the posting settings of a schedule,
// "Internet Posting" runs a posting and shows its progress.
#pragma once

#include <QDialog>

#include <memory>

#include "net/uInternetPost.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace kym {

class TLogWindow;
class TframeCancelClose;
class TSched;

class TfrmInternetPost : public QDialog {
public:
    explicit TfrmInternetPost(QWidget* owner = nullptr);

    // Fills the dialog from the settings text, shows it modally and on OK writes the text back.
    bool Edit(AnsiString& settings);
    // The two halves of Edit, for callers that show the dialog themselves.
    void LoadSettings(const AnsiString& settings);
    AnsiString SaveSettings() const;

    QLineEdit* edtRootPath;
    QLineEdit* edtRootWeb;
    QLineEdit* edtRootSched;
    QLineEdit* edtActiveX;
    QLineEdit* edtUsername;
    QLineEdit* edtPassword;
    QLineEdit* edtAccount;
    QCheckBox* chkBoxes[6];
    QPushButton* btnOK;
    QPushButton* btnCancel;

private:
    void UpdateControls();
    int32_t FOtherFlags = 0;
};

class TfrmPostLog : public QDialog {
public:
    explicit TfrmPostLog(QWidget* owner = nullptr);
    ~TfrmPostLog() override;

    // Posts the entries from firstEntry on; true when the form was closed with OK.
    bool PostSchedule(const AnsiString& settings, TSched* firstEntry);

    TLogWindow* log;
    TframeCancelClose* frameCancelClose1;
    TPostSession Poster;
};

} // namespace kym
