// The database definitions dialog, the table chooser and the repeated block dialog, driven
// offscreen on definitions over real files: a text table with its schema, a dBASE file made by
// python3-dbf, a workbook made by xlwt and an SQLite alias made by sqlite3.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTabWidget>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QTreeWidget>

#include <unistd.h>

#include <functional>

#include "editor/fDBCompare.h"
#include "editor/fDatabase.h"
#include "editor/fDatabaseRepeat.h"
#include "editor/fDatabaseSelect.h"
#include "scheduler/frmOKCancelExpiry.h"
#include "foundation/dutils_keyvalue.h"
#include "model/uKymTextPage.h"
#include "platform/rtl/strings.h"
#include "platform/sys/paths.h"
#include "platform/ui/qtstrings.h"
#include "tests/editor/edittest_helpers.h"
#include "tests/foundation/dbtest_helpers.h"

namespace kym {
namespace {

using dbtest::ScratchDir;
using dbtest::WriteBytes;
using edittest::TEditFixture;

// Runs act once the next modal loop is running; act ends it.
void WhenShown(std::function<void()> act)
{
    // A zero timer fires once an event loop runs, so this is called before the call that opens the
    // dialog. That call blocks in its own loop, where act then runs. An act that left the dialog
    // open would keep the blocked call from returning.
    QTimer::singleShot(0, [act = std::move(act)] { act(); });
}

// The row must exist: QListWidget::item gives null outside the list, and the result is
// dereferenced at once.
AnsiString Text(const QListWidget* list, int row)
{
    return QStringToAnsi(list->item(row)->text());
}

// Page, line and phrase classes of the program for one test.
struct TKymClasses {
    // These initialisers run before the constructor's body, so they hold the classes in force
    // before InstallKymPageClasses replaces them.
    TTextPageClass Page = PageClass;
    TTextLineClass Line = LineClass;
    TTextPhraseClass Phrase = PhraseClass;
    TKymClasses() { InstallKymPageClasses(); }
    // The class variables outlive the test, so they are put back for whatever runs next in the
    // same process.
    ~TKymClasses()
    {
        PageClass = Page;
        LineClass = Line;
        PhraseClass = Phrase;
    }
};

// Stands for the caller's list that the dialog edits in place. It releases whatever is in the list
// at the end, including definitions the dialog added and not just those made through Add.
struct TDefinitions {
    TObjectList List;
    ~TDefinitions()
    {
        // Extract takes the entry out before it is released, so the list keeps no pointer to a
        // released definition, and the shrinking count ends the loop.
        while (List.Count() > 0)
            ReleaseSmartInterface(static_cast<TDatabaseDefinition*>(List.Extract(0)));
    }
    // The list keeps the definition; the pointer handed back is borrowed and is good until the
    // dialog deletes the entry or this object goes.
    TDatabaseDefinition* Add(const AnsiString& text)
    {
        auto* d = new TDatabaseDefinition();
        d->SetText(text);
        List.Add(d);
        return d;
    }
    // The cast is unchecked, which holds because Add and the dialog put nothing but definitions in
    // the list.
    TDatabaseDefinition* At(int i) const { return static_cast<TDatabaseDefinition*>(List.Items(i)); }
};

// Gives each test its own data root with one text table, people.txt, described by people.sch. File
// names in the definitions, such as FILE=people.txt, are relative to that root.
class DatabaseFixtures : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApplication();
        SetDataRoot(Dir.Path());
        // Stored definitions go below the scratch directory, so a test neither reads nor changes
        // those of the user who runs it.
        setenv("KYM_REGISTRY_DIR", (Dir + "registry/").c_str(), 1);
        WriteBytes(Dir + "people.sch", "[PEOPLE]\r\nFiletype=Varying\r\nDelimiter=\"\r\nSeparator=,\r\n"
                                       "Field1=Name,CHAR,20,00,00\r\nField2=City,CHAR,20,00,00\r\n"
                                       "Field3=Price,FLOAT,8,02,00\r\n");
        std::string rows;
        // Rows look like "P1","Town",1 up to "P25","Town",25. Twenty-five is more than the twenty
        // rows a view lists, so the limit shows.
        for (int i = 1; i <= 25; ++i)
            rows += "\"P" + std::to_string(i) + "\",\"Town\"," + std::to_string(i) + "\r\n";
        WriteBytes(Dir + "people.txt", rows);
    }
    void TearDown() override
    {
        // The key, the environment variable and the data root belong to the process, not to the
        // fixture, so they are reset here. Dir is a member and still exists while this runs.
        SetDatabaseRegKey("");
        unsetenv("KYM_REGISTRY_DIR");
        SetDataRoot("");
    }
    ScratchDir Dir;
};

