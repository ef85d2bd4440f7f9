// The batch editor and the batch schedule dialogs: cell rules, batch files both ways (against
// python3's struct), backups, damaged and foreign files, the clipboard text, undo, find and
// replace, the print-out, and the schedule list holding the engine.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPrinter>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimeEdit>

#include "foundation/uBase.h"
#include "foundation/uConfig.h"
#include "model/uMVQ.h"
#include "platform/rtl/exceptions.h"
#include "platform/sys/paths.h"
#include "platform/ui/qtstrings.h"
#include "remote/fBatchSchedule.h"
#include "remote/uBatchEditor.h"
#include "remote/uBatchSchedule.h"
#include "remote/uLineEditor.h"
#include "remote/uTAPI.h"
#include "remote/uThreadComm.h"

namespace kym {
namespace {

namespace fs = std::filesystem;

// Returns the application that already exists, or makes the one the process will keep. It is never
// deleted, so widgets of later tests can rely on it.
QApplication* App()
{
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        return app;
    // QApplication keeps a reference to argc and the argv pointer for its whole life, so these are
    // static. As locals they would dangle once this function returns.
    static int argc = 1;
    static char name[] = "remote_tests";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
}

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty string, so a
// missing file shows up as a failed comparison, not as an exception.
std::string Slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Builds a record with Parms left at its default. In phone texts a tab parts the site's name from
// its number, as in "Lobby", tab, "555".
TBatchData Job(const char* phone, uint32_t command, const char* source, const char* dest, uint32_t flags = 0)
{
    TBatchData job;
    job.Phone = phone;
    job.Command = command;
    job.Source = source;
    job.Dest = dest;
    job.Flags = flags;
    return job;
}

// Gives each test a temporary folder of its own as data root, registry folder and backup place.
// These are process-wide settings, so TearDown puts them back before it deletes the folder.
class RemoteBatchEditor : public ::testing::Test {
protected:
    void SetUp() override
    {
        App();
        // mkdtemp writes the chosen name over the XXXXXX, so the pattern has to be a writable
        // array and not a string literal.
        char pattern[] = "/tmp/kym-batched-XXXXXX";
        Dir = ::mkdtemp(pattern);
        // With this root, a file made.xbt in Dir is named .\made.xbt by the editor, which is the
        // form the tests below expect.
        SetDataRoot(Dir.string() + "/");
        setenv("KYM_REGISTRY_DIR", (Dir / "registry").c_str(), 1);
        SavedBackup = BackupFolder;
        BackupFolder = (Dir / "Backup").string() + "/";
    }
    void TearDown() override
    {
        BackupFolder = SavedBackup;
        unsetenv("KYM_REGISTRY_DIR");
        SetDataRoot("");
        fs::remove_all(Dir);
    }
    // An editor whose questions and messages are recorded, never shown.
    std::unique_ptr<TfrmBatchEditor> Editor()
    {
        auto editor = std::make_unique<TfrmBatchEditor>();
        // Both hooks capture the fixture, so an editor must not outlive the test. Answer is read
        // when a question comes, so a test may change it after the editor is made.
        editor->Tell = [this](const AnsiString& m) { Told.push_back(m); };
        editor->Ask = [this](const AnsiString& q, bool) {
            Asked.push_back(q);
            return Answer;
        };
        return editor;
    }
    void Fill(TfrmBatchEditor& e, const std::vector<TBatchData>& jobs)
    {
        // Each row gets a heap copy handed over as a raw pointer, and the tests never delete it.
        // The vector passed in stays as it was.
        for (size_t i = 0; i < jobs.size(); ++i)
            e.lec->SetRowObject(int(i), new TBatchData(jobs[i]));
    }
    fs::path Dir;
    AnsiString SavedBackup;
    std::vector<AnsiString> Told, Asked;
    int32_t Answer = mrYes;
};

// The third argument of BatchCellValid is the row's own record and the fourth is the record of row
// 0. The table lists, per command, whether the source, destination and recursive cells apply.
TEST_F(RemoteBatchEditor, CellValidityByCommand)
{
    const TBatchData site = Job("Lobby\t555", bcGetTime, "", "");
    struct Case {
        uint32_t command;
        bool source, dest, recursive;
    } cases[] = {{bcSend, true, true, true},      {bcReceive, true, true, true},     {bcErase, true, false, true},
                 {bcDirectory, true, true, false}, {bcOldSendDeps, true, true, false}, {bcInsertPage, true, true, false},
                 {bcOldEraseDeps, true, false, false}, {bcGetTime, false, false, false}, {bcUpdateTime, false, false, false},
                 {bcReboot, false, false, false},  {0, false, false, false}};
    for (const Case& c : cases) {
        const TBatchData job = Job("", c.command, "", "");
        EXPECT_EQ(BatchCellValid(2, bcolSource, &job, nullptr), c.source) << c.command;
        EXPECT_EQ(BatchCellValid(2, bcolDest, &job, nullptr), c.dest) << c.command;
        EXPECT_EQ(BatchCellValid(2, bcolRecursive, &job, nullptr), c.recursive) << c.command;
        // The command cell is open for all the commands in the table, command 0 included.
        // Otherwise a row without a command could never be given one.
        EXPECT_TRUE(BatchCellValid(2, bcolCommand, &job, nullptr));
    }
    EXPECT_FALSE(BatchCellValid(1, bcolSource, nullptr, nullptr)) << "no record";
    // The phone cell: row 0, any row once row 0 names a site, any row with a site of its own.
    EXPECT_TRUE(BatchCellValid(0, bcolPhone, nullptr, nullptr));
    EXPECT_FALSE(BatchCellValid(3, bcolPhone, nullptr, nullptr));
    EXPECT_TRUE(BatchCellValid(3, bcolPhone, nullptr, &site));
    EXPECT_TRUE(BatchCellValid(3, bcolPhone, &site, nullptr));
}

TEST_F(RemoteBatchEditor, EditingCellsFollowsTheCommand)
{
    // The count is compared with its value before the editor opened, so hooks registered elsewhere
    // do not disturb the test.
    const int hooks = MVQHookCount();
    auto e = Editor();
    EXPECT_EQ(MVQHookCount(), hooks + 1) << "pages are pictures in the file choices while the editor is open";
    e->lec->SetColumn(bcolCommand);
    // A single letter typed in the command column of a fresh editor is enough: row 0 then has a
    // record with the Send command.
    e->lec->KeyPress('s');
    ASSERT_NE(e->Job(0), nullptr);
    EXPECT_EQ(e->Job(0)->Command, bcSend);
    EXPECT_TRUE(e->Modified());
    EXPECT_EQ(e->Caption(), "Batch Editor - unnamed (modified)");
    e->lecSetColumnData(0, bcolSource, "page.mvq");
    EXPECT_EQ(e->Job(0)->Source, ".\\page.mvq") << "a bare name is kept data-folder relative";
    EXPECT_EQ(e->Job(0)->Dest, ".\\page.mvq") << "the destination follows the source";
    // A full path under the data root is stored relative to it with backslashes, and read back as
    // the full path with slashes.
    e->lecSetColumnData(0, bcolSource, Dir.string() + "/Pages/a.mvq");
    EXPECT_EQ(e->Job(0)->Source, ".\\Pages\\a.mvq");
    EXPECT_EQ(e->lecGetColumnData(0, bcolSource), Dir.string() + "/Pages/a.mvq");
    // The text is taken in spite of its leading space and lower case. It sets bit 0 of Flags, and
    // the cell then reads YES.
    e->lecSetColumnData(0, bcolRecursive, " yes");
    EXPECT_EQ(e->Job(0)->Flags & 1, 1u);
    EXPECT_EQ(e->lecGetColumnData(0, bcolRecursive), "YES");
    e->lecSetColumnData(0, bcolCommand, "No Such Command");
    EXPECT_EQ(e->Job(0)->Command, bcSend) << "a text naming no command changes nothing";
    // The ampersand of the menu text is ignored when the command is looked up. Get Time has
    // neither source nor destination, so switching to it empties both fields.
    e->lecSetColumnData(0, bcolCommand, "&Get Time");
    EXPECT_EQ(e->Job(0)->Command, bcGetTime);
    EXPECT_TRUE(e->Job(0)->Source.empty());
    EXPECT_TRUE(e->Job(0)->Dest.empty());
    // A site from the address book shows by its name.
    e->ChooseSite = [] { return AnsiString("Lobby\t555-0100\tTCP/IP=10.0.0.7\tFLAGS=1"); };
    EXPECT_TRUE(e->lecMenu(0, bcolPhone));
    EXPECT_EQ(e->lecGetColumnData(0, bcolPhone), "Lobby");
    // An empty string from ChooseSite means the choice was cancelled. The record must keep the
    // site chosen before, with its full tab-separated text, although the cell shows just the name.
    e->ChooseSite = [] { return AnsiString(); };
    EXPECT_FALSE(e->lecMenu(0, bcolPhone)) << "a cancelled choice is not handled";
    EXPECT_EQ(e->Job(0)->Phone, "Lobby\t555-0100\tTCP/IP=10.0.0.7\tFLAGS=1");
    // Insert in the grid opens an empty row at the cursor.
    e->lec->SetRow(0);
    // sendEvent delivers at once and does not take ownership, so the event can live on the stack
    // and the rows can be checked right after it.
    QKeyEvent insert(QEvent::KeyPress, Qt::Key_Insert, Qt::NoModifier);
    QCoreApplication::sendEvent(e->lec, &insert);
    EXPECT_EQ(e->Job(0), nullptr);
    ASSERT_NE(e->Job(1), nullptr);
    EXPECT_EQ(e->Job(1)->Command, bcGetTime);
    e->SetModified(false);
    // The editor is destroyed here and not at the end of the scope, so that the hook count can be
    // checked after it has gone.
    e.reset();
    EXPECT_EQ(MVQHookCount(), hooks);
}

TEST_F(RemoteBatchEditor, BatchFilesBothWaysWithPythonStruct)
{
    // Made by python3's struct: two records, an unknown tag skipped, a Parms field, no end tag.
    const fs::path made = Dir / "made.xbt";
    // A record is tag 512, a size, then the body, and the size counts its own four bytes. For the
    // first record the body is 8 + 9 + 11 + 11 = 39 bytes, so the size is 43. The unknown tag 77
    // has size 8, which is the size field plus four bytes to skip. The data simply ends after the
    // last record, and the loader has to accept that.
    const std::string script = R"(
import struct, sys
def text(s): return struct.pack('<I', len(s)) + s
def rec(cmd, flags, phone, src, dst, parms=None):
    body = struct.pack('<II', cmd, flags) + text(phone) + text(src) + text(dst)
    if parms is not None: body += text(parms)
    return struct.pack('<I', 512) + struct.pack('<i', len(body) + 4) + body
data = struct.pack('<I', 0x421A5060) + rec(7, 0, b'Lobby', b'.\\a.mvq', b'.\\a.mvq')
data += struct.pack('<II', 77, 8) + b'xxxx'
data += rec(10, 2, b'', b'.\\p.mvq', b'', b'TIME=5')
open(sys.argv[1], 'wb').write(data)
)";
    // The temporary stream closes at the end of the statement, so the script is completely on disk
    // before python3 starts.
    std::ofstream(Dir / "mk.py") << script;
    ASSERT_EQ(std::system(("python3 " + (Dir / "mk.py").string() + " " + made.string()).c_str()), 0);
    auto e = Editor();
    ASSERT_TRUE(e->LoadBatchFile(made.string(), true));
    ASSERT_NE(e->Job(1), nullptr);
    // Command 7 in the file is turned into bcSend on loading, and bit 0 of Flags is set for the
    // dependants. That is why the saved copy below begins with 1/1.
    EXPECT_EQ(e->Job(0)->Command, bcSend) << "the old form with dependants";
    EXPECT_EQ(e->Job(0)->Flags, 1u);
    EXPECT_EQ(e->Job(1)->Parms, "TIME=5");
    // The two records fill rows 0 and 1, so the last row, 2, is the empty one after them.
    EXPECT_EQ(e->lec->LastRow(), 2);
    EXPECT_EQ(e->FileName(), ".\\made.xbt");
    EXPECT_EQ(e->Caption(), "Batch Editor - [.\\made.xbt]");

