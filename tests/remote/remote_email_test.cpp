// The e-mail robot against the POP3 and SMTP peers, and its command language fed message by
// message: subjects, parts and boundaries, the command table, attachments and refused names.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include <QTimer>
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "foundation/uBase64.h"
#include "model/uSched.h"
#include "model/uSchedFile.h"
#include "net/uInternet.h"
#include "platform/rtl/streams.h"
#include "platform/sys/paths.h"
#include "remote/uEmailSchedule.h"
#include "remote/fEmailSchedule.h"
#include "display/uShellHooks.h"
#include "foundation/ui/frmCancelClose.h"
#include "foundation/ui/uLogWindow.h"

#include <tuple>

#include "tests/common/qt_app.h"
#include "model/uBasicTextPage.h"
#include "model/uPageFile.h"
#include "foundation/uDisplayArea.h"
#include "display/uDisplay.h"
#include "tests/net/net_peers.h"

using namespace kym;
using namespace kym::testnet;
namespace fs = std::filesystem;

namespace {

struct TMailRoot {
    TMailRoot()
    {
        Path = fs::temp_directory_path() / ("kym_email_" + std::to_string(getpid()));
        fs::remove_all(Path);
        fs::create_directories(Path / "Pages");
        fs::create_directories(Path / "Graphics");
        SetDataRoot(Path.string() + "/");
        SavedPassword = InternetSettings::MailPassword;
        InternetSettings::MailPassword = "Secret";
    }
    ~TMailRoot()
    {
        InternetSettings::MailPassword = SavedPassword;
        SetDataRoot("");
        fs::remove_all(Path);
    }
    std::string Read(const fs::path& p) const
    {
        std::ifstream in(Path / p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
    fs::path Path;
    AnsiString SavedPassword;
};

// Feeds a message (headers, blank line, body; LF line ends) to the robot as the POP3 client
// would, and gives the reply lines (empty when no reply was made).
std::vector<std::string> Feed(TEmailRobot& robot, const std::string& message, bool* replied = nullptr)
{
    bool sent = false;
    std::vector<std::string> reply;
    robot.OnReply = [&](const TEmailRobot& r) {
        sent = true;
        reply.assign(r.Reply.begin(), r.Reply.end());
    };
    robot.StartMessage();
    std::istringstream in(message);
    std::string line;
    bool headers = true;
    int64_t offset = 0;
    while (std::getline(in, line)) {
        if (headers) {
            if (line.empty()) {
                headers = false;
                continue;
            }
            if (line[0] == ' ' || line[0] == '\t')
                robot.Header("", line.substr(1));
            else {
                const size_t colon = line.find(':');
                robot.Header(line.substr(0, colon), line.substr(colon + 2));
            }
        } else
            robot.BodyLine(offset, line);
        offset += int64_t(line.size()) + 2;
    }
    robot.ProcessMailMessage();
    if (replied)
        *replied = sent;
    return reply;
}

bool Has(const std::vector<std::string>& lines, const std::string& want)
{
    return std::find(lines.begin(), lines.end(), want) != lines.end();
}

std::string Execute(const std::string& body)
{
    return "From: op@example.com\nTo: unit@example.com\nSubject: Execute\n\nPASSWORD secret\nBEGIN\n" + body + "END\n";
}

} // namespace

TEST(RemoteEmailRobot, SubjectsPartsAndHeaders)
{
    TMailRoot root;
    TEmailRobot robot;
    bool replied = false;
    struct Case {
        const char* subject;
        bool reply;
    } cases[] = {{"execute", true}, {"Help", true}, {"Please Execute this", false}, {"", false}};
    for (const auto& c : cases) {
        Feed(robot, std::string("From: a@b\nSubject: ") + c.subject + "\n\nbody\n", &replied);
        EXPECT_EQ(replied, c.reply) << c.subject;
    }
    // Help goes out without a password.
    const auto help = TEmailRobot::HelpText();
    EXPECT_EQ(Feed(robot, "From: a@b\nSubject: HELP\n\n"), std::vector<std::string>(help.begin(), help.end()));
    // Folded and repeated headers join with tabs; a reply goes to Reply-To before From.
    robot.OnReply = nullptr;
    robot.StartMessage();
    robot.Header("Received", "one");
    robot.Header("", "two");
    robot.Header("received", "three");
    EXPECT_EQ(robot.HeaderValue("Received"), "one\ttwo\tthree");
    // Parts: preamble in 0, each section its own, the closing boundary back to 0.
    robot.Header("Content-Type", "multipart/mixed;");
    robot.Header("", "boundary=\"XYZ\"");
    for (const char* l : {"pre", "--XYZ", "a", "--XYZ", "b", "--XYZ--", "epi", "-XYZ"})
        robot.BodyLine(0, l);
    ASSERT_EQ(robot.Parts().size(), 3u);
    EXPECT_EQ(robot.Parts()[0], "pre\r\nepi\r\n-XYZ\r\n");
    EXPECT_EQ(robot.Parts()[1], "a\r\n");
    EXPECT_EQ(robot.Parts()[2], "b\r\n");
    // Parts are capped; the lines beyond go to part 0, nothing is lost silently beyond the cap.
    for (size_t i = 0; i < kMaxMailParts + 5; ++i)
        robot.BodyLine(0, "--XYZ");
    EXPECT_EQ(robot.Parts().size(), kMaxMailParts);
    const size_t before = robot.Parts()[0].size();
    robot.BodyLine(0, std::string(kMaxMailLine + 100, 'x'));
    EXPECT_EQ(robot.Parts()[0].size() - before, kMaxMailLine + 2);
}

TEST(RemoteEmailRobot, PasswordsAndBlocks)
{
    TMailRoot root;
    TEmailRobot robot;
    struct Case {
        const char* body;
        const char* want;
    } cases[] = {
        {"password secret\nBEGIN\nEND\n", "Executing Parameters"},
        {"PASSWORD\nBEGIN\nEND\n", "Password Error"},
        {"PASSWORD wrong\nBEGIN\nEND\n", "Password Error"},
        {"BEGIN\nEND\n", "Password Error"},
        {"PASSWORD Secret\nBEGIN \nFOO\nEND\n", "Was not formatted correctly with BEGIN/END markers"},
        {"PASSWORD Secret\nBEGIN\nFOO bar\nEND\n", "Unknown command: FOO"},
    };
    for (const auto& c : cases) {
        auto reply = Feed(robot, std::string("From: a@b\nSubject: Execute\n\n") + c.body);
        EXPECT_TRUE(Has(reply, c.want)) << c.body;
    }
    // An empty mailbox password accepts nothing.
    InternetSettings::MailPassword = "";
    EXPECT_TRUE(Has(Feed(robot, "From: a@b\nSubject: Execute\n\nPASSWORD \nBEGIN\nEND\n"), "Password Error"));
    InternetSettings::MailPassword = "Secret";
    // BEGIN and END in different parts: not accepted.
    auto reply = Feed(robot, "From: a@b\nSubject: Execute\nContent-Type: multipart/mixed; boundary=B\n\n--B\n"
                             "Content-Type: text/plain\n\nPASSWORD Secret\nBEGIN\nLIST CURRENT\n--B\n"
                             "Content-Type: text/plain\n\nEND\n--B--\n");
    EXPECT_TRUE(Has(reply, "Was not formatted correctly with BEGIN/END markers"));
}

TEST(RemoteEmailRobot, CommandTable)
{
    TMailRoot root;
    TEmailRobot robot;
    int played = -1;
    EmailDisplay().HasWindow = [](int n) { return n == 0; };
    EmailDisplay().SchedulePath = [](int n) { return n == 0 ? AnsiString(".\\Pages\\live.scd") : AnsiString(); };
    EmailDisplay().Play = [&](int n, const AnsiString&) { played = n; };
    std::ofstream(root.Path / "Graphics" / "logo.bmp") << "BM";
    auto reply = Feed(robot, Execute("MODIFY SCHEDULE new.scd\nADD PAGE 0 a.mvq\nADD PAGE 1000 a.mvq\nADD PAGE x a.mvq\n"
                                     "ADD WIPE 17 Fade\nADD WIPE 3 Fade\nADD PAGE 10 a.mvq\nADD PAGE 5 b.mvq\n"
                                     "ADD PAGE 7 a.mvq\nREMOVE PAGE a.mvq\nLIST CURRENT\nADD SOUND x\n"
                                     "MODIFY END\nADD PAGE 5 c.mvq\nREMOVE ALL\nLIST SCHEDULE new.scd\n"
                                     "RUN ADAPTER * new.scd\nRUN ADAPTER 3 new.scd\nRUN ADAPTER 99 new.scd\n"
                                     "LIST ADAPTER 16\nMODIFY ADAPTER 20\nMODIFY ADAPTER 1\nMODIFY SOMETHING\n"
                                     "GET FILE logo.bmp\nGET FILE missing.mvq\nGET THING\nSAVE NOTHING\n"
                                     "CREATE THING\nLIST FOO\nRUN FOO\nREMOVE FOO\n"));
    const std::vector<std::string> want = {
        "Modifying Schedule: " + (root.Path / "Pages" / "new.scd").string(),
        "Creating new schedule",
        "Usage: ADD PAGE time[1-999] file-name",
        "Usage: ADD WIPE speed[1-16] wipe-name",
        "Adding wipe: Fade",
        "Adding page: a.mvq",
        "--- Start Schedule Listing ---",
        "Wipe: 3 Fade",
        "File: 5 .\\Pages\\b.mvq",
        "File: 7 .\\Pages\\a.mvq",
        "--- End Schedule Listing ---",
        "Unknown ADD sub-type: SOUND",
        "Saving schedule: " + (root.Path / "Pages" / "new.scd").string(),
        "Need to MODIFY SCHEDULE before you can ADD entries",
        "Need to MODIFY SCHEDULE before you can REMOVE entries",
        "Running Schedule new.scd on adapter 0",
        "Adapter 3 is not set to run a schedule",
        "Exception: Illegal Adapter Number: 99",
        "Exception: Illegal adapter number: 16",
        "Adapter number must be between 0 and 15",
        "Adapter 1 is not displaying anything",
        "Unknown MODIFY sub-type: SOMETHING",
        "Attaching file: " + (root.Path / "Graphics" / "logo.bmp").string(),
        "Could not find file: " + (root.Path / "Pages" / "missing.mvq").string(),
        "Unknown GET sub-type: THING",
        "Unknown SAVE sub-type: NOTHING",
        "Unknown CREATE sub-type: THING",
        "Unknown LIST sub-type: FOO",
        "Unknown RUN sub-type: FOO",
        "Unknown REMOVE sub-type: FOO",
    };
    for (const auto& w : want)
        EXPECT_TRUE(Has(reply, w)) << w;
    EXPECT_EQ(played, 0);
    // The written schedule: the wipe, then b and the second a (only the first a went).
    TFileStream in((root.Path / "Pages" / "new.scd").string(), fmOpenRead);
    TSchedChain chain = ReadSchedule(in, false, nullptr);
    std::vector<std::string> names;
    for (TSched* e = chain.get(); e; e = e->Next)
        names.push_back(std::to_string(e->Mode) + ":" + e->Name);
    EXPECT_EQ(names, (std::vector<std::string>{"256:Fade", "1:.\\Pages\\b.mvq", "1:.\\Pages\\a.mvq"}));
    const auto listing = std::find(reply.begin(), reply.end(), "Listing Schedule: " + (root.Path / "Pages" / "new.scd").string());
    EXPECT_NE(listing, reply.end());
    EmailDisplay() = TEmailDisplay();
}

TEST(RemoteEmailRobot, AttachmentsAndRefusedNames)
{
    TMailRoot root;
    TEmailRobot robot;
    const std::string b64 = Base64Encode("hello page text");
    auto reply = Feed(robot,
                      "From: a@b\nSubject: Execute\nContent-Type: multipart/mixed; boundary=\"B\"\n\n--B\n"
                      "Content-Type: text/plain\n\nPASSWORD Secret\nBEGIN\nSAVE ATTACHMENT .\\Graphics\\kept.txt\n"
                      "GET FILE ..\\..\\etc\\passwd\nGET FILE \\kym.ini\nMODIFY SCHEDULE ..\\..\\x.scd\nEND\n--B\n"
                      "Content-Type: text/plain; name=\"kept.txt\"\nContent-Transfer-Encoding: base64\n"
                      "Content-Disposition: attachment; filename=\"kept.txt\"\n\n" + b64 + "\n--B\n"
                      "Content-Disposition: attachment; filename=\"../evil.txt\"\n\nbad\n--B\n"
                      "Content-Disposition: attachment; filename=\"plain.mvq\"\n\nline one\n--B--\n");
    EXPECT_EQ(root.Read("Graphics/kept.txt"), "hello page text");
    EXPECT_EQ(root.Read("Pages/plain.mvq"), "line one\r\n");
    EXPECT_TRUE(Has(reply, "Refused attachment name: ../evil.txt"));
    EXPECT_FALSE(fs::exists(root.Path.parent_path() / "evil.txt"));
    EXPECT_TRUE(Has(reply, "Refused file name: ..\\..\\etc\\passwd"));
    EXPECT_TRUE(Has(reply, "Refused file name: ..\\..\\x.scd"));
    for (const auto& l : reply)
        EXPECT_EQ(l.find("Attaching file"), std::string::npos) << l;

    // Loadable libraries are never saved, named by SAVE ATTACHMENT or by the attachment.
    const std::string code = Base64Encode("\x7f" "ELF not really");
    Feed(robot, "From: a@b\nSubject: Execute\nContent-Type: multipart/mixed; boundary=\"B\"\n\n--B\n"
                "Content-Type: text/plain\n\nPASSWORD Secret\nBEGIN\nSAVE ATTACHMENT .\\Kym_Evil.so\nEND\n--B\n"
                "Content-Transfer-Encoding: base64\n"
                "Content-Disposition: attachment; filename=\"Kym_Evil.so\"\n\n" + code + "\n--B\n"
                "Content-Transfer-Encoding: base64\n"
                "Content-Disposition: attachment; filename=\"Kym_Other.so.1\"\n\n" + code + "\n--B--\n");
    for (const auto& entry : fs::recursive_directory_iterator(root.Path))
        EXPECT_EQ(entry.path().filename().string().find(".so"), std::string::npos) << entry.path();
}

TEST(RemoteEmailRobot, PollAgainstThePeers)
{
    TMailRoot root;
    const std::string dir = (root.Path / "maildir").string();
    const std::string out = (root.Path / "smtp").string();
    fs::create_directories(dir);
    fs::create_directories(out);
    std::ofstream(dir + "/1") << "From: op@example.com\nTo: unit@example.com\nSubject: Help\n\nx\n";
    std::ofstream(dir + "/2") << "From: op@example.com\nSubject: nothing\n\nx\n";
    std::ofstream(dir + "/3") << Execute("MODIFY SCHEDULE s.scd\nADD PAGE 10 a.mvq\n");
    TPeer pop, smtp;
    ASSERT_TRUE(pop.Start({Python(), PeersDir() + "/pop3d.py", "--maildir", dir}));
    ASSERT_TRUE(smtp.Start({Python(), PeersDir() + "/smtpd.py", "--out", out}));
    using namespace InternetSettings;
    const auto saved = std::make_tuple(MailServer, MailPort, MailAccount, SMTPServer, SMTPPort);
    MailServer = "127.0.0.1";
    MailPort = pop.Port;
    MailAccount = "user";
    MailPassword = "pass";
    SMTPServer = "127.0.0.1";
    SMTPPort = smtp.Port;
    TEmailRobot robot;
    robot.DebugDumps = true; // the password must stay out of even the debug lines
    robot.NoDeleteMessages = true;
    robot.OneMessage = true;
    robot.PollMailbox();
    EXPECT_TRUE(fs::exists(dir + "/3")); // /NODELMSG
    EXPECT_TRUE(fs::exists(out + "/1.eml"));
    EXPECT_FALSE(fs::exists(out + "/2.eml")); // /ONEMSG: one message
    robot.NoDeleteMessages = false;
    robot.OneMessage = false;
    robot.PollMailbox();
    EXPECT_FALSE(robot.Busy());
    EXPECT_GT(robot.LastRun(), 0);
    for (const auto& l : robot.LogLines)
        EXPECT_EQ(l.find("pass"), std::string::npos) << l;
    // Help twice and the Execute (wrong password "secret" vs "pass"); the unknown subject not.
    int mails = 0;
    std::string all;
    for (int i = 1; i <= 5; ++i)
        if (fs::exists(out + "/" + std::to_string(i) + ".eml")) {
            ++mails;
            std::ifstream in(out + "/" + std::to_string(i) + ".eml");
            all += std::string((std::istreambuf_iterator<char>(in)), {});
        }
    EXPECT_EQ(mails, 3);
    EXPECT_NE(all.find("E-Mail Scheduling Reply"), std::string::npos);
    EXPECT_NE(all.find("Password Error"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir + "/3"));
    std::tie(MailServer, MailPort, MailAccount, SMTPServer, SMTPPort) = saved;
}

TEST(RemoteEmailRobot, TheWindowShowsThePollAndOnlyHides)
{
    TestApplication();
    TMailRoot root;
    using namespace InternetSettings;
    const auto saved = std::make_tuple(MailServer, MailPort);
    MailServer = "127.0.0.1";
    MailPort = 1; // nothing answers
    TfrmEmailSchedule* window = EmailScheduleWindow(true);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(EmailScheduleWindow(true), window); // made once
    EXPECT_EQ(window->windowTitle(), "E-Mail Schedule Updating");
    window->ShowAndPoll();
    EXPECT_TRUE(window->isVisible());
    // What the robot logs reaches the pane (a refused connection itself logs nothing).
    EmailRobot().Log("Waiting messages: 0");
    EmailRobot().Log("Disconnecting");
    EXPECT_EQ(window->LogWindow1->Pane().Lines().Count(), 2);
    // After the poll the button closes, and closing only hides.
    EXPECT_TRUE(window->frameCancelClose1->CloseMode);
    EXPECT_TRUE(window->frameCancelClose1->HideMode);
    if (const char* shot = getenv("KYM_SHOT"))
        window->grab().save(shot);
    window->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(EmailScheduleWindow(false), window);
    // The heartbeat's poll uses the window, hidden.
    ShellHooks().PollMailbox = nullptr;
    InstallEmailHooks();
    ShellHooks().PollMailbox();
    EXPECT_FALSE(window->isVisible());
    std::tie(MailServer, MailPort) = saved;
    delete window;
    EXPECT_EQ(EmailScheduleWindow(false), nullptr);
}

TEST(RemoteEmailRobot, CreatePageBreaksTheTextToThePageWidth)
{
    TestApplication();
    TMailRoot root;
    const TRect keptArea = DisplayAreaRect;
    const bool keptSet = DisplayAreaSet;
    DisplayAreaRect = TRect{0, 0, 800, 600};
    DisplayAreaSet = true;
    std::string text;
    for (int i = 0; i < 40; ++i)
        text += "Storm warning for the valley, stay indoors. ";
    std::ofstream(root.Path / "Pages" / "emergency.txt") << text << "\r\nSecond line\r\n";
    TEmailRobot robot;
    auto reply = Feed(robot, Execute("CREATE PAGE emergency.mvq\nCREATE PAGE missing.mvq\n"));
    EXPECT_TRUE(Has(reply, "Creating text page: " + (root.Path / "Pages" / "emergency.mvq").string()));
    EXPECT_TRUE(Has(reply, "Could not find text file: " + (root.Path / "Pages" / "missing.txt").string()));
    std::unique_ptr<TTextPage> page = LoadPageFile((root.Path / "Pages" / "emergency.mvq").string());
    ASSERT_NE(page, nullptr);
    int lines = 0, top = -1;
    std::string joined;
    for (TTextLine* l = page->FirstLine; l != nullptr; l = l->Next) {
        ++lines;
        ASSERT_NE(l->FirstPhrase, nullptr);
        EXPECT_GE(l->Rect.Left, 0);
        EXPECT_LE(l->Rect.Right, page->Width);
        EXPECT_NEAR(l->Rect.Left, page->Width - l->Rect.Right, 1); // centred
        EXPECT_GT(l->Rect.Top, top);
        top = l->Rect.Top;
        EXPECT_EQ(l->FirstPhrase->Color, TColor(0xFFFFFF));
        joined += std::string(l->FirstPhrase->Text) + " ";
    }
    EXPECT_GT(lines, 5);
    const std::string total = "Created a total of " + std::to_string(lines) + " line(s), (";
    EXPECT_TRUE(std::any_of(reply.begin(), reply.end(), [&](const std::string& l) { return l.rfind(total, 0) == 0; }));
    // Broken at blanks and punctuation: no word is cut.
    EXPECT_NE(joined.find("Storm warning for the valley, stay indoors."), std::string::npos);
    EXPECT_NE(joined.find("Second line"), std::string::npos);
    DisplayAreaRect = keptArea;
    DisplayAreaSet = keptSet;
}

TEST(RemoteEmailRobot, AdaptersAreTheDisplayWindowsAndTheirSchedules)
{
    TestApplication();
    TMailRoot root;
    InstallEmailHooks();
    {
        TSchedChain chain;
        auto* entry = new TSched();
        entry->Mode = smFile;
        entry->SetFileName(".\\Pages\\first.mvq");
        entry->Parm = 5;
        AppendSched(chain, entry);
        TFileStream out((root.Path / "Pages" / "live.scd").string(), fmCreate);
        WriteSchedule(out, chain.get());
    }
    auto view = std::make_unique<TfrmView>();
    view->SetSlot(3);
    ASSERT_TRUE(view->FRunner);
    view->FRunner->FSchedulePath = (root.Path / "Pages" / "live.scd").string();
    TEmailRobot robot;
    auto reply = Feed(robot, Execute("LIST ADAPTER 3\nMODIFY ADAPTER 3\nADD PAGE 10 second.mvq\nMODIFY END\n"
                                     "LIST ADAPTER 4\n"));
    EXPECT_TRUE(Has(reply, "Adapter 3 is displaying schedule: .\\Pages\\live.scd")) << ::testing::PrintToString(reply);
    EXPECT_TRUE(Has(reply, "Adapter 4 is not running a schedule"));
    // The change reached the schedule the window plays.
    TFileStream in((root.Path / "Pages" / "live.scd").string(), fmOpenRead);
    TSchedChain back = ReadSchedule(in, true, nullptr);
    int pages = 0;
    for (TSched* e = back.get(); e != nullptr; e = e->Next)
        pages += e->Mode == smFile;
    EXPECT_EQ(pages, 2);
    view.reset();
}

// A POP3 server that never greets: the poll's waits serve the GUI thread's events (the
// display's timers go on) and a poll that comes meanwhile is refused, not nested.
TEST(RemoteEmailRobot, ASilentServerDoesNotStillTheDisplay)
{
    TestApplication();
    TMailRoot root;
    sockaddr_in a{};
    const int listener = ListenOnLoopback(a);
    ASSERT_GE(listener, 0);
    std::atomic<bool> release{false};
    std::thread server([&] {
        int fd = accept(listener, nullptr, nullptr);
        for (int i = 0; i < 1500 && !release; ++i)
            poll(nullptr, 0, 20);
        close(fd);
    });
    using namespace InternetSettings;
    const auto saved = std::make_tuple(MailServer, MailPort);
    MailServer = "127.0.0.1";
    MailPort = ntohs(a.sin_port);
    TEmailRobot robot;
    int ticks = 0;
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (++ticks == 5)
            robot.PollMailbox(); // the heartbeat's next poll
        if (ticks == 20)
            release = true;
    });
    timer.start();
    robot.PollMailbox();
    timer.stop();
    server.join();
    close(listener);
    EXPECT_GE(ticks, 20);
    EXPECT_NE(std::find(robot.LogLines.begin(), robot.LogLines.end(), "Cannot execute while already running"),
              robot.LogLines.end());
    std::tie(MailServer, MailPort) = saved;
}

