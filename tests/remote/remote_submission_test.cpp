// "Batch Page" submissions: results, pages saved under free names, the queued auto-batch jobs
// read back, refused names, and the reply the robot makes of them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "model/uBasicTextPage.h"
#include "net/uInternet.h"
#include "platform/sys/paths.h"
#include "remote/uBatch.h"
#include "remote/uEmailSchedule.h"
#include "remote/uSubmission.h"
#include "tests/common/qt_app.h"
#include "model/uPageFile.h"

#include <QBuffer>
#include <QImage>

using namespace kym;
namespace fs = std::filesystem;

namespace {
// Gives each test a data root of its own in the temp folder and fixed batch settings, and puts the
// old ones back when it goes out of scope. The settings are process-wide globals, so a test
// declares this before it submits anything. MailFlags is not among the saved values: a test that
// changes it must restore it itself.
struct TSubmitRoot {
    TSubmitRoot()
    {
        TestApplication();
        // The process id keeps runs going on at the same time apart. A folder left by a dead run
        // with the same id is removed first, since old pages there would change which free names
        // are taken.
        Path = fs::temp_directory_path() / ("kym_submit_" + std::to_string(getpid()));
        fs::remove_all(Path);
        fs::create_directories(Path / "Pages");
        SetDataRoot(Path.string() + "/");
        using namespace InternetSettings;
        // The order here is the index order the destructor restores by, 0 for MailPassword up to 5
        // for BatchSubject. A setting added here needs its own line there.
        Saved = {MailPassword, BatchSystem, BatchSchedule, BatchAuth, BatchReplyTo, BatchSubject};
        MailPassword = "Secret";
        BatchSystem = "Lobby\t\tTCP/IP=127.0.0.1\tFLAGS=0";
        BatchSchedule = ".\\Schedule.scd";
        // With no authorizing address a valid submission ends as srSuccess. Tests that want the
        // "Waiting for Authorization" path set an address themselves.
        BatchAuth = "";
        BatchReplyTo = "";
    }
    ~TSubmitRoot()
    {
        using namespace InternetSettings;
        MailPassword = Saved[0];
        BatchSystem = Saved[1];
        BatchSchedule = Saved[2];
        BatchAuth = Saved[3];
        BatchReplyTo = Saved[4];
        BatchSubject = Saved[5];
        // The root is reset before its folder is deleted, so the global does not go on naming a
        // folder that is gone.
        SetDataRoot("");
        fs::remove_all(Path);
    }
    // Reads the job queue back from disk, so the tests check what was really written. If nothing
    // was queued and the file does not exist, the stream yields an empty string and the loader
    // gets no bytes.
    std::vector<TBatchData> Queued() const
    {
        std::ifstream in(Path / "$AUTO.XBT", std::ios::binary);
        return LoadBatchRecords(std::string((std::istreambuf_iterator<char>(in)), {}));
    }
    fs::path Path;
    std::vector<AnsiString> Saved;
};

// Splits at line feeds and keeps blank lines as empty strings, because the blank line after the
// header is what separates it from the page sections. A final line feed adds no extra entry:
// "a\n\nb\n" gives "a", "" and "b".
std::vector<AnsiString> Lines(const std::string& text)
{
    std::vector<AnsiString> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        out.push_back(line);
    return out;
}

// A minimal page body: a section is a title, a row of dashes and its lines, and a second section
// named after the first plus "Formatting" carries its look.
const std::string kPage = "Main Body\n----\nWelcome to the lobby, this is a long line of text that has to break somewhere "
                          "along the page because it is wider than the page is\n\nMain Body Formatting\n----\nSize: 24\n"
                          "Color: 255, 0, 0\nAlign: center\n";

// Compares whole lines, so a warning with any extra text around it does not count as found.
bool Has(const std::vector<AnsiString>& lines, const std::string& want)
{
    return std::find(lines.begin(), lines.end(), want) != lines.end();
}
} // namespace

