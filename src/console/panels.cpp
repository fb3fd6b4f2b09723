#include "panels.h"

#include "frmmain.h"

void installPanels(frmMain &form, std::vector<std::unique_ptr<QObject>> &panels)
{
    Q_UNUSED(form);
    Q_UNUSED(panels);
}
