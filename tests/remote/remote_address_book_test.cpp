// The address book: its file both ways (also against bytes python3's struct makes), damaged
// and foreign books, the old lists, opening and closing, and the window's choices.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>

#include "platform/sys/files.h"
#include "platform/sys/paths.h"
#include "platform/ui/qtstrings.h"
#include "remote/fPhonebook.h"
#include "remote/uPhoneEntry.h"

namespace kym {
namespace {

// Builds address books byte by byte and checks what the reader, the writer, the command-line tool
// and the window make of them. The helpers nest: numbers go into texts, texts into an entry, and
// entries behind the magic and a tag into a book, so the expected bytes do not come from the code
// being tested. The fixture gives each test a fresh folder as data root. Tests that need a file
// put it there first, and compare its bytes or entries once the book, tool or window is done with
// it.
std::string U32(uint32_t v)
{
    return std::string{char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)};
}

// A text is its id, its length and its bytes, with no terminator: "Lobby" takes 4 + 4 + 5 = 13
// bytes, and an empty text still takes 8.
std::string Text(uint32_t id, const std::string& s)
{
    return U32(id) + U32(uint32_t(s.size())) + s;
}

// One entry as the file holds it, built by hand.
std::string EntryBytes(const std::string& name, const std::string& phone, const std::string& tcp,
                       const std::string& notes, uint32_t flags)
{
    // The size in front counts its own four bytes, hence the + 4. Name "A" and phone "1" with the
    // rest empty make a body of 9 + 9 + 8 + 8 + 12 = 46 bytes and a size of 50.
    const std::string body = Text(1, name) + Text(2, phone) + Text(3, tcp) + Text(4, notes) + U32(1000) + U32(flags) + U32(0);
    return U32(uint32_t(body.size() + 4)) + body;
}

// A file that cannot be opened comes back as an empty string, not as an error.
std::string Slurp(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void Put(const std::filesystem::path& p, const std::string& bytes)
{
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // the next call or program opens it.
    std::ofstream(p, std::ios::binary) << bytes;
}

class RemoteAddressBook : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X's, so the pattern must be a writable array and
        // not a pointer to a literal.
        char pattern[] = "/tmp/kym-phone-XXXXXX";
        Dir = ::mkdtemp(pattern);
        // The slash at the end is needed because file names are appended to Root directly.
        Root = Dir.string() + "/";
        SetDataRoot(Root);
    }
    void TearDown() override
    {
        // The data root is changed before the folder goes, so it does not point at a deleted
        // folder.
        SetDataRoot("");
        std::filesystem::remove_all(Dir);
    }
    std::filesystem::path Dir;
    AnsiString Root;
};

TEST_F(RemoteAddressBook, EntryBytesBothWays)
{
    const TPhoneEntry e{"Lobby", "555-0100", "10.0.0.7:1500", "", 1};
    AnsiString out;
    e.WriteToStream(out);
    EXPECT_EQ(out, EntryBytes("Lobby", "555-0100", "10.0.0.7:1500", "", 1)) << "empty notes still carry field 4";
    std::vector<TPhoneEntry> read;
    EXPECT_EQ(ReadPhoneBook(WritePhoneBook({e, e}), read), TPhoneBookState::Ok);
    EXPECT_EQ(read, (std::vector<TPhoneEntry>{e, e}));
    EXPECT_EQ(e.SiteText(), "Lobby\t555-0100\tTCP/IP=10.0.0.7:1500\tFLAGS=1");
    EXPECT_EQ((TPhoneEntry{"Hall", "1", "", "", 0}).SiteText(), "Hall\t1\tTCP/IP=\tFLAGS=0");
}

TEST_F(RemoteAddressBook, ReadsABookMadeWithPythonStruct)
{
    const std::string file = Root + "py.lst";
    // The script adds two things the reader must step over: field 77 inside the first entry, and
    // between the entries an item with tag 9. That item's length is 8, its own four bytes plus
    // "skip".
    const std::string script =
        "import struct,sys\n"
        "def t(i,s): return struct.pack('<II',i,len(s))+s\n"
        "def e(n,p,c,o,f,extra=b''):\n"
        "  b=t(1,n)+t(2,p)+extra+t(3,c)+t(4,o)+struct.pack('<III',1000,f,0)\n"
        "  return struct.pack('<i',len(b)+4)+b\n"
        "d=struct.pack('<I',0x7B3E446F)+struct.pack('<I',1)+e(b'A',b'1',b'h',b'n',3,t(77,b'later'))\n"
        "d+=struct.pack('<II',9,8)+b'skip'+struct.pack('<I',1)+e(b'B',b'',b'',b'',0)+struct.pack('<I',0)\n"
        "open(sys.argv[1],'wb').write(d)\n";
    Put(Dir / "mk.py", script);
    ASSERT_EQ(std::system(("python3 " + (Dir / "mk.py").string() + " " + file).c_str()), 0);
    std::vector<TPhoneEntry> read;
    EXPECT_EQ(ReadPhoneBook(Slurp(file), read), TPhoneBookState::Ok);
    EXPECT_EQ(read, (std::vector<TPhoneEntry>{{"A", "1", "h", "n", 3}, {"B", "", "", "", 0}}))
        << "unknown fields and items are skipped";
}

