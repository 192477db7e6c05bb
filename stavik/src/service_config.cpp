#include "service_config.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>

#include "platform/process.hpp"

namespace stavik {

namespace {

constexpr std::string_view kRecordName = "struct WindowsServiceHostConfig";
constexpr std::array<std::string_view, 4> kFieldNames = {"executable", "arguments", "working_directory",
                                                         "environment"};
constexpr int kMaxDepth = 128;

// A strict reader for the one record this program reads. A general JSON
// value would lose what the error texts must report: duplicate members, the
// expected type and the exact position of the problem.
class ConfigReader {
 public:
  explicit ConfigReader(std::string_view text) : s_(text) {}

  core::Result<WindowsServiceHostConfig> read_document() {
    skip_ws();
    if (eof()) return fail_at("EOF while parsing a value", s_.size());
    WindowsServiceHostConfig config;
    if (peek() == '{') {
      CORE_TRY(read_record_object(config));
    } else if (peek() == '[') {
      CORE_TRY(read_record_array(config));
    } else {
      return unexpected_value(kRecordName);
    }
    skip_ws();
    if (!eof()) return fail_at("trailing characters", i_ + 1);
    return config;
  }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
  int depth_ = 0;

  [[nodiscard]] bool eof() const { return i_ >= s_.size(); }
  [[nodiscard]] char peek() const { return s_[i_]; }

  void skip_ws() {
    while (!eof() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++i_;
  }

  // Line from 1; column = characters of that line among the first `consumed`
  // bytes, so 0 before the line's first character.
  [[nodiscard]] std::unexpected<core::Error> fail_at(std::string what, std::size_t consumed) const {
    std::size_t line = 1;
    std::size_t column = 0;
    for (std::size_t k = 0; k < consumed && k < s_.size(); ++k) {
      auto byte = static_cast<unsigned char>(s_[k]);
      if (byte == '\n') {
        ++line;
        column = 0;
      } else if ((byte & 0xC0) != 0x80) {
        ++column;
      }
    }
    return core::fail(what + " at line " + std::to_string(line) + " column " + std::to_string(column));
  }

  // --- scalars ---------------------------------------------------------

  core::Result<std::uint32_t> read_hex4() {
    if (s_.size() - i_ < 4) return fail_at("EOF while parsing a string", s_.size());
    std::uint32_t value = 0;
    for (int k = 0; k < 4; ++k) {
      char c = s_[i_++];
      value <<= 4;
      if (c >= '0' && c <= '9') value |= static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') value |= static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') value |= static_cast<std::uint32_t>(c - 'A' + 10);
      else return fail_at("invalid escape", i_);
    }
    return value;
  }

  static void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // Length of the well-formed UTF-8 sequence at i_, or 0.
  [[nodiscard]] std::size_t utf8_length() const {
    auto at = [this](std::size_t k) { return static_cast<unsigned char>(s_[i_ + k]); };
    unsigned char lead = at(0);
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4) length = 4;
    else return 0;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
    if (s_.size() - i_ < length) return 0;
    if (at(1) < low || at(1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k)
      if ((at(k) & 0xC0) != 0x80) return 0;
    return length;
  }

  core::Result<std::string> read_string() {
    ++i_;  // opening quote
    std::string out;
    for (;;) {
      if (eof()) return fail_at("EOF while parsing a string", s_.size());
      auto c = static_cast<unsigned char>(peek());
      if (c == '"') {
        ++i_;
        return out;
      }
      if (c == '\\') {
        ++i_;
        if (eof()) return fail_at("EOF while parsing a string", s_.size());
        char e = s_[i_++];
        switch (e) {
          case '"': out += '"'; break;
          case '\\': out += '\\'; break;
          case '/': out += '/'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          case 'n': out += '\n'; break;
          case 'r': out += '\r'; break;
          case 't': out += '\t'; break;
          case 'u': {
            CORE_TRY_ASSIGN(unit, read_hex4());
            std::uint32_t cp = unit;
            if (unit >= 0xDC00 && unit <= 0xDFFF) return fail_at("lone trailing surrogate in hex escape", i_);
            if (unit >= 0xD800 && unit <= 0xDBFF) {
              if (s_.size() - i_ < 2 || s_[i_] != '\\' || s_[i_ + 1] != 'u')
                return fail_at("lone leading surrogate in hex escape", i_);
              i_ += 2;
              CORE_TRY_ASSIGN(low, read_hex4());
              if (low < 0xDC00 || low > 0xDFFF) return fail_at("lone leading surrogate in hex escape", i_);
              cp = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            }
            append_utf8(out, cp);
            break;
          }
          default:
            return fail_at("invalid escape", i_);
        }
        continue;
      }
      if (c < 0x20) return fail_at("control character (\\u0000-\\u001F) found while parsing a string", i_ + 1);
      if (c < 0x80) {
        out += static_cast<char>(c);
        ++i_;
        continue;
      }
      std::size_t length = utf8_length();
      if (length == 0) return fail_at("invalid unicode code point", i_ + 1);
      out.append(s_.substr(i_, length));
      i_ += length;
    }
  }