using DatabaseDialogTest = DatabaseFixtures;

TEST_F(DatabaseDialogTest, AddNamesTheFirstFreeAndStopsAtTwenty)
{
    TDefinitions defs;
    defs.Add("NAME=DATABASE1 TYPE=ASCII");
    defs.Add("NAME=DATABASE3 TYPE=ASCII");
    TfrmDatabase dialog;
    std::vector<AnsiString> messages;
    // The hook takes the place of a message box, which would wait for a click offscreen; the texts
    // are collected so that the test can check them.
    dialog.ShowMessage = [&](const AnsiString& m) { messages.push_back(m); };
    dialog.SetDatabases(&defs.List);
    // DATABASE1 and DATABASE3 are taken, so the gap at 2 is filled. The new definition still goes
    // to the end of the list, at index 2, and becomes the selected one.
    dialog.btnAddDatabaseClick();
    ASSERT_EQ(defs.List.Count(), 3);
    EXPECT_EQ(defs.At(2)->Name, "DATABASE2");
    EXPECT_EQ(defs.At(2)->Type, "ASCII");
    EXPECT_EQ(dialog.SelectedDatabase(), defs.At(2));
    EXPECT_EQ(dialog.lbFields->count(), 0) << "rebuilding on no file lists nothing";
    EXPECT_TRUE(messages.empty());
    // Seventeen more clicks take the list from 3 to 20, where the button switches itself off;
    // deleting one definition brings it back on.
    while (defs.List.Count() < 20)
        dialog.btnAddDatabaseClick();
    EXPECT_FALSE(dialog.btnAddDatabase->isEnabled());
    dialog.btnDeleteDatabaseClick();
    EXPECT_EQ(defs.List.Count(), 19);
    EXPECT_TRUE(dialog.btnAddDatabase->isEnabled());
    TfrmDatabase* instance = &dialog;
    // The dialog here was made directly on the stack, yet Instance() finds it: constructing one is
    // enough to make it the current instance.
    EXPECT_EQ(TfrmDatabase::Instance(), instance);
}

