// The line-editor grid over a small owner: cell validity, keys, selections, editing, menus,
// checks, row deletion and hits.
#include <gtest/gtest.h>

#include <map>

#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>

#include "remote/uLineEditor.h"

namespace kym {
namespace {

// Drives the line-editor grid through its key, hit-test, scroll bar and mouse entry points and
// compares the outcome with an owner's cell map. Each test builds a TOwner, whose callbacks supply
// the text, store edits and decide which cells are valid, while the grid itself is asked for rows,
// objects and cursor position. A row counts for the grid only once SetRowObject was called for it,
// so tests that fill Cells directly must make that call too. App() hands every owner the same
// QApplication.
QApplication* App()
{
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance()))
        return app;
    // QApplication keeps a reference to argc and uses argv for its whole life, so these must be
    // static rather than locals.
    static int argc = 1;
    static char name[] = "remote_tests";
    static char* argv[] = {name, nullptr};
    return new QApplication(argc, argv);
}

// An owner with text, menu and check columns; a row has an object once any cell was set.
struct TOwner {
    // Members are built in declaration order: placed below Grid, this would leave a widget
    // constructed without a QApplication, which Qt aborts on.
    QApplication* Application = App(); // before the grid
    std::map<std::pair<int, int>, AnsiString> Cells;
    AnsiString& Cell(int r, int c) { return Cells[std::make_pair(r, c)]; }
    // Only the addresses matter. Objects[r] goes to row r, so after rows shift a test can tell
    // which original row it finds; row numbers must stay below 64.
    int Objects[64] = {};
    std::vector<int> Deleted;
    TLineEditorControl Grid;
    TOwner()
    {
        Grid.resize(600, 400);
        // The column numbers used throughout are positions in this list: 0 Phone, 1 Command, 2
        // Source, 3 Recursive. The line break puts Recursive on a second sub-line of the row.
        Grid.SetColumns({
            {TLineEditorColumnMode::lecmText, lecoOptional, "Phone", 150, {}},
            {TLineEditorColumnMode::lecmMenu, 0, "Command", 150,
             {"Send File(s)", "Receive File(s)", "Erase File(s)", "Directory of Remote", "Get Time", "Update Remote Clock",
              "Batch Page", "Insert Page"}},
            {TLineEditorColumnMode::lecmText, lecoOptional, "Source", 200, {}},
            {TLineEditorColumnMode::lecmCheck, lecoOptional | lecoLineBreak, "Recursive", 60, {}},
        });
        Grid.DefaultColumn = 1;
        Grid.GetColumnData = [this](int r, int c) { return Cells[{r, c}]; };
        Grid.SetColumnData = [this](int r, int c, const AnsiString& v) {
            // Storing the value and attaching the object together is what turns the empty last row
            // into a real one after its first edit.
            Cells[{r, c}] = v;
            Grid.SetRowObject(r, &Objects[r]);
        };
        // Source and Recursive only once the row has a command.
        Grid.IsValidColumn = [this](int r, int c) { return c == 0 || !Cells[{r, 1}].empty(); };
        Grid.CanCreateNew = [this](int r) { return !Cells[{r, 1}].empty(); };
        // Only the row number is recorded. Cells is not shifted, so after a deletion the map no
        // longer lines up with the grid's rows and tests compare objects instead.
        Grid.OnDeleteEntry = [this](int r) { Deleted.push_back(r); };
    }
};

TEST(RemoteLineEditor, HotLettersChooseTheEightCommands)
{
    TOwner o;
    // Each key is the initial of the command at the same index in expected, so both lists must
    // keep the same order.
    const char* keys = "SREDGUBI";
    const char* expected[] = {"Send File(s)", "Receive File(s)", "Erase File(s)", "Directory of Remote", "Get Time",
                              "Update Remote Clock", "Batch Page", "Insert Page"};
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(MenuHotkeyMatches(expected[i], char(std::tolower(keys[i])))) << keys[i];
    // An ampersand marks the letter after it as the hot letter, here the x and not the leading E.
    EXPECT_EQ(MenuHotLetter("E&xchange"), 'X');
    o.Grid.SetColumn(1);
    o.Grid.KeyPress('r');
    EXPECT_EQ(o.Cell(0, 1), "Receive File(s)");
    EXPECT_EQ(o.Grid.Column(), 2) << "the cursor moves on to the next valid cell";
    o.Grid.KeyPress('z'); // no command: nothing
}