// RUN ADAPTER takes only names the path check allows, as every other request does: a name
// that leads out of the data root, an absolute one, or a protected file is refused in the
// reply and no adapter is told to play it, even where the file exists.
TEST(RemoteEmailRobot, RunAdapterRefusesNamesOutsideTheDataRoot)
{
    TMailRoot root;
    const fs::path outside = root.Path.parent_path() / ("kym_email_out_" + std::to_string(getpid()));
    fs::create_directories(outside / "in");
    std::ofstream(outside / "x.scd") << "schedule";
    std::ofstream(root.Path / "kym.ini") << "[System]\n";
    std::ofstream(root.Path / "Pages" / "ok.scd") << "schedule";
    TEmailRobot robot;
    std::vector<AnsiString> played;
    EmailDisplay().HasWindow = [](int n) { return n == 0; };
    EmailDisplay().Play = [&](int, const AnsiString& schedule) { played.push_back(schedule); };
    const fs::path before = fs::current_path();
    fs::current_path(root.Path / "Pages");
    const std::string up = "..\\..\\" + outside.filename().string() + "\\x.scd";
    const std::string absolute = (outside / "x.scd").string();
    for (const std::string& name : {up, absolute, std::string("kym.ini"), std::string(".\\kym.ini"),
                                    std::string("..\\kym.ini")}) {
        for (const char* adapter : {"0", "*"}) {
            const auto reply = Feed(robot, Execute("RUN ADAPTER " + std::string(adapter) + " " + name + "\n"));
            EXPECT_TRUE(Has(reply, "Refused file name: " + name)) << name;
            for (const auto& line : reply)
                EXPECT_EQ(line.find("Running Schedule"), std::string::npos) << name << ": " << line;
        }
    }
    EXPECT_TRUE(played.empty()) << played.front();
    // The check lets a name inside through.
    Feed(robot, Execute("RUN ADAPTER 0 .\\Pages\\ok.scd\n"));
    EXPECT_EQ(played.size(), 1u);
    fs::current_path(before);
    fs::remove_all(outside);
    EmailDisplay() = TEmailDisplay();
}