TEST_F(RemoteAddressBook, DamagedAndForeignBooksKeepWhatCameBefore)
{
    // Each case continues this valid start, apart from the last two, so an entry count of 1 shows
    // that "A" survived the damage behind it.
    const std::string good = U32(kPhoneBookMagic) + U32(1) + EntryBytes("A", "1", "", "", 0);
    const std::string second = EntryBytes("B", "2", "", "", 0);
    // Sizes and item lengths include their own four bytes, so 3 is impossible and 4 means an empty
    // item. In "text past its entry" the size 16 covers itself, an id, a length and "abcd", but
    // that length claims 100. Three bytes are too few to compare with the magic, so the state is
    // Damaged and not Foreign.
    struct Case {
        const char* what;
        std::string bytes;
        TPhoneBookState state;
        size_t entries;
    } cases[] = {
        {"whole", good + U32(0), TPhoneBookState::Ok, 1},
        {"no end tag", good, TPhoneBookState::Damaged, 1},
        {"cut in a tag", good + "\x01\x00", TPhoneBookState::Damaged, 1},
        {"entry size 3", good + U32(1) + U32(3) + U32(0), TPhoneBookState::Damaged, 1},
        {"entry size exactly the rest", good + U32(1) + second + U32(0), TPhoneBookState::Ok, 2},
        {"entry size one past the file", good + U32(1) + U32(uint32_t(second.size() + 5)) + second.substr(4),
         TPhoneBookState::Damaged, 1},
        {"text past its entry", good + U32(1) + U32(16) + U32(1) + U32(100) + "abcd" + U32(0), TPhoneBookState::Damaged, 1},
        {"item length 3", good + U32(7) + U32(3) + U32(0), TPhoneBookState::Damaged, 1},
        {"item length past the file", good + U32(7) + U32(9) + "ab", TPhoneBookState::Damaged, 1},
        {"item length exactly 4", good + U32(7) + U32(4) + U32(0), TPhoneBookState::Ok, 1},
        {"wrong magic", U32(0x12345678) + U32(1) + second + U32(0), TPhoneBookState::Foreign, 0},
        {"three bytes", "\x6f\x44\x3e", TPhoneBookState::Damaged, 0},
    };
    for (const Case& c : cases) {
        std::vector<TPhoneEntry> read;
        EXPECT_EQ(ReadPhoneBook(c.bytes, read), c.state) << c.what;
        EXPECT_EQ(read.size(), c.entries) << c.what;
    }
}

TEST_F(RemoteAddressBook, OldListsInBothLayouts)
{
    std::string marked = U32(kOldPhoneListMagic);
    // After the magic, records are 160 bytes long, with the number at 0 and the name at 80. The
    // tail of 159 bytes is one short of a record and must not become an entry.
    std::string record(160, '\0');
    record.replace(0, 8, "555-0199");
    record.replace(80, 6, "Studio");
    marked += record + std::string(159, 'x'); // a short record ends the list
    EXPECT_EQ(ReadOldPhoneList(marked), (std::vector<TPhoneEntry>{{"Studio", "555-0199", "", "", 0}}));

    // Without the magic, records are 100 bytes long from the first byte, with the number at 0 and
    // the name at 20. Twenty nines run right up to the name, so the reader has to stop at the
    // field's width.
    std::string plain(100, '\0');
    plain.replace(0, 20, std::string(20, '9')); // number fills its field, no terminator
    plain.replace(20, 4, "Yard");
    EXPECT_EQ(ReadOldPhoneList(plain + plain),
              (std::vector<TPhoneEntry>{{"Yard", std::string(20, '9'), "", "", 0}, {"Yard", std::string(20, '9'), "", "", 0}}));
}

