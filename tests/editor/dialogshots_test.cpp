// Screenshots of the editor's dialogs for a person to look at (run under Xvfb with
// QT_QPA_PLATFORM=xcb and --gtest_also_run_disabled_tests; KYM_SHOT_DIR names the folder).
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <QLabel>
#include <QMenu>

#include <cstdlib>

#include "editor/fGDIPath.h"
#include "editor/fHotSpot.h"
#include "editor/fItemDialogs.h"
#include "editor/fNewFontSettings.h"
#include "editor/fRect.h"
#include "editor/fTextAnimation.h"
#include "editor/uHistoryList.h"
#include "effects/uBevelBlend.h"
#include "effects/uTextAnimations.h"
#include "model/uBasicTextPage.h"
#include "tests/editor/dialogtest_helpers.h"
#include "tests/common/qt_app.h"

namespace kym {
namespace {

// Keeps the event loop turning for at least the given time. A single long sleep would not do,
// because Qt shows and paints widgets only while events are processed.
void Settle(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QApplication::processEvents();
        QThread::msleep(10);
    }
}

void Shot(QWidget& w, const char* name)
{
    // The picture is of the whole root window, so the widget goes to the top left corner and is
    // raised above anything else on the screen.
    w.move(0, 0);
    w.show();
    w.raise();
    Settle(400);
    const char* dir = std::getenv("KYM_SHOT_DIR");
    // execute waits for import to finish, so the widget is still visible while the picture is
    // taken. Without KYM_SHOT_DIR the file goes to /tmp.
    QProcess::execute("import", {"-window", "root", QString(dir ? dir : "/tmp") + "/" + name + ".png"});
    // Hiding it keeps this widget out of the next picture, which again takes the whole screen.
    w.hide();
}

TEST(DialogScreenshots, DISABLED_Show)
{
    // Qt needs its application object before the first widget is made.
    TestApplication();
    dialogtest::TTempRegistry reg;
    RegisterBevelBlendEffects();
    RegisterTextAnimations();
    // The line and phrase are kept as plain pointers and the dialogs below get the page's address,
    // so the page is declared outside their blocks and outlives them.
    TTextPage page;
    TTextLine* line = page.AddLine();
    line->Rect = TRect{10, 10, 300, 40};
    TTextPhrase* p = page.AddPhrase(*line);
    p->Text = "Sample";
    p->Font.Set("Arial", 24, fsBold);
    p->Flags |= pfShadow | pfBackground;
    p->BkColor = 0x00FFFF;
    p->ShadowDir = 4;
    line->Effect.Active = 1;
    line->Effect.SetName("Blend");
    line->Effect.Param1 = 3;
    line->Effect.Param2 = 0x0000FF;
    line->Effect.Param3 = 0xFF0000;
    {
        TfrmNewFontSettings panel(nullptr, TEditorSettings{});
        auto quick = std::make_unique<TTextPhrase>();
        quick->Font.Set("Liberation Serif", 30, fsItalic);
        quick->Color = 0x0000C0;
        // The panel's list takes over the phrase, and quick is empty after the move.
        panel.QuickFonts().push_back(std::move(quick));
        TFormatContext ctx;
        ctx.Page = &page;
        ctx.Phrase = p;
        // The context is filled before it is handed over, and its phrase is the same one passed as
        // the last argument.
        panel.SetContext(ctx, line, p);
        panel.resize(1100, 200);
        Shot(panel, "fontsettings");
    }
    {
        TfrmBullets bullets;
        bullets.resize(520, 420);
        Shot(bullets, "bullets");
    }
    {
        // The histories are filled first because the menus further down are built from them.
        AddBulletToHistory(HistoryKey(hlBullets), "Wingdings", "\x9F");
        AddBulletToHistory(HistoryKey(hlBullets), "Symbol", "\xA9");
        TFont f;
        f.SetName("Liberation Serif");
        f.SetSize(20);
        AddFontToHistory(HistoryKey(hlTextEditorFonts), f);
        f.SetName("DejaVu Sans Mono");
        AddFontToHistory(HistoryKey(hlTextEditorFonts), f);
        // The menus get no parent, so the unique_ptr is their only owner and deletes them at the
        // end of the block.
        std::unique_ptr<QMenu> bm(BulletHistoryPopupMenu(HistoryKey(hlBullets), nullptr, {}));
        std::unique_ptr<QMenu> fm(FontHistoryPopupMenu(HistoryKey(hlTextEditorFonts), nullptr, {}));
        // popup returns at once, unlike exec, so both menus can be open together. The second
        // starts at x 300 to stand beside the first.
        bm->popup(QPoint(20, 20));
        fm->popup(QPoint(300, 20));
        Settle(400);
        const char* dir = std::getenv("KYM_SHOT_DIR");
        // Shot handles one widget and moves it to the corner, so the picture of two menus is taken
        // here directly.
        QProcess::execute("import", {"-window", "root", QString(dir ? dir : "/tmp") + "/menus.png"});
        bm->hide();
        fm->hide();
    }
    {
        TfrmTextAnimation anim;
        Shot(anim, "textanimation");
    }
    {
        TfrmGDIPath path;
        // Two points cover both kinds of segment in one picture, a line and a curve.
        path.Editor().Path.SetText("COUNT=2 POINT1=(TYPE=LINE X1=300 Y1=-200 X2=0 Y2=0 X3=0 Y3=0) "
                                   "POINT2=(TYPE=BEZIER X1=600 Y1=100 X2=-200 Y2=300 X3=-500 Y3=-100)");
        path.SetBounds(TRect{100, 100, 1000, 700});
        Shot(path, "gdipath");
    }
    {
        TfrmHotSpot hot;
        // The dialog is given the page before it is shown and only borrows it.
        hot.Page = &page;
        Shot(hot, "hotspot");
    }
    {
        TfrmEditLayers layers;
        Shot(layers, "layers");
        TfrmPrinterSelection printer;
        Shot(printer, "printer");
    }
    {
        TfrmRectangle picker;
        picker.Drag().Start(TRect{200, 150, 700, 450});
        // A new QImage holds undefined pixels, so the fill that follows is needed. It takes the
        // picker's own size to cover it fully.
        picker.Still = QImage(picker.size(), QImage::Format_RGB32);
        picker.Still.fill(QColor(40, 90, 160));
        // No mouse moves here, so the label is set by hand from the drag's rectangle, which Start
        // must have set before.
        picker.stDimensions->setText(QString::fromStdString(DimensionText(picker.Drag().Rect)));
        picker.Drag().Start(TRect{200, 150, 700, 450});
        Shot(picker, "rectangle");
    }
}

} // namespace
} // namespace kym
