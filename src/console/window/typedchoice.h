#pragma once
// Lists of the window that also take typing.

class QComboBox;

// Makes what an editable list shows and what it holds agree before its value is used: typed
// text that names an entry (case ignored) selects that entry; any other text leaves no entry
// chosen, so that the command's own "请先选择…" prompt refuses it.
void settleTypedChoice(QComboBox *list);