    // Saved unnamed: the extension is added, rows without a command are left out.
    e->lec->SetRowObject(2, new TBatchData(Job("", 0, "x", "")));
    // Row 2 has a source but no command and is not saved, so this record becomes the third in the
    // file although it stands in row 3.
    e->lec->SetRowObject(3, new TBatchData(Job("Hall", bcReceive, ".\\r.scd", ".\\r.scd")));
    e->ChooseSave = [this](const AnsiString&) { return AnsiString((Dir / "saved").string()); };
    ASSERT_TRUE(e->SaveBatchFile());
    EXPECT_EQ(e->FileName(), ".\\saved.xbt");
    // Walks the saved file independently of the C++ reader. The size is counted from its own
    // field, so the fields must end exactly at p + size. A fourth text is read just when bit 1 of
    // Flags is set. The file must end with a zero tag and nothing after it; a failed assert makes
    // python3 exit with an error, which the test sees as a non-zero status.
    const std::string check = R"(
import struct, sys
d = open(sys.argv[1], 'rb').read()
assert struct.unpack_from('<I', d, 0)[0] == 0x421A5060
p, out = 4, []
while True:
    tag, = struct.unpack_from('<I', d, p); p += 4
    if tag == 0: break
    size, cmd, flags = struct.unpack_from('<iII', d, p)
    q = p + 12; fields = []
    for i in range(4 if flags & 2 else 3):
        n, = struct.unpack_from('<I', d, q); fields.append(d[q+4:q+4+n].decode()); q += 4 + n
    assert q == p + size
    p += size
    out.append('%d/%d/%s' % (cmd, flags, '|'.join(fields)))
assert p == len(d), (p, len(d))
print(';'.join(out))
)";
    std::ofstream(Dir / "check.py") << check;
    // std::system hands back just the exit status, so the script's output goes through a file.
    const std::string cmd = "python3 " + (Dir / "check.py").string() + " " + (Dir / "saved.xbt").string() + " > " +
                            (Dir / "out.txt").string();
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // Each record is written as command/flags/phone|source|destination, with the Parms text added
    // where there is one. The TIME=5 here proves that a loaded Parms field survives saving.
    EXPECT_EQ(Slurp(Dir / "out.txt"),
              "1/1/Lobby|.\\a.mvq|.\\a.mvq;10/2/|.\\p.mvq||TIME=5;2/0/Hall|.\\r.scd|.\\r.scd\n");
    EXPECT_FALSE(e->Modified());
}

