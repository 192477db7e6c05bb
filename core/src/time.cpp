/*
 * Turns a nanosecond timestamp into UTC text and reads such text back. Reading goes in two steps:
 * the text is first checked and split into whole UTC seconds and a fraction, and only then, if the
 * range allows, joined into one nanosecond count. The form check alone therefore accepts years
 * that parsing refuses. Normalizing is a parse followed by a format, so its output has the
 * formatter's one spelling.
 */
#include "core/time.hpp"

#include <cstdio>
#include <optional>

namespace core {

namespace {

// Reads exactly `count` decimal digits, no sign or space; `out` is written only on success.
bool digits(std::string_view s, std::size_t pos, std::size_t count, int& out) {
  if (pos + count > s.size()) return false;
  int v = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    char c = s[i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  return true;
}

}  // namespace

std::string format_rfc3339(Timestamp t) {
  using namespace std::chrono;
  // Rounds down, not toward zero, so the time of day is never negative: one nanosecond before 1970
  // becomes 1969-12-31 and 23:59:59.999999999.
  auto day = floor<days>(t);
  year_month_day ymd{day};
  auto since_midnight = t - day;
  auto h = duration_cast<hours>(since_midnight);
  auto m = duration_cast<minutes>(since_midnight - h);
  auto s = duration_cast<seconds>(since_midnight - h - m);
  auto ns = (since_midnight - h - m - s).count();
  int year = static_cast<int>(ymd.year());
  if (year < 0 || year > 9999) return std::string(kEpochRfc3339);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", year,
                        static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                        static_cast<int>(h.count()), static_cast<int>(m.count()),
                        static_cast<int>(s.count()));
  std::string out(buf, static_cast<std::size_t>(n));
  // Whole seconds get no dot. 5000000 ns prints as "005000000" and is trimmed to ".005"; the
  // leading zeros must stay.
  if (ns != 0) {
    char frac[16];
    std::snprintf(frac, sizeof frac, "%09lld", static_cast<long long>(ns));
    std::string f(frac);
    while (!f.empty() && f.back() == '0') f.pop_back();
    out += '.';
    out += f;
  }
  out += 'Z';
  return out;
}

std::string now_rfc3339() {
  auto now = std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
  return format_rfc3339(now);
}

namespace {

// A stamp read to whole seconds and the fraction, or nothing when it is not
// in the accepted form or names no real date and time. Seconds hold every
// four-digit year; nanoseconds since 1970 do not.
struct Rfc3339Fields {
  std::chrono::sys_seconds seconds;
  long long nanos = 0;
};

std::optional<Rfc3339Fields> read_rfc3339(std::string_view text) {
  using namespace std::chrono;
  int Y, M, D, h, m, s;
  // The length check has to come before the fixed positions are indexed: 19 is the length of date,
  // separator and time without a fraction.
  if (!digits(text, 0, 4, Y) || text.size() < 19 || text[4] != '-' || !digits(text, 5, 2, M) ||
      text[7] != '-' || !digits(text, 8, 2, D))
    return std::nullopt;
  char sep = text[10];
  if (sep != 'T' && sep != 't' && sep != ' ') return std::nullopt;
  if (!digits(text, 11, 2, h) || text[13] != ':' || !digits(text, 14, 2, m) || text[16] != ':' ||
      !digits(text, 17, 2, s))
    return std::nullopt;
  std::size_t pos = 19;
  long long nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    std::size_t start = pos;
    // Worth of the first fraction digit: ".25" adds 200000000 and 50000000. After nine digits it
    // reaches 0, so further digits are passed over, cutting rather than rounding.
    long long scale = 100000000;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      if (scale > 0) {
        nanos += (text[pos] - '0') * scale;
        scale /= 10;
      }
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }
  if (pos >= text.size()) return std::nullopt;
  int offset_minutes = 0;
  char z = text[pos];
  if (z == 'Z' || z == 'z') {
    ++pos;
  } else if (z == '+' || z == '-') {
    int oh, om;
    if (!digits(text, pos + 1, 2, oh) || pos + 3 >= text.size() || text[pos + 3] != ':' ||
        !digits(text, pos + 4, 2, om) || oh > 23 || om > 59)
      return std::nullopt;
    offset_minutes = (oh * 60 + om) * (z == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;
  year_month_day ymd{year{Y}, month{static_cast<unsigned>(M)}, day{static_cast<unsigned>(D)}};
  // Second 60 is let through for leap seconds and rolls over in the sum below: 23:59:60 becomes
  // 00:00:00 of the next day.
  if (!ymd.ok() || h > 23 || m > 59 || s > 60) return std::nullopt;
  sys_seconds at = sys_days{ymd} + hours{h} + minutes{m} + seconds{s};
  // The offset is taken away to reach UTC: 12:00+02:00 is 10:00, and 12:00-05:30 is 17:30.
  return Rfc3339Fields{at - minutes{offset_minutes}, nanos};
}

}  // namespace

Result<Timestamp> parse_rfc3339(std::string_view text) {
  using namespace std::chrono;
  auto fields = read_rfc3339(text);
  if (!fields) return fail("invalid RFC 3339 timestamp \"" + std::string(text) + "\"");
  // Converted only where nanoseconds since 1970 can hold it: a stamp from
  // outside (another clone, a filter typed in) may name any year.
  const auto earliest = ceil<seconds>(Timestamp::min()), latest = floor<seconds>(Timestamp::max()) - seconds{1};
  // Compared in whole seconds, before any conversion could overflow. `latest` stays a second below
  // the end to leave room for the fraction added last.
  if (fields->seconds < earliest || fields->seconds > latest)
    return fail("RFC 3339 timestamp \"" + std::string(text) + "\" lies outside the years " +
                std::to_string(static_cast<int>(year_month_day{ceil<days>(earliest)}.year()) + 1) + " to " +
                std::to_string(static_cast<int>(year_month_day{floor<days>(latest)}.year()) - 1) +
                " that a timestamp can hold");
  return Timestamp{fields->seconds} + nanoseconds{fields->nanos};
}

bool is_rfc3339(std::string_view text) { return read_rfc3339(text).has_value(); }

Result<std::string> normalize_rfc3339(std::string_view text) {
  auto t = parse_rfc3339(text);
  if (!t) return std::unexpected(t.error());
  return format_rfc3339(*t);
}

}  // namespace core
