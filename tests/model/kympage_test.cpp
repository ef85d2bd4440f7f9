// The program's page classes: database definitions in page files and in the registry, field
// phrases, database repeat lines across page images, the thread's shared session, and the
// live components of weather, clock and video lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include <QApplication>

#include "model/uDatabase.h"
#include "model/uDisplayComponent.h"
#include "model/uKymTextPage.h"
#include "platform/db/table.h"
#include "platform/sys/registry.h"
#include "tests/common/qt_app.h"
#include "tests/model/pagetest_helpers.h"

using namespace kym;

namespace {

// Tests that want definitions kept in the registry pass this path to SetDatabaseRegKey, then open
// the same path under HKEY_LOCAL_MACHINE to see what a save left there.
constexpr const char* kProductKey = "\\Software\\KymTest";

// Notes the records whose rows the line draws.
class TNotingLine : public TKymTextLine {
public:
    // Borrowed, not owned, and used without a null check, so it must be set before the line is
    // first drawn; AddRepeatLine points it at the fixture's list.
    std::vector<int32_t>* Rows = nullptr;
    bool DrawRepeatRow(TCanvas& canvas, const TRect& row, TTextPage& page, int32_t record, int32_t repeatCount,
                       int32_t rowSpan) override
    {
        // Noted before the base class draws, so a record is listed whatever that call returns,
        // even when its row shows the warning instead of data. That is how record 21 turns up in
        // OffsetAndPageLimit though only twelve exist.
        Rows->push_back(record);
        return TKymTextLine::DrawRepeatRow(canvas, row, page, record, repeatCount, rowSpan);
    }
};

// Gives each test the two small text databases and a registry folder below Root. The registry key
// and the environment variable belong to the whole process, so TearDown resets both; tests may
// then change them freely.
class KymTextPageTest : public pagetest::PageEnvironment {
protected:
    void SetUp() override
    {
        PageEnvironment::SetUp();
        TestApplication();
        // Tests count on finding no leftovers here: TheUnitsEndForgetsTheProductKey would fail if
        // an earlier test's "Database Count" could still be read.
        setenv("KYM_REGISTRY_DIR", (Root + "registry/").c_str(), 1);
        SetDatabaseRegKey("");
        // Twelve one-row records N=1..12 and a table whose third record needs three rows.
        WriteFile("nums.sch", "[NUMS]\r\nFiletype=Varying\r\nDelimiter=\"\r\nSeparator=,\r\n"
                              "Field1=N,CHAR,10,00,00\r\n");
        std::string rows;
        // Each value equals its record number, counted from 1, so a field that shows "4" proves
        // that record 4 was read.
        for (int i = 1; i <= 12; ++i)
            rows += "\"" + std::to_string(i) + "\"\r\n";
        WriteFile("nums.txt", rows);
        WriteFile("tall.sch", "[TALL]\r\nFiletype=Varying\r\nDelimiter=\"\r\nSeparator=,\r\n"
                              "Field1=T,CHAR,40,00,00\r\n");
        WriteFile("tall.txt", "\"a\"\r\n\"b\"\r\n\"www www www\"\r\n\"d\"\r\n");
    }
    void TearDown() override
    {
        SetDatabaseRegKey("");
        unsetenv("KYM_REGISTRY_DIR");
        PageEnvironment::TearDown();
    }

    // Makes a definition from KEY=value text, in which the keys may come in different orders: some
    // tests put the field list before NAME. The bare pointer goes straight into a page's
    // Definitions, and no test deletes it.
    static TDatabaseDefinition* Definition(const AnsiString& text)
    {
        auto* d = new TDatabaseDefinition();
        d->SetText(text);
        return d;
    }