TEST_F(RemoteBatchEditor, SavingOverABatchKeepsTheOldOneAsBackup)
{
    const fs::path file = Dir / "b.xbt";
    std::vector<TBatchData> first{Job("", bcGetTime, "", "")};
    std::ofstream(file, std::ios::binary) << SaveBatchRecords(first);
    const std::string before = Slurp(file);
    const TBatchData second = Job("", bcReboot, "", "");
    // Nothing here creates the Backup folder beforehand, so the save has to make it. The backup is
    // named after the batch with .bak added.
    SaveBatchFileSafely(file.string(), {&second}, (Dir / "Backup").string() + "/");
    EXPECT_EQ(Slurp(Dir / "Backup" / "b.xbt.bak"), before);
    std::vector<TBatchData> back;
    ASSERT_EQ(ReadBatchFile(Slurp(file), back), TBatchFileState::Ok);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].Command, bcReboot);
    EXPECT_FALSE(fs::exists(Dir / "b.xbt.new"));
    // A folder that cannot take the new file: the old one stays as it was.
    const fs::path locked = Dir / "locked";
    fs::create_directories(locked);
    std::ofstream(locked / "c.xbt", std::ios::binary) << before;
    // Without write permission on the folder, the existing file can still be read but no new one
    // can be created beside it.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    // Root is not held back by permission bits, so the save would succeed and no exception would
    // come.
    if (::geteuid() != 0) {
        EXPECT_THROW(SaveBatchFileSafely((locked / "c.xbt").string(), {&second}, (Dir / "Backup").string() + "/"),
                     EInOutError);
        EXPECT_EQ(Slurp(locked / "c.xbt"), before);
    }
    // Write permission has to come back before TearDown, or remove_all could not delete the file
    // inside the folder.
    fs::permissions(locked, fs::perms::owner_all);
}

