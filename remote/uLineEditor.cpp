/*
 * Draws and edits a grid whose cell texts belong to the owner: they are read through GetColumnData
 * and stored through SetColumnData, while the control keeps one untyped pointer per row. Keys,
 * input method text and mouse presses end up in the same few moves, edits and selections, which
 * work on the current cell (FRow, FCol) and finish in Changed. Changed brings the scroll bar in
 * line and repaints unless an update lock is held. Rows run from 0 to FLastRow inclusive, and that
 * last one is normally the empty row where a new entry starts. Columns must be set before a cell
 * can be reached.
 */
#include "remote/uLineEditor.h"

#include <algorithm>
#include <cctype>

#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>

#include "platform/rtl/strings.h"
#include "platform/ui/keytext.h"
#include "platform/ui/qtstrings.h"

namespace kym {

// The character after the first '&' wins, in upper case; without one, the first digit or capital
// does. "Save &as" gives 'A', "open 2nd" gives '2', and a text with neither gives 0.
char MenuHotLetter(const AnsiString& text)
{
    const AnsiString upper = UpperCase(text);
    const size_t amp = upper.find('&');
    if (amp != AnsiString::npos && amp + 1 < upper.size())
        return upper[amp + 1];
    for (char c : text)
        if (std::isdigit(uint8_t(c)) || std::isupper(uint8_t(c)))
            return c;
    return 0;
}

bool MenuHotkeyMatches(const AnsiString& text, char key)
{
    const char letter = MenuHotLetter(text);
    // The test for 0 keeps a text without a hot letter from matching a zero key.
    return letter != 0 && letter == char(std::toupper(uint8_t(key)));
}

TLineEditorControl::TLineEditorControl(QWidget* parent)
    : QWidget(parent), FScrollBar(new QScrollBar(Qt::Vertical, this))
{
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(true);
    setMouseTracking(true);
    // Dead-key compositions come from the input method as committed text.
    setAttribute(Qt::WA_InputMethodEnabled, true);
    FScrollBar->setFocusPolicy(Qt::NoFocus);
    // Only the release of a dragged thumb moves the rows; while it moves the title follows.
    FScrollBar->setTracking(false);
    connect(FScrollBar, &QScrollBar::valueChanged, this, [this](int value) { ScrollTo(value); });
    connect(FScrollBar, &QScrollBar::sliderMoved, this, [this](int value) {
        FDragRow = value;
        Changed();
    });
    SyncScrollBar();
}

void TLineEditorControl::ScrollTo(int row)
{
    // The drag is over, so the dragged row is dropped.
    FDragRow = -1;
    // The top row goes first so that the chosen row ends up at the top of the view. With 10 rows
    // visible from row 0, SetRow(50) alone would scroll just far enough to show it, leaving row 41
    // on top.
    SetTopRow(row);
    SetRow(row);
}

void TLineEditorControl::Changed()
{
    SyncScrollBar();
    if (FUpdateLock == 0)
        update();
}

void TLineEditorControl::SyncScrollBar()
{
    // Unblocked, setting the range or value here could emit valueChanged, and ScrollTo would then
    // move the current row and end an edit.
    const QSignalBlocker block(FScrollBar);
    FScrollBar->setRange(0, FLastRow);
    FScrollBar->setPageStep(VisibleRows());
    // A thumb held by the mouse is left where the user has it.
    if (!FScrollBar->isSliderDown())
        FScrollBar->setValue(FTopRow);
}

int TLineEditorControl::CellsWidth() const
{
    return width() - FScrollBar->width();
}

void TLineEditorControl::resizeEvent(QResizeEvent*)
{
    const int w = FScrollBar->sizeHint().width();
    FScrollBar->setGeometry(width() - w, LineHeight(), w, std::max(0, height() - LineHeight()));
    SyncScrollBar();
}

void TLineEditorControl::BeginUpdate()
{
    ++FUpdateLock;
}

void TLineEditorControl::EndUpdate()
{
    // Locks nest, and only the outermost EndUpdate repaints. A call without a matching BeginUpdate
    // does nothing.
    if (FUpdateLock > 0 && --FUpdateLock == 0)
        Changed();
}

void TLineEditorControl::MoveToNextCell()
{
    NextCell(FRow, FCol + 1);
}

// Lays the columns out from left to right, and a lecoLineBreak column starts a new line of the row
// at the left edge. Widths of 100 and 50 give Left 0 and 100, Right 95 and 145; were the second to
// break the line, it would have Left 0, Right 45 and SubLine 1, and each row would be two lines
// high.
void TLineEditorControl::SetColumns(std::vector<TLineEditorColumn> columns)
{
    FColumns = std::move(columns);
    int left = 0, sub = 0;
    FLines = 1;
    for (size_t i = 0; i < FColumns.size(); ++i) {
        TLineEditorColumn& c = FColumns[i];
        if (c.Caption.empty())
            c.Caption = "Item " + std::to_string(i);
        // A column is at least as wide as its heading (drawn 5 pixels short of the next one).
        c.Width = std::max(c.Width, fontMetrics().horizontalAdvance(AnsiToQString(c.Caption)) + 5 + 2);
        if (c.Options & lecoLineBreak) {
            ++sub;
            ++FLines;
            left = 0;
        }
        c.Left = left;
        c.Right = left + c.Width - 5;
        c.SubLine = sub;
        left += c.Width;
    }
    Changed();
}

int TLineEditorControl::LineHeight() const
{
    return fontMetrics().height();
}

int TLineEditorControl::RowHeight() const
{
    return LineHeight() * FLines;
}

int TLineEditorControl::VisibleRows() const
{
    // Counts whole rows below the title line. At height 210 with lines of 20 and two-line rows,
    // (210 - 20) / 40 gives 4. The minimum of 1 keeps paging and scrolling going in a very low
    // window.
    return std::max(1, (height() - LineHeight()) / std::max(1, RowHeight()));
}

void* TLineEditorControl::GetRowObject(int row) const
{
    return row >= 0 && row < int(FRows.size()) ? FRows[size_t(row)] : nullptr;
}

// Rows skipped over on the way to a far index are filled with null. Storing null empties a row but
// does not lower FLastRow.
void TLineEditorControl::SetRowObject(int row, void* object)
{
    if (row < 0)
        return;
    if (row >= int(FRows.size()))
        FRows.resize(size_t(row) + 1, nullptr);
    FRows[size_t(row)] = object;
    GrowLastRow();
    Changed();
}

// Moves FLastRow on to the first row without an object: with rows 0 to 2 filled it becomes 3. It
// never goes down here; DeleteRows and ClearRows do that. With DataUnnecessary set, rows count
// without objects up to the highest one visited.
void TLineEditorControl::GrowLastRow()
{
    FLastRow = std::max(FLastRow, 0);
    while (GetRowObject(FLastRow) != nullptr || (DataUnnecessary && FLastRow < FHighestRow))
        ++FLastRow;
}

bool TLineEditorControl::IsValidCell(int row, int col)
{
    GrowLastRow();
    if (col < 0 || col >= int(FColumns.size()) || row < 0 || row > FLastRow)
        return false;
    const TLineEditorColumn& c = FColumns[size_t(col)];
    if (c.Options & lecoDisabled)
        return false;
    // Optional columns are decided by the owner for each row; with no callback set they count as
    // valid.
    if ((c.Options & lecoOptional) && IsValidColumn)
        return IsValidColumn(row, col);
    return true;
}

bool TLineEditorControl::CanCreateRow(int row)
{
    // Without a callback, a further row may follow only a row that has an object, so empty rows do
    // not pile up.
    return CanCreateNew ? CanCreateNew(row) : GetRowObject(row) != nullptr;
}

void TLineEditorControl::SetRow(int row)
{
    // The edit must end before FRow changes, since EndEdit stores the text in the current cell. It
    // also moves to the next cell, which comes back into this method, but FEditing is false by
    // then; the row asked for is set afterwards and wins.
    if (FEditing)
        EndEdit();
    GrowLastRow();
    FRow = std::clamp(row, 0, FLastRow);
    // Scrolls no further than needed. With 10 rows visible from row 0, going to row 12 makes row 3
    // the top one.
    if (FRow < FTopRow)
        FTopRow = FRow;
    else if (FRow >= FTopRow + VisibleRows())
        FTopRow = FRow - VisibleRows() + 1;
    FHighestRow = std::max(FHighestRow, FRow);
    Changed();
}

void TLineEditorControl::SetColumn(int col)
{
    FCol = std::clamp(col, 0, std::max(0, int(FColumns.size()) - 1));
    Changed();
}

void TLineEditorControl::SetTopRow(int row)
{
    // The top row stops where the last page is full, or at 0 when all rows fit.
    FTopRow = std::clamp(row, 0, std::max(0, FLastRow - VisibleRows() + 1));
    Changed();
}

void TLineEditorControl::MoveTo(int row, int col)
{
    // Row before column: SetRow ends a running edit, which needs the old FCol to store its text,
    // and SetColumn then overrides the column that edit moved to.
    SetRow(row);
    SetColumn(col);
}

// Looks for a valid cell from the given one onward, going on at DefaultColumn of the next row when
// the columns run out. If there is none up to the last row, the current cell stays where it is.
// The guard bounds the search.
void TLineEditorControl::NextCell(int row, int col)
{
    const int columns = int(FColumns.size());
    if (columns == 0)
        return;
    for (int guard = 0; guard < (FLastRow + 2) * (columns + 1); ++guard) {
        if (col >= columns) {
            if (row >= FLastRow)
                return;
            ++row;
            col = DefaultColumn;
        }
        if (IsValidCell(row, col)) {
            MoveTo(row, col);
            return;
        }
        ++col;
    }
}

void TLineEditorControl::PrevCell(int row, int col)
{
    const int columns = int(FColumns.size());
    for (int guard = 0; guard < (FLastRow + 2) * (columns + 1); ++guard) {
        if (col < 0) {
            if (row <= 0)
                return;
            --row;
            // Going back enters the row above at its last column, not at DefaultColumn.
            col = columns - 1;
        }
        if (IsValidCell(row, col)) {
            MoveTo(row, col);
            return;
        }
        --col;
    }
}

void TLineEditorControl::InsertRows(int position, int count)
{
    if (count <= 0 || position < 0)
        return;
    // Inserting past the end of the vector is not allowed, so the gap is filled with null rows
    // first.
    if (position > int(FRows.size()))
        FRows.resize(size_t(position), nullptr);
    FRows.insert(FRows.begin() + position, size_t(count), nullptr);
    FLastRow += count;
    Changed();
}

void TLineEditorControl::DeleteRows(int first, int last)
{
    if (first > last || first < 0)
        return;
    const int count = last - first + 1;
    for (int r = first; r <= last && r < int(FRows.size()); ++r) {
        // The owner is told while the object is still in its row and before any row shifts, so r
        // is valid for looking the object up.
        if (FRows[size_t(r)] && OnDeleteEntry)
            OnDeleteEntry(r);
        FRows[size_t(r)] = nullptr;
    }
    if (first < int(FRows.size()))
        FRows.erase(FRows.begin() + first, FRows.begin() + std::min(int(FRows.size()), last + 1));
    // Keeps the current row on the same entry. After deleting rows 2 to 4, row 6 becomes 3, while
    // a current row among the deleted ones becomes 2.
    if (FRow >= first && FRow <= last)
        FRow = first;
    else if (FRow > last)
        FRow -= count;
    FLastRow = std::max(0, FLastRow - count);
    FHighestRow = std::max(0, FHighestRow - count);
    GrowLastRow();
    FRow = std::clamp(FRow, 0, FLastRow);
    Changed();
}

void TLineEditorControl::ClearRows()
{
    // The edit is dropped without EndEdit, so its text is not stored in a row about to be deleted.
    FEditing = false;
    FEditText.clear();
    EndSelect();
    // The range covers both the shown and the stored rows, so OnDeleteEntry hears of each object.
    DeleteRows(0, std::max(FLastRow, int(FRows.size()) - 1));
    FRows.clear();
    FLastRow = FHighestRow = FRow = FTopRow = 0;
}

void TLineEditorControl::BeginEdit()
{
    FEditing = true;
    // The edit starts empty, so typing replaces the cell's text instead of adding to it.
    FEditText.clear();
    Changed();
}

void TLineEditorControl::EndEdit()
{
    if (!FEditing)
        return;
    // Both the flag and the text are cleared before the callback and the move, since NextCell
    // leads to SetRow, which would otherwise end the same edit again.
    FEditing = false;
    const AnsiString text = FEditText;
    FEditText.clear();
    if (SetColumnData)
        SetColumnData(FRow, FCol, text);
    NextCell(FRow, FCol + 1);
    Changed();
}

void TLineEditorControl::BeginSelect()
{
    // The anchor is set only when a selection starts; repeated shifted moves keep it.
    if (!FSelecting) {
        FSelecting = true;
        FAnchor = FRow;
    }
}

void TLineEditorControl::EndSelect()
{
    FSelecting = false;
    Changed();
}

int TLineEditorControl::SelectionFirst() const
{
    if (!FSelecting || FAnchor == FRow)
        return FRow;
    return std::min(FAnchor, FRow);
}

// The lower end of the span is left out: from anchor 3 to current row 6, rows 3 to 5 are selected,
// and from anchor 3 up to row 1, rows 1 and 2. With the anchor on the current row, that row alone
// counts.
int TLineEditorControl::SelectionLast() const
{
    if (!FSelecting || FAnchor == FRow)
        return FRow;
    return std::max(FAnchor, FRow) - 1;
}

void TLineEditorControl::ToggleCheck()
{
    const AnsiString text = GetColumnData ? UpperCase(Trim(GetColumnData(FRow, FCol))) : AnsiString();
    // Only a text starting with Y, in either case, turns to NO; an empty cell becomes YES.
    if (SetColumnData)
        SetColumnData(FRow, FCol, !text.empty() && text[0] == 'Y' ? "NO" : "YES");
    Changed();
}

void TLineEditorControl::ShowColumnMenu()
{
    if (FEditing) {
        FEditing = false;
        FEditText.clear();
    }
    // The owner may show a menu of its own for a column of any mode; returning true means it has
    // dealt with the cell.
    if (OnMenu && OnMenu(FRow, FCol))
        return;
    if (FCol < 0 || FCol >= int(FColumns.size()) || FColumns[size_t(FCol)].Mode != TLineEditorColumnMode::lecmMenu)
        return;
    QMenu menu(this);
    for (const AnsiString& command : FColumns[size_t(FCol)].Commands)
        menu.addAction(AnsiToQString(command));
    const TLineEditorColumn& c = FColumns[size_t(FCol)];
    const int y = LineHeight() + (FRow - FTopRow) * RowHeight() + RowHeight() / 2;
    // Dismissing the menu gives null, and both the cell and the position stay as they were.
    if (QAction* chosen = menu.exec(mapToGlobal(QPoint(c.Left, y)))) {
        if (SetColumnData)
            SetColumnData(FRow, FCol, QStringToAnsi(chosen->text()));
        NextCell(FRow, FCol + 1);
    }
}

void TLineEditorControl::KeyDown(int key, bool shift)
{
    const bool moving = key == Qt::Key_Up || key == Qt::Key_Down || key == Qt::Key_PageUp || key == Qt::Key_PageDown
                        || key == Qt::Key_Home || key == Qt::Key_End;
    if (moving) {
        // This comes before the move so that BeginSelect anchors at the row being left.
        if (shift)
            BeginSelect();
        else if (FSelecting)
            EndSelect();
    }
    switch (key) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        // EndEdit goes on to the next cell itself, so no further step is taken.
        if (FEditing)
            EndEdit();
        else if (shift || key == Qt::Key_Backtab)
            PrevCell(FRow, FCol - 1);
        else
            NextCell(FRow, FCol + 1);
        break;
    case Qt::Key_Up:
        if (FRow > 0)
            MoveTo(FRow - 1, DefaultColumn);
        break;
    case Qt::Key_PageUp:
        // The result may be negative; SetRow clamps it to 0.
        if (FRow > 0)
            MoveTo(FRow - VisibleRows(), DefaultColumn);
        break;
    case Qt::Key_Down:
        if (FRow < FLastRow || CanCreateRow(FRow)) {
            // FLastRow is raised first because SetRow clamps to it and would otherwise stay on the
            // old last row.
            if (FRow >= FLastRow)
                ++FLastRow;
            MoveTo(FRow + 1, DefaultColumn);
        }
        break;
    case Qt::Key_PageDown:
        if (FRow < FLastRow)
            MoveTo(FRow + VisibleRows(), DefaultColumn);
        break;
    case Qt::Key_Home:
        // The first press goes to the top visible row, the next one to row 0.
        if (FRow != FTopRow)
            SetRow(FTopRow);
        else {
            SetTopRow(0);
            SetRow(0);
        }
        break;
    case Qt::Key_End: {
        // End works in two steps as well: with row 20 on top and 10 visible it goes to row 29,
        // then to the last row.
        const int bottom = std::min(FLastRow, FTopRow + VisibleRows() - 1);
        SetRow(FRow >= bottom ? FLastRow : bottom);
        break;
    }
    default: break;
    }
}