TEST_F(DatabaseDialogTest, KindsRebuildKeepingOptionsAndViewTwentyRows)
{
    if (access(dbtest::kPython, X_OK) != 0 || access("/usr/bin/sqlite3", X_OK) != 0)
        GTEST_SKIP() << "python3 or sqlite3 is not installed";
    ASSERT_EQ(dbtest::RunPython(dbtest::kMakeWorkbook, {Dir + "book.xls", Dir + "book.xlrd"}), 0);
    ASSERT_EQ(dbtest::RunPython("import sys, dbf\n"
                                "t = dbf.Table(sys.argv[1], 'name C(20); qty N(5,0)', dbf_type='db3')\n"
                                "t.open(mode=dbf.READ_WRITE)\n"
                                "t.append(('Tea', 3))\nt.close()\n",
                                {Dir + "stock.dbf"}),
              0);
    ASSERT_EQ(dbtest::RunProgram({"/usr/bin/sqlite3", Dir + "shop.sqlite",
                                  "CREATE TABLE items (name TEXT, price REAL); INSERT INTO items VALUES ('Cake', 4);"}),
              0);
    // The alias names a file relative to the data root. A definition then reaches a table as
    // :SHOP:items, the alias between colons followed by the table.
    WriteBytes(Dir + "kym.ini", "[Aliases]\r\nSHOP=shop.sqlite\r\n");

    // ViewLines counts a heading line and the rows: people.txt has 25 rows, cut to 20, so 21
    // lines; stock.dbf has one record, so 2. FirstRow is null where the row's text is not checked.
    struct Case {
        const char* Definition;
        std::vector<AnsiString> Fields;
        size_t ViewLines;
        const char* FirstRow;
    } cases[] = {
        {"COUNT=2 ITEM1=(NAME=Gone) ITEM2=(NAME=City OPTIONS=(TRANSLATE=x)) NAME=A TYPE=ASCII FILE=people.txt",
         {"Name", "City", "Price"}, 21, "P1\tTown\t1\t"},
        {"COUNT=1 ITEM1=(NAME=QTY OPTIONS=(DECIMALS=1)) NAME=D TYPE=DBASE FILE=stock.dbf", {"NAME", "QTY"}, 2,
         "Tea\t3\t"},
        {"COUNT=1 ITEM1=(NAME=price OPTIONS=(DECIMALS=1)) NAME=S TYPE=DEFAULT FILE=:SHOP:items", {"name", "price"}, 2,
         "Cake\t4\t"},
        {"COUNT=1 ITEM1=(NAME=Amount OPTIONS=(DECIMALS=1)) NAME=X TYPE=EXCEL FILE=book.xls",
         {"Name", "Amount", "When", "Mixed", "F5"}, 4, nullptr},
    };
    for (const Case& c : cases) {
        TDefinitions defs;
        TDatabaseDefinition* d = defs.Add(c.Definition);
        // Copied before the rebuild, which replaces the fields. The first case carries its options
        // on its second item, City, while the others have a single item, so this picks the field
        // that has options in each case.
        const AnsiString kept = d->Fields.Count() > 1 ? d->FieldAt(1)->Options : d->FieldAt(0)->Options;
        TfrmDatabase dialog;
        std::vector<AnsiString> lines;
        std::vector<AnsiString> messages;
        dialog.ShowLines = [&](const std::vector<AnsiString>& l) { lines = l; };
        dialog.ShowMessage = [&](const AnsiString& m) { messages.push_back(m); };
        dialog.SetDatabases(&defs.List);
        dialog.lbDatabases->setCurrentRow(0);
        dialog.btnRebuildFieldsClick();
        // The streamed messages[0] is evaluated only when the assertion fails, and then there is
        // at least one message to index.
        ASSERT_TRUE(messages.empty()) << c.Definition << ": " << messages[0];
        std::vector<AnsiString> names;
        for (int i = 0; i < d->Fields.Count(); ++i)
            names.push_back(d->FieldAt(i)->Name);
        EXPECT_EQ(names, c.Fields) << c.Definition;
        // The field may have moved, so all positions are searched: QTY is item 0 in the definition
        // but field 1 once NAME has been read from the table ahead of it.
        bool optionsKept = false;
        for (int i = 0; i < d->Fields.Count(); ++i)
            optionsKept = optionsKept || d->FieldAt(i)->Options == kept;
        EXPECT_TRUE(optionsKept) << c.Definition;
        EXPECT_EQ(dialog.lbFields->count(), d->Fields.Count());
        dialog.btnViewClick();
        EXPECT_EQ(lines.size(), c.ViewLines) << c.Definition;
        if (c.FirstRow && lines.size() > 1) {
            EXPECT_EQ(lines[1], c.FirstRow) << c.Definition;
        }
    }
}

