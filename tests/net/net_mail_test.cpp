// POP3 against a small python peer and SMTP against aiosmtpd, with the sent mail parsed back
// by python's email package.
#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/uBase64.h"
#include "net/uSimpleMail.h"
#include "tests/net/net_peers.h"

using namespace kym;
using namespace kym::testnet;

namespace {

// Reads in binary mode, so the bytes arrive as stored and line endings are left for Lines to
// handle.
std::string MailFileText(const std::string& name)
{
    std::ifstream f(name, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Splits at LF and drops one CR before it, so CR LF and LF text compare alike: "a\r\n\r\nb" gives
// "a", "", "b". Blank lines are kept, but a final line end adds no empty entry.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::stringstream s(text);
    std::string line;
    while (std::getline(s, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// Runs the command through the shell and collects its standard output until end of file; the exit
// status is dropped.
std::string RunCommand(const std::string& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

// Matches whole lines, not substrings, so a header with anything extra in it does not count as
// found.
bool Has(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(NetMail, Pop3RetrieveUnstuffsDotsAndFoldsHeaders)
{
    std::string dir = ScratchDir("maildir");
    // Each temporary stream closes its file at the end of the statement, so the mails are complete
    // on disk before the peer starts.
    std::ofstream(dir + "/1") << "Subject: first\nX-Folded: part one\n\tpart two\n\nbody\n.\n..two dots\n.lead\nend\n";
    std::ofstream(dir + "/2") << "Subject: second\n\nx\n";
    std::ofstream(dir + "/3") << "Subject: third\n\ny\n";
    TPeer peer;
    ASSERT_TRUE(peer.Start({Python(), PeersDir() + "/pop3d.py", "--maildir", dir}));

    TSimplePOP pop;
    ASSERT_TRUE(pop.Connect("127.0.0.1", peer.Port));
    // A refused login must leave the connection usable, since the next attempt runs on the same
    // one.
    EXPECT_FALSE(pop.Login("user", "nope"));
    EXPECT_FALSE(pop.LoggedIn);
    ASSERT_TRUE(pop.Login("user", "pass"));
    EXPECT_EQ(pop.MessageCount, 3);

    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<std::string> lines;
    std::vector<int64_t> offsets;
    pop.OnHeader = [&](TObject*, const AnsiString& n, const AnsiString& v) { headers.emplace_back(n, v); };
    pop.OnTransfer = [&](TObject*, int64_t before, const AnsiString& t, bool) {
        lines.push_back(t);
        offsets.push_back(before);
    };
    TStringStream stream;
    ASSERT_TRUE(pop.RetrieveMessage(&stream, 1, 5));
    // A folded line is reported as a further header under the same name with its leading tab
    // removed, while the stream below keeps the tab.
    std::vector<std::pair<std::string, std::string>> expectedHeaders = {
        {"Subject", "first"}, {"X-Folded", "part one"}, {"X-Folded", "part two"}};
    EXPECT_EQ(headers, expectedHeaders);
    // On the wire: "..", "...two dots", "..lead"; a lone "." ends the message.
    EXPECT_EQ(lines, (std::vector<std::string>{"", "body", ".", "..two dots", ".lead", "end", ""}));
    EXPECT_EQ(offsets.front(), 47);   // three header lines with CR LF before the blank line
    EXPECT_EQ(stream.DataString(),
              "Subject: first\r\nX-Folded: part one\r\n\tpart two\r\n\r\nbody\r\n.\r\n..two dots\r\n.lead\r\nend\r\n\r\n");

    EXPECT_FALSE(pop.RetrieveMessage(nullptr, 9, 5));
    EXPECT_TRUE(pop.DeleteMessage(2));
    // The embedded CR LF would smuggle in a second command, so the whole text must be refused;
    // files 1 and 3 still existing afterwards show that neither DELE took effect.
    EXPECT_FALSE(pop.SendCommand("DELE 3\r\nDELE 1", 5, true));
    // POP3 carries out deletions only at QUIT, so the files can be checked only after this.
    pop.Quit();
    EXPECT_FALSE(std::filesystem::exists(dir + "/2"));
    EXPECT_TRUE(std::filesystem::exists(dir + "/1"));
    EXPECT_TRUE(std::filesystem::exists(dir + "/3"));
}

// Gives each test its own SMTP server, an emptied output folder and a client already past HELO, so
// the stored messages are numbered from 1 in every test.
class NetMailSmtp : public ::testing::Test {
protected:
    void SetUp() override
    {
        Out = ScratchDir("smtp-out");
        ASSERT_TRUE(Peer.Start({Python(), PeersDir() + "/smtpd.py", "--out", Out}));
        // Set before Connect so that the log covers the session from its start.
        smtp.SetOnDebug([this](TObject*, const AnsiString& t) { Log.push_back(t); });
        ASSERT_TRUE(smtp.Connect("127.0.0.1", Peer.Port));
        ASSERT_TRUE(smtp.Helo("kym.test"));
    }
    // Turns stored message n into lines that begin with HEADER, BODY or PART, for exact comparison
    // through Has.
    std::vector<std::string> Parsed(int n)
    {
        return Lines(RunCommand(Python() + " " + PeersDir() + "/parsemail.py " + Out + "/" + std::to_string(n) + ".eml"));
    }
    std::string Out;
    // Declared before smtp, so it is destroyed after it and the server outlives the client.
    TPeer Peer;
    TSimpleSMTP smtp;
    std::vector<std::string> Log;
};

TEST_F(NetMailSmtp, MessageWithAttachmentParsesBack)
{
    smtp.From = "Kym Unit <unit@kym.test>";
    // The CR and the LF must each become a space, which is why the expected subject has two spaces
    // before "Bcc:" and no such header appears.
    smtp.Subject = "Status\r\nBcc: evil@x.test";
    smtp.AddRecipient("Ops <ops@kym.test>", rkTo);
    smtp.AddRecipient("cc@kym.test", rkCc);
    smtp.AddRecipient("hidden@kym.test", rkBcc);
    // The server turns this one down; the send still succeeds for the others, and the address is
    // missing from the envelope.
    smtp.AddRecipient("refused@kym.test", rkTo);
    // The third entry holds a lone dot between line ends, which would end the SMTP data early if
    // sent as it is. It must come back as three body lines.
    smtp.BodyLines = {"first line", ".starts with a dot", "two\r\n.\r\nlines", "last"};
    std::string bytes;
    // The values wrap at 256 (i = 37 gives 259, stored as 3) and include NUL, LF, CR and bytes
    // above 127, so any text conversion of the attachment would show.
    for (int i = 0; i < 100; ++i)
        bytes += char(i * 7);
    // The quote and the backslash are special inside a quoted header parameter, so the name
    // survives only if both are escaped.
    std::string attached = ScratchDir("attached") + "/we\"ird\\name.bin";
    std::ofstream(attached, std::ios::binary) << bytes;
    ASSERT_NE(smtp.AttachFile(attached), nullptr);
    ASSERT_TRUE(smtp.SendMessage(15));
    EXPECT_TRUE(smtp.Attachments.empty());

    // The sender comes first, then the accepted recipients in the order added, as bare addresses
    // without display names.
    EXPECT_EQ(Lines(MailFileText(Out + "/1.env")),
              (std::vector<std::string>{"unit@kym.test", "ops@kym.test", "cc@kym.test", "hidden@kym.test"}));
    auto parsed = Parsed(1);
    EXPECT_TRUE(Has(parsed, "HEADER Subject: Status  Bcc: evil@x.test"));
    EXPECT_FALSE(Has(parsed, "HEADER Bcc: evil@x.test"));
    EXPECT_TRUE(Has(parsed, "HEADER To: Ops <ops@kym.test>"));
    EXPECT_TRUE(Has(parsed, "HEADER Cc: cc@kym.test"));
    EXPECT_TRUE(Has(parsed, "HEADER From: Kym Unit <unit@kym.test>"));
    for (const char* body : {"BODY first line", "BODY .starts with a dot", "BODY two", "BODY .", "BODY lines", "BODY last"})
        EXPECT_TRUE(Has(parsed, body)) << body;
    EXPECT_TRUE(Has(parsed, "PART application/octet-stream we\"ird\\name.bin 100 00070e151c232a31"));

    // Base64 lines of 57 bytes (76 characters), padded only at the end.
    auto raw = Lines(MailFileText(Out + "/1.eml"));
    // 100 bytes encode to 136 characters: a full line of 76, then 60 for the remaining 43 bytes.
    std::string all = Base64Encode(bytes);
    EXPECT_TRUE(Has(raw, all.substr(0, 76)));
    EXPECT_TRUE(Has(raw, all.substr(76)));
}

TEST_F(NetMailSmtp, PlainMessageHasNoMultipartAndBadAddressesAreNotSent)
{
    smtp.From = "unit@kym.test";
    smtp.AddRecipient("a@kym.test", rkTo);
    smtp.BodyLines = {"hello"};
    ASSERT_TRUE(smtp.SendMessage(15));
    auto parsed = Parsed(1);
    EXPECT_TRUE(std::none_of(parsed.begin(), parsed.end(), [](auto& l) { return l.rfind("HEADER Content-Type", 0) == 0; }));
    // "hello" is 5 bytes, plus 2 or 1 for the line end, as either CR LF or LF is accepted.
    EXPECT_TRUE(Has(parsed, "PART text/plain None 7 68656c6c6f0d0a") || Has(parsed, "PART text/plain None 6 68656c6c6f0a"));

    // Drops the entries of the successful send, so the check below sees only what the two refused
    // calls logged.
    Log.clear();
    EXPECT_FALSE(smtp.MailFrom("x@kym.test>\r\nRCPT TO:<victim@kym.test"));
    // The explicit length of 12 keeps the NUL and the "x" after the 10 address characters; without
    // it the string would stop at the NUL.
    EXPECT_FALSE(smtp.RcptTo(std::string("v@kym.test\0x", 12)));
    EXPECT_TRUE(std::none_of(Log.begin(), Log.end(), [](auto& l) { return l.rfind("Command:", 0) == 0; }));
    smtp.From = "unit@kym.test\r\nRCPT TO:<victim@kym.test>";
    smtp.AddRecipient("a@kym.test", rkTo);
    EXPECT_FALSE(smtp.SendMessage(15));
    // A second accepted message would have been stored under this number.
    EXPECT_FALSE(std::filesystem::exists(Out + "/2.eml"));
    EXPECT_EQ(TSimpleSMTP::EnvelopeAddress("Name <a@b>"), "<a@b>");
    EXPECT_EQ(TSimpleSMTP::EnvelopeAddress("a@b"), "<a@b>");
    EXPECT_EQ(TSimpleSMTP::EnvelopeAddress("<a@b>"), "<a@b>");
}

} // namespace