// RUN ADAPTER hands the display the schedule's path as resolved, not the name as written:
// that one would be taken relative to the current folder (Pages, while a schedule plays).
TEST(RemoteEmailRobot, RunAdapterPlaysTheResolvedSchedule)
{
    TMailRoot root;
    std::ofstream(root.Path / "Pages" / "big.scd") << "schedule";
    TEmailRobot robot;
    AnsiString played;
    EmailDisplay().HasWindow = [](int n) { return n == 0; };
    EmailDisplay().Play = [&](int, const AnsiString& schedule) { played = schedule; };
    const fs::path before = fs::current_path();
    fs::current_path(root.Path / "Pages");
    Feed(robot, Execute("RUN ADAPTER 0 .\\Pages\\big.scd\n"));
    EXPECT_TRUE(fs::exists(played)) << played;
    fs::current_path(before);
    EXPECT_TRUE(fs::equivalent(fs::path(played), root.Path / "Pages" / "big.scd")) << played;
    EmailDisplay() = TEmailDisplay();
}

namespace {

// A POP3 server with one message for the robot's poll: it answers every command, and RETR
// with `message` (the lines, each ended here, then the final "."), which it sends as it likes.
// It remembers whether DELE came after the message.
class TOneMessageServer {
public:
    explicit TOneMessageServer(std::function<void(int fd)> message)
        : FServer([this, message](int fd) {
              TScriptServer::SendText(fd, "+OK ready\r\n");
              std::string pending;
              for (;;) {
                  const size_t eol = pending.find("\r\n");
                  if (eol == std::string::npos) {
                      const std::string got = TScriptServer::ReadUntil(fd, "\r\n", 10000);
                      if (got.empty())
                          return;
                      pending += got;
                      continue;
                  }
                  const std::string command = pending.substr(0, eol);
                  pending.erase(0, eol + 2);
                  if (command.rfind("STAT", 0) == 0)
                      TScriptServer::SendText(fd, "+OK 1 1000\r\n");
                  else if (command.rfind("RETR", 0) == 0) {
                      TScriptServer::SendText(fd, "+OK\r\n");
                      message(fd);
                      TScriptServer::SendText(fd, ".\r\n");
                      Retrieved = true;
                  } else {
                      Deleted = Deleted || (Retrieved && command.rfind("DELE 1", 0) == 0);
                      TScriptServer::SendText(fd, "+OK\r\n");
                      if (command.rfind("QUIT", 0) == 0)
                          return;
                  }
              }
          })
    {
        using namespace InternetSettings;
        FSaved = std::make_tuple(MailServer, MailPort, MailAccount);
        MailServer = "127.0.0.1";
        MailPort = FServer.Port;
        MailAccount = "user";
    }
    ~TOneMessageServer()
    {
        using namespace InternetSettings;
        std::tie(MailServer, MailPort, MailAccount) = FSaved;
    }
    std::atomic<bool> Retrieved{false}, Deleted{false};

private:
    TScriptServer FServer;
    std::tuple<AnsiString, int32_t, AnsiString> FSaved;
};

// Sends all of the text, however long the client takes to read it.
void SendWhole(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t n = send(fd, text.data(), text.size(), MSG_NOSIGNAL);
        if (n <= 0)
            return;
        text.remove_prefix(size_t(n));
    }
}

} // namespace

