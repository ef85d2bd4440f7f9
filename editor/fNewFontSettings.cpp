/*
 * Shows and edits the text style of the phrase at the caret, of selected text or of selected
 * items, together with line placement, line effects and a stored list of quick fonts. SetContext
 * passes the target to SetLine and SetPhrase, which fill the controls while FUpdating is set so
 * that the change signals do not write back. A user action then runs a handler, which reaches the
 * page through ApplyToPhrases for phrases or TargetLines for lines, with BeforeChange and
 * AfterChange around the work on a line. The free functions at the top hold the rules for
 * splitting phrases, converting sizes and listing fonts.
 */
#include "editor/fNewFontSettings.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "editor/uColourFontDialogs.h"
#include "editor/uQuickFonts.h"
#include "effects/uBevelBlend.h"
#include "foundation/dHLS.h"
#include "foundation/dutils_keyvalue.h"
#include "model/gUtils.h"
#include "model/uBasicTextPage.h"
#include "platform/gfx/fonts.h"
#include "platform/gfx/graphics.h"
#include "platform/rtl/mathutil.h"
#include "platform/rtl/strings.h"
#include "scheduler/uBoxSchedule.h"

namespace kym {

namespace {

// The largest font height in pixels that a typed size may give, in either sign.
constexpr int32_t kMaxHeight = 32767;
// Lies above the 24 bits of a real colour, so no picked colour can equal it; ShowPatch draws it as
// an empty patch.
constexpr TColor kNoColour = 0x1FFFFFFF;

// Page strings are ANSI and Qt's are Unicode; Q converts towards the controls and A back to the
// page.
QString Q(const AnsiString& s) { return QString::fromStdString(AnsiToUtf8(s)); }
AnsiString A(const QString& s) { return Utf8ToAnsi(s.toStdString()); }

// TextLength repeats the size of Text, so code that changes Text directly must call this
// afterwards.
void SyncLength(TTextPhrase& p) { p.TextLength = int32_t(p.Text.size()); }

// Splits the phrase before its character pos (from 1): a new phrase of the same style takes
// the characters from pos on and follows it. Returns the new phrase.
TTextPhrase* SplitPhrase(TTextPhrase* phrase, size_t pos)
{
    // Splitting "Hello" at pos 3 leaves "He" in the given phrase and puts "llo" in the new one.
    // The given object stays the head, so pointers to it remain in the line. Release hands the new
    // phrase to the line's chain, which links by raw pointers.
    std::unique_ptr<TTextBase> base = phrase->NewInstance();
    auto* next = static_cast<TTextPhrase*>(base.release());
    next->AssignStyle(phrase);
    // The tail must be copied out before the head is shortened.
    next->Text = phrase->Text.substr(pos - 1);
    phrase->Text.resize(pos - 1);
    SyncLength(*phrase);
    SyncLength(*next);
    // The new phrase takes over the old successor before the head is pointed at it; the other
    // order would lose the rest of the line.
    next->Next = phrase->Next;
    phrase->Next = next;
    return next;
}

// Links an empty phrase in the style of last behind it, so that a format chosen at the end of a
// line has a phrase to live in.
TTextPhrase* AppendEmpty(TTextPhrase* last)
{
    std::unique_ptr<TTextBase> base = last->NewInstance();
    auto* next = static_cast<TTextPhrase*>(base.release());
    next->AssignStyle(last);
    SyncLength(*next);
    next->Next = last->Next;
    last->Next = next;
    return next;
}

// A TColor holds red in the low byte, then green, then blue: 0x0000FF is pure red. The function
// below is the reverse and drops the alpha.
QColor QColorOfTColor(TColor c) { return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)); }
TColor TColorOfQColor(const QColor& c) { return TColor(c.red() | (c.green() << 8) | (c.blue() << 16)); }

// Makes the small label that serves as a colour swatch; ShowPatch later fills or clears it.
QLabel* Patch(QWidget* parent, const char* name, const QString& text)
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    l->setMinimumSize(48, 20);
    l->setAlignment(Qt::AlignCenter);
    return l;
}

// A label that reports clicks.
class TClickFilter : public QObject {
public:
    // The filter is a child of parent and is freed with it. The callback must stay callable for
    // that long.
    TClickFilter(QObject* parent, std::function<void()> onClick) : QObject(parent), FOnClick(std::move(onClick)) {}
    bool eventFilter(QObject*, QEvent* e) override
    {
        // Reacts to a press of whichever mouse button, and returns true so the label does not
        // handle the press as well.
        if (e->type() == QEvent::MouseButtonPress) {
            FOnClick();
            return true;
        }
        return false;
    }

private:
    std::function<void()> FOnClick;
};