void TLineEditorControl::KeyPress(char c)
{
    if (FCol < 0 || FCol >= int(FColumns.size()))
        return;
    const TLineEditorColumn& column = FColumns[size_t(FCol)];
    // The column's mode decides before the character does: a check cell toggles, and a menu cell
    // below takes hot letters only.
    if (column.Mode == TLineEditorColumnMode::lecmCheck) {
        ToggleCheck();
        return;
    }
    // Once an edit is running, a space or question mark is ordinary text.
    if (!FEditing && (c == ' ' || c == '?')) {
        ShowColumnMenu();
        return;
    }
    if (column.Mode == TLineEditorColumnMode::lecmMenu) {
        for (const AnsiString& command : column.Commands)
            if (MenuHotkeyMatches(command, c)) {
                if (SetColumnData)
                    SetColumnData(FRow, FCol, command);
                NextCell(FRow, FCol + 1);
                return;
            }
        return;
    }
    if (c == '\r') {
        if (FEditing)
            EndEdit();
        else
            NextCell(FRow, FCol + 1);
        return;
    }
    // Backspace starts an edit too, so Backspace followed by Enter stores an empty text and clears
    // the cell.
    if (!FEditing)
        BeginEdit();
    if (c == '\b') {
        if (!FEditText.empty())
            FEditText.pop_back();
    } else if (uint8_t(c) >= 32) {
        FEditText += c;
    }
    Changed();
}