TEST_F(RemoteBatchEditor, ForeignAndDamagedFilesLeaveTheBatchAsItWas)
{
    std::vector<TBatchData> jobs{Job("", bcGetTime, "", ""), Job("", bcSend, ".\\a", ".\\a")};
    const std::string good = SaveBatchRecords(jobs);
    // The size case overwrites bytes 8 to 11, the first record's size after the file tag and the
    // record tag, with 255, which reaches past the end. The old layout case has 179 bytes after
    // its two-byte mark, one short of the 180 a record takes.
    struct Case {
        const char* what;
        // Strings with zero bytes in them are built with an explicit length, since a plain literal
        // would be cut at the first zero.
        std::string bytes;
        const char* message;
    } cases[] = {
        {"foreign", std::string("MZ\x90\x00garbage", 11), "That is not a valid batch file"},
        {"cut in the second record", good.substr(0, good.size() - 10), "damaged"},
        {"record size one past the file", good.substr(0, 8) + std::string("\xFF\x00\x00\x00", 4) + good.substr(12), "damaged"},
        {"old layout cut short", std::string("\x10\x01", 2) + std::string(179, 'a'), "damaged"},
    };
    for (const Case& c : cases) {
        auto e = Editor();
        // The Keep record and the modified mark are there to be lost: a load that cleared the
        // batch before checking the file would fail the checks below.
        Fill(*e, {Job("Keep", bcUpdateTime, "", "")});
        e->SetModified(true);
        std::ofstream(Dir / "x.xbt", std::ios::binary) << c.bytes;
        // Told belongs to the fixture and collects over all cases, so it is emptied for the count
        // of one message to hold per case.
        Told.clear();
        EXPECT_FALSE(e->LoadBatchFile((Dir / "x.xbt").string(), true)) << c.what;
        ASSERT_EQ(Told.size(), 1u) << c.what;
        EXPECT_NE(Told[0].find(c.message), AnsiString::npos) << c.what << ": " << Told[0];
        ASSERT_NE(e->Job(0), nullptr) << c.what;
        EXPECT_EQ(e->Job(0)->Phone, "Keep");
        EXPECT_TRUE(e->FileName().empty());
        EXPECT_TRUE(e->Modified());
        e->SetModified(false);
    }
    // Exactly the bytes of an old record read; an old record of 18 characters reads whole.
    std::string old("\x10\x01", 2);
    // An old record starts with a length byte, then 18 places for the phone, then the command at
    // offset 19. With 18 characters the phone fills its field to the last byte, with no terminator
    // before the command.
    std::string rec(180, '\0');
    rec[0] = 18;
    rec.replace(1, 18, "123456789012345678");
    rec[19] = char(bcGetTime);
    std::vector<TBatchData> back;
    EXPECT_EQ(ReadBatchFile(old + rec, back), TBatchFileState::Ok);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].Phone, "123456789012345678");
}

