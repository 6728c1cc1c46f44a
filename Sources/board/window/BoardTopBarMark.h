#pragma once

#include "board/window/BoardWindowModel.h"

#include <QWidget>

#include <functional>

// The sync mark of the main area's top bar comes from the sync feature: it
// sets this maker; the top bar places what it makes left of the sort order.
using TopBarMarkMaker = std::function<QWidget*(BoardWindowModel& model, QWidget* parent)>;
TopBarMarkMaker& topBarMarkMaker();
