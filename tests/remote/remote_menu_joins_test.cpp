// The main menu's remote commands through the remote library's own install: "Connect Now"
// while a batch runs offers to cancel it and Yes stops the batch, without a batch it holds the
// running-batch count while the profile choice runs; and the address book's "MAPI" import of
// the desktop's vCard files; the session window's failures in the picture message box.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>

#include "foundation/ui/uPrettyMessageDlg.h"
#include "platform/ui/qtstrings.h"
#include "remote/fOnline.h"
#include "remote/fPhonebook.h"
#include "remote/uBatchSchedule.h"
#include "remote/uCommunications.h"
#include "tests/display/shell_commands_helpers.h"

namespace kym {
namespace {

using program_test::WhenModal;

// Answers the next message box with the button of that text and keeps the box's text.
void AnswerMessage(std::string& text, const char* button)
{
    WhenModal([&text, button](QWidget* dialog) {
        auto* box = dynamic_cast<QMessageBox*>(dialog);
        if (box == nullptr)
            return false;
        text = QStringToAnsi(box->text());
        for (QAbstractButton* b : box->buttons())
            if (b->text().remove('&') == QLatin1String(button)) {
                b->click();
                return true;
            }
        box->close();
        return true;
    });
}

class RemoteMenuJoinsTest : public program_test::ShellCommandsEnvironment {
protected:
    void SetUp() override
    {
        ShellCommandsEnvironment::SetUp();
        InstallRemoteHooks();
        InstallPhonebookHooks();
        MakeMain();
        StopBatches = false;
    }

    void TearDown() override
    {
        StopBatches = true;
        if (FBatch.joinable())
            FBatch.join();
        StopBatches = false;
        ShellCommandsEnvironment::TearDown();
    }

    // A batch that holds the engine until it is told to stop (or 20 s pass).
    void StartBatch()
    {
        ++RunningBatches;
        FBatch = std::thread([] {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!StopBatches && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            --RunningBatches;
        });
    }

