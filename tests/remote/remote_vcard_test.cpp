// The desktop's vCard exports read into address-book entries: the three versions' ways of
// writing names, numbers and text, and the bounds that keep an outside file in check.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "remote/uVCard.h"

namespace kym {
namespace {

struct TCardCase {
    const char* What;
    const char* Text;
    const char* Name;
    const char* Phone;
    const char* Notes;
};

TEST(VCard, NamesNumbersAndNotesOfEachVersion)
{
    const TCardCase cases[] = {
        {"3.0 with a preferred work number", "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Ada Lovelace\r\nTEL;TYPE=CELL:111\r\n"
         "TEL;TYPE=WORK,PREF:222\r\nEND:VCARD\r\n", "Ada Lovelace", "222", "Phone (cell): 111"},
        {"4.0: no FN, N given and family; a tel: URI", "BEGIN:VCARD\nVERSION:4.0\nN:Babbage;Charles;;;\n"
         "TEL;VALUE=uri;TYPE=\"voice,home\":tel:+1-555-0100\nEND:VCARD\n", "Charles Babbage", "+1-555-0100", ""},
        {"2.1 bare types, the voice number before a fax", "BEGIN:VCARD\nVERSION:2.1\nFN:Lab\nTEL;FAX:333\n"
         "TEL;VOICE:444\nEND:VCARD\n", "Lab", "444", "Phone (fax): 333"},
        {"folded lines and escapes", "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Grace \r\n Hopper\r\nNOTE:one\\, two\\nthree\\;\r\n"
         "END:VCARD\r\n", "Grace Hopper", "", "one, two\nthree;"},
        {"2.1 quoted-printable with a soft break, UTF-8 text",
         "BEGIN:VCARD\nVERSION:2.1\nFN;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:Jos=C3=A9 =\nM=C3=BCller\nEND:VCARD\n",
         "Jos\xE9 M\xFCller", "", ""},
        {"UTF-8 by default, a byte-order mark", "\xEF\xBB\xBF" "BEGIN:VCARD\nVERSION:3.0\nFN:Zo\xC3\xAB\nEND:VCARD\n",
         "Zo\xEB", "", ""},
        {"addresses and e-mail in the notes", "BEGIN:VCARD\nVERSION:3.0\nFN:Office\nEMAIL:a@b.example\n"
         "ADR;TYPE=WORK:;;1 Main St;Springfield;;12345;USA\nEND:VCARD\n", "Office", "",
         "E-mail: a@b.example\nAddress (work): 1 Main St, Springfield, 12345, USA"},
        {"only an organisation", "BEGIN:VCARD\nVERSION:3.0\nORG:Acme;Sales\nTEL:9\nEND:VCARD\n", "Acme", "9", ""},
        {"only a number", "BEGIN:VCARD\nVERSION:3.0\nTEL:777\nEND:VCARD\n", "777", "777", ""},
        {"a group prefix and lower-case names", "begin:vcard\nversion:3.0\nitem1.fn:Grouped\nitem1.tel:5\nend:vcard\n",
         "Grouped", "5", ""},
        {"an agent's card gives nothing to the outer one", "BEGIN:VCARD\nVERSION:2.1\nFN:Boss\nAGENT:\n"
         "BEGIN:VCARD\nFN:Assistant\nTEL:1\nEND:VCARD\nTEL:2\nEND:VCARD\n", "Boss", "2", ""},
    };
    for (const TCardCase& c : cases) {
        const std::vector<TPhoneEntry> entries = ParseVCards(c.Text);
        ASSERT_EQ(entries.size(), 1u) << c.What;
        EXPECT_EQ(entries[0].DisplayName, c.Name) << c.What;
        EXPECT_EQ(entries[0].PhoneNumber, c.Phone) << c.What;
        EXPECT_EQ(entries[0].Notes, c.Notes) << c.What;
    }
}

TEST(VCard, BrokenInputGivesWhatItCanAndNeverReadsPastTheText)
{
    // A card without a name or a number, an unterminated card, lines without a colon, a lone
    // quoted-printable '=' at the end.
    const char* text = "garbage\nBEGIN:VCARD\nVERSION:3.0\nNOTE:nothing else\nEND:VCARD\nBEGIN:VCARD\nno colon\n"
                       "FN;ENCODING=QUOTED-PRINTABLE:A=4\nEND:VCARD\nBEGIN:VCARD\nFN:Open";
    const std::vector<TPhoneEntry> entries = ParseVCards(text);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].DisplayName, "A=4");
    EXPECT_TRUE(ParseVCards("").empty());
    EXPECT_TRUE(ParseVCards("END:VCARD\nEND:VCARD\n").empty());
}