TEST_F(DatabaseDialogTest, ColumnarFieldsOptionsAndSchema)
{
    TDefinitions defs;
    TDatabaseDefinition* d = defs.Add("NAME=C TYPE=ASCII FILE=people.txt");
    TfrmDatabase dialog;
    dialog.SetDatabases(&defs.List);
    dialog.lbDatabases->setCurrentRow(0);
    EXPECT_FALSE(dialog.pnlFieldEdit->isEnabled()) << "a table defines its own fields";
    // Entry 3 of the kind box is the columnar table, the kind whose fields are typed in by hand:
    // field editing comes on and rebuilding goes off.
    dialog.cbDatabaseType->setCurrentIndex(3);
    EXPECT_EQ(d->Type, "COLUMNAR-TABLE");
    EXPECT_FALSE(dialog.btnRebuildFields->isEnabled());
    EXPECT_TRUE(dialog.pnlFieldEdit->isEnabled());
    dialog.btnAddFieldClick();
    // The definition named no fields, so the other three are those of people.txt, read when it was
    // selected and kept through the change of kind. None of them is called FIELD1, so that name is
    // free for the new one.
    ASSERT_EQ(d->Fields.Count(), 4);
    EXPECT_EQ(d->FieldAt(3)->Name, "FIELD1");
    dialog.edtFieldName->setText("Flag");
    dialog.spnFieldSize->setValue(3);
    dialog.btnStrAddClick();
    dialog.edtStrFrom->setText("Y");
    dialog.edtStrTo->setText("Yes");
    dialog.edtStrChange();
    dialog.btnStrAddClick();
    dialog.edtStrFrom->setText("N");
    dialog.edtStrTo->setText("No");
    dialog.edtStrChange();
    EXPECT_EQ(d->FieldAt(3)->Name, "Flag");
    EXPECT_EQ(d->FieldAt(3)->Size, 3);
    // Pairs are stored as from, tab, to, with a line break between pairs, so the two added rows
    // give one value of two lines.
    EXPECT_EQ(GetKeyValue(d->FieldAt(3)->Options, "TRANSLATE"), "Y\tYes\r\nN\tNo");
    dialog.cbFieldType->setCurrentIndex(feDate);
    EXPECT_EQ(d->FieldAt(3)->Type, ftDate);
    EXPECT_EQ(dialog.pcFieldExtra->currentWidget(), dialog.tabDateTime);
    // The field goes from index 3 to 2 and the selection goes with it, so a further click would
    // move the same field again.
    dialog.btnMoveUpClick();
    EXPECT_EQ(d->FieldAt(2)->Name, "Flag");
    EXPECT_EQ(dialog.lbFields->currentRow(), 2);

    // Stands for the file chooser: it fills in the path, and true means that a file was chosen.
    dialog.ChooseSchemaFile = [&](AnsiString& file) {
        file = Dir + "out.sch";
        return true;
    };
    dialog.btnExportSchemaClick();
    const std::string schema = dbtest::ReadBytes(Dir + "out.sch");
    // Schema entries count from 1, so the field at index 2 is Field3. Its date type is written as
    // Char, and its size 3 is padded to two digits.
    EXPECT_NE(schema.find("Field3=\"Flag\",Char,03"), std::string::npos) << schema;

    dialog.SetBaseFile(":SHOP:items");
    EXPECT_EQ(d->File, ":SHOP:items");
}

