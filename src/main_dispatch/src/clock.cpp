#include "main_dispatch/clock.hpp"

#include "core/time.hpp"

namespace main_dispatch {

std::string now_rfc3339() { return core::now_rfc3339(); }

std::string format_short_date(std::optional<std::string_view> stamp) { return core::format_short_date(stamp); }

}  // namespace main_dispatch