// Passes painting and mouse presses to the panel, which holds the blend state. It is a descendant
// of that panel, so the reference lasts as long as the widget can be used.
class TBlendPreview : public QWidget {
public:
    explicit TBlendPreview(TfrmNewFontSettings& owner, QWidget* parent) : QWidget(parent), FOwner(owner)
    {
        setObjectName("pbCustomBlend");
        setFixedSize(120, 60);
    }

protected:
    void paintEvent(QPaintEvent*) override { FOwner.pbCustomBlendPaint(this); }
    void mousePressEvent(QMouseEvent* e) override
    {
        FOwner.pbCustomBlendMouseDown(e->button(), int(e->position().x()), int(e->position().y()));
    }

private:
    TfrmNewFontSettings& FOwner;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Rules

std::vector<TTextLine*> SelectedLines(const TTextPage* page)
{
    // The result follows page order, and a null page gives an empty list.
    std::vector<TTextLine*> out;
    if (page)
        for (TTextLine* l = page->FirstLine; l; l = l->Next)
            if (l->Selected)
                out.push_back(l);
    return out;
}

// Picks the target in a fixed order: the phrases of selected items, then the selected characters
// of line, then the character at the caret in caret format mode, else the whole phrase. Phrases
// are split where a change covers part of them. Returns the phrase that is current afterwards,
// which differs from the one passed in only in caret format mode.
TTextPhrase* ApplyToPhrases(const TFormatContext& context, TTextLine* line, TTextPhrase* phrase,
                            bool caretFormatMode, const TPhraseChange& change, const TLineHook& before,
                            const TLineHook& after)
{
    // Both hooks are optional. They enclose the splits as well as the style change, so the before
    // hook sees the line in its old shape.
    auto begin = [&](TTextLine* l) {
        if (before)
            before(l);
    };
    auto finish = [&](TTextLine* l) {
        if (after)
            after(l);
    };
    // Selected items take precedence, so a text selection in the context has no effect while there
    // are some.
    if (context.SelectedItems > 0) {
        for (TTextLine* l : SelectedLines(context.Page)) {
            begin(l);
            for (TTextPhrase* p = l->FirstPhrase; p; p = p->Next)
                change(*p);
            finish(l);
        }
        return phrase;
    }
    if (context.HasSelection && line) {
        begin(line);
        // Positions count characters of the line from 1, and end is the first one not selected.
        // With "Hello" and " World" and a selection from 4 to 9, "Hello" splits into "Hel" and
        // "lo", and " World" into " Wo" and "rld"; "lo" and " Wo" are changed.
        const int64_t start = context.SelStart, end = context.SelEnd;
        int64_t pos = 1;
        bool started = false;
        for (TTextPhrase* p = line->FirstPhrase; p && pos < end;) {
            int64_t len = int64_t(p->Text.size());
            // Empty phrases take up no position and keep their style.
            if (len == 0) {
                p = p->Next;
                continue;
            }
            if (!started) {
                if (start < pos || start >= pos + len) {
                    if (start < pos)
                        started = true; // the selection began in phrases already passed
                    else {
                        // The phrase ends before the selection starts, so it is passed over and
                        // its length is added to pos.
                        pos += len;
                        p = p->Next;
                        continue;
                    }
                }
                if (!started || start > pos) {
                    if (start > pos) {
                        // SplitPhrase returns the tail, which is the first selected part; pos and
                        // len are then set to describe that tail.
                        p = SplitPhrase(p, size_t(start - pos + 1));
                        pos = start;
                        len = int64_t(p->Text.size());
                    }
                }
                started = true;
            }
            // Cuts off the characters behind the selection, so they keep their old style in a
            // phrase of their own.
            if (pos + len > end)
                SplitPhrase(p, size_t(end - pos + 1));
            change(*p);
            // The size is read again because the split above may have made the phrase shorter than
            // len.
            pos += int64_t(p->Text.size());
            p = p->Next;
        }
        finish(line);
        // The passed phrase is still in the line, as a split keeps the original object for its
        // head.
        return phrase;
    }
    if (caretFormatMode && line && phrase) {
        begin(line);
        TTextPhrase* p = phrase;
        // The caret offset counts from 1 within phrase; a smaller value is raised to 1.
        int64_t offset = std::max<int64_t>(1, context.CaretOffset);
        // An offset beyond the phrase moves on to the following ones. At the end of the line an
        // empty phrase takes the format, a new one or the last one if it is already empty.
        while (offset > int64_t(p->Text.size())) {
            if (p->Next) {
                offset -= int64_t(p->Text.size());
                p = p->Next;
                continue;
            }
            if (!p->Text.empty())
                p = AppendEmpty(p);
            offset = 1;
            break;
        }
        // These two splits isolate one character: "Hello" at offset 3 becomes "He", "l" and "lo",
        // and the "l" is changed.
        if (offset > 1 && offset <= int64_t(p->Text.size()))
            p = SplitPhrase(p, size_t(offset));
        if (p->Text.size() > 1)
            SplitPhrase(p, 2);
        change(*p);
        finish(line);
        return p;
    }
    // With nothing selected the whole phrase changes. Line and phrase may each be null, and the
    // part that needs them is then left out.
    if (line)
        begin(line);
    if (phrase)
        change(*phrase);
    if (line)
        finish(line);
    return phrase;
}

// Adding 71 before dividing rounds positive sizes up: 10 points at 96 dpi are 13.33 pixels and
// give 14, while 12 points give exactly 16.
int64_t PointsToPixels(int64_t points, int32_t dpi) { return (points * dpi + 71) / 72; }

int64_t PixelsToPoints(int64_t pixels, int32_t dpi)
{
    // A resolution that is zero or negative is taken as 96, which also avoids dividing by zero. At
    // 96 dpi, 16 pixels give 12 points.
    if (dpi <= 0)
        dpi = 96;
    return Round(double(pixels) * 72.0 / double(dpi));
}

// Reads a typed size. On text that is no number, on zero and on a size out of range it returns
// false and leaves height unchanged, so half-typed input does not reach the page.
bool SizeTextToHeight(const AnsiString& text, bool pointsMode, int32_t dpi, int32_t& height)
{
    int64_t n = 0;
    if (!TryStrToInt64(Trim(text), n) || n == 0)
        return false;
    // A rough limit before the conversion keeps points times dpi far from overflow; the exact
    // limit is applied to the result.
    if (n > kMaxHeight * 100LL || n < -kMaxHeight * 100LL)
        return false;
    int64_t h = pointsMode ? PointsToPixels(n, dpi) : n;
    // Checked on the pixels, not on the typed number: 30000 points at 96 dpi pass the first test
    // but give 40000 pixels and are refused.
    if (h > kMaxHeight || h < -kMaxHeight || h == 0)
        return false;
    height = int32_t(h);
    return true;
}

AnsiString HeightToSizeText(int32_t height, bool pointsMode, int32_t dpi)
{
    if (!pointsMode)
        return IntToStr(height);
    // In points mode a negative height is shown as its magnitude, so -16 gives "16". The wider
    // type lets the smallest 32-bit value be negated without overflow.
    if (height < 0)
        return IntToStr(-int64_t(height));
    return IntToStr(PixelsToPoints(height, dpi));
}

AnsiString ConvertSizeText(const AnsiString& text, bool toPoints, int32_t dpi)
{
    int64_t n = 0;
    // Text that is no number or is out of range comes back as typed, so switching units does not
    // wipe it.
    if (!TryStrToInt64(Trim(text), n) || n > INT32_MAX || n < -int64_t(INT32_MAX))
        return text;
    // The sign is dropped: at 96 dpi both "16" and "-16" become "12" when converted to points.
    n = n < 0 ? -n : n;
    return IntToStr(toPoints ? PixelsToPoints(n, dpi) : PointsToPixels(n, dpi));
}

// Stores a clicked point as percentages of the preview, so it does not depend on the preview's
// size. In a 120 by 60 preview, a first point at 30, 45 is written as PT1=25,75.
AnsiString SetBlendPoint(const AnsiString& settings, bool first, int32_t x, int32_t y, int32_t width, int32_t height)
{
    const char* key = first ? "PT1" : "PT2";
    // The old point is removed first, so the key is not repeated in the settings; other keys are
    // kept.
    AnsiString s = RemoveKeyValue(settings, key);
    // A preview without width or height gives 0 instead of a division by zero.
    int64_t px = width > 0 ? Round(double(x) * 100.0 / width) : 0;
    int64_t py = height > 0 ? Round(double(y) * 100.0 / height) : 0;
    s += " " + AnsiString(key) + "=" + IntToStr(px) + "," + IntToStr(py);
    return Trim(s);
}

uint8_t ShadowArrowCode(int32_t direction)
{
    static const uint8_t codes[8] = {0xE3, 0xE1, 0xE4, 0xE0, 0xE6, 0xE2, 0xE5, 0xDF};
    // The double remainder brings negative directions into the table too: -1 becomes 7, and 9
    // becomes 1.
    return codes[((direction % 8) + 8) % 8];
}

TColor QuickFontSampleBackground(TColor text, TColor box)
{
    THLS a, b;
    RGBToHLS(a, text);
    RGBToHLS(b, box);
    // The box colour is kept when its lightness differs enough from the text's. Otherwise dark
    // text gets white and light text black: lightness 100 on 120 differs by 20, so the sample is
    // drawn on white.
    if (std::abs(int(a.Lightness) - int(b.Lightness)) >= 48)
        return box;
    return a.Lightness < 128 ? 0xFFFFFF : 0;
}

std::vector<std::pair<AnsiString, std::unique_ptr<TFontData>>> EnumerateFonts()
{
    std::vector<std::pair<AnsiString, std::unique_ptr<TFontData>>> out;
    // Names are compared without regard to case, so two spellings of one family make a single
    // entry.
    std::set<AnsiString, bool (*)(const AnsiString&, const AnsiString&)> seen(
        [](const AnsiString& a, const AnsiString& b) { return CompareText(a, b) < 0; });
    auto add = [&](const QString& family, bool symbol) {
        AnsiString name = A(family);
        // A second insert of a known name fails, which is how repeated families are skipped.
        if (name.empty() || !seen.insert(name).second)
            return;
        auto data = std::make_unique<TFontData>();
        QFont f(symbol ? QString::fromLatin1(SymbolStandInFamily) : family);
        f.setPixelSize(32);
        QFontMetrics m(f);
        const bool scalable = QFontDatabase::isScalable(symbol ? f.family() : family);
        const bool fixed = QFontDatabase::isFixedPitch(symbol ? f.family() : family);
        data->FontType = scalable ? TRUETYPE_FONTTYPE : RASTER_FONTTYPE;
        TEnumLogFontEx& lf = data->LogFont;
        lf.Height = m.height();
        lf.Weight = 400;
        lf.CharSet = symbol ? SYMBOL_CHARSET : ANSI_CHARSET;
        lf.PitchAndFamily = fixed ? 1 : 2;
        // The copy stops one byte short of the field, so a long name is cut and the last byte
        // stays free for the terminator.
        std::strncpy(lf.FaceName, name.c_str(), sizeof lf.FaceName - 1);
        std::strncpy(lf.FullName, name.c_str(), sizeof lf.FullName - 1);
        std::strncpy(lf.Style, "Regular", sizeof lf.Style - 1);
        std::strncpy(lf.Script, symbol ? "Symbol" : "Western", sizeof lf.Script - 1);
        TNewTextMetric& tm = data->TextMetric;
        tm.Height = m.height();
        tm.Ascent = m.ascent();
        tm.Descent = m.descent();
        tm.InternalLeading = m.height() - 32;
        tm.ExternalLeading = std::max(0, m.leading());
        tm.AveCharWidth = m.averageCharWidth();
        tm.MaxCharWidth = m.maxWidth();
        tm.Weight = 400;
        tm.FirstChar = 32;
        tm.LastChar = 255;
        tm.DefaultChar = 31;
        tm.BreakChar = 32;
        // The fixed-pitch value runs the other way round here than in LogFont: in Windows text
        // metrics the lowest bit marks a variable-pitch font.
        tm.PitchAndFamily = fixed ? 0 : 1;
        tm.CharSet = lf.CharSet;
        tm.SizeEM = 32;
        tm.CellHeight = m.height();
        tm.AvgWidth = m.averageCharWidth();
        out.emplace_back(name, std::move(data));
    };
    for (const QString& family : QFontDatabase::families())
        add(family, QFontDatabase::writingSystems(family).contains(QFontDatabase::Symbol));
    // The two symbol faces are offered even where they are not installed; if the system listed
    // them already, these calls add nothing.
    add("Wingdings", true);
    add("Symbol", true);
    // Sorted without regard to case, which is the order FormCreate puts into the font list.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return CompareText(a.first, b.first) < 0; });
    return out;
}

// ---------------------------------------------------------------------------------------------
// The panel

TfrmNewFontSettings::TfrmNewFontSettings(QWidget* owner, const TEditorSettings& settings)
    : QWidget(owner), FSettings(settings)
{
    setObjectName("frmNewFontSettings");
    setWindowTitle("Font Settings");
    // Replaceable, so a colour can be supplied without the dialog. A false result means that
    // nothing was chosen, and the callers then change nothing.
    ChooseColour = [this](QWidget*, TColor& colour) {
        AnsiString custom;
        return ExecuteColourDialog(this, colour, custom);
    };
    // Without an owner the panel floats as a tool window; with one it is an ordinary child.
    setWindowFlag(Qt::Tool, owner == nullptr);
    QFont tahoma(Q(SubstituteFontFamily("Tahoma")));
    tahoma.setPixelSize(11);
    setFont(tahoma);

    auto* root = new QHBoxLayout(this);
    root->setContentsMargins(4, 4, 4, 4);

    // Font name, size and styles.
    auto* fontBox = new QGridLayout();
    cbFontName = new QComboBox(this);
    cbFontName->setObjectName("cbFontName");
    cbFontName->setEditable(true);
    cbFontName->setMinimumWidth(160);
    cbFontSize = new QComboBox(this);
    cbFontSize->setObjectName("cbFontSize");
    cbFontSize->setEditable(true);
    // The listed sizes are suggestions: the box is editable, and typed sizes go through
    // SizeTextToHeight.
    for (int s : {8, 9, 10, 11, 12, 14, 16, 18, 20, 24, 28, 32, 36, 48, 64, 72, 96})
        cbFontSize->addItem(QString::number(s));
    rbPoints = new QRadioButton("Points", this);
    rbPoints->setObjectName("rbPoints");
    rbPixels = new QRadioButton("Pixels", this);
    rbPixels->setObjectName("rbPixels");
    rbPixels->setChecked(true);
    auto tool = [&](const char* name, const QString& text, bool checkable) {
        auto* b = new QToolButton(this);
        b->setObjectName(name);
        b->setText(text);
        b->setCheckable(checkable);
        b->setAutoRaise(true);
        b->setFixedSize(24, 24);
        return b;
    };
    fntBold = tool("fntBold", "B", true);
    fntItalic = tool("fntItalic", "I", true);
    fntUnderline = tool("fntUnderline", "U", true);
    fntStrikeout = tool("fntStrikeout", "S", true);
    fntColor = tool("fntColor", "A", false);
    QFont bf = fntBold->font();
    bf.setBold(true);
    fntBold->setFont(bf);
    QFont itf = fntItalic->font();
    itf.setItalic(true);
    fntItalic->setFont(itf);
    QFont uf = fntUnderline->font();
    uf.setUnderline(true);
    fntUnderline->setFont(uf);
    QFont sf = fntStrikeout->font();
    sf.setStrikeOut(true);
    fntStrikeout->setFont(sf);
    alignLeft = tool("alignLeft", "L", true);
    alignCenter = tool("alignCenter", "C", true);
    alignRight = tool("alignRight", "R", true);
    alignNone = tool("alignNone", "-", true);
    FAlignGroup = new QButtonGroup(this);
    FAlignGroup->setExclusive(true);
    // The button ids are the placement bits of the line's Flags. alignLeftClick writes the id
    // straight into the line, and SetLine finds the button to check by the same value.
    FAlignGroup->addButton(alignLeft, 0x200);
    FAlignGroup->addButton(alignCenter, 0x600);
    FAlignGroup->addButton(alignRight, 0x400);
    FAlignGroup->addButton(alignNone, 0);
    fontBox->addWidget(cbFontName, 0, 0, 1, 5);
    fontBox->addWidget(cbFontSize, 1, 0, 1, 2);
    fontBox->addWidget(rbPoints, 1, 2, 1, 2);
    fontBox->addWidget(rbPixels, 1, 4);
    auto* styles = new QHBoxLayout();
    for (auto* b : {fntBold, fntItalic, fntUnderline, fntStrikeout, fntColor})
        styles->addWidget(b);
    styles->addSpacing(8);
    for (auto* b : {alignLeft, alignCenter, alignRight, alignNone})
        styles->addWidget(b);
    styles->addStretch();
    fontBox->addLayout(styles, 2, 0, 1, 5);
    root->addLayout(fontBox);

    // Background, outline, shadow, blink.
    auto* attr = new QGridLayout();
    chkBackground = new QCheckBox("Background", this);
    chkBackground->setObjectName("chkBackground");
    stBackground = Patch(this, "stBackground", "Top");
    stBackground2 = Patch(this, "stBackground2", "Bottom");
    chkOutline = new QCheckBox("Outline", this);
    chkOutline->setObjectName("chkOutline");
    stOutline = Patch(this, "stOutline", "Outline");
    chkShadow = new QCheckBox("Shadow", this);
    chkShadow->setObjectName("chkShadow");
    stTextShadow = Patch(this, "stTextShadow", "Shadow");
    pnlShadow = new QFrame(this);
    pnlShadow->setObjectName("pnlShadow");
    auto* shadowRow = new QHBoxLayout(pnlShadow);
    shadowRow->setContentsMargins(0, 0, 0, 0);
    cbShadowType = new QComboBox(pnlShadow);
    cbShadowType->setObjectName("cbShadowType");
    // The order matters: the index plus 1 is the shadow type kept in the low two bits of a
    // phrase's Flags.
    cbShadowType->addItems({"Separate", "Attached"});
    spnShadowDepth = new QSpinBox(pnlShadow);
    spnShadowDepth->setObjectName("spnShadowDepth");
    spnShadowDepth->setRange(0, 10);
    btnShadowDir = new QPushButton(pnlShadow);
    btnShadowDir->setObjectName("btnShadowDir");
    btnShadowDir->setFixedSize(28, 24);
    QFont arrowFont(QString::fromLatin1(SymbolStandInFamily));
    arrowFont.setPixelSize(16);
    btnShadowDir->setFont(arrowFont);
    shadowRow->addWidget(cbShadowType);
    shadowRow->addWidget(spnShadowDepth);
    shadowRow->addWidget(btnShadowDir);
    chkBlink = new QCheckBox("Blink", this);
    chkBlink->setObjectName("chkBlink");
    stBlink = Patch(this, "stBlink", "Blink");
    pnlBlink = new QFrame(this);
    pnlBlink->setObjectName("pnlBlink");
    auto* blinkRow = new QHBoxLayout(pnlBlink);
    blinkRow->setContentsMargins(0, 0, 0, 0);
    spnBlinkRate = new QSpinBox(pnlBlink);
    spnBlinkRate->setObjectName("spnBlinkRate");
    spnBlinkRate->setRange(0, 10);
    blinkRow->addWidget(spnBlinkRate);
    blinkRow->addWidget(new QLabel("times per second", pnlBlink));
    attr->addWidget(chkBackground, 0, 0);
    attr->addWidget(stBackground, 0, 1);
    attr->addWidget(stBackground2, 0, 2);
    attr->addWidget(chkOutline, 1, 0);
    attr->addWidget(stOutline, 1, 1);
    attr->addWidget(chkShadow, 2, 0);
    attr->addWidget(stTextShadow, 2, 1);
    attr->addWidget(pnlShadow, 2, 2);
    attr->addWidget(chkBlink, 3, 0);
    attr->addWidget(stBlink, 3, 1);
    attr->addWidget(pnlBlink, 3, 2);
    root->addLayout(attr);

    // Text effect.
    auto* eff = new QVBoxLayout();
    cbEffect = new QComboBox(this);
    cbEffect->setObjectName("cbEffect");
    pnl3dText = new QFrame(this);
    pnl3dText->setObjectName("pnl3dText");
    auto* g3 = new QGridLayout(pnl3dText);
    g3->setContentsMargins(0, 0, 0, 0);
    lbl3dText = new QLabel("3D Text Depth", pnl3dText);
    tb3DText = new QSlider(Qt::Horizontal, pnl3dText);
    tb3DText->setObjectName("tb3DText");
    lblMin = new QLabel("-10", pnl3dText);
    lblMid = new QLabel("0", pnl3dText);
    lblMid->setAlignment(Qt::AlignCenter);
    lblMax = new QLabel("10", pnl3dText);
    lblMax->setAlignment(Qt::AlignRight);
    g3->addWidget(lbl3dText, 0, 0, 1, 3);
    g3->addWidget(tb3DText, 1, 0, 1, 3);
    g3->addWidget(lblMin, 2, 0);
    g3->addWidget(lblMid, 2, 1);
    g3->addWidget(lblMax, 2, 2);
    pnlBlendEffect = new QFrame(this);
    pnlBlendEffect->setObjectName("pnlBlendEffect");
    auto* gb = new QGridLayout(pnlBlendEffect);
    gb->setContentsMargins(0, 0, 0, 0);
    cbBlendDir = new QComboBox(pnlBlendEffect);
    cbBlendDir->setObjectName("cbBlendDir");
    // The order is part of the stored data, because the index is written to the effect's Param1.
    // The entries from "Rectangular" on also show the panel for picking points.
    cbBlendDir->addItems({"Horizontal", "Vertical", "Rectangular", "Circular", "Custom"});
    stBlend1 = Patch(pnlBlendEffect, "stBlend1", "Color 1");
    stBlend2 = Patch(pnlBlendEffect, "stBlend2", "Color 2");
    chkChromatic = new QCheckBox("Chromatic", pnlBlendEffect);
    chkChromatic->setObjectName("chkChromatic");
    gb->addWidget(cbBlendDir, 0, 0, 1, 2);
    gb->addWidget(stBlend1, 1, 0);
    gb->addWidget(stBlend2, 1, 1);
    gb->addWidget(chkChromatic, 2, 0, 1, 2);
    pnlCustomBlend = new QFrame(this);
    pnlCustomBlend->setObjectName("pnlCustomBlend");
    auto* gc = new QHBoxLayout(pnlCustomBlend);
    gc->setContentsMargins(0, 0, 0, 0);
    pbCustomBlend = new TBlendPreview(*this, pnlCustomBlend);
    auto* hint = new QLabel("Click with the left mouse button to set the start/center. Click with the right mouse "
                            "button to set the end point.",
                            pnlCustomBlend);
    hint->setWordWrap(true);
    hint->setMinimumWidth(200);
    QFont hintFont = hint->font();
    hintFont.setPixelSize(9);
    hint->setFont(hintFont);
    gc->addWidget(pbCustomBlend);
    gc->addWidget(hint);
    eff->addWidget(cbEffect);
    eff->addWidget(pnl3dText);
    eff->addWidget(pnlBlendEffect);
    eff->addWidget(pnlCustomBlend);
    eff->addStretch();
    root->addLayout(eff);

    // Quick fonts and the window commands.
    auto* quick = new QVBoxLayout();
    bsCustomFonts = new TBoxSchedule(this);
    bsCustomFonts->setObjectName("bsCustomFonts");
    bsCustomFonts->SetBoxWidth(64);
    bsCustomFonts->SetBoxHeight(64);
    bsCustomFonts->setMinimumSize(4 * 64 + 4, 68);
    auto* quickButtons = new QHBoxLayout();
    btnNewQuickFont = new QPushButton("New", this);
    btnNewQuickFont->setObjectName("btnNewQuickFont");
    btnNewQuickFont->setToolTip("Adds current settings to quick fonts as a new item before selected item");
    btnSaveQuickFont = new QPushButton("Save", this);
    btnSaveQuickFont->setObjectName("btnSaveQuickFont");
    btnSaveQuickFont->setToolTip("Replaces selected quick font with current settings");
    btnBullets = new QPushButton("Bullets", this);
    btnBullets->setObjectName("btnBullets");
    btnSpellCheck = new QPushButton("Spelling", this);
    btnSpellCheck->setObjectName("btnSpellCheck");
    btnTextAnimation = new QPushButton("Animation", this);
    btnTextAnimation->setObjectName("btnTextAnimation");
    btnTextAnimation->setVisible(!FSettings.CrawlMode);
    for (auto* b : {btnNewQuickFont, btnSaveQuickFont, btnBullets, btnSpellCheck, btnTextAnimation})
        quickButtons->addWidget(b);
    quick->addWidget(bsCustomFonts);
    quick->addLayout(quickButtons);
    root->addLayout(quick, 1);

    // Handlers.
    connect(FAlignGroup, &QButtonGroup::idClicked, this, [this](int id) { alignLeftClick(id); });
    // The clicked signal comes from user action and not from setChecked, so showing a phrase does
    // not trigger these handlers.
    connect(fntBold, &QToolButton::clicked, this, [this] { fntBoldClick(); });
    connect(fntItalic, &QToolButton::clicked, this, [this] { fntItalicClick(); });
    connect(fntUnderline, &QToolButton::clicked, this, [this] { fntUnderlineClick(); });
    connect(fntStrikeout, &QToolButton::clicked, this, [this] { fntStrikeoutClick(); });
    connect(fntColor, &QToolButton::clicked, this, [this] { fntColorClick(); });
    // These signals also fire when code changes the control, and the handlers rely on FUpdating to
    // ignore that. For the editable boxes they fire while the operator is still typing.
    connect(cbFontName, &QComboBox::currentTextChanged, this, [this] { cbFontNameChange(); });
    connect(cbFontSize, &QComboBox::currentTextChanged, this, [this] { cbFontSizeChange(); });
    connect(rbPoints, &QRadioButton::clicked, this, [this] { rbPixelsClick(); });
    connect(rbPixels, &QRadioButton::clicked, this, [this] { rbPixelsClick(); });
    connect(chkBackground, &QCheckBox::clicked, this, [this] { chkBackgroundClick(); });
    connect(chkOutline, &QCheckBox::clicked, this, [this] { chkOutlineClick(); });
    connect(chkShadow, &QCheckBox::clicked, this, [this] { chkShadowClick(); });
    connect(chkBlink, &QCheckBox::clicked, this, [this] { chkBlinkClick(); });
    // A label has no clicked signal, so the patches get an event filter that runs the handler.
    stBackground->installEventFilter(new TClickFilter(stBackground, [this] { stBackgroundClick(); }));
    stOutline->installEventFilter(new TClickFilter(stOutline, [this] { stOutlineClick(); }));
    stTextShadow->installEventFilter(new TClickFilter(stTextShadow, [this] { stTextShadowClick(); }));
    stBlink->installEventFilter(new TClickFilter(stBlink, [this] { stBlinkClick(); }));
    stBlend1->installEventFilter(new TClickFilter(stBlend1, [this] { stBlend1Click(1); }));
    stBlend2->installEventFilter(new TClickFilter(stBlend2, [this] { stBlend1Click(2); }));
    // The argument true turns the arrow one step; the type and depth controls pass false, which
    // reapplies the shadow in its present direction.
    connect(btnShadowDir, &QPushButton::clicked, this, [this] { btnShadowDirClick(true); });
    connect(cbShadowType, &QComboBox::currentIndexChanged, this, [this] { btnShadowDirClick(false); });
    connect(spnShadowDepth, &QSpinBox::valueChanged, this, [this] { btnShadowDirClick(false); });
    connect(spnBlinkRate, &QSpinBox::valueChanged, this, [this] { spnBlinkRateChange(); });
    connect(cbEffect, &QComboBox::currentIndexChanged, this, [this] { cbEffectChange(); });
    connect(tb3DText, &QSlider::valueChanged, this, [this] { tb3DTextChange(); });
    // Direction and chromatic share the slider's handler, since StoreEffect writes the whole set
    // of parameters from the controls at once.
    connect(cbBlendDir, &QComboBox::currentIndexChanged, this, [this] { tb3DTextChange(); });
    connect(chkChromatic, &QCheckBox::clicked, this, [this] { tb3DTextChange(); });
    connect(btnNewQuickFont, &QPushButton::clicked, this, [this] { btnNewQuickFontClick(true); });
    connect(btnSaveQuickFont, &QPushButton::clicked, this, [this] { btnNewQuickFontClick(false); });
    connect(btnBullets, &QPushButton::clicked, this, [this] { btnBulletsClick(); });
    connect(btnSpellCheck, &QPushButton::clicked, this, [this] { btnSpellCheckClick(); });
    connect(btnTextAnimation, &QPushButton::clicked, this, [this] { btnTextAnimationClick(); });
    bsCustomFonts->OnDrawBox = [this](QPainter& p, int32_t i, const QRect& r) { return bsCustomFontsDrawBox(p, i, r); };
    bsCustomFonts->OnSelect = [this](int32_t i) { bsCustomFontsSelect(i); };
    bsCustomFonts->OnZoom = [this](int32_t i) { bsCustomFontsZoom(i); };

    // Comes last, because it fills the controls and needs them created.
    FormCreate();
}

TfrmNewFontSettings::~TfrmNewFontSettings() { FormDestroy(); }

void TfrmNewFontSettings::FormCreate()
{
    // Adding the first entry to a list changes its current item and fires its signal, so the
    // handlers are held off while the lists are filled.
    FUpdating = true;
    bsCustomFonts->ZoomShape = 1;
    FFonts = EnumerateFonts();
    for (const auto& f : FFonts)
        cbFontName->addItem(Q(f.first));
    // Stands at index 0 and carries no effect object, which StoreEffect takes as switching the
    // effect off.
    cbEffect->addItem("NONE");
    TStringList names;
    GetTextEffectNames(names);
    // The entry keeps a plain pointer to the effect object, which it does not own; ShowEffect and
    // StoreEffect read it back to learn the effect's type.
    for (int i = 0; i < names.Count(); ++i)
        cbEffect->addItem(Q(names[i]), QVariant::fromValue<void*>(names.Objects(i)));
    FQuick = LoadQuickFonts();
    FillQuickFontBoxes();
    // The panel starts without a target, which leaves the style and placement controls disabled
    // until SetContext supplies one.
    SetLine(nullptr);
    SetPhrase(nullptr);
    FUpdating = false;
    FInitialised = true;
}

void TfrmNewFontSettings::FormDestroy()
{
    // Keeps signals that arrive while the panel is being taken down from reaching the page.
    FUpdating = true;
    FFonts.clear();
}

void TfrmNewFontSettings::FillQuickFontBoxes()
{
    bsCustomFonts->Items().Clear();
    const int32_t n = int32_t(FQuick.size());
    bsCustomFonts->SetMinRange(0);
    bsCustomFonts->SetMaxRange(n); // one empty box after the styles
    // The zoom button deletes a style through bsCustomFontsZoom, so the empty box at the end does
    // not get one.
    for (int32_t i = 0; i < n; ++i)
        bsCustomFonts->Item(i).SetZoomButton(true);
    bsCustomFonts->InvalidateAll();
}

void TfrmNewFontSettings::SaveQuickFontList()
{
    // The pointers are borrowed from FQuick for the length of the call, in box order, so the saved
    // order is the shown one.
    std::vector<const TTextPhrase*> boxes;
    for (const auto& q : FQuick)
        boxes.push_back(q.get());
    SaveQuickFonts(boxes);
}

bool TfrmNewFontSettings::bsCustomFontsDrawBox(QPainter& p, int32_t index, const QRect& rect)
{
    const QColor boxColour = palette().color(QPalette::Button);
    p.fillRect(rect, boxColour);
    // The empty box after the styles is finished with its background.
    if (index < 0 || index >= int32_t(FQuick.size()))
        return true;
    const TTextPhrase& style = *FQuick[size_t(index)];
    QFont small = font();
    small.setPixelSize(9);
    QFontMetrics sm(small);
    // The box is divided into the sample above and a strip for name and size below. With a text
    // height of 11 the strip is 13, so in a box 64 high the sample gets 51 pixels and the dividing
    // line falls on the strip's first row.
    const int strip = sm.height() + 2;
    QRect sample(rect.left(), rect.top(), rect.width(), rect.height() - strip);
    QRect bottom(rect.left() + 2, rect.bottom() - strip + 1, rect.width() - 4, strip);
    TColor back = QuickFontSampleBackground(style.Color, TColorOfQColor(boxColour));
    p.fillRect(sample, QColorOfTColor(back));
    p.setPen(palette().color(QPalette::ButtonText));
    p.drawLine(rect.left(), sample.bottom() + 1, rect.right(), sample.bottom() + 1);
    p.setFont(small);
    const QString size = QString::number(std::abs(int64_t(style.Font.Height)));
    // The size is placed at the right first, and the name is shortened to the width that is left.
    const int sizeWidth = sm.horizontalAdvance(size) + 3;
    p.drawText(bottom, Qt::AlignRight | Qt::AlignVCenter, size);
    p.drawText(bottom.adjusted(0, 0, -sizeWidth, 0), Qt::AlignLeft | Qt::AlignVCenter,
               sm.elidedText(Q(style.Font.GetName()), Qt::ElideRight, std::max(0, bottom.width() - sizeWidth)));
    TFont f;
    FontRecordToFont(style.Font, f);
    int32_t h = f.Height();
    // Large fonts are reduced to one and a half times the sample's height, keeping the sign of the
    // height. A sample 51 high allows 76.
    const int32_t limit = sample.height() * 3 / 2;
    if (std::abs(int64_t(h)) > limit)
        f.SetHeight(h < 0 ? -limit : limit);
    QFont qf = MakeQFont(f);
    if (SymbolFaceOf(f.Name()) != sfNone)
        qf.setFamily(QString::fromLatin1(SymbolStandInFamily));
    p.setFont(qf);
    p.setPen(QColorOfTColor(style.Color));
    // Clipping keeps tall or wide letters out of the strip and the neighbouring boxes. It is
    // switched off again because the painter belongs to the caller.
    p.setClipRect(sample);
    p.drawText(sample, Qt::AlignCenter, "AaBbCc");
    p.setClipping(false);
    return true;
}

void TfrmNewFontSettings::bsCustomFontsSelect(int32_t index)
{
    if (index < 0 || index >= int32_t(FQuick.size()))
        return;
    const TTextPhrase* style = FQuick[size_t(index)].get();
    // The style is captured by pointer, which holds because FQuick is not changed during the call.
    ApplyToPhrases([style](TTextPhrase& p) { p.AssignStyle(style); });
    // Shows the new style in the controls. FPhrase is read after the change because ApplyToPhrases
    // may have moved it to another phrase.
    SetPhrase(FPhrase);
}

void TfrmNewFontSettings::bsCustomFontsZoom(int32_t index)
{
    if (index < 0 || index >= int32_t(FQuick.size()))
        return;
    // The boxes are refilled after the removal so that their indexes match FQuick again, and the
    // shorter list is saved at once.
    FQuick.erase(FQuick.begin() + index);
    FillQuickFontBoxes();
    SaveQuickFontList();
}

void TfrmNewFontSettings::btnNewQuickFontClick(bool insert)
{
    if (!FPhrase)
        return;
    // A negative index counts as the first place. The index of the empty last box equals the
    // number of styles, and there both New and Save append.
    int32_t at = std::clamp<int32_t>(bsCustomFonts->ItemIndex(), 0, int32_t(FQuick.size()));
    auto style = std::make_unique<TTextPhrase>();
    // The stored style is a separate phrase, so later edits of the page do not alter the quick
    // font.
    style->AssignStyle(FPhrase);
    if (at < int32_t(FQuick.size())) {
        if (insert)
            FQuick.insert(FQuick.begin() + at, std::move(style));
        else
            FQuick[size_t(at)] = std::move(style);
    } else {
        FQuick.push_back(std::move(style));
    }
    FillQuickFontBoxes();
    SaveQuickFontList();
}

// --- Showing

void TfrmNewFontSettings::SetContext(const TFormatContext& context, TTextLine* line, TTextPhrase* phrase)
{
    FContext = context;
    // With items selected and no line or phrase given, the controls show the first selected line
    // and its first phrase, although a change reaches the whole selection.
    if (context.SelectedItems > 0) {
        auto lines = SelectedLines(context.Page);
        if (!line && !lines.empty())
            line = lines.front();
        if (!phrase && line)
            phrase = line->FirstPhrase;
    }
    SetLine(line);
    SetPhrase(phrase);
}

void TfrmNewFontSettings::SetLine(TTextLine* line)
{
    // The former value is restored at the end instead of false, so a call from within FormCreate
    // does not release the handlers too early.
    const bool old = FUpdating;
    FUpdating = true;
    FLine = line;
    for (auto* b : {alignLeft, alignCenter, alignRight, alignNone})
        b->setEnabled(line != nullptr);
    cbEffect->setEnabled(line != nullptr);
    if (line) {
        // Cuts the Flags down to the placement bits, which are the ids of the alignment buttons.
        const int32_t bits = line->Flags & lfPlacementMask;
        if (auto* b = FAlignGroup->button(bits))
            b->setChecked(true);
        int idx = 0;
        if (line->Effect.Active) {
            // An effect name that is not in the list gives -1 and is shown as "NONE", like an
            // inactive effect.
            int found = cbEffect->findText(Q(line->Effect.GetName()), Qt::MatchFixedString);
            idx = found > 0 ? found : 0;
        }
        cbEffect->setCurrentIndex(idx);
        // The settings text is kept so that StoreEffect can write it to the target lines together
        // with the parameters.
        FBlendPoints = line->Effect.Settings;
    } else {
        cbEffect->setCurrentIndex(0);
    }
    // Must follow the choice in the effect list, because ShowEffect takes the effect from its
    // current entry.
    ShowEffect();
    FUpdating = old;
}

void TfrmNewFontSettings::ShowPatch(QLabel* patch, TColor colour, bool set)
{
    // A patch in use is filled with its colour and gets contrasting text; otherwise it falls back
    // to the panel's look. The Tag property holds the shown colour, or -1 for none.
    if (set && colour != kNoColour) {
        patch->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        patch->setAutoFillBackground(true);
        QPalette pal = patch->palette();
        pal.setColor(QPalette::Window, QColorOfTColor(colour));
        pal.setColor(QPalette::WindowText, QColorOfTColor(ContrastingColor(colour)));
        patch->setPalette(pal);
        patch->setProperty("Tag", qlonglong(colour));
    } else {
        patch->setFrameStyle(QFrame::NoFrame);
        patch->setAutoFillBackground(false);
        patch->setPalette(palette());
        patch->setProperty("Tag", qlonglong(-1));
    }
}

void TfrmNewFontSettings::ShowShadowDir()
{
    char32_t arrow = SymbolCharToUnicode(sfWingdings, ShadowArrowCode(FShadowDir));
    btnShadowDir->setText(QString::fromUcs4(&arrow, 1));
}

void TfrmNewFontSettings::SetPhrase(TTextPhrase* phrase)
{
    const bool old = FUpdating;
    FUpdating = true;
    FPhrase = phrase;
    const bool on = phrase != nullptr;
    for (QWidget* w : std::initializer_list<QWidget*>{cbFontName, cbFontSize, rbPoints, rbPixels, fntBold, fntItalic,
                                                      fntUnderline, fntStrikeout, fntColor, chkBackground, chkOutline,
                                                      chkShadow, chkBlink, pnlShadow, pnlBlink})
        w->setEnabled(on);
    // Without a phrase the controls are disabled and the patches cleared, while the other controls
    // keep what they last showed.
    if (!phrase) {
        for (QLabel* l : {stBackground, stBackground2, stOutline, stTextShadow, stBlink})
            ShowPatch(l, kNoColour, false);
        FUpdating = old;
        return;
    }
    // The box is editable, so a font that is not in the list is still shown by name.
    cbFontName->setCurrentText(Q(phrase->Font.GetName()));
    FSizeConverting = true;
    cbFontSize->setCurrentText(Q(HeightToSizeText(phrase->Font.Height, FPointsMode, Dpi)));
    FSizeConverting = false;
    fntBold->setChecked(phrase->Font.Style & fsBold);
    fntItalic->setChecked(phrase->Font.Style & fsItalic);
    fntUnderline->setChecked(phrase->Font.Style & fsUnderline);
    fntStrikeout->setChecked(phrase->Font.Style & fsStrikeOut);
    const bool back = phrase->Flags & pfBackground;
    chkBackground->setChecked(back);
    ShowPatch(stBackground, phrase->BkColor, back);
    // The second colour is shown just for a two-tone background that is switched on.
    ShowPatch(stBackground2, phrase->BkColor2, back && (phrase->Flags & pfTwoTone));
    chkOutline->setChecked(phrase->Flags & pfOutline);
    ShowPatch(stOutline, phrase->OutlineColor, phrase->Flags & pfOutline);
    // The low two bits of Flags are the shadow type: 0 is none, 1 is separate, and 2 or 3 is shown
    // as attached.
    const int32_t shadow = phrase->Flags & 3;
    chkShadow->setChecked(shadow != 0);
    ShowPatch(stTextShadow, phrase->ShadowColor, shadow != 0);
    pnlShadow->setVisible(shadow != 0);
    cbShadowType->setCurrentIndex(shadow == 2 || shadow == 3 ? 1 : 0);
    spnShadowDepth->setValue(phrase->ShadowDepth);
    // Brings the direction into 0 to 7, so the stepping in btnShadowDirClick can count on that
    // range.
    FShadowDir = ((phrase->ShadowDir % 8) + 8) % 8;
    ShowShadowDir();
    const bool blink = phrase->Flags & pfBlink;
    chkBlink->setChecked(blink);
    ShowPatch(stBlink, phrase->BlinkColor, blink);
    pnlBlink->setVisible(blink);
    spnBlinkRate->setValue(phrase->BlinkRate);
    FUpdating = old;
}

void TfrmNewFontSettings::ShowEffect()
{
    // "NONE" carries no object, so the pointer is null, both casts give null and the effect panels
    // are hidden.
    auto* effect = static_cast<TObject*>(cbEffect->currentData().value<void*>());
    const bool is3d = dynamic_cast<TMake3DText*>(effect) != nullptr;
    const bool blend = dynamic_cast<TBlendTextEffect*>(effect) != nullptr;
    const bool old = FUpdating;
    FUpdating = true;
    // The slider serves two effects, as depth for 3D text and as transparency for a blend, and is
    // relabelled below to suit.
    pnl3dText->setVisible(FLine && (is3d || blend));
    pnlBlendEffect->setVisible(FLine && blend);
    if (is3d) {
        lbl3dText->setText("3D Text Depth");
        // The range is set before the value, because a slider forces its value into the range it
        // has at that moment.
        tb3DText->setRange(-10, 10);
        tb3DText->setSingleStep(1);
        lblMin->setText("-10");
        lblMax->setText("10");
        lblMid->setText("0");
        if (FLine)
            tb3DText->setValue(FLine->Effect.Param1);
    } else if (blend) {
        lbl3dText->setText("Transparency");
        tb3DText->setRange(0, 255);
        tb3DText->setSingleStep(16);
        tb3DText->setPageStep(16);
        lblMin->setText("None");
        lblMax->setText("Full");
        lblMid->setText("");
        if (FLine) {
            // Out-of-range parameters are pulled into the control's range. A blend keeps the
            // direction in Param1 and its two colours in Param2 and Param3.
            cbBlendDir->setCurrentIndex(std::clamp(FLine->Effect.Param1, 0, 4));
            FBlend1 = TColor(FLine->Effect.Param2);
            FBlend2 = TColor(FLine->Effect.Param3);
            // Param4 packs two values, the transparency above the low byte and the chromatic
            // switch in bit 0; StoreEffect packs them the same way.
            tb3DText->setValue(std::clamp(FLine->Effect.Param4 >> 8, 0, 255));
            chkChromatic->setChecked(FLine->Effect.Param4 & 1);
        }
        ShowPatch(stBlend1, FBlend1, true);
        ShowPatch(stBlend2, FBlend2, true);
    }
    pnlCustomBlend->setVisible(FLine && blend && cbBlendDir->currentIndex() > 1);
    pbCustomBlend->update();
    FUpdating = old;
}

// --- Applying

std::vector<TTextLine*> TfrmNewFontSettings::TargetLines()
{
    // The selected lines are the target when items are selected; if there are none, the shown line
    // is. Without either the list is empty and the callers do nothing.
    std::vector<TTextLine*> lines = FContext.SelectedItems > 0 ? SelectedLines(FContext.Page) : std::vector<TTextLine*>{};
    if (lines.empty() && FLine)
        lines.push_back(FLine);
    return lines;
}

void TfrmNewFontSettings::ApplyToPhrases(const TPhraseChange& change)
{
    // The guard covers the handlers that call this while the controls are being filled.
    if (FUpdating)
        return;
    // The qualifier reaches the free function, which this method's name would otherwise hide.
    TTextPhrase* current = kym::ApplyToPhrases(FContext, FLine, FPhrase, FSettings.CaretFormatMode != 0, change,
                                               BeforeChange, AfterChange);
    // Caret format mode may have split off a new phrase, and the panel follows it. Offset 1 then
    // points at its first character, so choosing bold and then italic formats the same character
    // twice instead of moving on.
    if (current != FPhrase) {
        FPhrase = current;
        FContext.Phrase = current;
        FContext.CaretOffset = 1;
    }
}

bool TfrmNewFontSettings::PickColour(TColor& colour)
{
    return ChooseColour(FContext.Window, colour);
}

void TfrmNewFontSettings::alignLeftClick(int32_t bits)
{
    if (FUpdating)
        return;
    for (TTextLine* l : TargetLines()) {
        if (BeforeChange)
            BeforeChange(l);
        // Clears the old placement bits before setting the new ones; the line's other flags stay.
        l->Flags = (l->Flags & ~lfPlacementMask) | (bits & lfPlacementMask);
        if (AfterChange)
            AfterChange(l);
    }
}

void TfrmNewFontSettings::ToggleStyle(int bit, QToolButton* button)
{
    // The button has already toggled when the click arrives. Its state is applied as it is rather
    // than flipped in the phrases, so a mixed selection becomes uniform.
    const bool on = button->isChecked();
    ApplyToPhrases([bit, on](TTextPhrase& p) {
        p.Font.Style = uint8_t(on ? (p.Font.Style | bit) : (p.Font.Style & ~bit));
    });
}

void TfrmNewFontSettings::fntBoldClick() { ToggleStyle(fsBold, fntBold); }
void TfrmNewFontSettings::fntItalicClick() { ToggleStyle(fsItalic, fntItalic); }
void TfrmNewFontSettings::fntUnderlineClick() { ToggleStyle(fsUnderline, fntUnderline); }
void TfrmNewFontSettings::fntStrikeoutClick() { ToggleStyle(fsStrikeOut, fntStrikeout); }

void TfrmNewFontSettings::fntColorClick()
{
    if (!FPhrase || FUpdating)
        return;
    // The dialog works on a copy that starts at the phrase's colour, so cancelling leaves the
    // phrase alone.
    TColor c = FPhrase->Color;
    if (!PickColour(c))
        return;
    ApplyToPhrases([c](TTextPhrase& p) { p.Color = c; });
}

void TfrmNewFontSettings::cbFontNameChange()
{
    if (FUpdating || !FPhrase)
        return;
    // The name is cut to 77 characters, and an emptied box is ignored so that clearing it before
    // typing does not blank the font name.
    AnsiString name = A(cbFontName->currentText()).substr(0, 77);
    if (name.empty())
        return;
    ApplyToPhrases([name](TTextPhrase& p) { p.Font.SetName(name); });
}

void TfrmNewFontSettings::cbFontSizeChange()
{
    // FSizeConverting marks text rewritten by a change of units, which alters the way the size is
    // written and not the font.
    if (FUpdating || FSizeConverting || !FPhrase)
        return;
    int32_t height = 0;
    if (!SizeTextToHeight(A(cbFontSize->currentText()), FPointsMode, Dpi, height))
        return;
    ApplyToPhrases([height](TTextPhrase& p) { p.Font.Height = height; });
}

void TfrmNewFontSettings::rbPixelsClick()
{
    const bool points = rbPoints->isChecked();
    // Both radio buttons lead here, and a click on the unit already in use must not convert the
    // number again.
    if (points == FPointsMode)
        return;
    FPointsMode = points;
    FSizeConverting = true;
    cbFontSize->setCurrentText(Q(ConvertSizeText(A(cbFontSize->currentText()), points, Dpi)));
    FSizeConverting = false;
}

void TfrmNewFontSettings::chkBackgroundClick()
{
    if (FUpdating || !FPhrase)
        return;
    const bool on = chkBackground->isChecked();
    // Nothing is applied when the shown phrase already has the wanted state.
    if (on == bool(FPhrase->Flags & pfBackground))
        return;
    ApplyToPhrases([on](TTextPhrase& p) { p.Flags = on ? (p.Flags | pfBackground) : (p.Flags & ~pfBackground); });
    // The colours are read through FPhrase after the change, since ApplyToPhrases may have made
    // another phrase current.
    ShowPatch(stBackground, FPhrase->BkColor, on);
    ShowPatch(stBackground2, FPhrase->BkColor2, on && (FPhrase->Flags & pfTwoTone));
}

void TfrmNewFontSettings::stBackgroundClick()
{
    if (FUpdating || !FPhrase)
        return;
    TColor c = FPhrase->BkColor;
    if (!PickColour(c))
        return;
    // Picking a colour also switches the background on; a colour alone would not show.
    ApplyToPhrases([c](TTextPhrase& p) {
        p.BkColor = c;
        p.Flags |= pfBackground;
    });
    ShowPatch(stBackground, c, true);
    FUpdating = true;
    chkBackground->setChecked(true);
    // May be set to false outright, because the check at the top returned if it was true.
    FUpdating = false;
}

void TfrmNewFontSettings::chkOutlineClick()
{
    if (FUpdating || !FPhrase)
        return;
    const bool on = chkOutline->isChecked();
    if (on == bool(FPhrase->Flags & pfOutline))
        return;
    // Switching the outline off clears the flag and leaves the colour, which is there again when
    // it is switched on.
    ApplyToPhrases([on](TTextPhrase& p) { p.Flags = on ? (p.Flags | pfOutline) : (p.Flags & ~pfOutline); });
    ShowPatch(stOutline, FPhrase->OutlineColor, on);
}

void TfrmNewFontSettings::stOutlineClick()
{
    if (FUpdating || !FPhrase)
        return;
    TColor c = FPhrase->OutlineColor;
    if (!PickColour(c))
        return;
    // As with the background, choosing a colour turns the outline on, and the check box is then
    // brought into line.
    ApplyToPhrases([c](TTextPhrase& p) {
        p.OutlineColor = c;
        p.Flags |= pfOutline;
    });
    ShowPatch(stOutline, c, true);
    FUpdating = true;
    chkOutline->setChecked(true);
    FUpdating = false;
}

void TfrmNewFontSettings::ApplyShadow()
{
    // The type is the list index plus 1, and 0 while the box is unchecked. Depth and direction are
    // written in both cases.
    const int32_t type = chkShadow->isChecked() ? cbShadowType->currentIndex() + 1 : 0;
    const int32_t depth = spnShadowDepth->value();
    const int32_t dir = FShadowDir;
    ApplyToPhrases([=](TTextPhrase& p) {
        p.Flags = (p.Flags & ~3) | type;
        p.ShadowDepth = depth;
        p.ShadowDir = dir;
    });
}

void TfrmNewFontSettings::chkShadowClick()
{
    if (FUpdating || !FPhrase)
        return;
    const bool on = chkShadow->isChecked();
    if (on == bool(FPhrase->Flags & 3))
        return;
    // Switching on takes type, depth and direction from the controls. Switching off clears the
    // type bits alone, so depth and direction stay in the phrases.
    if (on)
        ApplyShadow();
    else
        ApplyToPhrases([](TTextPhrase& p) { p.Flags &= ~3; });
    ShowPatch(stTextShadow, FPhrase->ShadowColor, on);
    pnlShadow->setVisible(on);
}

void TfrmNewFontSettings::stTextShadowClick()
{
    if (FUpdating || !FPhrase)
        return;
    TColor c = FPhrase->ShadowColor;
    if (!PickColour(c))
        return;
    const int32_t type = cbShadowType->currentIndex() + 1;
    ApplyToPhrases([c, type](TTextPhrase& p) {
        p.ShadowColor = c;
        // Phrases that already have a shadow keep their type; the others get the one chosen in the
        // list, so the colour becomes visible.
        if (!(p.Flags & 3))
            p.Flags |= type;
    });
    ShowPatch(stTextShadow, c, true);
    FUpdating = true;
    chkShadow->setChecked(true);
    pnlShadow->setVisible(true);
    FUpdating = false;
}

void TfrmNewFontSettings::btnShadowDirClick(bool advance)
{
    if (FUpdating)
        return;
    if (advance) {
        // Steps through the directions 0 to 7 and starts again at 0 after 7.
        FShadowDir = (FShadowDir + 1) % 8;
        ShowShadowDir();
    }
    // The arrow turns without a phrase as well; just the writing to the page needs one.
    if (FPhrase)
        ApplyShadow();
}

void TfrmNewFontSettings::chkBlinkClick()
{
    if (FUpdating || !FPhrase)
        return;
    const bool on = chkBlink->isChecked();
    if (on == bool(FPhrase->Flags & pfBlink))
        return;
    const int32_t rate = spnBlinkRate->value();
    ApplyToPhrases([on, rate](TTextPhrase& p) {
        p.Flags = on ? (p.Flags | pfBlink) : (p.Flags & ~pfBlink);
        // The rate is written when blinking is switched on, and switching off leaves the stored
        // rate as it was.
        if (on)
            p.BlinkRate = rate;
    });
    ShowPatch(stBlink, FPhrase->BlinkColor, on);
    pnlBlink->setVisible(on);
}

void TfrmNewFontSettings::stBlinkClick()
{
    if (FUpdating || !FPhrase)
        return;
    TColor c = FPhrase->BlinkColor;
    if (!PickColour(c))
        return;
    // Sets the colour and turns blinking on, but leaves the phrase's rate alone.
    ApplyToPhrases([c](TTextPhrase& p) {
        p.BlinkColor = c;
        p.Flags |= pfBlink;
    });
    ShowPatch(stBlink, c, true);
    FUpdating = true;
    chkBlink->setChecked(true);
    pnlBlink->setVisible(true);
    FUpdating = false;
}

void TfrmNewFontSettings::spnBlinkRateChange()
{
    if (FUpdating || !FPhrase)
        return;
    const int32_t rate = spnBlinkRate->value();
    ApplyToPhrases([rate](TTextPhrase& p) { p.BlinkRate = rate; });
}

void TfrmNewFontSettings::StoreEffect(TTextLine& line)
{
    auto* effect = static_cast<TObject*>(cbEffect->currentData().value<void*>());
    auto* te = dynamic_cast<TTextEffect*>(effect);
    // An entry without a text effect just makes the line's effect inactive; its name, settings and
    // parameters stay stored.
    if (!te) {
        line.Effect.Active = 0;
        return;
    }
    line.Effect.Active = 1;
    // The stored effect name is cut to 19 characters.
    line.Effect.SetName(te->Name().substr(0, 19));
    line.Effect.Settings = FBlendPoints;
    // The meaning of the parameters depends on the effect. Effects other than these two keep the
    // parameters the line already has.
    if (dynamic_cast<TMake3DText*>(te)) {
        line.Effect.Param1 = tb3DText->value();
    } else if (dynamic_cast<TBlendTextEffect*>(te)) {
        line.Effect.Param1 = cbBlendDir->currentIndex();
        line.Effect.Param2 = int32_t(FBlend1);
        line.Effect.Param3 = int32_t(FBlend2);
        // Transparency goes above the low byte and the chromatic switch into bit 0: 128 with
        // chromatic on gives 32769, which ShowEffect splits back into 128 and 1.
        line.Effect.Param4 = tb3DText->value() * 256 + (chkChromatic->isChecked() ? 1 : 0);
    }
}

void TfrmNewFontSettings::StoreEffectInLines()
{
    for (TTextLine* l : TargetLines()) {
        // The hooks enclose one line at a time, and the lines get the same effect from the
        // controls.
        if (BeforeChange)
            BeforeChange(l);
        StoreEffect(*l);
        if (AfterChange)
            AfterChange(l);
    }
}

void TfrmNewFontSettings::cbEffectChange()
{
    if (FUpdating || !FLine)
        return;
    // The numbers of the former effect mean something else to the new one, so the controls start
    // from zero.
    FLine->Effect.Param1 = FLine->Effect.Param2 = FLine->Effect.Param3 = FLine->Effect.Param4 = 0;
    // Has to come before storing: it loads the controls from the zeroed parameters, and
    // StoreEffect then reads those controls.
    ShowEffect();
    StoreEffectInLines();
}

void TfrmNewFontSettings::tb3DTextChange()
{
    if (FUpdating || !FLine)
        return;
    // isVisibleTo asks whether the blend panel would be visible if this window were shown, so the
    // test also works on a hidden window.
    pnlCustomBlend->setVisible(pnlBlendEffect->isVisibleTo(this) && cbBlendDir->currentIndex() > 1);
    StoreEffectInLines();
    pbCustomBlend->update();
}

void TfrmNewFontSettings::stBlend1Click(int which)
{
    if (FUpdating || !FLine)
        return;
    // The reference selects the colour to replace; it is written after the dialog has been
    // accepted.
    TColor& target = which == 1 ? FBlend1 : FBlend2;
    TColor c = target;
    if (!PickColour(c))
        return;
    target = c;
    ShowPatch(which == 1 ? stBlend1 : stBlend2, c, true);
    StoreEffectInLines();
    pbCustomBlend->update();
}

void TfrmNewFontSettings::pbCustomBlendMouseDown(Qt::MouseButton button, int x, int y)
{
    if (!pnlCustomBlend->isVisibleTo(this) || !FLine)
        return;
    // The left button sets the first point and the right button the second; others are ignored.
    if (button != Qt::LeftButton && button != Qt::RightButton)
        return;
    // The new point goes into the panel's settings text first, and StoreEffectInLines copies that
    // text to the target lines.
    FBlendPoints = SetBlendPoint(FBlendPoints, button == Qt::LeftButton, x, y, pbCustomBlend->width(),
                                 pbCustomBlend->height());
    StoreEffectInLines();
    pbCustomBlend->update();
}

void TfrmNewFontSettings::pbCustomBlendPaint(QWidget* target)
{
    QPainter p(target);
    TBitmap bmp;
    // The sample is drawn into a bitmap because the effect works on bitmaps, and is then copied to
    // the widget in one piece.
    bmp.SetSize(target->width(), target->height());
    TCanvas& c = bmp.Canvas();
    c.Brush().SetColor(0);
    c.FillRect(TRect{0, 0, target->width(), target->height()});
    c.Font().SetName("Small Fonts");
    c.Font().SetSize(5);
    c.Font().SetColor(ContrastingColor(FBlend1));
    c.Brush().SetStyle(bsClear);
    // The steps are at least 1, so the loops below end even if the text measures zero. The
    // trailing space in the measured word makes the gap between repeats.
    const int32_t w = std::max(1, c.TextWidth("Blend ")), h = std::max(1, c.TextHeight("Blend"));
    for (int y = 0; y < target->height(); y += h)
        for (int x = 0; x < target->width(); x += w)
            c.TextOut(x, y, "Blend");
    // The blend is drawn from the values stored in the line, so handlers store the effect before
    // asking for a repaint. Without a line or a "Blend" effect the plain pattern remains.
    if (FLine)
        if (TEffect* blend = FindEffect("Blend"))
            blend->ApplyToBitmap(bmp, TRect{0, 0, target->width(), target->height()}, FLine->Effect.Param1,
                                 FLine->Effect.Param2, FLine->Effect.Param3, FLine->Effect.Param4,
                                 FLine->Effect.Settings);
    p.drawImage(0, 0, bmp.Image().ConstView());
}

void TfrmNewFontSettings::btnBulletsClick()
{
    // The command is supplied from outside and runs on the context's window; without either of
    // them the button does nothing.
    if (RunBullets && FContext.Window)
        RunBullets(FContext.Window);
}

void TfrmNewFontSettings::btnSpellCheckClick()
{
    if (RunSpellCheck && FContext.Window)
        RunSpellCheck(FContext.Window);
}

void TfrmNewFontSettings::btnTextAnimationClick()
{
    if (RunTextAnimation && FContext.Window)
        RunTextAnimation(FContext.Window);
}

} // namespace kym
