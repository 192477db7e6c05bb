#include "lorvex_index/describe.hpp"

#include <vector>

#include "lorvex_index/classify.hpp"
#include "core/text.hpp"

namespace lorvex {

namespace {

constexpr std::string_view kTrimmed = " \t\r";

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i <= text.size()) {
    auto j = text.find('\n', i);
    if (j == std::string_view::npos) j = text.size();
    out.push_back(text.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

bool boilerplate(const std::string& paragraph) {
  auto l = core::ascii_lower(paragraph);
  // Licence and copyright notices say who may use the file, not what it is.
  for (std::string_view notice : {"copyright", "spdx-license", "licensed under", "distributed under",
                                  "this file is part of", "all rights reserved", "permission is hereby granted"})
    if (l.find(notice) != std::string::npos) return true;
  return l.starts_with("(c)") || l.starts_with("@ts-") ||
         l.starts_with("eslint") || l.starts_with("swift-tools-version") || l.starts_with("go:build") ||
         l.starts_with("+build") || l.starts_with("-*-") || l.starts_with("#!") || l.starts_with("@generated") ||
         l.starts_with("code generated");
}

// The first paragraph of comment lines (markers already removed) that is not
// boilerplate, joined with single blanks.
std::optional<std::string> first_paragraph(const std::vector<std::string>& lines) {
  std::string para;
  auto flush = [&]() -> std::optional<std::string> {
    if (!para.empty() && !boilerplate(para)) return para;
    para.clear();
    return std::nullopt;
  };
  for (const auto& raw : lines) {
    auto l = core::trim(raw, kTrimmed);
    if (l.empty()) {
      if (auto p = flush()) return p;
      continue;
    }
    if (!para.empty()) para += ' ';
    para += l;
  }
  if (auto p = flush()) return p;
  return std::nullopt;
}

// Strips a block comment's decoration: "/**", "/*!", "*/" and leading "*".
std::vector<std::string> block_lines(std::string_view body) {
  std::vector<std::string> out;
  for (auto l : lines_of(body)) {
    l = core::trim(l, kTrimmed);
    if (l.starts_with("*") && !l.starts_with("*/")) l = core::trim(l.substr(1), kTrimmed);
    out.emplace_back(l);
  }
  return out;
}

// The leading comment of a C-family file: // or /// lines, or one /* */ block.
std::optional<std::string> leading_comment(std::string_view text, bool go_package) {
  auto lines = lines_of(text);
  std::size_t i = 0;
  std::vector<std::string> collected;
  while (i < lines.size()) {
    auto l = core::trim(lines[i], kTrimmed);
    if (l.empty() || l.starts_with("#!")) {
      if (!collected.empty()) collected.emplace_back();
      ++i;
      continue;
    }
    if (l.starts_with("//")) {
      auto body = l.substr(2);
      while (body.starts_with('/') || body.starts_with('!')) body.remove_prefix(1);
      collected.emplace_back(core::trim(body, kTrimmed));
      ++i;
      continue;
    }
    if (l.starts_with("/*")) {
      std::string block;
      auto rest = l.substr(2);
      while (rest.starts_with('*') || rest.starts_with('!')) rest.remove_prefix(1);
      block += rest;
      while (block.find("*/") == std::string::npos && ++i < lines.size()) {
        block += '\n';
        block += lines[i];
      }
      if (auto end = block.find("*/"); end != std::string::npos) block.erase(end);
      for (auto& b : block_lines(block)) collected.push_back(std::move(b));
      ++i;
      continue;
    }
    break;
  }
  if (go_package) {
    // Only the comment directly above the package clause documents a Go file.
    if (i >= lines.size() || !core::trim(lines[i], kTrimmed).starts_with("package ")) return std::nullopt;
    if (collected.empty() || collected.back().empty()) return std::nullopt;
    std::vector<std::string> last;
    for (auto it = collected.rbegin(); it != collected.rend() && !it->empty(); ++it) last.insert(last.begin(), *it);
    return first_paragraph(last);
  }
  return first_paragraph(collected);
}

std::optional<std::string> rust_module_doc(std::string_view text) {
  std::vector<std::string> collected;
  for (auto raw : lines_of(text)) {
    auto l = core::trim(raw, kTrimmed);
    if (l.starts_with("//!")) {
      collected.emplace_back(core::trim(l.substr(3), kTrimmed));
    } else if (l.starts_with("/*!")) {
      auto start = text.find("/*!");
      auto end = text.find("*/", start);
      auto body = text.substr(start + 3, end == std::string_view::npos ? std::string_view::npos : end - start - 3);
      for (auto& b : block_lines(body)) collected.push_back(std::move(b));
      break;
    } else if (l.empty() || l.starts_with("//") || l.starts_with("#![")) {
      if (!collected.empty()) collected.emplace_back();
    } else {
      break;
    }
  }
  return first_paragraph(collected);
}

std::optional<std::string> python_docstring(std::string_view text) {
  auto lines = lines_of(text);
  std::size_t offset = 0;
  for (auto l : lines) {
    auto t = core::trim(l, kTrimmed);
    if (t.empty() || t.starts_with('#')) {
      offset += l.size() + 1;
      continue;
    }
    break;
  }
  std::string_view rest = offset < text.size() ? text.substr(offset) : std::string_view{};
  rest = core::trim(rest, kTrimmed);
  // String prefixes r, u and their capitals.
  if (!rest.empty() && (rest.front() == 'r' || rest.front() == 'R' || rest.front() == 'u' || rest.front() == 'U'))
    rest.remove_prefix(1);
  for (std::string_view quote : {"\"\"\"", "'''", "\"", "'"}) {
    if (!rest.starts_with(quote)) continue;
    auto body = rest.substr(quote.size());
    auto end = body.find(quote);
    if (end == std::string_view::npos) return std::nullopt;
    body = body.substr(0, end);
    std::vector<std::string> collected;
    for (auto l : lines_of(body)) collected.emplace_back(core::trim(l, kTrimmed));
    return first_paragraph(collected);
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> describe_file_by_language(std::string_view path, std::string_view text) {
  auto lang = language_name_for_path(path);
  if (!lang) return std::nullopt;
  if (*lang == "rust") return rust_module_doc(text);
  if (*lang == "python") return python_docstring(text);
  if (*lang == "go") return leading_comment(text, true);
  return leading_comment(text, false);
}

}  // namespace lorvex

namespace lorvex {

std::string_view module_doc_advice(std::string_view path) {
  const auto dot = path.rfind('.');
  const auto slash = path.rfind('/');
  std::string_view ext = dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)
                             ? std::string_view{}
                             : path.substr(dot + 1);
  if (ext == "rs") return "add //! module docs or document the dominant/file-stem-matching symbol";
  if (ext == "py") return "add a module docstring or document the dominant/file-stem-matching symbol";
  if (ext == "go") return "add a package/file doc comment or document the dominant/file-stem-matching symbol";
  for (std::string_view e : {"js", "ts", "jsx", "mjs", "tsx"})
    if (ext == e) return "add a top-of-file JSDoc block or document the dominant/file-stem-matching symbol";
  for (std::string_view e : {"c", "h", "cc", "hh", "cpp", "cxx", "hpp", "hxx"})
    if (ext == e) return "add a leading Doxygen file block or document the dominant/file-stem-matching symbol";
  if (ext == "swift") return "add leading /// file docs or document the dominant/file-stem-matching symbol";
  return "add supported file/module docs or document the dominant/file-stem-matching symbol";
}

}  // namespace lorvex