bool TLineEditorControl::HitTest(int x, int y, int& row, int& col)
{
    if (y < LineHeight() || x < 0 || x >= CellsWidth())
        return false;
    const int offset = y - LineHeight();
    row = FTopRow + offset / std::max(1, RowHeight());
    const int sub = (offset % std::max(1, RowHeight())) / std::max(1, LineHeight());
    if (row > FLastRow)
        return false;
    col = DefaultColumn;
    for (int i = 0; i < int(FColumns.size()); ++i)
        if (FColumns[size_t(i)].SubLine == sub && x >= FColumns[size_t(i)].Left && x <= FColumns[size_t(i)].Right)
            col = i;
    return true;
}

void TLineEditorControl::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    if (key == Qt::Key_Tab || key == Qt::Key_Backtab || key == Qt::Key_Up || key == Qt::Key_Down
        || key == Qt::Key_PageUp || key == Qt::Key_PageDown || key == Qt::Key_Home || key == Qt::Key_End) {
        KeyDown(key, shift);
        return;
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        KeyPress('\r');
        return;
    }
    if (key == Qt::Key_Backspace) {
        KeyPress('\b');
        return;
    }
    // Keys that give no text go to the base class, so the parent can still have them.
    const AnsiString typed = TypedAnsiText(*event);
    if (typed.empty()) {
        QWidget::keyPressEvent(event); // the form's own keys (Insert)
        return;
    }
    for (char c : typed)
        KeyPress(c);
}