  // Returns the number's text; `is_float` tells a fraction or exponent.
  core::Result<std::string_view> read_number(bool& is_float) {
    std::size_t start = i_;
    is_float = false;
    auto digit = [this] { return !eof() && peek() >= '0' && peek() <= '9'; };
    if (peek() == '-') ++i_;
    if (!digit()) return eof() ? fail_at("EOF while parsing a value", s_.size()) : fail_at("invalid number", i_ + 1);
    if (peek() == '0') {
      ++i_;
      if (digit()) return fail_at("invalid number", i_ + 1);
    } else {
      while (digit()) ++i_;
    }
    if (!eof() && peek() == '.') {
      is_float = true;
      ++i_;
      if (!digit()) return eof() ? fail_at("EOF while parsing a value", s_.size()) : fail_at("invalid number", i_ + 1);
      while (digit()) ++i_;
    }
    if (!eof() && (peek() == 'e' || peek() == 'E')) {
      is_float = true;
      ++i_;
      if (!eof() && (peek() == '+' || peek() == '-')) ++i_;
      if (!digit()) return eof() ? fail_at("EOF while parsing a value", s_.size()) : fail_at("invalid number", i_ + 1);
      while (digit()) ++i_;
    }
    return s_.substr(start, i_ - start);
  }

  core::Status read_literal(std::string_view word) {
    for (char expected : word) {
      if (eof()) return fail_at("EOF while parsing a value", s_.size());
      if (peek() != expected) return fail_at("expected ident", i_ + 1);
      ++i_;
    }
    return {};
  }

  // --- any value, for members we do not know --------------------------

  core::Status skip_value() {
    if (eof()) return fail_at("EOF while parsing a value", s_.size());
    char c = peek();
    if (c == '"') {
      CORE_TRY(read_string());
      return {};
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      bool is_float = false;
      CORE_TRY(read_number(is_float));
      return {};
    }
    if (c == 't') return read_literal("true");
    if (c == 'f') return read_literal("false");
    if (c == 'n') return read_literal("null");
    if (c == '[') return skip_container(']', "EOF while parsing a list", "expected `,` or `]`");
    if (c == '{') return skip_container('}', "EOF while parsing an object", "expected `,` or `}`");
    return fail_at("expected value", i_ + 1);
  }

  core::Status skip_container(char close, std::string_view eof_text, std::string_view separator_text) {
    if (++depth_ > kMaxDepth) return fail_at("recursion limit exceeded", i_ + 1);
    bool object = close == '}';
    ++i_;
    skip_ws();
    if (!eof() && peek() == close) {
      ++i_;
      --depth_;
      return {};
    }
    for (;;) {
      skip_ws();
      if (object) {
        if (eof()) return fail_at(std::string(eof_text), s_.size());
        if (peek() != '"') return fail_at("key must be a string", i_ + 1);
        CORE_TRY(read_string());
        CORE_TRY(expect_colon());
      }
      CORE_TRY(skip_value());
      CORE_TRY_ASSIGN(more, read_separator(close, eof_text, separator_text));
      if (!more) break;
    }
    --depth_;
    return {};
  }

  core::Status expect_colon() {
    skip_ws();
    if (eof()) return fail_at("EOF while parsing an object", s_.size());
    if (peek() != ':') return fail_at("expected `:`", i_ + 1);
    ++i_;
    skip_ws();
    return {};
  }

  // After an element: true when another follows, false after the closing
  // bracket.
  core::Result<bool> read_separator(char close, std::string_view eof_text, std::string_view separator_text) {
    skip_ws();
    if (eof()) return fail_at(std::string(eof_text), s_.size());
    if (peek() == close) {
      ++i_;
      return false;
    }
    if (peek() != ',') return fail_at(std::string(separator_text), i_ + 1);
    ++i_;
    skip_ws();
    if (!eof() && peek() == close) return fail_at("trailing comma", i_ + 1);
    return true;
  }

