// A crawl saved in the Crawl Editor and opened again with Load Crawl shows its text at once.
// A crawl is stored without a page size, which the loader refused as a bad size and, since
// Load Crawl may name a new file, went on with an empty crawl; and the surface took its
// height from the crawl's line only when a key was typed.
#include <gtest/gtest.h>

#include <QImage>
#include <QTest>

#include <cstdlib>
#include <filesystem>

#include "editor/fEditWindow.h"
#include "editor/uKymTextEditor.h"
#include "tests/app/started_program.h"

namespace kym::crawl_reopen {
namespace {

using started_program::StartedProgram;

class CrawlReopen : public StartedProgram {};

// Pixels of the surface's picture far from black (the crawl's white text on its black).
int LitPixels(const QImage& picture)
{
    int lit = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            lit += qGray(picture.pixel(x, y)) > 128;
    return lit;
}

TEST_F(CrawlReopen, ALoadedCrawlShowsItsTextWithoutAKeyTyped)
{
    const std::string file = Root + "Pages/news.hcl";
    TKymTextEditor frame(nullptr, false, 1);
    frame.show();
    frame.btnNewClick();
    TfrmEditWindow* typed = frame.EditWindows().at(0);
    QTest::keyClicks(typed->Surface(), "Breaking news at noon");
    typed->ChooseSaveName = [&](AnsiString& name) {
        name = file;
        return true;
    };
    ASSERT_TRUE(typed->SavePage());
    ASSERT_TRUE(std::filesystem::exists(file));
    const int typedHeight = typed->Surface()->height();
    ASSERT_GT(typedHeight, 1);

    frame.ChooseOpenName = [&](const AnsiString&, AnsiString& name, bool& readOnly) {
        name = file;
        readOnly = false;
        return true;
    };
    frame.LoadPageBtnClick();
    ASSERT_EQ(frame.EditWindows().size(), 2u);
    TfrmEditWindow* loaded = frame.ActiveEditWindow();
    ASSERT_NE(loaded, typed);
    QApplication::processEvents();

    EXPECT_EQ(loaded->Surface()->height(), typedHeight);
    const QImage shown = loaded->Surface()->grab().toImage();
    if (const char* shots = std::getenv("KYM_TEST_SHOTS"))
        shown.save(QString::fromStdString(std::string(shots) + "/loaded-crawl.png"));
    EXPECT_GT(LitPixels(shown), 50) << "the loaded crawl shows none of its text";
}

} // namespace
} // namespace kym::crawl_reopen
