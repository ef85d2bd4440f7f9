// A keyboard-driven grid in which every row is one record and every column one of its fields.
// It keeps no cell texts: it asks its owner for them (GetColumnData), hands edits back
// (SetColumnData), asks whether a cell may take the cursor (IsValidColumn) and whether a new
// row may be opened (CanCreateNew). Columns are free text, menus (commands chosen by their
// hot letters) or checks (YES/NO); a column can begin a further sub-line of the row.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <QWidget>

class QScrollBar;

#include "platform/rtl/types.h"

namespace kym {

enum class TLineEditorColumnMode { lecmText, lecmInteger, lecmFilename, lecmMenu, lecmCheck };
enum : uint32_t { lecoNoTitle = 1, lecoOptional = 2, lecoLineBreak = 4, lecoDisabled = 8 };

struct TLineEditorColumn {
    TLineEditorColumnMode Mode = TLineEditorColumnMode::lecmText;
    uint32_t Options = 0;
    AnsiString Caption;
    int Width = 50;
    std::vector<AnsiString> Commands;
    // Computed when the columns are set.
    int Left = 0, Right = 0, SubLine = 0;
};

// The hot letter of a menu text: the letter after "&", else its first digit or capital.
char MenuHotLetter(const AnsiString& text);
bool MenuHotkeyMatches(const AnsiString& text, char key);

class TLineEditorControl : public QWidget {
public:
    explicit TLineEditorControl(QWidget* parent = nullptr);

    void SetColumns(std::vector<TLineEditorColumn> columns);
    const std::vector<TLineEditorColumn>& Columns() const { return FColumns; }

    bool DataUnnecessary = false;
    int DefaultColumn = 0;
    int RecordColumn = 0;
    std::function<bool(int row, int col)> IsValidColumn;
    std::function<AnsiString(int row, int col)> GetColumnData;
    std::function<void(int row, int col, const AnsiString& value)> SetColumnData;
    std::function<bool(int row)> CanCreateNew;
    std::function<void(int row)> OnDeleteEntry;
    std::function<bool(int row, int col)> OnMenu;

    void* GetRowObject(int row) const;
    void SetRowObject(int row, void* object);

    int Row() const { return FRow; }
    int Column() const { return FCol; }
    int LastRow() const { return FLastRow; }
    int TopRow() const { return FTopRow; }
    bool Editing() const { return FEditing; }
    const AnsiString& EditText() const { return FEditText; }
    void SetRow(int row);
    void SetColumn(int col);
    void SetTopRow(int row);
    int VisibleRows() const;
    // Moves to the next cell that may take the cursor after the current one.
    void MoveToNextCell();
    // Painting waits while updates are locked; the last EndUpdate repaints.
    void BeginUpdate();
    void EndUpdate();
    QScrollBar* ScrollBar() const { return FScrollBar; }
    // The row number the title shows (the thumb's row while it is dragged).
    int TitleRow() const { return FDragRow >= 0 ? FDragRow : FRow; }

    bool IsValidCell(int row, int col);
    bool CanCreateRow(int row);
    void InsertRows(int position, int count);
    void DeleteRows(int first, int last);
    void ClearRows();
    void BeginEdit();
    void EndEdit();
    void BeginSelect();
    void EndSelect();
    int SelectionFirst() const;
    int SelectionLast() const;
    void ToggleCheck();
    void ShowColumnMenu();
    // The cell under a point of the control; false outside the cells.
    bool HitTest(int x, int y, int& row, int& col);

    // Keys as the control takes them (Qt key codes, the typed character or 0).
    void KeyDown(int key, bool shift);
    void KeyPress(char c);

    int LineHeight() const;
    int RowHeight() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool focusNextPrevChild(bool next) override { return (void)next, false; }

private:
    void NextCell(int row, int col);
    void PrevCell(int row, int col);
    void GrowLastRow();
    void MoveTo(int row, int col);
    // Repaints (unless locked) and brings the scroll bar up to date.
    void Changed();
    void SyncScrollBar();
    void ScrollTo(int row);
    int CellsWidth() const;

    std::vector<TLineEditorColumn> FColumns;
    std::vector<void*> FRows;
    int FRow = 0, FCol = 0, FTopRow = 0, FLastRow = 0, FHighestRow = 0;
    bool FEditing = false;
    AnsiString FEditText;
    bool FSelecting = false;
    int FAnchor = 0;
    int FLines = 1;
    int FUpdateLock = 0;
    bool FDragging = false;
    int FDragRow = -1;
    int FHintRow = -1, FHintCol = -1;
    QScrollBar* FScrollBar;
};

} // namespace kym