  // The value at i_ is of the wrong type: name what it is and what was due.
  std::unexpected<core::Error> unexpected_value(std::string_view expected) {
    if (eof()) return fail_at("EOF while parsing a value", s_.size());
    std::string found;
    char c = peek();
    if (c == '"') {
      auto text = read_string();
      if (!text) return std::unexpected(text.error());
      found = "string \"" + *text + "\"";
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      bool is_float = false;
      auto text = read_number(is_float);
      if (!text) return std::unexpected(text.error());
      found = (is_float ? "floating point `" : "integer `") + std::string(*text) + "`";
    } else if (c == 't' || c == 'f') {
      std::string_view word = c == 't' ? "true" : "false";
      if (auto ok = read_literal(word); !ok) return std::unexpected(ok.error());
      found = "boolean `" + std::string(word) + "`";
    } else if (c == 'n') {
      if (auto ok = read_literal("null"); !ok) return std::unexpected(ok.error());
      found = "null";
    } else if (c == '[') {
      ++i_;
      found = "sequence";
    } else if (c == '{') {
      ++i_;
      found = "map";
    } else {
      return fail_at("expected value", i_ + 1);
    }
    return fail_at("invalid type: " + found + ", expected " + std::string(expected), i_);
  }

  // --- the record's own parts -----------------------------------------

  core::Result<std::string> read_text() {
    if (!eof() && peek() == '"') return read_string();
    return unexpected_value("a string");
  }

  core::Result<std::vector<std::string>> read_text_list() {
    if (eof() || peek() != '[') return unexpected_value("a sequence");
    ++i_;
    std::vector<std::string> items;
    skip_ws();
    if (!eof() && peek() == ']') {
      ++i_;
      return items;
    }
    for (;;) {
      skip_ws();
      CORE_TRY_ASSIGN(item, read_text());
      items.push_back(std::move(item));
      CORE_TRY_ASSIGN(more, read_separator(']', "EOF while parsing a list", "expected `,` or `]`"));
      if (!more) return items;
    }
  }

  core::Result<std::pair<std::string, std::string>> read_pair() {
    if (eof() || peek() != '[') return unexpected_value("a tuple of size 2");
    ++i_;
    skip_ws();
    if (!eof() && peek() == ']') return fail_at("invalid length 0, expected a tuple of size 2", ++i_);
    CORE_TRY_ASSIGN(name, read_text());
    skip_ws();
    if (!eof() && peek() == ']') return fail_at("invalid length 1, expected a tuple of size 2", ++i_);
    CORE_TRY_ASSIGN(more, read_separator(']', "EOF while parsing a list", "expected `,` or `]`"));
    (void)more;  // a closing bracket was handled above
    CORE_TRY_ASSIGN(value, read_text());
    CORE_TRY(expect_end_of_fixed_list());
    return std::pair{std::move(name), std::move(value)};
  }

  // After the last element of a fixed-length list only "]" may follow.
  core::Status expect_end_of_fixed_list() {
    skip_ws();
    if (eof()) return fail_at("EOF while parsing a list", s_.size());
    if (peek() == ']') {
      ++i_;
      return {};
    }
    if (peek() == ',') {
      ++i_;
      skip_ws();
      if (!eof() && peek() == ']') return fail_at("trailing comma", i_ + 1);
    }
    return fail_at("trailing characters", i_ + 1);
  }

  core::Result<std::vector<std::pair<std::string, std::string>>> read_environment() {
    if (eof() || peek() != '[') return unexpected_value("a sequence");
    ++i_;
    std::vector<std::pair<std::string, std::string>> pairs;
    skip_ws();
    if (!eof() && peek() == ']') {
      ++i_;
      return pairs;
    }
    for (;;) {
      skip_ws();
      CORE_TRY_ASSIGN(pair, read_pair());
      pairs.push_back(std::move(pair));
      CORE_TRY_ASSIGN(more, read_separator(']', "EOF while parsing a list", "expected `,` or `]`"));
      if (!more) return pairs;
    }
  }