// A POP3 server that drips the message a line at a time: while the robot waits for each next
// line the GUI thread's timers go on, and the message is read whole. Each line goes out 150 ms
// after the one before, or later on a busy machine, once the timer has ticked three times
// meanwhile (or 5 s have passed: a thread held up by the wait never ticks).
TEST(RemoteEmailRobot, ADrippingServerDoesNotStillTheDisplay)
{
    TestApplication();
    TMailRoot root;
    std::atomic<int> ticks{0};
    const std::vector<std::string> lines = {"From: a@b", "Subject: nothing", "Content-Type: multipart/mixed; boundary=\"B\"",
                                            "", "--B", "", "one", "two", "--B--"};
    // The ticks seen by the time each line went out.
    std::vector<int> seen;
    TOneMessageServer server([&](int fd) {
        int before = ticks;
        for (const auto& line : lines) {
            TScriptServer::Pause(150);
            for (int waited = 150; waited < 5000 && ticks - before < 3; waited += 10)
                TScriptServer::Pause(10);
            before = ticks;
            seen.push_back(before);
            TScriptServer::SendText(fd, line + "\r\n");
        }
    });
    TEmailRobot robot;
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start();
    robot.PollMailbox();
    timer.stop();
    EXPECT_TRUE(server.Deleted);
    ASSERT_EQ(seen.size(), lines.size());
    // Every wait for a line (after the first, which includes logging in) saw the timers go on.
    for (size_t i = 1; i < seen.size(); ++i)
        EXPECT_GE(seen[i] - seen[i - 1], 3) << "while waiting for line " << i;
    size_t offset = 0;
    for (size_t i = 0; i + 1 < lines.size(); ++i)
        offset += lines[i].size() + 2;
    EXPECT_TRUE(Has(std::vector<std::string>(robot.LogLines.begin(), robot.LogLines.end()),
                    "Multi-Part Termination @" + std::to_string(offset) + " line=6"));
}