    // A prepared-for-display page of 200 x 200 with one database repeat line.
    TNotingLine* AddRepeatLine(TKymTextPage& page, const AnsiString& options, const AnsiString& fields)
    {
        // Five rows of 20 pixels take 100 of the 200, so with REPEAT=5 it is the option and not
        // the page height that limits an image.
        page.Width = 200;
        page.Height = 200;
        auto* line = new TNotingLine();
        line->Rows = &Rows;
        // The flag and the kind work together: lfSpecial says that Special counts, and
        // skDatabaseRepeat makes the line repeat over the records.
        line->Flags = lfSpecial | lfBox;
        line->Special = skDatabaseRepeat;
        line->Rect = TRect{0, 0, 200, 20};
        // Rows are measured in a face the project's scripts install, not in whatever the
        // machine's font configuration substitutes for the default face.
        line->Font.Set("Liberation Sans", 12);
        // The field list has spaces and brackets of its own, so it is wrapped in FIELDS=( ). The
        // result reads, for example, DATABASE=nums REPEAT=5 FIELDS=(COUNT=1 ITEM1=(...)).
        line->Text = options + " FIELDS=(" + fields + ")";
        // AppendLine is given an existing line to hang the new one on, so the first line of a page
        // has to be set as the head directly.
        if (page.FirstLine)
            AppendLine(page.FirstLine, line);
        else
            page.FirstLine = line;
        return line;
    }

    // Builds the next page image; the records drawn on it.
    std::vector<int32_t> NextImage(TKymTextPage& page)
    {
        // The lines write into this one list, so without clearing it the result would also hold
        // the records of the image before.
        Rows.clear();
        // Set anew for every image so that the test can tell whether the build replaced it: "*"
        // means that the same page has another image, while an unchanged "stored.mvq" means that
        // the repeat is over.
        page.NextPage = "stored.mvq";
        // EXPECT rather than ASSERT, since gtest's fatal assertions return without a value and
        // can't be used in a function that returns one.
        EXPECT_TRUE(BuildPageBitmap(&page, false, nullptr, 0));
        return Rows;
    }

    std::vector<int32_t> Rows;
};

// Serves both as the field list of the definition and as the FIELDS option of the line. NAME=N has
// to match Field1 in nums.sch.
const char* kNumField = "COUNT=1 ITEM1=(NAME=N TYPE=ftString DISPLAY=(WIDTH=200))";

// --- Definitions in page files and in the registry

TEST_F(KymTextPageTest, ChunkCarriesTheDefinitionsWithoutProductKey)
{
    TKymTextPage page;
    page.Definitions.Add(Definition("NAME=Nums TYPE=ASCII FILE=nums.txt"));
    page.Definitions.Add(Definition("NAME=Tall TYPE=ASCII FILE=tall.txt"));
    std::unique_ptr<TMemoryStream> saved = page.SaveToMemoryStream();

    TKymTextPage copy;
    // Loading reads from the stream's current position, so the stream is rewound before each load,
    // including the second one further down.
    saved->SetPosition(0);
    copy.LoadFromStream(*saved);
    ASSERT_EQ(copy.Definitions.Count(), 2);
    // Looking at the second entry shows that the order survives as well as the number.
    EXPECT_EQ(static_cast<TDatabaseDefinition*>(copy.Definitions.Items(1))->Name, "Tall");
    EXPECT_EQ(copy.SaveToMemoryStream()->Size(), saved->Size()) << "the chunk is not kept as an unknown chunk too";

    // With a product key the registry's definitions win and the chunk is still consumed.
    SetDatabaseRegKey(kProductKey);
    TKymTextPage registryPage;
    registryPage.Definitions.Add(Definition("NAME=FromRegistry TYPE=ASCII FILE=nums.txt"));
    // Marks the list as this page's own, to be written out on saving. A page that holds nothing
    // leaves the registry as it is, as APageThatHoldsNoDefinitionsLeavesTheStoredOnes checks.
    registryPage.SetDefinitionsHeld(true);
    registryPage.SaveToMemoryStream();
    TKymTextPage loaded;
    saved->SetPosition(0);
    loaded.LoadFromStream(*saved);
    // The stream still carries Nums and Tall. A count of 1 shows that they were neither added to
    // the registry's list nor put in its place.
    ASSERT_EQ(loaded.Definitions.Count(), 1);
    EXPECT_EQ(static_cast<TDatabaseDefinition*>(loaded.Definitions.Items(0))->Name, "FromRegistry");
}

TEST_F(KymTextPageTest, RegistryHoldsNumberedKeysAndLeftoversGo)
{
    SetDatabaseRegKey(kProductKey);
    {
        TKymTextPage page;
        for (const char* name : {"A", "B", "C", "D"})
            page.Definitions.Add(Definition(AnsiString("NAME=") + name + " TYPE=ASCII FILE=nums.txt"));
        page.SetDefinitionsHeld(true);
        page.SaveToMemoryStream();
    }
    // Constructing a page is enough to read the stored definitions; nothing is loaded from a
    // stream here.
    TKymTextPage page;
    ASSERT_EQ(page.Definitions.Count(), 4);
    // Deleted from the end, so the first removal doesn't shift the index of the second. A and B
    // remain.
    page.Definitions.Delete(3);
    page.Definitions.Delete(2);
    // SetDefinitionsHeld isn't called on this page: having read the definitions from the registry
    // is enough for its save to write the shortened list back.
    std::unique_ptr<TMemoryStream> saved = page.SaveToMemoryStream();
    // The stream is searched as raw bytes with its length given, since it is binary data and may
    // hold zero bytes at which a plain C string would end.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(saved->Memory()), size_t(saved->Size())).find("NAME=A"),
              std::string::npos)
        << "no chunk 22 while the registry holds them";

