#include "panels.h"

#include "frmmain.h"
#include "inputpanel.h"
#include "rangepanel.h"
#include "searchfrontend.h"

void installPanels(frmMain &form, std::vector<std::unique_ptr<QObject>> &panels)
{
    panels.push_back(std::make_unique<InputPanel>(form));
    panels.push_back(std::make_unique<RangePanel>(form));
    panels.push_back(std::make_unique<SearchFrontEnd>(form));
}
