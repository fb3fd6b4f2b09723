/*
 * Builds the console's command panels in a fixed order and hands their ownership to the caller's
 * vector.
 */
#include "panels.h"

#include "frmmain.h"
#include "inputpanel.h"
#include "rangepanel.h"
#include "linkpanel.h"
#include "outputpanel.h"
#include "searchfrontend.h"

void installPanels(frmMain &form, std::vector<std::unique_ptr<QObject>> &panels)
{
    Q_UNUSED(form);
    Q_UNUSED(panels);
    // Nothing is cleared first: a second call would append a second set.
    panels.push_back(std::make_unique<LinkPanel>(form));
    panels.push_back(std::make_unique<OutputPanel>(form));
    panels.push_back(std::make_unique<InputPanel>(form));
    panels.push_back(std::make_unique<RangePanel>(form));
    panels.push_back(std::make_unique<SearchFrontEnd>(form));
}
