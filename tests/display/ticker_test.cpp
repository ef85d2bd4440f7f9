// The stock ticker: symbol files, the request and the reply's lines as tables, the
// ticker line against a quote service run by python3 on 127.0.0.1 (names from the symbol
// file, positive, negative and unchanged changes, default colours), and slow, garbage and
// endless services that never hold the display.
#include <signal.h>

#include <chrono>

#include "display/fHCrawl.h"
#include "display/uGeneratedEntries.h"
#include "display/uTicker.h"
#include "display/uViewCrawl.h"
#include "foundation/uOEM.h"
#include "model/uBasicTextPage.h"
#include "platform/rtl/strings.h"
#include "platform/sys/inifile.h"
#include "tests/common/wait_for.h"
#include "tests/display/entry_helpers.h"

namespace kym {
namespace {

using entrytest::EntryTest;

// A quote service: mode ok (quotes for what was asked, one symbol not asked for, a short
// line), garbage, slow (answers after a minute) or endless (a body without end). It prints its
// port and pid, and appends each request's path to a file.
constexpr const char* kQuoteService = R"PY(
import os, sys, time, urllib.parse, http.server
mode, log = sys.argv[1], sys.argv[2]
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = 'HTTP/1.0'
    def do_GET(self):
        with open(log, 'a') as f: f.write(self.path + '\n')
        if mode == 'slow':
            time.sleep(60)
        self.send_response(200); self.send_header('Content-Type', 'text/csv'); self.end_headers()
        if mode == 'ok':
            q = urllib.parse.parse_qs(urllib.parse.urlparse(self.path).query)
            rows = {'ACME': '"acme","Acme Inc",12.5,+1.5,11,13,10.5,12345',
                    'IBM': '"IBM","Intl Business, Machines",99.125,0.00,98,100,97,500',
                    'XYZ': '"XYZ","Xyz Ltd",3.333,-0.255,3,4,2,7'}
            out = ['"EVIL","Not asked",1,1,1,1,1,1', 'short,line']
            for s in q['s'][0].split(','):
                if s.upper() in rows: out.append(rows[s.upper()])
            self.wfile.write(('\r\n'.join(out) + '\r\n').encode())
        elif mode == 'garbage':
            self.wfile.write(bytes(range(256)) * 40)
        elif mode == 'endless':
            try:
                while True: self.wfile.write(b'"ACME",' * 4096)
            except Exception: pass
    def log_message(self, *a): pass
srv = http.server.HTTPServer(('127.0.0.1', 0), H)
print(srv.server_address[1], os.getpid(), flush=True)
srv.serve_forever()
)PY";

class TickerTest : public EntryTest {
protected:
    void TearDown() override
    {
        if (ServicePid > 0)
            kill(ServicePid, SIGKILL);
        Service.reset();
        EntryTest::TearDown();
    }

    // Starts the service and points the ticker at it.
    bool StartService(const char* mode)
    {
        if (!WriteFileAtomic(Root + "quotes.py", kQuoteService))
            return false;
        Service = std::make_unique<entrytest::TPythonPeer>();
        if (!Service->Start(Root + "quotes.py " + mode + " " + Root + "requests.txt"))
            return false;
        TStringList parts;
        parts.SetDelimitedText(Service->FirstLine, ' ');
        if (parts.Count() < 2)
            return false;
        ServicePid = StrToIntDef(parts[1], -1);
        SetQuoteHost("127.0.0.1:" + parts[0]);
        return true;
    }

    // The ini file may lie in a folder an earlier test of the process recorded.
    static void SetQuoteHost(const AnsiString& host)
    {
        const AnsiString ini = GetINIFile();
        ForceDirectories(ExtractFilePath(ini));
        TIniFile(ini).WriteString("StockTicker", "Host", host);
    }

    TSched* Ticker(const AnsiString& symbols, const AnsiString& config = AnsiString())
    {
        WriteFileAtomic(Root + "symbols.txt", symbols);
        TSched* ticker = displaytest::Entry(skStockTickerKind, ".\\symbols.txt", 8);
        ticker->Parm2 = skQuoteKind;
        ticker->Config = config;
        return ticker;
    }

    // Steps the runner in real time until done, or until a deadline generous enough for a
    // loaded machine: the service answers in its own time, and the steps move the fake clock
    // only as fast as the machine runs them.
    bool Run(TfrmView& view, const std::function<bool()>& done)
    {
        return WaitReal(
            [&] {
                Clock.Advance(10);
                view.FRunner->Step();
                return done();
            },
            int(kymtest::kGenerousWait.count()));
    }