void TLineEditorControl::inputMethodEvent(QInputMethodEvent* event)
{
    // Only committed text is taken, one character at a time, by the same path as typed keys.
    for (char c : PrintableAnsiText(event->commitString()))
        KeyPress(c);
    event->accept();
}

void TLineEditorControl::mousePressEvent(QMouseEvent* event)
{
    int row = 0, col = 0;
    if (!HitTest(int(event->position().x()), int(event->position().y()), row, col)) {
        QWidget::mousePressEvent(event);
        return;
    }
    // Ending the edit may move the current cell, so it comes before the clicked cell is made
    // current.
    if (FEditing)
        EndEdit();
    EndSelect();
    if (IsValidCell(row, col)) {
        MoveTo(row, col);
        if (FColumns[size_t(col)].Mode == TLineEditorColumnMode::lecmCheck)
            ToggleCheck();
    } else {
        // A click on a cell that can't be entered goes to the next valid one; if that is not in
        // the clicked row, the search runs backward from the click.
        NextCell(row, col);
        if (FRow != row)
            PrevCell(row, col);
    }
    // Anchored after the move, so a drag extends the selection from the clicked row.
    BeginSelect();
    if (event->button() == Qt::RightButton)
        ShowColumnMenu();
    else
        FDragging = true;
}