TEST(RemoteLineEditor, ValidityAndTheEmptyRowAtTheEnd)
{
    TOwner o;
    EXPECT_TRUE(o.Grid.IsValidCell(0, 1));
    EXPECT_FALSE(o.Grid.IsValidCell(0, 2)) << "no command yet";
    EXPECT_FALSE(o.Grid.IsValidCell(1, 1)) << "beyond the last row";
    EXPECT_FALSE(o.Grid.IsValidCell(0, 9));
    // Down onto a new row only when the owner allows it.
    o.Grid.SetColumn(1);
    // Row 0 has no command yet, so CanCreateNew refuses and the cursor stays.
    o.Grid.KeyDown(Qt::Key_Down, false);
    EXPECT_EQ(o.Grid.Row(), 0);
    o.Grid.KeyPress('s');
    EXPECT_EQ(o.Grid.LastRow(), 1) << "a row with an object is followed by one empty row";
    o.Grid.KeyDown(Qt::Key_Down, false);
    EXPECT_EQ(o.Grid.Row(), 1);
    // Choosing a command moves the cursor on to Source, which row 1 lacks until it has a command
    // of its own, so the cursor has to end up in Command.
    EXPECT_EQ(o.Grid.Column(), 1);
}

TEST(RemoteLineEditor, EditingChecksAndTab)
{
    TOwner o;
    o.Cell(0, 1) = "Send File(s)";
    o.Cell(0, 2) = "old.gbp";
    // Writing through Cell() bypasses SetColumnData, so the object is attached by hand.
    o.Grid.SetRowObject(0, &o.Objects[0]);
    o.Grid.SetColumn(2);
    o.Grid.KeyPress('\b'); // Backspace on an empty edit text does nothing
    EXPECT_TRUE(o.Grid.EditText().empty());
    // The edit text starts empty instead of from "old.gbp": it grows to "new", and Backspace
    // leaves "ne".
    for (char c : std::string("new"))
        o.Grid.KeyPress(c);
    o.Grid.KeyPress('\b');
    EXPECT_EQ(o.Grid.EditText(), "ne");
    o.Grid.KeyPress('\r');
    EXPECT_EQ(o.Cell(0, 2), "ne") << "typing replaces the cell";
    EXPECT_EQ(o.Grid.Column(), 3);
    // A check cell toggles in place: empty becomes YES, then YES becomes NO, with the cursor
    // staying on the column.
    o.Grid.KeyPress('x');
    EXPECT_EQ(o.Cell(0, 3), "YES");
    o.Grid.KeyPress('x');
    EXPECT_EQ(o.Cell(0, 3), "NO");
    o.Grid.KeyDown(Qt::Key_Tab, true);
    EXPECT_EQ(o.Grid.Column(), 2);
}

TEST(RemoteLineEditor, SelectionsAndDeletingRows)
{
    TOwner o;
    for (int r = 0; r < 8; ++r) {
        o.Cell(r, 1) = "Get Time";
        o.Grid.SetRowObject(r, &o.Objects[r]);
    }
    o.Grid.SetRow(2);
    // Shift+Down three times takes the cursor from row 2 to row 5; row 5 is the far end, so the
    // selection is 2 to 4.
    for (int i = 0; i < 3; ++i)
        o.Grid.KeyDown(Qt::Key_Down, true);
    EXPECT_EQ(o.Grid.SelectionFirst(), 2);
    EXPECT_EQ(o.Grid.SelectionLast(), 4) << "the row at the far end is not included";
    o.Grid.KeyDown(Qt::Key_Up, false);
    EXPECT_EQ(o.Grid.SelectionFirst(), o.Grid.SelectionLast());
    o.Grid.SetRow(3);
    // Both ends are included: 8 rows less 3 leaves 5, with the empty row at index 5, and old row 5
    // moves up to 2.
    o.Grid.DeleteRows(2, 4);
    EXPECT_EQ(o.Deleted, (std::vector<int>{2, 3, 4}));
    EXPECT_EQ(o.Grid.Row(), 2) << "the cursor stands on the row now at the first deleted place";
    EXPECT_EQ(o.Grid.LastRow(), 5);
    EXPECT_EQ(o.Grid.GetRowObject(2), &o.Objects[5]);
    // Two empty rows open at row 1, pushing the object that stood there down to row 3.
    o.Grid.InsertRows(1, 2);
    EXPECT_EQ(o.Grid.GetRowObject(1), nullptr);
    EXPECT_EQ(o.Grid.GetRowObject(3), &o.Objects[1]);
}