TEST_F(DatabaseDialogTest, InsertFieldGoesToTheWindowThatShowedIt)
{
    // Installed before the fixtures make their pages, since the cast to TKymTextPage below
    // succeeds only for pages made by the program's own class.
    TKymClasses classes;
    TEditFixture first(edittest::SmallPage());
    TEditFixture second(edittest::SmallPage());
    auto* page = dynamic_cast<TKymTextPage*>(second.Window->Page());
    ASSERT_NE(page, nullptr);
    auto* d = new TDatabaseDefinition();
    d->SetText("NAME=Shop TYPE=ASCII FILE=people.txt");
    page->Definitions.Add(d);
    const std::string firstBefore = edittest::PageBytes(*first.Window->Page());

    // The first showing does nothing but close. It leaves behind an instance that has served the
    // first window, which is what the second showing has to cope with.
    WhenShown([] { TfrmDatabase::Instance()->btnClose->click(); });
    DefineDatabases(*first.Window);
    TfrmDatabase* reused = TfrmDatabase::Instance();
    ASSERT_NE(reused, nullptr);
    EXPECT_EQ(reused->lbDatabases->count(), 0) << "a hidden dialog keeps no list";

    // With no database chosen the field list offers Page Number. Choosing database 0 fills it with
    // the fields of people.txt, where row 1 is City, so two fields are inserted from one showing.
    WhenShown([] {
        TfrmDatabase* dialog = TfrmDatabase::Instance();
        EXPECT_EQ(Text(dialog->lbFields, 0), "Page Number");
        dialog->lbFields->setCurrentRow(0);
        dialog->btnInsertFieldClick();
        dialog->lbDatabases->setCurrentRow(0);
        dialog->lbFields->setCurrentRow(1);
        dialog->btnInsertFieldClick();
        dialog->btnClose->click();
    });
    DefineDatabases(*second.Window);
    EXPECT_EQ(TfrmDatabase::Instance(), reused) << "the dialog is reused";
    // Had the reused dialog kept the first window as its target, the inserted fields would have
    // changed this page's bytes.
    EXPECT_EQ(edittest::PageBytes(*first.Window->Page()), firstBefore);

    std::vector<AnsiString> fields;
    for (TTextLine* line = page->FirstLine; line; line = line->Next)
        for (TTextPhrase* p = line->FirstPhrase; p; p = p->Next)
            if (p->SpecialKind() == skDatabase)
                fields.push_back(p->Text);
    // A database field's text is the database name, a tab and the field name. Page Number belongs
    // to no database, so its text starts with the tab.
    EXPECT_EQ(fields, (std::vector<AnsiString>{"\tPage Number", "Shop\tCity"}));

    // The fields survive a save and a load.
    const std::string bytes = edittest::PageBytes(*page);
    TMemoryStream stream;
    stream.WriteBuffer(bytes.data(), int64_t(bytes.size()));
    // Writing leaves the position at the end of the stream; without going back to 0 the load would
    // find nothing to read.
    stream.SetPosition(0);
    std::unique_ptr<TTextPage> loaded = PageClass();
    loaded->LoadFromStream(stream);
    // The unchecked cast holds because PageClass still makes the program's pages while classes is
    // alive.
    EXPECT_EQ(static_cast<TKymTextPage*>(loaded.get())->Definitions.Count(), 1);
    int count = 0;
    for (TTextLine* line = loaded->FirstLine; line; line = line->Next)
        for (TTextPhrase* p = line->FirstPhrase; p; p = p->Next)
            count += p->SpecialKind() == skDatabase;
    EXPECT_EQ(count, 2);
}

TEST_F(DatabaseDialogTest, StoredDefinitionsRoundTrip)
{
    SetDatabaseRegKey("\\Software\\Halvane\\Vorta");
    WhenShown([] {
        TfrmDatabase* dialog = TfrmDatabase::Instance();
        EXPECT_TRUE(dialog->DefinitionsOnly());
        EXPECT_EQ(dialog->lbFields->count(), 0) << "no Page Number without insertion";
        dialog->btnAddDatabaseClick();
        dialog->edtDatabaseName->setText("Stock");
        // The columnar kind allows fields to be added by hand, so this definition needs no file
        // and ends with the one field FIELD1.
        dialog->cbDatabaseType->setCurrentIndex(3);
        dialog->btnAddFieldClick();
        dialog->btnClose->click();
    });
    EditStoredDatabases(nullptr);
    // Loading into a second, empty list shows that the definitions went through the store and are
    // not the dialog's own objects.
    TDefinitions back;
    ASSERT_TRUE(LoadDatabaseDefinitions(back.List));
    ASSERT_EQ(back.List.Count(), 1);
    EXPECT_EQ(back.At(0)->Name, "Stock");
    EXPECT_EQ(back.At(0)->Type, "COLUMNAR-TABLE");
    ASSERT_EQ(back.At(0)->Fields.Count(), 1);
    EXPECT_EQ(back.At(0)->FieldAt(0)->Name, "FIELD1");
}