    TRegistry reg(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey(kProductKey, false));
    EXPECT_EQ(reg.ReadInteger("Database Count"), 2);
    // The keys are numbered from 1. The first save made Database1 to Database4, so the second has
    // to remove 3 and 4 itself; lowering the count alone would leave them behind.
    EXPECT_TRUE(reg.KeyExists(AnsiString(kProductKey) + "\\Database2"));
    EXPECT_FALSE(reg.KeyExists(AnsiString(kProductKey) + "\\Database3"));
    EXPECT_FALSE(reg.KeyExists(AnsiString(kProductKey) + "\\Database4"));

    TKymTextPage reread;
    ASSERT_EQ(reread.Definitions.Count(), 2);
    EXPECT_EQ(static_cast<TDatabaseDefinition*>(reread.Definitions.Items(1))->Name, "B");
}

TEST_F(KymTextPageTest, APageThatHoldsNoDefinitionsLeavesTheStoredOnes)
{
    SetDatabaseRegKey(kProductKey);
    TKymTextPage early; // made before anything was stored: it holds nothing
    {
        TKymTextPage editor;
        editor.Definitions.Add(Definition("NAME=A TYPE=ASCII FILE=nums.txt"));
        editor.SetDefinitionsHeld(true);
        editor.SaveToMemoryStream();
    }
    // If this save wrote the page's empty list, the editor's definition would be lost and the next
    // page would count 0 instead of 1.
    early.SaveToMemoryStream();
    TKymTextPage later;
    EXPECT_EQ(later.Definitions.Count(), 1);

    // The older single text value is read too.
    TRegistry reg(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey(kProductKey, true));
    // Without the count the reader falls back to the single text value. The numbered key of the
    // earlier save is not removed here, yet the two entries X and Y are what is read.
    reg.DeleteValue("Database Count");
    reg.WriteString("Databases", "COUNT=2 ITEM1=(NAME=X) ITEM2=(NAME=Y)");
    TKymTextPage old;
    ASSERT_EQ(old.Definitions.Count(), 2);
    EXPECT_EQ(static_cast<TDatabaseDefinition*>(old.Definitions.Items(1))->Name, "Y");
    old.SaveToMemoryStream();
    EXPECT_FALSE(reg.ValueExists("Databases")) << "saving moves them to the numbered keys";
}