// A 40 MB message: the GUI thread's timers go on while it is read (also while the server
// holds back its second half), it is read in linear time (dropping each line read from the
// front of what was received made it hours), and it arrives whole: the final boundary is seen
// at the offset and line that follow from every line before it.
TEST(RemoteEmailRobot, AFortyMegabyteMessageDoesNotStillTheDisplay)
{
    TestApplication();
    TMailRoot root;
    std::string head = "From: a@b\r\nSubject: nothing\r\nContent-Type: multipart/mixed; boundary=\"B\"\r\n\r\n--B\r\n\r\n";
    const std::string line(76, 'x');
    std::string body;
    int lines = 0;
    while (body.size() < (40u << 20)) {
        body += line;
        body += std::to_string(lines++ % 10);
        body += "\r\n";
    }
    std::atomic<int> ticks{0};
    std::atomic<bool> heldBack{false};
    int ticksWhileHeldBack = 0;
    TOneMessageServer server([&](int fd) {
        SendWhole(fd, head);
        SendWhole(fd, std::string_view(body).substr(0, body.size() / 2));
        // Half the message is out: the GUI thread is served while the robot waits for more
        // (a few ticks, or give up after a while).
        heldBack = true;
        const int before = ticks;
        for (int i = 0; i < 500 && ticks - before < 5; ++i)
            TScriptServer::Pause(10);
        ticksWhileHeldBack = ticks - before;
        SendWhole(fd, std::string_view(body).substr(body.size() / 2));
        SendWhole(fd, "--B--\r\n");
    });
    TEmailRobot robot;
    QTimer timer;
    timer.setInterval(10);
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    // Reading it takes a few seconds; a read that is not linear takes hours: fail fast then.
    std::mutex mutex;
    std::condition_variable done;
    bool polled = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(mutex);
        if (!done.wait_for(lock, std::chrono::seconds(90), [&] { return polled; })) {
            std::fprintf(stderr, "FAILED: the 40 MB message was not read within 90 s\n");
            std::_Exit(1);
        }
    });
    timer.start();
    robot.PollMailbox();
    timer.stop();
    {
        std::lock_guard<std::mutex> lock(mutex);
        polled = true;
    }
    done.notify_one();
    watchdog.join();
    EXPECT_TRUE(heldBack);
    EXPECT_GE(ticksWhileHeldBack, 5);
    EXPECT_TRUE(server.Deleted);
    // Offsets count every line of the message with its line end; the body's lines are the
    // blank one after the headers, "--B", the blank one after it, the filler and "--B--".
    const size_t offset = head.size() + body.size();
    EXPECT_TRUE(Has(std::vector<std::string>(robot.LogLines.begin(), robot.LogLines.end()),
                    "Multi-Part Termination @" + std::to_string(offset) + " line=" + std::to_string(lines + 4)));
}