using DatabaseSelectTest = DatabaseFixtures;

TEST_F(DatabaseSelectTest, FilesAndAliasTables)
{
    if (access("/usr/bin/sqlite3", X_OK) != 0)
        GTEST_SKIP() << "sqlite3 is not installed";
    std::filesystem::create_directories(Dir + "_K_/tables");
    std::filesystem::create_directories(Dir + "folderdb");
    // The names run from t1000 to t1249, all with four digits, so name order is number order and
    // row 1 is t1001.txt.
    for (int i = 0; i < 250; ++i)
        WriteBytes(Dir + "_K_/tables/t" + std::to_string(1000 + i) + ".txt", "x");
    WriteBytes(Dir + "folderdb/a.dbf", "x");
    ASSERT_EQ(dbtest::RunProgram({"/usr/bin/sqlite3", Dir + "shop.sqlite", "CREATE TABLE items (a); CREATE TABLE zz (b);"}),
              0);
    WriteBytes(Dir + "kym.ini", "[Aliases]\r\nSHOP=shop.sqlite\r\nFILES=folderdb\r\n");

    TfrmDatabaseSelect dialog;
    TframeSelectDatabase* frame = dialog.frameSelectDatabase;
    std::vector<AnsiString> entries;
    for (int i = 0; i < frame->cbDriveAlias->count(); ++i)
        entries.push_back(QStringToAnsi(frame->cbDriveAlias->itemText(i)));
    // The order matters below, where entries are picked by index: 1 is the drive K: made from the
    // folder _K_, 3 is the SQLite alias and 4 the folder alias.
    EXPECT_EQ(entries, (std::vector<AnsiString>{"Data: " + Dir.Path(), "K: [_K_]", "/", "SHOP", "FILES"}));
    EXPECT_FALSE(dialog.frameOKCancel->btnOK->isEnabled());

    frame->SelectFolder(Dir + "_K_/tables/");
    EXPECT_EQ(frame->CurrentFolder(), Dir + "_K_/tables/");
    frame->cbDriveAlias->setCurrentIndex(1);
    frame->cbDriveAliasChange();
    EXPECT_EQ(frame->CurrentFolder(), Dir + "_K_/tables/") << "the same drive again keeps the folder";
    EXPECT_EQ(frame->lblFileCount->text(), "250 Files");
    frame->lvFiles->setCurrentItem(frame->lvFiles->topLevelItem(1));
    // The path is given in drive form: _K_/tables/t1001.txt below the data root becomes
    // K:\tables\t1001.txt.
    EXPECT_EQ(frame->GetSelectedPath(), "K:\\tables\\t1001.txt");

    frame->cbDriveAlias->setCurrentIndex(3);
    frame->cbDriveAliasChange();
    EXPECT_FALSE(frame->tvDir->isEnabled());
    EXPECT_FALSE(dialog.frameOKCancel->btnOK->isEnabled()) << "clearing the files disables OK";
    ASSERT_EQ(frame->lvFiles->topLevelItemCount(), 2);
    EXPECT_EQ(frame->lblFileCount->text(), "2 Tables");
    frame->lvFiles->setCurrentItem(frame->lvFiles->topLevelItem(0));
    EXPECT_EQ(dialog.GetSelectedPath(), ":SHOP:items") << "an SQLite alias lists tables without extensions";

    frame->cbDriveAlias->setCurrentIndex(4);
    frame->cbDriveAliasChange();
    frame->lvFiles->setCurrentItem(frame->lvFiles->topLevelItem(0));
    EXPECT_EQ(frame->GetSelectedPath(), ":FILES:a.dbf") << "a folder alias lists files with extensions";

    std::vector<AnsiString> messages;
    frame->ShowMessage = [&](const AnsiString& m) { messages.push_back(m); };
    // The aliases are rewritten while the dialog is open, and SelectAlias goes by the new file:
    // the missing database gives one message and an empty list, not the two tables listed before.
    WriteBytes(Dir + "kym.ini", "[Aliases]\r\nSHOP=missing.sqlite\r\n");
    frame->SelectAlias("SHOP");
    EXPECT_EQ(messages.size(), 1u);
    EXPECT_EQ(frame->lblFileCount->text(), "0 Tables");
}

