/*
 * Asks the user what to do with one misspelt word and offers ranked replacements. Execute loads
 * the word, has FillSuggestions build the list, and returns the modal result, changing the word
 * only for mrYes. FPenalties runs parallel to the rows of lb: entry n is the penalty of row n, and
 * both stay sorted from low to high.
 */
#include "editor/uCorrect.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>

#include "editor/uSpell.h"

namespace kym {

// Characters without case count too, as they equal their upper case: "R2" gives 2. The cast is
// needed because toupper is undefined for negative char values.
int CountCapitals(const AnsiString& word)
{
    return int(std::count_if(word.begin(), word.end(),
                             [](char c) { return c == char(std::toupper(static_cast<unsigned char>(c))); }));
}

// "HELLO" becomes "hello" for 0 capitals and "Hello" for 1; from 2 upwards it is returned as it
// came.
AnsiString MatchCapitals(const AnsiString& candidate, int capitals)
{
    if (capitals >= 2)
        return candidate;
    AnsiString out = candidate;
    for (char& c : out)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    if (capitals == 1 && !out.empty())
        out[0] = char(std::toupper(static_cast<unsigned char>(out[0])));
    return out;
}

// Needs penalties in ascending order. For {1, 3, 3, 5} and penalty 3 the result is 3, behind its
// equals, so suggestions of equal penalty keep their order of arrival.
int InsertPositionByPenalty(const std::vector<int>& penalties, int penalty)
{
    return int(std::upper_bound(penalties.begin(), penalties.end(), penalty) - penalties.begin());
}

TfrmCorrect::TfrmCorrect(QWidget* parent) : TModalForm(parent)
{
    setWindowTitle("Correct Spelling");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("Please enter the correct spelling for the word:", this));
    txtBadWord = Named(new QLabel(this), "txtBadWord");
    layout->addWidget(txtBadWord);
    edt = Named(new QLineEdit(this), "edt");
    layout->addWidget(edt);
    layout->addWidget(new QLabel("Possible Substitutions:", this));
    lb = Named(new QListWidget(this), "lb");
    layout->addWidget(lb);
    auto* buttons = new QHBoxLayout;
    btnReplace = Named(new QPushButton("&Replace", this), "btnReplace");
    btnIgnore = Named(new QPushButton("Ignore", this), "btnIgnore");
    btnAdd = Named(new QPushButton("&Add", this), "btnAdd");
    btnCancel = Named(new QPushButton("Cancel", this), "btnCancel");
    SetButtonModalResult(btnReplace, mrYes);
    SetButtonModalResult(btnIgnore, mrIgnore);
    SetButtonModalResult(btnAdd, mrRetry);
    SetButtonModalResult(btnCancel, mrCancel);
    for (auto* b : {btnReplace, btnIgnore, btnAdd, btnCancel})
        buttons->addWidget(b);
    layout->addLayout(buttons);
    connect(lb, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { edt->setText(item->text()); });
    connect(lb, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        edt->setText(item->text());
        // The edit box must be filled before the dialog closes, since Execute takes the
        // replacement from there.
        SetModalResult(mrYes);
    });
}

void TfrmCorrect::FillSuggestions(const AnsiString& word)
{
    const int capitals = CountCapitals(word);
    lb->clear();
    // Cleared together with the list; leftover penalties would yield positions that do not match
    // the rows.
    FPenalties.clear();
    SuggestWords(word, [&](const AnsiString&, const AnsiString& candidate, int penalty) {
        const int at = InsertPositionByPenalty(FPenalties, penalty);
        FPenalties.insert(FPenalties.begin() + at, penalty);
        lb->insertItem(at, QString::fromStdString(MatchCapitals(candidate, capitals)));
        return false;
    }, {});
}

int32_t TfrmCorrect::Execute(AnsiString& word)
{
    txtBadWord->setText(QString::fromStdString(word));
    edt->setText(QString::fromStdString(word));
    FillSuggestions(word);
    const int32_t result = ShowModal();
    if (result == mrYes)
        word = edt->text().toStdString();
    return result;
}

} // namespace kym