    static std::vector<AnsiString> QuoteNames(const TSched& ticker)
    {
        std::vector<AnsiString> names;
        for (const TSched* e = ticker.Next; e && e->OwnerEntry == &ticker; e = e->Next)
            names.push_back(e->Name);
        return names;
    }

    std::unique_ptr<entrytest::TPythonPeer> Service;
    int ServicePid = -1;
};

TEST_F(TickerTest, SymbolFilesRequestsAndRepliesAsTables)
{
    const TSymbolList list = ParseSymbolFile("ACME Corp;ACME\r\n\r\n IBM \n;\nname only;\nA;B;C\n");
    EXPECT_EQ(list.Symbols, (std::vector<AnsiString>{"ACME", "IBM", "B;C"}));
    EXPECT_EQ(list.Names, (std::vector<AnsiString>{"ACME Corp", "", "A"}));
    EXPECT_EQ(QuoteRequestPath({"ACME", "IBM", "A&B"}), "/d/quotes.csv?s=ACME,IBM,A%26B&f=snl1c1ohgv&c=.csv");

    const struct {
        const char* Name;
        std::string Body;
        const char* Quotes;
    } cases[] = {
        {"plain", "\"ACME\",\"Acme Inc\",12.5,+1.5,11,13,10.5,12345\r\n", "ACME|Acme Inc|12.5|+1.5|11|13|10.5|12345\n"},
        {"symbol case is the asked one", "\"acme\",n,1,2,3,4,5,6\n", "ACME|n|1|2|3|4|5|6\n"},
        {"not asked for", "\"EVIL\",n,1,2,3,4,5,6\n", ""},
        {"too few fields", "\"ACME\",n,1,2,3,4,5\n", ""},
        {"quoted comma", "\"IBM\",\"Intl, Machines\",1,2,3,4,5,6,7\n", "IBM|Intl, Machines|1|2|3|4|5|6\n"},
        {"empty", "", ""},
        {"two lines, one bad", "garbage\n\"IBM\",x,1,0,1,1,1,1\n", "IBM|x|1|0|1|1|1|1\n"},
    };
    for (const auto& c : cases) {
        AnsiString out;
        for (const TQuote& q : ParseQuotes(c.Body, {"ACME", "IBM"}))
            out += q.Symbol + "|" + q.Name + "|" + q.Last + "|" + q.Change + "|" + q.Open + "|" + q.High + "|" + q.Low +
                   "|" + q.Volume + "\n";
        EXPECT_EQ(out, c.Quotes) << c.Name;
    }
    EXPECT_EQ(QuoteSettings(TQuote{"A", "x", "1", "+2", "3", "4", "5", "6"}, "Acme Corp"),
              "name=\"Acme Corp\" last=1 change=+2 open=3 high=4 low=5 volume=6");
}

TEST_F(TickerTest, ATemplateLineLosesItsMarker)
{
    TTextLine line;
    for (const char* text : {"", "+up ", "@"}) {
        auto* phrase = new TTextPhrase;
        phrase->Text = text;
        phrase->Color = 0x112233;
        line.AddPhrase(phrase);
    }
    TCrawlTemplate templ;
    templ.LoadFrom(line);
    ASSERT_NE(templ.FirstPhrase, nullptr);
    EXPECT_EQ(templ.FirstPhrase->Text, "up ");
    ASSERT_NE(templ.FirstPhrase->Next, nullptr);
    EXPECT_EQ(templ.FirstPhrase->Next->Text, "@");
    EXPECT_EQ(templ.FirstPhrase->Next->Color, 0x112233u);
    EXPECT_EQ(templ.FirstPhrase->Next->Next, nullptr);
}

TEST_F(TickerTest, QuotesFillTheTickerLineWithNamesAndChanges)
{
    if (!StartService("ok"))
        GTEST_SKIP() << "python3 is not available";
    TfrmView& view = View(640, 60);
    TSched* ticker = Ticker("ACME Corp;ACME\nibm\nXYZ\nNONE\n");
    SetChain(view, {ticker});
    ASSERT_TRUE(Run(view, [&] { return !QuoteNames(*ticker).empty(); })) << (Status.empty() ? "" : Status[0]);
    EXPECT_EQ(QuoteNames(*ticker), (std::vector<AnsiString>{"ACME", "ibm", "XYZ"}));
    EXPECT_EQ(ticker->Next->Mode, skQuoteKind);
    EXPECT_EQ(ticker->Next->Parm, 8);
    EXPECT_EQ(ticker->Next->Config, "name=\"ACME Corp\" last=12.5 change=+1.5 open=11 high=13 low=10.5 volume=12345");
    EXPECT_EQ(TickerLineText(view), "  ACME Corp 12.50 +1.50  -  Intl Business, Machines 99.12 unch  -  Xyz Ltd 3.33 -0.26  - ");
    AnsiString requests;
    ReadFileToString(Root + "requests.txt", requests);
    EXPECT_EQ(requests.substr(0, requests.find('\n')), "/d/quotes.csv?s=ACME,ibm,XYZ,NONE&f=snl1c1ohgv&c=.csv");

    // Without a template page: black on white, green and red changes.
    ASSERT_TRUE(Run(view, [&] { return ViewCrawl(view) && ViewCrawl(view)->FRunning; }));
    std::map<AnsiString, TColor> colours;
    TTextLine* line = ViewCrawl(view)->FPage->FirstLine;
    ASSERT_NE(line, nullptr);
    for (TTextPhrase* p = line->FirstPhrase; p; p = p->Next)
        colours[Trim(p->Text)] = p->Color;
    EXPECT_EQ(colours["+1.50"], 0x008000u);
    EXPECT_EQ(colours["-0.26"], 0x0000FFu);
    EXPECT_EQ(colours["unch"], clBlack);
    EXPECT_EQ(colours["ACME Corp"], clBlack);
    EXPECT_TRUE(Status.empty() || Status[0].find("Quote") == AnsiString::npos);
}

TEST_F(TickerTest, ASlowServiceNeverHoldsTheDisplay)
{
    if (!StartService("slow"))
        GTEST_SKIP() << "python3 is not available";
    TfrmView& view = View(640, 60);
    TSched* ticker = Ticker("ACME\n");
    SetChain(view, {ticker});
    ASSERT_TRUE(Run(view, [&] { return TickerFetching(view); }));
    // The service answers after a minute: a step that waited for it would take that minute,
    // far beyond what a busy machine adds to a step.
    int64_t longest = 0;
    for (int steps = 0; steps < 150; ++steps) {
        const auto before = std::chrono::steady_clock::now();
        Clock.Advance(10);
        ASSERT_TRUE(view.FRunner->Step());
        QCoreApplication::processEvents();
        longest = std::max<int64_t>(longest, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 std::chrono::steady_clock::now() - before)
                                                 .count());
    }
    EXPECT_LT(longest, 20000) << "a step waited for the service";
    EXPECT_TRUE(TickerFetching(view));
    EXPECT_TRUE(QuoteNames(*ticker).empty());
    // The request ends with the service; its thread is gone before the test's clock goes.
    kill(ServicePid, SIGKILL);
    ServicePid = -1;
    EXPECT_TRUE(Run(view, [&] { return !TickerFetching(view); }));
}