TEST_F(KymTextPageTest, TheUnitsEndForgetsTheProductKey)
{
    SetDatabaseRegKey(kProductKey);
    FinalizeKymPageUnit();
    EXPECT_EQ(DatabaseRegKey(), "");
    // A page saved after the end keeps its definitions in its own file, not in the registry.
    TKymTextPage page;
    page.Definitions.Add(Definition("NAME=Late TYPE=ASCII FILE=nums.txt"));
    // Held definitions alone don't lead to the registry; with the product key forgotten, the save
    // puts them into the page's own stream.
    page.SetDefinitionsHeld(true);
    std::unique_ptr<TMemoryStream> saved = page.SaveToMemoryStream();
    EXPECT_NE(std::string(reinterpret_cast<const char*>(saved->Memory()), size_t(saved->Size())).find("NAME=Late"),
              std::string::npos);
    TRegistry reg(HKEY_LOCAL_MACHINE);
    // The key may never have been made, in which case OpenKey fails and the check passes. The
    // value is asked for only when the key did open.
    EXPECT_FALSE(reg.OpenKey(kProductKey, false) && reg.ValueExists("Database Count"));
}

// --- Field phrases and page tokens

TEST_F(KymTextPageTest, FieldPhrasesShowRecordValuesAndPageNumbers)
{
    TKymTextPage page;
    // Comes first on purpose: a definition whose file is missing must not keep the later ones from
    // being found.
    page.Definitions.Add(Definition("NAME=Broken TYPE=ASCII FILE=missing.txt"));
    page.Definitions.Add(Definition("NAME=nums TYPE=ASCII FILE=nums.txt"));
    TTextLine* line = page.AddLine();
    // Spec is the database name, a tab and the field. With nothing before the tab it names a page
    // token, and an unknown token shows its own name. An unknown database or a text without a tab
    // is left as it stands. "NUMS" finds the definition "nums", so the case of names doesn't
    // matter.
    struct TCase {
        const char* Spec;
        const char* Expected;
    } cases[] = {
        {"\tPage Number", "1"},
        {"\tpage number", "1"},
        {"\tOther", "Other"},
        {"NUMS\tN", "4"},
        {"Absent\tN", "Absent\tN"},
        {"no tab", "no tab"},
    };
    std::vector<TTextPhrase*> phrases;
    for (const TCase& c : cases) {
        TTextPhrase* phrase = page.AddPhrase(*line);
        phrase->Flags = pfSpecial;
        phrase->Special = skDatabase;
        phrase->Text = c.Spec;
        phrases.push_back(phrase);
    }
    // The order matters: this first pass runs while the phrases are unprepared and stores their
    // specification. Only after pfPrepared is set does the same call replace Text with a value.
    for (TTextPhrase* phrase : phrases)
        page.UpdateSpecialPhrase(*phrase); // keeps the field's format text in Format
    for (TTextPhrase* phrase : phrases)
        phrase->Flags |= pfPrepared;
    // Record numbers start at 1, so index 4 selects the record whose N is "4".
    ASSERT_TRUE(page.SetRecordIndex(4));
    for (size_t i = 0; i < phrases.size(); ++i) {
        page.UpdateSpecialPhrase(*phrases[i]);
        EXPECT_EQ(phrases[i]->Text, cases[i].Expected) << cases[i].Spec;
    }
    // PageIndex counts from 0, so 2 shows as "3". Text already reads "1" by now, so the phrase can
    // be filled again only because Format kept the specification.
    page.PageIndex = 2;
    page.UpdateSpecialPhrase(*phrases[0]);
    EXPECT_EQ(phrases[0]->Text, "3") << "the third page image";
    EXPECT_FALSE(page.SetRecordIndex(13)) << "a record beyond the data";
}

// --- Repeat lines across page images