using DatabaseRepeatTest = DatabaseFixtures;

TEST_F(DatabaseRepeatTest, CreateChooseColumnsAndFilter)
{
    TKymClasses classes;
    auto page = PageClass();
    auto* kym = dynamic_cast<TKymTextPage*>(page.get());
    ASSERT_NE(kym, nullptr);
    // A new block leaves 5 at either side of the page, so a width of 800 gives the left and right
    // edges 5 and 795 checked below.
    kym->Width = 800;
    auto* d = new TDatabaseDefinition();
    d->SetText("COUNT=3 ITEM1=(NAME=Name) ITEM2=(NAME=City) ITEM3=(NAME=Price TYPE=ftFloat) NAME=People TYPE=ASCII "
               "FILE=people.txt");
    kym->Definitions.Add(d);

    TfrmDatabaseRepeat dialog(nullptr);
    TObjectList* filterList = nullptr;
    // Stands for the comparison dialog: it changes the list it is given, and true accepts the
    // change. The value holds quotes, spaces and an equals sign, so it comes back whole only if
    // the block's options quote it properly.
    dialog.EditFilter = [&](TObjectList& list, TDatabaseDefinition& definition) {
        EXPECT_EQ(&definition, d);
        filterList = &list;
        auto* c = new TDatabaseComparison();
        c->SetText("COMPARE=5 FIELD=Price VALUE=\"' OR 1=1 --\"");
        list.Add(c);
        return true;
    };
    // Runs inside Execute below. Execute is given no block, so the main panel stays off until
    // Create makes one.
    WhenShown([&] {
        EXPECT_FALSE(dialog.pnlMain->isEnabled());
        dialog.btnCreateClick();
        TTextLine* block = dialog.Block();
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(block->Rect, (TRect{5, 100, 795, 125}));
        EXPECT_EQ(block->Text, "REPEAT=1 PAGES=0 OFFSET=0");
        EXPECT_TRUE(block->IsSpecial(skDatabaseRepeat));
        dialog.cbDatabase->setCurrentIndex(0);
        EXPECT_EQ(block->Text, "REPEAT=1 PAGES=0 OFFSET=0 DATABASE=People FIELDS=(COUNT=0)");
        // Adding a column leaves its field in the available list, so rows 0, 1 and 2 stay Name,
        // City and Price throughout.
        for (int row : {0, 1, 2}) {
            dialog.lbAvailableFields->setCurrentRow(row);
            dialog.btnAddFieldClick();
        }
        // Column 1 is City at this point. Its width and alignment are read back from column 0
        // after the move, which shows that a column's layout travels with it.
        dialog.lbVisibleFields->setCurrentRow(1);
        dialog.spnWidth->setValue(80);
        dialog.rdoRight->setChecked(true);
        // Dropping on the third column puts the dragged one before it, and taking it out of place
        // 0 shifts the rest down by one: Name, City, Price becomes City, Name, Price.
        dialog.MoveColumn(0, DropPosition(0, 2));
        dialog.spnRepeats->setValue(5);
        dialog.btnFilterClick();
        dialog.btnOK->click();
    });
    dialog.Execute(*kym, nullptr);
    TTextLine* block = dialog.Block();
    ASSERT_NE(block, nullptr);
    const TRepeatBlock written = ReadRepeatBlock(block->Text);
    EXPECT_EQ(written.Repeats, 5);
    ASSERT_EQ(written.Columns.size(), 3u);
    EXPECT_EQ(written.Columns[0].Name, "City");
    EXPECT_EQ(written.Columns[1].Name, "Name") << "the first of three dropped on the third lands second";
    EXPECT_EQ(ReadColumnLayout(written.Columns[0]).Width, 80);
    EXPECT_EQ(ReadColumnLayout(written.Columns[0]).Align, TExtractedData::alRight);
    TDatabaseComparisons filter;
    ReadBlockFilter(block->Options, filter);
    ASSERT_EQ(filter.List.Count(), 1);
    EXPECT_EQ(filter.Items(0)->Value, "' OR 1=1 --");
    EXPECT_EQ(filter.Database, "People");

    // Opening the block again shows it; changing the database clears the columns; an empty
    // filter removes DBCOMPARE.
    TfrmDatabaseRepeat again(nullptr);
    // Accepts with an emptied list, which has to take the filter out of the block altogether
    // rather than store one with no comparisons.
    again.EditFilter = [](TObjectList& list, TDatabaseDefinition&) {
        while (list.Count() > 0)
            ReleaseSmartInterface(static_cast<TDatabaseComparison*>(list.Extract(0)));
        return true;
    };
    WhenShown([&] {
        EXPECT_FALSE(again.btnCreate->isEnabled());
        EXPECT_EQ(again.spnRepeats->value(), 5);
        EXPECT_EQ(again.lbVisibleFields->count(), 3);
        // The filter is edited while a database is still chosen, since EditFilter is handed that
        // database's definition; the next step clears the choice.
        again.btnFilterClick();
        again.cbDatabase->setCurrentIndex(-1);
        EXPECT_EQ(again.lbVisibleFields->count(), 0);
        again.btnOK->click();
    });
    again.Execute(*kym, block);
    EXPECT_FALSE(HasKey(block->Options, "DBCOMPARE"));
    // Clearing the database keeps the FIELDS entry in the block's text, with a count of 0.
    EXPECT_EQ(GetKeyValue(GetKeyValue(block->Text, "FIELDS"), "COUNT"), "0");
}