TEST_F(TickerTest, GarbageAndEndlessRepliesGetALogLineAndTheDisplayGoesOn)
{
    for (const char* mode : {"garbage", "endless"}) {
        if (!StartService(mode))
            GTEST_SKIP() << "python3 is not available";
        Status.clear();
        TfrmView& view = View(640, 60);
        TSched* ticker = Ticker("ACME\n");
        SetChain(view, {ticker});
        ASSERT_TRUE(Run(view, [&] { return !Status.empty(); })) << mode;
        EXPECT_TRUE(QuoteNames(*ticker).empty()) << mode;
        const AnsiString expected = AnsiString(mode) == "garbage" ? "held no quote" : "longer than";
        EXPECT_NE(Status[0].find(expected), AnsiString::npos) << Status[0];
        kill(ServicePid, SIGKILL);
        ServicePid = -1;
        Service.reset();
    }
}

TEST_F(TickerTest, ADeadServiceIsReportedAndAskedAgainOnlyAfterAWhile)
{
    SetQuoteHost("127.0.0.1:1");
    TfrmView& view = View(640, 60);
    TSched* ticker = Ticker("ACME\n");
    SetChain(view, {ticker});
    ASSERT_TRUE(Run(view, [&] { return !Status.empty(); }));
    EXPECT_NE(Status[0].find("quote request failed"), AnsiString::npos) << Status[0];
    const uint64_t failedAt = GetTickCount64();
    ASSERT_TRUE(Run(view, [&] { return TickerFetching(view); }));
    EXPECT_GE(GetTickCount64() - failedAt + 200, kQuoteFetchIntervalMs - 1000);
    EXPECT_TRUE(Run(view, [&] { return !TickerFetching(view); }));
}

} // namespace
} // namespace kym
