/*
 * Converts the model's UTF-8 texts to QString and reads the time from the model's service clock.
 */
#include "RuvaviRA/ui/ViewSupport.h"

namespace virodo {

QString qt(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

Timestamp now(const AppModel& model) { return model.services().clock->now(); }

} // namespace virodo
