#pragma once

#include "settings/ModelSize.h"

#include <QString>
#include <optional>

// Words for the speech model's state, shared by onboarding, the Models tab
// and the tray popover. Pure functions.
namespace modelstatus {

// "Small", "Medium": the size as it reads in a sentence.
QString sizeName(ModelSize size);

// "12.3 MB of 487.6 MB"; "12.3 MB" while the whole size is unknown
// (megabytes of 1,000,000 bytes, as download sizes are quoted).
QString byteProgress(qint64 received, qint64 total);

// What the popover says instead of "Ready" while the pipeline is idle, or
// nothing when a model is loaded and dictation works.
std::optional<QString> idleStatus(bool modelLoaded, std::optional<ModelSize> loading, qint64 received, qint64 total);

}  // namespace modelstatus
