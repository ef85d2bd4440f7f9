/*
 * Checks notifications from the bytes of a record through its delivery to the settings and
 * conditions around it. Send saves a TNotify and puts the record into the shared block if that
 * exists, is free and is large enough; otherwise it goes out as a UDP datagram. The tests play the
 * service themselves by creating the block, the named event or a loopback socket. Environment
 * variables separate the shared names and the registry, and the fixture sets them before a test
 * body opens any of these. Conditions run against temporary files, a fake disk and a real volume.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <semaphore.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "foundation/uNotifySystem.h"
#include "foundation/uNotifyTypes.h"
#include "foundation/uSharedData.h"
#include "platform/rtl/exceptions.h"
#include "platform/sys/files.h"
#include "platform/sys/ipc.h"
#include "platform/sys/registry.h"

using namespace kym;

namespace {

// Hex text keeps the zero bytes of a record visible when a comparison fails.
AnsiString Hex(const AnsiString& bytes)
{
    static const char* digits = "0123456789abcdef";
    AnsiString out;
    // The bytes must be unsigned: as a signed char, 0xE9 would be negative and index before the
    // digits. Here it gives digits[14] and digits[9], "e9".
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// A UDP receiver on loopback standing in for the service's listener.
class TLoopbackListener {
public:
    // If the socket or the bind fails, FPort stays 0, so a test can tell from Port() that there is
    // no listener.
    TLoopbackListener()
    {
        FFd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the system pick a free port, which getsockname then reads back, so test runs
        // side by side do not collide.
        addr.sin_port = 0;
        if (FFd >= 0 && ::bind(FFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
            socklen_t len = sizeof(addr);
            ::getsockname(FFd, reinterpret_cast<sockaddr*>(&addr), &len);
            FPort = ntohs(addr.sin_port);
        }
    }
    ~TLoopbackListener()
    {
        if (FFd >= 0)
            ::close(FFd);
    }
    int Port() const { return FPort; }
    // One datagram, or false when none came within the generous wait.
    bool Receive(AnsiString& datagram, int timeoutMs = 10000)
    {
        // poll gives 0 on a timeout and -1 on an error, and both count as nothing received.
        pollfd p{FFd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) != 1)
            return false;
        // Larger than any UDP payload over IPv4, so recv cannot cut a datagram short.
        char buffer[65536];
        ssize_t n = ::recv(FFd, buffer, sizeof(buffer), 0);
        if (n < 0)
            return false;
        // The length is passed because records contain zero bytes. An empty datagram also counts
        // as received.
        datagram.assign(buffer, size_t(n));
        return true;
    }

private:
    int FFd = -1;
    int FPort = 0;
};

// Keeps the test's shared blocks, named event and registry apart from everything else.
class NotifyTest : public ::testing::Test {
protected:
    // The process id in both names keeps test programs running at the same time from meeting in
    // the same block, event or registry directory.
    void SetUp() override
    {
        FScope = "notifytest" + std::to_string(::getpid());
        setenv("KYM_IPC_SCOPE", FScope.c_str(), 1);
        FRegDir = std::filesystem::temp_directory_path() / ("kym-notify-reg-" + std::to_string(::getpid()));
        std::filesystem::create_directories(FRegDir);
        setenv("KYM_REGISTRY_DIR", FRegDir.c_str(), 1);
    }
    // Runs after the locals of the test body are gone, so mappings and registry keys are closed
    // before their directory is removed.
    void TearDown() override
    {
        unsetenv("KYM_IPC_SCOPE");
        unsetenv("KYM_REGISTRY_DIR");
        std::filesystem::remove_all(FRegDir);
    }

    // A client that sends only to the loopback listener.
    std::unique_ptr<TNotifySystem> LoopbackClient(const TLoopbackListener& listener)
    {
        // Config() gives access to the client's own settings, so the address and port set here are
        // the ones Send uses.
        auto client = std::make_unique<TNotifySystem>();
        client->Config().Address = "127.0.0.1";
        client->Config().Port = listener.Port();
        return client;
    }

    std::string FScope;
    std::filesystem::path FRegDir;
};

// Copies the bytes because the address may be unaligned, as at offset 17 of a datagram. The result
// is in the machine's byte order.
uint32_t Word32(const uint8_t* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

} // namespace

// --- Records

TEST(NotifyRecord, EmptyMessageCarriesNoPresenceBits)
{
    TNotify message;
    // A new message carries the current time, so a fixed one is needed for a fixed byte string.
    // 45296.5 is noon on 2024/01/05, counted in days from 1899/12/30.
    message.Time = 45296.5;
    EXPECT_EQ(Hex(message.SaveToString()),
        "01010000"           // magic
        "00000000101ee640"   // time
        "00000000"           // no text bytes
        "00000000"           // presence flags
        "00000000");         // end
}

TEST(NotifyRecord, FieldsFollowTheirPresenceBitsInOrder)
{
    TNotify message;
    message.Time = 45296.5;
    // The length in the record counts UTF-8 bytes, not units: 1 + 2 + 3 + 4 = 10, written as
    // 0a000000.
    message.Text = u"H\u00e9\u20ac\U0001F600";
    message.Integer1 = 7;
    message.Code = -2;
    message.Strings[1] = "s2";
    message.Category = "Cat";
    message.Sender = "\xE9"; // stored bytes travel unconverted
    // The flags are stored low byte first: 05 00 32 00 is 0x00320005, where 05 gives bits 0 and 2
    // and 32 gives bits 17, 20 and 21. Unset fields take no space at all, so a reader can find the
    // later ones only by going through the bits in order.
    EXPECT_EQ(Hex(message.SaveToString()),
        "01010000"
        "00000000101ee640"
        "0a000000" "48c3a9e282acf09f9880"
        "05003200"           // bits 0, 2, 17, 20, 21
        "07000000" "feffffff"
        "02000000" "7332"
        "03000000" "436174"
        "01000000" "e9"
        "00000000");
}

TEST(NotifyRecord, StampedWithTheCurrentUtcTime)
{
    TNotify message;
    // Seconds since 1970 become days on the TDateTime scale. The tolerance of 5 seconds is a
    // fraction of a day too.
    TDateTime now = UnixDateDelta + double(::time(nullptr)) / 86400.0;
    EXPECT_NEAR(message.Time, now, 5.0 / 86400.0);
}

TEST(NotifyText, Utf8ConversionHandlesPairsAndDamage)
{
    EXPECT_EQ(WideToUtf8(u"a\U0001F600"), "a\xF0\x9F\x98\x80");
    // An unpaired surrogate becomes U+FFFD here, while the marked text conversion keeps it.
    EXPECT_EQ(WideToUtf8(std::u16string(1, char16_t(0xD800)) + u"x"), "\xEF\xBF\xBDx");
    EXPECT_EQ(Utf8ToWide("a\xF0\x9F\x98\x80"), u"a\U0001F600");
    EXPECT_EQ(Utf8ToWide("\xC3"), u"\uFFFD");                 // cut short
    EXPECT_EQ(Utf8ToWide("\xC0\xAFz"), u"\uFFFDz");           // overlong
    // The \xFF byte gives one replacement and the cut-off \xE2\x82 gives one for both its bytes,
    // hence two and not three.
    EXPECT_EQ(Utf8ToWide("\xFF\xE2\x82"), u"\uFFFD\uFFFD");
}

// --- Sending

TEST_F(NotifyTest, WithoutTheServiceEveryMessageIsOneDatagram)
{
    TLoopbackListener listener;
    ASSERT_GT(listener.Port(), 0);
    auto client = LoopbackClient(listener);
    EXPECT_FALSE(client->ServiceRunning());

    TNotify message;
    message.Category = "Log";
    message.Text = u"disk full";
    ASSERT_EQ(client->Send(message), nsBroadcast);
    EXPECT_EQ(message.Transport, "UDP");
    AnsiString datagram;
    ASSERT_TRUE(listener.Receive(datagram));
    // Saving again gives the same bytes because SaveToString writes the stored Time and does not
    // take a new one.
    EXPECT_EQ(datagram, message.SaveToString());

    EXPECT_EQ(client->SendCode(0, u"x"), nsBroadcast);
    ASSERT_TRUE(listener.Receive(datagram));
    // Magic, time, text length, one text byte, flags and end make 25 bytes. A code of 0 is treated
    // as absent: it adds no field, and the flags word at offset 4 + 8 + 4 + 1 = 17 is 0.
    ASSERT_EQ(datagram.size(), 4u + 8 + 4 + 1 + 4 + 4);
    EXPECT_EQ(Word32(reinterpret_cast<const uint8_t*>(datagram.data()) + 17), 0u);
}

TEST_F(NotifyTest, FreeBlockTakesTheRecord)
{
    // The test plays the service by creating the block, which has to exist before Send looks for
    // it.
    TFileMapping service(kNotifyBlockName, kNotifyBlockSize, false);
    TLoopbackListener listener;
    auto client = LoopbackClient(listener);

    TNotify message;
    message.Text = u"through the block";
    ASSERT_EQ(client->Send(message), nsSharedBlock);
    EXPECT_EQ(message.Transport, "FILEMAP");
    // The block starts with a state word, then the record's length at offset 4 and the record
    // itself from offset 8.
    const uint8_t* data = service.Memory();
    EXPECT_EQ(Word32(data), nbHoldsRecord);
    AnsiString record = message.SaveToString();
    ASSERT_EQ(Word32(data + 4), record.size());
    EXPECT_EQ(AnsiString(reinterpret_cast<const char*>(data + 8), record.size()), record);

    // The service has not taken it yet: the next message goes by broadcast and the word stays.
    EXPECT_EQ(client->SendText("Next", u"second"), nsBroadcast);
    EXPECT_EQ(Word32(data), nbHoldsRecord);
    AnsiString datagram;
    EXPECT_TRUE(listener.Receive(datagram));
}

TEST_F(NotifyTest, BusyBlockIsLeftAsFound)
{
    TFileMapping service(kNotifyBlockName, kNotifyBlockSize, false);
    uint32_t busy = nbBeingWritten;
    std::memcpy(service.Memory(), &busy, 4);
    TLoopbackListener listener;
    auto client = LoopbackClient(listener);
    EXPECT_EQ(client->SendText("c", u"t"), nsBroadcast);
    EXPECT_EQ(Word32(service.Memory()), nbBeingWritten);
    // The length word is still 0, so the sender wrote nothing before it gave up on the block.
    EXPECT_EQ(Word32(service.Memory() + 4), 0u);
}

TEST_F(NotifyTest, RecordsAboveTheBlockLimitAreBroadcast)
{
    TFileMapping service(kNotifyBlockName, kNotifyBlockSize, false);
    TLoopbackListener listener;
    auto client = LoopbackClient(listener);

    // 4 + 8 + 4 + n + 4 + 4 bytes: n = 4064 makes exactly 4088, the most the block holds.
    TNotify fits;
    fits.Text = std::u16string(4064, u'a');
    ASSERT_EQ(fits.SaveToString().size(), 4088u);
    EXPECT_EQ(client->Send(fits), nsSharedBlock);
    // Frees the block as the service would after taking the record. Without this the next message
    // would be broadcast because the block is occupied, and its size would not be tested.
    std::memset(service.Memory(), 0, 8);

    TNotify tooLong;
    // One more character makes 4089 bytes, one above the limit.
    tooLong.Text = std::u16string(4065, u'a');
    EXPECT_EQ(client->Send(tooLong), nsBroadcast);
    EXPECT_EQ(Word32(service.Memory()), nbFree);
    AnsiString datagram;
    ASSERT_TRUE(listener.Receive(datagram));
    EXPECT_EQ(datagram.size(), 4089u);
}

TEST_F(NotifyTest, NothingSentWhenTheBroadcastFails)
{
    TNotifySystem client;
    // With no block to take the record and an address that cannot be used, both ways of delivery
    // are closed.
    client.Config().Address = "not-an-address";
    TNotify message;
    EXPECT_EQ(client.Send(message), nsNotSent);
    EXPECT_TRUE(message.Transport.empty());
}

TEST_F(NotifyTest, ServiceIsSeenByItsNamedEvent)
{
    EXPECT_FALSE(TNotifySystem().ServiceRunning());
    AnsiString name = SharedMemoryObjectName(kNotifyEventName);
    // The semaphore's count is 0, so it is the existence of the name that shows the service, not a
    // signal. A named semaphore outlives the process, which is why it is unlinked at the end.
    sem_t* event = ::sem_open(name.c_str(), O_CREAT, 0600, 0);
    ASSERT_NE(event, SEM_FAILED);
    EXPECT_TRUE(TNotifySystem().ServiceRunning());
    ::sem_close(event);
    ::sem_unlink(name.c_str());
}

// --- Settings

TEST(NotifyConfig, DefaultTextForm)
{
    TNotifyConfig config;
    // ADDRESS is missing from this text although the field has a default, 255.255.255.255.
    EXPECT_EQ(config.GetText(), "FLAGS=0 PORT=3452 SYSTEM=\"\" UPLINK=\"\" ID=\"\" UPLINKID=\"\" EMAILSERVER=\"\" "
                                "EMAIL=(COUNT=0) NOTIFICATIONS=(COUNT=0)");
}

TEST(NotifyConfig, TextRoundTripKeepsListsAndSkipsStrangers)
{
    TNotifyConfig config;
    // Lists are nested groups with a COUNT and items numbered from 1. Of the three notifications
    // one survives: ITEM2 names an unknown class and ITEM3 a class that is not a condition, so
    // COUNT is not the size of the resulting list.
    config.SetText("FLAGS=3 PORT=9000 SYSTEM=\"Main hall\" ADDRESS=127.0.0.1 "
                   "EMAIL=(COUNT=2 ITEM1=(ADDR=a@b.c FLAGS=1) ITEM2=(ADDR=d@e.f)) "
                   "NOTIFICATIONS=(COUNT=3 ITEM1=(CLASS=TFileNotification NAME=x BASIC=(FROM=*.log COMPARE=7 TO=5)) "
                   "ITEM2=(CLASS=TNoSuchThing) ITEM3=(CLASS=TEmailAddr ADDR=z))");
    EXPECT_EQ(config.Flags, 3);
    EXPECT_EQ(config.Port, 9000);
    EXPECT_EQ(config.System, "Main hall");
    EXPECT_EQ(config.Address, "127.0.0.1");
    ASSERT_EQ(config.EmailList.Count(), 2);
    EXPECT_EQ(static_cast<TEmailAddr*>(config.EmailList.Items(0))->Flags, 1);
    EXPECT_EQ(static_cast<TEmailAddr*>(config.EmailList.Items(1))->Address, "d@e.f");
    ASSERT_EQ(config.Notifications.Count(), 1);
    // The cast checks that CLASS decided the type of the object, not just that an item was added.
    auto* file = dynamic_cast<TFileNotification*>(config.Notifications.Items(0));
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->Compare(), 7);

    TNotifyConfig copy;
    copy.SetText(config.GetText());
    EXPECT_EQ(copy.GetText(), config.GetText());

    // A text without lists keeps the lists; scalars fall back to their defaults.
    copy.SetText("FLAGS=1");
    EXPECT_EQ(copy.Port, 3452);
    EXPECT_EQ(copy.Address, "255.255.255.255");
    EXPECT_EQ(copy.EmailList.Count(), 2);
}

TEST_F(NotifyTest, LoadReadsMachineThenUser)
{
    {
        // The block closes the key before Load reads the settings.
        TRegistry reg(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(reg.OpenKey(kNotifyRegistryKey, true));
        reg.WriteInteger("PORT", 5000);
        reg.WriteString("SYSTEM", "machine");
        // This moves the same object to the subkey, so COUNT and ITEM1 land under EMAIL. An item
        // is one string in the same text form as in SetText.
        ASSERT_TRUE(reg.OpenKey(AnsiString(kNotifyRegistryKey) + "\\EMAIL", true));
        reg.WriteInteger("COUNT", 1);
        reg.WriteString("ITEM1", "ADDR=ops@example.org");
    }
    TNotifyConfig machineOnly;
    machineOnly.Load();
    EXPECT_EQ(machineOnly.Port, 5000);
    ASSERT_EQ(machineOnly.EmailList.Count(), 1);
    EXPECT_EQ(static_cast<TEmailAddr*>(machineOnly.EmailList.Items(0))->Address, "ops@example.org");

    {
        TRegistry reg(HKEY_CURRENT_USER);
        ASSERT_TRUE(reg.OpenKey(kNotifyRegistryKey, true));
        reg.WriteString("UPLINK", "user");
    }
    // The user's key replaces the single values as a whole and is not merged with the machine's:
    // Port goes from 5000 back to its default 3452 because the user's key lacks it.
    TNotifyConfig both;
    both.Load();
    EXPECT_EQ(both.Port, 3452);       // the user's key has no PORT
    EXPECT_EQ(both.System, "");       // nor SYSTEM
    EXPECT_EQ(both.Uplink, "user");
    EXPECT_EQ(both.EmailList.Count(), 1); // lists only change with a key that has them
}

// --- Conditions

TEST(NotifyConditions, TextFormAndDisplayText)
{
    TDiskNotification disk;
    disk.SetCompare(1);
    disk.SetCompareFrom("C:\\");
    disk.SetCompareTo("1000");
    disk.SetFlags(4);
    EXPECT_EQ(disk.GetDisplayText(), u"1 FROM:C:\\ TO:1000");
    // Kind 5 is outside the two disk kinds, and the display text then leaves out TO.
    disk.SetCompare(5);
    EXPECT_EQ(disk.GetDisplayText(), u"5 FROM:C:\\");
    disk.SetCompare(1);

    disk.SetName(u"Caf\u00e9 \u2192 disk");
    disk.LastCheck = 45296.5;
    // The format settings are shared by the whole process. They are set so that the dates below do
    // not depend on the locale, and put back before anything can fail.
    TFormatSettings saved = FormatSettings();
    FormatSettings().DateSeparator = '/';
    FormatSettings().TimeSeparator = ':';
    AnsiString text = disk.GetText();
    FormatSettings() = saved;
    // FAIL and SUCCESS are still 0, which is the first day of the TDateTime scale.
    EXPECT_EQ(text, "CLASS=TDiskNotification NAME=\"Caf\xC3\xA9 \xE2\x86\x92 disk\" BASIC=(FROM=C:\\ TO=1000 "
                    "COMPARE=1 CHECK=\"2024/01/05 12:00:00.000\" FAIL=\"1899/12/30 00:00:00.000\" "
                    "SUCCESS=\"1899/12/30 00:00:00.000\" FLAGS=4)");
    // Once a name is set, it takes the place of the text built from FROM and TO.
    EXPECT_EQ(disk.GetDisplayText(), u"Caf\u00e9 \u2192 disk");

    TDiskNotification copy;
    copy.SetText(text);
    EXPECT_EQ(copy.GetText(), text);
    EXPECT_EQ(copy.Name(), disk.Name());
    // 1e-9 of a day is about 0.09 ms, finer than the milliseconds in the text, so the time has to
    // come back to the exact millisecond.
    EXPECT_NEAR(copy.LastCheck, 45296.5, 1e-9);

    // Without a BASIC group only the name changes.
    copy.SetText("NAME=other");
    EXPECT_EQ(copy.Name(), u"other");
    EXPECT_EQ(copy.Compare(), 1);
    EXPECT_EQ(copy.CompareTo(), "1000");
}

TEST(NotifyConditions, ClassOperations)
{
    TFileNotification file;
    TDiskNotification disk;
    // Valid kinds run from 0 to CompareCount() - 1. The next index, 10, gives an empty text and no
    // error.
    EXPECT_EQ(file.CompareCount(), 10);
    EXPECT_EQ(file.CompareText(9), "If ALL FILE(S) in FROM greater than TO(time) old");
    EXPECT_EQ(file.CompareText(10), "");
    EXPECT_EQ(file.ToUnit(7), nuCount);
    EXPECT_EQ(file.ToUnit(8), nuMinutes);
    EXPECT_EQ(file.ToUnit(3), nuNone);
    EXPECT_EQ(file.FromKind(0), nfFromFileMasks);
    EXPECT_EQ(disk.CompareCount(), 2);
    EXPECT_EQ(disk.CompareText(0), "If Free Disk Space on Drive FROM is Less than TO(%)");
    EXPECT_EQ(disk.ToUnit(0), nuPercent);
    EXPECT_EQ(disk.ToUnit(1), nuSize);
    EXPECT_EQ(disk.FromKind(1), nfFromDrive);
}

TEST(NotifyConditions, RegistryListsByDisplayNameAndTakesRenames)
{
    auto names = [] {
        std::vector<std::u16string> out;
        for (const auto& e : NotificationClasses())
            out.push_back(e.DisplayName);
        return out;
    };
    EXPECT_EQ(names(), (std::vector<std::u16string>{u"Disk Space Notification", u"File Notification"}));
    ASSERT_NE(FindTextFormClass("TFileNotification"), nullptr);

    // Registering a class again replaces its entry, so there are still two names, and the list is
    // put in order by the new one.
    RegisterNotificationClass<TDiskNotification>(u"Zz Disk");
    EXPECT_EQ(names(), (std::vector<std::u16string>{u"File Notification", u"Zz Disk"}));
    // The list belongs to the process, so the usual name is restored for other tests.
    RegisterNotificationClass<TDiskNotification>(u"Disk Space Notification");
    EXPECT_EQ(names(), (std::vector<std::u16string>{u"Disk Space Notification", u"File Notification"}));
}

class FileConditions : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The mask *.log in this directory finds two files, a.log with 100 bytes and b.log with
        // 300, together 400. The hidden file and the one in the subdirectory would change these
        // sums if they were counted.
        FDir = std::filesystem::temp_directory_path() / ("kym-notify-files-" + std::to_string(::getpid()));
        std::filesystem::create_directories(FDir / "sub");
        Make("a.log", 100);
        Make("b.log", 300);
        Make("c.txt", 50);
        Make(".hidden.log", 5000);
        Make("sub/d.log", 10);
        // One log file two hours old.
        SetFileDateTime((FDir / "a.log").string(), Now() - 2.0 / 24.0);
    }
    void TearDown() override { std::filesystem::remove_all(FDir); }

    void Make(const std::string& name, size_t size)
    {
        // The temporary stream closes at the end of the statement, so the file has its full size,
        // and a later change of its time is not overwritten by a pending write.
        std::ofstream(FDir / name) << std::string(size, 'x');
    }
    AnsiString Mask(const std::string& name) const { return (FDir / name).string(); }

    bool Check(int kind, const AnsiString& from, const AnsiString& to = "0")
    {
        TFileNotification condition;
        condition.SetCompare(kind);
        condition.SetCompareFrom(from);
        condition.SetCompareTo(to);
        return condition.Check();
    }

    std::filesystem::path FDir;
};

TEST_F(FileConditions, KindsDecideOnWhatTheMasksFind)
{
    const AnsiString logs = Mask("*.log");
    // Spaces around masks and the empty entry between the semicolons are ignored, which leaves one
    // mask that finds files and one that finds none.
    const AnsiString both = " " + Mask("*.log") + " ; ;" + Mask("*.none") + " ";
    // Limits are strict. Kind 4 asks for some file above TO: 300 > 299 holds, 300 > 300 does not.
    // Kind 5 asks for some file below TO, kind 6 compares the total of 400 and kind 7 the count of
    // 2. For kind 8 one old file is enough: a.log is 120 minutes old, more than 60 but less than
    // 180. Kind 9 needs all of them old. An unknown kind such as 42 is true and leaves TO unread.
    struct Case {
        int kind;
        AnsiString from, to;
        bool expected;
    } cases[] = {
        {0, logs, "0", true},
        {0, Mask("*.none"), "0", false},
        {1, logs, "0", true},
        {1, both, "0", false},
        {1, "", "0", true}, // an empty FROM misses no mask
        {2, both, "0", true},
        {2, logs, "0", false},
        {3, Mask("*.none"), "0", true},
        {3, logs, "0", false},
        {4, logs, "299", true}, // sizes are bytes, hidden files are not found
        {4, logs, "300", false},
        {5, logs, "101", true},
        {5, logs, "100", false},
        {6, logs, "399", true},
        {6, logs, "400", false},
        {7, logs, "1", true},
        {7, logs, "2", false},
        {8, logs, "60", true},
        {8, logs, "180", false},
        {9, logs, "60", false}, // only one of the two is old
        {9, Mask("a.log"), "60", true},
        {9, Mask("*.none"), "60", true}, // 0 old files >= 0 files
        {42, logs, "x", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Check(c.kind, c.from, c.to), c.expected) << "kind " << c.kind << " from " << c.from << " to " << c.to;
}

TEST_F(FileConditions, ToThatIsNoIntegerRaises)
{
    // Kind 4 has to turn TO into a number, and the conversion error passes through Check to the
    // caller.
    EXPECT_THROW(Check(4, Mask("*.log"), "ten"), EConvertError);
    // Kinds that do not compare with TO never read it.
    EXPECT_TRUE(Check(0, Mask("*.log"), "ten"));
    EXPECT_FALSE(Check(0, Mask("*.none"), "ten"));
}

namespace {

// Replaces just the query for the volume's size, so the rules in Check run as they are, on numbers
// the test chooses.
class TFakeDisk : public TDiskNotification {
public:
    bool Answer = true;
    int64_t Free = 0;
    int64_t Total = 0;

protected:
    bool QueryDiskSpace(const AnsiString&, int64_t& freeBytes, int64_t& totalBytes) override
    {
        freeBytes = Free;
        totalBytes = Total;
        return Answer;
    }
};

} // namespace

TEST(NotifyConditions, DiskSpaceRules)
{
    TFakeDisk disk;
    disk.Total = 1000;
    disk.SetCompareTo("10");
    // 10 % of 1000 is 100, and the comparison is strict: 99 free bytes raise the alarm, 100 do
    // not.
    disk.SetCompare(0); // below 10 % of 1000 bytes
    disk.Free = 99;
    EXPECT_TRUE(disk.Check());
    disk.Free = 100;
    EXPECT_FALSE(disk.Check());
    // The same TO of "10" is now a number of bytes, because the kind decides its unit.
    disk.SetCompare(1); // below 10 bytes
    disk.Free = 9;
    EXPECT_TRUE(disk.Check());
    disk.Free = 10;
    EXPECT_FALSE(disk.Check());
    // As with files, an unknown kind is true, provided the volume answers.
    disk.SetCompare(7);
    EXPECT_TRUE(disk.Check());

    // A volume that cannot be asked raises no alarm, and its TO is not even read.
    disk.Answer = false;
    disk.SetCompare(0);
    disk.SetCompareTo("junk");
    EXPECT_FALSE(disk.Check());
}

TEST(NotifyConditions, DiskSpaceOfARealVolume)
{
    TDiskNotification disk;
    disk.SetCompareFrom(TempFolder());
    disk.SetCompare(1);
    // The two limits make the result independent of how full the disk is: free space cannot be
    // below 0, and it is below the largest 64-bit number. TO therefore has to be read with 64
    // bits.
    disk.SetCompareTo("0");
    EXPECT_FALSE(disk.Check());
    disk.SetCompareTo("9223372036854775807");
    EXPECT_TRUE(disk.Check());
    // TO keeps its huge value, under which a volume that answered would raise the alarm, so false
    // here comes from the failed query.
    disk.SetCompareFrom("/no/such/volume/anywhere");
    EXPECT_FALSE(disk.Check());
}