// A message is acted on up to the robot's bound and passed over beyond it: read to its end
// (the next command still gets its own answer), no reply, deleted as any other message.
TEST(RemoteEmailRobot, AMessageOverTheBoundIsReadToItsEndAndPassedOver)
{
    TMailRoot root;
    std::string text = "From: a@b\r\nSubject: Help\r\n\r\n";
    for (int i = 0; i < 200; ++i)
        text += "line " + std::to_string(i) + "\r\n";
    struct TCase {
        int64_t Bound;
        bool Replied;
    };
    for (const TCase c : {TCase{int64_t(text.size()), true}, TCase{int64_t(text.size()) - 1, false}}) {
        TOneMessageServer server([&text](int fd) { SendWhole(fd, text); });
        TEmailRobot robot;
        robot.MaxMessageBytes = c.Bound;
        bool replied = false;
        robot.OnReply = [&replied](const TEmailRobot&) { replied = true; };
        robot.PollMailbox();
        const std::vector<std::string> log(robot.LogLines.begin(), robot.LogLines.end());
        EXPECT_EQ(replied, c.Replied) << c.Bound;
        EXPECT_EQ(Has(log, "Message 1 larger than " + std::to_string(c.Bound) + " bytes: passed over"), !c.Replied)
            << c.Bound;
        EXPECT_TRUE(server.Deleted) << c.Bound;
    }
}

