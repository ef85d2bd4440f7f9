// The page editor's database definitions, through the program's start-up with its real windows:
// the Database Selector's labels underline their letters and take the operator to their boxes
// (no ampersand shown), and a spreadsheet outside the data folder is refused with the reason,
// said by Rebuild Fields and by View and told once in the status log, while the same workbook
// inside the data folder gives its columns.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QtTest/QTest>

#include <algorithm>
#include <filesystem>

#include "editor/fDatabase.h"
#include "editor/fDatabaseSelect.h"
#include "editor/frmSelectDatabase.h"
#include "foundation/uBase.h"
#include "foundation/ui/fTextView.h"
#include "model/uDatabase.h"
#include "platform/ui/qtstrings.h"
#include "tests/app/started_program.h"
#include "tests/foundation/dbtest_helpers.h"

namespace kym::database_definitions {
namespace {

namespace fs = std::filesystem;

using started_program::StartedProgram;

// One definition, released with the list.
struct TDefinitionList {
    TObjectList List;
    explicit TDefinitionList(const AnsiString& text)
    {
        auto* definition = new TDatabaseDefinition();
        definition->SetText(text);
        List.Add(definition);
    }
    ~TDefinitionList()
    {
        while (List.Count() > 0)
            ReleaseSmartInterface(static_cast<TDatabaseDefinition*>(List.Extract(0)));
    }
    TDatabaseDefinition* Definition() const { return static_cast<TDatabaseDefinition*>(List.Items(0)); }
};

class DatabaseDefinitions : public StartedProgram {};

TEST_F(DatabaseDefinitions, TheSelectorsLabelsLeadToTheirBoxes)
{
    TDefinitionList definitions("NAME=Stock TYPE=DBASE FILE=stock.dbf");
    TfrmDatabase dialog;
    dialog.SetDatabases(&definitions.List);
    dialog.lbDatabases->setCurrentRow(0);
    struct TLabel {
        QString Text;
        bool Buddy = false;
        bool Focused = false;
    };
    std::vector<TLabel> seen;
    kymtest::WhenModalOf<TfrmDatabaseSelect>([&](TfrmDatabaseSelect* selector) {
        TframeSelectDatabase* frame = selector->frameSelectDatabase;
        // The operator's keys go to the window once it is the active one.
        ASSERT_TRUE(kymtest::WaitFor([selector] { return selector->isActiveWindow(); })) << "the selector never became active";
        const std::pair<QWidget*, Qt::Key> boxes[] = {
            {frame->cbDriveAlias, Qt::Key_V}, {frame->tvDir, Qt::Key_I}, {frame->lvFiles, Qt::Key_F}};
        for (QLabel* label : frame->findChildren<QLabel*>()) {
            if (!label->text().contains('&'))
                continue;
            TLabel l{label->text(), label->buddy() != nullptr};
            // Alt and the underlined letter, as the operator presses them.
            for (const auto& [box, key] : boxes)
                if (label->text().contains(QString('&') + QChar(key), Qt::CaseInsensitive)) {
                    frame->btnAliasAdmin->setFocus();
                    QTest::keyClick(selector, key, Qt::AltModifier);
                    l.Focused = kymtest::WaitFor([box = box] { return box->hasFocus(); }, std::chrono::milliseconds(2000));
                }
            seen.push_back(l);
        }
        selector->reject();
    }, "the Database Selector");
    dialog.btnBrowseDatabase->click();
    ASSERT_EQ(seen.size(), 3u) << "the labels with an underlined letter";
    for (const TLabel& label : seen) {
        EXPECT_TRUE(label.Buddy) << label.Text.toStdString() << " shows its ampersand";
        EXPECT_TRUE(label.Focused) << label.Text.toStdString() << " does not lead to its box";
    }
}

TEST_F(DatabaseDefinitions, ASpreadsheetOutsideTheDataFolderIsRefusedWithTheReason)
{
    if (access(dbtest::kPython, X_OK) != 0)
        GTEST_SKIP() << "python3 is not installed";
    const std::string outside = Dir + "elsewhere/book.xls";
    fs::create_directories(Dir + "elsewhere");
    ASSERT_EQ(dbtest::RunPython(dbtest::kMakeWorkbook, {outside, Dir + "elsewhere/book.xlrd"}), 0);
    fs::copy_file(outside, Root + "book.xls");
    std::vector<AnsiString> status;
    SetStatusHandler([&status](const AnsiString& text) { status.push_back(text); });

    TDefinitionList definitions("NAME=Prices TYPE=EXCEL FILE=" + outside);
    TfrmDatabase dialog;
    dialog.SetDatabases(&definitions.List);
    dialog.lbDatabases->setCurrentRow(0);
    std::string told;
    started_program::TakeMessage(told);
    dialog.btnRebuildFields->click();
    std::vector<AnsiString> viewed;
    kymtest::WhenModalOf<TfrmTextView>([&](TfrmTextView* view) {
        viewed = view->Lines();
        view->btnClose->click();
    }, "View's lines");
    dialog.btnView->click();
    SetStatusHandler(nullptr);

    for (const std::string& said : {told, viewed.empty() ? std::string() : std::string(viewed.front())}) {
        EXPECT_NE(said.find(outside), std::string::npos) << said;
        EXPECT_NE(said.find("lies outside the data folder"), std::string::npos) << said;
    }
    EXPECT_EQ(dialog.lbFields->count(), 0) << "fields listed from a refused file";
    EXPECT_EQ(std::count_if(status.begin(), status.end(),
                            [&](const AnsiString& line) { return line.find(outside) != AnsiString::npos; }),
              1)
        << "the status log is told once";

    // The same workbook in the data folder gives its columns, without a word.
    definitions.Definition()->File = "book.xls";
    dialog.lbDatabases->setCurrentRow(-1);
    dialog.lbDatabases->setCurrentRow(0);
    dialog.btnRebuildFieldsClick();
    EXPECT_GT(dialog.lbFields->count(), 0);
    EXPECT_TRUE(definitions.Definition()->Refusal().empty()) << definitions.Definition()->Refusal();
}

} // namespace
} // namespace kym::database_definitions