  core::Status read_field(std::size_t field, WindowsServiceHostConfig& config) {
    switch (field) {
      case 0: {
        CORE_TRY_ASSIGN(text, read_text());
        config.executable = std::move(text);
        return {};
      }
      case 1: {
        CORE_TRY_ASSIGN(list, read_text_list());
        config.arguments = std::move(list);
        return {};
      }
      case 2: {
        CORE_TRY_ASSIGN(text, read_text());
        config.working_directory = std::move(text);
        return {};
      }
      default: {
        CORE_TRY_ASSIGN(pairs, read_environment());
        config.environment = std::move(pairs);
        return {};
      }
    }
  }

  core::Status read_record_object(WindowsServiceHostConfig& config) {
    std::array<bool, 4> seen{};
    ++i_;
    skip_ws();
    bool more = !(!eof() && peek() == '}');
    if (!more) ++i_;
    while (more) {
      skip_ws();
      if (eof()) return fail_at("EOF while parsing an object", s_.size());
      if (peek() != '"') return fail_at("key must be a string", i_ + 1);
      CORE_TRY_ASSIGN(key, read_string());
      std::size_t field = kFieldNames.size();
      for (std::size_t k = 0; k < kFieldNames.size(); ++k)
        if (key == kFieldNames[k]) field = k;
      if (field < kFieldNames.size() && seen[field])
        return fail_at("duplicate field `" + key + "`", i_);
      CORE_TRY(expect_colon());
      if (field < kFieldNames.size()) {
        CORE_TRY(read_field(field, config));
        seen[field] = true;
      } else {
        CORE_TRY(skip_value());
      }
      CORE_TRY_ASSIGN(next, read_separator('}', "EOF while parsing an object", "expected `,` or `}`"));
      more = next;
    }
    for (std::size_t k = 0; k < kFieldNames.size(); ++k)
      if (!seen[k]) return fail_at("missing field `" + std::string(kFieldNames[k]) + "`", i_);
    return {};
  }

  core::Status read_record_array(WindowsServiceHostConfig& config) {
    ++i_;
    for (std::size_t k = 0; k < kFieldNames.size(); ++k) {
      skip_ws();
      if (k > 0) {
        if (eof()) return fail_at("EOF while parsing a list", s_.size());
        if (peek() == ',') {
          ++i_;
          skip_ws();
        } else if (peek() != ']') {
          return fail_at("expected `,` or `]`", i_ + 1);
        }
      }
      if (!eof() && peek() == ']')
        return fail_at("invalid length " + std::to_string(k) + ", expected " + std::string(kRecordName) +
                           " with 4 elements",
                       ++i_);
      CORE_TRY(read_field(k, config));
    }
    return expect_end_of_fixed_list();
  }
};

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace

core::Result<WindowsServiceHostConfig> parse_service_config(std::string_view text) {
  return ConfigReader(text).read_document();
}

std::optional<std::string> validate_service_config(const WindowsServiceHostConfig& config) {
  if (config.executable.empty()) return "service executable is empty";
  if (config.working_directory.empty()) return "service working directory is empty";
  for (const auto& [name, value] : config.environment) {
    (void)value;
    if (name.empty() || name.find('=') != std::string::npos || has_nul(name))
      return "invalid service environment key " + name;
  }
  for (const auto& [name, value] : config.environment) {
    (void)name;
    if (has_nul(value)) return "service environment value contains NUL";
  }
  return std::nullopt;
}

core::Result<WindowsServiceHostConfig> load_service_config(const std::filesystem::path& path) {
  const std::string shown = path.string();
  auto read_failure = [&shown](int code) {
    return core::fail("read service config " + shown + ": " + platform::os_error_message(code));
  };
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return read_failure(errno);
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    int code = errno;
    ::close(fd);
    return read_failure(code);
  }
  // Whoever can change this file chooses what runs as this user.
  uid_t self = ::geteuid();
  if (info.st_uid != self && info.st_uid != 0) {
    ::close(fd);
    return core::fail("refusing service config " + shown + ": it is owned by user " + std::to_string(info.st_uid) +
                      ", not by the user running the service host (" + std::to_string(self) + ")");
  }
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    ::close(fd);
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    return core::fail("refusing service config " + shown + ": other users may write it (mode " + mode +
                      "); make it writable by its owner only");
  }
  std::string bytes;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int code = errno;
      ::close(fd);
      return read_failure(code);
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);

  auto config = parse_service_config(bytes);
  if (!config) return core::fail("parse service config " + shown + ": " + config.error().message);
  if (auto problem = validate_service_config(*config)) return core::fail(std::move(*problem));
  return config;
}

}  // namespace stavik