TEST_F(RemoteBatchEditor, ClipboardTextUndoAndHostileCounts)
{
    auto e = Editor();
    Fill(*e, {Job("", bcGetTime, "", ""), Job("", bcGetTime, "", ""), Job("", bcSend, ".\\three", ".\\three")});
    e->lec->SetRowObject(4, new TBatchData(Job("Hall site", bcReboot, "", "")));
    // The range includes both ends, so it covers three rows and Items is 3. Row 3 is empty: its
    // number, Item2, is skipped and not given to the next row.
    const AnsiString text = e->RowsToText(2, 4);
    EXPECT_NE(text.find("Batch=(Items=3 Item1=("), AnsiString::npos) << text;
    EXPECT_EQ(text.find("Item2="), AnsiString::npos);
    EXPECT_NE(text.find(" Item3=("), AnsiString::npos);
    // Reading closes the gap: three numbered places, one of them empty, give two jobs.
    const std::vector<TBatchData> pasted = BatchJobsFromText(text);
    ASSERT_EQ(pasted.size(), 2u);
    EXPECT_EQ(pasted[0].Source, ".\\three");
    EXPECT_EQ(pasted[1].Phone, "Hall site");

    // A count promising more than the text holds, or absurdly many.
    EXPECT_EQ(BatchJobsFromText("Batch=(Items=2000000000 Item1=(Command=5))").size(), 1u);
    // Items also limits what is read, so Item2 is ignored here. A negative count, or one too large
    // for 32 bits, gives no jobs at all.
    EXPECT_EQ(BatchJobsFromText("Batch=(Items=1 Item1=(Command=5) Item2=(Command=6))").size(), 1u);
    EXPECT_EQ(BatchJobsFromText("Batch=(Items=-4 Item1=(Command=5))").size(), 0u);
    EXPECT_EQ(BatchJobsFromText("Batch=(Items=99999999999 Item99999999999=(Command=5))").size(), 0u);

    // Paste through the clipboard at row 1, then undo it and undo the undo.
    const AnsiString before = e->RowsToText(0, e->lec->LastRow());
    QApplication::clipboard()->setText(AnsiToQString(text));
    e->lec->SetRow(1);
    // Paste inserts: the two jobs take rows 1 and 2, the old row 1 moves down to row 3, and the
    // cursor lands there.
    e->PasteRows();
    EXPECT_EQ(e->mnuUndo->text(), "&Undo Paste");
    ASSERT_NE(e->Job(1), nullptr);
    EXPECT_EQ(e->Job(1)->Source, ".\\three");
    EXPECT_EQ(e->Job(2)->Phone, "Hall site");
    EXPECT_EQ(e->lec->Row(), 3);
    const AnsiString afterPaste = e->RowsToText(0, e->lec->LastRow());
    e->UndoLast();
    EXPECT_EQ(e->RowsToText(0, e->lec->LastRow()), before);
    EXPECT_EQ(e->mnuUndo->text(), "&Undo Undo");
    // An undo can itself be undone, so the second call brings the pasted state back. The whole
    // batch as text serves as the state to compare.
    e->UndoLast();
    EXPECT_EQ(e->RowsToText(0, e->lec->LastRow()), afterPaste);
    // Cut: the selected rows go to the clipboard and out of the batch.
    e->lec->SetRow(1);
    // Two extended steps down from row 1 leave the cursor on row 3, and rows 1 and 2 are selected.
    // Cutting them brings the old row 1, a Get Time, back to its place.
    e->lec->KeyDown(Qt::Key_Down, true);
    e->lec->KeyDown(Qt::Key_Down, true);
    e->CutRows();
    EXPECT_EQ(BatchJobsFromText(QStringToAnsi(QApplication::clipboard()->text())).size(), 2u);
    EXPECT_EQ(e->Job(1)->Command, bcGetTime);
    e->SetModified(false);
}

