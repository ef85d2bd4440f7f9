// The main menu's "Address Book", through the program's start-up: its default button
// "Select" (Return, as the operator presses it) keeps the edits and closes the book; "Cancel"
// closes it with the book on disk as it was.
#include <gtest/gtest.h>

#include <QListWidget>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest/QTest>

#include <fstream>
#include <sstream>

#include "display/uMenuCommands.h"
#include "platform/sys/paths.h"
#include "remote/fPhonebook.h"
#include "remote/uPhoneEntry.h"
#include "tests/app/started_program.h"

namespace kym::address_book_menu {
namespace {

using started_program::StartedProgram;

class AddressBookFromTheMenu : public StartedProgram {
protected:
    std::string BookFile() const { return Root + "PhoneBk.Lst"; }
    std::vector<TPhoneEntry> Book() const
    {
        std::ifstream in(BookFile(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        std::vector<TPhoneEntry> entries;
        ReadPhoneBook(s.str(), entries);
        return entries;
    }
};

TEST_F(AddressBookFromTheMenu, SelectKeepsTheEditsAndCancelDropsThem)
{
    TPhoneEntry lobby;
    lobby.DisplayName = "Lobby";
    lobby.TCPAddress = "192.0.2.5";
    {
        std::ofstream(BookFile(), std::ios::binary) << WritePhoneBook({lobby});
    }
    struct Case {
        const char* how;
        const char* name;
        bool closed;
    } cases[] = {
        {"Cancel", "Lobby", true},
        {"Return", "Front Desk", true},
    };
    for (const Case& c : cases) {
        bool seen = false;
        bool stillOpen = false;
        kymtest::WhenModalOf<TfrmPhonebook>([&](TfrmPhonebook* book) {
            seen = true;
            book->lb->setCurrentRow(0);
            book->edtDisplayName->setText("Front Desk");
            book->edtTCPAddress->setText("192.0.2.9");
            if (std::string(c.how) == "Cancel")
                book->btnCancel->click();
            else
                QTest::keyClick(book->edtDisplayName, Qt::Key_Return);
            stillOpen = book->isVisible();
            if (stillOpen)
                book->close(); // the fault: the book stays open, the test goes on
        }, "the Address Book");
        MenuHooks().AddressBook(nullptr);
        EXPECT_TRUE(seen) << c.how;
        EXPECT_FALSE(stillOpen) << c.how << " did not close the book";
        const std::vector<TPhoneEntry> after = Book();
        ASSERT_EQ(after.size(), 1u) << c.how;
        EXPECT_EQ(after[0].DisplayName, c.name) << c.how;
        EXPECT_EQ(after[0].TCPAddress, std::string(c.name) == "Lobby" ? "192.0.2.5" : "192.0.2.9") << c.how;
    }
}

} // namespace
} // namespace kym::address_book_menu
