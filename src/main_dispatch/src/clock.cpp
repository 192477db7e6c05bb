/*
 * Forwards both calls to the core and model layers, leaving the formatting itself to them.
 */
#include "main_dispatch/clock.hpp"

#include "core/time.hpp"
#include "model/records/short_date.hpp"

namespace main_dispatch {

std::string now_rfc3339() { return core::now_rfc3339(); }

std::string format_short_date(std::optional<std::string_view> stamp) { return model::records::format_short_date(stamp); }

}  // namespace main_dispatch