TEST_F(RemoteBatchEditor, FindAndReplace)
{
    auto e = Editor();
    Fill(*e, {Job("", bcSend, ".\\old\\a.mvq", ".\\old\\a.mvq"), Job("", bcGetTime, "", ""),
              Job("", bcErase, ".\\old\\b.mvq", "")});
    e->edtFind->setText("Get Time");
    e->FindNext(false);
    EXPECT_EQ(e->lec->Row(), 1);
    EXPECT_EQ(e->lec->Column(), bcolCommand);
    e->edtFind->setText("Get");
    // The search starts from the cursor, so it is put back on the first cell. A search that finds
    // nothing leaves it there.
    e->lec->SetRow(0);
    e->lec->SetColumn(0);
    e->FindNext(false);
    EXPECT_EQ(e->lec->Row(), 0) << "the command column matches only whole texts";
    e->edtFind->setText("old");
    e->edtReplace->setText("new");
    e->chkReplace->setChecked(true);
    e->chkPrompt->setChecked(true);
    // Ask reads Answer at the time of each question, so this applies to the editor already open.
    // The question comes once for each matching cell, and No goes on to the next match.
    Answer = mrNo;
    e->FindNext(true);
    EXPECT_EQ(e->Job(0)->Source, ".\\old\\a.mvq") << "No keeps every cell";
    EXPECT_EQ(Asked.size(), 3u) << "the source and destination of row 0, the source of row 2";
    EXPECT_EQ(Asked[0], "Replace \"old\" with \"new\"");
    // Answer is still No, so the replacements that follow can happen only because no question is
    // asked.
    e->chkPrompt->setChecked(false);
    e->lec->SetRow(0);
    e->lec->SetColumn(0);
    e->FindNext(true);
    EXPECT_EQ(e->Job(0)->Source, ".\\new\\a.mvq");
    EXPECT_EQ(e->Job(2)->Source, ".\\new\\b.mvq");
    EXPECT_EQ(e->Job(0)->Dest, ".\\new\\a.mvq");
    e->SetModified(false);
}

TEST_F(RemoteBatchEditor, PrintOutAndItsPdf)
{
    const TBatchData a = Job("Lobby\t555", bcSend, ".\\a.mvq", ".\\a.mvq", 1);
    const TBatchData none = Job("", 0, "", "");
    // An empty row and a record without a command print nothing, which leaves the heading, a blank
    // line and one job.
    const auto lines = BatchPrintLines(".\\b.xbt", {&a, nullptr, &none});
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Batch File - .\\b.xbt");
    EXPECT_EQ(lines[1], "");
    // The columns are padded to fixed widths: 40 for the phone, 20 for the command, 25 for the
    // source and 24 for the destination. For example, Send File(s)/r has 14 characters and gets 6
    // spaces. The /r marks bit 0 of Flags, and of the phone just the name before the tab is
    // printed.
    EXPECT_EQ(lines[2], "Lobby" + std::string(35, ' ') + "Send File(s)/r" + std::string(6, ' ') + ".\\a.mvq" +
                            std::string(18, ' ') + ".\\a.mvq" + std::string(17, ' '));
    EXPECT_EQ(BatchPrintLines("", {})[0], "Batch File");
    auto e = Editor();
    Fill(*e, {a});
    QPrinter printer;
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString((Dir / "out.pdf").string()));
    e->PrintBatch(printer);
    EXPECT_EQ(printer.pageLayout().orientation(), QPageLayout::Portrait) << "the orientation is restored";
    const std::string cmd = "pdftotext -layout " + (Dir / "out.pdf").string() + " " + (Dir / "out.txt").string();
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    const std::string text = Slurp(Dir / "out.txt");
    EXPECT_NE(text.find("Batch File"), std::string::npos);
    EXPECT_NE(text.find("Send File(s)/r"), std::string::npos);
}

