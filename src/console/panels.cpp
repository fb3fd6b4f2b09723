#include "panels.h"

#include "frmmain.h"
#include "searchfrontend.h"

void installPanels(frmMain &form, std::vector<std::unique_ptr<QObject>> &panels)
{
    panels.push_back(std::make_unique<SearchFrontEnd>(form));
}