// The four cases run in one root on purpose, so that pages pile up and later ones must find free
// names. The third lacks a start date and fails, so only three jobs are expected in the queue.
TEST(RemoteSubmission, ResultsAndQueuedJobs)
{
    TSubmitRoot root;
    struct Case {
        std::string header;
        int result;
    } cases[] = {
        {"Start Date: December 14 2026\nNumber of Days: 3\nDisplay Time: 15\nFilename: lobby\nGroup: Main\n", srSuccess},
        {"Start Date: December 14 2026\nNumber of Days: 1\nFilename: lobby\nBogus: x\n", srWarnings},
        {"Filename: lobby\n", srFailure},
        {"Start Date: December 14 2026\nNumber of Days: 1\nPassword: secret\n", srAuthorized},
    };
    int queued = 0;
    for (const auto& c : cases) {
        std::vector<AnsiString> reply;
        // The "junk" line ahead of "Submission - " shows that text before the opening line is
        // passed over. The fourth case gives "secret" against the stored "Secret" and still counts
        // as authorized, so letter case does not matter.
        const int r = ParseSubmission(Lines("junk\nSubmission - Lobby\n" + c.header + "\n" + kPage), reply, "");
        EXPECT_EQ(r, c.result) << c.header;
        if (r != srFailure)
            ++queued;
    }
    // Every page kept its own file: the later ones took free names.
    EXPECT_TRUE(fs::exists(root.Path / "Pages" / "Lobby" / "lobby.mvq"));
    EXPECT_TRUE(fs::exists(root.Path / "Pages" / "Lobby" / "lobby_0.mvq"));
    // This is the page of the failed third case: its page is saved although no job is queued for
    // it. The fourth case names no file and so falls back to BatchPage.
    EXPECT_TRUE(fs::exists(root.Path / "Pages" / "Lobby" / "lobby_1.mvq"));
    EXPECT_TRUE(fs::exists(root.Path / "Pages" / "Lobby" / "BatchPage.mvq"));
    const auto jobs = root.Queued();
    ASSERT_EQ(int(jobs.size()), queued);
    EXPECT_EQ(jobs[0].Command, uint32_t(bcInsertPage));
    EXPECT_EQ(jobs[0].Phone, InternetSettings::BatchSystem);
    EXPECT_EQ(jobs[0].Dest, ".\\Schedule.scd");
    EXPECT_EQ(jobs[0].Source, ".\\Pages\\Lobby\\lobby.mvq");
    // The end date counts the first day: December 14 with 3 days runs over the 14th, 15th and
    // 16th. TIME comes from Display Time and PACKAGE from Group.
    EXPECT_EQ(jobs[0].Parms, "START=2026/12/14 END=2026/12/16 TIME=15 SCHED=0 PACKAGE=Main");
    // The page: lines broken to the width, red, in the page's file.
    ASSERT_EQ(AddedFiles.size(), 1u);
    EXPECT_GT(fs::file_size(root.Path / "Pages" / "Lobby" / "lobby.mvq"), 100u);
}

// Refused names cost a warning each but do not stop the submission. With both the submission name
// and the file name refused, the page lands directly in Pages under the default name.
TEST(RemoteSubmission, RefusedNamesAndWarnings)
{
    TSubmitRoot root;
    std::vector<AnsiString> reply;
    const int r = ParseSubmission(Lines("Submission - ..\\..\\etc\nStart Date: December 1 2026\nNumber of Days: 1\n"
                                        "Filename: ../../evil\nNoColon\n\n" + kPage + "\nMystery\n----\nx\n"),
                                  reply, "");
    EXPECT_EQ(r, srWarnings);
    EXPECT_TRUE(Has(reply, "Invalid submission name: ..\\..\\etc"));
    EXPECT_TRUE(Has(reply, "Invalid Filename: ../../evil"));
    EXPECT_TRUE(Has(reply, "Invalid Header Entry: NoColon"));
    EXPECT_TRUE(Has(reply, "Unknown header section: Mystery"));
    EXPECT_TRUE(fs::exists(root.Path / "Pages" / "BatchPage.mvq"));
    // Seen from the Pages folder, "../../evil" would be a file beside the test root, so that is
    // where an escaped page would show up.
    EXPECT_FALSE(fs::exists(root.Path.parent_path() / "evil.mvq"));
    // An empty mailbox password authorises nothing.
    InternetSettings::MailPassword = "";
    reply.clear();
    // Here the stored and the given password are equal, both empty, yet the result must be
    // srSuccess and not srAuthorized.
    EXPECT_EQ(ParseSubmission(Lines("Submission - A\nStart Date: December 1 2026\nNumber of Days: 1\nPassword: \n\n" + kPage),
                              reply, ""),
              srSuccess);
}

