// The connection panel's entry points as the connection management calls them. The panel itself
// is not built yet: until it is, there is nothing to refresh or rebuild.
#include "screen/ChildView.h"

void CChildView::RefreshPanel() {}

void CChildView::SchedulePanelRebuild(bool) {}
