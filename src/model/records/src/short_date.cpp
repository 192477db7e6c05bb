/*
 * Turns a timestamp text into a short date such as "Mar 5, 2024", or "unknown" when it is absent
 * or malformed. The stamp is trimmed, its fixed-position fields are read and range-checked, then
 * the fraction and zone are checked before the date is printed.
 */
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/records/short_date.hpp"

namespace model::records {

namespace {

// Length of a Unicode white-space character at the start of `s`, 0 if none.
std::size_t white_space_at(std::string_view s) {
  if (s.empty()) return 0;
  unsigned char c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  auto starts = [&](std::string_view p) { return s.substr(0, p.size()) == p; };
  static constexpr std::array<std::string_view, 19> kMulti{
      "\xc2\x85",     "\xc2\xa0",     "\xe1\x9a\x80", "\xe2\x80\x80", "\xe2\x80\x81", "\xe2\x80\x82", "\xe2\x80\x83",
      "\xe2\x80\x84", "\xe2\x80\x85", "\xe2\x80\x86", "\xe2\x80\x87", "\xe2\x80\x88", "\xe2\x80\x89", "\xe2\x80\x8a",
      "\xe2\x80\xa8", "\xe2\x80\xa9", "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80"};
  for (auto p : kMulti)
    if (starts(p)) return p.size();
  return 0;
}

std::size_t white_space_before(std::string_view s) {
  // The suffix must be exactly one space character. For " a" the two-byte suffix starts with a
  // space of length 1, which does not equal 2, so nothing is trimmed.
  for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len)
    if (white_space_at(s.substr(s.size() - len)) == len) return len;
  return 0;
}

// Reads exactly width digits, with no sign or spaces; value is meaningful only when this returns
// true.
bool number(std::string_view s, std::size_t pos, std::size_t width, int& value) {
  if (pos + width > s.size()) return false;
  value = 0;
  for (std::size_t i = pos; i < pos + width; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    value = value * 10 + (s[i] - '0');
  }
  return true;
}

// Needs month in 1 to 12, as it indexes the table. 1900 divides by 100 but not 400, so February
// has 28 days; in 2000 it has 29.
int days_in_month(int year, int month) {
  static constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[static_cast<std::size_t>(month - 1)];
}

}  // namespace

std::string format_short_date(std::optional<std::string_view> stamp) {
  static const std::string kUnknown = "unknown";
  if (!stamp) return kUnknown;
  std::string_view s = *stamp;
  while (std::size_t n = white_space_at(s)) s.remove_prefix(n);
  while (std::size_t n = white_space_before(s)) s.remove_suffix(n);

  int year, month, day, hour, minute, second;
  // The size test comes before the direct indexing. Twenty bytes are the 19 of date and time plus
  // at least one for the zone, so s[19] below exists.
  if (!number(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !number(s, 5, 2, month) || s[7] != '-' ||
      !number(s, 8, 2, day) || (s[10] != 'T' && s[10] != 't') || !number(s, 11, 2, hour) || s[13] != ':' ||
      !number(s, 14, 2, minute) || s[16] != ':' || !number(s, 17, 2, second))
    return kUnknown;
  // The month range is tested before days_in_month uses it. Second 60 is accepted for leap
  // seconds.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 || minute > 59 ||
      second > 60)
    return kUnknown;
  std::size_t pos = 19;
  if (s[pos] == '.') {
    std::size_t start = ++pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    if (pos == start) return kUnknown;
  }
  // The offset is checked but not applied: a stamp of 23:30 at -05:00 keeps its own day. An empty
  // zone fails the length test.
  std::string_view zone = s.substr(pos);
  if (zone != "Z" && zone != "z") {
    int oh, om;
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || !number(zone, 1, 2, oh) || zone[3] != ':' ||
        !number(zone, 4, 2, om) || oh > 23 || om > 59)
      return kUnknown;
  }
  static constexpr std::array<const char*, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return std::string(kMonths[static_cast<std::size_t>(month - 1)]) + " " + std::to_string(day) + ", " +
         std::to_string(year);
}

}  // namespace model::records
