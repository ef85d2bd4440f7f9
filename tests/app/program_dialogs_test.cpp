// The program's dialogs as its start-up joins them: each is reached the way the operator
// reaches it, through the hooks InstallProgram() fills.
#include "app/uProgram.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "display/fConfig.h"
#include "display/fInterfaces.h"
#include "display/fWeatherTest.h"
#include "editor/fEditWindow.h"
#include "editor/fRect.h"
#include "editor/uKymTextEditor.h"
#include "foundation/uDisplayArea.h"
#include "foundation/ui/uScaleForm.h"
#include "platform/gfx/fonts.h"
#include "tests/common/qt_app.h"
#include "tests/common/wait_for.h"

namespace kym {
namespace {

// A scratch data root and registry, and an 800 x 600 display, for one test.
class ProgramDialogsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        TestApplication();
        InstallProgram();
    }
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kym-app-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("no scratch folder");
        Dir = pattern + "/";
        std::filesystem::create_directories(Dir + "data");
        std::filesystem::create_directories(Dir + "registry");
        setenv("KYM_DATA_ROOT", (Dir + "data").c_str(), 1);
        setenv("KYM_REGISTRY_DIR", (Dir + "registry").c_str(), 1);
        DisplayAreaRect = TRect{0, 0, 800, 600};
        DisplayAreaSet = true;
    }
    void TearDown() override
    {
        DisplayAreaRect = KeptArea;
        DisplayAreaSet = KeptSet;
        DisplayMargins = KeptMargins;
        unsetenv("KYM_DATA_ROOT");
        unsetenv("KYM_REGISTRY_DIR");
        std::error_code ec;
        std::filesystem::remove_all(Dir, ec);
    }
    std::string Dir;
    TRect KeptArea = DisplayAreaRect;
    bool KeptSet = DisplayAreaSet;
    TRect KeptMargins = DisplayMargins;
};

TfrmRectangle* ShownPicker()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* picker = dynamic_cast<TfrmRectangle*>(w); picker && picker->isVisible())
            return picker;
    return nullptr;
}

// Runs open (which shows the rectangle picker and waits for it); once the picker is up, ends
// it with close. True when open came back. A picker that keeps its caller waiting fails the
// test and is then answered with Escape, so that the test goes on.
bool ClosingThePickerReturns(const std::function<void()>& open, const std::function<void(TfrmRectangle&)>& close)
{
    bool returned = false;
    bool closed = false;
    kymtest::WhenReady(
        [&] {
            TfrmRectangle* picker = ShownPicker();
            if (!picker)
                return false;
            close(*picker);
            closed = true;
            return true;
        },
        "the rectangle picker");
    kymtest::WhenReady(
        [&, waited = 0]() mutable {
            if (returned || !closed)
                return returned;
            if (++waited < 500)   // polled every 10 ms or more: at least 5 s
                return false;
            ADD_FAILURE() << "the picker was closed and its caller still waits";
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* picker = dynamic_cast<TfrmRectangle*>(w)) {
                    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                    QApplication::sendEvent(picker, &escape);
                }
            return true;
        },
        "the picker's caller to return");
    open();
    returned = true;
    return closed;
}

// Any close of the rectangle picker ends it as a cancel: the configuration's "Change Viewable
// Area" and the editor's "Adjust View" both come back with their areas as they were.
TEST_F(ProgramDialogsTest, ClosingTheRectanglePickerAnyWayCancelsIt)
{
    const struct {
        const char* Name;
        std::function<void(TfrmRectangle&)> Close;
    } closes[] = {
        {"window manager close", [](TfrmRectangle& p) { p.close(); }},
        {"hidden", [](TfrmRectangle& p) { p.hide(); }},
    };
    for (const auto& how : closes) {
        SCOPED_TRACE(how.Name);
        {
            TfrmConfig config;
            const TRect before{10, 20, 300, 200};
            config.ViewableArea = before;
            QPushButton* button = config.findChild<QPushButton*>("btnViewableArea");
            ASSERT_NE(button, nullptr);
            EXPECT_TRUE(ClosingThePickerReturns([&] { button->click(); }, how.Close));
            EXPECT_EQ(config.ViewableArea, before);
        }
        {
            TKymTextEditor frame(nullptr, false, 0);
            frame.show();
            frame.btnNewClick();
            ASSERT_FALSE(frame.EditWindows().empty());
            QAction* adjust = frame.Action("actAdjustViewArea");
            ASSERT_NE(adjust, nullptr);
            adjust->setEnabled(true);
            const TRect before = GetDisplayClientRect();
            EXPECT_TRUE(ClosingThePickerReturns([&] { adjust->trigger(); }, how.Close));
            EXPECT_EQ(GetDisplayClientRect(), before);
        }
    }
}

// The weather-station test, the custom page size and the rainfall history scale to the display
// area: on a display twice as wide and high each comes up twice as large, centred on it and in
// the Arial face. The custom size is opened as the page editor opens it.
TEST_F(ProgramDialogsTest, ScalingFormsFollowTheDisplayArea)
{
    struct TSeenForm {
        bool Scaling = false;
        QRect Geometry;
        QString Family;
    };
    const auto watch = [](TSeenForm& seen) {
        kymtest::WhenModal([&seen](QWidget* w) {
            seen.Scaling = dynamic_cast<TScaleForm*>(w) != nullptr;
            seen.Geometry = QRect(w->pos(), w->size());   // placed by its frame, sized by its client
            seen.Family = w->font().family();
            if (auto* dialog = qobject_cast<QDialog*>(w))
                dialog->reject();
        });
    };
    const struct {
        const char* Name;
        std::function<void()> Open;
    } forms[] = {
        {"weather data", [] { TfrmWeatherTest(nullptr).ShowModal(); }},
        {"view history", [] { TfrmViewHistory(nullptr).ShowModal(); }},
        {"custom size",
         [] {
             TKymTextEditor frame(nullptr, false, 0);
             frame.btnNewClick();
             frame.EditWindows().at(0)->Custom1Click();
         }},
    };
    for (const auto& form : forms) {
        SCOPED_TRACE(form.Name);
        TSeenForm seen[2];
        // Both areas on the screen: a form is kept on the screen's free area whatever the area.
        const QRect free = QGuiApplication::primaryScreen()->availableGeometry();
        const int32_t w = free.width() / 2 * 2, h = free.height() / 2 * 2;
        const TRect areas[2] = {TRect{free.left(), free.top(), free.left() + w / 2, free.top() + h / 2},
                                TRect{free.left(), free.top(), free.left() + w, free.top() + h}};
        for (int i = 0; i < 2; ++i) {
            SetDisplayArea(areas[i]);
            DisplayMargins = TRect{};
            watch(seen[i]);
            form.Open();
            EXPECT_TRUE(seen[i].Scaling);
            const QRect& g = seen[i].Geometry;
            EXPECT_NEAR((g.left() - areas[i].Left) * 2 + g.width(), areas[i].Width(), 1) << "centred across";
            EXPECT_NEAR((g.top() - areas[i].Top) * 2 + g.height(), areas[i].Height(), 1) << "centred down";
        }
        EXPECT_NEAR(seen[1].Geometry.width(), 2 * seen[0].Geometry.width(), 2);
        EXPECT_NEAR(seen[1].Geometry.height(), 2 * seen[0].Geometry.height(), 2);
        EXPECT_EQ(seen[1].Family, seen[0].Family);
        EXPECT_EQ(seen[1].Family.toStdString(), SubstituteFontFamily("Arial"));
    }
}

} // namespace
} // namespace kym