TEST_F(RemoteAddressBook, OpenImportsTheOldListAndCloseRewritesSortedThroughARename)
{
    std::string old(100, '\0');
    old.replace(0, 3, "123");
    old.replace(20, 3, "old");
    Put(Dir / "phone.lst", old);
    // A damaged book: its first entry is kept, the old list is added, and the book is kept
    // as a backup before it is rewritten.
    const std::string damaged = U32(kPhoneBookMagic) + U32(1) + EntryBytes("zeta", "9", "", "", 0) + U32(1) + U32(3);
    Put(Dir / "PhoneBk.Lst", damaged);
    TPhoneBook book(Root);
    EXPECT_EQ(book.Open(), TPhoneBookState::Damaged);
    ASSERT_EQ(book.Entries.size(), 2u);
    EXPECT_EQ(book.Entries[0]->DisplayName, "old");
    EXPECT_EQ(book.Entries[1]->DisplayName, "zeta");
    // The rename puts the entries out of order in memory: "Alpha" now stands behind "old". Finding
    // it first in the file shows that Close sorts.
    book.Entries[1]->DisplayName = "Alpha";
    AnsiString error;
    ASSERT_TRUE(book.Close(error)) << error;
    // The backup must equal the damaged bytes exactly, including the broken tail that the reader
    // gave up on.
    EXPECT_EQ(Slurp(Dir / "Backup" / "PhoneBk.Lst.bak"), damaged);
    std::vector<TPhoneEntry> read;
    EXPECT_EQ(ReadPhoneBook(Slurp(Dir / "PhoneBk.Lst"), read), TPhoneBookState::Ok);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[0].DisplayName, "Alpha");

    // A whole book closed without changes comes back byte for byte; no backup is made.
    std::filesystem::remove_all(Dir / "Backup");
    const std::string whole = Slurp(Dir / "PhoneBk.Lst");
    TPhoneBook again(Root);
    EXPECT_EQ(again.Open(), TPhoneBookState::Ok);
    ASSERT_TRUE(again.Close(error));
    // Equal bytes also show that the old list was not added a second time on this opening.
    EXPECT_EQ(Slurp(Dir / "PhoneBk.Lst"), whole);
    EXPECT_FALSE(std::filesystem::exists(Dir / "Backup"));
}

TEST_F(RemoteAddressBook, AFailedWriteKeepsTheOldBookAndSaysSo)
{
    // The book's place is held by a folder with something in it: nothing can replace it.
    std::filesystem::create_directories(Dir / "PhoneBk.Lst" / "keep");
    TPhoneBook book(Root);
    EXPECT_EQ(book.Open(), TPhoneBookState::Missing);
    // The entry gives Close something to save, which then has to fail at the replacing step.
    book.Entries.push_back(std::make_unique<TPhoneEntry>(TPhoneEntry{"A", "1", "", "", 0}));
    AnsiString error;
    EXPECT_FALSE(book.Close(error));
    EXPECT_NE(error.find("old book is kept"), AnsiString::npos) << error;
    EXPECT_TRUE(std::filesystem::is_directory(Dir / "PhoneBk.Lst" / "keep"));
    // A write that fails must also clean up after itself; this looks at the names directly in the
    // data folder.
    for (const auto& f : std::filesystem::directory_iterator(Dir))
        EXPECT_EQ(f.path().filename().string().find(".tmp"), std::string::npos) << "temporary file left behind";
}