// A server that answers RETR with "+OK" and then says nothing: the poll gives up after the
// robot's time-out of silence, deletes nothing (the server's next words could still be the
// message) and says QUIT. The server waits half a minute before it gives up on the robot.
TEST(RemoteEmailRobot, AServerSilentAfterRetrDoesNotHoldThePoll)
{
    TMailRoot root;
    std::vector<std::string> commands;
    std::atomic<bool> heldOn{false};
    TScriptServer server([&](int fd) {
        TScriptServer::SendText(fd, "+OK ready\r\n");
        int wait = 10000;
        for (;;) {
            const std::string got = TScriptServer::ReadUntil(fd, "\r\n", wait);
            if (got.empty()) {
                heldOn = wait > 10000;
                return;
            }
            commands.push_back(got.substr(0, got.find("\r\n")));
            if (got.rfind("STAT", 0) == 0)
                TScriptServer::SendText(fd, "+OK 2 100\r\n");
            else if (got.rfind("RETR", 0) == 0) {
                TScriptServer::SendText(fd, "+OK\r\n");
                wait = 30000;
            } else {
                TScriptServer::SendText(fd, "+OK\r\n");
                if (got.rfind("QUIT", 0) == 0)
                    return;
            }
        }
    });
    using namespace InternetSettings;
    const auto saved = std::make_tuple(MailServer, MailPort, MailAccount);
    MailServer = "127.0.0.1";
    MailPort = server.Port;
    MailAccount = "user";
    TEmailRobot robot;
    robot.ServerTimeOut = 1;
    robot.PollMailbox();
    std::tie(MailServer, MailPort, MailAccount) = saved;
    EXPECT_FALSE(heldOn) << "the poll waited on the silent server until it gave up";
    EXPECT_EQ(commands.back(), "QUIT");
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "RETR 1"), 1);
    for (const auto& command : commands)
        EXPECT_NE(command.rfind("DELE", 0), 0u) << command;
    EXPECT_TRUE(Has(std::vector<std::string>(robot.LogLines.begin(), robot.LogLines.end()), "Message 1 not received"));
}