    std::thread FBatch;
};

TEST_F(RemoteMenuJoinsTest, ConnectNowDuringABatchCancelsItOnYesOnly)
{
    StartBatch();
    std::string text;
    AnswerMessage(text, "No");
    TMainMenuCommands(*Main).btnOnlineClick();
    EXPECT_EQ(text, "Do you want to cancel the batch in progress?");
    EXPECT_FALSE(StopBatches.load());
    EXPECT_EQ(RunningBatches.load(), 1);

    text.clear();
    AnswerMessage(text, "Yes");
    const auto start = std::chrono::steady_clock::now();
    TMainMenuCommands(*Main).btnOnlineClick();
    EXPECT_EQ(text, "Do you want to cancel the batch in progress?");
    EXPECT_TRUE(StopBatches.load());
    // The command returns once the batch has let go of the engine, not after its 30 s wait.
    EXPECT_EQ(RunningBatches.load(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
}

TEST_F(RemoteMenuJoinsTest, ConnectNowHoldsTheRunningBatchCountWhileItRuns)
{
    ASSERT_TRUE(ShellHooks().RunningBatchCount);
    std::vector<int32_t> seen;
    MenuHooks().ChooseProfile = [&seen](bool) { seen.push_back(ShellHooks().RunningBatchCount()); };
    TMainMenuCommands(*Main).btnOnlineClick();
    EXPECT_EQ(seen, (std::vector<int32_t>{1}));
    EXPECT_EQ(RunningBatches.load(), 0);
}

// The menu's "Address Book" (as installed) imports two exported cards; a card already in the
// book is not added again, a broken file is reported, and the book keeps them when "Select"
// closes it (Cancel would leave the book on disk as it was).
TEST_F(RemoteMenuJoinsTest, TheAddressBookImportsTheDesktopsVCards)
{
    const std::string cards = Dir + "contacts.vcf";
    std::ofstream(cards, std::ios::binary) << "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ada Lovelace\r\n"
                                              "TEL;TYPE=CELL:+44 20 7946 0000\r\nTEL;TYPE=WORK,PREF:+44 20 7946 0001\r\n"
                                              "EMAIL:ada@example.org\r\nEND:VCARD\r\n"
                                              "BEGIN:VCARD\r\nVERSION:4.0\r\nN:Babbage;Charles;;;\r\nTEL:555 0100\r\n"
                                              "END:VCARD\r\n";
    std::vector<std::string> seenNames;
    std::string error;
    WhenModal([&](QWidget* dialog) {
        auto* book = dynamic_cast<TfrmPhonebook*>(dialog);
        if (book == nullptr)
            return false;
        book->Tell = [&error](const AnsiString& message) { error = message; };
        book->ChooseVCardFiles = [&cards] { return std::vector<AnsiString>{cards, cards + ".missing"}; };
        book->btnMAPI->click();
        book->ChooseVCardFiles = [&cards] { return std::vector<AnsiString>{cards}; };
        book->btnMAPI->click(); // the same cards again
        for (int i = 0; i < book->lb->count(); ++i)
            seenNames.push_back(QStringToAnsi(book->lb->item(i)->text()));
        book->btnSelect->click();
        return true;
    });
    ASSERT_TRUE(MenuHooks().AddressBook);
    MenuHooks().AddressBook(Main.get());
    EXPECT_EQ(seenNames, (std::vector<std::string>{"Ada Lovelace", "Charles Babbage"}));
    EXPECT_NE(error.find("contacts.vcf.missing cannot be read"), std::string::npos) << error;

    TPhoneBook book;
    book.Open();
    ASSERT_EQ(book.Entries.size(), 2u);
    EXPECT_EQ(book.Entries[0]->DisplayName, "Ada Lovelace");
    EXPECT_EQ(book.Entries[0]->PhoneNumber, "+44 20 7946 0001");
    EXPECT_EQ(book.Entries[0]->Notes, "Phone (cell): +44 20 7946 0000\nE-mail: ada@example.org");
    EXPECT_EQ(book.Entries[1]->PhoneNumber, "555 0100");
}

// Choosing a phone number: the first imported number is the choice.
TEST_F(RemoteMenuJoinsTest, ImportingWhileChoosingANumberChoosesTheFirstImportedNumber)
{
    const std::string cards = Dir + "one.vcf";
    std::ofstream(cards) << "BEGIN:VCARD\nVERSION:3.0\nFN:Nobody\nEND:VCARD\nBEGIN:VCARD\nVERSION:3.0\nFN:Grace\n"
                            "TEL:+1 202 555 0199\nEND:VCARD\n";
    TfrmPhonebook book(Main.get());
    book.ChooseVCardFiles = [&cards] { return std::vector<AnsiString>{cards}; };
    WhenModal([&book](QWidget* dialog) {
        if (dialog != &book)
            return false;
        book.btnMAPI->click();
        return true;
    });
    EXPECT_EQ(book.SelectPhoneNumber(), "+1 202 555 0199");
}

// The live session window reports a failure in the program's picture message box.
TEST_F(RemoteMenuJoinsTest, TheSessionWindowReportsFailuresInThePictureMessageBox)
{
    TfrmOnline online(Main.get());
    QPushButton* status = nullptr;
    for (QPushButton* button : online.findChildren<QPushButton*>())
        if (button->text() == "Report Remote Status")
            status = button;
    ASSERT_NE(status, nullptr);
    std::string shown;
    bool plain = false;
    WhenModal([&](QWidget* dialog) {
        plain = dynamic_cast<QMessageBox*>(dialog) != nullptr;
        auto* box = dynamic_cast<TMessageForm*>(dialog);
        if (box == nullptr) {
            dialog->close();
            return true;
        }
        shown = QStringToAnsi(box->Message->text());
        box->SetModalResult(mrOk);
        return true;
    });
    status->click(); // no link: the request cannot be made
    EXPECT_FALSE(plain) << "a plain box";
    EXPECT_EQ(shown, "That function is currently not accessible in this communications mode");
}

} // namespace
} // namespace kym
