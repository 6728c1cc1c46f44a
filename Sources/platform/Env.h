#pragma once

#include <QString>

#include <optional>

// Reads an environment setting under the prefixes "KESP_", "VESK_" and
// "GRAVINELS_", in that order. A setting counts only when present and not
// empty; the first one wins, unchanged. Read afresh at each call.
std::optional<QString> kespEnv(const QString& name);
