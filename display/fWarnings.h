// Warnings the operator may silence: the box carries "Do Not Show This Warning Again", and an
// answer given with that box ticked is kept per user in the registry and returned from then
// on without asking.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/rtl/types.h"
#include "platform/sys/registry.h"
#include "platform/ui/forms.h"

class QCheckBox;
class QPlainTextEdit;
class QPushButton;
class QWidget;

namespace kym {

class TfrmWarning : public TModalForm {
public:
    explicit TfrmWarning(QWidget* owner = nullptr);

    QPlainTextEdit* Memo1;
    QCheckBox* chkNotAgain;
    QPushButton* BitBtn1;
    QPushButton* BitBtn2;
    QPushButton* BitBtn3; // never shown

    // Configure the buttons, caption and text, then show the box modally; the modal result.
    int32_t ShowOKCancel(const AnsiString& caption, const AnsiString& text);
    int32_t ShowYesNo(const AnsiString& caption, const AnsiString& text);
    void SetAllowSuppress(bool visible);
    // The memo takes the text and the box grows or shrinks so that every line shows.
    void SetMessage(const AnsiString& text);
    bool NotAgainChecked() const;

private:
    int32_t Run(const AnsiString& caption, const AnsiString& text);
};

// The store of answers: one integer value per warning caption (the modal result given with
// the box ticked) under a registry key.
class TWarning {
public:
    // Opens (creating) the key under the root; the store is available only when that worked.
    void OpenKey(const AnsiString& key, THKey root);
    bool Available() const { return FAvailable; }

    // True for OK. A stored answer is returned without showing anything.
    bool ShowOKCancel(QWidget* owner, const AnsiString& caption, const AnsiString& text);
    // True for Yes. A stored answer gives true with mode 1, false with mode 2, else whether
    // it was Yes. Callers pass mode 0.
    bool ShowYesNo(QWidget* owner, const AnsiString& caption, int32_t mode, const AnsiString& text);

private:
    bool StoredAnswer(const AnsiString& caption, int32_t& answer);
    void StoreAnswer(const TfrmWarning& form, const AnsiString& caption, int32_t answer);

    std::unique_ptr<TRegistry> FRegistry;
    bool FAvailable = false;
};

// The one store of the program, made on first use.
TWarning& Warnings();

} // namespace kym