TEST_F(RemoteBatchEditor, ScheduleListHoldsTheEngineAndKeepsARunningSchedule)
{
    TConfig config;
    auto profile = std::make_unique<TRemoteConfig>();
    // Creation tells a calling profile (true) from an answering one (false). The entry dialog
    // offers the calling ones.
    profile->Creation = true;
    config.AddProfile("Caller", std::move(profile));
    auto answering = std::make_unique<TRemoteConfig>();
    answering->Creation = false;
    config.AddProfile("Unit", std::move(answering));
    TConfig* savedConfig = Config;
    // The global points at a local object from here on, so it has to be put back before this test
    // returns.
    Config = &config;
    const int32_t before = RunningBatches.load();
    {
        TfrmBatchSchedule list;
        // The open list adds itself to RunningBatches, which keeps due schedules from starting
        // while their records are being edited.
        EXPECT_EQ(RunningBatches.load(), before + 1);
        {
            TBatchSchedule due;
            due.When = 2;
            StartBatchIfDue(due);
            EXPECT_EQ(due.LastRun, 0) << "a due schedule started while the list is open";
            EXPECT_FALSE(due.Busy);
        }
        // Takes the place of the modal dialog: it fills in the real entry form, stores it into the
        // schedule and returns true, as OK would. The batch choice is left alone, so the schedule
        // keeps batch1.
        list.EditEntry = [](TBatchSchedule& s) {
            TfrmEditBatch entry;
            entry.ShowSchedule(s);
            EXPECT_EQ(entry.cbCommProfile->count(), 2) << "(Default) and the calling profile";
            entry.cbWhen->setCurrentIndex(1);
            entry.cbWeekDay->setCurrentIndex(1);
            entry.edtTime->setTime(QTime(8, 30));
            entry.seRepeat->setValue(24);
            entry.cbCommProfile->setCurrentIndex(1);
            entry.StoreSchedule(s);
            return true;
        };
        list.btnAddClick();
        ASSERT_EQ(BatchSchedules.size(), 1u);
        EXPECT_EQ(BatchSchedules[0]->Batch, ".\\batch1.xbt");
        EXPECT_EQ(BatchSchedules[0]->Profile, "Caller");
        EXPECT_EQ(BatchSchedules[0]->When, 1);
        EXPECT_EQ(BatchSchedules[0]->Repeat, 24);
        // TimeOfDay is a fraction of a day: 8:30 is 8 * 60 + 30 = 510 of 1440 minutes. It is a
        // floating-point value, hence the tolerance.
        EXPECT_NEAR(BatchSchedules[0]->TimeOfDay * 1440, 510, 1e-6);
        EXPECT_EQ(list.lbSchedules->item(0)->text().toStdString(), BatchSchedules[0]->Describe());

        // A schedule whose TCP batch runs: deleting it leaves the engine to its run.
        TEngineSettings settings;
        auto engine = std::make_shared<TThreadComm>(settings);
        ASSERT_TRUE(engine->Listen(0, "127.0.0.1"));
        // Taken before the move below, which leaves engine empty. A weak pointer shows whether the
        // engine still exists without keeping it alive.
        std::weak_ptr<TThreadComm> watch = engine;
        BatchSchedules[0]->Thread = std::move(engine);
        BatchSchedules[0]->Busy = true;
        list.lbSchedules->setCurrentRow(0);
        list.btnDeleteClick();
        EXPECT_TRUE(BatchSchedules.empty());
        // This has to stop the test on failure, because lock() on an expired pointer gives null
        // and the Stop call below would go through it.
        ASSERT_FALSE(watch.expired()) << "the running engine was freed under its run";
        // The shared pointer from lock() is gone at the end of this statement. Once the engine is
        // stopped, ReapRetiredSchedules can drop the last reference, and the pointer expires.
        watch.lock()->Stop();
        ReapRetiredSchedules();
        EXPECT_TRUE(watch.expired());
        // Puts one schedule back, so that the list has something to save when it is destroyed at
        // the end of this block.
        list.btnAddClick();
    }
    EXPECT_EQ(RunningBatches.load(), before);
    // The list in memory is emptied first, so that what is found after loading can only come from
    // the store.
    BatchSchedules.clear();
    LoadBatchSchedules();
    ASSERT_EQ(BatchSchedules.size(), 1u) << "the changed list was saved on closing";
    EXPECT_EQ(BatchSchedules[0]->Profile, "Caller");
    BatchSchedules.clear();
    // The entry dialog shows a stored schedule; OK counts it as never run.
    TBatchSchedule s;
    // The upper-case name must still select the first batch button, so the comparison ignores
    // case.
    s.Batch = ".\\BATCH1.XBT";
    s.Profile = "Unit";
    // Any value other than 0 would do: it makes the reset to never run visible after
    // StoreSchedule.
    s.LastRun = 45000;
    TfrmEditBatch entry;
    entry.ShowSchedule(s);
    EXPECT_TRUE(entry.rbBatch1->isChecked());
    // Unit is an answering profile, so the box falls back to its first entry, (Default). Storing
    // that entry writes an empty profile name.
    EXPECT_EQ(entry.cbCommProfile->currentIndex(), 0) << "an answering profile is not listed";
    entry.rbOther->setChecked(true);
    entry.edtOtherBatch->setText(QString::fromStdString((Dir / "other.xbt").string()));
    entry.StoreSchedule(s);
    EXPECT_EQ(s.Batch, ".\\other.xbt");
    EXPECT_TRUE(s.Profile.empty());
    EXPECT_EQ(s.LastRun, 0);
    Config = savedConfig;
}

} // namespace
} // namespace kym