void TLineEditorControl::mouseMoveEvent(QMouseEvent* event)
{
    int row = -1, col = -1;
    const bool hit = HitTest(int(event->position().x()), int(event->position().y()), row, col);
    // Calling SetRow only on a change of row avoids a repaint for each mouse movement.
    if (FDragging && hit && row != FRow)
        SetRow(row);
    if (!hit)
        row = col = -1;
    // The owner is asked for the hint text only when the pointer enters another cell; -1 in both
    // stands for no cell.
    if (row == FHintRow && col == FHintCol)
        return;
    FHintRow = row;
    FHintCol = col;
    setToolTip(hit && GetColumnData ? AnsiToQString(GetColumnData(row, col)) : QString());
}

void TLineEditorControl::mouseReleaseEvent(QMouseEvent* event)
{
    FDragging = false;
    QWidget::mouseReleaseEvent(event);
}

void TLineEditorControl::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const int line = LineHeight();
    const QColor back = palette().color(QPalette::Base);
    const QColor fore = palette().color(QPalette::Text);
    // Flipping this bit shifts each channel by 64, so the dim colour differs from any background:
    // 255 becomes 191 and 0 becomes 64.
    const QColor dim(back.red() ^ 0x40, back.green() ^ 0x40, back.blue() ^ 0x40);
    p.fillRect(QRect(0, 0, width(), line), Qt::white);
    p.setPen(Qt::black);
    // The title line has room for the first line's captions only; those of later lines are drawn
    // inside each row.
    for (const TLineEditorColumn& c : FColumns)
        if (c.SubLine == 0 && !(c.Options & lecoNoTitle))
            p.drawText(QRect(c.Left, 0, c.Width - 5, line), Qt::AlignLeft | Qt::AlignVCenter, AnsiToQString(c.Caption));
    if (RecordColumn >= 0 && RecordColumn < int(FColumns.size())) {
        const int right = FColumns[size_t(RecordColumn)].Right - 20;
        const int w = fontMetrics().horizontalAdvance("9999");
        p.setPen(Qt::red);
        // The number counts from 1 and ends 20 pixels short of the column's right edge.
        p.drawText(QRect(right - w, 0, w, line), Qt::AlignRight | Qt::AlignVCenter, QString::number(TitleRow() + 1));
    }
    if (!GetColumnData)
        return;
    const int rows = VisibleRows();
    for (int r = FTopRow; r <= std::min(FLastRow, FTopRow + rows - 1); ++r) {
        const int top = line + (r - FTopRow) * RowHeight();
        const bool selected = FSelecting && r >= SelectionFirst() && r <= SelectionLast();
        p.fillRect(QRect(0, top, CellsWidth(), RowHeight()), selected ? fore : back);
        for (int i = 0; i < int(FColumns.size()); ++i) {
            const TLineEditorColumn& c = FColumns[size_t(i)];
            const QRect cell(c.Left, top + c.SubLine * line, c.Width - 5, line);
            if (c.SubLine > 0) {
                p.setPen(dim);
                p.drawText(cell, Qt::AlignLeft | Qt::AlignVCenter, AnsiToQString(c.Caption));
            }
            p.setPen(selected ? back : fore);
            const bool edited = FEditing && r == FRow && i == FCol;
            // Until EndEdit stores it, the typed text exists only in FEditText, so the edited cell
            // is drawn from there.
            const AnsiString text = edited ? FEditText : GetColumnData(r, i);
            QString shown = AnsiToQString(text);
            if (edited) {
                // Keep the end of the edit text inside the cell.
                while (!shown.isEmpty() && fontMetrics().horizontalAdvance(shown) > cell.width())
                    shown.remove(0, 1);
            }
            p.save();
            p.setClipRect(cell);
            p.drawText(cell, Qt::AlignLeft | Qt::AlignVCenter, shown);
            p.restore();
            if (r == FRow && i == FCol && hasFocus())
                p.drawRect(cell.adjusted(-1, 0, 0, -1));
        }
        p.setPen(dim);
        p.drawLine(0, top + RowHeight() - 1, CellsWidth(), top + RowHeight() - 1);
    }
}

} // namespace kym
