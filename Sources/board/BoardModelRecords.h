#pragma once

// The board records (projects and kesps) as the application and the board
// program read them.