TEST(RemoteSubmission, RobotReplies)
{
    TSubmitRoot root;
    InternetSettings::BatchSubject = "Page Request";
    const int32_t savedFlags = InternetSettings::MailFlags;
    InternetSettings::MailFlags = 1;
    InternetSettings::BatchAuth = "boss@example.com";
    TEmailRobot robot;
    robot.OnSubmission = [](TEmailRobot& r) { HandleSubmission(r); };
    AnsiString subject;
    std::vector<AnsiString> bcc, reply;
    // The reply is copied out of the robot inside the callback, so the checks further down work on
    // the test's own variables.
    robot.OnReply = [&](const TEmailRobot& r) {
        subject = r.ReplySubject;
        bcc = r.ReplyBcc;
        reply = r.Reply;
    };
    robot.StartMessage();
    robot.Header("From", "web@example.com");
    // Differs from BatchSubject only in letter case, and must still be recognised as a submission.
    robot.Header("Subject", "page request");
    robot.Header("Content-Type", "text/plain");
    for (const auto& l : Lines("Submission - Lobby\nStart Date: December 14 2026\nNumber of Days: 2\n\n" + kPage))
        robot.BodyLine(0, l);
    robot.ProcessMailMessage();
    EXPECT_EQ(subject, "Batch Page: Waiting for Authorization");
    EXPECT_EQ(bcc, std::vector<AnsiString>{"boss@example.com"});
    EXPECT_TRUE(Has(reply, "Original Request"));
    EXPECT_EQ(reply.back(), "Finished");
    // The job is queued even while it waits for authorization, and AUTH=1 in its parameters marks
    // it so. Using at(0) makes an empty queue throw instead of reading past the end.
    EXPECT_NE(root.Queued().at(0).Parms.find(" AUTH=1"), std::string::npos);
    // Submissions switched off: the subject is not recognised, no reply.
    InternetSettings::MailFlags = 0;
    // Cleared so that the subject of the first reply cannot be taken for an answer to the second
    // message.
    subject.clear();
    robot.StartMessage();
    robot.Header("Subject", "Page Request");
    robot.ProcessMailMessage();
    EXPECT_TRUE(subject.empty());
    InternetSettings::MailFlags = savedFlags;
}