TEST(VCard, TheCountOfCardsTheLineLengthAndTheFileSizeAreBounded)
{
    std::string many;
    for (size_t i = 0; i <= kVCardMaxCards; ++i)
        many += "BEGIN:VCARD\nFN:n" + std::to_string(i) + "\nEND:VCARD\n";
    EXPECT_EQ(ParseVCards(many).size(), kVCardMaxCards) << "one card more is left out";

    // A logical line is kept up to the bound; what lies past it is dropped.
    const std::string name(kVCardMaxLineBytes - 3, 'x');
    std::vector<TPhoneEntry> entries = ParseVCards("BEGIN:VCARD\nFN:" + name + "\nEND:VCARD\n");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].DisplayName, std::string(255, 'x')) << "a field keeps 255 bytes";
    std::string folded = "BEGIN:VCARD\nNOTE:";
    for (int i = 0; i < 100; ++i)
        folded += std::string(1000, 'y') + "\n ";
    folded += "\nFN:Folded\nEND:VCARD\n";
    entries = ParseVCards(folded);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].DisplayName, "Folded");
    EXPECT_LE(entries[0].Notes.size(), size_t(4096));

    const std::string dir = testing::TempDir();
    const std::string exact = dir + "exact.vcf", over = dir + "over.vcf";
    std::string body = "BEGIN:VCARD\nFN:Fits\nEND:VCARD\n";
    body.resize(kVCardMaxFileBytes, '\n');
    std::ofstream(exact, std::ios::binary) << body;
    std::ofstream(over, std::ios::binary) << body << '\n';
    AnsiString error;
    ASSERT_TRUE(ReadVCardFile(exact, entries, error)) << error;
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_FALSE(ReadVCardFile(over, entries, error));
    EXPECT_NE(error.find("too large"), AnsiString::npos);
    EXPECT_TRUE(entries.empty());
    std::filesystem::remove(exact);
    std::filesystem::remove(over);
}

// Folded lines (a blank opening the next line) and quoted-printable soft breaks (an '=' ending
// the line) join into one logical line that keeps its bound however many lines add to it: a
// number at the bound's last byte is read whole, one byte further it loses its last digit,
// and far past the bound it is gone.
TEST(VCard, JoinedLinesKeepTheLogicalLineWithinItsBound)
{
    // "TEL;...X-PAD=" padding ":5551234", `length` bytes once joined, in lines of 70 bytes.
    auto card = [](size_t length, bool softBreaks) {
        const std::string head = softBreaks ? "TEL;ENCODING=QUOTED-PRINTABLE;X-PAD=" : "TEL;X-PAD=";
        const std::string number = ":5551234";
        std::string pad(length - head.size() - number.size(), 'a');
        std::string text = "BEGIN:VCARD\r\nFN:Pat\r\n" + head;
        for (size_t at = 0; at < pad.size(); at += 70) {
            text += pad.substr(at, 70);
            text += softBreaks ? "=\r\n" : "\r\n ";
        }
        return text + number + "\r\nEND:VCARD\r\n";
    };
    for (bool softBreaks : {false, true}) {
        SCOPED_TRACE(softBreaks ? "soft breaks" : "folded");
        std::vector<TPhoneEntry> entries = ParseVCards(card(kVCardMaxLineBytes, softBreaks));
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].PhoneNumber, "5551234");
        entries = ParseVCards(card(kVCardMaxLineBytes + 1, softBreaks));
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].PhoneNumber, "555123");
        for (const TPhoneEntry& e : ParseVCards(card(300 * 1024, softBreaks)))
            EXPECT_EQ(e.PhoneNumber.find("555"), AnsiString::npos) << e.PhoneNumber;
    }
}

// A quoted-printable marker is found wherever folds cut it, with any number of its bytes on
// either side of a cut, however many lines it is spread over; its value's soft break then joins
// the next line and the value is decoded.
TEST(VCard, AQuotedPrintableMarkerCutByFoldsIsFound)
{
    const std::string marker = "QUOTED-PRINTABLE";
    const std::string value = ":Jos=C3=A9 =\r\nM=C3=BCller\r\n";
    std::vector<std::pair<std::string, std::string>> cases;
    for (size_t cut = 0; cut <= marker.size(); ++cut)
        cases.emplace_back("cut after " + std::to_string(cut) + " bytes",
                           marker.substr(0, cut) + "\r\n " + marker.substr(cut));
    std::string byteByByte;
    for (char c : marker)
        byteByByte += std::string(1, c) + "\r\n ";
    cases.emplace_back("a fold after every byte", byteByByte);
    for (const auto& [what, folded] : cases) {
        SCOPED_TRACE(what);
        const std::vector<TPhoneEntry> entries =
            ParseVCards("BEGIN:VCARD\r\nVERSION:2.1\r\nFN;CHARSET=UTF-8;ENCODING=" + folded + value + "END:VCARD\r\n");
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].DisplayName, "Jos\xE9 M\xFCller");
    }
}

} // namespace
} // namespace kym