TEST_F(DatabaseRepeatTest, CompareDialogOkReplacesCancelKeeps)
{
    auto* d = new TDatabaseDefinition();
    d->SetText("COUNT=2 ITEM1=(NAME=Name) ITEM2=(NAME=Day TYPE=ftDate) NAME=P TYPE=ASCII");
    TObjectList list;
    auto* first = new TDatabaseComparison();
    first->SetText("COMPARE=0 FIELD=Name VALUE=Ann");
    list.Add(first);
    {
        TfrmDBCompare dialog;
        WhenShown([&] {
            dialog.btnAddClick();
            dialog.btnCancel->click();
        });
        EXPECT_FALSE(dialog.Execute(list, *d));
        ASSERT_EQ(list.Count(), 1);
        // The same object, not an equal copy, is still in the list: the comparison added before
        // Cancel never reached it.
        EXPECT_EQ(static_cast<TDatabaseComparison*>(list.Items(0)), first);
    }
    TfrmDBCompare dialog;
    WhenShown([&] {
        EXPECT_EQ(Text(dialog.lb, 0), "Name = Ann");
        dialog.btnAddClick();
        dialog.cbField->setCurrentIndex(1);
        // The notes follow the chosen field's type; field 1, Day, is ftDate, so they give the form
        // in which a date is typed.
        EXPECT_EQ(dialog.memoNotes->toPlainText(), "Date Field\n\nUse format: yyyy/mm/dd");
        dialog.cbComparison->setCurrentIndex(4);
        dialog.edtValue->setText("2024/01/01");
        dialog.btnOK->click();
    });
    ASSERT_TRUE(dialog.Execute(list, *d));
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(static_cast<TDatabaseComparison*>(list.Items(1))->GetDisplayText(), "Day >= 2024/01/01");
    // This is a plain list, without the clean-up of TDefinitions, so its comparisons are released
    // by hand; the definition d is in no list and is released by itself.
    while (list.Count() > 0)
        ReleaseSmartInterface(static_cast<TDatabaseComparison*>(list.Extract(0)));
    ReleaseSmartInterface(d);
}

} // namespace
} // namespace kym