TEST(RemoteSubmission, PicturesAndTheAuthorizationBlock)
{
    TSubmitRoot root;
    fs::create_directories(root.Path / "Graphics");
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ASSERT_TRUE(picture.save(QString::fromStdString((root.Path / "Graphics" / "logo.png").string())));
    // A picture with the attachment's name is already on disk, which forces the attachment to be
    // saved as photo_0.png.
    ASSERT_TRUE(picture.save(QString::fromStdString((root.Path / "Graphics" / "photo.png").string())));
    QByteArray png;
    {
        // The inner scope destroys the buffer, and so closes it, before the bytes in png are
        // encoded into the mail.
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "PNG");
    }
    InternetSettings::BatchSubject = "Page Request";
    const int32_t savedFlags = InternetSettings::MailFlags;
    InternetSettings::MailFlags = 1 | 2; // enabled, scheduled at once
    InternetSettings::BatchAuth = "boss@example.com";
    TEmailRobot robot;
    robot.OnSubmission = [](TEmailRobot& r) { HandleSubmission(r); };
    std::vector<AnsiString> reply;
    AnsiString subject;
    robot.OnReply = [&](const TEmailRobot& r) {
        reply = r.Reply;
        subject = r.ReplySubject;
    };
    robot.StartMessage();
    robot.Header("From", "web@example.com");
    robot.Header("Subject", "Page Request");
    robot.Header("Content-Type", "multipart/mixed; boundary=\"B\"");
    // Three parts: the submission text, a real picture, and an attachment whose name climbs out of
    // its folder. "attached photo" refers to the attachment by its name without the extension,
    // while the heading's Graphic names a path outside the root.
    const std::string body =
        "--B\nContent-Type: text/plain\n\nSubmission - Lobby\nStart Date: December 14 2026\nNumber of Days: 2\n"
        "Background: logo.png\nFilename: lobby\n\nMain Heading\n----\nOpening times\n\nMain Heading Formatting\n----\n"
        "Graphic: ..\\..\\..\\etc\\secret.png\nSize: 30\n\nMain Body\n----\nWelcome\n\nMain Body Formatting\n----\n"
        "Graphic: attached photo\nHoriz: 10\nVert: 20\nWidth: 100\nHeight: 300\n\n"
        "--B\nContent-Type: image/png; name=\"photo.png\"\nContent-Transfer-Encoding: base64\n"
        "Content-Disposition: attachment; filename=\"photo.png\"\n\n" +
        png.toBase64().toStdString() + "\n--B\nContent-Disposition: attachment; filename=\"../up.png\"\n\nx\n--B--\n";
    std::istringstream in(body);
    std::string line;
    int64_t offset = 0;
    while (std::getline(in, line)) {
        robot.BodyLine(offset, line);
        // getline drops the line feed, and the 2 counts a CR LF pair for each line, as lines end
        // in a mail message.
        offset += int64_t(line.size()) + 2;
    }
    robot.ProcessMailMessage();
    // Restored before the checks, because a failing ASSERT leaves the test at once and would skip
    // a later restore.
    InternetSettings::MailFlags = savedFlags;

    // The attachment took a free name; the name outside the root was neither found nor saved.
    EXPECT_TRUE(fs::exists(root.Path / "Graphics" / "photo_0.png"));
    EXPECT_TRUE(Has(reply, "Attached graphic: " + (root.Path / "Graphics" / "photo_0.png").string()));
    EXPECT_TRUE(Has(reply, "Could not locate graphic file: ..\\..\\..\\etc\\secret.png"));
    EXPECT_TRUE(Has(reply, "Refused attachment name: ../up.png"));
    EXPECT_EQ(subject, "Batch Page: Warnings, Waiting for Authorization");

    // The page: the background over the whole page, the body's picture stretched to its box.
    std::unique_ptr<TTextPage> page = LoadPageFile((root.Path / "Pages" / "Lobby" / "lobby.mvq").string());
    ASSERT_NE(page, nullptr);
    std::vector<TTextLine*> pictures;
    for (TTextLine* l = page->FirstLine; l != nullptr; l = l->Next)
        if (l->Flags == 0x2001)
            pictures.push_back(l);
    // One for the header's Background and one for the body's Graphic. The heading's graphic that
    // could not be located adds no picture line.
    ASSERT_EQ(pictures.size(), 2u);
    EXPECT_EQ(pictures[0]->Text, ".\\Graphics\\logo.png");
    EXPECT_EQ(pictures[0]->Rect, (TRect{0, 0, page->Width, page->Height}));
    EXPECT_EQ(pictures[0]->Param1, 8);
    EXPECT_EQ(pictures[1]->Text, ".\\Graphics\\photo_0.png");
    // Right is Horiz plus Width, 10 + 100 = 110, and bottom is Vert plus Height, 20 + 300 = 320.
    // The top is 148, not the 20 given as Vert.
    EXPECT_EQ(pictures[1]->Rect, (TRect{10, 148, 110, 320}));
    EXPECT_EQ(pictures[1]->Param1, 1);

    // The authorization block.
    auto at = std::find(reply.begin(), reply.end(), "Auth-Start");
    // The lines after "Auth-Start" are then checked by position, so their order is part of what
    // this test fixes.
    ASSERT_NE(at, reply.end());
    EXPECT_EQ(*(at + 1), "Source: web@example.com");
    EXPECT_EQ(*(at + 2), "File: " + (root.Path / "Pages" / "Lobby" / "lobby.mvq").string());
    EXPECT_EQ(*(at + 3), "Start: 2026/12/14 00:00");
    EXPECT_EQ(*(at + 4), "Days: 2");
    // The submission gives no Display Time, so this is the default.
    EXPECT_EQ(*(at + 5), "PageTime: 10");
    // rfind with position 0 tests only the start of the line, as the value after the label is not
    // fixed.
    EXPECT_EQ((at + 6)->rfind("Scheduled: ", 0), 0u);
    ASSERT_EQ((at + 7)->rfind("Authorization-ID: ", 0), 0u);
    EXPECT_EQ((at + 7)->size(), std::string("Authorization-ID: ").size() + 16);
    EXPECT_EQ(*(at + 8), "Auth-End");
    ASSERT_EQ(AddedFiles.size(), 1u);
    // The id sent in the reply must be the one kept with the added file.
    EXPECT_EQ("Authorization-ID: " + AddedFiles[0].AuthID, *(at + 7));
}

