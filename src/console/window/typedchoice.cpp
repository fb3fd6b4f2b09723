/*
 * Looks the trimmed text up among the entries and changes the selection only when it differs.
 */
#include "typedchoice.h"

#include <QComboBox>

void settleTypedChoice(QComboBox *list)
{
    if (!list || !list->isEditable())
        return;
    const QString typed = list->currentText().trimmed();
    const int named = list->findText(typed, Qt::MatchFixedString);
    if (named >= 0) {
        if (named != list->currentIndex())
            list->setCurrentIndex(named);
        return;
    }
    if (list->currentIndex() >= 0 || typed != list->placeholderText()) {
        list->setCurrentIndex(-1);
        // Written last, because clearing the index also empties the edit field.
        list->setEditText(list->placeholderText());
    }
}