TEST(RemoteLineEditor, HitsMapToCells)
{
    TOwner o;
    o.Cell(0, 1) = "Send File(s)";
    o.Grid.SetRowObject(0, &o.Objects[0]);
    const int line = o.Grid.LineHeight();
    // Positions are built from the grid's own line and row heights, so they hold for any font. Two
    // rows are laid out, row 0 and the empty row after it; row and col are compared only for hits.
    struct Case {
        int x, y;
        bool hit;
        int row, col;
    } cases[] = {
        {10, line / 2, false, 0, 0},            // the title line
        {160, line + 2, true, 0, 1},            // Command
        {360, line + 2, true, 0, 2},            // Source
        {10, 2 * line + 2, true, 0, 3},         // Recursive on the second sub-line
        {148, line + 2, true, 0, 1},            // in the 5-pixel gap: the default column
        {10, line + 2 * o.Grid.RowHeight() + 2, false, 0, 0}, // below the last row
    };
    for (const Case& c : cases) {
        int row = -1, col = -1;
        EXPECT_EQ(o.Grid.HitTest(c.x, c.y, row, col), c.hit) << c.x << "," << c.y;
        if (c.hit) {
            EXPECT_EQ(row, c.row) << c.x << "," << c.y;
            EXPECT_EQ(col, c.col) << c.x << "," << c.y;
        }
    }
}

TEST(RemoteLineEditor, ScrollBarAndHints)
{
    TOwner o;
    for (int r = 0; r < 40; ++r) {
        o.Cell(r, 1) = "Get Time";
        o.Cell(r, 2) = "row " + std::to_string(r);
        o.Grid.SetRowObject(r, &o.Objects[r % 64]);
    }
    QScrollBar* bar = o.Grid.ScrollBar();
    EXPECT_EQ(bar->minimum(), 0);
    EXPECT_EQ(bar->maximum(), o.Grid.LastRow());
    EXPECT_EQ(bar->pageStep(), o.Grid.VisibleRows());
    // Moving the bar moves the top row and makes the row there the current one.
    bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(o.Grid.TopRow(), o.Grid.VisibleRows());
    EXPECT_EQ(o.Grid.Row(), o.Grid.VisibleRows());
    // The bar's value follows the current row, not the top row, which stops where the last page is
    // full. With 10 visible rows and a last row of 40, the top row would be 31.
    bar->triggerAction(QAbstractSlider::SliderToMaximum);
    EXPECT_EQ(o.Grid.Row(), o.Grid.LastRow());
    EXPECT_EQ(o.Grid.TopRow(), o.Grid.LastRow() - o.Grid.VisibleRows() + 1);
    // Keys move the bar with the rows.
    o.Grid.KeyDown(Qt::Key_Home, false);
    o.Grid.KeyDown(Qt::Key_Home, false);
    EXPECT_EQ(bar->value(), 0);
    // While the thumb is dragged only the title's row number follows it.
    bar->setSliderDown(true);
    bar->setSliderPosition(20);
    EXPECT_EQ(o.Grid.TitleRow(), 20);
    EXPECT_EQ(o.Grid.Row(), 0);
    // Releasing the thumb is what makes the dragged position the current row.
    bar->setSliderDown(false);
    EXPECT_EQ(o.Grid.Row(), 20);
    EXPECT_EQ(o.Grid.TitleRow(), 20);
    // The hint is the text of the cell under the pointer, cleared outside the cells.
    const int line = o.Grid.LineHeight();
    QMouseEvent over(QEvent::MouseMove, QPointF(360, line + 2), QPointF(360, line + 2), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(&o.Grid, &over);
    // The grid is still scrolled from the drag, so the expected text is taken from the top row,
    // not from row 0.
    EXPECT_EQ(o.Grid.toolTip().toStdString(), "row " + std::to_string(o.Grid.TopRow()));
    QMouseEvent title(QEvent::MouseMove, QPointF(360, 2), QPointF(360, 2), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&o.Grid, &title);
    EXPECT_TRUE(o.Grid.toolTip().isEmpty());
}

} // namespace
} // namespace kym