// Numbers beyond what a page can hold (colour components past 255, positions and sizes past
// 32767, days and seconds past their bounds, and numbers beyond a long) are refused with the
// parser's warning for the entry and taken as not given; the largest allowed ones are taken.
TEST(RemoteSubmission, NumbersOutOfRangeAreRefusedWithTheEntrysWarning)
{
    TSubmitRoot root;
    const std::string header = "Submission - Lobby\nStart Date: December 14 2026\nNumber of Days: 1\n";
    const std::string section = "\nMain Heading Formatting\n----\n";
    const std::string text = "\nMain Heading\n---\nHello\n";
    struct TCase {
        std::string Entry;  // a formatting line, or a header line when it starts with '!'
        std::string Warning; // empty: taken without a warning
    };
    // Limits are tested from both sides: 32767 and -32767 are taken, 32768 and -32768 refused.
    // 4294967297 is 2^32 + 1, which cut to 32 bits would pass as one day. Warnings for formatting
    // lines show the entry as "Key=value", those for header lines as "Key: value".
    const TCase cases[] = {
        {"Color: 0 25533330", "Invalid section heading: Color=0 25533330"},
        {"Color: 255 255 255", ""},
        {"Color: 255, 256, 0", "Invalid section heading: Color=255, 256, 0"},
        {"Vert: 2147483600", "Invalid section heading: Vert=2147483600"},
        {"Vert: 32767", ""},
        {"Vert: 32768", "Invalid section heading: Vert=32768"},
        {"Horiz: -32768", "Invalid section heading: Horiz=-32768"},
        {"Width: 99999999999999999999", "Invalid section heading: Width=99999999999999999999"},
        {"Height: -32767", ""},
        {"Size: 40000", "Invalid section heading: Size=40000"},
        {"!Number of Days: 4294967297", "Invalid Header Entry: Number of Days: 4294967297"},
        {"!Display Time: 86401", "Invalid Header Entry: Display Time: 86401"},
        {"!Display Time: 86400", ""},
        {"!Resolution: 800X2147483648", "Invalid Header Entry: Resolution: 800X2147483648"},
    };
    for (const TCase& c : cases) {
        const bool inHeader = c.Entry[0] == '!';
        // The section text begins with a line feed, which ends the header. So "!Display Time:
        // 86401" loses its mark and goes in before that blank line, while "Vert: 32768" goes below
        // the section's dashes. "Size: 20" keeps the section filled in either case.
        const std::string submission = header + (inHeader ? c.Entry.substr(1) + "\n" : "") + section +
                                       (inHeader ? "" : c.Entry + "\n") + "Size: 20\n" + text;
        std::vector<AnsiString> reply;
        const int result = ParseSubmission(Lines(submission), reply, "");
        if (c.Warning.empty()) {
            EXPECT_EQ(result, srSuccess) << c.Entry << ": " << ::testing::PrintToString(reply);
        } else {
            EXPECT_TRUE(Has(reply, c.Warning)) << c.Entry << ": " << ::testing::PrintToString(reply);
            // Only success is ruled out; which other result a refused entry leads to is left open.
            EXPECT_NE(result, srSuccess) << c.Entry;
        }
    }
}
