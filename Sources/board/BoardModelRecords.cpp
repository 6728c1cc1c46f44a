#include "board/BoardModelRecords.h"
