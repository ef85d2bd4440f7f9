// The "Correct Spelling" dialog: one unknown word, an edit box and the ranked suggestions.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/rtl/types.h"
#include "platform/ui/forms.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace kym {

// Candidates (upper case) shaped like the word: with fewer than two capitals in the word they
// are lower-cased, and with exactly one their first letter is a capital.
AnsiString MatchCapitals(const AnsiString& candidate, int capitals);
// The word's characters that equal their upper case.
int CountCapitals(const AnsiString& word);
// Where a candidate of the penalty goes: before the first entry with a greater penalty.
int InsertPositionByPenalty(const std::vector<int>& penalties, int penalty);

class TfrmCorrect : public TModalForm {
public:
    explicit TfrmCorrect(QWidget* parent = nullptr);
    // mrYes replace (word becomes the edit box's text), mrIgnore, mrRetry add, mrCancel stop.
    int32_t Execute(AnsiString& word);
    // Fills the list from the dictionary's suggestions for the word.
    void FillSuggestions(const AnsiString& word);

    QLabel* txtBadWord = nullptr;
    QLineEdit* edt = nullptr;
    QListWidget* lb = nullptr;
    QPushButton* btnReplace = nullptr;
    QPushButton* btnIgnore = nullptr;
    QPushButton* btnAdd = nullptr;
    QPushButton* btnCancel = nullptr;

private:
    std::vector<int> FPenalties;
};

} // namespace kym