TEST_F(KymTextPageTest, RepeatRowsFillImagesAndAskForTheNextOne)
{
    TKymTextPage page;
    page.Definitions.Add(Definition(AnsiString(kNumField) + " NAME=Nums TYPE=ASCII FILE=nums.txt"));
    AddRepeatLine(page, "DATABASE=nums REPEAT=5", kNumField);
    EXPECT_EQ(NextImage(page), (std::vector<int32_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(page.NextPage, "*");
    EXPECT_EQ(NextImage(page), (std::vector<int32_t>{6, 7, 8, 9, 10}));
    EXPECT_EQ(page.NextPage, "*");
    // Twelve records in fives give 5, 5 and 2. Even this short image asks for another, so the end
    // shows only when an image comes out without records.
    EXPECT_EQ(NextImage(page), (std::vector<int32_t>{11, 12}));
    EXPECT_EQ(page.NextPage, "*");
    EXPECT_EQ(NextImage(page), std::vector<int32_t>{}) << "image 4 has no records";
    EXPECT_EQ(page.NextPage, "stored.mvq") << "the stored next page stays";
}

TEST_F(KymTextPageTest, OffsetAndPageLimit)
{
    // OFFSET skips records before the first image: with 2, the images begin at 3 and at 3 + 5 = 8.
    // PAGES limits the number of images, so with 2 the repeat stops at record 10 though 11 and 12
    // exist.
    struct TCase {
        const char* Options;
        std::vector<int32_t> Image1, Image2;
        const char* NextAfter2;
    } cases[] = {
        {"REPEAT=5 OFFSET=2", {3, 4, 5, 6, 7}, {8, 9, 10, 11, 12}, "*"},
        {"REPEAT=5 PAGES=2", {1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}, ""},
        // Nothing to show: the line stays bound without fields, and the next image carries
        // the warning row in place of records.
        {"REPEAT=5 OFFSET=20", {}, {21}, ""},
    };
    for (const TCase& c : cases) {
        TKymTextPage page;
        page.Definitions.Add(Definition(AnsiString(kNumField) + " NAME=Nums TYPE=ASCII FILE=nums.txt"));
        AddRepeatLine(page, AnsiString("DATABASE=Nums ") + c.Options, kNumField);
        EXPECT_EQ(NextImage(page), c.Image1) << c.Options;
        // Depends on the call before it: the page and its line remember where the first image
        // stopped, so the two can't be swapped or run on separate pages.
        EXPECT_EQ(NextImage(page), c.Image2) << c.Options;
        EXPECT_EQ(page.NextPage, c.NextAfter2) << c.Options;
    }
}

TEST_F(KymTextPageTest, ATallRecordMovesToTheNextImage)
{
    // Column 30 pixels wide with word wrap, rows 14 high (one line of Liberation Sans of 12
    // pixels): "www www www" takes three rows.
    const char* field = "COUNT=1 ITEM1=(NAME=T TYPE=ftString DISPLAY=(WIDTH=30 FLAGS=1))";
    TKymTextPage page;
    page.Definitions.Add(Definition(AnsiString(field) + " NAME=Tall TYPE=ASCII FILE=tall.txt"));
    TNotingLine* line = AddRepeatLine(page, "DATABASE=Tall REPEAT=4", field);
    // Replaces the 200 x 20 rectangle from AddRepeatLine. The narrow width is what makes the third
    // record wrap.
    line->Rect = TRect{0, 0, 30, 14};
    // An image has four row slots. Records 1 and 2 take one each, and record 3 needs three where
    // two are left, so it moves on whole. On the next image, 3 + 1 slots hold records 3 and 4.
    EXPECT_EQ(NextImage(page), (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(NextImage(page), (std::vector<int32_t>{3, 4}));
    EXPECT_EQ(NextImage(page), std::vector<int32_t>{});
}

TEST_F(KymTextPageTest, AnUnreadableDatabaseShowsTheWarningRowAndNeverFails)
{
    // Covers two ways to fail: a line that names a database nobody defined, and a definition whose
    // file doesn't exist.
    for (const char* definitions : {"", "NAME=Gone TYPE=ASCII FILE=missing.txt"}) {
        TKymTextPage page;
        if (*definitions)
            page.Definitions.Add(Definition(definitions));
        TNotingLine* line = AddRepeatLine(page, "DATABASE=Gone REPEAT=3", kNumField);
        line->TextColor = 0xFFFFFF;
        // Built three times, since a line that failed once must also get through later images
        // without throwing.
        for (int image = 0; image < 3; ++image) {
            Rows.clear();
            page.PageNumber = 0;
            std::unique_ptr<TPageBitmap> bitmap;
            ASSERT_NO_THROW(bitmap = BuildPageBitmap(&page, false, nullptr, 0));
            ASSERT_TRUE(bitmap);
        }
        // A line whose database has no usable definition ends bound without fields: its row
        // carries the warning.
        line->Flags |= lfPrepared;
        line->Bound = 1;
        TPageBitmap target;
        target.SetSize(200, 20);
        // White on black, so that any pixel that isn't black must come from the warning text.
        target.Canvas().Font().SetColor(0xFFFFFF);
        target.Canvas().Brush().SetColor(0);
        target.Canvas().FillRect(TRect{0, 0, 200, 20});
        line->DatabaseName = "Gone";
        EXPECT_FALSE(page.DrawRecordRow(target.Canvas(), TRect{0, 0, 200, 20}, 1, *line));
        int lit = 0;
        for (int x = 0; x < 200; ++x)
            for (int y = 0; y < 20; ++y)
                lit += (target.Image().GetArgb(x, y) & 0xFFFFFF) != 0;
        EXPECT_GT(lit, 20) << definitions;
        line->CloseRecords(page);
    }
}

// --- The session of a thread

TEST_F(KymTextPageTest, TheThreadsSessionLivesUntilItsLastPage)
{
    // Both orders are tried, so the session can't hang on the page that was made first or on the
    // one made last.
    for (bool firstGoesFirst : {true, false}) {
        auto a = std::make_unique<TKymTextPage>();
        auto b = std::make_unique<TKymTextPage>();
        ASSERT_TRUE(a->Session);
        EXPECT_EQ(a->Session, b->Session);
        // A weak pointer watches the session without keeping it alive; a shared copy held here
        // would stop it from ever expiring.
        std::weak_ptr<TDbSession> session = a->Session;
        (firstGoesFirst ? a : b).reset();
        EXPECT_FALSE(session.expired()) << "the other page still uses it";
        (firstGoesFirst ? b : a).reset();
        EXPECT_TRUE(session.expired());
    }
}

// --- Live components

std::vector<TRect>& MadeBounds()
{
    // The factory below captures nothing, so the rectangles it receives reach the test through
    // this static list. The loop clears it before each case.
    static std::vector<TRect> bounds;
    return bounds;
}

class TFakeComponent : public TGraphicComponent {
public:
    explicit TFakeComponent(TTextPage* page) : TGraphicComponent(page, nullptr) {}
};

TEST_F(KymTextPageTest, WeatherClockAndVideoLinesBecomeComponents)
{
    // These factories are global and stay in force for later pages, so the test sets them back to
    // nullptr once the loop is done.
    CreateLiveLineComponentHook = [](TTextPage& page, TTextLine&, const TRect& bounds) -> std::unique_ptr<QObject> {
        MadeBounds().push_back(bounds);
        return std::make_unique<TFakeComponent>(&page);
    };
    CreateOverlayComponentHook = [](TTextPage& page, QWidget*, const TOverlaySettings& s)
        -> std::unique_ptr<TDisplayComponent> {
        // Checks the way in: Input comes from the line's Param1, which is 7 in the video case, and
        // RegKey from the page.
        EXPECT_EQ(s.Input, 7);
        EXPECT_EQ(s.RegKey, "\\Key");
        return std::make_unique<TDisplayComponent>(&page, nullptr);
    };
    struct TCase {
        int32_t Special;
        int32_t Param1;
        // The date line is the counterexample: it is special and prepared too, but it is drawn as
        // text and must make no component.
        bool Component;
    } cases[] = {{skWeather, 0, true}, {skAnalogClock, 0, true}, {skVideoWindow, 7, true}, {skDate, 0, false}};
    TPageBitmap canvasOwner;
    canvasOwner.SetSize(10, 10);
    for (const TCase& c : cases) {
        MadeBounds().clear();
        TKymTextPage page;
        page.RegKey = "\\Key";
        page.DisplayRect = TRect{0, 0, 400, 400};
        page.Width = 200;
        page.Height = 200;
        TTextLine* line = page.AddLine();
        line->Flags = lfSpecial | lfPrepared;
        line->Special = c.Special;
        line->Param1 = c.Param1;
        line->Rect = TRect{10, 10, 50, 30};
        // Differs from the line's own rectangle, so the checks on PageRect and DrawRect would
        // notice if the two were mixed up.
        const TRect drawn{20, 20, 100, 60};
        // The result tells the caller whether to draw the line itself: false when a component
        // shows it, true when none was made.
        EXPECT_EQ(page.CreateLineComponent(canvasOwner.Canvas(), drawn, 0, *line), !c.Component) << c.Special;
        // Fatal on failure, because the lines below index into the list.
        ASSERT_EQ(page.Components.size(), c.Component ? 1u : 0u) << c.Special;
        if (!c.Component)
            continue;
        TPageComponent* component = AsPageComponent(page.Components[0]);
        EXPECT_EQ(component->PageRect, line->Rect);
        EXPECT_EQ(component->DrawRect, drawn);
        if (c.Special == skAnalogClock)
            EXPECT_EQ(MadeBounds().at(0), drawn) << "the clock takes the drawn rectangle";
        else if (c.Special == skWeather)
            EXPECT_EQ(MadeBounds().at(0), page.MapToDisplay(drawn, false));
        // Drawn in place (flag 0x20): no component.
        EXPECT_TRUE(page.CreateLineComponent(canvasOwner.Canvas(), drawn, 0x20, *line));
    }
    CreateLiveLineComponentHook = nullptr;
    CreateOverlayComponentHook = nullptr;
    TKymTextPage page;
    TTextLine* line = page.AddLine();
    line->Flags = lfSpecial | lfPrepared;
    line->Special = skWeather;
    EXPECT_TRUE(page.CreateLineComponent(canvasOwner.Canvas(), TRect{0, 0, 5, 5}, 0, *line))
        << "without a factory the line is drawn";
}

TEST_F(KymTextPageTest, ClassVariablesMakeTheProgramsClassesAndCountThem)
{
    // The three class variables are global, and InstallKymPageClasses replaces them. They are kept
    // here and put back at the end, so later tests make the classes they expect.
    const TTextPageClass keptPage = PageClass;
    const TTextLineClass keptLine = LineClass;
    const TTextPhraseClass keptPhrase = PhraseClass;
    InstallKymPageClasses();
    // Counts are compared with these starting values and not with zero, so objects alive elsewhere
    // do no harm.
    const int pages = TKymTextPage::LiveCount(), lines = TKymTextLine::LiveCount(),
              phrases = TKymTextPhrase::LiveCount();
    {
        std::unique_ptr<TTextPage> page = PageClass();
        TTextLine* line = page->AddLine();
        page->AddPhrase(*line);
        EXPECT_NE(dynamic_cast<TKymTextLine*>(line), nullptr);
        EXPECT_EQ(TKymTextPage::LiveCount(), pages + 1);
        EXPECT_EQ(TKymTextPhrase::LiveCount(), phrases + 2) << "the page's default phrase and the added one";
        TTextPhrase* style = static_cast<TKymTextPage&>(*page).GetStylePhrase(*line, 3, true);
        ASSERT_NE(style, nullptr);
        // The style phrase is put in front of the phrase that was added earlier.
        EXPECT_EQ(line->FirstPhrase, style);
        EXPECT_EQ(style->Flags, 0x1020);
        // Asking again for the same number returns the existing phrase. With false as the last
        // argument, a number not yet present gives null and nothing is made.
        EXPECT_EQ(static_cast<TKymTextPage&>(*page).GetStylePhrase(*line, 3, true), style);
        EXPECT_EQ(static_cast<TKymTextPage&>(*page).GetStylePhrase(*line, 4, false), nullptr);
    }
    // The inner block has destroyed the page, which must take its line and phrases with it.
    EXPECT_EQ(TKymTextPage::LiveCount(), pages);
    EXPECT_EQ(TKymTextLine::LiveCount(), lines);
    EXPECT_EQ(TKymTextPhrase::LiveCount(), phrases);
    PageClass = keptPage;
    LineClass = keptLine;
    PhraseClass = keptPhrase;
}

} // namespace