TEST_F(RemoteAddressBook, ToolPrintsAndWritesLines)
{
    // "B" is put before "A" on purpose: neither WritePhoneBook nor the tool sorts, so the copy
    // made further down can be compared byte for byte.
    Put(Dir / "PhoneBk.Lst", WritePhoneBook({{"B", "2", "h:1", "n", 1}, {"A", "1", "", "", 0}}));
    const std::string tool = KYM_KYMPHONEBOOK;
    const std::string out = Root + "out.txt";
    ASSERT_EQ(std::system((tool + " read " + Root + "PhoneBk.Lst > " + out).c_str()), 0);
    const std::string lines = Slurp(out);
    EXPECT_EQ(lines.substr(0, lines.find('\n')), "entry\t1\t42\t32\t683a31\t6e\t420932095443502f49503d683a3109464c4147533d31");
    EXPECT_NE(lines.find("end\tok\n"), std::string::npos);
    // The output of read, its end line included, is fed back unchanged as the input of write.
    ASSERT_EQ(std::system((tool + " write " + Root + "copy.lst < " + out).c_str()), 0);
    EXPECT_EQ(Slurp(Dir / "copy.lst"), Slurp(Dir / "PhoneBk.Lst")) << "written in the order given";
    // A line that does not parse must give a failing exit code and leave no file, not even a
    // partial one.
    EXPECT_NE(std::system(("echo 'entry\tx\tzz' | " + tool + " write " + Root + "bad.lst").c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(Dir / "bad.lst"));
    EXPECT_NE(std::system((tool + " read " + Root + "none.lst > /dev/null").c_str()), 0);
}

QApplication* App()
{
    // Qt allows one application object per process, so one that already exists is reused.
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        return app;
    // QApplication keeps references to argc and argv for as long as it lives, so they are static
    // and not locals of this call.
    static int argc = 1;
    static char name[] = "remote_tests";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
}

TEST_F(RemoteAddressBook, WindowEditsAndChoosesByMode)
{
    // Widgets can only be made once the application object exists.
    App();
    // "Yard" is stored first, and comparing bytes would leave it there, since 'Y' sorts before
    // 'h'. Only an order that ignores case puts "hall" in row 0.
    Put(Dir / "PhoneBk.Lst", WritePhoneBook({{"Yard", "555", "y:1", "", 1}, {"hall", "444", "", "n", 0}}));
    {
        // The block ends the window's life before the file is read back below.
        TfrmPhonebook book(nullptr, Root);
        ASSERT_EQ(book.lb->count(), 2);
        EXPECT_EQ(QStringToAnsi(book.lb->item(0)->text()), "hall") << "sorted without regard to case";
        EXPECT_FALSE(book.pnlPhoneEntry->isEnabled());
        // Mode 1 gives the phone number, mode 2 the TCP address and mode 3 the whole site text.
        // "hall" has no address, so mode 2 gives nothing for it, and mode 0 gives nothing either.
        struct Case {
            int mode, row;
            const char* result;
            uint32_t flags;
        } cases[] = {{1, 1, "555", 0}, {2, 1, "y:1", 1}, {3, 0, "hall\t444\tTCP/IP=\tFLAGS=0", 0}, {2, 0, "", 0}, {0, 0, "", 0}};
        for (const Case& c : cases) {
            book.Mode = c.mode;
            // Cleared so that a choice that yields nothing cannot pass with the text of the case
            // before.
            book.Result.clear();
            book.lb->setCurrentRow(c.row);
            book.btnSelectClick();
            EXPECT_EQ(book.Result, c.result) << c.mode;
            // The flags are compared only where an address was chosen; the 0 in the other cases is
            // not checked.
            if (c.mode == 2 && *c.result) {
                EXPECT_EQ(book.SelectedFlags(), c.flags);
            }
        }
        // Editing: a renamed entry moves to its place, the proxy box sets bit 0.
        book.lb->setCurrentRow(1);
        book.edtDisplayName->setText("Annex");
        EXPECT_EQ(QStringToAnsi(book.lb->item(1)->text()), "Annex") << "the list follows the typing";
        book.chkProxyConnect->setChecked(false);
        // Taking the selection away ends the edit, and only then is the list sorted again: "Annex"
        // was still in row 1 while it was typed and now stands in row 0.
        book.lb->setCurrentRow(-1);
        EXPECT_EQ(QStringToAnsi(book.lb->item(0)->text()), "Annex");
        book.btnNewClick();
        EXPECT_EQ(QStringToAnsi(book.edtDisplayName->text()), "New Entry");
        std::vector<AnsiString> asked;
        // Replacing the question keeps a dialog from waiting for a click; returning true confirms
        // the deletion, and the text is kept for the check.
        book.Ask = [&asked](const AnsiString& q) { asked.push_back(q); return true; };
        book.btnDeleteClick();
        EXPECT_EQ(asked, (std::vector<AnsiString>{"Do you want to delete the phonebook entry: \"New Entry\"?"}));
        EXPECT_EQ(book.lb->count(), 2);
    }
    std::vector<TPhoneEntry> read;
    EXPECT_EQ(ReadPhoneBook(Slurp(Dir / "PhoneBk.Lst"), read), TPhoneBookState::Ok);
    // "Annex" has flags 0 because the proxy box was cleared, its other fields are untouched, and
    // the deleted "New Entry" never reaches the file.
    EXPECT_EQ(read, (std::vector<TPhoneEntry>{{"Annex", "555", "y:1", "", 0}, {"hall", "444", "", "n", 0}}));
}

} // namespace
} // namespace kym
