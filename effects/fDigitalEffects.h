// "Digital Filter": edits the 3 x 3 matrix of "Custom Matrix" and keeps named matrices under
// "\Software\Tessivar\Digital Effects" of the current user's registry.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/rtl/types.h"
#include "platform/ui/forms.h"

class QListWidget;
class QPushButton;
class QSpinBox;

namespace kym {

class TfrmDigitalEffects : public TModalForm {
public:
    // A named matrix of the list (the model's saved line effect is another thing).
    struct TSavedEffect {
        AnsiString Name;
        int32_t MatrixSize = 3;
        int32_t DivideFactor = 1;
        int32_t AddFactor = 0;
        AnsiString Matrix;
    };

    static constexpr const char* kRegistryKey = "\\Software\\Tessivar\\Digital Effects";

    explicit TfrmDigitalEffects(QWidget* parent = nullptr);
    // Rewrites the registry when the list changed.
    ~TfrmDigitalEffects() override;

    // Param1 (divisor; 0 shows 1), Param2 (offset), the matrix text (missing keys 0, the
    // centre 1).
    void LoadSettings(int32_t param1, int32_t param2, const AnsiString& text);
    // Value 3, the divide and add spins, the nine spins as matrix text.
    void StoreSettings(int32_t& value, int32_t& param1, int32_t& param2, AnsiString& text) const;

    void FormCreate();
    void FormDestroy();
    void btnSaveAsClick();
    void btnDeleteClick();
    void btnLoadClick();

    const std::vector<TSavedEffect>& Saved() const { return FSaved; }
    bool Changed() const { return FChanged; }

    QListWidget* lbSaved = nullptr;
    QPushButton* btnSaveAs = nullptr;
    QPushButton* btnDelete = nullptr;
    QPushButton* btnLoad = nullptr;
    QSpinBox* spnTopLeft = nullptr;
    QSpinBox* spnTop = nullptr;
    QSpinBox* spnTopRight = nullptr;
    QSpinBox* spnLeft = nullptr;
    QSpinBox* spnMiddle = nullptr;
    QSpinBox* spnRight = nullptr;
    QSpinBox* spnBottomLeft = nullptr;
    QSpinBox* spnBottom = nullptr;
    QSpinBox* spnBottomRight = nullptr;
    QSpinBox* spnDivide = nullptr;
    QSpinBox* spnAdd = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;

private:
    QSpinBox* Spin(int k) const;
    std::vector<TSavedEffect> FSaved;
    int32_t FLoadedCount = 0; // "Count" as read
    bool FChanged = false;
};

} // namespace kym