namespace kym {
namespace {

// A loader that finds no telephony layer. Passing a null loader to SetTAPILoader instead selects
// the usual one.
const TTAPIFunctions* NoTelephony()
{
    return nullptr;
}

} // namespace

// "View" on a phone cell: the number as specified, then the telephony layer's displayable and
// dialable forms of the dial number (device 0), or its error; without telephony the first line only.
TEST_F(RemoteBatchEditor, ViewShowsTheTranslatedNumberOrTheError)
{
    struct TCase {
        const char* Modems; // the ini's [Modems] section
        const char* Phone;
        bool Telephony;
        const char* Expected;
    };
    // With a tab, the first line shows the name and the number is what follows it. The dialable
    // form of (01) 555-1234 is 015551234, without punctuation, while the comma in 555,9 stays. In
    // site@555,9 the part up to the @ is left out of both forms.
    const TCase cases[] = {
        {"7001=/dev/null,Desk Modem,ATZ,dial\n", "Head Office\t(01) 555-1234", true,
         "Specified number is: Head Office\r\nDisplayed number is: (01) 555-1234\r\nDialable number is: 015551234"},
        {"7001=/dev/null,Desk Modem,ATZ,dial\n", "Depot\tsite@555,9", true,
         "Specified number is: Depot\r\nDisplayed number is: 555,9\r\nDialable number is: 555,9"},
        // Modem commands are no number.
        {"7001=/dev/null,Desk Modem,ATZ,dial\n", "555;ATH", true, "Specified number is: 555;ATH\r\nTAPI Error #80000010"},
        // No line device 0.
        {"", "5551234", true, "Specified number is: 5551234\r\nTAPI Error #80000002"},
        {"7001=/dev/null,Desk Modem,ATZ,dial\n", "5551234", false, "Specified number is: 5551234"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Phone);
        // Each case writes the ini anew in the data root, and the stream closes before the editor
        // is made, so no modem is carried over from the case before.
        std::ofstream(Dir / "kym.ini") << "[Modems]\n" << c.Modems;
        SetTAPILoader(c.Telephony ? nullptr : &NoTelephony);
        auto editor = Editor();
        Fill(*editor, {Job(c.Phone, 1, "a.gbp", "b.gbp")});
        editor->lec->SetRow(0);
        // Off the phone column there is no number to view, and the text is empty even though the
        // row has one.
        editor->lec->SetColumn(bcolCommand);
        EXPECT_EQ(editor->ViewNumberText(), "");
        editor->lec->SetColumn(bcolPhone);
        EXPECT_EQ(editor->ViewNumberText(), c.Expected);
    }
    // The loader is global, so the usual one is put back for the tests that follow.
    SetTAPILoader(nullptr);
}

} // namespace kym

#include <signal.h>

#include <QElapsedTimer>
#include <QStandardPaths>
#include <QWidget>

#include "foundation/uDisplayArea.h"
#include "platform/sys/shell.h"

namespace kym {
namespace {

// Under a window manager the editor, title bar and frame included, covers the display area
// and no more, on a 1920x1080 screen and on a 1280x720 area. Runs on X11 (its own ctest entry
// starts Xvfb); openbox frames the window.
TEST_F(RemoteBatchEditor, FitsTheDisplayAreaUnderAWindowManager)
{
    // Other Qt platforms, such as offscreen, have no window manager to frame the editor.
    if (QGuiApplication::platformName() != "xcb")
        GTEST_SKIP() << "needs an X display";
    const QString openbox = QStandardPaths::findExecutable("openbox");
    ASSERT_FALSE(openbox.isEmpty()) << "openbox is missing (scripts/install-deps.sh installs it)";
    const int wm = SpawnProgram({QStringToAnsi(openbox)});
    ASSERT_GT(wm, 0);
    {
        // The window manager is up once it frames a window mapped after its start.
        QElapsedTimer up;
        up.start();
        bool framed = false;
        while (!framed && up.elapsed() < 10000) {
            // Each round maps a new probe and gives it 500 ms to be framed, for 10 seconds in all.
            // A window without a frame has the same frameGeometry as geometry.
            QWidget probe;
            probe.setGeometry(100, 100, 200, 100);
            probe.show();
            QElapsedTimer shown;
            shown.start();
            // The assignment inside the condition is meant: framed takes the result of the
            // comparison. Events are processed in the loop because the frame's size reaches Qt as
            // an X event.
            while (!(framed = probe.frameGeometry() != probe.geometry()) && shown.elapsed() < 500)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        ASSERT_TRUE(framed) << "openbox framed no window";
    }
    // The display area is global, so it is kept here and put back after the loop.
    const TRect keptArea = DisplayAreaRect;
    const bool keptSet = DisplayAreaSet;
    for (const TRect& area : {Rect(0, 0, 1920, 1080), Rect(0, 0, 1280, 720)}) {
        DisplayAreaRect = area;
        DisplayAreaSet = true;
        auto editor = Editor();
        editor->show();
        QElapsedTimer waited;
        waited.start();
        const QRect wanted(area.Left, area.Top, area.Width(), area.Height());
        // Both conditions are needed. An editor not yet framed could already have the wanted outer
        // size, and the wait would end before the title bar was added.
        while ((editor->frameGeometry() == editor->geometry() || editor->frameGeometry() != wanted) &&
               waited.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_NE(editor->frameGeometry(), editor->geometry()) << "the window manager framed no window";
        EXPECT_EQ(editor->frameGeometry(), wanted) << area.Width() << "x" << area.Height();
        editor->close();
    }
    DisplayAreaRect = keptArea;
    DisplayAreaSet = keptSet;
    ::kill(wm, SIGTERM);
    // Waits for the window manager to end after the signal, so that it does not linger as a child
    // process. Its exit code does not matter here.
    int code = 0;
    WaitProgram(wm, 5000, code);
}

} // namespace
} // namespace kym
